"""Commands a person types to the simulated MCU (shared by `python3 -m mcu` and sim/camera)."""

from .mcu import MODE_CONFIG, MODE_NAMES, TF_NAME, ReqBattery, ReqLightAdc, type_number

HELP = """commands:
  mode work|config|boot|N   send SWITCH_MODE with those mode bits
  config                    send SWITCH_MODE with the configuration bit (the web UI starts)
  battery SOC HEALTH SUPPLY answer battery requests with these figures (percent, percent, 0/1)
  light ADC                 answer light-sensor requests with this reading
  silent | answer           leave battery and light requests unanswered, or answer them again
  off                       send SOC_POWER_OFF_READY (the MCU asks the SoC to power off)
  send TYPE [HEX]           send a frame: TYPE as SYNC_TIME, TF_REQ_SYNC_TIME or 26; payload bytes in hex
  frames [N]                show the last N frames (default 20)
  types                     list the message types
  help                      this text
  quit                      end"""


def parse_hex(text):
    cleaned = "".join(text.split()).replace(":", "")
    if cleaned.startswith(("0x", "0X")):
        cleaned = cleaned[2:]
    return bytes.fromhex(cleaned)


def run_command(sim, line, out):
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
        elif cmd == "mode":
            if len(args) != 1:
                raise ValueError("mode takes one of work, config, boot or a number")
            word = args[0].lower()
            bits = MODE_NAMES[word] if word in MODE_NAMES else int(word, 0)
            sim.switch_mode(bits)
        elif cmd == "config":
            sim.switch_mode(MODE_CONFIG)
        elif cmd == "battery":
            if len(args) != 3:
                raise ValueError("battery takes SOC HEALTH SUPPLY")
            soc, health, supply = (int(a, 0) for a in args)
            sim.battery = ReqBattery(soc=soc, capacity=0, cycle_count=0, health=health, powerSupply=supply)
            sim.answer_battery = True
        elif cmd == "light":
            if len(args) != 1:
                raise ValueError("light takes the ADC reading")
            sim.light = ReqLightAdc(adc=int(args[0], 0))
            sim.answer_battery = True
        elif cmd in ("silent", "answer"):
            sim.answer_battery = cmd == "answer"
        elif cmd == "off":
            sim.power_off_ready()
        elif cmd == "send":
            if not args:
                raise ValueError("send takes a type and optional hex payload")
            sim.send(type_number(args[0]), parse_hex(" ".join(args[1:])) if len(args) > 1 else b"")
        elif cmd == "frames":
            n = int(args[0]) if args else 20
            for f in sim.frames[-n:]:
                print(f.describe(sim.t0), file=out)
        elif cmd == "types":
            print("  ".join("%d %s" % (i, TF_NAME[i][7:]) for i in sorted(TF_NAME)), file=out)
        else:
            raise ValueError("unknown command %r (try help)" % cmd)
    except (ValueError, KeyError, TimeoutError, RuntimeError) as e:
        print("error: %s" % e, file=out)
    return True


