"""The application manifest of the built AtualizadorLUMEDA.exe (LUMEDA_EXECUTABLE), read back out
of its resources as Windows reads it: the execution level that makes Windows elevate an
administrator, the systems the tool declares, and nothing the tool does not honour."""

import os
import pathlib
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import windows_pe  # noqa: E402

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # 10, 11, Server 2016 and later


class Manifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        executable = windows_pe.PeFile(os.environ["LUMEDA_EXECUTABLE"])
        cls.text = executable.resource(windows_pe.RT_MANIFEST, 1)
        cls.root = ElementTree.fromstring(cls.text) if cls.text else None

    def test_present_where_windows_looks(self):
        self.assertIsNotNone(self.text, "no RT_MANIFEST resource 1")
        self.assertEqual(self.root.tag, f"{ASM_V1}assembly")
        self.assertEqual(self.root.get("manifestVersion"), "1.0")

    def test_elevates_an_administrator(self):
        levels = self.root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/"
                                   f"{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
        self.assertEqual([level.attrib for level in levels],
                         [{"level": "highestAvailable", "uiAccess": "false"}])

    def test_declares_windows_10_and_later(self):
        systems = self.root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                    f"{COMPATIBILITY}supportedOS")
        self.assertEqual([system.get("Id") for system in systems], [WINDOWS_10])

    def test_nothing_else(self):
        # No windowsSettings: Qt sets the DPI awareness itself (an entry would make Qt 6.4 take
        # Server 2016's per-monitor awareness for version 2), the tool refuses paths past
        # MAX_PATH (so no longPathAware) and works in the system's code page (no activeCodePage).
        tags = sorted({element.tag.split("}")[1] for element in self.root.iter()})
        self.assertEqual(tags, ["application", "assembly", "compatibility",
                                "requestedExecutionLevel", "requestedPrivileges", "security",
                                "supportedOS", "trustInfo"])


if __name__ == "__main__":
    unittest.main()
