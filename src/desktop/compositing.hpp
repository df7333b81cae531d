#pragma once
// Whether the web view composites its page with GL. Compositing pays where the GL renderer is
// a GPU; on a software rasterizer (a virtual machine, a remote desktop, a machine without a GPU
// driver) every animated pixel makes the whole window go through the CPU at 60 frames a second,
// so there the view paints without it.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::desktop {

// The environment variable that forces the choice: "on" or "off".
inline constexpr const char* compositing_variable = "TAVLO_COMPOSITING";

struct CompositingChoice {
    bool on = false;
    // Why, for the log: "forced by TAVLO_COMPOSITING", "GL renderer llvmpipe (...)" and so on.
    std::string reason;
};

// A renderer string of Mesa's software rasterizers (llvmpipe, softpipe, swrast).
bool is_software_renderer(std::string_view renderer);

// `forced`: the variable's value when it is set; anything but "on" or "off" leaves the choice
// automatic (and is named in the reason). `renderer`: the display's GL renderer, none when no GL
// context could be had.
CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     std::optional<std::string_view> renderer);

// The GL renderer of the default GDK display, read from a context made on a window of its own
// that is never shown; none when the display gives no GL context. GTK must be initialised.
std::optional<std::string> display_gl_renderer();

// The choice for this process: the variable when it is set, otherwise the display's renderer
// (asked only then). Logged once at debug level.
CompositingChoice compositing_for_display();

}  // namespace tavlo::desktop
