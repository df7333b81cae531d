"""The stylesheet in the real WebKitGTK: computed styles of a fixed page that carries its classes.

    stylesheet_webview_test.py HOST ARTIFACTS

HOST is the stylesheet test host; ARTIFACTS receives the screenshot and the logs.
"""

import colorsys
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import webview_harness as harness  # noqa: E402

if harness.webdriver is not None:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By


def hsl(h, s, l):
    """The sheet's hsl() colour as the engine computes it."""
    r, g, b = colorsys.hls_to_rgb(h / 360, l / 100, s / 100)
    return "rgb(%d, %d, %d)" % tuple(round(x * 255) for x in (r, g, b))


SECONDARY = hsl(210, 40, 96.1)
BORDER = hsl(214.3, 31.8, 91.4)
AMBER = hsl(45, 95, 50)
GREEN = hsl(142, 71, 42)
RED = hsl(0, 78, 56)
ORANGE = hsl(24, 90, 55)
TRANSPARENT = "rgba(0, 0, 0, 0)"


# For each selector, [start time, current time modulo the period] of its element's animation,
# or null when it has none.
PULSES = """
return arguments[0].map(s => {
    const a = document.querySelector(s).getAnimations()[0];
    if (a === undefined) return null;
    return [a.startTime, a.currentTime % a.effect.getTiming().duration];
});
"""


def add_dot(case, n):
    """Clicks "Add dot" and returns once #late-dot-n is in the page. The click comes from a
    script: a driver's click would scroll the page (other cases hover rows where they are) and
    cannot reach the button under an open dialog."""
    case.driver.execute_script("document.querySelector('.add-dot').click();")
    case.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#late-dot-%d" % n))


class StylesheetTest(harness.HostCase):
    READY = ".app-container"

    def style(self, selector, prop):
        return self.css(selector).value_of_css_property(prop)

    # Either form of a property the engine may know under its prefixed name only.
    def either(self, selector, prop):
        value = self.style(selector, prop)
        if value in ("", None):
            value = self.style(selector, "-webkit-" + prop)
        return value

    def test_1_screenshot(self):
        harness.save_screenshot(self.driver, os.path.join(self.ARTIFACTS, "stylesheet.png"))

    def test_page_view_shows_only_when_active(self):
        self.assertEqual(self.style("#hidden-page", "display"), "none")
        self.assertEqual(self.style("#shown-page", "display"), "block")

    def test_last_row_of_every_list_has_no_bottom_border(self):
        for rows in ("#completed .completed-order-row", "#jobs .job-row-new",
                     "#printers .printer-card", "#stat-rows .stat-row"):
            with self.subTest(rows=rows):
                self.assertEqual(self.style(rows + ".first", "border-bottom-style"), "solid")
                self.assertEqual(self.style(rows + ".first", "border-bottom-color"), BORDER)
                self.assertEqual(self.style(rows + ".middle", "border-bottom-width"), "1px")
                self.assertEqual(self.style(rows + ".last", "border-bottom-style"), "none")

    def test_status_dots(self):
        expected = {
            "queued": (AMBER, "none"),
            "processing": (AMBER, "pulse-soft"),
            "completed": (GREEN, "none"),
            "failed": (RED, "none"),
            "stuck": (ORANGE, "pulse-soft"),
            "bogus": (TRANSPARENT, "none"),
        }
        for status, (colour, animation) in expected.items():
            with self.subTest(status=status):
                dot = "#dot-" + status
                self.assertEqual(self.style(dot, "background-color"), colour)
                self.assertEqual(self.style(dot, "animation-name"), animation)
                self.assertEqual(self.style(dot, "width"), "9px")

    def test_prefixed_properties_take_effect(self):
        self.assertIn("blur(12px)", self.either(".app-header", "backdrop-filter"))
        self.assertIn("blur(12px)", self.either(".app-footer", "backdrop-filter"))
        self.assertEqual(self.either("body", "user-select"), "none")
        self.assertEqual(self.either(".custom-select", "appearance"), "none")
        self.assertIn("data:image/svg+xml", self.style(".custom-select", "background-image"))
        self.assertIn("sticky", self.style(".app-header", "position"))
        self.assertIn("sticky", self.style(".app-footer", "position"))

    def test_frame_scrolls_inside_main_only(self):
        self.assertEqual(self.style("body", "overflow-y"), "hidden")
        self.assertEqual(self.style(".main-content", "overflow-y"), "auto")
        self.assertEqual(self.style(".app-container", "display"), "flex")
        self.assertEqual(self.style(".status-running .status-dot", "animation-name"),
                         "pulse-green")

    def test_pulses_step_instead_of_running_smoothly(self):
        # Four levels of a second each; the running indicator a tenth of a second behind the rows.
        for selector, name, delay in ((".status-running .status-dot", "pulse-green", "0.1s"),
                                      ("#dot-processing", "pulse-soft", "0s"),
                                      ("#dot-stuck", "pulse-soft", "0s")):
            with self.subTest(selector=selector):
                self.assertEqual(self.style(selector, "animation-name"), name)
                self.assertEqual(self.style(selector, "animation-duration"), "4s")
                self.assertEqual(self.style(selector, "animation-delay"), delay)
                self.assertEqual(self.style(selector, "animation-iteration-count"), "infinite")
                self.assertIn(self.style(selector, "animation-timing-function"),
                              ("steps(2)", "steps(2, end)"))

    def test_dots_that_appear_later_pulse_in_phase(self):
        add_dot(self, 1)
        # Well into another level of the pulse before the next dot comes.
        began = self.driver.execute_script("return document.timeline.currentTime;")
        self.wait.until(lambda d: d.execute_script(
            "return document.timeline.currentTime;") > began + 1500)
        add_dot(self, 2)
        pulses = self.driver.execute_script(PULSES, ["#dot-processing", "#dot-stuck",
                                                     ".status-running .status-dot",
                                                     "#late-dot-1", "#late-dot-2"])
        # [start time, current time modulo the period] each, read at one moment.
        self.assertNotIn(None, pulses)
        for selector, (start, phase) in zip(("#dot-stuck", "status dot", "#late-dot-1",
                                             "#late-dot-2"), pulses[1:]):
            with self.subTest(dot=selector):
                self.assertEqual(start, pulses[0][0])
                self.assertAlmostEqual(phase, pulses[0][1], delta=0.5)

    def test_timer_bar_moves_with_the_tick_and_its_colour_glides(self):
        self.assertEqual(self.style(".job-timer-bar", "transition-property"), "background-color")
        self.assertEqual(self.style(".job-timer-bar", "transition-duration"), "0.3s")
        self.assertEqual(self.style(".job-timer-bar", "width"), "0px")

    def test_font_stack(self):
        family = self.style("body", "font-family")
        self.assertTrue(family.startswith("Inter"), family)
        self.assertIn("sans-serif", family)

    def test_rows_highlight_on_hover(self):
        for row in ("#completed .completed-order-row.first", "#jobs .job-row-new.first",
                    "#printers .printer-card.first"):
            with self.subTest(row=row):
                element = self.css(row)
                ActionChains(self.driver).move_to_element(element).perform()
                self.wait.until(
                    lambda d: self.style(row, "background-color") == SECONDARY,
                    "%s does not highlight" % row)

    def test_paused_and_disabled_buttons(self):
        self.assertEqual(self.style(".printer-toggle-btn.paused", "background-color"), ORANGE)
        self.assertEqual(self.style(".printer-toggle-btn.paused", "color"), "rgb(255, 255, 255)")
        self.assertEqual(self.style(".btn-reprint", "opacity"), "0.5")
        self.assertEqual(self.style(".btn-reprint", "cursor"), "not-allowed")

    def test_z_dialog_fades_and_slides_in(self):
        self.css(".open-dialog").click()
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".modal-content"))
        self.assertEqual(self.style(".modal-backdrop", "animation-name"), "fadeIn")
        self.assertEqual(self.style(".modal-backdrop", "animation-duration"), "0.15s")
        self.assertEqual(self.style(".modal-content", "animation-name"), "slideUp")
        self.assertEqual(self.style(".modal-content", "animation-duration"), "0.2s")
        self.assertEqual(self.style(".modal-backdrop", "position"), "fixed")
        self.assertIn("blur(4px)", self.either(".modal-backdrop", "backdrop-filter"))
        harness.save_screenshot(self.driver, os.path.join(self.ARTIFACTS, "stylesheet-dialog.png"))

    def test_zz_no_errors(self):
        self.assertNotIn("ERROR", self.host_log())
        stderr = self.host_stderr()
        self.assertNotIn("AddressSanitizer", stderr)
        self.assertNotIn("runtime error", stderr)


class ReducedMotionTest(harness.HostCase):
    """The same sheet for an operator who asked for less motion (GTK's animations off)."""
    READY = ".app-container"
    HOME_FILES = {".config/gtk-3.0/settings.ini": "[Settings]\ngtk-enable-animations=false\n"}

    def test_pulses_do_not_animate(self):
        add_dot(self, 1)
        for selector in (".status-running .status-dot", "#dot-processing", "#dot-stuck",
                         "#late-dot-1"):
            with self.subTest(selector=selector):
                self.assertEqual(
                    self.css(selector).value_of_css_property("animation-name"), "none")
                self.assertEqual(self.driver.execute_script(
                    "return document.querySelector(arguments[0]).getAnimations().length;",
                    selector), 0)

    def test_dialog_still_fades_in(self):
        self.css(".open-dialog").click()
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".modal-content"))
        self.assertEqual(self.css(".modal-backdrop").value_of_css_property("animation-name"),
                         "fadeIn")


def main():
    return harness.main([StylesheetTest, ReducedMotionTest], __doc__)


if __name__ == "__main__":
    sys.exit(main())
