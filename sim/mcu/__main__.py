"""The simulated MCU for a person: opens a pty, prints its path and every frame, takes commands on stdin.

    python3 -m mcu [--mode work|config|boot|none] [--version TEXT] [--no-version] [--no-time]
                   [--answer-off] [--link PATH]

Run from sim/ (or use sim/mcu/run). Point the device at the printed pty, e.g. with
sim/devbox run --tty /dev/ttyS3=<pty> -- <binary>.
"""

import argparse
import os
import sys

from .console import HELP, run_command
from .mcu import MODE_NAMES, McuSim


def main(argv=None):
    ap = argparse.ArgumentParser(prog="mcu", description="Simulated MCU on a pty.")
    ap.add_argument("--mode", default="work", choices=sorted(MODE_NAMES) + ["none"],
                    help="mode sent after the SoC powers on (default work; none: no mode switch)")
    ap.add_argument("--version", default="MCU_00_00_240404_0", help="version text of the answer")
    ap.add_argument("--no-version", action="store_true", help="leave version requests unanswered")
    ap.add_argument("--no-time", action="store_true", help="leave time requests unanswered")
    ap.add_argument("--answer-off", action="store_true",
                    help="answer the SoC's SOC_POWER_OFF_READY with SOC_POWER_OFF_READY")
    ap.add_argument("--link", help="also make a symbolic link to the pty at this path")
    opts = ap.parse_args(argv)

    sim = McuSim(version=opts.version, mode=None if opts.mode == "none" else MODE_NAMES[opts.mode],
                 answer_version=not opts.no_version, answer_time=not opts.no_time,
                 answer_power_off=opts.answer_off, log=sys.stdout)
    sim.start()
    try:
        print("MCU pty: %s" % sim.tty_path, flush=True)
        if opts.link:
            if os.path.islink(opts.link):
                os.unlink(opts.link)
            os.symlink(sim.tty_path, opts.link)
            print("linked at %s" % opts.link, flush=True)
        print(HELP, flush=True)
        for line in sys.stdin:
            if not run_command(sim, line, sys.stdout):
                break
            sys.stdout.flush()
    except KeyboardInterrupt:
        pass
    finally:
        sim.stop()
        if opts.link and os.path.islink(opts.link):
            os.unlink(opts.link)
    return 0


if __name__ == "__main__":
    sys.exit(main())
