"""Debug console of the running camera, reached from the host through <root>/var/run/qzsocket: the command
list, silence for unknown commands, the output-copy markers and the refusal of another user's client."""
import os
import shutil
import stat
import subprocess
import time

import pytest

import console

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = os.path.join(REPO, "sim", "cli")
LOG_ROWS = ["module:log command:dup on\n", "module:log command:dup off\n"]


def wait_console(dev, timeout=20):
    """Waits until the device's console answers with its own rows (they are registered just after the socket
    starts); its socket's host path."""
    path = console.socket_path(dev.root)
    deadline = time.monotonic() + timeout
    while True:
        try:
            if "".join(console.request(dev.root, "cli", "show commands", timeout=5)).strip():
                return path
        except console.ConsoleError:
            if time.monotonic() > deadline or not dev.running:
                raise
        if time.monotonic() > deadline:
            raise TimeoutError("the console listed no commands")
        time.sleep(0.1)


def wait_gone(path, timeout=5):
    deadline = time.monotonic() + timeout
    while path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_show_commands_lists_the_rows_in_registration_order(device):
    device.start()
    path = wait_console(device)
    assert stat.S_ISSOCK(path.lstat().st_mode)
    assert stat.S_IMODE(path.lstat().st_mode) == 0o600, "only the device's own user may connect"
    rows = console.request(device.root, "cli", "show commands")
    # The console starts before the modules load, so its own rows come first.
    assert rows[:2] == LOG_ROWS
    assert all(r.startswith("module:") and " command:" in r and r.endswith("\n") for r in rows), rows


def test_cli_tool_prints_the_answer_blocks(device):
    device.start()
    wait_console(device)
    out = subprocess.run([CLI, "--root", str(device.root), "cli", "show commands"], capture_output=True,
                         text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("".join(LOG_ROWS))


def test_unknown_command_gets_no_answer(device):
    device.start()
    wait_console(device)
    for module, command in [("nobody", "here"), ("log", "dup"), ("LOG", "dup on"), ("cli", "show")]:
        assert console.request(device.root, module, command, "1") == [], (module, command)
    assert device.running
    assert "cli_dup_on" not in device.plain_output()


def test_dup_on_marker_is_removed_while_the_terminal_is_absent(device):
    device.start()
    wait_console(device)
    marker0 = device.path("/tmp/dup2pts0")
    mark = device.mark()
    assert console.request(device.root, "log", "dup on", "") == []
    device.wait_output(r"cli_dup_on", after=mark)
    # The sandbox has no /dev/pts/0: the copy thread drops the marker within about a second.
    assert wait_gone(marker0), "dup2pts0 stayed without /dev/pts/0"

    marker1 = device.path("/tmp/dup2pts1")
    marker1.touch()
    assert wait_gone(marker1), "dup2pts1 stayed without /dev/pts/1"

    # Other digits only make a marker; anything but one digit makes none.
    console.request(device.root, "log", "dup on", "5")
    for bad in ["x", "12", "5;touch /tmp/dup2ptsX", " 5"]:
        console.request(device.root, "log", "dup on", bad)
    time.sleep(1.5)
    names = sorted(n for n in os.listdir(device.path("/tmp")) if n.startswith("dup2pts"))
    assert names == ["dup2pts5"]
    mark = device.mark()
    console.request(device.root, "log", "dup off", "5")
    device.wait_output(r"cli_dup_off", after=mark)
    assert not device.path("/tmp/dup2pts5").exists()


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"), reason="needs root and setpriv")
def test_client_of_another_user_is_refused(device):
    device.start()
    wait_console(device)
    mark = device.mark()
    # Another host user that may still open the socket file: it shows up in the sandbox as an unmapped uid.
    line = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_override",
            "--ambient-caps=+dac_override", CLI, "--root", str(device.root), "log", "dup on", "7"]
    out = subprocess.run(line, capture_output=True, text=True, timeout=30)
    assert out.returncode == 1, (out.stdout, out.stderr)
    assert out.stdout == ""
    device.wait_output(r"peer pid \d+ uid 65534 refused", after=mark)
    time.sleep(1.2)
    assert not device.path("/tmp/dup2pts7").exists(), "the refused request must not run"
    assert "cli_dup_on" not in device.output()[mark:]
    # The device's own user is still served.
    assert console.request(device.root, "cli", "show commands")[:2] == LOG_ROWS
