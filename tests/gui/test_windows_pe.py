"""scripts/windows_pe.py, which the Windows build runs on the operator's folder, against small
DLLs that the MinGW compiler (LUMEDA_MINGW_GCC) links with and without what keeps the build's
time and folders out of them: each kind of leftover is found, and a clean DLL passes."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import windows_pe  # noqa: E402

SOURCE = r"""
#include <wchar.h>
#define WIDENED_(text) L##text
#define WIDENED(text) WIDENED_(text)
__declspec(dllexport) const char *narrow(void) { return NARROW; }
__declspec(dllexport) const wchar_t *wide(void) { return WIDE; }
"""


class Check(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.source = self.folder / "source.c"
        self.source.write_text(SOURCE)

    def link(self, name, *options):
        """A DLL built from the source with the options, alone in a folder of its own."""
        output = self.folder / name / f"{name}.dll"
        output.parent.mkdir()
        subprocess.run([os.environ["LUMEDA_MINGW_GCC"], "-shared", "-O2", *options,
                        "-o", output, self.source], check=True)
        return output

    def test_leftovers(self):
        both = ["-DNARROW=__FILE__", "-DWIDE=WIDENED(__FILE__)"]
        mapped = [f"-ffile-prefix-map={self.folder}/="]
        no_time = ["-Wl,--no-insert-timestamp"]
        cases = [
            ("clean", both + mapped + no_time, []),
            ("stamped", both + mapped, ["PE header time stamp", "export table time stamp"]),
            ("narrow", ["-DNARROW=__FILE__", '-DWIDE=L""'] + no_time,
             [f"holds {self.folder}"]),
            ("wide", ['-DNARROW=""', "-DWIDE=WIDENED(__FILE__)"] + no_time,
             [f"holds {self.folder}"]),
        ]
        for name, options, found in cases:
            with self.subTest(name):
                dll = self.link(name, *options)
                files, failures = windows_pe.check(dll.parent, [str(self.folder)])
                self.assertEqual(files, [dll])
                self.assertEqual([failure.split(": ", 1)[1].split(" 0x")[0]
                                  for failure in failures], found)

    def test_clearing_the_export_stamp(self):
        dll = self.link("stamped", '-DNARROW=""', '-DWIDE=L""')
        windows_pe.clear_export_stamp(dll)
        stamps = windows_pe.PeFile(dll).time_stamps()
        self.assertEqual(stamps["export table"], 0)
        self.assertNotEqual(stamps["PE header"], 0)


if __name__ == "__main__":
    unittest.main()
