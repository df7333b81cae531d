#pragma once
// The page's handle on the window that hosts it, found in the root context. The launcher
// provides the real one; page tests provide a fake.

namespace tavlo::desktop {

class WindowHandle {
  public:
    virtual ~WindowHandle() = default;
    // Starts a window move from the mouse press that caused the current mousedown event, so the
    // window follows the pointer as when its title bar is dragged. Ignored while the window is
    // full screen or when no press is known.
    virtual void start_move() = 0;
};

}  // namespace tavlo::desktop
