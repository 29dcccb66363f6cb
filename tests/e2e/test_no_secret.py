"""The database passwords never leave the credential store, the prompt and the connection: after
full update runs with distinctive passwords, one from the store and one typed at the prompt,
they are in nothing the program wrote or printed, in no text it showed or gave a screen reader,
and never in its command line or environment while it ran."""

import os
import pathlib
import secrets
import sys
import threading
import time
import unittest

import lumedasite as site
from toolcase import SUCCESS, Site, ToolTestCase


def encodings(secret):
    return [secret.encode("utf-8"), secret.encode("utf-16-le")]


class ProcessWatch:
    """Reads /proc/<pid>/cmdline and environ over and over while the process runs."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            for name in ("cmdline", "environ"):
                try:
                    self.seen.append(pathlib.Path(f"/proc/{self.pid}/{name}").read_bytes())
                except OSError:  # ended
                    return
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()


def files_below(folder):
    """The plain files below `folder`, however deep, walked without recursion; what vanishes
    meanwhile is passed over."""
    pending = [os.fspath(folder)]
    while pending:
        try:
            with os.scandir(pending.pop()) as entries:
                for entry in entries:
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            pending.append(entry.path)
                        elif entry.is_file(follow_symlinks=False):
                            yield entry.path
                    except OSError:
                        continue
        except OSError:
            continue


def where_found(secret, folder):
    """The files below `folder` that hold the secret."""
    needles = encodings(secret)
    found = []
    for path in files_below(folder):
        try:
            data = pathlib.Path(path).read_bytes()
        except OSError:
            continue
        if any(needle in data for needle in needles):
            found.append(path)
    return found


def deep_folder(test, base, depth):
    """A folder `depth` levels below `base`, removed when the test ends; deeper than Python's
    recursion goes, it is built and removed one level at a time."""
    path = base
    for _ in range(depth):
        path = os.path.join(path, "d")
        os.mkdir(path)

    def remove():
        level = path
        for _ in range(depth):
            with os.scandir(level) as entries:
                for entry in entries:
                    os.remove(entry.path)
            os.rmdir(level)
            level = os.path.dirname(level)

    test.addCleanup(remove)
    return path


class NoSecretAnywhere(ToolTestCase):
    def setUp(self):
        self.site = Site(self)

        # Distinctive, and with what a naive connection string gets wrong.
        self.local_password = f"Fb; segredo {secrets.token_hex(10)}?"
        self.estadual_password = f"Pg; segredo {secrets.token_hex(10)}?"
        original_local = self.databases.local_password
        original_estadual = self.databases.estadual_password
        self.databases.set_local_password(self.local_password)
        self.addCleanup(self.databases.set_local_password, original_local)
        self.databases.set_estadual_password(self.estadual_password)
        self.addCleanup(self.databases.set_estadual_password, original_estadual)
        self.databases.reset_version()
        self.databases.reset_version("pop11")

        site.store_password("SenhaLocal", self.local_password)
        site.clear_password("SenhaEstadual")
        self.addCleanup(site.clear_password, "SenhaLocal")
        self.addCleanup(site.clear_password, "SenhaEstadual")

        self.shown = []  # every text the program showed or gave the accessibility bus
        self.printed = []
        self.watched = []

    def run_tool(self, steps):
        window = self.start(self.site)
        watch = ProcessWatch(window.process.pid)
        try:
            steps(window)
            self.assertEqual(window.wait_for_exit(), 0)
        finally:
            watch.stop()
            self.watched += watch.seen
            self.printed.append(window.printed())

    def answer(self, box):
        self.shown += [box.title, box.text]
        box.click()

    def estadual_run(self, window):
        window.click("Estadual")
        # First a state whose database lacks the application's schema: the error box shows
        # the database's own text.
        window.choose_state("ES - 27")
        window.type_into("IP do Servidor", "127.0.0.1")
        window.click("Atualizar")
        prompt = window.password_prompt()
        window.type_password(prompt, self.estadual_password, remember=True)
        self.shown += window.accessible_texts()
        prompt.click("OK")
        error = window.box()
        self.assertIn("dblumeda", error.text)
        self.assertTrue(error.has_icon)
        self.answer(error)

        window.choose_state("SP - 11")
        window.click("Atualizar")
        success = window.box()
        self.assertEqual(success.text, SUCCESS)
        self.shown += window.accessible_texts()
        self.answer(success)

    def local_run(self, window):
        window.click("Local")
        window.click("Atualizar")
        success = window.box()
        self.assertEqual(success.text, SUCCESS)
        self.answer(success)

    def test_no_password_anywhere(self):
        self.run_tool(self.estadual_run)
        self.run_tool(self.local_run)

        # The runs were real: both databases stamped, the typed password remembered.
        self.assertEqual(self.databases.version_rows(), [(1, *site.NEW_VERSION)])
        self.assertEqual(self.databases.version_rows("pop11"), [(1, *site.NEW_VERSION)])
        self.assertEqual(site.stored_password("SenhaEstadual"), self.estadual_password)

        # The site holds all the program may write to: its home and temporary folders, its own
        # folder and drive C:.
        for password in (self.local_password, self.estadual_password):
            with self.subTest(password=password[:3]):
                needles = encodings(password)
                for kind, blobs in (("output", self.printed), ("/proc", self.watched),
                                    ("shown", [text.encode() for text in self.shown])):
                    leaks = [b for b in blobs if any(n in b for n in needles)]
                    self.assertEqual(leaks, [], kind)
                self.assertEqual(where_found(password, self.site.folder), [])
        self.assertTrue(self.watched)

        # The search finds what is there, however deep.
        planted = pathlib.Path(
            deep_folder(self, self.site.temporary, sys.getrecursionlimit() + 10), "planted")
        planted.write_bytes(self.local_password.encode("utf-16-le"))
        self.assertEqual(where_found(self.local_password, self.site.folder), [str(planted)])


if __name__ == "__main__":
    unittest.main()
