"""The simulated modem for a person: opens a pty, prints its path and every line, takes commands on stdin.

    python3 -m modem [--root DIR] [--sim ready|pin|puk|absent] [--pin CODE] [--unregistered] [--link PATH]

Run from sim/ (or use sim/modem/run). With --root it serves the data path of that device root and follows its
USB supply (GPIO pad 4); point the device at the printed pty, e.g. with
sim/devbox run --root DIR --tty /dev/ttyS3=<mcu pty> --tty /dev/ttyUSB2=<modem pty> -- <binary>.
"""

import argparse
import os
import sys

from .console import HELP, run_command
from .modem import ModemSim


def main(argv=None):
    ap = argparse.ArgumentParser(prog="modem", description="Simulated LTE modem on a pty.")
    ap.add_argument("--root", help="device root whose data socket and USB supply the modem serves")
    ap.add_argument("--sim", default="ready", help="SIM state (default ready)")
    ap.add_argument("--pin", default="1234", help="the SIM's PIN (default 1234)")
    ap.add_argument("--unregistered", action="store_true", help="start without network")
    ap.add_argument("--link", help="also make a symbolic link to the pty at this path")
    opts = ap.parse_args(argv)

    modem = ModemSim(sim=opts.sim, pin=opts.pin, registration=0 if opts.unregistered else 1, log=sys.stdout)
    modem.start()
    try:
        if opts.root:
            modem.attach(opts.root)
        print("modem pty: %s" % modem.tty_path, flush=True)
        if opts.link:
            if os.path.islink(opts.link):
                os.unlink(opts.link)
            os.symlink(modem.tty_path, opts.link)
            print("linked at %s" % opts.link, flush=True)
        print(HELP, flush=True)
        for line in sys.stdin:
            if not run_command(modem, line, sys.stdout):
                break
            sys.stdout.flush()
    except KeyboardInterrupt:
        pass
    finally:
        modem.stop()
        if opts.link and os.path.islink(opts.link):
            os.unlink(opts.link)
    return 0


if __name__ == "__main__":
    sys.exit(main())
