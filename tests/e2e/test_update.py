"""The real executable doing the whole update through its window: a copy of it beside real
packages, drive C: in a temporary folder, the real Firebird and PostgreSQL test servers and the
passwords in the test Secret Service."""

import unittest

import lumedasite as site
from toolcase import SUCCESS, TITLE, Site, ToolTestCase


class EndToEnd(ToolTestCase):
    def prepare(self):
        """Databases at the old version, passwords stored, a fresh site."""
        self.databases.reset_version()
        for state in ("pop11", "pop68"):
            self.databases.reset_version(state)
        site.store_password("SenhaLocal", self.databases.local_password)
        site.store_password("SenhaEstadual", self.databases.estadual_password)
        return Site(self)

    def test_update_through_the_window(self):
        cases = [
            ("Local", None, None, None, site.LOCAL_DIRECTORY),
            ("Estadual", "SP - 11", "127.0.0.1", "pop11", site.ESTADUAL_DIRECTORY),
        ]
        for install_type, state, server, database, directory in cases:
            with self.subTest(install_type):
                tool_site = self.prepare()
                window = self.start(tool_site)
                window.click(install_type)
                if state:
                    window.choose_state(state)
                    window.type_into("IP do Servidor", server)
                window.click("Atualizar")

                box = window.box()
                self.assertEqual((box.title, box.text, box.buttons, box.has_icon),
                                 (TITLE, SUCCESS, ["OK"], False))
                self.assertEqual(window.progress(), (True, 100))
                box.click()
                self.assertEqual(window.wait_for_exit(), 0)

                self.assertEqual(site.read_tree(tool_site.drive), tool_site.updated(directory))
                self.assertEqual(self.databases.version_rows(database),
                                 [(1, *site.NEW_VERSION)])
                # The other installations are left alone.
                self.assertEqual(self.databases.version_rows("pop68"), [(1, *site.OLD_VERSION)])
                if database:
                    self.assertEqual(self.databases.version_rows(), [(1, *site.OLD_VERSION)])

    def test_out_of_date_stored_password(self):
        """The server no longer takes the stored password: that click fails as a failed
        connection does, the next one asks, saying why, and the typed password replaces it;
        also where the server refuses it in another language."""
        cases = [
            ("Local", None, "SenhaLocal", None, None),
            ("Estadual", "SP - 11", "SenhaEstadual", "pop11", "es_ES.UTF-8"),
        ]
        for install_type, state, key, database, language in cases:
            with self.subTest(install_type, language=language):
                if language:
                    self.databases.answer_in(language)
                    self.addCleanup(self.databases.answer_in)
                tool_site = self.prepare()
                site.store_password(key, "desatualizada")
                password = (self.databases.estadual_password if state
                            else self.databases.local_password)
                window = self.start(tool_site)
                window.click(install_type)
                if state:
                    window.choose_state(state)
                    window.type_into("IP do Servidor", "127.0.0.1")
                window.click("Atualizar")
                box = window.box()
                self.assertEqual((box.title, box.text),
                                 (TITLE, "Erro ao conectar com o banco de dados"))
                box.click()

                window.click("Atualizar")
                prompt = window.password_prompt()
                self.assertEqual((prompt.title, prompt.text), (
                    TITLE, "A senha usada na última tentativa foi recusada pelo banco de dados.\n"
                           f"Informe a senha do banco de dados da instalação {install_type}:"))
                window.type_password(prompt, password, remember=True)
                prompt.click("OK")
                box = window.box()
                self.assertEqual(box.text, SUCCESS)
                box.click()
                self.assertEqual(window.wait_for_exit(), 0)

                self.assertEqual(site.stored_password(key), password)
                self.assertEqual(self.databases.version_rows(database), [(1, *site.NEW_VERSION)])

    def test_missing_install_type(self):
        tool_site = self.prepare()
        window = self.start(tool_site)
        window.click("Atualizar")
        box = window.box(timeout=5)  # at once: no connection is tried
        self.assertEqual((box.title, box.text, box.buttons, box.has_icon),
                         (TITLE, "Favor selecionar o tipo de Instalação!", ["OK"], False))
        box.click()

        self.assertTrue(window.running())
        self.assertTrue(window.is_showing("Atualizar", "push button"))
        self.assertEqual(window.progress(), (False, 0))
        self.assertEqual(site.read_tree(tool_site.drive), tool_site.before)
        self.assertEqual(self.databases.version_rows(), [(1, *site.OLD_VERSION)])

        window.click("Sair")
        self.assertEqual(window.wait_for_exit(), 0)


if __name__ == "__main__":
    unittest.main()
