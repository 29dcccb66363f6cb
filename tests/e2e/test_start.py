"""How the real executable starts: without a display it says so in one line and ends with
status 1; the window library's own options on its command line change nothing."""

import pathlib
import subprocess
import time
import unittest

import tooldriver as driver
from toolcase import Site, ToolTestCase

def free_display():
    """A display number that no X server holds here."""
    number = next(n for n in range(900, 1000)
                  if not pathlib.Path(f"/tmp/.X11-unix/X{n}").exists()
                  and not pathlib.Path(f"/tmp/.X{n}-lock").exists())
    return f":{number}"


class WithoutADisplay(unittest.TestCase):
    def test_one_line_and_status_1(self):
        for case, display in (("no DISPLAY", None), ("DISPLAY naming no server", free_display())):
            with self.subTest(case):
                tool_site = Site(self)
                env = {key: value for key, value in tool_site.env.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
                if display:
                    env["DISPLAY"] = display
                result = subprocess.run([str(tool_site.executable)], env=env, cwd=tool_site.home,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(), [
                    "AtualizadorLUMEDA needs a graphical desktop and could not open one. To see "
                    "it work without one, run ./scripts/sandbox.sh (README, \"The sandbox\")."])


class WindowLibraryOptions(ToolTestCase):
    def started(self, arguments):
        """The window started with these arguments, once it has settled: where it and its
        controls are, and its pixels."""
        window = self.start(Site(self), arguments)
        area = window.extents()
        pixels, previous = None, b""
        for _ in range(50):
            pixels = driver.screen_pixels(self.display, area)
            if pixels == previous:
                break
            previous = pixels
            time.sleep(0.1)
        controls = {(node.name, node.getRoleName()):
                    tuple(node.queryComponent().getExtents(driver.pyatspi.DESKTOP_COORDS))
                    for node in driver._descendants(window.window) if node.name}
        window.close()
        return controls, area, pixels

    def test_options_take_no_effect(self):
        # What the window library would take from a command line, and what each would do.
        options = [
            ("-reverse: a mirrored layout", ["-reverse"]),
            ("-style: another style", ["-style", "windows"]),
            ("-platform: no window on the display", ["-platform", "offscreen"]),
            ("-qwindowgeometry: another place and size", ["-qwindowgeometry", "300x200+0+0"]),
            ("-display: a display that is not there", ["-display", free_display()]),
            ("all at once", ["-reverse", "-style=windows", "-qwindowgeometry", "300x200+0+0"]),
        ]
        expected = self.started([])
        for case, arguments in options:
            with self.subTest(case):
                controls, area, pixels = self.started(arguments)
                self.assertEqual((controls, area), expected[:2])
                self.assertTrue(pixels == expected[2], "the window looks different")


if __name__ == "__main__":
    unittest.main()
