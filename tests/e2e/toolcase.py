"""What the end-to-end tests share: an installed application on a temporary drive C:, the tool
delivered beside its packages, and a test case that starts it on a private display."""

import os
import pathlib
import tempfile
import unittest

import lumedasite as site
import tooldriver as driver

TITLE = "Atualizadorlumeda"
SUCCESS = "Atualizacao LUMEDA efetuada com sucesso!!!"
OLD_TIME = 1577880000  # 2020-01-01: the installed files are older than the packages

APPLICATION = {"index.php": b"<?php // LUMEDA 3.2.5.0\n", "lumeda.js": b"var versao='3.2';\n"}
IMAGES = {"logo.gif": b"GIF89a new logo", "fundo.png": b"\x89PNG new background"}
INSTALLED = {"index.php": b"<?php // LUMEDA 3.1\n", "config.php": b"<?php $banco='x';\n",
             "imagens/logo.gif": b"GIF89a old logo"}


class Site:
    """A server with both installations at the old release and the tool delivered beside its
    packages, all in a temporary folder that the test removes."""

    def __init__(self, test):
        self.folder = pathlib.Path(
            test.enterContext(tempfile.TemporaryDirectory(prefix="lumeda-e2e.")))
        self.drive = self.folder / "drive"
        self.home = self.folder / "home"
        for directory in (site.LOCAL_DIRECTORY, site.ESTADUAL_DIRECTORY):
            site.write_tree(self.drive / directory, INSTALLED, OLD_TIME)
        self.before = site.read_tree(self.drive)
        self.executable = site.place_tool(os.environ["LUMEDA_EXECUTABLE"], self.folder / "tool",
                                          APPLICATION, IMAGES)

        # What the operator's session gives the program: no passwords, drive C: mapped, its
        # home and a temporary folder of its own inside the site.
        self.temporary = self.folder / "tmp"
        runtime = self.home / "runtime"
        for folder in (self.temporary, runtime):
            folder.mkdir(mode=0o700, parents=True)
        self.env = {key: os.environ[key] for key in ("PATH", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(HOME=str(self.home), TMPDIR=str(self.temporary),
                        XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8",
                        LUMEDA_DRIVE_C=str(self.drive))

    def updated(self, directory):
        """The drive as it should be once the installation in `directory` was updated."""
        expected = dict(self.before)
        expected.update({f"{directory}/{name}": data for name, data in APPLICATION.items()})
        expected.update({f"{directory}/imagens/{name}": data for name, data in IMAGES.items()})
        return expected


class ToolTestCase(unittest.TestCase):
    """Runs inside the test keyring, with the test servers' databases and a private display."""

    @classmethod
    def setUpClass(cls):
        site.require_private_keyring()
        cls.databases = site.Databases()
        cls.display = cls.enterClassContext(driver.private_display())
        driver.enable_accessibility()

    def start(self, tool_site, arguments=()):
        """The tool started from its folder in the site, with these arguments after its name;
        ended when the test ends."""
        window = driver.ToolWindow(tool_site.executable, self.display, tool_site.env,
                                   cwd=tool_site.home, arguments=arguments)
        self.addCleanup(window.close)
        return window
