"""The real AtualizadorLUMEDA.exe of the operator's folder under Wine, driven through its window:
a copy of the folder beside real packages, the tool's fixed paths on the drive C: of the run's
own Wine prefix, the Firebird and PostgreSQL test servers (Firebird through the fbclient.dll
of the folder), the passwords in the prefix's Credential Manager. Screenshots of each step go
to LUMEDA_SCREENSHOTS."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import lumedasite as site
import winedriver as wine

SUCCESS = "Atualizacao LUMEDA efetuada com sucesso!!!"
CONNECTION_FAILED = "Erro ao conectar com o banco de dados"
OLD_TIME = 1577880000  # 2020-01-01: the installed files are older than the packages

APPLICATION = {"index.php": b"<?php // LUMEDA 3.2.5.0\n", "lumeda.js": b"var versao='3.2';\n"}
IMAGES = {"logo.gif": (pathlib.Path(__file__).resolve().parents[2] /
                       "src/gui/resources/Image1.gif").read_bytes()}
INSTALLED = {"index.php": b"<?php // LUMEDA 3.1\n", "config.php": b"<?php $banco='x';\n",
             "imagens/logo.gif": b"GIF89a old logo"}


class WineSite:
    """An installation (Estadual unless told) at the old release on the prefix's drive C:, and
    the operator's folder with its packages in a temporary folder; both removed afterwards."""

    def __init__(self, test, lumeda=None, directory=site.ESTADUAL_DIRECTORY):
        self.directory = directory
        self.folder = pathlib.Path(
            test.enterContext(tempfile.TemporaryDirectory(prefix="lumeda-wine-e2e.")))
        self.drive = wine.drive_c()
        inetpub = self.drive / "inetpub"
        shutil.rmtree(inetpub, ignore_errors=True)
        test.addCleanup(shutil.rmtree, inetpub, True)
        site.write_tree(self.drive / directory, INSTALLED, OLD_TIME)
        self.before = site.read_tree(inetpub)
        self.executable = wine.place_tool(os.environ["LUMEDA_WINDOWS_FOLDER"],
                                          self.folder / "tool")
        now = time.time()
        if lumeda is None:
            site.write_package(self.executable.parent / "LUMEDA.zip", APPLICATION, now)
        else:
            (self.executable.parent / "LUMEDA.zip").write_bytes(lumeda)
        site.write_package(self.executable.parent / "Image.zip", IMAGES, now)
        self.tool_before = self.tool_folder()

    def tool_folder(self):
        """The names in the operator's folder, to which neither the tool nor its Firebird
        client adds anything."""
        return sorted(site.read_tree(self.executable.parent))

    def installation(self):
        return site.read_tree(self.drive / "inetpub")

    def updated(self):
        expected = dict(self.before)
        directory = self.directory.removeprefix("inetpub/")
        expected.update({f"{directory}/{name}": data for name, data in APPLICATION.items()})
        expected.update({f"{directory}/imagens/{name}": data for name, data in IMAGES.items()})
        return expected


def damaged(package):
    """The package with a byte of its first entry's compressed data changed."""
    data = bytearray(package)
    start = 30 + int.from_bytes(data[26:28], "little") + int.from_bytes(data[28:30], "little")
    data[start + 2] ^= 0x55
    return bytes(data)


class UnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.require_prefix_of_its_own()
        cls.databases = site.Databases()
        cls.shots = pathlib.Path(os.environ["LUMEDA_SCREENSHOTS"])

    def setUp(self):
        self.databases.reset_version()
        for state in ("pop11", "pop68"):
            self.databases.reset_version(state)
        wine.store_password("SenhaLocal", self.databases.local_password)
        wine.store_password("SenhaEstadual", self.databases.estadual_password)

    def start(self, wine_site):
        tool = wine.WineTool(wine_site.executable)
        self.addCleanup(tool.close)
        return tool

    def assert_updated(self, tool, wine_site, shot=None):
        """The success box, the exit once it is dismissed, the packages' files in place."""
        box = tool.box()
        self.assertEqual((box.title, box.text, box.buttons), (wine.BOX_TITLE, SUCCESS, ["OK"]))
        if shot:
            tool.shoot(self.shots, shot)
        box.dismiss()
        self.assertEqual(tool.wait_for_exit(), 0)
        self.assertEqual(wine_site.installation(), wine_site.updated())
        self.assertEqual(wine_site.tool_folder(), wine_site.tool_before)

    def choose_sao_paulo(self, tool):
        tool.click(wine.RADIO_ESTADUAL)
        tool.choose_state("SP - 11")
        tool.click(wine.EDIT_SERVIDOR)
        tool.type("127.0.0.1")

    def test_estadual_update(self):
        wine_site = WineSite(self)
        tool = self.start(wine_site)
        tool.shoot(self.shots, "wine-01-start")
        self.choose_sao_paulo(tool)
        tool.shoot(self.shots, "wine-02-estadual-chosen")
        tool.click(wine.BUTTON_ATUALIZAR)

        self.assert_updated(tool, wine_site, "wine-03-estadual-updated")
        self.assertEqual(self.databases.version_rows("pop11"), [(1, *site.NEW_VERSION)])
        self.assertEqual(self.databases.version_rows("pop68"), [(1, *site.OLD_VERSION)])

    def test_damaged_package(self):
        wine_site = WineSite(self, lumeda=damaged(self.package(APPLICATION)))
        tool = self.start(wine_site)
        self.choose_sao_paulo(tool)
        tool.click(wine.BUTTON_ATUALIZAR)

        # The archive component's own box about "LUMEDA.zip", then the run's.
        box = tool.box()
        self.assertEqual(box.title, wine.BOX_TITLE)
        self.assertIn("LUMEDA.zip", box.text)
        self.assertIn("Nothing in", box.text)
        tool.shoot(self.shots, "wine-04-damaged-package")
        box.dismiss()
        box = tool.box()
        self.assertEqual((box.text, box.buttons), ("Erro ao extrair os arquivos!", ["OK"]))
        tool.shoot(self.shots, "wine-05-extraction-failed")
        box.dismiss()
        self.assertEqual(tool.wait_for_exit(), 0)

        self.assertEqual(wine_site.installation(), wine_site.before)
        self.assertEqual(self.databases.version_rows("pop11"), [(1, *site.OLD_VERSION)])

    def test_missing_install_type(self):
        wine_site = WineSite(self)
        tool = self.start(wine_site)
        tool.click(wine.BUTTON_ATUALIZAR)
        box = tool.box(timeout=10)  # at once: no connection is tried
        self.assertEqual((box.title, box.text, box.buttons),
                         (wine.BOX_TITLE, "Favor selecionar o tipo de Instalação!", ["OK"]))
        tool.shoot(self.shots, "wine-06-no-install-type")
        box.dismiss()

        self.assertTrue(tool.running())
        self.assertEqual(wine_site.installation(), wine_site.before)
        self.assertEqual(self.databases.version_rows("pop11"), [(1, *site.OLD_VERSION)])
        tool.click(wine.BUTTON_SAIR)
        self.assertEqual(tool.wait_for_exit(), 0)

    def test_local_update(self):
        # The stamp has no condition: every row of the table takes it.
        self.databases.local_sql("insert into TB_CONFIGURACAO_MICRO values (2, '3.1', '3100');")
        wine_site = WineSite(self, directory=site.LOCAL_DIRECTORY)
        tool = self.start(wine_site)
        tool.click(wine.RADIO_LOCAL)
        tool.click(wine.BUTTON_ATUALIZAR)

        self.assert_updated(tool, wine_site, "wine-07-local-updated")
        self.assertEqual(self.databases.version_rows(),
                         [(1, *site.NEW_VERSION), (2, *site.NEW_VERSION)])
        self.assertEqual(self.databases.version_rows("pop11"), [(1, *site.OLD_VERSION)])

    def test_refused_stored_password(self):
        """The stored password is out of date: that click gives one box, the next asks once,
        saying why, and the right password updates and is kept; also where the server refuses
        it in another language, in UTF-8, which the program reads in its ANSI code page."""
        cases = [
            ("Local", site.LOCAL_DIRECTORY, "SenhaLocal", None, None),
            ("Estadual", site.ESTADUAL_DIRECTORY, "SenhaEstadual", "pop11", "de_DE.UTF-8"),
        ]
        for install_type, directory, key, database, language in cases:
            with self.subTest(install_type, language=language):
                if language:
                    self.databases.answer_in(language)
                    self.addCleanup(self.databases.answer_in)
                wine.store_password(key, "desatualizada")
                password = (self.databases.estadual_password if database
                            else self.databases.local_password)
                wine_site = WineSite(self, directory=directory)
                tool = self.start(wine_site)
                if database:
                    self.choose_sao_paulo(tool)
                else:
                    tool.click(wine.RADIO_LOCAL)
                tool.click(wine.BUTTON_ATUALIZAR)
                box = tool.box()
                self.assertEqual((box.title, box.text, box.buttons),
                                 (wine.BOX_TITLE, CONNECTION_FAILED, ["OK"]))
                box.dismiss()
                self.assertTrue(tool.running())
                self.assertEqual(wine_site.installation(), wine_site.before)

                tool.click(wine.BUTTON_ATUALIZAR)
                prompt = tool.box()
                self.assertEqual((prompt.title, prompt.text, prompt.buttons), (
                    wine.BOX_TITLE,
                    "A senha usada na última tentativa foi recusada pelo banco de dados.\n"
                    f"Informe a senha do banco de dados da instalação {install_type}:",
                    ["OK", "Cancelar"]))
                if not database:
                    tool.shoot(self.shots, "wine-08-password-refused")
                prompt.answer(password, remember=True)

                self.assert_updated(tool, wine_site)
                self.assertEqual(wine.stored_password(key), password)
                self.assertEqual(self.databases.version_rows(database), [(1, *site.NEW_VERSION)])

    def test_local_server_restarted_between_clicks(self):
        """The first click finds the application current and keeps its connection; the
        server restarts; the next click connects again and updates. The client, dropping the
        lost connection, writes its firebird.log nowhere: neither beside the executable nor
        anywhere on drive C:."""
        self.databases.reset_version(version=("3.2", "3251"))
        wine_site = WineSite(self, directory=site.LOCAL_DIRECTORY)
        tool = self.start(wine_site)
        tool.click(wine.RADIO_LOCAL)
        tool.click(wine.BUTTON_ATUALIZAR)
        box = tool.box()
        self.assertEqual(box.text, "LUMEDA encontra-se atualizado!")
        box.dismiss()

        self.databases.reset_version()
        script = self.databases.env["LUMEDA_TEST_SERVERS_SCRIPT"]
        for command in ("stop", "start"):
            subprocess.run([script, command, "firebird"], check=True)
        tool.click(wine.BUTTON_ATUALIZAR)

        self.assert_updated(tool, wine_site)
        self.assertEqual(self.databases.version_rows(), [(1, *site.NEW_VERSION)])
        self.assertEqual(list(wine_site.drive.rglob("firebird.log")), [])

    def package(self, files):
        path = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()), "package.zip")
        site.write_package(path, files, time.time())
        return path.read_bytes()


if __name__ == "__main__":
    unittest.main()
