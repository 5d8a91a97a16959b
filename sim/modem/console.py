"""Commands a person types to the simulated modem (python3 -m modem)."""

HELP = """commands:
  sim ready|pin|puk|absent|failure|busy [PIN]   the SIM's state (and its right PIN)
  reg N                 the network's answer: 1 home, 5 roaming register; 0, 2, 3 deregister
  cell HEX [TAC]        a new serving cell (same registration)
  urc TEXT              send a report line as the modem
  call [NUMBER]         an incoming call (RING, +CLCC)
  sms                   an SMS stored (+CMTI)
  stall | flow          the operator's side drops every packet / forwards again
  vbus 0|1              drive the USB supply (when no GPIO record is followed)
  unplug | plug         the modem restarts, its port vanishes / returns
  reset [SECONDS]       restart with the port gone for SECONDS (default 1)
  journal [N]           the last N lines (default 20)
  state                 the modem's state
  help                  this text
  quit                  end"""


def run_command(modem, line, out):
    """Runs one command line; False when the person asked to quit. Errors are written to out."""
    words = line.split()
    if not words:
        return True
    cmd, args = words[0].lower(), words[1:]
    try:
        if cmd in ("quit", "exit", "q"):
            return False
        if cmd in ("help", "?"):
            print(HELP, file=out)
        elif cmd == "sim":
            modem.set_sim(args[0], args[1] if len(args) > 1 else None)
        elif cmd == "reg":
            modem.set_registration(int(args[0]))
        elif cmd == "cell":
            modem.set_cell(int(args[0], 16), int(args[1], 16) if len(args) > 1 else None)
        elif cmd == "urc":
            modem.inject(line.split(None, 1)[1])
        elif cmd == "call":
            modem.incoming_call(*args[:1])
        elif cmd == "sms":
            modem.incoming_sms()
        elif cmd in ("stall", "flow"):
            modem.stall_data(cmd == "stall")
        elif cmd == "vbus":
            modem.on_vbus(int(args[0]))
        elif cmd == "unplug":
            modem.unplug()
        elif cmd == "plug":
            modem.plug()
        elif cmd == "reset":
            modem.reset(float(args[0]) if args else 1.0)
        elif cmd == "journal":
            n = int(args[0]) if args else 20
            for l in modem.journal()[-n:]:
                print(l.describe(modem.t0), file=out)
        elif cmd == "state":
            print(modem.state(), file=out)
        else:
            raise ValueError("unknown command %r (try help)" % cmd)
    except (ValueError, IndexError, OSError) as e:
        print("error: %s" % e, file=out)
    return True
