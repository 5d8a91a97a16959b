"""Work cycle seen from the MCU's side: work mode on the mode switch, detection pictures turned into trigger
jobs with the green LED's blink limit, the radar's no-target time-out and the power-off handshake, and the
answers the work module gives the MCU in every mode.

The radar pad is the file /sim/gpio/9 ("1" target, "0" none, "fail" a read that gives nothing). The scene
comes from the simulated media pipeline (media.py); detection starts once the MCU has answered the boot
module's version check. The uploads behind the tasks are not part of these tests: a task's end shows as its
answer to the MCU (TF_REQ_PUSH, TF_REQ_SAVE_PICTURE, TF_REQ_G4_HEART_BEAT, TF_REQ_LOW_POWER)."""
import re
import signal
import struct
import time

import pytest

import console
import mcu as m
from media import Media, small_description

# The whole picture as detection region 0.
WHOLE = "0,1,0.000-0.000,1.000-0.000,1.000-1.000,0.000-1.000"
TRIGGER_SUBMIT = re.compile(r"Task\(\d+\) submit \{name:Trigger;priority:3;")


def seed_config(dev, **changes):
    """/config/sys.conf from the factory copy with keys changed: seed_config(dev, capture__indicator=1)."""
    want = {}
    for name, value in changes.items():
        section, key = name.split("__", 1)
        want.setdefault(section, {})[key] = str(value)
    section, out = None, []
    for line in dev.path("/usr/customer/config/sys.conf").read_text().splitlines():
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1]
        elif "=" in line and section in want:
            key = line.split("=", 1)[0].strip()
            if key in want[section]:
                line = "%s=%s" % (key, want[section].pop(key))
        out.append(line)
    missing = {s: k for s, k in want.items() if k}
    assert not missing, "keys not in the factory file: %r" % missing
    dev.path("/config/sys.conf").write_text("\n".join(out) + "\n")


def set_radar(dev, level):
    pad = dev.path("/sim/gpio/9")
    pad.parent.mkdir(parents=True, exist_ok=True)
    pad.write_text(level)


def wait_detecting(dev, media, timeout=40):
    dev.mcu.wait_for(m.MCU_VERSION, timeout=20)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if media.dump().get("dla", {}).get("running"):
            return
        time.sleep(0.2)
    raise AssertionError("detection did not start after the MCU's version answer")


def rx_after(sim, mark):
    return [f for f in sim.frames[mark:] if f.dir == "rx" and f.type != m.KEEP_HEARTBEAT]


def plain_mark(dev):
    """Position in the plain console text (for wait_output(..., plain=True, after=...))."""
    return len(dev.plain_output())


def end_run(dev, sim):
    """Ends the run with SIGTERM; the run must end in order with TF_REQ_SOC_POWER_OFF last."""
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0
    assert sim.rx()[-1].type == m.SOC_POWER_OFF


@pytest.fixture
def camera(make_device):
    """A device switched to work mode by the MCU, with small frames and the whole picture as the region."""
    dev, sim = make_device()
    small_description(dev)
    return dev, sim


def test_detection_pictures_become_trigger_jobs_and_the_led_blinks_at_most_every_two_seconds(camera):
    dev, sim = camera
    seed_config(dev, alarm_roi__region_0=WHOLE, capture__indicator=1)
    set_radar(dev, "1")
    media = Media(dev)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    dev.wait_output(r"-> TF_REQ_SWITCH_MODE\(Work\), mode=0x4", timeout=20)
    wait_detecting(dev, media)
    first = dev.wait_output(r"Task\(trigger\)-> objName: car", timeout=30, plain=True)
    time.sleep(7)
    out = dev.plain_output()
    end_run(dev, sim)

    assert TRIGGER_SUBMIT.search(out, 0, first.start()), "the picture went to a Trigger job"
    blinks = [f.t for f in sim.rx() if f.type == m.GREEN_LED_BLINK]
    assert len(blinks) >= 3, blinks
    gaps = [b - a for a, b in zip(blinks, blinks[1:])]
    assert all(g > 1.9 for g in gaps), gaps
    assert len(TRIGGER_SUBMIT.findall(out)) > len(blinks), "more pictures than blinks: the limit held some back"
    assert all(not f.payload for f in sim.rx() if f.type == m.GREEN_LED_BLINK)


@pytest.mark.parametrize("gone", ["0", "fail"], ids=["pad-low", "pad-unreadable"])
def test_no_target_for_the_detect_time_out_hands_the_run_back_to_the_mcu(camera, gone):
    dev, sim = camera
    seed_config(dev, alarm_roi__region_0=WHOLE, others__detect_timeout=1)
    set_radar(dev, "1")
    media = Media(dev)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    dev.wait_output(r"Task\(trigger\)-> objName: car", timeout=30, plain=True)
    # A target all the time: an empty queue alone never offers the power-off.
    time.sleep(4)
    assert m.SOC_POWER_OFF_READY not in sim.rx_types()

    mark = len(sim.frames)
    set_radar(dev, gone)
    ready = sim.wait_for(m.SOC_POWER_OFF_READY, timeout=15, after=mark)
    assert not ready.payload
    at_ready = plain_mark(dev)
    time.sleep(1.5)
    assert not TRIGGER_SUBMIT.search(dev.plain_output()[at_ready:]), \
        "pictures taken after the time-out ran out are dropped, the object is still there"
    out = dev.plain_output()
    assert "Task idel shutdown" in out

    sim.power_off_ready()
    assert dev.wait_exit(timeout=30) == 0
    assert sim.rx()[-1].type == m.SOC_POWER_OFF


@pytest.mark.parametrize("queued", [False, True], ids=["nothing-queued", "upload-queued"])
def test_mcu_power_off_request_is_honoured_after_the_queued_work(camera, queued):
    dev, sim = camera
    set_radar(dev, "1")  # the radar's time-out never ends this run
    dev.start()
    dev.wait_output(r"\[Work\] Object detection start", timeout=20, plain=True)
    time.sleep(1)
    mark = len(sim.frames)
    if queued:
        sim.send(m.PUSH)
    sim.power_off_ready()
    assert dev.wait_exit(timeout=30) == 0

    after = [f.type for f in rx_after(sim, mark)]
    assert after[-1] == m.SOC_POWER_OFF, after
    out = dev.plain_output()
    if queued:
        assert m.PUSH in after and after.index(m.PUSH) < after.index(m.SOC_POWER_OFF), \
            "the upload job ended (and told the MCU) before the run ended"
        assert "Task idel shutdown" in out, "the idle hook after the queue emptied ended the run"
    else:
        assert m.PUSH not in after and "Task idel shutdown" not in out, "nothing was pending: ended at once"


def test_mode_switch_starts_and_stops_work_mode(make_device):
    dev, sim = make_device(mode=None)
    dev.start()
    sim.wait_for(m.SOC_POWER_ON, timeout=20)
    time.sleep(1)
    sim.switch_mode(m.MODE_MIN)  # work mode never ran: nothing to stop
    time.sleep(0.5)
    sim.switch_mode(m.MODE_WORK)
    dev.wait_output(r"\[Work\] Object detection start", timeout=10, plain=True)
    sim.switch_mode(m.MODE_MIN)
    dev.wait_output(r"\[Work\] Object detection end", timeout=10, plain=True)
    end_run(dev, sim)
    out = dev.plain_output()
    assert out.count("[Work] Init") == 1 and out.count("[Work] Deinit") == 1, "Deinit only after an Init"
    assert out.index("[Work] Init") < out.index("[Work] Deinit")


MCU_INFO = m.ReqMcuInfo(chargeCurrent=120, chargeStat=2, chargeVoltage=4200, powerGoodStat=1, soc=55, capacity=3000,
                        voltage=3900, healthy=98, radarEnable=1, chargeICBatteryVoltage=3950,
                        chargeICInputVoltage=5000, chargeICInputCurrent=500, powerSupply=0)


def test_mcu_requests_get_their_answers(camera):
    dev, sim = camera
    seed_config(dev, cellular__call_wake=1, cellular__remote_wake=0)
    set_radar(dev, "1")
    dev.start()
    dev.wait_output(r"\[Work\] Object detection start", timeout=20, plain=True)

    cases = [
        # (MCU message, payload, answer from the SoC, console text that must follow)
        (m.G4_WAKEUP_SET, b"", m.G4_WAKEUP_SET, None),
        (m.PUSH, b"", m.PUSH, r"-> TF_REQ_PUSH"),
        (m.LOW_POWER, b"", m.LOW_POWER, r"Task\(status\)-> Network is down"),
        (m.MCU_INFO, MCU_INFO, m.G4_HEART_BEAT,
         r"soc=55;capacity=3000;voltage=3900;healthy=98;powerGoodStat=1"),
        # A short record reads as zeros beyond its end, never past it.
        (m.MCU_INFO, struct.pack("<HH", 7, 1), m.G4_HEART_BEAT, r"chargeCurrent=7;chargeStat=1;chargeVoltage=0"),
        (m.G4_HEART_BEAT, b"", m.MCU_INFO, r"-> TF_REQ_G4_HEART_BEAT"),
        (m.G4_WAKEUP_MQTT, b"", m.MCU_INFO, r"-> TF_REQ_G4_WAKEUP_MQTT"),
        (m.SAVE_PICTURE, b"", m.SAVE_PICTURE, r"-> TF_REQ_SAVE_PICTURE"),
        (m.DEV_RUN_STATUS, m.TF_DEV_RUN_STATUS_S(triggerSchedule=1, typec=0, wifi=0, wkupSource=0x5), None,
         r"wkupSource=PUSH_TASK_WKUP;G4_HEART_BEAT_WKUP;;triggerSchedule=1;typec=0;wifi=0"),
        (m.RADAR_TARGET_INFO, m.TF_RADAR_TARGET_INFO_S(timeStamp=1234, speed=-12), None,
         r"speed:-12;timeStamp:1234"),
        (m.TRIGGER_STATUS, m.RegTriggerStatus(enable=0), None, r"-> TF_REQ_TRIGGER_STATUS:0"),
    ]
    for request, payload, answer, text in cases:
        mark, at = len(sim.frames), plain_mark(dev)
        sim.send(request, payload)
        if answer is not None:
            got = sim.wait_for(answer, timeout=10, after=mark)
            if answer == m.G4_WAKEUP_SET:
                assert m.Req4gWakeupSet.decode(got.payload) == m.Req4gWakeupSet(call=1, mqtt=0)
            else:
                assert not got.payload, m.type_name(answer)
        if text:
            dev.wait_output(text, timeout=10, after=at, plain=True)

    # A status request by file gets the same answer as the MCU's status record, and the file goes.
    mark = len(sim.frames)
    dev.path("/tmp/status").write_text("")
    sim.wait_for(m.G4_HEART_BEAT, timeout=10, after=mark)
    assert not dev.path("/tmp/status").exists()

    at = plain_mark(dev)
    console.request(dev.root, "work", "show status")
    dev.wait_output(r"\[Work\]-> captureInitFlag = 1 ", timeout=10, after=at, plain=True)
    dev.wait_output(r"\[Work\]-> radar_has_target = 1 ", timeout=10, after=at, plain=True)
    end_run(dev, sim)


def test_snapshot_request_with_the_radar_off_is_answered_at_once(camera):
    dev, sim = camera
    seed_config(dev, others__radar_enable=0)
    dev.start()
    dev.wait_output(r"\[Work\] Object detection start", timeout=20, plain=True)
    mark, at = len(sim.frames), plain_mark(dev)
    sim.send(m.SAVE_PICTURE)
    sim.wait_for(m.SAVE_PICTURE, timeout=10, after=mark)
    dev.wait_output(r"<- TF_REQ_SAVE_PICTURE\(1\)", timeout=10, after=at, plain=True)
    assert "name:Capture" not in dev.plain_output()[at:], "no picture is taken"
    end_run(dev, sim)


def test_gps_sync_is_answered_and_the_run_still_ends(make_device):
    # The cellular service refuses the GPS request (no modem here): the sync ends as after a GPS time-out.
    dev, sim = make_device(answer_power_off=True)
    small_description(dev)
    seed_config(dev, others__detect_timeout=1)
    set_radar(dev, "0")
    dev.start()
    dev.wait_output(r"\[Work\] Object detection start", timeout=20, plain=True)
    mark = len(sim.frames)
    sim.send(m.SYNC_GPS)
    answer = sim.wait_for(m.SYNC_GPS, timeout=10, after=mark)
    assert not answer.payload
    sim.wait_for(m.SOC_POWER_OFF_READY, timeout=20, after=mark)
    assert dev.wait_exit(timeout=30) == 0
    assert sim.rx()[-1].type == m.SOC_POWER_OFF


def test_mcu_power_off_request_ends_the_run_while_detections_keep_coming(camera):
    dev, sim = camera
    seed_config(dev, alarm_roi__region_0=WHOLE)
    set_radar(dev, "1")  # a target all the time: only the MCU's request ends this run
    media = Media(dev)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    first = dev.wait_output(TRIGGER_SUBMIT, timeout=30, plain=True)
    dev.wait_output(TRIGGER_SUBMIT, timeout=10, after=first.end(), plain=True)  # they keep coming
    sim.power_off_ready()
    asked = dev.wait_output(r"-> TF_REQ_SOC_POWER_OFF_READY", timeout=10, plain=True)
    assert dev.wait_exit(timeout=30) == 0
    assert sim.rx()[-1].type == m.SOC_POWER_OFF
    # A picture that was on its way as the request came may still go; none is taken after it.
    late = TRIGGER_SUBMIT.findall(dev.plain_output()[asked.end():])
    assert len(late) <= 1, "%d detection jobs queued after the MCU asked to power off" % len(late)
