"""The real AtualizadorLUMEDA.exe under Wine, driven from outside as an operator would.

The accessibility bus does not see Wine's windows, so the window is found by its caption and
clicked where its controls are by design (the layout is made at 96 dots per inch, which is
Wine's), with real X events sent by xdotool. A message box is read the way Windows lets one be
read: Ctrl+C copies its title, text and buttons, and Wine hands the clipboard to X.

Runs in the Wine prefix and on the desktop of scripts/wine-tests.sh (WINEPREFIX, DISPLAY).
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from tooldriver import DriverError, screenshot, wait_for

WINE = "/usr/lib/wine/wine64"
WINDOW_CAPTION = "Atualização LUMEDA 3.2.5.0"
BOX_TITLE = "Atualizadorlumeda"
FRAME = (1, 20, 1, 5)  # openbox's frame around a window's inside: left, top, right, bottom

# Where the operator clicks, inside the window's client area: the middle of each control, as
# the form places it (a radio button on its indicator, an edit box in its text).
RADIO_LOCAL = (30, 69)  # GroupBox1 (8, 8) + RadioGroup1 (8, 24) + radioLocal (8, 14, 175 x 47)
RADIO_ESTADUAL = (30, 116)  # ... + radioEstadual (8, 61, 175 x 47)
COMBO_UF = (44, 221)  # GroupBox1 + GBEstadual (8, 152) + ComboUF (16, 51, 41 x 21)
EDIT_SERVIDOR = (92, 266)  # ... + EdtServidor (16, 96, 121 x 21)
BUTTON_SAIR = (429, 356)  # Button1 (392, 344, 75 x 25)
BUTTON_ATUALIZAR = (517, 356)  # Button2 (480, 344, 75 x 25)

# The state list, in the order the box holds it.
STATES = ["AC - 68", "AL - 82", "AM - 92", "AP - 96", "BA - 71", "CE - 85", "DF - 61",
          "ES - 27", "GO - 62", "MA - 98", "MG - 31", "MS - 67", "MT - 65", "PA - 91",
          "PB - 83", "PE - 81", "PI - 86", "PR - 41", "RJ - 21", "RN - 84", "RO - 69",
          "RR - 95", "RS - 51", "SC - 48", "SE - 79", "SP - 11", "TO - 63", ""]


def drive_c():
    """Drive C: of the Wine prefix, where the tool's fixed paths are."""
    return pathlib.Path(os.environ["WINEPREFIX"], "drive_c")


def require_prefix_of_its_own():
    """Tests must never write into a Wine prefix of the user's own."""
    prefix = os.environ.get("LUMEDA_TEST_WINE_PREFIX")
    if not prefix or prefix != os.environ.get("WINEPREFIX"):
        raise DriverError("not in a Wine prefix of the run's own: run this through "
                          "scripts/wine-tests.sh")


def store_password(key, password):
    """Puts a password in the prefix's Credential Manager as cmdkey does (UTF-16)."""
    subprocess.run([WINE, os.environ["LUMEDA_CREDENTIAL_TOOL"], "store", key],
                   input=password.encode(), check=True)


def stored_password(key):
    """The password in the prefix's Credential Manager, or None."""
    result = subprocess.run([WINE, os.environ["LUMEDA_CREDENTIAL_TOOL"], "lookup", key],
                            capture_output=True)
    return result.stdout.decode() if result.returncode == 0 else None


def _xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True).stdout


def _visible_window(name):
    """The id of the visible window with exactly that caption, or None."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                             "^" + re.escape(name) + "$"], capture_output=True, text=True)
    ids = result.stdout.split()
    return ids[0] if ids else None


def _origin(window):
    """Where the window's inside begins on the screen. (xdotool's geometry of a window that
    the window manager has framed is off by the frame.)"""
    info = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True,
                          text=True).stdout
    return tuple(int(re.search(rf"Absolute upper-left {axis}:\s+(-?\d+)", info).group(1))
                 for axis in "XY")


def _size(window):
    info = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True,
                          text=True).stdout
    return tuple(int(re.search(rf"{what}:\s+(\d+)", info).group(1)) for what in ("Width", "Height"))


class Box:
    """A message box of the tool that is up, or its password prompt, read through the
    clipboard."""

    def __init__(self, window):
        self.window = window
        # Emptied first, so that what an earlier box copied is never read for this one's. The
        # xclip that then holds the clipboard stays until the box copies itself: it must not
        # hold the test's output open.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"", check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # What QMessageBox copies on Windows: title, text and buttons between dashed lines.
        # Ctrl+C again until it is there: a box just shown may not take the first.
        copied = wait_for("the box's text on the clipboard", self._copy, interval=0.3)
        parts = [part.strip("\n") for part in re.split(r"^-{10,}$", copied, flags=re.M)]
        self.title, self.text, buttons = parts[1], parts[2], parts[3]
        self.buttons = buttons.split()

    def _copy(self):
        _xdotool("windowactivate", "--sync", self.window)
        _xdotool("key", "--clearmodifiers", "ctrl+c")
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-target",
                                 "UTF8_STRING"], capture_output=True)
        text = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        return text if result.returncode == 0 and text.count("-" * 10) >= 4 else None

    def dismiss(self):
        """Return, as the operator presses OK."""
        _xdotool("windowactivate", "--sync", self.window)
        _xdotool("key", "Return")
        wait_for("the box to close", lambda: _visible_window(BOX_TITLE) != self.window)

    def answer(self, password, remember):
        """The password typed into the prompt, "Lembrar esta senha" ticked or not, and OK."""
        _xdotool("windowactivate", "--sync", self.window)
        _xdotool("type", "--delay", "30", password)
        if remember:
            _xdotool("key", "Tab", "space")
        self.dismiss()


class WineTool:
    """The tool's process under Wine and its main window."""

    def __init__(self, executable):
        self.output = tempfile.TemporaryFile()
        # Started from its own folder, as from Explorer.
        self.process = subprocess.Popen([WINE, str(executable)], cwd=executable.parent,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        try:
            self.window = wait_for("the main window", self._main_window, timeout=60)
        except BaseException:
            self.close()
            raise

    def _main_window(self):
        if self.process.poll() is not None:
            raise DriverError(f"the program ended at start: {self.printed()!r}")
        return _visible_window(WINDOW_CAPTION)

    def printed(self):
        self.output.seek(0)
        return self.output.read()

    def click(self, point):
        x, y = _origin(self.window)
        _xdotool("mousemove", "--sync", str(x + point[0]), str(y + point[1]), "click", "1")

    def type(self, text):
        _xdotool("type", "--delay", "30", text)

    def choose_state(self, entry):
        """Into the state box, then arrow keys from no entry to the chosen one."""
        self.click(COMBO_UF)
        _xdotool("key", "--delay", "30", *["Down"] * (STATES.index(entry) + 1))

    def box(self, timeout=30):
        """The message box that is up, waited for."""
        return Box(wait_for("a message box", lambda: _visible_window(BOX_TITLE), timeout))

    def shoot(self, folder, name):
        """The screen around the window with its frame, as the sandbox takes it."""
        x, y = _origin(self.window)
        width, height = _size(self.window)
        left, top, right, bottom = FRAME
        folder.mkdir(parents=True, exist_ok=True)
        screenshot(os.environ["DISPLAY"], folder / f"{name}.png",
                   (x - left, y - top, width + left + right, height + top + bottom))

    def running(self):
        return self.process.poll() is None

    def wait_for_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise DriverError("the program did not end") from error

    def close(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.output.close()


def place_tool(folder, destination):
    """A copy of the operator's folder, as copied to the server."""
    shutil.copytree(folder, destination)
    return destination / "AtualizadorLUMEDA.exe"
