"""Boot module seen from the MCU's side: the version check of every power-up, the MCU re-flash by YMODEM
through the simulated boot loader, boot mode's sequence and the boot module's MCU requests."""
import os
import pathlib
import signal
import sqlite3
import time

import pytest

import mcu as m

REPO = pathlib.Path(__file__).resolve().parents[2]
ORB = (REPO / "sim" / "rootfs" / "usr" / "customer" / "bin" / "Orb.bin").read_bytes()
CURRENT = "MCU_00_00_240404_0"
OLD = "MCU_00_00_230101_0"
MAIN_EX, MAIN_WN = 1, 2
# The detection thread starts on its first picture once the MCU reported the current version.
DETECTION_STARTED = "-------------->skip frame Cnt:1"
SUB_OP_BOOT = 1002
# Data blocks of the image: 128 bytes each, the last one padded.
BLOCKS = (len(ORB) + 127) // 128


@pytest.fixture
def make_mcu_device(make_device, tmp_path):
    """make_mcu_device(**McuSim kwargs) -> (dev, sim) with the boot loader following the device's reset line."""
    def make(**kwargs):
        root = tmp_path / "root"
        kwargs.setdefault("boot_image", ORB)
        return make_device(root=root, gpio_log=str(root / "sim" / "gpio.log"), **kwargs)
    return make


def reset_pulses(dev):
    """(high ms, low ms) of every pulse on the MCU reset pad, from the device's GPIO record."""
    try:
        lines = dev.path("/sim/gpio.log").read_text().splitlines()
    except FileNotFoundError:
        return []
    pulses, high = [], None
    for line in lines:
        ms, pad, value = (int(w) for w in line.split())
        if pad != 6:
            continue
        if value:
            high = ms
        elif high is not None:
            pulses.append((high, ms))
            high = None
    return pulses


def log_rows(dev):
    db = sqlite3.connect("file:%s?mode=ro" % dev.path("/config/log.db"), uri=True)
    try:
        return db.execute("select main_type, sub_type, detail from kxlog order by rowid").fetchall()
    finally:
        db.close()


def burn_records(dev):
    try:
        return dev.path("/sim/ota.log").read_text().splitlines()
    except FileNotFoundError:
        return []


def stop(dev):
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0


def test_the_current_version_starts_no_transfer_and_lets_detection_start(make_mcu_device):
    dev, sim = make_mcu_device()
    dev.start()
    sim.wait_for(m.MCU_UPDATE, timeout=20)
    newest = dev.wait_output(r"MCU is newest version\(MCU_00_00_240404_0\)", plain=True)
    dev.wait_output(DETECTION_STARTED, timeout=10, after=newest.end(), plain=True)
    time.sleep(2.5)
    versions = [f for f in sim.rx() if f.type == m.MCU_VERSION]
    assert len(versions) == 1, "the check stops at the first answer"
    assert sim.boot.sessions == [] and reset_pulses(dev) == []
    # A second answer is no second check.
    sim.send(m.MCU_VERSION, OLD)
    dev.wait_output(r"\[Boot\]-> Check stop!")
    stop(dev)
    assert [f.type for f in sim.rx()].count(m.MCU_UPDATE) == 1
    assert sim.boot.sessions == []


def test_another_version_is_flashed_and_the_link_resumes(make_mcu_device):
    dev, sim = make_mcu_device(version=OLD)
    dev.start()
    s = sim.boot.wait_done(timeout=40)
    assert s.result == "ok", s
    assert s.name == CURRENT + ".bin" and s.size == len(ORB)
    assert s.image == ORB, "the boot loader received the image byte for byte"
    assert s.blocks == [0] + list(range(1, BLOCKS + 1)) and s.naks == 0
    assert s.stray == 0 and sim.boot.stray_in_reset == 0, "no frame entered the port during the transfer"
    assert sim.version == CURRENT
    dev.wait_output(r"MCU upgrade success", timeout=20)
    out = dev.plain_output()
    assert "MCU upgrade:%s->%s" % (OLD, CURRENT) in out
    assert len(reset_pulses(dev)) == 1
    high, low = reset_pulses(dev)[0]
    assert low - high >= 900, "the reset line is held about 1 s"
    # The link is back: the receiver reads again and answers.
    mark = len(sim.frames)
    sim.send(m.GET_SYS_CONFIG)
    sim.wait_for(m.SET_SYS_CONFIG, timeout=10, after=mark)
    stop(dev)
    assert m.MCU_UPDATE not in sim.rx_types()
    assert DETECTION_STARTED not in dev.plain_output(), "detection stays off after a re-flash"
    assert sim.rx()[-1].type == m.SOC_POWER_OFF


def test_sends_during_a_transfer_are_refused_and_the_link_resumes_after_it(make_mcu_device):
    dev, sim = make_mcu_device(version=OLD)
    sim.boot.answer_delay = 0.5  # a slow flash: the transfer outlasts a heartbeat period
    dev.start()
    s = sim.boot.wait_done(timeout=60)
    assert s.result == "ok" and s.image == ORB, s
    assert s.stray == 0 and sim.boot.stray_in_reset == 0
    out = dev.plain_output()
    assert "uart busy or disable, message[%d] can not be send now" % m.KEEP_HEARTBEAT in out
    dev.wait_output(r"MCU upgrade success", timeout=20)
    mark = len(sim.frames)
    sim.wait_for(m.KEEP_HEARTBEAT, timeout=15, after=mark)
    stop(dev)


def test_a_block_refused_once_is_sent_again(make_mcu_device):
    dev, sim = make_mcu_device(version=OLD, boot_fault="bad_block")
    sim.boot.fault_block, sim.boot.fault_count = 3, 1
    dev.start()
    s = sim.boot.wait_done(timeout=40)
    assert s.result == "ok", s
    assert s.naks == 1 and s.image == ORB
    dev.wait_output(r"MCU upgrade success", timeout=20)


def test_a_silent_mcu_is_flashed_once_and_a_late_answer_starts_nothing(make_mcu_device):
    dev, sim = make_mcu_device(answer_version=False)
    dev.start()
    dev.wait_output(r"MCU check fail,update\(MCU_00_00_240404_0\)", timeout=40, plain=True)
    s = sim.boot.wait_done(timeout=30)
    assert s.result == "ok" and s.image == ORB, s
    dev.wait_output(r"MCU upgrade success", timeout=20)
    requests = [f for f in sim.rx() if f.type == m.MCU_VERSION]
    # 11 requests 2 s apart; the first goes out before the port is open.
    assert 10 <= len(requests) <= 11, len(requests)
    assert all(b.t - a.t > 1.5 for a, b in zip(requests, requests[1:]))
    assert requests[-1].t < s.t, "no request after the check gave up"
    sim.send(m.MCU_VERSION, OLD)
    dev.wait_output(r"\[Boot\]-> Check stop!")
    time.sleep(2)
    assert len(sim.boot.sessions) == 1 and len(reset_pulses(dev)) == 1, "a late answer starts no second re-flash"
    stop(dev)
    rows = log_rows(dev)
    assert (MAIN_EX, SUB_OP_BOOT, "MCU check fail,update(MCU_00_00_240404_0)") in rows
    assert (MAIN_WN, SUB_OP_BOOT, "MCU upgrade success") in rows


@pytest.mark.parametrize("fault, block, count, result", [
    ("silent", 1, 0, None),
    ("bad_block", 1, 9, None),
    ("cancel", 4, 0, "cancelled"),
])
def test_a_failed_reflash_reboots_the_soc(make_mcu_device, fault, block, count, result):
    dev, sim = make_mcu_device(version=OLD, boot_fault=fault)
    sim.boot.fault_block, sim.boot.fault_count = block, count
    dev.start()
    dev.wait_output(r"MCU upgrade fail", timeout=120)
    assert dev.wait_exit(timeout=30) == 0, "the reboot request ends the run"
    s = sim.boot.sessions[0]
    if fault == "bad_block":
        assert s.naks == 9 and s.blocks == [0], "the refused block is sent 9 times, then the transfer ends"
    if result:
        assert s.result == result
    assert sim.version == OLD
    assert "reboot" in dev.cmd_log()
    assert dev.path("/config/RebootFlag").exists()
    pulses = reset_pulses(dev)
    assert len(pulses) == 2, "the transfer's pulse, then the end-of-run reset pulse"
    assert m.SOC_POWER_OFF not in sim.rx_types(), "a reboot ends without the power-off word"
    assert (MAIN_EX, SUB_OP_BOOT, "MCU upgrade fail") in log_rows(dev)


def test_boot_mode_runs_its_sequence_and_asks_for_config_mode(make_mcu_device):
    dev, sim = make_mcu_device(mode=m.MODE_BOOT)
    dev.start()
    config = sim.wait_for(m.CONFIG_MODE, timeout=20)
    radar = sim.wait_for(m.RADAR_ENABLE, timeout=1)
    assert radar.payload == b"\x01" and config.payload == b""
    assert radar.index < config.index
    dev.wait_output(r"<- TF_REQ_CONFIG_MODE")
    out = dev.plain_output()
    order = ["-> TF_REQ_SWITCH_MODE(Boot), mode=0x1", "<- BOOT fun_ini_set_gps_retry_nums 3", "Init",
             "tar -zxvf /usr/customer/www/web.tar.gz -C /usr/customer/www", "OEM burn success",
             "<- TF_REQ_RADAR_ENABLE", "Restore to config mode", "<- TF_REQ_CONFIG_MODE"]
    positions = [out.find(t) for t in order]
    assert all(p >= 0 for p in positions) and positions == sorted(positions), dict(zip(order, positions))
    assert "oem_burn result=0" in burn_records(dev)

    # The MCU's self-check: a dead part lights the red LED and is recorded. Boot mode's start-up holds the link
    # while it brings the modem up (about 10 s here, where no modem's port appears).
    mark = len(sim.frames)
    sim.send(m.SELF_CHECK, m.ReqSlefCheck(m.SELF_CHK_MP2760, "MP2760", 0))
    led = sim.wait_for(m.LED_CTRL, timeout=25, after=mark)
    assert m.ReqLedCtrl.decode(led.payload) == m.ReqLedCtrl(m.LED_RED, 1)
    dev.wait_output(r"MP2760 is Dead")
    sim.send(m.SELF_CHECK, m.ReqSlefCheck(m.SELF_CHK_KLD2, "KLD2", 1))
    dev.wait_output(r"-> \[KLD2\] self check is \[.*OK", plain=True)

    # Type-C state and low power are answered with their own type.
    for kind in (m.CONNECT_TYPEC, m.DISCONNECT_TYPEC, m.OUT_LOW_POWER):
        mark = len(sim.frames)
        sim.send(kind)
        assert sim.wait_for(kind, timeout=10, after=mark).payload == b""

    # The end of boot mode: the MCU says it is over, the SoC says it is ready to power off.
    mark = len(sim.frames)
    sim.send(m.BOOT_OVER)
    sim.wait_for(m.SOC_POWER_OFF_READY, timeout=10, after=mark)
    stop(dev)
    assert (MAIN_EX, SUB_OP_BOOT, "MP2760 is Dead") in log_rows(dev)


def header_image(text, size=2048):
    body = text.encode()
    return body + bytes(size - len(body))


@pytest.mark.parametrize("image, report", [
    (header_image("no header here"), "Check head error"),
    (b"@Magic:Tarvosin;", "Check head error"),  # shorter than any header
    (header_image("@Magic:Tarvosin;\n@BuildTime:260419120000;\n"), "Upgrade limit:260420 -> 260419120000"),
    (header_image("@Magic:Tarvosin;\n"), "[Debug]-> BuildTime is NULL!"),
])
def test_a_debug_image_failing_the_header_check_is_reported_and_left_alone(make_mcu_device, image, report):
    dev, sim = make_mcu_device(mode=m.MODE_BOOT)
    card = dev.path("/mnt/mmc/debug/KXImage")
    card.parent.mkdir(parents=True, exist_ok=True)
    card.write_bytes(image)
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=20)
    out = dev.plain_output()
    assert report in out
    assert "[Debug]---> upgrade debug start!" not in out
    assert card.read_bytes() == image
    assert not [r for r in burn_records(dev) if r.startswith("burn_debug")], "nothing was burnt"
    stop(dev)
    assert (MAIN_WN, SUB_OP_BOOT, report) in log_rows(dev)


@pytest.mark.parametrize("kind", ["pipe", "link"])
def test_a_debug_image_that_is_no_plain_file_is_refused_and_boot_goes_on(make_mcu_device, kind):
    dev, sim = make_mcu_device(mode=m.MODE_BOOT)
    card = dev.path("/mnt/mmc/debug/KXImage")
    card.parent.mkdir(parents=True, exist_ok=True)
    if kind == "pipe":
        os.mkfifo(card)
    else:
        # A file off the card whose header would pass.
        target = dev.path("/tmp/KXImage")
        target.write_bytes(header_image("@Magic:Tarvosin;\n@BuildTime:260420083000;\n"))
        card.symlink_to("/tmp/KXImage")
    dev.start()
    sim.wait_for(m.CONFIG_MODE, timeout=20)
    out = dev.plain_output()
    assert "Check head error" in out
    assert "[Debug]---> upgrade debug start!" not in out
    assert not [r for r in burn_records(dev) if r.startswith("burn_debug")], "nothing was burnt"
    stop(dev)


def test_a_debug_image_with_a_good_header_is_burnt_and_reboots(make_mcu_device):
    dev, sim = make_mcu_device(mode=m.MODE_BOOT)
    card = dev.path("/mnt/mmc/debug/KXImage")
    card.parent.mkdir(parents=True, exist_ok=True)
    card.write_bytes(header_image("@Magic:Tarvosin;\n@BuildTime:260420083000;\n"))
    dev.start()
    dev.wait_output(r"\[Debug\]---> upgrade debug start!", timeout=20)
    assert dev.wait_exit(timeout=30) == 0, "the burn requests a reboot"
    burns = [r for r in burn_records(dev) if r.startswith("burn_debug ")]
    assert len(burns) == 1 and burns[0].startswith("burn_debug /mnt/mmc/debug/KXImage ") and "result=0" in burns[0]
    assert dev.path("/config/RebootFlag").exists()
    assert m.CONFIG_MODE not in sim.rx_types(), "boot mode does not start"
    assert m.SOC_POWER_OFF not in sim.rx_types()


def test_the_debug_flag_keeps_boot_mode_off(make_mcu_device):
    dev, sim = make_mcu_device(mode=m.MODE_BOOT)
    flag = dev.path("/mnt/mmc/debug/socDebugFlag")
    flag.parent.mkdir(parents=True, exist_ok=True)
    flag.write_text("")
    dev.start()
    sim.wait_for(m.SOC_DEBUG, timeout=20)
    dev.wait_output(r"\[Debug\]---> soc debug start!")
    time.sleep(1)
    assert m.CONFIG_MODE not in sim.rx_types() and m.RADAR_ENABLE not in sim.rx_types()
    stop(dev)


def device_offset_s(dev):
    try:
        return int(dev.path("/sim/clock").read_text().split()[0]) / 1e6
    except FileNotFoundError:
        return 0.0


@pytest.mark.parametrize("stamp, sets_clock", [
    (946684800, False),        # 2000-01-01: an MCU that lost its clock
    (0, False),
    (None, True),              # a day ahead of the host: plausible
])
def test_sync_time_sets_the_clock_only_from_a_valid_time(device, mcu, stamp, sets_clock):
    device.start()
    mcu.wait_for(m.MCU_UPDATE, timeout=20)
    before = device_offset_s(device)
    value = int(time.time()) + 86400 if stamp is None else stamp
    mark = len(mcu.frames)
    mcu.send(m.SYNC_TIME, m.ReqSyncTime(value, 0))
    assert mcu.wait_for(m.SYNC_TIME, timeout=10, after=mark).payload == b""
    device.wait_output(r"Sync time=%d" % value)
    after = device_offset_s(device)
    if sets_clock:
        assert abs(after - 86400) < 60, after
    else:
        assert after == before
        assert "handle_sync_time(%d)" % value not in device.output()
    stop(device)


@pytest.mark.parametrize("answer", ["", "MCU_00", CURRENT + "_extra"])
def test_an_empty_or_partial_version_answer_is_flashed(make_mcu_device, answer):
    dev, sim = make_mcu_device(version=answer)
    dev.start()
    s = sim.boot.wait_done(timeout=40)
    assert s.result == "ok" and sim.version == CURRENT
    assert "MCU upgrade:%s->%s" % (answer, CURRENT) in dev.plain_output()
    assert "MCU is newest version" not in dev.plain_output()
    stop(dev)


def test_bytes_left_in_the_port_by_the_reset_do_not_fail_the_reflash(make_mcu_device):
    dev, sim = make_mcu_device(version=OLD)
    # What the line gave while the MCU was held in reset (here a whole frame) waits in the SoC's port.
    sim.boot.noise_in_reset = m.encode_frame(0x85, m.KEEP_HEARTBEAT)
    dev.start()
    s = sim.boot.wait_done(timeout=40)
    assert s.result == "ok" and s.image == ORB, s
    dev.wait_output(r"MCU upgrade success", timeout=20)
    assert "MCU upgrade fail" not in dev.plain_output()
    stop(dev)


def test_the_consoles_reflash_ends_the_version_check(make_mcu_device):
    import console

    dev, sim = make_mcu_device(answer_version=False)
    dev.start()
    sim.wait_for(m.MCU_VERSION, timeout=20)
    deadline = time.monotonic() + 20
    while True:
        try:
            console.request(dev.root, "boot", "update mcu", timeout=60)
            break
        except console.ConsoleError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    s = sim.boot.wait_done(timeout=60)
    assert s.result == "ok" and s.image == ORB, s
    dev.wait_output(r"MCU upgrade success", timeout=20)
    done = time.monotonic()
    # The check asked every 2 s; stopped, it asks no more and never counts the transfer as no answer.
    time.sleep(3)
    late = [f for f in sim.rx() if f.type == m.MCU_VERSION and f.t > done]
    assert late == [], "version requests after the console's re-flash: %d" % len(late)
    assert "MCU check fail" not in dev.plain_output()
    assert len(sim.boot.sessions) == 1
    stop(dev)


def test_a_work_wake_with_a_silent_mcu_ends_only_after_the_reflash(make_mcu_device):
    dev, sim = make_mcu_device(answer_version=False, answer_power_off=True)
    conf = dev.path("/usr/customer/config/sys.conf").read_text()
    dev.path("/config/sys.conf").write_text(conf.replace("detect_timeout=3", "detect_timeout=1"))
    assert "detect_timeout=1" in dev.path("/config/sys.conf").read_text()
    pad = dev.path("/sim/gpio/9")
    pad.parent.mkdir(parents=True, exist_ok=True)
    pad.write_text("0")  # no target: the wake would end after about 2 s
    dev.start()
    assert dev.wait_exit(timeout=90) == 0
    assert len(sim.boot.sessions) == 1 and sim.boot.sessions[0].result == "ok", sim.boot.sessions
    offer = sim.wait_for(m.SOC_POWER_OFF_READY, timeout=1)
    assert offer.t > sim.boot.sessions[0].t, "the power-off is offered only after the re-flash"
    assert sim.rx()[-1].type == m.SOC_POWER_OFF
