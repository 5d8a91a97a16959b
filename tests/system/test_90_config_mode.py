"""Configuration mode seen from outside: the MCU's configuration word starts the web server on ports 80 and
81; its static pages, the API's credentials and fixed pages; requests answered by the MCU (or by their
time-out when it stays silent); the live snapshot and the MJPEG preview; the idle power-off with its MCU
messages; and the refusals (paths out of the page folder, over-long headers, slow clients) that must not
hurt other clients. Everything goes through the forwarded port, with python3-requests or a raw socket.

The pages are the factory archive unpacked, as the camera's first boot run leaves them."""
import base64
import pathlib
import re
import select
import signal
import socket
import subprocess
import sys
import time

import pytest
import requests

import console
import mcu as m
from media import Media, frame_stamp, small_description

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "sim" / "rootfs-tools"))
import make_web_archive  # noqa: E402

AUTH = ("admin", "admin123")
PAGE = {
    400: "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has issued a "
         "malformed or illegal request.\n</BODY></HTML>\n",
    401: "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD>\n<BODY><H1>401 Unauthorized</H1>\nYour client does not "
         "have permission to get URL from this server.\n</BODY></HTML>\n",
    500: "<HTML><HEAD><TITLE>500 Server Error</TITLE></HEAD>\n<BODY><H1>500 Server Error</H1>\nThe server encountered "
         "an internal error and could not complete your request.\n</BODY></HTML>\n",
}
REASON = {400: "Bad Request", 401: "Unauthorized", 500: "Server Error"}
MJPEG_HEAD = (b"HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
              b"Content-Type: multipart/x-mixed-replace; boundary=--foo\r\n\r\n")
PART_RE = re.compile(rb"--foo\r\nContent-Type: image/jpeg\r\nContent-Length: (\d+)\r\n\r\n")


def page_bytes(status):
    body = PAGE[status] + "\n"
    return ("HTTP/1.1 %d %s\r\nContent-Length: %d\r\n\r\n%s" % (status, REASON[status], len(body), body)).encode()


def configure(dev, **sections):
    """Changes keys of the factory sys.conf into /config/sys.conf: configure(dev, others={"web_timeout": 2})."""
    text = dev.path("/usr/customer/config/sys.conf").read_text()
    for section, keys in sections.items():
        for key, value in keys.items():
            pattern = re.compile(r"(\[%s\][^\[]*?^%s=)[^\n]*" % (re.escape(section), re.escape(key)), re.M | re.S)
            text, n = pattern.subn(lambda mt: mt.group(1) + str(value), text)
            assert n == 1, "%s:%s is not in the factory file" % (section, key)
    dev.path("/config/sys.conf").write_text(text)


class Camera:
    """A device in configuration mode with its web UI on a forwarded local port."""

    def __init__(self, dev, sim):
        self.dev, self.sim = dev, sim
        self.port = None

    def start(self, switch=True, small=True):
        www = self.dev.path("/usr/customer/www")
        subprocess.run(["tar", "-xzf", str(www / "web.tar.gz"), "-C", str(www)], check=True)
        if small:
            small_description(self.dev)
        self.dev.start()
        self.dev.wait_output(r"Core start", timeout=60)  # the device process runs: its ports can be forwarded
        self.port = self.dev.forward(80)
        if switch:
            self.switch()
        return self

    def switch(self):
        self.sim.wait_for(m.SOC_POWER_ON, timeout=20)  # the serial port is open
        mark = self.dev.mark()
        self.sim.switch_mode(m.MODE_CONFIG)
        self.dev.wait_output(r"\{thread_web_server\} start", timeout=20, after=mark)
        self.wait_listening()

    def wait_listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                if requests.get(self.url("/"), timeout=2).status_code == 200:
                    return
            except requests.RequestException:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("the web server does not answer on port 80")
            time.sleep(0.1)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path, **kw):
        kw.setdefault("timeout", 10)
        return requests.get(self.url(path), **kw)

    def raw(self, rcvbuf=None):
        s = Raw()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        return s


@pytest.fixture
def camera(make_device):
    def make(mode=None, **mcu_kwargs):
        dev, sim = make_device(mode=mode, **mcu_kwargs)
        return Camera(dev, sim)
    return make


class Raw(socket.socket):
    """A client socket that keeps the bytes read past one reply for the next."""
    pending = b""


def read_reply(s, timeout=10):
    """One whole reply (status line, header, Content-Length body) from a raw socket; what came before the
    close when it closes first."""
    s.settimeout(timeout)
    data = s.pending
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            s.pending = b""
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    assert len(body) >= length, "%d bytes after a header of Content-Length %d" % (len(body), length)
    s.pending = body[length:]
    return head + b"\r\n\r\n" + body[:length]


def closed_without_reply(s, timeout):
    s.settimeout(timeout)
    try:
        return s.recv(65536) == b""
    except (ConnectionResetError, socket.timeout):
        return False


def get_line(path, auth=True, extra=""):
    head = "GET %s HTTP/1.1\r\nHost: camera\r\n" % path
    if auth:
        head += "Authorization: Basic %s\r\n" % base64.b64encode(("%s:%s" % AUTH).encode()).decode()
    return (head + extra + "\r\n").encode()


# ---- Start and static pages --------------------------------------------------------------------------------


def test_the_factory_page_archive_is_made_from_its_sources():
    committed = (REPO / "sim" / "rootfs" / "usr" / "customer" / "www" / "web.tar.gz").read_bytes()
    assert committed == make_web_archive.archive_bytes(), "run sim/rootfs-tools/make_web_archive.py"


def test_the_configuration_word_starts_the_server_whose_pages_need_no_credentials(camera):
    cam = camera().start(switch=False)
    with pytest.raises(requests.ConnectionError):
        cam.get("/", timeout=3)  # nothing listens before the MCU selects configuration mode
    cam.switch()
    out = cam.dev.plain_output()
    assert out.index("-> TF_REQ_SWITCH_MODE(Config), mode=0x2") < out.index("Web server start")
    pages = {"/": "text/html", "/index.html": "text/html", "/app.js": "text/javascript", "/style.css": "text/css"}
    www = cam.dev.path("/usr/customer/www")
    for path, kind in pages.items():
        r = cam.get(path)
        assert r.status_code == 200 and r.headers["Content-Type"].startswith(kind), path
        assert r.content == (www / (path.strip("/") or "index.html")).read_bytes(), path
    assert cam.get("/missing.html").status_code == 404
    port81 = cam.dev.forward(81)
    assert requests.get("http://127.0.0.1:%d/style.css" % port81, timeout=10).status_code == 200


@pytest.mark.parametrize("path", ["/api/global", "/api/status/device", "/live/snapshot", "/live/mjpeg", "/live/ir",
                                  "/storage/search", "/download/cfg", "/upload/cfg"])
def test_api_paths_without_credentials_answer_the_fixed_401_page(camera, path):
    cam = camera().start()
    s = cam.raw()
    s.sendall(get_line(path, auth=False))
    assert read_reply(s) == page_bytes(401)
    r = cam.get(path, auth=("admin", "wrong"))
    assert r.status_code == 401 and r.text == PAGE[401] + "\n"
    assert cam.get("/login/info").status_code != 401, "the login page's data is public"


def test_uploads_need_credentials_and_are_not_taken_yet(camera):
    cam = camera().start()
    s = cam.raw()
    body = b"x" * 200000
    head = get_line("/upload/image").replace(b"GET", b"POST", 1)[:-2] + b"Content-Length: %d\r\n\r\n" % len(body)
    s.sendall(head + body)
    assert read_reply(s) == page_bytes(500)
    s.sendall(get_line("/style.css", auth=False))
    assert read_reply(s).startswith(b"HTTP/1.1 200 OK\r\n"), "the connection goes on after the refused upload"
    assert requests.post(cam.url("/upload/cfg"), data=b"{}", timeout=10).status_code == 401


# ---- The module's MCU handlers and debug commands ------------------------------------------------------------


def rx_types_after(sim, mark):
    return [f.type for f in sim.rx(mark) if f.type not in (m.KEEP_HEARTBEAT, m.SOC_POWER_ON)]


def test_the_configuration_handlers_answer_the_mcu_in_their_order(camera):
    cam = camera().start()
    sim = cam.sim
    cases = [
        (m.CONFIG_OVER, [m.SOC_POWER_OFF_READY, m.G4_WAKEUP_MQTT]),
        (m.G4_WAKEUP_CALL, [m.CONFIG_MODE, m.G4_WAKEUP_CALL]),
        (m.TRIGGER_TASK, [m.TRIGGER_TASK]),
        (m.DAY_NIGHT_TASK, [m.DAY_NIGHT_TASK]),
    ]
    for sent, answers in cases:
        mark = len(sim.frames)
        sim.send(sent)
        sim.wait_count(answers[-1], answers.count(answers[-1]), timeout=10, after=mark)
        assert rx_types_after(sim, mark)[:len(answers)] == answers, m.type_name(sent)
    assert len(sim.wait_for(m.TRIGGER_TASK, after=0).payload) == m.ReqScheduleTime.size()
    assert len(sim.wait_for(m.DAY_NIGHT_TASK, after=0).payload) == m.ReqDayNightScheduleTime.size()
    mark = len(cam.dev.plain_output())
    sim.send(m.DAY_NIGHT_MODE, m.ReqDayNightConfig(presentMode=1))
    cam.dev.wait_output(r"-> TF_REQ_DAY_NIGHT_MODE:dnMode=1", after=mark, plain=True)
    assert re.search(r"\[mqtt\][^\[]*update=1", cam.dev.path("/config/sys.conf").read_text()), "call wake: MQTT update"
    cam.dev.signal(signal.SIGTERM)
    assert cam.dev.wait_exit(timeout=30) == 0
    assert cam.dev.path("/config/WakeFlag").exists(), "the call wake-up is kept for the next run"


def test_the_mcus_day_night_word_switches_the_pictures(camera):
    """The MCU decides day or night from its light sensor; its word loads the tuning file of that mode, and the
    pictures follow: grey with the infrared filter out at night, colour again by day."""
    cam = camera().start()
    media = Media(cam.dev)
    assert media.dump()["isp"]["night"] is False
    for present, night, tuning in ((0, True, "/misc/isp_api_night0.bin"), (1, False, "/misc/isp_api_day0.bin")):
        mark = len(cam.dev.plain_output())
        cam.sim.send(m.DAY_NIGHT_MODE, m.ReqDayNightConfig(presentMode=present))
        cam.dev.wait_output(r"-> TF_REQ_DAY_NIGHT_MODE:dnMode=%d" % present, after=mark, plain=True)
        deadline = time.monotonic() + 10
        while True:
            isp = media.dump()["isp"]
            if isp["night"] is night or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        assert isp["night"] is night, isp
        assert isp["tuning"]["path"] == tuning
        assert isp["ir_cut"] == ("removed" if night else "in")
    cam.dev.signal(signal.SIGTERM)
    assert cam.dev.wait_exit(timeout=30) == 0


@pytest.mark.parametrize("sent, markers", [
    (m.REBOOT_READY, ["/config/RebootFlag"]),
    (m.RESET_READY, ["/config/ResetFlag", "/config/RebootFlag"]),
    (m.HARDWARE_RESET, ["/config/ResetFlag"]),
])
def test_reboot_and_reset_answers_end_the_run(camera, sent, markers):
    cam = camera().start()
    cam.sim.send(sent)
    assert cam.dev.wait_exit(timeout=30) == 0
    for path in markers:
        assert cam.dev.path(path).exists(), path
    if sent == m.HARDWARE_RESET:
        assert "handle_hardwave_reset" in cam.dev.plain_output()
        assert "resetState=enable" in cam.dev.path("/sim/fw_env").read_text()


def test_debug_commands_show_the_waiting_requests_and_set_the_time_out(camera):
    cam = camera(answer_battery=False).start()
    s = cam.raw()
    s.sendall(get_line("/api/status/device"))
    cam.sim.wait_for(m.BATTERY, timeout=10)
    shown = "".join(console.request(cam.dev.root, "config", "show cgi", timeout=10))
    assert re.search(r"\[debug\]---> show cgi = \d+", shown), shown
    assert re.search(r"\[debug\]------> CGI\(1\) = 4, \d+", shown), shown
    assert read_reply(s).startswith(b"HTTP/1.1 200 OK\r\n"), "answered by its time-out"
    mark = len(cam.dev.plain_output())
    console.request(cam.dev.root, "config", "set timeout", "600", timeout=10)
    cam.dev.wait_output(r"\[API\]->Idle time=\d+, Timeout=600", after=mark, plain=True)
    assert "web_timeout=600" in cam.dev.path("/config/sys.conf").read_text()
    console.request(cam.dev.root, "config", "print idle", timeout=10)
    cam.dev.wait_output(r"\[MD\]---> name=config, idle=0", after=mark, plain=True)


# ---- Requests answered by the MCU ---------------------------------------------------------------------------


def test_device_status_carries_the_mcus_battery_figures(camera):
    cam = camera(battery=m.ReqBattery(soc=55, capacity=4000, cycle_count=3, health=91, powerSupply=1)).start()
    mark = len(cam.sim.frames)
    r = cam.get("/api/status/device", auth=AUTH)
    assert r.status_code == 200 and r.headers["Content-Length"] == str(len(r.content))
    status = r.json()
    assert (status["batteryLevel"], status["batteryHealth"], status["powerSupply"]) == (55, 91, 1)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", status["uptime"])
    assert cam.sim.wait_for(m.BATTERY, timeout=1, after=mark).payload == b""
    conf = cam.dev.path("/config/sys.conf").read_text()
    assert "battery_level=55" in conf and "battery_health=91" in conf, "the reading is stored"
    assert cam.get("/live/ir", auth=AUTH).json() == {"sensorValue": 512}


def test_a_silent_mcu_gets_the_stored_status_after_the_time_out(camera):
    cam = camera(answer_battery=False)
    configure(cam.dev, status={"battery_level": 42, "battery_health": 77, "power_supply": 0})
    cam.start()
    started = time.monotonic()
    status = cam.get("/api/status/device", auth=AUTH).json()
    waited = time.monotonic() - started
    assert (status["batteryLevel"], status["batteryHealth"]) == (42, 77)
    assert 0.9 <= waited < 5, "answered after about one to two seconds, not at once (%.2f s)" % waited
    assert cam.get("/live/ir", auth=AUTH).json() == {"sensorValue": 0}
    assert m.BATTERY in cam.sim.rx_types() and m.LIGHT_ADC in cam.sim.rx_types()


def test_a_second_request_replaces_the_first_which_is_closed_unanswered(camera):
    cam = camera()
    asked = []

    def answer_the_second(sim, frame):
        asked.append(frame)
        if len(asked) == 2:
            sim.send(m.BATTERY, m.ReqBattery(soc=66, capacity=0, cycle_count=0, health=88, powerSupply=1))

    cam.sim.on(m.BATTERY, answer_the_second)
    cam.start()
    first = cam.raw()
    first.sendall(get_line("/api/status/device"))
    cam.sim.wait_count(m.BATTERY, 1, timeout=10)
    second = cam.raw()
    second.sendall(get_line("/api/status/device"))
    reply = read_reply(second)
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and b'"batteryLevel":66' in reply
    cam.dev.wait_output(r"CGI repeat\(4\)", plain=True)
    assert closed_without_reply(first, 5), "the replaced request ends without an answer, not hanging"


# ---- Live view ----------------------------------------------------------------------------------------------


@pytest.mark.parametrize("stamp", [True, False])
def test_snapshot_is_the_preview_frame_stamped_as_the_image_settings_say(camera, stamp):
    cam = camera()
    if stamp:
        configure(cam.dev, image={"show_time": 1, "show_device": 1})
    cam.start()
    s = cam.raw()
    s.sendall(get_line("/live/snapshot") + get_line("/style.css", auth=False))
    reply = read_reply(s)
    head, _, jpeg = reply.partition(b"\r\n\r\n")
    assert head == b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\nCache-Control: no-cache" % len(
        jpeg)
    assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9"
    assert frame_stamp(jpeg)["ch"] == 1, "a frame of the preview stream"
    osd = re.search(rb"OSD:([^\xff]*)", jpeg)
    if stamp:
        assert osd and re.match(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Camera", osd.group(1)), jpeg[:200]
    else:
        assert osd is None
    assert read_reply(s).startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/css"), "nothing after the JPEG"


class Viewer:
    """An MJPEG client on a raw socket that parses the parts as they come, with their arrival times."""

    def __init__(self, cam, rcvbuf=None):
        self.sock = cam.raw(rcvbuf)
        self.sock.sendall(get_line("/live/mjpeg"))
        self.data, self.parts, self.head = b"", [], None

    def fileno(self):
        return self.sock.fileno()

    def take(self):
        chunk = self.sock.recv(262144)
        assert chunk, "the stream ended"
        self.data += chunk
        if self.head is None:
            if len(self.data) < len(MJPEG_HEAD):
                return
            self.head, self.data = self.data[:len(MJPEG_HEAD)], self.data[len(MJPEG_HEAD):]
        while True:
            mt = PART_RE.match(self.data)
            if not mt or len(self.data) < mt.end() + int(mt.group(1)) + 2:
                assert mt or len(self.data) < 80, self.data[:100]
                return
            end = mt.end() + int(mt.group(1))
            assert self.data[end:end + 2] == b"\r\n"
            self.parts.append((time.monotonic(), self.data[mt.end():end]))
            self.data = self.data[end + 2:]


def read_viewers(viewers, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select(viewers, [], [], max(0.0, deadline - time.monotonic()))
        for v in ready:
            v.take()


STALLED_VIEWER = """
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", 80))
s.sendall(sys.argv[1].encode("latin-1"))
time.sleep(120)
"""


def test_mjpeg_feeds_two_viewers_at_the_timers_rate_while_a_stalled_one_waits(camera):
    cam = camera().start(small=False)
    # A viewer that never reads, right beside the camera (no forwarder's buffers between them).
    cam.dev.spawn(["/usr/bin/python3", "-c", STALLED_VIEWER, get_line("/live/mjpeg").decode("latin-1")])
    a, b = Viewer(cam), Viewer(cam)
    read_viewers([a, b], 2.0)
    window = time.monotonic()
    read_viewers([a, b], 3.0)
    for v in (a, b):
        assert v.head == MJPEG_HEAD
        recent = [p for t, p in v.parts if t >= window]
        assert 15 <= len(recent) <= 40, "about 10 parts a second, got %d in 3 s" % len(recent)
        assert all(p[:2] == b"\xff\xd8" and frame_stamp(p)["ch"] == 0 for _, p in v.parts), "snapshot JPEGs"
    pa, pb = [p for _, p in a.parts], [p for _, p in b.parts]
    assert len(set(pa) & set(pb)) >= min(len(pa), len(pb)) // 2, "the viewers of a pass get the same frame"
    assert cam.get("/style.css").status_code == 200


# ---- Idle power-off ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("wake", [False, True])
def test_no_request_for_the_idle_time_out_offers_the_mcu_the_power_every_second(camera, wake):
    cam = camera()
    configure(cam.dev, others={"web_timeout": 2})
    cam.start()
    mark = len(cam.sim.frames)
    if wake:
        cam.sim.send(m.G4_WAKEUP_MQTT)
    if wake:
        # The work module, woken too, may offer the power on its own; the configuration module's offers are
        # the ones that follow its wake-up word.
        words = cam.sim.wait_count(m.G4_WAKEUP_MQTT, 3, timeout=20, after=mark)
        cam.sim.wait_for(m.SOC_POWER_OFF_READY, timeout=5, after=words[2].index)
        rx = [f for f in cam.sim.rx(mark) if f.type != m.KEEP_HEARTBEAT]
        for w in words:
            assert m.SOC_POWER_OFF_READY in [f.type for f in rx if f.index > w.index][:2], "an offer follows"
        offers = words
    else:
        offers = cam.sim.wait_count(m.SOC_POWER_OFF_READY, 3, timeout=20, after=mark)
        assert m.G4_WAKEUP_MQTT not in cam.sim.rx_types(mark)
    assert 0.5 < offers[2].t - offers[1].t < 3, "offered again about a second later"
    cam.sim.power_off_ready()
    assert cam.dev.wait_exit(timeout=30) == 0
    assert "======> Core end" in cam.dev.plain_output() and m.SOC_POWER_OFF in cam.sim.rx_types()


def test_api_requests_keep_the_camera_awake_static_pages_do_not(camera):
    cam = camera(answer_power_off=True)
    configure(cam.dev, others={"web_timeout": 3})
    cam.start()
    mark = len(cam.sim.frames)
    for _ in range(6):
        assert cam.get("/api/global", auth=AUTH).status_code != 401
        time.sleep(1)
    assert m.SOC_POWER_OFF_READY not in cam.sim.rx_types(after=mark)
    started = time.monotonic()
    while time.monotonic() - started < 20 and cam.dev.running:
        try:
            cam.get("/style.css", timeout=2)
        except requests.RequestException:
            break
        if m.SOC_POWER_OFF_READY in cam.sim.rx_types(after=mark):
            break
        time.sleep(0.5)
    cam.sim.wait_for(m.SOC_POWER_OFF_READY, timeout=10, after=mark)
    assert cam.dev.wait_exit(timeout=30) == 0


# ---- Refusals that must not hurt other clients -----------------------------------------------------------------


def test_paths_out_of_the_pages_over_long_headers_and_slow_clients_are_refused(camera):
    cam = camera().start()
    loris = cam.raw()
    loris.sendall(b"GET / HTTP/1.1\r\n")
    started = time.monotonic()
    for path in ["/../config/sys.conf", "/%2e%2e/config/sys.conf", "/img/..%2f..%2fconfig%2fsys.conf"]:
        s = cam.raw()
        s.sendall(get_line(path, auth=False))
        assert read_reply(s) == page_bytes(400), path
    s = cam.raw()
    s.sendall(b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 10000 + b"\r\n\r\n")
    assert read_reply(s) == page_bytes(400)
    for i in range(3):
        loris.sendall(b"X-Drip-%d: 1\r\n" % i)
        assert cam.get("/style.css").status_code == 200, "others are served while the slow client drips"
        time.sleep(0.5)
    assert closed_without_reply(loris, 15), "the slow client is closed"
    assert time.monotonic() - started < 15
    assert cam.get("/", timeout=5).status_code == 200


def test_sigpipe_and_clients_that_leave_do_not_end_the_run(camera):
    cam = camera().start()
    for _ in range(3):
        s = cam.raw(rcvbuf=4096)
        s.sendall(get_line("/live/snapshot") + get_line("/live/mjpeg"))
        s.recv(10)
        s.close()
    cam.dev.signal(signal.SIGPIPE)
    time.sleep(0.5)
    assert cam.get("/live/snapshot", auth=AUTH).status_code == 200
    assert cam.dev.running
    cam.dev.signal(signal.SIGTERM)
    assert cam.dev.wait_exit(timeout=30) == 0
