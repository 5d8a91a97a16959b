#!/usr/bin/python3
"""Awake time of a work wake in which the radar sees nothing, measured from the MCU's side.

    /usr/bin/python3 bench/wake_cycle.py [--runs N] [--binary PATH] [--detect-timeout S] [--keep]

Each run starts the camera in a fresh device sandbox against the simulated MCU (sim/mcu), which switches it
to work mode, answers the version check with the current version and answers the SoC's power-off offer at
once. The radar pad stays low, so the run ends through the no-target time-out and the power-off handshake.
The figures (seconds, median over the runs, with minimum and maximum) split the wake:

    start-up          process start -> TF_REQ_SOC_POWER_ON
    version answer    TF_REQ_SOC_POWER_ON -> the MCU's version answer
    detection start   version answer -> the detector's first picture skipped ("skip frame Cnt:1")
    power-off offer   TF_REQ_SOC_POWER_ON -> the SoC's TF_REQ_SOC_POWER_OFF_READY
    shutdown          the MCU's ready answer -> TF_REQ_SOC_POWER_OFF, split into
      to core end       the MCU's ready answer -> "======> Core end" (threads stopped, services down)
      log and sync      "======> Core end" -> TF_REQ_SOC_POWER_OFF (event log closed, sync(); on a shared
                        host this is the host's disk, not the camera's)
    awake             TF_REQ_SOC_POWER_ON -> TF_REQ_SOC_POWER_OFF

The binary is build/asan/qzcore unless --binary or QZ_BUILD_DIR says otherwise; a sanitizer build is slower
than the camera's own, so compare figures of one build only.
"""
import argparse
import os
import pathlib
import re
import shutil
import statistics
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / "sim"), str(REPO / "tests" / "system")]

import mcu as m  # noqa: E402
from device import Device, strip_ansi  # noqa: E402

DETECTION_STARTED = re.compile(r"skip frame Cnt:1")
CORE_END = re.compile(r"======> Core end")


class Console:
    """Console text with the arrival time of each piece, to time the first match of a pattern."""

    def __init__(self):
        self.lock = threading.Lock()
        self.pieces = []  # (monotonic time, plain text so far)
        self.text = ""
        self.lines = []  # (monotonic time, plain line)
        self._partial = ""

    def add(self, piece):
        now = time.monotonic()
        with self.lock:
            self.text += piece
            self.pieces.append((now, len(strip_ansi(self.text))))
            self._partial += piece
            *done, self._partial = self._partial.split("\n")
            self.lines += [(now, strip_ansi(line)) for line in done]

    def time_of(self, pattern):
        with self.lock:
            plain = strip_ansi(self.text)
            found = pattern.search(plain)
            if not found:
                return None
            for t, length in self.pieces:
                if length >= found.end():
                    return t
        return None


def seed_config(dev, detect_timeout):
    lines = []
    section = None
    for line in dev.path("/usr/customer/config/sys.conf").read_text().splitlines():
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1]
        elif section == "others" and line.split("=", 1)[0].strip() == "detect_timeout":
            line = "detect_timeout=%d" % detect_timeout
        lines.append(line)
    dev.path("/config/sys.conf").write_text("\n".join(lines) + "\n")


def one_wake(root, binary, detect_timeout, trace=False):
    console = Console()
    sim = m.McuSim(answer_power_off=True).start()
    dev = Device(root, sim, binary=binary, echo=console.add)
    try:
        seed_config(dev, detect_timeout)
        pad = dev.path("/sim/gpio/9")
        pad.parent.mkdir(parents=True, exist_ok=True)
        pad.write_text("0")
        started = time.monotonic()
        dev.start()
        status = dev.wait_exit(timeout=60)
        if status != 0:
            raise RuntimeError("the run ended with status %s:\n%s" % (status, dev.tail(30)))
        frames = sim.frames

        def first(direction, kind, after=0.0):
            for f in frames:
                if f.dir == direction and f.type == kind and f.t >= after:
                    return f.t
            raise RuntimeError("no %s %s in the run" % (direction, m.type_name(kind)))

        power_on = first("rx", m.SOC_POWER_ON)
        version = first("tx", m.MCU_VERSION)
        offer = first("rx", m.SOC_POWER_OFF_READY)
        answer = first("tx", m.SOC_POWER_OFF_READY, offer)
        power_off = first("rx", m.SOC_POWER_OFF, answer)
        detection = console.time_of(DETECTION_STARTED)
        core_end = console.time_of(CORE_END) or float("nan")
        if trace:
            for t, line in console.lines:
                if t >= answer - 0.05:
                    print("  %+8.3f %s" % (t - answer, line[:110]))
        return {
            "start-up": power_on - started,
            "version answer": version - power_on,
            "detection start": (detection - version) if detection else float("nan"),
            "power-off offer": offer - power_on,
            "shutdown": power_off - answer,
            "  to core end": core_end - answer,
            "  log and sync": power_off - core_end,
            "awake": power_off - power_on,
        }
    finally:
        dev.stop()
        sim.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--binary", default=None)
    ap.add_argument("--detect-timeout", type=int, default=3, help="others:detect_timeout in seconds (3)")
    ap.add_argument("--keep", action="store_true", help="keep the device roots (printed)")
    ap.add_argument("--trace", action="store_true", help="print the console lines of each shutdown with their "
                    "time after the MCU's ready answer")
    args = ap.parse_args()
    binary = args.binary or os.path.join(os.environ.get("QZ_BUILD_DIR") or str(REPO / "build" / "asan"), "qzcore")
    work = pathlib.Path(tempfile.mkdtemp(prefix="wake_cycle."))
    results = []
    try:
        for i in range(args.runs):
            figures = one_wake(work / ("root%d" % i), binary, args.detect_timeout, args.trace)
            results.append(figures)
            print("run %d: %s" % (i + 1, ", ".join("%s %.3f" % kv for kv in figures.items())), flush=True)
    finally:
        if args.keep:
            print("device roots in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("\n%-16s %8s %8s %8s   (seconds, %d runs, detect_timeout %d s)" %
          ("", "median", "min", "max", len(results), args.detect_timeout))
    for key in results[0]:
        values = [r[key] for r in results]
        print("%-16s %8.3f %8.3f %8.3f" % (key, statistics.median(values), min(values), max(values)))


if __name__ == "__main__":
    main()
