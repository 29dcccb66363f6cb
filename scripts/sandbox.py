#!/usr/bin/python3
"""The sandbox's own part, run by sandbox.sh inside its private keyring session once the
servers are up: lays out the sandbox, stores the passwords, and starts the window.

    sandbox.py SANDBOX EXECUTABLE [DISPLAY]

With a display the operator uses the window; without one a private Xvfb takes its place and
a Local and an Estadual update are done through the window, with a screenshot of each step.
"""

import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/e2e"))
import lumedasite as site  # noqa: E402
import tooldriver as driver  # noqa: E402

PICTURES = ROOT / "src/gui/resources"
OLD_TIME = 1577880000  # 2020-01-01: what is installed is older than the packages

# A pretend release 3.2.5.0 of the application and its pictures.
APPLICATION = {
    "index.php": b"<?php echo 'LUMEDA 3.2.5.0'; ?>\n",
    "versao.txt": b"3.2.5.0\n",
    "lumeda.js": b"var LUMEDA = {versao: '3.2.5.0'};\n",
}
IMAGES = {
    "logo.gif": (PICTURES / "Image1.gif").read_bytes(),
    "icone.png": (PICTURES / "AtualizadorLUMEDA.png").read_bytes(),
}
# Release 3.1 as installed: its own configuration stays, the rest is replaced.
INSTALLED = {
    "index.php": b"<?php echo 'LUMEDA 3.1'; ?>\n",
    "versao.txt": b"3.1.0.0\n",
    "config.php": b"<?php $servidor = '127.0.0.1'; ?>\n",
    "imagens/logo.gif": b"GIF89a",
}

# The state databases of the sandbox's PostgreSQL server.
STATES = {"SP - 11": "pop11", "AC - 68": "pop68"}

# The screen has the window in its middle, so the boxes, centred on the screen, sit on the
# window; the screenshots show the window with its frame.
SCREEN = (964, 648)
FRAME = (1, 20, 1, 5)  # openbox's frame around the window's inside: left, top, right, bottom


def lay_out(sandbox, executable):
    """Drive C: with both installations at release 3.1, the tool beside its packages."""
    drive = sandbox / "drive"
    for directory in (site.LOCAL_DIRECTORY, site.ESTADUAL_DIRECTORY):
        site.write_tree(drive / directory, INSTALLED, OLD_TIME)
    tool = site.place_tool(executable, sandbox / "tool", APPLICATION, IMAGES)
    return drive, tool


def report(databases, drive):
    print("sandbox: versions recorded (ID, NU_VERSAO, NU_VERSAO_PATCH):")
    print(f"    Local: {databases.version_rows()}")
    for state, database in STATES.items():
        print(f"    Estadual {state} ({database}): {databases.version_rows(database)}")
    print(f"sandbox: files on drive C: ({drive})")
    for name, data in site.read_tree(drive).items():
        if data is not None:
            text = name.endswith((".php", ".txt", ".js"))
            print(f"    {name}: " + (data.decode().strip() if text else f"{len(data)} bytes"))


def for_the_operator(tool, env, display):
    print(f"""sandbox: the window is open on {display}. Choose "Local" and click "Atualizar",
    or "Estadual" with UF "SP - 11" or "AC - 68" and "IP do Servidor" 127.0.0.1.
    The passwords are in the sandbox's own keyring: the tool does not ask for them.
    After an update the window closes and the sandbox stops; run it again for another.""")
    subprocess.run([str(tool)], env=dict(env, DISPLAY=display), check=False)


def tour(tool, env, shots):
    """A Local and an Estadual update through the real window on a private display."""
    shots.mkdir(parents=True, exist_ok=True)
    with driver.private_display(*SCREEN) as display:
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(env, DISPLAY=display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)  # lets it take over the screen before the window maps
            driver.enable_accessibility()
            local_update(tool, env, display, shots)
            estadual_update(tool, env, display, shots)
        finally:
            manager.terminate()
            manager.wait(10)


def shoot(window, shots, name):
    x, y, width, height = window.extents()
    left, top, right, bottom = FRAME
    area = (x - left, y - top, width + left + right, height + top + bottom)
    path = shots / f"{name}.png"
    driver.screenshot(window.display, path, area)
    print(f"sandbox: {path}")


def finish(window, shots, name):
    """The success box with the bar at 100, dismissed; the window closes by itself."""
    box = window.box()
    if box.text != "Atualizacao LUMEDA efetuada com sucesso!!!" or window.progress()[1] != 100:
        raise driver.DriverError(f"the update did not succeed: {box.text!r}")
    shoot(window, shots, name)
    box.click()
    if window.wait_for_exit() != 0:
        raise driver.DriverError("the tool did not end normally")


def local_update(tool, env, display, shots):
    window = driver.ToolWindow(tool, display, env)
    try:
        shoot(window, shots, "01-start")
        window.click("Atualizar")
        box = window.box()
        shoot(window, shots, "02-no-install-type")
        box.click()
        window.click("Local")
        shoot(window, shots, "03-local-chosen")
        window.click("Atualizar")
        finish(window, shots, "04-local-updated")
    finally:
        window.close()


def estadual_update(tool, env, display, shots):
    window = driver.ToolWindow(tool, display, env)
    try:
        window.click("Estadual")
        window.choose_state("SP - 11")
        window.type_into("IP do Servidor", "127.0.0.1")
        shoot(window, shots, "05-estadual-chosen")
        window.click("Atualizar")
        finish(window, shots, "06-estadual-updated")
    finally:
        window.close()


def main(sandbox, executable, display=""):
    site.require_private_keyring()
    sandbox = pathlib.Path(sandbox)
    databases = site.Databases()
    site.store_password("SenhaLocal", databases.local_password)
    site.store_password("SenhaEstadual", databases.estadual_password)
    drive, tool = lay_out(sandbox, executable)
    env = dict(os.environ, LUMEDA_DRIVE_C=str(drive))
    print(f"sandbox: the tool and its packages are in {tool.parent}; drive C: is {drive}")

    if display:
        for_the_operator(tool, env, display)
    else:
        tour(tool, env, sandbox / "screenshots")
        print(f"sandbox: screenshots of each step are in {sandbox / 'screenshots'}")
    report(databases, drive)


if __name__ == "__main__":
    main(*sys.argv[1:])
