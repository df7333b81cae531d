/*
 * Tests `choose_compositing`, which decides whether compositing is on from an optional
 * TAVLO_COMPOSITING value and an optional GL renderer name. It returns the decision with a reason
 * text. Each case checks the decision and a fragment the reason must contain.
 */
#include "desktop/compositing.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace tavlo::desktop {
namespace {

// `forced` is the variable's value, or nullopt when it is unset. `renderer` is nullopt when no GL
// context exists. `reason` is a substring the choice's reason must include.
struct Case {
    std::optional<std::string_view> forced;
    std::optional<std::string_view> renderer;
    bool on;
    std::string_view reason;
};

// Only the exact values "on" and "off" force the choice. "ON", "yes" and the empty string fall
// back to the renderer, and the reason says the value was not recognised. Renderer names
// containing llvmpipe, softpipe, "Software Rasterizer" or swrast count as software. An "LLVM"
// inside a hardware driver's name does not. No renderer means off.
TEST(Compositing, OnForAHardwareRendererOffForASoftwareOneOrNone) {
    const Case cases[] = {
        {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", false, "software GL renderer"},
        {std::nullopt, "softpipe", false, "software GL renderer"},
        {std::nullopt, "Software Rasterizer", false, "software GL renderer"},
        {std::nullopt, "Mesa DRI swrast", false, "software GL renderer"},
        {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, "hardware GL renderer"},
        {std::nullopt, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", true, "hardware GL renderer"},
        // A GPU whose driver was built with LLVM is still a GPU.
        {std::nullopt, "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", true,
         "hardware GL renderer"},
        {std::nullopt, std::nullopt, false, "no GL context on this display"},
        {"on", "llvmpipe (LLVM 15.0.6, 256 bits)", true, "forced by TAVLO_COMPOSITING"},
        {"on", std::nullopt, true, "forced by TAVLO_COMPOSITING"},
        {"off", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, "forced by TAVLO_COMPOSITING"},
        // Anything else leaves the choice to the renderer, and says why.
        {"yes", "llvmpipe (LLVM 15.0.6, 256 bits)", false, "TAVLO_COMPOSITING=\"yes\" is neither"},
        {"ON", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, "is neither on nor off"},
        {"", std::nullopt, false, "no GL context on this display; TAVLO_COMPOSITING=\"\""},
    };
    for (const Case& c : cases) {
        const CompositingChoice choice = choose_compositing(c.forced, c.renderer);
        // Labels a failure with its inputs, with placeholders for unset ones.
        const std::string what = std::string(c.forced.value_or("(unset)")) + " / " +
                                 std::string(c.renderer.value_or("(no context)"));
        EXPECT_EQ(choice.on, c.on) << what;
        EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << what << ": " << choice.reason;
        // When the renderer decided, its full name must be quoted in the reason.
        if (c.renderer && !c.forced) {
            EXPECT_NE(choice.reason.find(*c.renderer), std::string::npos) << choice.reason;
        }
    }
}

}  // namespace
}  // namespace tavlo::desktop
