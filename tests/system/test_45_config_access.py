"""Settings of the configuration store seen from outside: a value changed through the store (debug console)
or seeded in the live file survives a restart and reaches the MCU; the device information kept scrambled in
the boot environment is unscrambled, checked and stored, and a damaged one is stored as nothing, not taken as
good."""

import signal
import time

import pytest

import console
import mcu as m
from device import REPO

FACTORY = REPO / "sim" / "rootfs" / "usr" / "customer" / "config" / "sys.conf"


# -- INI text ---------------------------------------------------------------------------------------------

def unescape(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i:i + 2]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def ini_values(dev):
    """{"section:key": value} of the live file, first occurrence winning (bytes read as latin-1)."""
    values, section = {}, None
    for line in dev.path("/config/sys.conf").read_bytes().decode("latin-1").split("\n"):
        body = line.rstrip("\r")
        stripped = body.strip()
        if not stripped or stripped[0] in ";#":
            continue
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1].strip()
        elif "=" in body and section is not None:
            key, value = body.split("=", 1)
            values.setdefault("%s:%s" % (section, key.strip()), unescape(value))
    return values


def with_keys(text, changes):
    """The INI text with the given "section:key" values replaced in their sections."""
    lines, section = [], None
    for line in text.split("\n"):
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1]
        elif "=" in line and section is not None:
            name = "%s:%s" % (section, line.split("=", 1)[0].strip())
            if name in changes:
                line = "%s=%s" % (line.split("=", 1)[0], changes.pop(name))
        lines.append(line)
    assert not changes, "keys not in the factory file: %s" % changes
    return "\n".join(lines)


def seed_live_file(dev, changes):
    dev.path("/config/sys.conf").write_text(with_keys(FACTORY.read_text(), dict(changes)))


# -- Device information as the factory writes it ------------------------------------------------------------

def crc8(data):
    """CRC-8/MAXIM: polynomial 0x31 reflected, initial value 0."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def _shift(position):
    return 1 + (position * 13 + 5) % 254


def scramble(plain):
    """The utility library's position-dependent shift over 1..255 (never gives NUL)."""
    return bytes((b - 1 + _shift(i)) % 255 + 1 for i, b in enumerate(plain))


def unscramble(text):
    return bytes((b - 1 + 255 - _shift(i)) % 255 + 1 for i, b in enumerate(text))


def dev_info(first31):
    """(plain, scrambled): 31 characters and their CRC-8, and the scrambled form. The last of the 31 is chosen
    so that neither form holds a line break or NUL (the boot environment is a text of lines)."""
    base = bytearray(first31.encode())
    assert len(base) == 31
    for last in range(0x30, 0x7B):
        base[30] = last
        plain = bytes(base) + bytes([crc8(base)])
        text = scramble(plain)
        if not any(c in plain + text for c in b"\0\r\n"):
            return plain, text
    raise AssertionError("no usable text")


def env_escape(value):
    """The boot environment file keeps a backslash, CR and LF escaped."""
    return value.replace(b"\\", b"\\\\").replace(b"\r", b"\\r").replace(b"\n", b"\\n")


def seed_boot_env(dev, variables):
    """/sim/fw_env from {name: bytes}."""
    dev.path("/sim/fw_env").write_bytes(
        b"".join(n.encode() + b"=" + env_escape(v) + b"\n" for n, v in variables.items()))


# hardware V1.0, 16 mm lens, Ethernet (B is odd), no light sensor, 850 nm light
PLAIN, SCRAMBLED = dev_info("A1000010B020000000000000000000x")


def test_scrambler_matches_the_one_of_the_device():
    assert crc8(b"123456789") == 0xA1
    assert unscramble(SCRAMBLED) == PLAIN
    assert all(a != b for a, b in zip(PLAIN, SCRAMBLED)), "every byte changes"


# -- running ----------------------------------------------------------------------------------------------

def wait_console(dev, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        try:
            console.request(dev.root, "cli", "show commands", timeout=5)
            return
        except console.ConsoleError:
            if time.monotonic() > deadline or not dev.running:
                raise
            time.sleep(0.1)


def run(dev, sim):
    """Starts the device and waits until its MCU link and its console are up."""
    mark = len(sim.frames)
    dev.start()
    sim.wait_for(m.SOC_POWER_ON, timeout=20, after=mark)
    wait_console(dev)


def stop(dev):
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0


def ask(sim, question, answer):
    """Sends an MCU request and returns the decoded answer of the SoC."""
    mark = len(sim.frames)
    sim.send(question)
    return sim.wait_for(answer, timeout=10, after=mark).decoded()


# -- settings through the store -------------------------------------------------------------------------------

def test_a_value_changed_through_the_store_survives_a_restart(make_device):
    dev, sim = make_device()
    run(dev, sim)
    assert ask(sim, m.GET_CAPTURE_CONFIG, m.SET_CAPTURE_CONFIG).task.wakeupTime == 60, "the factory value"

    console.request(dev.root, "boot", "set wakeup", "17")
    assert ini_values(dev)["others:wake_interval"] == "17", "written through to the live file"
    assert ask(sim, m.GET_CAPTURE_CONFIG, m.SET_CAPTURE_CONFIG).task.wakeupTime == 17
    stop(dev)

    values = ini_values(dev)
    assert values["others:wake_interval"] == "17"
    assert values["header:code"] == "11223344" and values["footer:code"] == "44332211", "still sound"

    run(dev, sim)
    assert ask(sim, m.GET_CAPTURE_CONFIG, m.SET_CAPTURE_CONFIG).task.wakeupTime == 17, "after the restart"
    stop(dev)


def test_settings_seeded_in_the_live_file_are_loaded(make_device):
    dev, sim = make_device()
    seed_live_file(dev, {"others:wake_interval": "23", "image:day_to_night": "31", "image:ir_strength": "7",
                         "capture:radar_sensitivity": "3", "capture:high_speed": "45"})
    run(dev, sim)
    capture = ask(sim, m.GET_CAPTURE_CONFIG, m.SET_CAPTURE_CONFIG)
    assert capture.task.wakeupTime == 23
    assert capture.radar.sensitive == 2 and capture.radar.highSpeedLimit == 45
    image = ask(sim, m.GET_DAY_NIGHT_CONFIG, m.SET_DAY_NIGHT_CONFIG)
    assert (image.dayToNight, image.irStrength) == (31, 7)
    stop(dev)

    # A change of the file between two runs is the next run's setting.
    path = dev.path("/config/sys.conf")
    path.write_text(with_keys(path.read_text(), {"image:day_to_night": "44"}))
    run(dev, sim)
    assert ask(sim, m.GET_DAY_NIGHT_CONFIG, m.SET_DAY_NIGHT_CONFIG).dayToNight == 44
    stop(dev)


# -- device information -------------------------------------------------------------------------------------

def run_boot_mode(dev, sim):
    """Starts the device in boot mode and waits until its start-up sequence is through."""
    dev.start()
    radar = sim.wait_for(m.RADAR_ENABLE, timeout=30)  # sent right after the device information is taken
    sim.wait_for(m.CONFIG_MODE, timeout=10)
    return radar


def test_device_information_is_unscrambled_checked_and_stored(make_device):
    dev, sim = make_device(mode=m.MODE_BOOT)
    seed_boot_env(dev, {"dev_info": SCRAMBLED, "hw_version": b"V9.9"})
    seed_live_file(dev, {"others:radar_enable": "0"})
    radar = run_boot_mode(dev, sim)
    assert radar.payload == b"\x00", "the seeded radar switch"
    dev.wait_output(r"\[sys\]---> devInfo = ", plain=True)
    stop(dev)

    values = ini_values(dev)
    assert values["sys:dev_info"].encode("latin-1") == PLAIN, "the plain text is stored"
    assert values["sys:hardware"] == "V1.0", "the hardware version comes from the device information"
    assert "V9.9" not in dev.plain_output()

    # The next start loads it: it is still there, and the device information is read again the same way.
    mark = len(sim.frames)
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=30, after=mark)
    stop(dev)
    assert ini_values(dev)["sys:dev_info"].encode("latin-1") == PLAIN


def _flip(text, position):
    damaged = bytearray(text)
    damaged[position] = damaged[position] % 250 + 1 if damaged[position] not in (9, 12) else 20
    return bytes(damaged)


@pytest.mark.parametrize("stored", [
    pytest.param(_flip(SCRAMBLED, 6), id="one-byte-changed"),
    pytest.param(SCRAMBLED[:31], id="31-characters"),
    pytest.param(SCRAMBLED + b"A", id="33-characters"),
    pytest.param(b"", id="empty"),
])
def test_damaged_device_information_is_stored_as_nothing(make_device, stored):
    dev, sim = make_device(mode=m.MODE_BOOT)
    seed_boot_env(dev, {"dev_info": stored, "hw_version": b"V9.9"})
    seed_live_file(dev, {})
    path = dev.path("/config/sys.conf")
    path.write_bytes(path.read_bytes().replace(b"[sys]\n", b"[sys]\ndev_info=" + PLAIN + b"\n", 1))
    run_boot_mode(dev, sim)
    stop(dev)

    values = ini_values(dev)
    assert values["sys:dev_info"] == "", "a damaged text replaces the earlier one with nothing"
    assert values["sys:hardware"] == "V9.9", "the hardware version falls back to the boot variable"
