"""The simulated media pipeline of a device: its controls and the stamps of its JPEG frames.

    media = Media(dev)                      # before or after dev.start(); commands wait while the device runs
    media.object("car", 0.5, 0.5, 0.2, 0.2, conf=0.9)
    media.set("dla.delay_ms", 1500)         # settings of the host detector (libs/dla/include/dla_sim.h)
    state = media.dump()                    # /sim/media/state.json as a dict
    frame_stamp(jpeg) -> {"ch": 0, "seq": 12, "pts": 1734000000000000} or None

Commands are files /sim/media/in/<number>.cmd that the pipeline takes at every tick; /sim/media/done then
holds "<number> ok" or "<number> error: <reason>" (the words are listed in libs/mi/include/mi_sim.h). Sent
before the device runs, they wait in the folder and apply when the pipeline boots.
"""

import json
import os
import re
import struct
import time

STAMP_RE = re.compile(rb"qzsim ch=(\d+) seq=(\d+) pts=(\d+)")


class MediaError(Exception):
    pass


class Media:
    def __init__(self, dev):
        self.dev = dev
        self.dir = dev.path("/sim/media")
        self.inbox = self.dir / "in"
        self.inbox.mkdir(parents=True, exist_ok=True)
        self._number = 0

    # -- commands -----------------------------------------------------------------------------------------

    def _done(self):
        try:
            text = (self.dir / "done").read_text().strip()
        except FileNotFoundError:
            return 0, ""
        number, _, status = text.partition(" ")
        return int(number) if number.isdigit() else 0, status

    def _next_number(self):
        taken = [self._number, self._done()[0]]
        taken += [int(p.stem) for p in self.inbox.glob("*.cmd") if p.stem.isdigit()]
        self._number = max(taken) + 1
        return self._number

    def send(self, *lines, wait=None, timeout=15):
        """Sends the lines as one command file; waits for its result while the device runs (or when wait)."""
        number = self._next_number()
        tmp = self.dir / (".%d.tmp" % number)
        tmp.write_text("".join(line + "\n" for line in lines))
        os.rename(tmp, self.inbox / ("%d.cmd" % number))
        if wait is None:
            wait = self.dev.running
        if not wait:
            return None
        deadline = time.monotonic() + timeout
        while True:
            done, status = self._done()
            if done >= number:
                if done == number and status != "ok":
                    raise MediaError("%s: %s" % ("; ".join(lines), status))
                return status
            if time.monotonic() > deadline:
                raise TimeoutError("media command %d (%s) not taken within %.0f s" %
                                   (number, "; ".join(lines), timeout))
            time.sleep(0.02)

    def object(self, name, cx, cy, w, h, conf=0.9, **kw):
        return self.send("object %s %g %g %g %g %g" % (name, cx, cy, w, h, conf), **kw)

    def clear_scene(self, **kw):
        return self.send("scene clear", **kw)

    def fps(self, n, **kw):
        return self.send("fps %d" % n, **kw)

    def daynight(self, mode, **kw):
        return self.send("daynight %s" % mode, **kw)

    def step_mode(self, on=True, **kw):
        return self.send("step %s" % ("on" if on else "off"), **kw)

    def step(self, n, **kw):
        return self.send("step %d" % n, **kw)

    def clock(self, pts, **kw):
        return self.send("clock %d" % pts, **kw)

    def divp(self, every, width=None, height=None, **kw):
        size = "" if width is None else " %d %d" % (width, height)
        return self.send("divp %d%s" % (every, size), **kw)

    def packs(self, n, **kw):
        return self.send("packs %d" % n, **kw)

    def pad(self, nbytes, **kw):
        return self.send("pad %d" % nbytes, **kw)

    def fail(self, call, code, count=1, chn=None, **kw):
        code = code if isinstance(code, str) else "%#x" % (code & 0xFFFFFFFF)
        extra = "" if chn is None else " %d" % chn
        return self.send("fail %s %s %d%s" % (call, code, count, extra), **kw)

    def clear_faults(self, **kw):
        return self.send("fail clear", **kw)

    def set(self, name, value, **kw):
        return self.send("set %s %d" % (name, value), **kw)

    def dump(self, timeout=15):
        """The pipeline's state (needs a running device)."""
        self.send("dump", wait=True, timeout=timeout)
        return json.loads((self.dir / "state.json").read_text())


# -- description and frames -----------------------------------------------------------------------------


def write_description(dev, **keys):
    """Writes /misc/PreloadSetting.txt from the factory copy with keys replaced, e.g. r_Video0Width=320."""
    factory = dev.path("/usr/customer/config/PreloadSetting.txt").read_text().splitlines()
    out, seen = [], set()
    for line in factory:
        key = line.split("=", 1)[0].strip()
        if key in keys:
            line = "%s=%s" % (key, keys[key])
            seen.add(key)
        out.append(line)
    out += ["%s=%s" % (k, v) for k, v in keys.items() if k not in seen]
    dev.path("/misc/PreloadSetting.txt").write_text("\n".join(out) + "\n")


def small_description(dev, width=320, height=180, **keys):
    """Both streams at a small size: cheap frames for tests."""
    write_description(dev, r_Video0Width=width, r_Video0Height=height, r_Video1Width=width,
                      r_Video1Height=height, **keys)


def frame_stamp(data):
    """The stamp of a frame of the simulated pipeline: {"ch", "seq", "pts"}, or None when it has none."""
    if data[:2] != b"\xff\xd8":
        return None
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        (length,) = struct.unpack(">H", data[pos + 2:pos + 4])
        if marker == 0xFE:
            m = STAMP_RE.match(data[pos + 4:pos + 2 + length])
            if m:
                return {"ch": int(m.group(1)), "seq": int(m.group(2)), "pts": int(m.group(3))}
        if marker == 0xDA:
            break
        pos += 2 + length
    return None
