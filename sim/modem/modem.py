"""Simulated LTE modem (a Quectel EG95 as the camera carries it) on a pseudo-terminal.

The device sees the pty's slave at /dev/ttyUSB2 (its AT port). ModemSim answers the AT commands of the table in
commands.py (at.py) from its state, sends the modem's own reports when their causes happen, and records every line
both ways with its time (journal()). It is a separate process or thread that outlives the device's runs: the
modem stays powered and registered while the system-on-chip sleeps.

USB and the reset line. GPIO_4G_VBUS (the SoC's pad 4) is the modem's USB supply: attach(root) follows the
device's GPIO record <root>/sim/gpio.log (lines "<monotonic ms> <pad> <value>") and the AT port exists only
while the pad is high (it appears usb_delay seconds after the pad goes high). Without a USB supply the modem
itself keeps running: its registration, SIM state and data context stay as they are. A port that "vanishes"
is a pty hung up (every open descriptor of the device reads end-of-file) and then locked (opens fail with
EBUSY) until it "returns". reset() and unplug()/plug() restart the modem: the port vanishes, and when it
returns the modem starts afresh (echo on, no session settings, SIM locked again, "RDY" after boot_delay, then
registration after reg_delay).

The data path (data.py). The dial-up client of the device (sim/bin/quectel-CM, a stand-in) asks for a data call over
<root>/sim/modem.sock ("DIAL <cid>"); the call comes up while the modem is registered with the radio on and
USB present: the client is told "UP <address> <prefix> <gateway>", the data context shows that address (AT+
CGPADDR) and the DHCP stand-in (sim/bin/udhcpc) gets it as its lease ("LEASE"). wwan0 is one end of a veth pair
whose other end lies in a network namespace of its own (the operator's side, sim/bin/.wwan-far): it holds the
gateway and the hosts in `hosts`, which answer pings. stall_data() makes the operator's network stop
forwarding (its hosts are unreachable; the gateway, the modem's own side, still answers) until the radio is
switched off and on again or the modem restarts.

Tests drive the modem through the methods below (set_sim, set_registration, set_cell, inject, incoming_call,
incoming_sms, unplug, plug, reset, stall_data); a person through `python3 -m modem` (see __main__.py).
"""

import dataclasses
import fcntl
import heapq
import os
import re
import select
import termios
import threading
import time
import tty

from .at import TABLE, AtCommands
from .data import DataPath
from .states import (DENIED, HOME, NOT_REGISTERED, PIN_ATTEMPTS, PUK_ATTEMPTS, RAT_ACT, RAT_DOMAINS, SEARCHING,
                     SIM_MODES, SOCKET_NAME, registered)

TIOCVHANGUP = 0x5437
VBUS_PAD = 4
POLL = 0.02


@dataclasses.dataclass
class Line:
    t: float    # time.monotonic()
    dir: str    # "rx": from the SoC, "tx": to the SoC, "ev": the modem's own event
    text: str
    index: int = -1

    def describe(self, t0=0.0):
        arrow = {"rx": "<-", "tx": "->", "ev": "**"}[self.dir]
        return "%9.3f MODEM %s %s" % (self.t - t0, arrow, self.text)


class ModemSim(AtCommands, DataPath):
    """The modem on a pty. Keyword arguments set its identities, SIM, network and data path (see __init__)."""

    def __init__(self, log=None, imei="866123045678901", imsi="262011234567890", iccid="89490200001234567890",
                 operator="Sim Operator", version="EG95EXGAR08A02M1G",
                 version_detail="EG95EXGAR08A02M1G_01.001.01.001", sim="ready", pin="1234", puk="12345678",
                 registration=HOME, rat="LTE", mcc=262, mnc=1, tac=0x1A2B, cell=0x1A2D001, rsrp=-95, sinr=15,
                 pdp_address="10.64.1.2", gateway="10.64.1.1", prefix=30, hosts=("10.64.0.1",),
                 reg_delay=0.3, usb_delay=0.2, boot_delay=0.5):
        if sim not in SIM_MODES:
            raise ValueError("sim is one of %s" % (SIM_MODES,))
        self.imei, self.imsi, self.iccid = imei, imsi, iccid
        self.operator, self.version, self.version_detail = operator, version, version_detail
        self.rat, self.mcc, self.mnc, self.tac, self.cell = rat, mcc, mnc, tac, cell
        self.rsrp, self.sinr = rsrp, sinr
        self.pdp_address, self.gateway, self.prefix, self.hosts = pdp_address, gateway, prefix, tuple(hosts)
        self.reg_delay, self.usb_delay, self.boot_delay = reg_delay, usb_delay, boot_delay
        self._log_arg = log
        self._log = None
        self._own_log = False
        self._lock = threading.RLock()
        self._cond = threading.Condition(self._lock)
        self._journal = []
        self.t0 = time.monotonic()
        self._master = self._slave = None
        self.tty_path = None
        self._running = False
        self._threads = []
        self._timers = []
        self._timer_seq = 0
        self._reg_gen = 0
        # USB and power.
        self.usb = True
        self._follow_vbus = False
        self.vbus = None
        self._gpio_path = None
        self._gpio_pos = 0
        self.booting = False
        # Session settings (lost when the modem restarts).
        self._reset_session()
        # Radio, SIM and network.
        self.cfun = 1
        self.sim_mode = sim
        self.pin, self.puk = pin, puk
        self.pin_attempts, self.puk_attempts = PIN_ATTEMPTS, PUK_ATTEMPTS
        self._unlocked = False
        self.sim_powered = True
        self.network = registration
        self.stat = registration if self._may_register() else self._idle_stat()
        self.scan_mode = 0
        self.apn = {}
        # Data path.
        self.qiact = set()
        self.call_up = False
        self.stalled = False
        self._dial_clients = []
        self._far_clients = []
        self._server = None
        self._root = None
        self._dirfd = None
        self.calls = []

    # -- life cycle ---------------------------------------------------------------------------------------

    def start(self):
        if self._running:
            return self
        self._master, self._slave = os.openpty()
        tty.setraw(self._master)
        tty.setraw(self._slave)
        os.set_blocking(self._master, False)
        self.tty_path = os.ttyname(self._slave)
        if isinstance(self._log_arg, (str, os.PathLike)):
            self._log = open(self._log_arg, "a", buffering=1)
            self._own_log = True
        else:
            self._log = self._log_arg
        self.t0 = time.monotonic()
        self._running = True
        for target, name in ((self._reader, "ModemSim"), (self._clock, "ModemClock")):
            t = threading.Thread(target=target, name=name, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def attach(self, root, follow_vbus=True):
        """Binds the modem to a device root: the data socket <root>/sim/modem.sock and, with follow_vbus, the
        USB supply from <root>/sim/gpio.log (the port is absent until pad 4 goes high)."""
        with self._lock:
            self._root = str(root)
            sim_dir = os.path.join(self._root, "sim")
            os.makedirs(sim_dir, exist_ok=True)
            self._serve(sim_dir)
            if follow_vbus:
                self._follow_vbus = True
                self._gpio_path = os.path.join(sim_dir, "gpio.log")
                try:
                    self._gpio_pos = os.path.getsize(self._gpio_path)
                except OSError:
                    self._gpio_pos = 0
                if self.vbus is None:
                    self._usb_off(reboot=False)
        return self

    def stop(self):
        self._running = False
        for t in self._threads:
            t.join(2)
        self._threads = []
        with self._lock:
            for c in self._dial_clients + self._far_clients:
                try:
                    c.close()
                except OSError:
                    pass
            self._dial_clients, self._far_clients = [], []
            if self._server:
                self._server.close()
                self._server = None
                try:
                    os.unlink(os.path.join(self._root, "sim", SOCKET_NAME))
                except OSError:
                    pass
            if self._dirfd is not None:
                os.close(self._dirfd)
                self._dirfd = None
            for fd in (self._master, self._slave):
                if fd is not None:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
            self._master = self._slave = None
        if self._own_log and self._log:
            self._log.close()
        self._log = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- journal ------------------------------------------------------------------------------------------

    def journal(self, after=0):
        """Every line so far (a copy), from index after on."""
        with self._lock:
            return list(self._journal[after:])

    def mark(self):
        with self._lock:
            return len(self._journal)

    def commands(self, after=0):
        """The command lines the SoC sent."""
        return [l.text for l in self.journal(after) if l.dir == "rx"]

    def count(self, pattern, after=0, direction="rx"):
        rx = re.compile(pattern)
        return sum(1 for l in self.journal(after) if l.dir == direction and rx.search(l.text))

    def wait_line(self, pattern, timeout=10, after=0, direction="rx"):
        """The first journal line (index >= after, of that direction) matching pattern; TimeoutError otherwise."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for l in self._journal[after:]:
                    if l.dir == direction and rx.search(l.text):
                        return l
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(min(left, 0.2))
        tail = "\n".join(l.describe(self.t0) for l in self.journal()[-30:])
        raise TimeoutError("no %s line %r within %.1f s; journal tail:\n%s" % (direction, pattern, timeout, tail))

    def _note(self, direction, text):
        with self._cond:
            line = Line(time.monotonic(), direction, text, len(self._journal))
            self._journal.append(line)
            self._cond.notify_all()
        if self._log:
            try:
                self._log.write(line.describe(self.t0) + "\n")
                self._log.flush()
            except (OSError, ValueError):
                pass

    # -- controls for tests and people ----------------------------------------------------------------------

    def set_sim(self, mode, pin=None):
        """SIM state: "ready" (no PIN lock), "pin" (asks the PIN at every start), "puk", "absent", "failure",
        "busy". pin changes the right PIN."""
        if mode not in SIM_MODES:
            raise ValueError("sim is one of %s" % (SIM_MODES,))
        with self._lock:
            before = self._sim_code()
            self.sim_mode = mode
            if pin is not None:
                self.pin = pin
            if mode == "pin":
                self._unlocked = False
                self.pin_attempts = PIN_ATTEMPTS
            self._note("ev", "sim %s" % mode)
            if self._sim_code() != before and self._sim_code() is not None:
                self._urc("+CPIN: %s" % self._sim_code())
            self._reevaluate()

    def set_registration(self, stat):
        """The network's answer to the modem: HOME (1) or ROAMING (5) registers it (after reg_delay, when the
        radio is on and the SIM ready); 0, 2 or 3 deregister it at once."""
        with self._lock:
            self.network = int(stat)
            self._note("ev", "network %d" % self.network)
            self._reevaluate()

    def set_cell(self, cell=None, tac=None):
        """A new serving cell: reported with an unchanged registration state."""
        with self._lock:
            if cell is not None:
                self.cell = cell
            if tac is not None:
                self.tac = tac
            self._note("ev", "cell %X tac %X" % (self.cell, self.tac))
            self._send_reg_urcs()

    def inject(self, text):
        """Sends a report line as the modem would."""
        with self._lock:
            self._urc(text)

    def incoming_call(self, number="+491701234567"):
        with self._lock:
            self._urc("RING")
            self._urc('+CLCC: 1,1,4,0,0,"%s",145' % number)

    def incoming_sms(self, index=1):
        with self._lock:
            self._urc('+CMTI: "SM",%d' % index)

    def stall_data(self, stalled=True):
        """The operator's network stops forwarding to its hosts (until the radio is switched off and on, or a
        restart)."""
        with self._lock:
            self.stalled = stalled
            self._note("ev", "data path %s" % ("stalled" if stalled else "flowing"))
            self._push_far("BLOCK" if stalled else "UNBLOCK")

    def unplug(self):
        """The modem restarts and its USB port vanishes until plug()."""
        with self._lock:
            self._note("ev", "unplug")
            self._usb_off(reboot=True)

    def plug(self):
        with self._lock:
            self._note("ev", "plug")
            self._usb_on()

    def reset(self, down=1.0):
        """The modem restarts: the port vanishes for `down` seconds (and while the USB supply is off)."""
        with self._lock:
            self._note("ev", "reset")
            self._usb_off(reboot=True)
            self.later(down, self._usb_on_if_supplied)

    def state(self):
        """A summary of the modem's state (for a person)."""
        with self._lock:
            return ("usb=%s booting=%s cfun=%d sim=%s(%s, %d PIN attempts) network=%d stat=%d rat=%s cell=%X "
                    "call=%s pdp=%s stalled=%s apn=%s" %
                    (self.usb, self.booting, self.cfun, self.sim_mode, self._sim_code(), self.pin_attempts,
                     self.network, self.stat, self.rat, self.cell, self.call_up, self._pdp_active(), self.stalled,
                     {k: v[1] for k, v in self.apn.items()}))

    # -- timers -------------------------------------------------------------------------------------------

    def later(self, delay, fn, *args):
        """Runs fn(*args) under the modem's lock after delay seconds."""
        with self._lock:
            self._timer_seq += 1
            heapq.heappush(self._timers, (time.monotonic() + delay, self._timer_seq, fn, args))

    def _clock(self):
        while self._running:
            due = []
            with self._lock:
                now = time.monotonic()
                while self._timers and self._timers[0][0] <= now:
                    due.append(heapq.heappop(self._timers))
                for _, _, fn, args in due:
                    try:
                        fn(*args)
                    except Exception as e:  # a scripted step must not stop the clock
                        self._note("ev", "timer failed: %r" % (e,))
            self._poll_gpio()
            time.sleep(POLL)

    # -- USB supply and restarts --------------------------------------------------------------------------

    def _poll_gpio(self):
        path = self._gpio_path
        if not path:
            return
        try:
            size = os.path.getsize(path)
        except OSError:
            return
        if size < self._gpio_pos:
            self._gpio_pos = 0
        if size == self._gpio_pos:
            return
        try:
            with open(path, "rb") as f:
                f.seek(self._gpio_pos)
                chunk = f.read(size - self._gpio_pos)
        except OSError:
            return
        end = chunk.rfind(b"\n")
        if end < 0:
            return
        self._gpio_pos += end + 1
        for raw in chunk[:end].splitlines():
            words = raw.split()
            if len(words) >= 2 and words[-2] == b"%d" % VBUS_PAD and words[-1].isdigit():
                self.on_vbus(int(words[-1]))

    def on_vbus(self, value):
        """The USB supply driven to value (also callable by a test without a GPIO record)."""
        with self._lock:
            self.vbus = 1 if value else 0
            self._note("ev", "vbus %d" % self.vbus)
            if self.vbus:
                self.later(self.usb_delay, self._usb_on_if_supplied)
            else:
                self._usb_off(reboot=False)

    def _usb_on_if_supplied(self):
        if not self._follow_vbus or self.vbus:
            self._usb_on()

    def _usb_off(self, reboot):
        if self.usb:
            self.usb = False
            slave = self._slave
            # Lock first (the device's re-opens fail from here on), then hang up every open descriptor; ours
            # is hung up too and is replaced, so that the master never sees the port unused.
            fcntl.ioctl(slave, termios.TIOCEXCL)
            try:
                fcntl.ioctl(slave, TIOCVHANGUP)
            except OSError as e:
                self._note("ev", "hang-up failed: %s" % e)
            os.close(slave)
            self._slave = os.open(self.tty_path, os.O_RDWR | os.O_NOCTTY)
            self._note("ev", "usb off")
            self._update_call()
            self._push_far("GONE")
        if reboot:
            self._restart()

    def _usb_on(self):
        if self.usb:
            return
        tty.setraw(self._slave)
        termios.tcflush(self._slave, termios.TCIOFLUSH)
        fcntl.ioctl(self._slave, termios.TIOCNXCL)
        self.usb = True
        self._note("ev", "usb on")
        if self.booting:
            self.later(self.boot_delay, self._boot_done)
        self._update_call()

    def _restart(self):
        self.booting = True
        self._reset_session()
        self.cfun = 1
        self._unlocked = False
        self.sim_powered = False
        self.qiact.clear()
        self.stalled = False
        self._reg_gen += 1
        self.stat = NOT_REGISTERED
        self._update_call()
        self._note("ev", "restarting")

    def _boot_done(self):
        if not self.booting:
            return
        self.booting = False
        self.sim_powered = True
        self._urc("RDY")
        self._urc("+CFUN: 1")
        if self._sim_code():
            self._urc("+CPIN: %s" % self._sim_code())
        self._urc("+QUSIM: 1")
        self._urc("+QIND: SMS DONE")
        self._reevaluate()

    def _reset_session(self):
        self.echo = True
        self.cmee = 0
        self.reg_n = {"CREG": 0, "CGREG": 0, "CEREG": 0}
        self.urc_cache = 0

    # -- SIM and registration -----------------------------------------------------------------------------

    def _sim_code(self):
        """The +CPIN code of the SIM, or None when +CPIN? answers an error."""
        if not self.sim_powered or self.sim_mode in ("absent", "failure", "busy"):
            return None
        if self.sim_mode == "puk":
            return "SIM PUK"
        if self.sim_mode == "pin" and not self._unlocked:
            return "SIM PIN"
        return "READY"

    def _sim_error(self):
        if not self.sim_powered:
            return 13
        return {"absent": 10, "failure": 13, "busy": 14}.get(self.sim_mode, 13)

    def _may_register(self):
        return (not self.booting and self.cfun == 1 and self._sim_code() == "READY" and
                registered(self.network))

    def _idle_stat(self):
        if self.cfun != 1 or self.booting:
            return NOT_REGISTERED
        if self._sim_code() != "READY":
            return NOT_REGISTERED
        return self.network if self.network in (NOT_REGISTERED, SEARCHING, DENIED) else SEARCHING

    def _reevaluate(self):
        """Moves the registration towards what radio, SIM and network allow."""
        if self._may_register():
            if not registered(self.stat):
                self._reg_gen += 1
                gen = self._reg_gen
                self.later(self.reg_delay, self._register, gen)
            elif self.stat != self.network:
                self._set_stat(self.network)
        else:
            self._reg_gen += 1
            self._set_stat(self._idle_stat())

    def _register(self, gen):
        if gen == self._reg_gen and self._may_register():
            self._set_stat(self.network)

    def _set_stat(self, stat):
        if stat == self.stat:
            return
        self.stat = stat
        self._send_reg_urcs()
        self._update_call()

    def _reg_fields(self, domain):
        """<stat>[,"<lac/tac>","<ci>",<act>] of a domain as the modem reports them with <n> 2."""
        stat = self.stat if domain in RAT_DOMAINS.get(self.rat, ()) else NOT_REGISTERED
        if registered(stat) and self.reg_n[domain] == 2:
            return '%d,"%X","%X",%d' % (stat, self.tac, self.cell, RAT_ACT.get(self.rat, 7))
        return "%d" % stat

    def _send_reg_urcs(self):
        for domain in RAT_DOMAINS.get(self.rat, ()):
            if self.reg_n[domain]:
                self._urc("+%s: %s" % (domain, self._reg_fields(domain)))

    # -- the AT port --------------------------------------------------------------------------------------

    def _write(self, data):
        fd = self._master
        if fd is None:
            return False
        view = memoryview(data)
        deadline = time.monotonic() + 0.5
        while view:
            try:
                n = os.write(fd, view)
                view = view[n:]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    return False  # no one reads the port: the rest is lost
                select.select([], [fd], [], 0.05)
            except OSError:
                return False
        return True

    def _urc(self, text):
        """A report line, sent only while the port exists."""
        if not self.usb:
            return
        self._note("tx", text)
        self._write(("\r\n%s\r\n" % text).encode("latin-1"))

    def _answer(self, lines):
        for text in lines:
            self._note("tx", text)
        self._write(b"".join(("\r\n%s\r\n" % t).encode("latin-1") for t in lines))

    def _reader(self):
        buf = b""
        while self._running:
            try:
                r, _, _ = select.select([self._master], [], [], 0.1)
            except (OSError, ValueError):
                break
            if not r:
                continue
            try:
                data = os.read(self._master, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                # EIO: for a moment no slave descriptor is open (the port is being hung up and replaced).
                time.sleep(POLL)
                continue
            with self._lock:
                if not self.usb or self.booting:
                    buf = b""  # no one can reach a port that does not exist, nor a modem still starting
                    continue
                buf += data
                while True:
                    cut = min((i for i in (buf.find(b"\r"), buf.find(b"\n")) if i >= 0), default=-1)
                    if cut < 0:
                        break
                    raw, buf = buf[:cut], buf[cut + 1:]
                    if raw:
                        self._command(raw.decode("latin-1"))
                if len(buf) > 4096:
                    buf = b""

    def _command(self, line):
        self._note("rx", line)
        if self.echo:
            self._write((line + "\r").encode("latin-1"))
        for pattern, method, _ in TABLE:
            m = pattern.fullmatch(line)
            if m:
                self._answer(getattr(self, "at_" + method)(**m.groupdict()))
                return
        self._answer(["ERROR"])

    def _cme(self, code):
        return ["+CME ERROR: %d" % code] if self.cmee else ["ERROR"]
