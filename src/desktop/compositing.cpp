/*
 * Decides whether the web view composites with GL. An environment value of exactly "on" or "off"
 * decides alone. Otherwise the GL renderer string, read from a context on a hidden throwaway
 * window, decides, and a software rasterizer or no context at all means off.
 * compositing_for_display ties these steps together and logs the outcome with its reason.
 */
#include "desktop/compositing.hpp"

#include <epoxy/gl.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/text.hpp"

namespace tavlo::desktop {

namespace {

// "on" and "off" force the choice; anything else leaves it automatic.
bool names_a_choice(std::string_view forced) {
    // The comparison is exact and case-sensitive: "On" or " on" is not a choice and falls to the
    // automatic path.
    return forced == "on" || forced == "off";
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa names them so; its old swrast driver says "Software Rasterizer".
    constexpr std::array<std::string_view, 4> software = {"llvmpipe", "softpipe", "swrast",
                                                          "software rasterizer"};
    // Lower-casing first makes the substring match case-insensitive, so "Software Rasterizer"
    // matches the lower-case entry.
    const std::string lower = ascii_lower(renderer);
    return std::ranges::any_of(
        software, [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     std::optional<std::string_view> renderer) {
    std::string ignored;
    if (forced) {
        if (names_a_choice(*forced)) {
            return {*forced == "on", fmt::format("forced by {}", compositing_variable)};
        }
        // An unrecognised value is kept as a suffix of the reason. For example "yes" with renderer
        // llvmpipe gives `software GL renderer "llvmpipe"; TAVLO_COMPOSITING="yes" is neither on
        // nor off`.
        ignored = fmt::format("; {}={:?} is neither on nor off", compositing_variable, *forced);
    }
    if (!renderer) {
        return {false, "no GL context on this display" + ignored};
    }
    const bool software = is_software_renderer(*renderer);
    return {!software, fmt::format("{} GL renderer {:?}{}", software ? "software" : "hardware",
                                   *renderer, ignored)};
}

std::optional<std::string> display_gl_renderer() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    // The 1x1 toplevel exists only to make a GL context and is never shown; every path past this
    // point destroys it before returning.
    GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
    if (window == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(window, &error);
    // Creation and realization both report through the same `error`, which is logged and freed
    // below whichever step failed.
    if (gl != nullptr && gdk_gl_context_realize(gl, &error)) {
        gdk_gl_context_make_current(gl);
        if (const GLubyte* text = glGetString(GL_RENDERER); text != nullptr) {
            renderer = reinterpret_cast<const char*>(text);
        }
        gdk_gl_context_clear_current();
    }
    if (error != nullptr) {
        log::debug(log::shared_target(), "No GL context for the display: {}",
                   error->message != nullptr ? error->message : "");
        g_error_free(error);
    }
    if (gl != nullptr) {
        g_object_unref(gl);
    }
    gdk_window_destroy(window);
    return renderer;
}

CompositingChoice compositing_for_display() {
    // The environment is read while the window starts; nothing of ours changes it.
    const char* forced = std::getenv(compositing_variable);  // NOLINT(concurrency-mt-unsafe)
    std::optional<std::string> renderer;
    // The display is probed only when the variable leaves the choice open, because probing costs a
    // window and a GL context.
    if (forced == nullptr || !names_a_choice(forced)) {
        renderer = display_gl_renderer();
    }
    CompositingChoice choice = choose_compositing(
        forced != nullptr ? std::optional<std::string_view>(forced) : std::nullopt, renderer);
    log::debug(log::shared_target(), "Compositing {}: {}", choice.on ? "on" : "off", choice.reason);
    return choice;
}

}  // namespace tavlo::desktop
