"""Uploads and downloads of configuration mode over the forwarded port: a firmware image kept byte for byte,
the MCU told and the burn recorded at shutdown; images refused (no magic line, a downgrade) or broken off,
which leave no /tmp/KXImage and resume the pipeline; the memory the process takes while a large image
streams in; and the configuration document downloaded from one camera and uploaded to a factory one, or
refused whole when one value is wrong."""
import json
import os
import re
import socket
import threading
import time
import zlib

import requests

import mcu as m
from test_90_config_mode import AUTH, PAGE, Camera, get_line, read_reply  # noqa: F401 (Camera for the fixture)

MAC = "AA:BB:CC:DD:EE:0F"
GOOD_HEADER = b"@Magic:Tarvosin;\n@BuildTime:260501120000;\n"
OK_BODY = '{"code":0,"result":"OK"}\n'


def image(header, size):
    """The header, then binary filler (NULs, ';' and '@' among it) up to size bytes."""
    filler = bytes((i * 131 ^ (i >> 9)) & 0xFF for i in range(4096))
    body = header + filler * (size // len(filler) + 1)
    return body[:size]


def camera_up(make_device, mac=MAC):
    dev, sim = make_device(mode=None)
    dev.path("/sim/fw_env").write_text("macaddr=%s\n" % mac)
    return Camera(dev, sim).start()


def post(cam, path, data, **kw):
    kw.setdefault("timeout", 60)
    return requests.post(cam.url(path), data=data, auth=AUTH, **kw)


def settings(dev):
    """'section:key' -> value of /config/sys.conf."""
    out, section = {}, ""
    for line in dev.path("/config/sys.conf").read_text().splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line:
            key, _, value = line.partition("=")
            out[section + ":" + key] = value
    return out


# ---- Firmware images ---------------------------------------------------------------------------------------


def test_a_good_image_is_kept_the_mcu_told_and_the_burn_recorded_at_shutdown(make_device):
    cam = camera_up(make_device)
    body = image(GOOD_HEADER, 2 * 1024 * 1024)
    mark = len(cam.sim.frames)
    r = post(cam, "/upload/image", body)
    assert r.status_code == 200 and r.text == OK_BODY
    cam.sim.wait_for(m.UPGRADE_READY, after=mark)
    cam.dev.wait_output(r"Upgrade ready", timeout=10, plain=True)
    assert cam.dev.wait_exit(timeout=30) == 0, "the upgrade ends the run"
    assert cam.dev.path("/tmp/KXImage").read_bytes() == body
    assert cam.dev.path("/config/RebootFlag").exists()
    burns = [line for line in cam.dev.path("/sim/ota.log").read_text().splitlines() if line.startswith("burn ")]
    assert burns == ["burn /tmp/KXImage size=%d crc=%08x limit=1 result=0" % (len(body), zlib.crc32(body))]


def test_an_image_without_the_magic_line_is_answered_500_and_leaves_nothing(make_device):
    cam = camera_up(make_device)
    at = len(cam.dev.plain_output())
    r = post(cam, "/upload/image", image(b"@Magic:Tarvosln;\n@BuildTime:260501;\n", 600000))
    assert r.status_code == 500 and r.text == PAGE[500] + "\n"
    cam.dev.wait_output(r"===fun_iav_resume===", after=at, plain=True)  # the console comes a little later
    out = cam.dev.plain_output()[at:]
    assert "Check head error" in out
    assert out.index("===fun_iav_pause===") < out.index("===fun_iav_resume===")
    assert not cam.dev.path("/tmp/KXImage").exists()
    assert cam.get("/login/info").status_code == 200, "the camera goes on"


def test_a_downgrade_is_refused_while_the_limit_is_on(make_device):
    cam = camera_up(make_device)
    r = post(cam, "/upload/image", image(b"@Magic:Tarvosin;\n@BuildTime:260419235959;\n", 300000))
    assert r.status_code == 200
    assert r.text == '{"code":-3,"result":"There are downgrade restrictions"}\n'
    cam.dev.wait_output(r"Upgrade limit:260420 -> 260419235959", plain=True)
    assert not cam.dev.path("/tmp/KXImage").exists()
    assert not cam.dev.path("/config/RebootFlag").exists()


def test_an_upload_broken_off_by_the_client_leaves_no_image(make_device):
    cam = camera_up(make_device)
    at = len(cam.dev.plain_output())
    s = cam.raw()
    head = get_line("/upload/image").replace(b"GET", b"POST", 1)[:-2] + b"Content-Length: %d\r\n\r\n" % (8 << 20)
    s.sendall(head + image(GOOD_HEADER, 300000))
    cam.dev.wait_output(r"\[Upgrade\] Start", after=at, plain=True)
    s.close()
    cam.dev.wait_output(r"\[remove\]---> /tmp/KXImage", timeout=10, after=at, plain=True)
    cam.dev.wait_output(r"===fun_iav_resume===", timeout=10, after=at, plain=True)
    assert not cam.dev.path("/tmp/KXImage").exists()
    r = post(cam, "/upload/ca", b"-----BEGIN CERTIFICATE-----\n")
    assert r.status_code == 200, "the next upload is taken"


def vm_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^%s:\s+(\d+) kB" % field, f.read(), re.M).group(1))


def test_a_large_upload_streams_without_growing_the_process(make_device, monkeypatch):
    # The sanitizer build keeps freed memory aside for a while, so the media pipeline's frames would grow the
    # resident size at a steady rate: here freed memory is reused at once, as a plain build does.
    monkeypatch.setenv("ASAN_OPTIONS", ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                              "quarantine_size_mb=0"])))
    cam = camera_up(make_device)
    pid = cam.dev.pid()
    post(cam, "/upload/ca", b"warm-up")  # the upload path has run once
    idle = vm_kib(pid, "VmRSS")
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")  # the peak starts again from here
    peaks = []

    def sample():
        while cam.dev.running:
            try:
                peaks.append(vm_kib(pid, "VmHWM"))
            except (OSError, AttributeError):
                return
            time.sleep(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    body = image(GOOD_HEADER, 30 * 1024 * 1024)
    r = post(cam, "/upload/image", body)
    assert r.status_code == 200 and r.text == OK_BODY
    assert cam.dev.wait_exit(timeout=60) == 0
    sampler.join(5)
    assert cam.dev.path("/tmp/KXImage").stat().st_size == len(body)
    assert peaks, "the process was sampled during the upload"
    assert max(peaks) - idle < 6 * 1024, "peak %d KiB against %d KiB idle" % (max(peaks), idle)


# ---- Configuration document ----------------------------------------------------------------------------------

CHANGED = {
    "system": {"deviceName": "Gate North", "externalBatteryPack": 1},
    "security": {"sshEnable": 1, "sshPort": 7022},
    "eth": {"mode": 1, "ipAddr": "10.1.2.3", "netmask": "255.255.0.0", "gateway": "10.1.0.1", "dns": "10.1.0.2",
            "mtu": 1400},
    "wifi": {"channel": 11, "encryption": 3, "wlanKey": "wifi-secret-1", "country": "DE"},
    "cellular": {"apn": "iot.example", "password": "cell-secret", "mtu": 1380, "billDay": 15, "callWake": 0,
                 "pingAddr": "9.9.9.9"},
    "image": {"brightness": 60, "contrast": 40, "showTimestamp": 1, "maxShutter": 33},
    "capture": {"width": 1280, "height": 720, "lowSpeedLimit": 10, "highSpeedLimit": 60, "captureTimeout": 9,
                "uploadMode": 1, "time1": "08:15", "postType": 1, "httpUrl": "http://10.1.0.9/pictures",
                "httpPassword": "post-secret", "postCaptureNum": 4},
    "mqtt": {"host": "broker.example", "port": "8883", "userName": "cam", "password": "mqtt-secret",
             "snapshotTopic": "gate/snap", "configTopic": "gate/cfg"},
    "alarmRoi": {"mode": 1, "threshold": 7, "interval": 500, "lineX2": 1800,
                 "region": [{"id": 0, "enable": 1, "point": [{"x": 0.125, "y": 0.25}, {"x": 0.875, "y": 0.25},
                                                             {"x": 0.875, "y": 0.75}, {"x": 0.125, "y": 0.75}]}]},
    "schedule": {"trigger": "8:0:17:30:1;20:0:23:0:2"},
    "daySection": {"section": [{"month": 6, "hourStart": 5, "minStart": 0, "hourStop": 21, "minStop": 15}]},
    "dateTime": {"timezone": "UTC+02:00", "zonename": "Berlin", "daylightSaving": 1, "syncMode": 1},
    "zel": {"autoProvision": 1},
    "gps": {"gpsUpdateMode": 1, "latitude": "52.520008", "longtitude": "13.404954", "altitude": "34.5"},
}
SECRET_KEYS = ["wifi:wlan_key", "cellular:password", "capture:http_password", "mqtt:password"]


def test_a_downloaded_configuration_uploaded_to_a_factory_camera_gives_the_same_settings(make_device):
    first = camera_up(make_device)
    r = post(first, "/upload/cfg", json.dumps(CHANGED).encode())
    assert r.status_code == 200 and r.text == OK_BODY
    assert first.dev.path("/config/sys.conf").read_text().count("device_name=Gate North") == 1
    r = first.get("/download/cfg", auth=AUTH)
    assert r.status_code == 200
    assert r.headers["Content-Disposition"] == 'attachment; filename="config_AABBCCDDEE0F.json"'
    assert int(r.headers["Content-Length"]) == len(r.content), "nothing outside Content-Length"
    doc = r.json()
    for secret in ("wlanKey", "password", "httpPassword"):
        assert secret not in json.dumps(doc), "secrets stay on the camera"

    second = camera_up(make_device, mac="AA:BB:CC:DD:EE:10")
    before = settings(second.dev)
    assert before["sys:device_name"] == "Camera", "a factory camera"
    r = post(second, "/upload/cfg", r.content)
    assert r.status_code == 200 and r.text == OK_BODY
    assert second.get("/download/cfg", auth=AUTH).json() == doc, "the second camera exports the same document"

    ours, theirs = settings(first.dev), settings(second.dev)
    for key in SECRET_KEYS:
        assert ours.pop(key) != theirs.pop(key), key
    assert {k: v for k, v in ours.items() if theirs.get(k) != v} == {}
    assert set(ours) == set(theirs)


def test_a_document_with_one_bad_value_changes_nothing(make_device):
    cam = camera_up(make_device)
    before = cam.dev.path("/config/sys.conf").read_bytes()
    bad = json.loads(json.dumps(CHANGED))
    bad["eth"]["gateway"] = "10.1.0.256"
    r = post(cam, "/upload/cfg", json.dumps(bad).encode())
    assert r.status_code == 400
    assert r.json() == {"code": -1, "result": "eth.gateway: not an IPv4 address"}
    assert cam.dev.path("/config/sys.conf").read_bytes() == before
    assert not cam.dev.path("/tmp/cfg.json").exists()
    r = post(cam, "/upload/cfg", b"{ not json")
    assert r.status_code == 400 and r.text == PAGE[400] + "\n"
    assert cam.dev.path("/config/sys.conf").read_bytes() == before
