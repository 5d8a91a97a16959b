"""The MCU's boot loader: receives a new firmware image from the SoC by YMODEM over the serial line.

How the simulator sees the reset line. The MCU's reset input is the SoC's GPIO pad 6. The device's GPIO
layer appends every value it drives to <root>/sim/gpio.log, one line "<monotonic ms> <pad> <value>".
BootLoader.watch(path) tails that file (every 20 ms, from its end at the time the watch starts, again from
the start when the file is replaced). Pad 6 driven to 1 holds the MCU in reset: it sends nothing and hears
nothing. Pad 6 driven back to 0 starts the boot loader:

  - it sends 'C' at once and every C_INTERVAL seconds until block 0 comes, for at most WINDOW seconds; then
    it boots the firmware it has (a plain reset);
  - the first bytes from the SoC decide: a YMODEM block 0 starts with SOH 0x00 0xFF, which no frame of the
    message link can (the frame length would be above 256), so anything else means the SoC is not
    flashing: the loader boots the old firmware and hands those bytes on to the frame parser;
  - every good packet is answered with ACK and 'C' in one write, a damaged one (wrong complement, CRC, or
    a partial packet followed by C_INTERVAL of silence) with NAK after dropping what it holds;
  - EOT is answered with a lone ACK when the image is whole: the size announced in block 0 arrived, the
    padding is zeros, and it equals `expect` when that is set; otherwise with NAK. A whole image is booted
    at once: McuSim.version becomes the first 18 characters of the name in block 0. Anything else keeps
    the old firmware (the loader writes a staging area and only then swaps).

Faults (BootLoader.fault): "silent" sends no 'C' (a dead boot loader); "bad_block" answers data block
`fault_block` (counted from 1, not wrapped) with NAK `fault_count` times before taking it (9 or more fails
the SoC's transfer); "cancel" answers data block `fault_block` with CAN CAN and gives up. A slow flash:
`answer_delay` seconds pass before each packet's answer. A noisy line: `noise_in_reset` (bytes, e.g. a
frame from encode_frame) reaches the SoC half-way through the reset pulse, as the floating transmit line of
an MCU held in reset may give; the SoC finds it in its port when the transfer begins.

Every loader run is kept in .sessions (Session records) for tests: the received image, the block numbers
in order, NAKs sent, stray bytes (bytes that were no part of the transfer), and the outcome.
"""

import dataclasses
import os
import threading
import time

RESET_PAD = 6
SOH, EOT, ACK, NAK, CAN = 0x01, 0x04, 0x06, 0x15, 0x18
C = 0x43
DATA_SIZE = 128
PACKET_SIZE = 3 + DATA_SIZE + 2
VERSION_LEN = 18

#: Seconds between the loader's 'C's while it waits for block 0.
C_INTERVAL = 0.5
#: Seconds the loader waits for block 0 before it boots the old firmware.
WINDOW = 2.0
#: Seconds of silence after which a transfer under way is given up.
IDLE_TIMEOUT = 10.0
POLL = 0.02


def crc16_xmodem(data):
    """CRC-16/XMODEM: crc16_xmodem(b"123456789") == 0x31C3."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def parse_header(data):
    """(name, size) from block 0's data; size None when the digits are missing or not decimal."""
    name, _, rest = bytes(data).partition(b"\0")
    digits = rest.split(b"\0", 1)[0]
    size = int(digits) if digits.isdigit() else None
    return name.decode("latin-1"), size


@dataclasses.dataclass
class Session:
    t: float                      # time.monotonic() when the loader started
    name: str = ""                # from block 0
    size: int = None              # announced in block 0
    data: bytearray = dataclasses.field(default_factory=bytearray)
    blocks: list = dataclasses.field(default_factory=list)   # block numbers accepted, in order (block 0 first)
    naks: int = 0
    stray: int = 0
    result: str = None            # None while running; "ok", "no transfer", "bad image", "cancelled",
                                  # "aborted" (silence or a new reset), "frames" (the SoC was not flashing)

    @property
    def image(self):
        """The received image, cut to the announced size."""
        return bytes(self.data[:self.size or 0])


class BootLoader:
    def __init__(self, sim, fault=None, expect=None):
        self.sim = sim
        self.fault = fault
        self.fault_block = 1
        self.fault_count = 9
        self.expect = expect
        self.answer_delay = 0.0
        self.noise_in_reset = None
        self._noise_at = None
        self.sessions = []
        self.stray_in_reset = 0   # bytes the SoC sent while it held the MCU in reset
        self._lock = threading.RLock()
        self._state = "run"       # "run" | "reset" | "loader"
        self._session = None
        self._buf = bytearray()
        self._phase = None        # "header" | "data"
        self._expected = 1
        self._index = 0           # data blocks taken, not wrapped
        self._fault_naks = 0
        self._next_c = 0.0
        self._deadline = 0.0
        self._last_rx = 0.0
        self._path = None
        self._pos = 0
        self._running = False
        self._thread = None
        self._cond = threading.Condition(self._lock)

    # -- watching the reset line ------------------------------------------------------------------------

    def watch(self, path):
        """Follows the device's GPIO record at path (host path of /sim/gpio.log)."""
        with self._lock:
            self._path = str(path)
            try:
                self._pos = os.path.getsize(self._path)
            except OSError:
                self._pos = 0
            if not self._running:
                self._running = True
                self._thread = threading.Thread(target=self._loop, name="McuBoot", daemon=True)
                self._thread.start()

    def stop(self):
        self._running = False
        if self._thread:
            self._thread.join(2)
            self._thread = None

    def owns_line(self):
        """True while the MCU is held in reset or its boot loader runs (no frames either way)."""
        return self._state != "run"

    def wait_done(self, timeout=30, count=1):
        """Waits until `count` loader runs have ended; the last of them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                done = [s for s in self.sessions if s.result is not None]
                if len(done) >= count:
                    return done[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d boot loader runs ended within %.0f s (%s)" %
                                       (len(done), count, timeout, self.sessions))
                self._cond.wait(min(left, 0.2))

    def _loop(self):
        while self._running:
            self._poll_gpio()
            with self._lock:
                self._tick(time.monotonic())
            time.sleep(POLL)

    def _poll_gpio(self):
        try:
            size = os.path.getsize(self._path)
        except (OSError, TypeError):
            return
        if size < self._pos:
            self._pos = 0
        if size == self._pos:
            return
        try:
            with open(self._path, "rb") as f:
                f.seek(self._pos)
                chunk = f.read(size - self._pos)
        except OSError:
            return
        end = chunk.rfind(b"\n")
        if end < 0:
            return
        self._pos += end + 1
        for line in chunk[:end].splitlines():
            words = line.split()
            if len(words) >= 2 and words[-2].isdigit() and words[-1].isdigit():
                self.on_pad(int(words[-2]), int(words[-1]))

    def on_pad(self, pad, value):
        """A value driven on a pad (also callable by a test that has no GPIO record)."""
        if pad != RESET_PAD:
            return
        with self._lock:
            if value:
                if self._state == "loader":
                    self._end("aborted")
                self._state = "reset"
                self._noise_at = time.monotonic() + 0.5 if self.noise_in_reset else None
                self._note("reset held")
            elif self._state == "reset":
                self._start_loader(time.monotonic())

    # -- the loader ---------------------------------------------------------------------------------------

    def _note(self, text):
        log = getattr(self.sim, "_log", None)
        if log:
            try:
                log.write("%9.3f MCU boot: %s\n" % (time.monotonic() - self.sim.t0, text))
                log.flush()
            except (OSError, ValueError):
                pass

    def _write(self, data):
        try:
            with self.sim._tx_lock:
                self.sim._write(bytes(data))
        except (OSError, RuntimeError, TimeoutError):
            pass

    def _start_loader(self, now):
        self._state = "loader"
        self._session = Session(now)
        self.sessions.append(self._session)
        self._buf.clear()
        self._phase = "header"
        self._expected = 1
        self._index = 0
        self._fault_naks = 0
        self._next_c = now
        self._deadline = now + WINDOW
        self._last_rx = now
        self._note("loader started")
        self._tick(now)

    def _end(self, result, version=None):
        s = self._session
        s.result = result
        if version is not None:
            self.sim.version = version
        self._note("loader ended: %s%s" % (result, ", version %s" % version if version else ""))
        self._state = "run"
        self._session = None
        self._phase = None
        self._cond.notify_all()

    def _tick(self, now):
        if self._state == "reset" and self._noise_at is not None and now >= self._noise_at:
            self._noise_at = None
            self._write(self.noise_in_reset)
            self._note("line noise in reset: %d bytes" % len(self.noise_in_reset))
        if self._state != "loader":
            return
        if self._phase == "header":
            if now >= self._deadline and not self._buf:
                self._end("no transfer")
                return
            if self.fault != "silent" and not self._buf and now >= self._next_c:
                self._write(bytes([C]))
                self._next_c = now + C_INTERVAL
        if self._buf and now - self._last_rx > C_INTERVAL:
            self._nak("partial packet of %d bytes" % len(self._buf))
        elif self._phase == "data" and now - self._last_rx > IDLE_TIMEOUT:
            self._end("aborted")

    def feed(self, data, now=None):
        """Bytes from the SoC while owns_line(); returns the bytes that are frames after all (for the parser)."""
        now = time.monotonic() if now is None else now
        with self._lock:
            if self._state == "reset":
                self.stray_in_reset += len(data)
                return b""
            if self._state != "loader":
                return bytes(data)
            self._buf += data
            self._last_rx = now
            if self._phase == "header" and self._is_frame():
                rest = bytes(self._buf)
                self._buf.clear()
                self._end("frames")
                return rest
            self._process()
            return b""

    def _is_frame(self):
        b = self._buf
        if b[0] != SOH and b[0] != EOT:
            return True
        if b[0] == SOH and len(b) >= 3 and (b[1], b[2]) != (0x00, 0xFF):
            return True
        return False

    def _process(self):
        b = self._buf
        while b and self._state == "loader":
            if b[0] == SOH:
                if len(b) < PACKET_SIZE:
                    return
                packet = bytes(b[:PACKET_SIZE])
                del b[:PACKET_SIZE]
                self._packet(packet)
            elif b[0] == EOT:
                del b[:1]
                self._eot()
            else:
                self._session.stray += 1
                del b[:1]

    def _nak(self, why):
        self._buf.clear()
        self._session.naks += 1
        self._note("NAK (%s)" % why)
        self._write(bytes([NAK]))

    def _packet(self, p):
        if self.answer_delay:
            time.sleep(self.answer_delay)
        block, inverse, data = p[1], p[2], p[3:3 + DATA_SIZE]
        crc = (p[3 + DATA_SIZE] << 8) | p[4 + DATA_SIZE]
        if block + inverse != 255:
            return self._nak("block %d with complement %d" % (block, inverse))
        if crc16_xmodem(data) != crc:
            return self._nak("CRC of block %d" % block)
        s = self._session
        if self._phase == "header":
            if block != 0:
                return self._nak("block %d before block 0" % block)
            s.name, s.size = parse_header(data)
            s.blocks.append(0)
            self._phase = "data"
            self._write(bytes([ACK, C]))
            return
        if s.blocks and block == s.blocks[-1] and block != self._expected:
            self._write(bytes([ACK, C]))   # our answer was lost: take it again, keep one copy
            return
        if block != self._expected:
            return self._nak("block %d where %d was due" % (block, self._expected))
        index = self._index + 1
        if index == self.fault_block and self.fault == "bad_block" and self._fault_naks < self.fault_count:
            self._fault_naks += 1
            return self._nak("injected fault on data block %d" % index)
        if index == self.fault_block and self.fault == "cancel":
            self._write(bytes([CAN, CAN]))
            return self._end("cancelled")
        self._index = index
        s.blocks.append(block)
        s.data += data
        self._expected = (block + 1) & 0xFF
        self._write(bytes([ACK, C]))

    def _eot(self):
        s = self._session
        if self._phase != "data":
            return self._nak("EOT before block 0")
        size = s.size
        # The blocks hold the image and less than one block of zero padding.
        whole = size is not None and size <= len(s.data) < size + DATA_SIZE and not any(s.data[size:])
        if whole and self.expect is not None:
            whole = s.image == bytes(self.expect)
        if not whole:
            self._write(bytes([NAK]))
            return self._end("bad image")
        self._write(bytes([ACK]))
        self._end("ok", version=s.name[:VERSION_LEN])
