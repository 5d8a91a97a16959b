"""The modem's data path inside the device sandbox: the stand-ins of the connection manager (quectel-CM), of
its DHCP client (udhcpc) and the operator's side of wwan0. They run in the device's namespaces and reach the
modem simulator through its data socket /sim/modem.sock (see modem.py).

quectel-CM -n <cid>   asks for the data call and keeps it: "UP" brings wwan0 up (creating it when missing) and
                      runs "udhcpc -f -n -q -t 5 -i wwan0"; "DOWN" takes the address away; SIGTERM (killall
                      -15) hangs up and takes wwan0 down. Like the real one it runs until it is killed; in a
                      sandbox without a modem simulator it only records the call.
udhcpc -i wwan0       takes the modem's lease (address, prefix, gateway): address and default route on wwan0.
                      For other interfaces it only records the call.
.wwan-far             run by quectel-CM in a network namespace of its own ("unshare -n"): the far end of the
                      veth pair wwan0/wwan0far, holding the gateway and the operator's hosts; while the modem
                      says BLOCK the hosts are unreachable (the gateway answers so at once) and on GONE it ends,
                      taking wwan0 with it.
Every call of the first two is recorded in /sim/cmd.log like the other stand-ins.
"""

import fcntl
import os
import select
import signal
import socket
import subprocess
import sys
import time

SOCKET = "/sim/modem.sock"
CMD_LOG = "/sim/cmd.log"
IFACE = "wwan0"
FAR_IFACE = "wwan0far"
FAR_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin", ".wwan-far")


def record_call(tool, args):
    if not os.path.isdir("/sim") or not os.access("/sim", os.W_OK):
        print("%s: stand-in run outside the device sandbox (no /sim)" % tool, file=sys.stderr)
        sys.exit(1)
    line = " ".join([tool] + list(args)).replace("\n", " ")
    with open(CMD_LOG, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line + "\n")


def ip(*args):
    return subprocess.run(["ip"] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def iface_exists(name):
    try:
        socket.if_nametoindex(name)
        return True
    except OSError:
        return False


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    return s


def lines_of(sock, timeout):
    """The complete lines that arrive within timeout; None at end of stream."""
    r, _, _ = select.select([sock], [], [], timeout)
    if not r:
        return []
    data = sock.recv(4096)
    if not data:
        return None
    lines_of.buf = getattr(lines_of, "buf", b"") + data
    out = []
    while b"\n" in lines_of.buf:
        line, lines_of.buf = lines_of.buf.split(b"\n", 1)
        out.append(line.decode("latin-1").strip())
    return out


def ask(sock, text, timeout=5):
    sock.sendall((text + "\n").encode())
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = lines_of(sock, 0.2)
        if got is None:
            return None
        if got:
            return got[0]
    return None


# -- quectel-CM ---------------------------------------------------------------------------------------------

def ensure_wwan0():
    """wwan0 and its far end (the modem's USB network interface exists once the modem is dialled)."""
    if iface_exists(IFACE):
        return True
    far = subprocess.Popen(["unshare", "-n", sys.executable, FAR_SCRIPT], start_new_session=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    own = os.readlink("/proc/self/ns/net")
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            if os.readlink("/proc/%d/ns/net" % far.pid) != own:
                break
        except OSError:
            pass
        time.sleep(0.01)
    else:
        return False
    return ip("link", "add", IFACE, "type", "veth", "peer", "name", FAR_IFACE, "netns", str(far.pid)) == 0


def down_interface():
    if iface_exists(IFACE):
        ip("route", "del", "default", "dev", IFACE)
        ip("addr", "flush", "dev", IFACE)
        ip("link", "set", IFACE, "down")


def quectel_cm(argv):
    record_call("quectel-CM", argv)
    cid = 1
    if "-n" in argv and argv.index("-n") + 1 < len(argv):
        cid = int(argv[argv.index("-n") + 1])
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    try:
        sock = connect()
    except OSError:
        print("[quectel-CM] no modem", flush=True)  # nothing to dial: the sandbox has no modem simulator
        return 0
    print("[quectel-CM] dialling on context %d" % cid, flush=True)
    sock.sendall(b"DIAL %d\n" % cid)
    while not stopping:
        try:
            got = lines_of(sock, 0.2)
        except InterruptedError:
            continue
        if got is None:
            down_interface()
            return 1
        for line in got:
            words = line.split()
            if words and words[0] == "UP" and ensure_wwan0():
                ip("link", "set", IFACE, "up")
                subprocess.run(["udhcpc", "-f", "-n", "-q", "-t", "5", "-i", IFACE], stdin=subprocess.DEVNULL,
                               timeout=20)
            elif words and words[0] == "DOWN":
                down_interface()
    try:
        sock.sendall(b"HANGUP\n")
    except OSError:
        pass
    down_interface()
    return 0


# -- udhcpc -------------------------------------------------------------------------------------------------

def udhcpc(argv):
    record_call("udhcpc", argv)
    iface = argv[argv.index("-i") + 1] if "-i" in argv and argv.index("-i") + 1 < len(argv) else None
    if iface != IFACE:
        return 0
    try:
        sock = connect()
    except OSError:
        print("udhcpc: no lease, failing", flush=True)
        return 1
    answer = ask(sock, "LEASE") or ""
    words = answer.split()
    if len(words) != 4 or words[0] != "LEASE":
        print("udhcpc: no lease, failing", flush=True)
        return 1
    address, prefix, gateway = words[1], words[2], words[3]
    ip("addr", "flush", "dev", iface)
    ip("addr", "add", "%s/%s" % (address, prefix), "dev", iface)
    ip("link", "set", iface, "up")
    # As udhcpc's default script: this interface's default routes are replaced, another interface's stay.
    while ip("route", "del", "default", "dev", iface) == 0:
        pass
    ip("route", "append", "default", "via", gateway, "dev", iface)
    print("udhcpc: lease of %s obtained from %s" % (address, gateway), flush=True)
    return 0


# -- the operator's side ------------------------------------------------------------------------------------

def far_end():
    ip("link", "set", "lo", "up")
    deadline = time.monotonic() + 5
    while not iface_exists(FAR_IFACE):
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.02)
    try:
        sock = connect()
    except OSError:
        return 1
    sock.sendall(b"FAR\n")
    config = None
    blocked = False

    def apply():
        ip("addr", "flush", "dev", FAR_IFACE)
        ip("link", "set", FAR_IFACE, "up")
        if not config:
            return
        gateway, prefix, hosts = config
        ip("addr", "add", "%s/%s" % (gateway, prefix), "dev", FAR_IFACE)
        ip("route", "replace", "default", "dev", FAR_IFACE)
        for h in hosts:
            ip("addr", "del", "%s/32" % h, "dev", "lo")
            ip("route", "del", "unreachable", "%s/32" % h)
            if blocked:  # the network stops forwarding: the gateway answers "unreachable" at once
                ip("route", "add", "unreachable", "%s/32" % h)
            else:
                ip("addr", "add", "%s/32" % h, "dev", "lo")

    with open("/proc/sys/net/ipv4/ip_forward", "w") as f:
        f.write("1\n")
    while True:
        got = lines_of(sock, 1.0)
        if got is None:
            return 0
        for line in got:
            words = line.split()
            if not words:
                continue
            if words[0] == "ADDR" and len(words) >= 3:
                config = (words[1], words[2], words[3:])
                apply()
            elif words[0] in ("BLOCK", "UNBLOCK"):
                blocked = words[0] == "BLOCK"
                apply()
            elif words[0] == "GONE":
                return 0
