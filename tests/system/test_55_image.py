"""Picture settings, stream attributes and the preview overlay seen from outside: the overlay region on the
preview stream's scaler port, the stream attributes' debug command, unknown values in the pipeline
description, and the light-sensor type of the device information kept in the description.

The settings themselves reach the pipeline through the web API, the configuration import, the device profile
and the MCU's day/night message, none of which a test can drive yet; their effect on the frames (quality and
size, crop, brightness, night pictures, the overlay's pixels, a failed encoder restart) is shown against the
same pipeline in tests/unit/fun_iav_image_devtest.cpp.
"""
import signal
import time

import pytest

import console
import mcu as m
from media import Media, small_description, write_description
from test_45_config_access import dev_info, seed_boot_env

# The palette of the overlay: alpha, red, green, blue of indexes 0 to 15.
PALETTE = [[0, 0, 0, 0], [255, 255, 0, 0], [255, 0, 255, 0], [255, 0, 0, 255], [255, 255, 255, 0],
           [255, 0, 112, 255], [255, 0, 255, 255], [255, 255, 255, 255], [255, 128, 0, 0], [255, 128, 128, 0],
           [255, 128, 0, 128], [255, 0, 128, 0], [255, 0, 0, 128], [255, 0, 128, 128], [255, 128, 128, 128],
           [255, 64, 64, 64]]


@pytest.fixture
def dev(make_device):
    d, _ = make_device(mode=None)
    small_description(d)
    return d


def wait_row(dev, row, timeout=20):
    """Waits until the console lists the row (the pipeline registers its rows after the console starts)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if row in console.request(dev.root, "cli", "show commands", timeout=5):
                return
        except console.ConsoleError:
            if not dev.running:
                raise
        if time.monotonic() > deadline:
            raise TimeoutError("no console row %r" % row)
        time.sleep(0.1)


def stop(dev):
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0


def description_values(dev):
    values = {}
    for line in dev.path("/misc/PreloadSetting.txt").read_text().splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def test_overlay_region_sits_on_the_preview_port_and_shows_nothing(dev):
    media = Media(dev)
    dev.start()
    dev.wait_output(r"---->skip snapshot cnt:1", timeout=20)
    rgn = media.dump()["rgn"]
    assert rgn["init"] is True
    assert rgn["palette"] == PALETTE
    assert len(rgn["regions"]) == 1
    region = rgn["regions"][0]
    assert (region["handle"], region["type"], region["format"]) == (0, 0, 3), "an I4 on-screen display"
    assert (region["width"], region["height"]) == (320, 180), "the preview stream's size"
    assert region["attached"] == [{"mod": "vpe", "dev": 0, "chn": 0, "port": 1, "show": 1, "x": 0, "y": 0,
                                   "layer": 99}]
    assert region["shown_pixels"] == 0, "nothing draws on it"
    stop(dev)


def test_stream_attr_command_prints_the_streams_state(dev):
    dev.start()
    wait_row(dev, "module:iav command:stream attr\n")
    lines = console.request(dev.root, "iav", "stream attr", "s")
    names = [line.split(":")[0] for line in lines]
    assert names == ["width", "height", "cropX", "cropY", "cropW", "cropH", "srcFps", "desFps", "maxFrameNum",
                     "inputChn", "inputPort", "vencChn", "seq", "frameNum", "cacheSize", "alarmCacheFrameNum",
                     "alarmCacheSize", "MaxAlarmCacheSize"]
    values = {line.split(": ")[0]: int(line.split(": ")[1]) for line in lines}
    assert (values["width"], values["height"], values["cropW"]) == (320, 180, 0)
    assert (values["maxFrameNum"], values["inputPort"], values["vencChn"]) == (180, 0, 0)
    assert values["MaxAlarmCacheSize"] == 14680064
    preview = {line.split(": ")[0]: int(line.split(": ")[1]) for line in
               console.request(dev.root, "iav", "stream attr", "P")}
    assert (preview["maxFrameNum"], preview["inputPort"], preview["vencChn"]) == (3, 1, 1)
    assert console.request(dev.root, "iav", "stream attr", "x") == \
        ["invalid stream id\n", "usage: iav stream attr [p|s]\n"]
    stop(dev)


def test_unknown_frame_type_and_day_night_mode_in_the_description_are_taken_as_jpeg_and_day(dev):
    write_description(dev, r_Video0Width=320, r_Video0Height=180, r_Video1Width=320, r_Video1Height=180,
                      r_DayNightMode=2, r_Video0Format=77)
    dev.start()
    dev.wait_output(r"day/night mode 2 unknown, day used", timeout=20, plain=True)
    dev.wait_output(r"stream 0: frame type 77 unknown, JPEG used", timeout=5, plain=True)
    dev.wait_output(r"---->skip snapshot cnt:1", timeout=20)
    time.sleep(0.5)
    assert dev.running, "the sanitizer build runs on"
    stop(dev)


@pytest.mark.parametrize("sensor, adc", [("1", "1"), ("0", "0")], ids=["light-sensor", "none"])
def test_light_sensor_of_the_device_information_is_kept_in_the_description(make_device, sensor, adc):
    dev, sim = make_device(mode=m.MODE_BOOT)
    small_description(dev)
    # hardware V1.0, 16 mm lens, Ethernet, the light sensor at position 9, 850 nm light
    _, scrambled = dev_info("A1000010B%s20000000000000000000x" % sensor)
    seed_boot_env(dev, {"dev_info": scrambled})
    dev.start()
    sim.wait_for(m.RADAR_ENABLE, timeout=30)  # sent right after the device information is taken
    assert description_values(dev)["r_AdcType"] == adc
    assert ("[sys]---> new light sensor" in dev.plain_output()) == (sensor == "1")
    stop(dev)
