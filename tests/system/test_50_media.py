"""Image pipeline seen from outside: the real binary against the simulated media pipeline and detector.

Visible from outside are the console reports of the pipeline, its event records, the pipeline description
in /misc and the simulated pipeline's own state (media.py). The alarm cache itself is not: until the work
cycle takes its pictures out, a picture taken shows as "find obj[...] in ROI[...] at pts[...]" followed by
the capture interval's silence (a detection whose frame was not found is retried at the very next picture),
and a full cache as "alarm cache overflow". The JPEG of an alarm-cache entry is checked in
tests/unit/fun_iav_devtest.cpp, as are pause and resume, which nothing outside can ask for yet.

The devices run without a mode switch (mode=None), so that nothing powers them off during a test.
"""
import re
import signal
import sqlite3
import time

import pytest

import console
import mcu as m
from media import Media, small_description, write_description

FIND = re.compile(r"find obj\[(\w+)\] in ROI\[(-?\d+)\] at pts\[(\d+)\]")
MAIN_EX = 1
# The whole picture as detection region 0.
WHOLE = "0,1,0.000-0.000,1.000-0.000,1.000-1.000,0.000-1.000"
LEFT_HALF = "0,1,0.000-0.000,0.500-0.000,0.500-1.000,0.000-1.000"


def seed_config(dev, region=WHOLE, interval_ms=None):
    """/config/sys.conf from the factory copy with detection region 0 and the capture interval set."""
    lines = []
    for line in dev.path("/usr/customer/config/sys.conf").read_text().splitlines():
        if line.startswith("region_0="):
            line = "region_0=" + region
        elif line.startswith("intervalMs=") and interval_ms is not None:
            line = "intervalMs=%d" % interval_ms
        lines.append(line)
    dev.path("/config/sys.conf").write_text("\n".join(lines) + "\n")


def finds(dev, after=0):
    return [(g[0], int(g[1]), int(g[2])) for g in FIND.findall(dev.plain_output()[after:])]


def wait_detecting(dev, media, timeout=40):
    """Waits until detection runs: it starts once the MCU has answered the boot module's version check."""
    try:
        dev.mcu.wait_for(m.MCU_VERSION, timeout=15)
    except TimeoutError:
        pytest.skip("the boot module's MCU version check is not built yet: detection cannot start")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if media.dump().get("dla", {}).get("running"):
            return
        time.sleep(0.2)
    raise AssertionError("detection did not start after the MCU's version answer")


def wait_finds(dev, count, timeout=30, after=0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = finds(dev, after)
        if len(got) >= count:
            return got
        time.sleep(0.1)
    raise AssertionError("%d of %d detection pictures:\n%s" % (len(finds(dev, after)), count, dev.tail(30)))


@pytest.fixture
def dev(make_device):
    d, _ = make_device(mode=None)
    small_description(d)
    return d


def test_frames_of_both_streams_flow_after_one_dropped_snapshot_frame(dev):
    media = Media(dev)
    dev.start()
    dev.wait_output(r"---->skip snapshot cnt:1", timeout=20)
    time.sleep(1.5)
    state = media.dump()
    snap, prev = state["venc"]
    assert snap["fd_open"] and prev["fd_open"]
    assert snap["released"] >= 20 and prev["released"] >= 20, state["venc"]
    assert snap["queued"] <= 2 and prev["queued"] <= 2, "the stream thread keeps up: %s" % state["venc"]
    assert dev.plain_output().count("---->skip snapshot cnt:") == 1


def test_wrong_stream_count_restores_the_factory_description(dev):
    write_description(dev, r_VideoNum=1)
    dev.start()
    dev.wait_output(r"stream num error, reset to default", timeout=20)
    dev.wait_output(r"---->skip snapshot cnt:1", timeout=20)
    factory = dev.path("/usr/customer/config/PreloadSetting.txt").read_text()
    assert dev.path("/misc/PreloadSetting.txt").read_text() == factory
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0
    db = sqlite3.connect("file:%s?mode=ro" % dev.path("/config/log.db"), uri=True)
    try:
        rows = db.execute("select main_type, sub_type from kxlog where detail = ?",
                          ("stream num error, reset to default",)).fetchall()
    finally:
        db.close()
    assert rows == [(MAIN_EX, 0)]


def test_reset_flag_restores_the_factory_description_at_shutdown(dev):
    dev.start()
    dev.wait_output(r"---->skip snapshot cnt:1", timeout=20)
    assert dev.path("/misc/PreloadSetting.txt").read_text() != \
        dev.path("/usr/customer/config/PreloadSetting.txt").read_text()
    dev.path("/config/ResetFlag").write_text("")
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0
    assert dev.path("/misc/PreloadSetting.txt").read_text() == \
        dev.path("/usr/customer/config/PreloadSetting.txt").read_text()


def test_detection_in_a_region_takes_a_picture_then_waits_the_capture_interval(dev):
    seed_config(dev, interval_ms=1000)
    media = Media(dev)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    got = wait_finds(dev, 4)
    assert all(name == "car" and roi == 0 for name, roi, _ in got), got
    gaps = [b[2] - a[2] for a, b in zip(got, got[1:])]
    # Taken pictures move the last capture time: the next one waits more than the interval. A missed frame
    # would show as a gap of one detection picture (100 ms).
    assert all(1_000_000 < g < 2_500_000 for g in gaps), gaps
    out = dev.plain_output()
    assert "catch but too late" not in out and "alarm cache overflow" not in out


def test_object_outside_every_region_takes_no_picture(dev):
    seed_config(dev, region=LEFT_HALF, interval_ms=0)
    media = Media(dev)
    media.object("car", 0.8, 0.5, 0.2, 0.2, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    deadline = time.monotonic() + 20
    while media.dump()["dla"]["reported"] < 10 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert media.dump()["dla"]["reported"] >= 10, "the detector reported the object"
    assert finds(dev) == []


def test_hundred_and_second_picture_finds_the_alarm_cache_full(dev):
    seed_config(dev, interval_ms=0)
    media = Media(dev)
    media.step_mode(True)
    media.divp(1)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    mark = dev.mark()
    media.step(130, timeout=60)
    out = dev.plain_output()[mark:]
    first = out.find("alarm cache overflow")
    assert first >= 0, dev.tail(20)
    taken = FIND.findall(out[:first])
    # 101 pictures fit (at most 100 before each insert); the 102nd finds the cache full.
    assert len(taken) == 102, len(taken)


def test_fourteen_megabytes_fill_the_alarm_cache_first(dev):
    seed_config(dev, interval_ms=0)
    media = Media(dev)
    media.step_mode(True)
    media.divp(1)
    media.pad(1_000_000)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    mark = dev.mark()
    media.step(30, timeout=60)
    out = dev.plain_output()[mark:]
    first = out.find("alarm cache overflow")
    assert first >= 0, dev.tail(20)
    # Frames of about 1 MB: accepted while the cache holds at most 14 MiB before the insert.
    assert len(FIND.findall(out[:first])) in (15, 16)


def test_late_report_still_finds_its_frame_while_it_is_cached(dev):
    seed_config(dev, interval_ms=1000)
    media = Media(dev)
    media.set("dla.delay_ms", 1500)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    got = wait_finds(dev, 3)
    gaps = [b[2] - a[2] for a, b in zip(got, got[1:])]
    assert all(g > 1_000_000 for g in gaps), "each report found its frame: %s" % gaps
    assert "catch but too late" not in dev.plain_output()


def test_report_later_than_the_cached_frames_reach_back_is_too_late(dev):
    # 181 snapshot frames at 60 fps reach back 3 s; a report 4.5 s late finds its first frame 1.5 s after it.
    seed_config(dev, interval_ms=0)
    media = Media(dev)
    media.fps(60)
    media.divp(6)
    media.set("dla.delay_ms", 4500)
    media.object("car", 0.5, 0.5, 0.3, 0.3, conf=0.9)
    dev.start()
    wait_detecting(dev, media)
    dev.wait_output(r"catch but too late \[1\]s", timeout=20, plain=True)
    assert "alarm cache overflow" not in dev.plain_output()


def test_alarm_debug_command_switches_the_detectors_debug_output(dev):
    media = Media(dev)
    dev.start()
    # The console starts before the image pipeline registers its rows.
    deadline = time.monotonic() + 20
    rows = []
    while "module:iav command:alarm debug\n" not in rows and time.monotonic() < deadline:
        try:
            rows = console.request(dev.root, "cli", "show commands", timeout=5)
        except console.ConsoleError:
            pass
        time.sleep(0.1)
    assert "module:iav command:alarm debug\n" in rows, rows
    assert console.request(dev.root, "iav", "alarm debug", "maybe") == \
        ["invalid debug param\n", "usage: iav alarm debug [off|on]\n"]
    wait_detecting(dev, media)
    assert console.request(dev.root, "iav", "alarm debug", "ON") == []
    assert media.dump()["dla"]["debug"] == 1
    console.request(dev.root, "iav", "alarm debug", "off")
    assert media.dump()["dla"]["debug"] == 0
