"""What the tool meets on a server: the installed application on drive C:, the two update
packages beside the executable, the databases of scripts/test-servers.sh and the passwords in
the Secret Service. Everything is reached with the administrators' own tools (isql-fb, psql,
secret-tool), never through the tool's code.
"""

import os
import pathlib
import shutil
import subprocess
import time
import zipfile

LOCAL_ALIAS = r"C:\inetpub\wwwroot\lumeda_local\banco\LUMEDALOCAL.DAT"
LOCAL_DIRECTORY = "inetpub/wwwroot/lumeda_local"  # below drive C:
ESTADUAL_DIRECTORY = "inetpub/wwwroot/lumeda_estado"
OLD_VERSION = ("3.1", "3100")
NEW_VERSION = ("3.2", "3250")


class SiteError(AssertionError):
    """Something around the tool could not be set up or read."""


# --- the test servers ---------------------------------------------------------------------

def servers_env():
    """The KEY=VALUE lines that scripts/test-servers.sh wrote for the tests, from its state
    folder (the same default as the script's)."""
    folder = os.environ.get("LUMEDA_TEST_SERVERS_DIR",
                            pathlib.Path(__file__).resolve().parents[2] / "build/test-servers")
    path = pathlib.Path(folder, "env")
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise SiteError(f"{path}: {error}. Start the servers first: "
                        "scripts/test-servers.sh start") from error
    return dict(line.split("=", 1) for line in lines if "=" in line)


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


class Databases:
    """Administrator sessions on the test servers, one command each."""

    def __init__(self, env=None):
        self.env = env or servers_env()
        self.local_password = self.env["LOCAL_PASSWORD"]
        self.estadual_password = self.env["ESTADUAL_PASSWORD"]

    def _run(self, command, sql, extra_env):
        result = subprocess.run(command, input=sql, capture_output=True, text=True,
                                env=dict(os.environ, **extra_env))
        if result.returncode != 0:
            raise SiteError(f"{command[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def local_sql(self, sql):
        """Runs statements on the Local database as SYSDBA; the output of isql."""
        return self._run(["isql-fb", "-q", "-b", "127.0.0.1:" + LOCAL_ALIAS],
                         "set heading off;\n" + sql + "\ncommit;\n",
                         {"ISC_USER": "SYSDBA", "ISC_PASSWORD": self.local_password})

    def estadual_sql(self, database, sql):
        """Runs statements on a state's database as the server's superuser; rows as lists."""
        output = self._run(
            ["psql", "-X", "-q", "-A", "-t", "-F", "|", "-v", "ON_ERROR_STOP=1",
             "-h", "127.0.0.1", "-p", "5432", "-U", self.env["PG_ADMIN_USER"], "-d", database],
            sql, {"PGPASSWORD": self.env["PG_ADMIN_PASSWORD"]})
        return [line.split("|") for line in output.splitlines() if line]

    def version_rows(self, database=None):
        """TB_CONFIGURACAO_MICRO as (ID, NU_VERSAO, NU_VERSAO_PATCH) rows; the Local database
        when no state database is named."""
        if database is None:
            output = self.local_sql("select ID || '|' || coalesce(NU_VERSAO, '') || '|' || "
                                    "coalesce(NU_VERSAO_PATCH, '') "
                                    "from TB_CONFIGURACAO_MICRO order by ID;")
            rows = [line.strip().split("|") for line in output.splitlines() if line.strip()]
        else:
            rows = self.estadual_sql(database, "select ID, NU_VERSAO, NU_VERSAO_PATCH "
                                               "from dblumeda.TB_CONFIGURACAO_MICRO order by ID;")
        return [(int(row[0]), row[1], row[2]) for row in rows]

    def reset_version(self, database=None, version=OLD_VERSION):
        """One row, at the given version."""
        values = f"(1, {sql_literal(version[0])}, {sql_literal(version[1])})"
        if database is None:
            self.local_sql(f"delete from TB_CONFIGURACAO_MICRO;\n"
                           f"insert into TB_CONFIGURACAO_MICRO values {values};")
        else:
            self.estadual_sql(database, f"delete from dblumeda.TB_CONFIGURACAO_MICRO;\n"
                                        f"insert into dblumeda.TB_CONFIGURACAO_MICRO "
                                        f"values {values};")

    def set_local_password(self, password):
        """Gives SYSDBA another password on the Firebird server."""
        self.local_sql(f"alter user SYSDBA password {sql_literal(password)} using plugin Srp;")
        self.local_password = password

    def set_estadual_password(self, password):
        """Gives lumedaweb another password on the PostgreSQL server."""
        self.estadual_sql("postgres", f"alter role lumedaweb password {sql_literal(password)};")
        self.estadual_password = password

    def answer_in(self, locale=None):
        """Restarts the PostgreSQL server answering in the language of the locale (such as
        es_ES.UTF-8, its environment in that locale too), or in English."""
        subprocess.run([self.env["LUMEDA_TEST_SERVERS_SCRIPT"], "start", "postgresql"] +
                       ([locale] if locale else []), check=True)


# --- the credential store -----------------------------------------------------------------

def _keyring_attributes(key):
    # What QtKeychain's Secret Service back end files a password under.
    return ["xdg:schema", "org.qt.keychain", "server", "AtualizadorLUMEDA", "user", key,
            "type", "plaintext"]


def _clear(key):
    # secret-tool fails when there is nothing to clear.
    subprocess.run(["secret-tool", "clear", *_keyring_attributes(key)], check=False)


def store_password(key, password):
    """Puts a password in the Secret Service as an administrator does (SenhaLocal,
    SenhaEstadual)."""
    _clear(key)  # replacing an entry in place makes the keyring daemon complain
    subprocess.run(["secret-tool", "store", "--label=AtualizadorLUMEDA",
                    *_keyring_attributes(key)], input=password.encode(), check=True)


def stored_password(key):
    """The stored password, or None."""
    result = subprocess.run(["secret-tool", "lookup", *_keyring_attributes(key)],
                            capture_output=True)
    return result.stdout.decode() if result.returncode == 0 else None


def clear_password(key):
    _clear(key)
    if stored_password(key) is not None:
        raise SiteError(f"the password {key} stays in the store")


def require_private_keyring():
    """Tests and the sandbox must never touch a real keyring."""
    if not os.environ.get("LUMEDA_TEST_KEYRING"):
        raise SiteError("not inside a throw-away keyring: run this through "
                        "scripts/test-keyring.sh")


# --- files --------------------------------------------------------------------------------

def write_package(path, files, modified):
    """A real zip archive of the files {name: bytes}, every entry dated `modified`."""
    stamp = time.localtime(modified)[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o100644 << 16
            archive.writestr(entry, data)


def write_tree(root, files, modified):
    """Writes {relative path: bytes} below root, every file dated `modified`."""
    for name, data in files.items():
        path = pathlib.Path(root, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (modified, modified))


def read_tree(root):
    """{relative path: bytes} of every file below root; folders end in "/"."""
    root = pathlib.Path(root)
    tree = {}
    for path in sorted(root.rglob("*")):
        name = path.relative_to(root).as_posix()
        tree[name + "/" if path.is_dir() else name] = None if path.is_dir() else path.read_bytes()
    return tree


def place_tool(executable, folder, application, images):
    """The executable with "LUMEDA.zip" and "Image.zip" beside it, as delivered; the
    packages' entries are dated now."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / "AtualizadorLUMEDA"
    shutil.copy2(executable, copy)
    now = time.time()
    write_package(folder / "LUMEDA.zip", application, now)
    write_package(folder / "Image.zip", images, now)
    return copy
