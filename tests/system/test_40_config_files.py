"""Configuration files at start-up: a fresh device, the reset marker with the kept options, a damaged live file,
a bad factory file, an older layout, the OEM override. Each test seeds the device folder, runs the camera up to
its start, stops it with SIGTERM and looks at the files it left behind."""

import os
import re
import signal
import sqlite3

import pytest

from device import REPO

FACTORY = REPO / "sim" / "rootfs" / "usr" / "customer" / "config" / "sys.conf"
INI_SOURCE = 114
MAIN_EX, MAIN_WN, MAIN_OP = 1, 2, 3
# The store's own files in /config; anything else there belongs to other services.
STORE_FILES = {"sys.conf", "def.conf", "tmp.conf", "bak.conf", "reserve.conf", "ResetFlag"}
# The factory's Base64 password settings, decoded (they must never reach a console line or a log).
SECRETS = ("admin123", "qzC4m3r@")


# -- INI text ---------------------------------------------------------------------------------------------

def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_ini(text):
    """{"section:key": value} of an INI text (first occurrence wins)."""
    values, section = {}, None
    for line in text.split("\n"):
        body = line[:-1] if line.endswith("\r") else line
        stripped = body.strip()
        if not stripped or stripped[0] in ";#":
            continue
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1].strip()
            continue
        if "=" in body and section is not None:
            key, value = body.split("=", 1)
            values.setdefault("%s:%s" % (section, key.strip()), unescape(value))
    return values


def escape(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def render_ini(values):
    """INI text of {"section:key": value} in the order given."""
    sections = {}
    for name, value in values.items():
        section, key = name.split(":", 1)
        sections.setdefault(section, []).append("%s=%s" % (key, escape(value)))
    return "".join("[%s]\n%s\n" % (s, "\n".join(lines)) for s, lines in sections.items())


def factory():
    return parse_ini(FACTORY.read_text())


def ini_of(dev, device_path):
    return parse_ini(dev.path(device_path).read_text())


def with_changes(base, changes, drop=()):
    """base with changed or added keys (footer kept last) and without the keys in drop."""
    values = {k: v for k, v in base.items() if k not in drop and k != "footer:code"}
    values.update(changes)
    if "footer:code" in base and "footer:code" not in drop:
        values["footer:code"] = base["footer:code"]
    return values


# -- running the device -----------------------------------------------------------------------------------

def run_start_up(dev):
    """Starts the device, waits until its start-up is through, stops it with SIGTERM; the console text."""
    dev.start()
    dev.wait_output(r"======> Core start", timeout=30)
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0
    return dev.plain_output()


def store_files(dev):
    """The store's files in /config, and any other configuration or temporary file left there."""
    return {p.name for p in dev.path("/config").iterdir()
            if p.name in STORE_FILES or p.suffix in (".conf", ".tmp") or ".conf" in p.name}


def ini_records(dev):
    """(class, detail) of the event records of the configuration store, oldest first."""
    db = sqlite3.connect(str(dev.path("/config/log.db")))
    try:
        return [(m, d) for m, d in db.execute("SELECT main_type, detail FROM kxlog WHERE sub_type = ?", (INI_SOURCE,))]
    finally:
        db.close()


def all_details(dev):
    db = sqlite3.connect(str(dev.path("/config/log.db")))
    try:
        return [d for (d,) in db.execute("SELECT detail FROM kxlog")]
    finally:
        db.close()


def assert_no_secret(dev, out):
    for secret in SECRETS:
        assert secret not in out, "a password reached the console"
        assert all(secret not in d for d in all_details(dev)), "a password reached the event log"
        assert all(secret not in line for line in dev.cmd_log()), "a password reached a command line"


# -- tests ------------------------------------------------------------------------------------------------

def test_a_fresh_device_takes_the_factory_file(device):
    assert not device.path("/config/sys.conf").exists()
    out = run_start_up(device)

    assert store_files(device) == {"sys.conf", "def.conf"}, "no last good copy is made after a creation"
    assert device.path("/config/def.conf").read_bytes() == FACTORY.read_bytes()
    live, fact = ini_of(device, "/config/sys.conf"), factory()
    for key in ("header:code", "header:version", "footer:code", "user:name", "user:password", "cellular:apn"):
        assert live.get(key) == fact[key], key
    assert "[INI] cp -f /usr/customer/config/sys.conf /config/sys.conf" in out
    assert ini_records(device) == [(MAIN_OP, "cp -f /usr/customer/config/sys.conf /config/sys.conf")]
    assert "chpasswd -m user=root" in device.cmd_log(), "the root password is set on every start"
    assert "======> Core start, version: C_21.1.0.8-r6" in out
    assert_no_secret(device, out)


@pytest.mark.parametrize("kept", [("cellular",), ("user", "cellular")])
def test_a_reset_marker_brings_the_factory_file_with_the_kept_options(device, kept):
    fact = factory()
    old = {"user:name": "operator", "user:password": "oldpw", "user:level": "2",
           "cellular:apn": "my.apn", "cellular:pin_code": "4321", "cellular:mtu": "1400"}
    device.path("/config/sys.conf").write_text(render_ini(with_changes(fact, dict(old, **{"image:brightness": "77"}))))
    device.path("/config/tmp.conf").write_text(render_ini(fact))
    device.path("/config/ResetFlag").write_text("")
    reserve = {"others:reserve_options": str((1 if "user" in kept else 0) | 2)}
    reserve.update({k: v for k, v in old.items() if k.split(":")[0] in kept})
    device.path("/config/reserve.conf").write_text(render_ini(reserve))

    run_start_up(device)

    assert store_files(device) == {"sys.conf", "def.conf", "tmp.conf"}, "marker and reserve file are gone"
    live = ini_of(device, "/config/sys.conf")
    assert live["image:brightness"] == fact["image:brightness"], "a reset brings the factory values"
    for key, value in old.items():
        expected = value if key.split(":")[0] in kept else fact[key]
        assert live[key] == expected, key
    assert ini_records(device) == [(MAIN_OP, "cp -f /usr/customer/config/sys.conf /config/sys.conf")]


def truncated(text):
    """The file cut off before its footer, as a power loss during a write would leave it."""
    return text[:text.index("[footer]")]


@pytest.mark.parametrize("last_good", ["sound", "damaged"])
def test_a_damaged_live_file_is_restored(device, last_good):
    fact = factory()
    device.path("/config/sys.conf").write_text(truncated(render_ini(with_changes(fact, {"user:name": "lost"}))))
    good = render_ini(with_changes(fact, {"user:name": "lastgood"}))
    device.path("/config/tmp.conf").write_text(good if last_good == "sound" else truncated(good))
    device.path("/config/def.conf").write_bytes(FACTORY.read_bytes())

    out = run_start_up(device)

    assert "Check code fail:11223344-0" in out
    assert "{check_config_valid} headerCode=11223344, footerCode=0" in out
    records = ini_records(device)
    assert records[:2] == [(MAIN_EX, "Check code fail:11223344-0"), (MAIN_OP, "cp -f /config/tmp.conf /config/sys.conf")]
    live = ini_of(device, "/config/sys.conf")
    if last_good == "sound":
        assert records[2:] == []
        assert live["user:name"] == "lastgood"
    else:
        assert records[2:] == [(MAIN_OP, "cp -f /usr/customer/config/sys.conf /config/sys.conf")]
        assert live["user:name"] == fact["user:name"]
    assert live["footer:code"] == "44332211"
    assert device.path("/config/tmp.conf").read_text() == device.path("/config/sys.conf").read_text(), \
        "the last good copy is refreshed from the restored file"
    assert store_files(device) == {"sys.conf", "def.conf", "tmp.conf"}


def test_a_damaged_live_file_without_a_last_good_copy_takes_the_factory_file(device):
    device.path("/config/sys.conf").write_text("[header]\ncode=11223344\n[user]\nname=half")
    out = run_start_up(device)
    assert ini_records(device) == [(MAIN_EX, "Check code fail:11223344-0"),
                                   (MAIN_OP, "cp -f /usr/customer/config/sys.conf /config/sys.conf")]
    assert ini_of(device, "/config/sys.conf")["user:name"] == factory()["user:name"]
    assert "Check code fail" in out
    assert store_files(device) == {"sys.conf", "def.conf", "tmp.conf"}


def test_a_bad_factory_file_is_restored_from_its_copy_and_then_migrates(device):
    fact = factory()
    device.path("/usr/customer/config/sys.conf").write_text(render_ini(with_changes(fact, {}, drop=("header:version",))))
    newer = render_ini(with_changes(fact, {"header:version": "3", "sys:model": "from-def"}))
    device.path("/config/def.conf").write_text(newer)
    device.path("/config/sys.conf").write_text(render_ini(with_changes(fact, {"user:name": "kept", "header:version": "2"})))

    out = run_start_up(device)

    assert ini_records(device) == [(MAIN_WN, "Default ini is bad"),
                                   (MAIN_OP, "cp -f /config/def.conf /usr/customer/config/sys.conf"),
                                   (MAIN_WN, "Upgrade ini:2 -> 3")]
    assert "Default ini is bad" in out
    assert device.path("/usr/customer/config/sys.conf").read_text() == newer
    assert device.path("/config/def.conf").read_text() == newer, "the restored copy is not copied over again"
    live = ini_of(device, "/config/sys.conf")
    assert live["header:version"] == "3" and live["user:name"] == "kept"
    assert store_files(device) == {"sys.conf", "def.conf", "tmp.conf"}


def test_a_bad_factory_file_without_a_good_copy_leaves_the_live_file_alone(device):
    fact = factory()
    device.path("/usr/customer/config/sys.conf").write_text(render_ini(with_changes(fact, {}, drop=("header:version",))))
    live_text = render_ini(with_changes(fact, {"user:name": "mine"}))
    device.path("/config/sys.conf").write_text(live_text)

    run_start_up(device)

    assert ini_records(device) == [(MAIN_WN, "Default ini is bad"),
                                   (MAIN_OP, "cp -f /config/def.conf /usr/customer/config/sys.conf"),
                                   (MAIN_EX, "Restore default ini fail")]
    assert device.path("/config/sys.conf").read_text() == live_text
    assert store_files(device) == {"sys.conf", "def.conf"}, "no last good copy after a failed restore"


def older_layout():
    """(kept, renewed, old): settings the user changed that the migration keeps (and pending state that must
    survive), values the new layout brings anew, and the values of a live file of layout 1 holding both."""
    fact = factory()
    kept = {"user:name": "operator", "user:password": "pa=ss#;[x]", "sys:device_name": "gate\ncam",
            "cellular:apn": "my.apn", "cellular:phone_num_2": "+4912345", "image:brightness": "77",
            "capture:post_capture_num": "7", "mqtt:host": "broker.example", "mqtt:port": "8883",
            "alarm_roi:threshold": "0.35", "alarm_roi:region_1": "1,1,0.100-0.100,0.900-0.100,0.900-0.900,0.100-0.900",
            "schedule:day_section_11": "06:00,20:00", "zel:takeoverplatform": "1", "gps:mode": "1",
            "zel:upgraderebootpush": "1", "zel:upgraderesult": "1", "zel:upgrademsgid": "msg-1",
            "zel:upgradeevent": "upgrade", "zel:upgradecontext": "task-9", "zel:mqttbroker": "dm.example",
            "zel:mqttport": "8883", "zel:autoprovisionaffect": "1", "others:sd_recover": "1"}
    renewed = {"cellular:mtu": "1400", "others:log_level": "4", "others:web_timeout": "900",
               "capture:intervalMs": "999", "capture:plate_url": "http://plate", "status:battery_level": "55"}
    old = with_changes(fact, dict(kept, **renewed), drop=("header:version", "zel:autoprovision", "zel:datareport"))
    return kept, renewed, old


def assert_migrated(dev, kept, renewed):
    fact = factory()
    live = ini_of(dev, "/config/sys.conf")
    assert live["header:version"] == fact["header:version"]
    for key, value in kept.items():
        assert live[key] == value, key
    for key in renewed:
        assert live[key] == fact[key], "%s comes from the new layout" % key
    assert live["zel:autoprovision"] == "0" and live["zel:datareport"] == "0"
    assert store_files(dev) == {"sys.conf", "def.conf", "tmp.conf"}, "the old file is removed"
    assert dev.path("/config/def.conf").read_bytes() == FACTORY.read_bytes()
    assert dev.path("/config/tmp.conf").read_text() == dev.path("/config/sys.conf").read_text()


def test_an_older_layout_is_migrated_keeping_the_user_values(device):
    kept, renewed, old = older_layout()
    old_text = render_ini(old)
    device.path("/config/sys.conf").write_text(old_text)
    device.path("/config/def.conf").write_text(old_text)

    out = run_start_up(device)

    assert ini_records(device) == [(MAIN_WN, "Upgrade ini:1 -> 2")]
    assert "Upgrade ini:1 -> 2" in out
    assert_migrated(device, kept, renewed)


def test_equal_versions_only_refresh_the_last_good_copy(device):
    text = render_ini(with_changes(factory(), {"user:name": "same"}))
    device.path("/config/sys.conf").write_text(text)
    device.path("/config/def.conf").write_bytes(FACTORY.read_bytes())
    run_start_up(device)
    assert ini_records(device) == []
    assert device.path("/config/sys.conf").read_text() == text
    assert device.path("/config/tmp.conf").read_text() == text
    assert store_files(device) == {"sys.conf", "def.conf", "tmp.conf"}


@pytest.mark.parametrize("oem_text, live_oem, version, file_oem", [
    ("[sys]\noem=3\ncompany=OEM Co\nmodel=OEM-M\n", "0", "C_21.1.3.8-r6", "0"),
    ("[sys]\ncompany=OEM Co\n", "0", "C_21.1.1.8-r6", "0"),
    (None, "2", "C_21.1.0.8-r6", "0"),
])
def test_the_oem_file_names_the_version_and_never_reaches_the_live_file(device, oem_text, live_oem, version, file_oem):
    fact = factory()
    device.path("/config/sys.conf").write_text(render_ini(with_changes(fact, {"sys:oem": live_oem})))
    if oem_text is not None:
        device.path("/oem/oem.conf").write_text(oem_text)
    out = run_start_up(device)
    assert "[INI]---> Check oem(%s)" % live_oem in out
    assert ("oem import" in out) == (oem_text is not None)
    assert "======> Core start, version: %s" % version in out
    live = ini_of(device, "/config/sys.conf")
    assert live["sys:oem"] == file_oem
    assert live["sys:company"] == fact["sys:company"] and live["sys:model"] == fact["sys:model"]


def test_an_unreadable_oem_file_is_recorded_and_the_level_comes_from_the_file(device):
    # The level of the file (1: failures only) holds after the start-up; the start-up's own records are kept.
    device.path("/config/sys.conf").write_text(render_ini(with_changes(factory(), {"others:log_level": "1"})))
    device.path("/oem/oem.conf").mkdir()
    out = run_start_up(device)
    assert "OEM ini open fail" in out
    assert ini_records(device) == [(MAIN_EX, "OEM ini open fail")]
    assert "======> Core start, version: C_21.1.0.8-r6" in out
    assert not any("Core start" in d for d in all_details(device)), "an operation record with the level at 1"


# -- killed half-way ----------------------------------------------------------------------------------------

def kill_during(dev, slow_prefix, ms, pattern, count=1):
    """Starts the device with every write step on a path starting with slow_prefix slowed by ms, and kills it
    (SIGKILL, as a power loss ends it) once pattern has shown count times: the step it names is then under way.
    The next start is not slowed."""
    dev.path("/sim/slow").write_text("%s %d\n" % (slow_prefix, ms))
    at = dev.start()
    for _ in range(count):
        at = dev.wait_output(pattern, after=at, timeout=40).end()
    dev.kill()
    dev.path("/sim/slow").unlink()


@pytest.mark.parametrize("steps, pattern", [(3, r"slow step on /config/sys\.conf"),
                                            (1, r"slow step on /config/sys\.conf \(")],
                         ids=["copying-keys", "before-the-rename"])
def test_a_migration_killed_part_way_is_done_again_at_the_next_start(device, steps, pattern):
    kept, renewed, old = older_layout()
    device.path("/config/sys.conf").write_text(render_ini(old))
    device.path("/config/def.conf").write_bytes(FACTORY.read_bytes())

    kill_during(device, "/config/sys.conf", 15, pattern, steps)
    live = ini_of(device, "/config/sys.conf")
    assert live.get("header:version") is None or all(live.get(k) == v for k, v in kept.items()), \
        "the killed migration left a live file of the new layout without the user's values"

    run_start_up(device)
    assert_migrated(device, kept, renewed)


def test_the_copy_of_an_interrupted_migration_is_migrated_again(device):
    # An earlier start died part-way: the live file already has the new layout and a few of the values, the
    # old file is whole in bak.conf.
    kept, renewed, old = older_layout()
    partial = with_changes(factory(), {k: v for k, v in list(kept.items())[:3]})
    device.path("/config/sys.conf").write_text(render_ini(partial))
    device.path("/config/bak.conf").write_text(render_ini(old))
    device.path("/config/def.conf").write_bytes(FACTORY.read_bytes())

    out = run_start_up(device)
    assert "Upgrade ini:1 -> 2" in out
    assert_migrated(device, kept, renewed)


@pytest.mark.parametrize("marker", [True, False], ids=["reset-marker", "no-live-file"])
def test_a_reset_killed_before_its_kept_options_are_in_keeps_them_for_the_next_start(device, marker):
    fact = factory()
    old = {"user:name": "operator", "user:password": "oldpw", "user:level": "2",
           "cellular:apn": "my.apn", "cellular:pin_code": "4321", "cellular:mtu": "1400", "cellular:user_name": "u"}
    if marker:
        device.path("/config/sys.conf").write_text(render_ini(with_changes(fact, dict(old, **{"image:brightness": "7"}))))
        device.path("/config/ResetFlag").write_text("")
    reserve = dict(old, **{"others:reserve_options": "3"})
    device.path("/config/reserve.conf").write_text(render_ini(reserve))

    kill_during(device, "/config/sys.conf", 100, r"slow step on /config/sys\.conf", 3)
    assert device.path("/config/reserve.conf").exists(), "the kept options went before they were in"

    run_start_up(device)
    live = ini_of(device, "/config/sys.conf")
    for key, value in old.items():
        assert live[key] == value, key
    assert live["image:brightness"] == fact["image:brightness"], "the reset was not completed"
    assert store_files(device) == {"sys.conf", "def.conf"}, "marker and reserve file are gone"


# -- something other than a file ---------------------------------------------------------------------------

@pytest.mark.parametrize("path", ["/config/sys.conf", "/config/tmp.conf", "/config/reserve.conf", "/oem/oem.conf",
                                  "/config/log.db", "/sim/fw_env", "/sim/clock", "/sim/sd/state"])
def test_a_fifo_in_place_of_a_file_read_at_start_up_does_not_hold_it_up(device, path):
    fact = factory()
    if path == "/config/tmp.conf":
        device.path("/config/sys.conf").write_text(truncated(render_ini(fact)))
    elif path != "/config/sys.conf":
        device.path("/config/sys.conf").write_text(render_ini(fact))
    fifo = device.path(path)
    fifo.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(str(fifo))

    out = run_start_up(device)
    assert "======> Core start" in out
    live = ini_of(device, "/config/sys.conf")
    assert live["footer:code"] == fact["footer:code"], "the store has a sound live file"



@pytest.mark.parametrize("mode", ["2", "-1", "4294967295"])
def test_a_detection_mode_no_detector_knows_is_corrected_at_start_up(device, mode):
    device.path("/config/sys.conf").write_text(render_ini(with_changes(factory(), {"alarm_roi:mode": mode})))
    device.start()
    device.wait_output(r"alarm mode\[0\]", timeout=30)
    device.signal(signal.SIGTERM)
    assert device.wait_exit(timeout=30) == 0
    assert re.search(r"alarm_roi:mode=\d+ is out of its range, 0 taken", device.plain_output())
    assert ini_of(device, "/config/sys.conf")["alarm_roi:mode"] == "0"
