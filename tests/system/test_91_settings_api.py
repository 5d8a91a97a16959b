"""The settings resources over HTTP, from outside: the camera in configuration mode, its API on the forwarded
port 80 with the factory web user. For each resource a read, a change and a read back, with the change in
/config/sys.conf; the MCU messages that changes send (the simulated MCU records them); bad values answered
with the failure object while neither the file nor the MCU sees anything; secrets never shown."""
import hashlib
import json
import re

import pytest
import requests

import mcu as m
from test_90_config_mode import AUTH, Camera

OK = {"code": 0, "result": "OK"}
FAIL = {"code": -1, "result": "Fail"}

# path, request, reply key, the key's value after the set, INI key, its value in /config/sys.conf
ROUND_TRIPS = [
    ("/api/sys", {"deviceName": "Gate 7"}, "deviceName", "Gate 7", "sys:device_name", "Gate 7"),
    ("/api/security", {"sshPort": 2222}, "sshPort", 2222, "security:ssh_port", "2222"),
    ("/api/eth", {"ipAddr": "10.1.2.3"}, "ipAddr", "10.1.2.3", "eth:ipaddr", "10.1.2.3"),
    ("/api/wifi", {"channel": 11}, "channel", 11, "wifi:channel", "11"),
    ("/api/wifi", {"wlanKey": "supersecret9"}, "wlanKey", "", "wifi:wlan_key", "supersecret9"),
    ("/api/dhcp", {"leaseTime": 3600}, "leaseTime", 3600, "dhcp:lease_time", "3600"),
    ("/api/cellular", {"apn": "internet.example"}, "apn", "internet.example", "cellular:apn", "internet.example"),
    ("/api/image", {"contrast": 65}, "contrast", 65, "image:contrast", "65"),
    ("/api/capture", {"highSpeedLimit": 60}, "highSpeedLimit", 60, "capture:high_speed", "60"),
    ("/api/capture", {"statusTopic": "cam/status"}, "statusTopic", "cam/status", "mqtt:status_topic", "cam/status"),
    ("/api/roi", {"threshold": 5}, "threshold", 5, "alarm_roi:threshold", "0.5"),
    ("/api/mqtt", {"host": "broker.example"}, "host", "broker.example", "mqtt:host", "broker.example"),
    ("/api/schedule", {"trigger": "8:0:12:0:1;13:0:17:0:1"}, "trigger", "8:0:12:0:1;13:0:17:0:1",
     "schedule:trigger", "8:0:12:0:1,13:0:17:0:1"),
    ("/api/time", {"timezone": "UTC+02:00"}, "timezone", "UTC+02:00", "time:timezone", "UTC+02:00"),
    ("/api/gps", {"mode": 1, "latitude": "45.5"}, "latitude", "45.5", "status:latitude", "45.5"),
    ("/api/storage", {"mode": 1}, "mode", 1, "storage:mode", "1"),
    ("/api/log/level", {"level": 2}, "level", 2, "others:log_level", "2"),
    ("/api/heartbeat", {"interval": 30}, "interval", 30, "others:wake_interval", "30"),
    ("/api/radar", {"enable": 0}, "enable", 0, "others:radar_enable", "0"),
    ("/api/zel", {"autoProvision": 1}, "autoProvision", 1, "zel:autoprovision", "1"),
]

BAD = [
    ("/api/sys", {"deviceName": 5}),
    ("/api/security", {"sshPort": 70000}),
    ("/api/eth", {"ipAddr": "192.168.1.256"}),
    ("/api/wifi", {"ssid": "a;b"}),
    ("/api/cellular", {"apn": "a#b", "callWake": 0}),
    ("/api/image", {"brightness": 101}),
    ("/api/capture", {"alarmTopic": "a/#"}),
    ("/api/roi", {"region": [{"point": [{"x": "0.5"}]}]}),
    ("/api/day/section", {"daySection": [{"month": 3, "hourStart": 24}]}),
    ("/api/time", {"syncMode": 1, "timeManual": "yesterday"}),
    ("/api/gps", {"mode": 1, "latitude": "91"}),
    ("/api/heartbeat", {"interval": 0}),
    ("/api/soc/heartbeat", {"interval": 0}),
]

SETTINGS_TYPES = {m.type_number(n) for n in ("TF_REQ_G4_WAKEUP_SET", "TF_REQ_SET_DAY_NIGHT_CONFIG",
                                             "TF_REQ_SET_CAPTURE_CONFIG", "TF_REQ_TRIGGER_TASK",
                                             "TF_REQ_DAY_NIGHT_TASK", "TF_REQ_HEARTBEAT_TIMEOUT", "TF_REQ_SET_TIME")}


def ini_value(text, section_key):
    section, key = section_key.split(":", 1)
    block = re.search(r"^\[%s\]\n(.*?)(?=^\[|\Z)" % re.escape(section), text, re.M | re.S)
    if not block:
        return None
    found = re.search(r"^%s=(.*)$" % re.escape(key), block.group(1), re.M)
    return found.group(1) if found else None


@pytest.fixture
def cam(make_device):
    dev, sim = make_device(mode=None)
    return Camera(dev, sim).start()


def conf(cam):
    return cam.dev.path("/config/sys.conf").read_text()


def get(cam, path):
    r = cam.get(path, auth=AUTH)
    assert r.status_code == 200, (path, r.status_code, r.text)
    return r.json()


def post(cam, path, body):
    r = requests.post(cam.url(path), data=json.dumps(body), auth=AUTH, timeout=10)
    assert r.status_code == 200, (path, r.status_code, r.text)
    return r.json()


def test_each_resource_is_read_changed_and_read_back_with_the_file_written_through(cam):
    for path, body, key, shown, ini_key, ini in ROUND_TRIPS:
        before = get(cam, path)
        assert key in before, (path, before)
        assert ini_value(conf(cam), ini_key) != ini, (path, "the table's value is already stored")
        assert post(cam, path, body) == OK, (path, body)
        assert get(cam, path)[key] == shown, (path, body)
        assert ini_value(conf(cam), ini_key) == ini, (path, ini_key)


def test_changes_reach_the_mcu(cam):
    cases = [
        ("/api/cellular", {"callWake": 0}, "TF_REQ_G4_WAKEUP_SET", bytes([0, 1])),
        ("/api/image", {"brightness": 70}, "TF_REQ_SET_DAY_NIGHT_CONFIG", bytes([50, 0, 50, 0, 0, 50, 0, 0])),
        ("/api/schedule", {"trigger": "8:0:17:0:1"}, "TF_REQ_TRIGGER_TASK", bytes([1, 8, 0, 17, 0]) + bytes(45)),
        ("/api/soc/heartbeat", {}, "TF_REQ_HEARTBEAT_TIMEOUT", bytes([90, 0, 0, 0])),
    ]
    for path, body, name, payload in cases:
        after = len(cam.sim.frames)
        assert post(cam, path, body) == OK, path
        frame = cam.sim.wait_for(name, timeout=5, after=after)
        assert frame.payload == payload, (path, frame.payload.hex(" "))
    assert ini_value(conf(cam), "cellular:call_wake") == "0"


def test_a_bad_value_is_refused_and_changes_nothing(cam):
    before = conf(cam)
    after = len(cam.sim.frames)
    for path, body in BAD:
        assert post(cam, path, body) == FAIL, (path, body)
        assert conf(cam) == before, (path, body, "the settings file changed")
    cam.sim.wait_quiet(0.5, timeout=5)
    sent = [f.name for f in cam.sim.rx(after) if f.type in SETTINGS_TYPES]
    assert sent == [], "refused requests reached the MCU: %s" % sent


def test_secrets_are_never_shown_and_a_posted_back_reply_keeps_them(cam):
    secrets = {"/api/wifi": ("wlanKey", "wifi:wlan_key", "w1fi-Secret"),
               "/api/cellular": ("password", "cellular:password", "cell-Secret"),
               "/api/mqtt": ("password", "mqtt:password", "mqtt-Secret")}
    for path, (key, _, value) in secrets.items():
        assert post(cam, path, {key: value}) == OK
    for path in ("/api/wifi", "/api/cellular", "/api/mqtt", "/api/capture", "/api/user"):
        text = cam.get(path, auth=AUTH).text
        for _, _, value in secrets.values():
            assert value not in text, (path, value)
        assert "admin123" not in text
        if path != "/api/user":
            assert post(cam, path, json.loads(text)) == OK, path
    for _, ini_key, value in secrets.values():
        assert ini_value(conf(cam), ini_key) == value


def test_a_password_change_needs_the_current_digest_and_the_new_one_opens_the_api(cam):
    digest = hashlib.md5(b"admin123").hexdigest()
    r = requests.post(cam.url("/api/user"), data=json.dumps({"password": "admin123", "newPassword": "n3w-pass"}),
                      auth=AUTH, timeout=10)
    assert r.status_code == 401
    assert post(cam, "/api/user", {"password": digest, "newPassword": "n3w-pass"}) == OK
    assert ini_value(conf(cam), "user:password") == "n3w-pass"
    assert cam.get("/api/sys", auth=AUTH).status_code == 401
    assert cam.get("/api/sys", auth=("admin", "n3w-pass")).status_code == 200
    assert any("chpasswd -m user=root" in line for line in cam.dev.cmd_log())


def test_the_layout_flag_tells_port_81(cam):
    assert get(cam, "/api/global") == {"disabledFullScreen": 0}
    port81 = cam.dev.forward(81)
    r = requests.get("http://127.0.0.1:%d/api/global" % port81, auth=AUTH, timeout=10)
    assert r.json() == {"disabledFullScreen": 1}
