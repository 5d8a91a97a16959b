"""The device sandbox keeps the host untouched and two devices apart (dummy commands, no device binary); the
simulated MCU frames bytes as the MCU firmware does."""

import os
import signal
import subprocess
import time
import urllib.request
import uuid

import pytest

from device import DEVBOX, REPO
import struct

from mcu import MCU_VERSION, SOC_POWER_ON, SWITCH_MODE, Parser, ReqSwitchMode, crc8, encode_frame

pytestmark = pytest.mark.sandbox

PY = "/usr/bin/python3"


def run_in(dev, script, timeout=20):
    """Runs a shell script as the device command; its exit status."""
    dev.start(cmd=["/bin/sh", "-c", script])
    return dev.wait_exit(timeout)


def test_host_clock_is_untouched_by_date_inside(device):
    before = time.time()
    rc = run_in(device, 'date -s "2001-02-03 04:05:06"; echo "date=$?"; date +%Y')
    assert rc == 0
    out = device.plain_output()
    assert "date=1" in out, "date -s must fail inside the sandbox:\n" + out
    assert abs(time.time() - before) < 60 and time.gmtime().tm_year != 2001


def test_writes_land_in_the_device_root_and_nowhere_else(device):
    name = "devbox-probe-%s" % uuid.uuid4().hex
    targets = ["/%s" % name, "/usr/%s" % name, "/etc/%s" % name, "%s/%s" % (REPO, name)]
    script = "".join('touch "%s" 2>/dev/null && echo "wrote %s"; ' % (t, t) for t in targets)
    script += 'echo tmp > /tmp/%s && echo conf > /config/%s && echo www > /usr/customer/www/%s' % (name, name, name)
    assert run_in(device, script) == 0
    assert "wrote" not in device.plain_output()
    for t in targets:
        assert not os.path.exists(t), t
    assert not os.path.exists("/tmp/" + name), "the sandbox's /tmp is the device root's"
    assert device.path("/tmp/" + name).read_text() == "tmp\n"
    assert device.path("/config/" + name).read_text() == "conf\n"
    assert device.path("/usr/customer/www/" + name).read_text() == "www\n"


def test_only_loopback_is_visible_and_it_is_up(device):
    assert run_in(device, "ip -o link show; ip -o addr show lo") == 0
    links = [l.split(":")[1].strip() for l in device.plain_output().splitlines() if ": <" in l]
    assert links == ["lo"], device.plain_output()
    assert "127.0.0.1/8" in device.plain_output()


def test_process_is_root_in_its_own_namespaces_only(device):
    # uid 0 inside, but the host's PID space and host files stay out of reach.
    rc = run_in(device, 'id -u; echo "pids=$(ls /proc | grep -c "^[0-9]")"; '
                        'cat /proc/1/cmdline | tr "\\0" " " | cut -c1-5; echo; kill -0 1 && echo own-init')
    assert rc == 0
    out = device.plain_output().splitlines()
    assert out[0] == "0"
    assert int(out[1].split("=")[1]) < 20, "host processes visible:\n%s" % "\n".join(out)
    assert out[2] == "bwrap"


STAND_INS = [
    # (command run inside, line expected in /sim/cmd.log)
    ("reboot", "reboot"),
    ("modprobe kdrv_sdmmc koSlotNums=2", "modprobe kdrv_sdmmc koSlotNums=2"),
    ("rmmod kdrv_sdmmc", "rmmod kdrv_sdmmc"),
    ('mount -t yaffs2 -o "inband-tags" /dev/mtdblock11 /oem', "mount -t yaffs2 -o inband-tags /dev/mtdblock11 /oem"),
    ("dhcpcd eth0 -t 10", "dhcpcd eth0 -t 10"),
    ("quectel-CM -n 1", "quectel-CM -n 1"),
    ("dropbear -p 22", "dropbear -p 22"),
    ("printf 'root:Sup3rSecret\\n' | chpasswd -m", "chpasswd -m user=root"),
]


@pytest.mark.parametrize("command,line", STAND_INS, ids=[c.split()[0] if c[0] != "p" else "chpasswd"
                                                         for c, _ in STAND_INS])
def test_hardware_tools_are_recorded_stand_ins(device, command, line):
    tool = line.split()[0]
    rc = run_in(device, 'command -v %s; %s; echo "rc=$?"' % (tool, command))
    assert rc == 0
    out = device.plain_output().splitlines()
    assert out[0] == str(REPO / "sim" / "bin" / tool)
    assert "rc=0" in out
    assert device.cmd_log() == [line]
    assert "Sup3rSecret" not in device.path("/sim/cmd.log").read_text()


def test_other_mounts_reach_the_real_mount(device):
    rc = run_in(device, "mount -t tmpfs none /mnt/mmc && grep -c ' /mnt/mmc tmpfs' /proc/mounts")
    assert rc == 0
    assert device.plain_output().strip().splitlines()[-1] == "1"
    assert device.cmd_log() == ["mount -t tmpfs none /mnt/mmc"]


TALK = r"""
import os, select, sys, termios, time
fd = os.open("/dev/ttyS3", os.O_RDWR | os.O_NOCTTY)
a = termios.tcgetattr(fd)
a[0] = a[1] = a[3] = 0
a[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
a[4] = a[5] = termios.B115200
a[6][termios.VMIN], a[6][termios.VTIME] = 1, 1
termios.tcsetattr(fd, termios.TCSAFLUSH, a)
os.write(fd, bytes.fromhex(sys.argv[1]))
got, end = b"", time.time() + 10
while len(got) < int(sys.argv[2]) and time.time() < end:
    if select.select([fd], [], [], 0.2)[0]:
        got += os.read(fd, 256)
open("/tmp/got", "w").write(got.hex())
"""


def test_tty_bind_carries_frames_both_ways(device, mcu):
    device.path("/tmp/talk.py").write_text(TALK)
    power_on = encode_frame(0, SOC_POWER_ON)
    switch_work = bytes.fromhex("01 80 00 04 00 07 e1 04 00 00 00 0e")
    device.start(cmd=[PY, "/tmp/talk.py", power_on.hex(), str(len(switch_work))])
    assert device.wait_exit() == 0, device.tail()
    f = mcu.wait_for(SOC_POWER_ON, timeout=1)
    assert (f.id, f.payload) == (0, b"")
    assert mcu.bad == 0
    assert [x.type for x in mcu.tx()] == [SWITCH_MODE]
    assert device.path("/tmp/got").read_text() == switch_work.hex()


def test_exit_status_and_signals_reach_the_device_process(make_device):
    dev, _ = make_device(attach_tty=False)
    assert run_in(dev, "exit 7") == 7
    # A signal to devbox is passed on; the device's own handler runs.
    dev.start(cmd=[PY, "-c", "import signal, sys, time\n"
                             "signal.signal(signal.SIGTERM, lambda *a: (print('orderly', flush=True), sys.exit(3)))\n"
                             "print('ready', flush=True)\ntime.sleep(60)"])
    dev.wait_output("ready")
    dev.proc.send_signal(signal.SIGTERM)
    assert dev.wait_exit() == 3
    assert "orderly" in dev.output()
    # Signals sent straight to the device process; death by signal n gives 128 + n.
    dev.start(cmd=["sleep", "60"])
    pid = dev.pid()
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        assert f.read().split(b"\0")[0] == b"sleep"
    dev.signal(signal.SIGKILL)
    assert dev.wait_exit() == 128 + signal.SIGKILL


def test_two_sandboxes_share_no_port_file_or_process(make_device):
    serve = ("import socket, os, time\n"
             "s = socket.socket(); s.bind(('127.0.0.1', 8080)); s.listen()\n"
             "open('/tmp/who', 'w').write(os.environ['WHO'])\n"
             "print('listening', len(os.listdir('/proc')), flush=True)\n"
             "while not os.path.exists('/sim/stop'): time.sleep(0.05)\n"
             "print('who', open('/tmp/who').read(), flush=True)\n")
    devs = [make_device(attach_tty=False)[0] for _ in range(2)]
    for i, dev in enumerate(devs):
        dev.start(cmd=["/usr/bin/env", "WHO=dev%d" % i, PY, "-c", serve])
    for dev in devs:
        dev.wait_output("listening")  # both hold port 8080 at once
    for dev in devs:
        dev.path("/sim/stop").touch()
    for i, dev in enumerate(devs):
        assert dev.wait_exit() == 0, dev.tail()
        assert "who dev%d" % i in dev.output()
        assert dev.path("/tmp/who").read_text() == "dev%d" % i


def test_restart_on_the_same_root_keeps_state(make_device):
    dev, _ = make_device(attach_tty=False)
    dev.path("/config/seeded.conf").write_text("seed\n")
    assert run_in(dev, "cat /config/seeded.conf; echo kept > /config/state") == 0
    assert run_in(dev, "cat /config/state") == 0
    assert dev.plain_output().splitlines() == ["seed", "kept"]


def test_devbox_alone_prints_only_the_program_output_and_cleans_up(tmp_path):
    # As ctest runs unit test programs: no --root, a fresh root removed after the run.
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = dict(os.environ, TMPDIR=str(scratch))
    p = subprocess.run([str(DEVBOX), "run", "--", "sh", "-c", "echo out; echo err >&2; touch /tmp/x; exit 4"],
                       capture_output=True, env=env, timeout=30)
    assert (p.returncode, p.stdout, p.stderr) == (4, b"out\n", b"err\n")
    assert list(scratch.iterdir()) == []


def test_peers_run_in_the_device_network_and_ports_are_forwarded(make_device):
    dev, _ = make_device(attach_tty=False)
    dev.path("/tmp/page.txt").write_text("from the device\n")
    client = ("import socket, time, http.server, functools\n"
              "while True:\n"
              "    try: c = socket.create_connection(('127.0.0.1', 7000), timeout=1); break\n"
              "    except OSError: time.sleep(0.05)\n"
              "c.sendall(b'ping'); print('peer said', c.recv(16).decode(), flush=True)\n"
              "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory='/tmp')\n"
              "http.server.HTTPServer(('127.0.0.1', 80), h).serve_forever()\n")
    dev.start(cmd=[PY, "-c", client])
    # A peer in the device's network: an echo server, started from the host.
    dev.spawn([PY, "-c", "import socket\ns = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                         "s.bind(('127.0.0.1', 7000)); s.listen(); c, _ = s.accept(); c.sendall(c.recv(16))"])
    dev.wait_output("peer said ping")
    # Nothing listens on the host's loopback for the device; the forwarder makes port 80 reachable.
    port = dev.forward(80)
    body = None
    for _ in range(50):
        try:
            body = urllib.request.urlopen("http://127.0.0.1:%d/page.txt" % port, timeout=5).read()
            break
        except OSError:
            time.sleep(0.1)
    assert body == b"from the device\n"


# -- the simulated MCU's framing ----------------------------------------------------------------------------

WORKED_FRAMES = [
    # (id, type, payload, bytes on the wire)
    (0x00, SOC_POWER_ON, b"", "01 00 00 00 00 01 69"),
    (0x01, MCU_VERSION, b"", "01 01 00 00 00 05 c5"),
    (0x80, SWITCH_MODE, ReqSwitchMode(4).encode(), "01 80 00 04 00 07 e1 04 00 00 00 0e"),
    (0x81, MCU_VERSION, b"MCU_00_00_240404_0",
     "01 81 00 12 00 05 0b 4d 43 55 5f 30 30 5f 30 30 5f 32 34 30 34 30 34 5f 30 0b"),
]


@pytest.mark.parametrize("fid,ftype,payload,wire", WORKED_FRAMES)
def test_mcu_frames_match_the_wire_format(fid, ftype, payload, wire):
    assert encode_frame(fid, ftype, payload).hex(" ") == wire
    assert Parser().feed(bytes.fromhex(wire)) == [(fid, ftype, payload)]


GOOD = encode_frame(0x02, SOC_POWER_ON)
BIG_HEAD = struct.pack(">BBHH", 1, 3, 257, 16)
PARSER_FAULTS = [
    # (case, byte chunks with their arrival times, bad bytes counted or None for "some"); each ends with GOOD
    ("stray bytes before a frame", [(b"\xff\x00\x7e" + GOOD, 0)], 3),
    ("bad head checksum", [(GOOD[:6] + b"\x00" + GOOD, 0)], 7),
    ("bad data checksum", [(encode_frame(5, SWITCH_MODE, b"\x04\0\0\0")[:-1] + b"\x00" + GOOD, 0)], None),
    ("length above 256", [(BIG_HEAD + bytes([crc8(BIG_HEAD)]) + GOOD, 0)], None),
    ("frame split over reads", [(GOOD[:3], 0), (GOOD[3:], 0.05)], 0),
    ("partial frame then a pause", [(GOOD[:4], 0), (GOOD, 0.5)], 4),
]


@pytest.mark.parametrize("chunks,bad", [c[1:] for c in PARSER_FAULTS], ids=[c[0] for c in PARSER_FAULTS])
def test_mcu_parser_drops_damage_and_keeps_the_next_frame(chunks, bad):
    p = Parser()
    frames = []
    for data, t in chunks:
        frames += p.feed(data, now=100 + t)
    assert frames == [(0x02, SOC_POWER_ON, b"")]
    assert p.bad > 0 if bad is None else p.bad == bad
