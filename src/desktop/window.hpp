#pragma once
// The desktop launcher: one GTK window holding one WebKit web view that shows the root
// component. The view loads only our own page (an empty shell under a Content-Security-Policy
// that allows no script); the patch applier runs in its own script world; every navigation and
// every new window is refused.

#include <expected>
#include <optional>
#include <string>

#include "base/rgba_image.hpp"
#include "view/scope.hpp"
#include "view/ui_root.hpp"

namespace tavlo::desktop {

struct WindowDescription {
    std::string title = "tavlo";
    bool maximized = true;
    bool resizable = true;
    bool decorated = true;
    // Pixels the windowing layer rejects (wrong size for the dimensions) give no icon, silently.
    std::optional<RgbaImage> icon;
};

// The window has no menu bar, no page head of the program's own, no data folder (an ephemeral
// web context) and closes the program when closed.
struct DesktopConfig {
    WindowDescription window;
    // Test hosts only: lets WebKitWebDriver drive the view and turns on developer extras.
    bool automation = false;
};

// Runs on the main thread: opens the window, mounts `root` with `context` (plus the window's
// WindowHandle), runs the GLib main loop on the default main context until the window is closed,
// then returns. Tasks of the page keep running only while the loop does; the caller ends the
// process. An error when GTK cannot start (no display).
std::expected<void, std::string> launch(view::RootComponent root, view::RootContext context,
                                        DesktopConfig config);

}  // namespace tavlo::desktop
