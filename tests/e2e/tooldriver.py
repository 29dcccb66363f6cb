"""The real AtualizadorLUMEDA executable, driven from outside as an operator would.

The program runs on an X display, a private Xvfb where there is none. Its controls are found
on the accessibility bus by their captions, the way a screen reader finds them; clicks and keys
are real X input events sent with xdotool at the places the bus reports. Runs inside a D-Bus
session, which carries the accessibility bus (and the Secret Service the program reads).
"""

import contextlib
import os
import signal
import subprocess
import tempfile
import time
import warnings

# pyatspi calls libatspi's older names, which warn on every call.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
import pyatspi  # noqa: E402

TIMEOUT = 30.0  # seconds for anything the window is waited for
WINDOW_CAPTION = "Atualização LUMEDA 3.2.5.0"


class DriverError(AssertionError):
    """The window did not do in time what was waited for."""


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05):
    """Calls probe until it returns something true, and returns that."""
    end = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except DriverError:
            raise
        except Exception:  # the bus reports controls that just went away with many kinds
            result = None
        if result:
            return result
        if time.monotonic() > end:
            raise DriverError(f"timed out waiting for {what}")
        time.sleep(interval)


@contextlib.contextmanager
def private_display(width=1024, height=768):
    """A private Xvfb on a display number that no other server holds; yields ":N"."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise DriverError("Xvfb did not start")
        yield ":" + number
    finally:
        server.terminate()
        server.wait(10)


def enable_accessibility():
    """Turns the accessibility bus on for programs that start afterwards, as a screen reader does."""
    subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
         "variant:boolean:true"],
        check=True, stdout=subprocess.DEVNULL)


def screen_pixels(display, area):
    """The raw RGB pixels of the (x, y, width, height) area of the screen."""
    return subprocess.run(
        ["import", "-display", display, "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*area),
         "+repage", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def screenshot(display, path, area=None):
    """The screen as the operator sees it; only the (x, y, width, height) area if given."""
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*area), "+repage"] if area else []
    subprocess.run(["import", "-display", display, "-window", "root", *crop, str(path)],
                   check=True)


def _children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def _descendants(node):
    for child in _children(node):
        if child is not None:
            yield child
            yield from _descendants(child)


def _showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def _texts(node):
    """The name and any text content of the node and all below it."""
    texts = []
    for item in [node, *_descendants(node)]:
        texts.append(item.name)
        if "Text" in pyatspi.utils.listInterfaces(item):
            texts.append(item.queryText().getText(0, -1))
    return [text for text in texts if text]


class Dialog:
    """A message box or the password prompt of the tool, as it is up on the screen."""

    def __init__(self, window, node):
        self._window = window
        self.node = node
        self.title = node.name
        labels = [n for n in _descendants(node) if n.getRoleName() == "label" and n.name]
        self.text = labels[-1].name if labels else ""
        self.buttons = [n.name for n in _descendants(node) if n.getRoleName() == "push button"]
        self.has_icon = any(n.getRoleName() == "image" and _showing(n)
                            and n.queryComponent().getSize() != (0, 0)
                            for n in _descendants(node))

    def find(self, role):
        return next(n for n in _descendants(self.node) if n.getRoleName() == role)

    def click(self, caption="OK"):
        button = next(n for n in _descendants(self.node)
                      if n.getRoleName() == "push button" and n.name == caption)
        self._window.click_node(button)
        wait_for(f"the box {self.text!r} to close", lambda: not _showing(self.node))


class ToolWindow:
    """The tool's process and its main window.

    env is the whole environment of the process, to which the display is added; arguments
    follow the program's name on its command line. What the process writes to its standard
    output and error is kept for inspection.
    """

    def __init__(self, executable, display, env, cwd=None, arguments=()):
        self.display = display
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen([str(executable), *arguments],
                                        env=dict(env, DISPLAY=display),
                                        cwd=cwd, stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        try:
            self.application = wait_for("the program on the accessibility bus",
                                        self._find_application)
            self.window = wait_for("the main window", lambda: next(
                (n for n in _children(self.application)
                 if n.name == WINDOW_CAPTION and _showing(n)), None))
        except BaseException:
            self.close()
            raise

    def _find_application(self):
        if self.process.poll() is not None:
            raise DriverError(f"the program ended at start: {self.printed()!r}")
        desktop = pyatspi.Registry.getDesktop(0)
        return next((app for app in _children(desktop)
                     if app is not None and app.get_process_id() == self.process.pid), None)

    def printed(self):
        """Everything the program wrote to its standard output and error so far."""
        self.output.seek(0)
        return self.output.read()

    # --- finding -------------------------------------------------------------------------

    def _showing_control(self, caption, role):
        return next((n for n in _descendants(self.window)
                     if caption in (None, n.name) and role in (None, n.getRoleName())
                     and _showing(n)), None)

    def control(self, caption, role=None):
        """The showing control of the main window with that caption (any when None) and
        role, waited for."""
        return wait_for(f"the control {caption or role!r}",
                        lambda: self._showing_control(caption, role))

    def is_showing(self, caption, role=None):
        return self._showing_control(caption, role) is not None

    def extents(self):
        """Where the main window's inside is on the screen: (x, y, width, height)."""
        return tuple(self.window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))

    def progress(self):
        """The progress bar: (shown, position)."""
        bar = next(n for n in _descendants(self.window) if n.getRoleName() == "progress bar")
        return _showing(bar), int(bar.queryValue().currentValue)

    def accessible_texts(self):
        """Every name and text that the program gives the accessibility bus."""
        return _texts(self.application)

    def _dialog(self, what, password, timeout):
        def up():
            for node in _children(self.application):
                if (node.getRoleName() in ("dialog", "alert") and _showing(node)
                        and any(n.getRoleName() == "password text"
                                for n in _descendants(node)) == password):
                    return Dialog(self, node)
            return None
        return wait_for(what, up, timeout)

    def box(self, timeout=TIMEOUT):
        """The message box that is up, waited for."""
        return self._dialog("a message box", False, timeout)

    def password_prompt(self, timeout=TIMEOUT):
        """The password prompt that is up, waited for."""
        return self._dialog("the password prompt", True, timeout)

    # --- acting --------------------------------------------------------------------------

    def _xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], check=True,
                       env=dict(os.environ, DISPLAY=self.display))

    def click_node(self, node, at_left=False):
        """A left click of the mouse on the control; at_left clicks its indicator instead of
        its middle (a radio button reacts only on its indicator and caption)."""
        x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        point = (x + height // 2, y + height // 2) if at_left else (x + width // 2,
                                                                    y + height // 2)
        self._xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", "1")

    def click(self, caption, role=None):
        node = self.control(caption, role)
        radio = node.getRoleName() == "radio button"
        self.click_node(node, at_left=radio)
        if radio:
            wait_for(f"{caption!r} to be selected",
                     lambda: node.getState().contains(pyatspi.STATE_CHECKED))

    def type_into(self, caption, text):
        """Clicks into the field and types the text."""
        self.click(caption, "text")
        self._xdotool("type", "--delay", "20", text)
        node = self.control(caption, "text")
        wait_for(f"{text!r} in {caption!r}",
                 lambda: node.queryText().getText(0, -1).endswith(text))

    def type_password(self, prompt, password, remember):
        """Types the password into the prompt and ticks its remember box if asked; the
        prompt stays up."""
        field = prompt.find("password text")
        self.click_node(field)
        self._xdotool("type", "--delay", "20", password)
        wait_for("the typed password", lambda: field.queryText().characterCount == len(password))
        if remember:
            check = prompt.find("check box")
            self.click_node(check, at_left=True)
            wait_for("the remember box ticked",
                     lambda: check.getState().contains(pyatspi.STATE_CHECKED))

    def choose_state(self, entry):
        """Picks the entry from the state list with the keyboard: into the box, then arrow
        keys from the entry shown (none at start) to the chosen one."""
        combo = self.control(None, "combo box")  # named after its entry once one is chosen
        entries = [n.name for n in _descendants(combo) if n.getRoleName() == "list item"]
        shown = self._combo_text(combo)
        steps = entries.index(entry) - (entries.index(shown) if shown else -1)
        self.click_node(combo, at_left=True)
        if steps:
            self._xdotool("key", "--delay", "20", *["Down" if steps > 0 else "Up"] * abs(steps))
        wait_for(f"{entry!r} in the state box", lambda: self._combo_text(combo) == entry)

    @staticmethod
    def _combo_text(combo):
        text = next(n for n in _descendants(combo) if n.getRoleName() == "text")
        return text.queryText().getText(0, -1)

    # --- ending --------------------------------------------------------------------------

    def wait_for_exit(self, timeout=TIMEOUT):
        """The exit code once the process has ended."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise DriverError("the program did not end") from error

    def running(self):
        return self.process.poll() is None

    def close(self):
        """Ends the process if it still runs."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()
