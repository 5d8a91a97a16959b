"""System service seen from outside: the SSH server of the security settings, the burn record at shutdown,
boot mode's OEM burn and zone translation, the modem flash from the SD card (against a modem on a pty at
/dev/ttyUSB2) and the last word after a reboot request."""
import os
import select
import signal
import threading
import time

import pytest

import mcu as m
from device import Device, REPO

FACTORY = REPO / "sim" / "rootfs" / "usr" / "customer" / "config" / "sys.conf"
MCU_RST = 6


def seed_settings(dev, **keys):
    """Writes the live settings: the factory file with the given "key=value" lines replaced (keys are unique
    in the file for those used here)."""
    lines = FACTORY.read_text().split("\n")
    for key, value in keys.items():
        hits = [i for i, line in enumerate(lines) if line.split("=", 1)[0].strip() == key]
        assert len(hits) == 1, "key %s appears %d times" % (key, len(hits))
        lines[hits[0]] = "%s=%s" % (key, value)
    dev.path("/config/sys.conf").write_text("\n".join(lines))


def burn_records(dev):
    try:
        return dev.path("/sim/ota.log").read_text().splitlines()
    except FileNotFoundError:
        return []


def reset_line(dev):
    try:
        lines = dev.path("/sim/gpio.log").read_text().splitlines()
    except FileNotFoundError:
        return []
    return [int(v) for _, pad, v in (line.split() for line in lines) if int(pad) == MCU_RST]


def stop(dev):
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0


def wait_cmd(dev, line, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if line in dev.cmd_log():
            return
        time.sleep(0.1)
    raise AssertionError("%r not run; commands: %s\n%s" % (line, dev.cmd_log(), dev.tail()))


class Modem:
    """A modem on a host pty: answers "AT+QGMR" with its version text."""

    def __init__(self, answer):
        self.answer = answer
        self.queries = 0
        self.master, self.slave = os.openpty()
        self.tty_path = os.ttyname(self.slave)
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        heard = b""
        while self._running:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                heard += os.read(self.master, 256)
            except OSError:
                continue
            if b"AT+QGMR\r" in heard:
                heard = heard.split(b"AT+QGMR\r", 1)[1]
                self.queries += 1
                os.write(self.master, b"AT+QGMR\r\r\n" + self.answer.encode() + b"\r\n\r\nOK\r\n")

    def close(self):
        self._running = False
        self._thread.join(2)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def boot_device(request, tmp_path):
    """boot_device(modem_answer=None) -> (dev, sim, modem): boot mode, with a modem at /dev/ttyUSB2 when an
    answer is given."""
    made = []

    def make(modem_answer=None):
        sim = m.McuSim(mode=m.MODE_BOOT, log=str(tmp_path / "mcu.log")).start()
        modem = Modem(modem_answer) if modem_answer else None
        ttys = {"/dev/ttyUSB2": modem.tty_path} if modem else None
        dev = Device(tmp_path / "root", sim, ttys=ttys)
        made.append((dev, sim, modem))
        request.node._qz_devices = getattr(request.node, "_qz_devices", []) + [dev]
        return dev, sim, modem

    yield make
    for dev, sim, modem in made:
        dev.kill()
        sim.stop()
        if modem:
            modem.close()


@pytest.mark.parametrize("enable", [1, 0])
def test_ssh_server_follows_the_security_settings_and_shutdown_burns_nothing(device, mcu, enable):
    seed_settings(device, ssh_enable=enable, ssh_port=2222)
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    if enable:
        wait_cmd(device, "dropbear -p 2222")
    device.wait_output(r"======> Core start")
    stop(device)
    servers = [line for line in device.cmd_log() if line.startswith("dropbear")]
    assert servers == (["dropbear -p 2222"] if enable else []), servers
    assert burn_records(device) == [], "no image was waiting"


def test_boot_mode_burns_the_oem_settings_and_unpacks_the_oem_web_pages(boot_device, tmp_path):
    dev, sim, _ = boot_device()
    pages = tmp_path / "pages"
    pages.mkdir()
    (pages / "index.html").write_text("oem pages\n")
    assert os.system("tar -C %s -czf %s index.html" % (pages, dev.path("/oem/web.tar.gz"))) == 0
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=30)
    assert burn_records(dev) == ["oem_burn result=0"]
    assert dev.path("/usr/customer/www/index.html").read_text() == "oem pages\n"
    dev.wait_output(r"tar -zxvf /oem/web\.tar\.gz -C /usr/customer/www", plain=True)
    stop(dev)


@pytest.mark.parametrize("label, name, found", [
    ("UTC-08:00", "Asia/Shanghai", True),
    ("UTC+05:00", "America/New_York", True),
    ("UTC-08:00", "Atlantis", False),
])
def test_boot_mode_looks_the_zone_label_up_in_the_zone_database(boot_device, label, name, found):
    dev, sim, _ = boot_device()
    seed_settings(dev, timezone=label, zonename=name, daylight_saving=1, sync_mode=0)
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=30)
    out = dev.plain_output()
    assert "Open /usr/share/zoneinfo/zonedb fail" not in out, "the device does not see its zone database"
    assert ("Zone(%s|%s) not found" % (label, name) in out) != found
    stop(dev)


def test_card_modem_flash_runs_the_firmwares_tool_never_the_cards(boot_device):
    dev, sim, modem = boot_device("EG95EXGAR08A02M1G")
    card = dev.path("/mnt/mmc/EG")
    card.mkdir(parents=True)
    (card / "QFirehose").write_text("#!/bin/sh\ntouch /sim/card_code_ran\n")
    (card / "QFirehose").chmod(0o755)
    (card / "version").write_text("EXGAR08A04M1G\n")
    dev.start()
    wait_cmd(dev, "QFirehose -f /mnt/mmc/EG", timeout=30)
    dev.wait_output(r"-------------> 4G upgrade over and waiting for check version !!!", timeout=10)
    assert modem.queries >= 1
    assert not dev.path("/sim/card_code_ran").exists(), "code from the SD card was run"
    # The flash then waits about 50 s for the modem before the MCU restarts the system; not awaited here.
    dev.kill()


def test_card_firmware_for_another_modem_lets_boot_mode_go_on(boot_device):
    dev, sim, modem = boot_device("EG95NAXDR05A03M4G")
    card = dev.path("/mnt/mmc/EG")
    card.mkdir(parents=True)
    (card / "QFirehose").write_text("#!/bin/sh\ntouch /sim/card_code_ran\n")
    (card / "version").write_text("EXGAR08A04M1G\n")
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=40)
    assert "-------------> 4G code check fail, cur = NA, new = EXGAR08A04M1G !!!" in dev.plain_output()
    assert modem.queries == 1
    assert not [line for line in dev.cmd_log() if line.startswith("QFirehose")]
    stop(dev)


def test_reboot_request_ends_with_the_reset_pulse_instead_of_power_off(boot_device):
    dev, sim, _ = boot_device()
    image = dev.path("/mnt/mmc/debug/KXImage")
    image.parent.mkdir(parents=True)
    body = b"@Magic:Tarvosin;\n@BuildTime:260420083000;\n"
    image.write_bytes(body + bytes(2048 - len(body)))
    dev.start()
    # The burnt debug image asks for a reboot.
    assert dev.wait_exit(timeout=40) == 0
    assert dev.path("/config/RebootFlag").exists()
    assert m.SOC_POWER_OFF not in sim.rx_types()
    assert reset_line(dev)[-2:] == [1, 0], "the run ends with the MCU reset pulse"
    assert "fun_sys_check_reboot" in dev.plain_output()
