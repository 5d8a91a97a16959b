"""The device under test: the camera binary run in the device sandbox (sim/devbox) against simulated peers.

    dev = Device(tmp_path / "root", mcu)      # root filled from sim/rootfs; seed files with dev.path(...)
    dev.path("/config/sys.conf").write_text(...)
    dev.start()
    dev.wait_output(r"<- TF_REQ_SOC_POWER_ON")
    dev.signal(signal.SIGTERM); assert dev.wait_exit() == 0

Exit statuses are the device process's own: its exit code, or 128 + n when it died of signal n (a negative
value -n only when the sandbox itself was killed by signal n).

Network peers (broker, HTTP servers) run in the device's network namespace: spawn() starts a host command
there once the device runs, forward(port) makes a device port reachable on a local port of the host. Both
last as long as the device run: after a restart, spawn and forward again.
"""

import codecs
import os
import pathlib
import re
import signal
import socket
import subprocess
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
DEVBOX = REPO / "sim" / "devbox"
ANSI_RE = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[@-Z\\-_]")
# Device folders of the root; any other device path is a read-only system file under root/sysroot.
DEVICE_DIRS = ("config", "mnt/mmc", "usr/customer", "misc", "oem", "tmp", "var/run", "sim")


def default_binary():
    build = os.environ.get("QZ_BUILD_DIR") or str(REPO / "build" / "asan")
    return os.path.join(build, "qzcore")


def strip_ansi(text):
    return ANSI_RE.sub("", text)


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def _cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


class Device:
    def __init__(self, root, mcu=None, binary=None, ttys=None, attach_tty=True, echo=None, modem=None):
        """root: the device root folder (made and filled from sim/rootfs when it lacks the device folders).
        mcu: a started McuSim, bound at /dev/ttyS3 unless attach_tty is false (the device then has no serial
        port). ttys: more {device path: host pty path}, e.g. the modem's /dev/ttyUSB2. echo: called with each
        piece of console text as it comes (on the reader thread). modem: a started ModemSim (sim/modem), bound
        at /dev/ttyUSB2 and attached to this root (its data socket, and its USB supply follows GPIO pad 4)."""
        self.root = pathlib.Path(root)
        self.mcu = mcu
        self.attach_tty = attach_tty
        self.echo = echo
        self.binary = str(binary or default_binary())
        self.ttys = dict(ttys or {})
        self.log_path = self.root.with_name(self.root.name + ".log")
        self.proc = None
        self.argv = None
        self._text = ""
        self._lock = threading.Condition()
        self._reader = None
        self._log = None
        self._peers = []
        subprocess.run([str(DEVBOX), "init", "--root", str(self.root)], check=True)
        # The MCU's boot loader follows the reset line through the device's GPIO record.
        if self.mcu is not None and hasattr(self.mcu, "watch_gpio"):
            self.mcu.watch_gpio(self.path("/sim/gpio.log"))
        self.modem = modem
        if modem is not None:
            self.ttys.setdefault("/dev/ttyUSB2", modem.tty_path)
            modem.attach(self.root)

    # -- files --------------------------------------------------------------------------------------------

    def path(self, device_path):
        """Host path of a device path, e.g. path("/config/sys.conf") -> root/config/sys.conf. Paths outside
        the device folders are system files the sandbox shows read-only (root/sysroot/...)."""
        p = "/" + str(device_path).lstrip("/")
        rel = os.path.normpath(p).lstrip("/")
        if rel.startswith(".."):
            raise ValueError("not a device path: %s" % device_path)
        for d in DEVICE_DIRS:
            if rel == d or rel.startswith(d + "/"):
                return self.root / rel
        return self.root / "sysroot" / rel

    def cmd_log(self):
        """Lines the stand-in tools recorded in /sim/cmd.log."""
        try:
            return self.path("/sim/cmd.log").read_text().splitlines()
        except FileNotFoundError:
            return []

    # -- life cycle ---------------------------------------------------------------------------------------

    def start(self, args=None, cmd=None, stdin=subprocess.DEVNULL):
        """Starts the device; returns the output position at the start (for wait_output's after=).
        cmd replaces the device command line (the binary and args)."""
        if self.running:
            raise RuntimeError("the device is running")
        if cmd is None:
            if not os.path.isfile(self.binary):
                raise FileNotFoundError("device binary %s is missing (build it, or set QZ_BUILD_DIR)" % self.binary)
            cmd = [self.binary] + list(args or [])
        self.argv = [str(a) for a in cmd]
        line = [str(DEVBOX), "run", "--root", str(self.root)]
        ttys = dict(self.ttys)
        if self.mcu is not None and self.attach_tty:
            ttys.setdefault("/dev/ttyS3", self.mcu.tty_path)
        for dev, host in ttys.items():
            line += ["--tty", "%s=%s" % (dev, host)]
        line += ["--"] + self.argv
        mark = len(self.output())
        self._log = open(self.log_path, "ab")
        self._log.write(("--- start: %s\n" % " ".join(self.argv)).encode())
        self._log.flush()
        # Own session: a Ctrl-C in the terminal running pytest does not reach the device directly.
        self.proc = subprocess.Popen(line, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self._reader = threading.Thread(target=self._read, args=(self.proc, self._log), daemon=True)
        self._reader.start()
        return mark

    def _read(self, proc, log):
        dec = codecs.getincrementaldecoder("utf-8")(errors="replace")
        while True:
            data = proc.stdout.read1(65536)
            if not data:
                break
            log.write(data)
            log.flush()
            self._add(dec.decode(data))
        self._add(dec.decode(b"", final=True))
        log.close()

    def _add(self, text):
        with self._lock:
            self._text += text
            self._lock.notify_all()
        if self.echo and text:
            self.echo(text)

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def pid(self, timeout=30):
        """Host pid of the device process itself (the command inside the sandbox), once it runs."""
        deadline = time.monotonic() + timeout
        want = self.argv
        while True:
            if self.proc is None:
                raise RuntimeError("the device was not started")
            found = self._find_pid(want)
            if found:
                return found
            if self.proc.poll() is not None:
                raise RuntimeError("the device is not running (status %s)" % self.proc.returncode)
            if time.monotonic() >= deadline:
                raise TimeoutError("device process %s not found under devbox pid %d" % (want[0], self.proc.pid))
            time.sleep(0.02)

    def _find_pid(self, want):
        # devbox -> bwrap -> sandbox init -> the command (after the sandbox's own start-up lines).
        todo = [self.proc.pid]
        seen = 0
        while todo and seen < 64:
            pid = todo.pop(0)
            seen += 1
            argv = _cmdline(pid)
            if argv and pid != self.proc.pid and self._is_device(argv, want):
                return pid
            todo.extend(_children(pid))
        return None

    @staticmethod
    def _is_device(argv, want):
        return (os.path.basename(argv[0]) == os.path.basename(want[0]) and argv[1:] == want[1:]
                and argv[:1] != ["bwrap"])

    def signal(self, sig):
        os.kill(self.pid(), sig)

    def wait_exit(self, timeout=20):
        """Waits for the end of the run; the device's exit status (128 + n after signal n)."""
        if self.proc is None:
            raise RuntimeError("the device was not started")
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("device still running after %.0f s; output tail:\n%s" % (timeout, self.tail()))
        self._reader.join(5)
        self._stop_peers()
        return rc

    def stop(self, grace=10):
        """Ends the run: SIGTERM (passed on to the device), SIGKILL after the grace period. Returns the status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            try:
                self.proc.send_signal(signal.SIGTERM)
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.kill()
        rc = self.proc.wait()
        if self._reader:
            self._reader.join(5)
        self._stop_peers()
        return rc

    def kill(self):
        """SIGKILL to the device process and the sandbox (no orderly end)."""
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            pid = self._find_pid(self.argv)
            if pid:
                os.kill(pid, signal.SIGKILL)
            self.proc.wait(3)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.proc.poll() is None:
            # bwrap's --die-with-parent ends the sandbox with it.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.wait()

    # -- output -------------------------------------------------------------------------------------------

    def output(self):
        """Console text of every run so far (ANSI escapes kept)."""
        with self._lock:
            return self._text

    def plain_output(self):
        return strip_ansi(self.output())

    def tail(self, lines=60):
        return "\n".join(self.plain_output().splitlines()[-lines:])

    def mark(self):
        """Current output position, for wait_output(after=...)."""
        return len(self.output())

    def wait_output(self, regex, timeout=10, after=0, plain=False):
        """The first match of regex in the output from position after on (positions of the raw text, or of
        plain_output() with plain=True); the match's end() can be the next after=. Raises TimeoutError with the
        output tail, also when the device ends without the text."""
        pat = re.compile(regex, re.MULTILINE) if isinstance(regex, str) else regex
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                text = strip_ansi(self._text) if plain else self._text
                m = pat.search(text, after)
                if m:
                    return m
                left = deadline - time.monotonic()
                ended = self.proc is None or (self.proc.poll() is not None and not self._reader.is_alive())
                if left <= 0 or ended:
                    why = "device ended (status %s)" % self.proc.returncode if ended and self.proc else \
                        "%.1f s passed" % timeout
                    raise TimeoutError("no match for %r: %s; output tail:\n%s" %
                                       (pat.pattern, why, "\n".join(strip_ansi(text).splitlines()[-40:])))
                self._lock.wait(min(left, 0.2))

    # -- peers in the device's network ---------------------------------------------------------------------

    def spawn(self, argv, **popen_args):
        """Starts a command in the device's namespaces (network, mounts: it sees the device's paths, uid 0)
        while the device runs; stopped with the device. Returns the Popen."""
        target = self.pid()
        line = ["nsenter", "-t", str(target), "-U", "-n", "-m", "--preserve-credentials", "--"] + [str(a) for a in argv]
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        popen_args.setdefault("start_new_session", True)
        p = subprocess.Popen(line, **popen_args)
        self._peers.append(p)
        return p

    def forward(self, port, timeout=5):
        """Makes the device's TCP port (on its loopback) reachable at 127.0.0.1:<returned port> on the host."""
        sock = "fwd-%d" % port
        host_sock = self.path("/sim/" + sock)
        self.spawn(["socat", "UNIX-LISTEN:/sim/%s,fork,unlink-early" % sock, "TCP:127.0.0.1:%d" % port],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not host_sock.exists():
            if time.monotonic() > deadline:
                raise TimeoutError("forwarder for port %d did not start" % port)
            time.sleep(0.02)
        for _ in range(20):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            host_port = s.getsockname()[1]
            s.close()
            # Relative socket path: the root's path may be longer than a socket address allows.
            p = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,fork,reuseaddr" % host_port,
                                  "UNIX-CONNECT:%s" % sock], cwd=str(host_sock.parent),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
            self._peers.append(p)
            if self._listening(host_port, p, deadline):
                return host_port
        raise RuntimeError("no local port for the forwarder of device port %d" % port)

    @staticmethod
    def _listening(port, proc, deadline):
        while time.monotonic() < deadline and proc.poll() is None:
            with open("/proc/net/tcp") as f:
                if any(l.split()[1] == "0100007F:%04X" % port and l.split()[3] == "0A" for l in f.readlines()[1:]):
                    return True
            time.sleep(0.02)
        return False

    def _stop_peers(self):
        for p in self._peers:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(3)
                except (OSError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except OSError:
                        pass
                    p.wait()
        self._peers = []
