"""The LTE modem seen from outside, against the simulated modem (sim/modem) at /dev/ttyUSB2: bring-up at a
boot-mode wake-up (the device has no Ethernet, so cellular is on), SIM and PIN, the dial-up that puts the data
context's address on wwan0, the ping health check that cycles the radio, the modem's port vanishing and
returning, loss of registration, and settings that must never reach a command line or a log."""
import sqlite3
import subprocess
import time

import pytest

import mcu as m

FACTORY = "/usr/customer/config/sys.conf"
MAIN_EX, MAIN_WN, MAIN_OP = 1, 2, 3
SUB_OP_CELLULAR = 102
PDP = "10.64.1.2"
GATEWAY = "10.64.1.1"
HOST = "10.64.0.1"  # a host on the operator's side of wwan0


def settings(dev, **cellular):
    """/config/sys.conf: the factory file with these keys of its [cellular] section set."""
    section, out = None, []
    for line in dev.path(FACTORY).read_text().splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "cellular" and line.split("=", 1)[0] in cellular:
            key = line.split("=", 1)[0]
            line = "%s=%s" % (key, cellular.pop(key))
        out.append(line)
    assert not cellular, "keys not in the factory file: %s" % cellular
    dev.path("/config/sys.conf").write_text("\n".join(out) + "\n")


def stored(dev, name):
    """The value of "section:key" in the live settings."""
    want_section, want_key = name.split(":")
    section = None
    for line in dev.path("/config/sys.conf").read_text().splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif section == want_section and line.split("=", 1)[0] == want_key:
            return line.split("=", 1)[1]
    return None


def log_rows(dev):
    if not dev.path("/config/log.db").exists():
        return []
    db = sqlite3.connect("file:%s?mode=ro" % dev.path("/config/log.db"), uri=True)
    try:
        return db.execute("select main_type, sub_type, detail from kxlog order by rowid").fetchall()
    finally:
        db.close()


def wait_rows(dev, row, count=1, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        rows = log_rows(dev)
        if rows.count(row) >= count:
            return rows
        if time.monotonic() > deadline:
            raise AssertionError("%d of %r wanted in the event log: %s" % (count, row, rows[-20:]))
        time.sleep(0.2)


def wwan0(dev):
    """(addresses, mtu) of wwan0 in the device's network, (None, None) without the interface."""
    p = dev.spawn(["ip", "-o", "addr", "show", "dev", "wwan0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                  text=True)
    out = p.communicate(timeout=5)[0]
    if p.returncode:
        return None, None
    link = dev.spawn(["ip", "-o", "link", "show", "dev", "wwan0"], stdout=subprocess.PIPE, text=True)
    words = link.communicate(timeout=5)[0].split()
    mtu = int(words[words.index("mtu") + 1]) if "mtu" in words else None
    addresses = [w.split("/")[0] for line in out.splitlines() for i, w in enumerate(line.split())
                 if i > 0 and line.split()[i - 1] == "inet"]
    return addresses, mtu


def dialled(dev, count=1, timeout=30):
    deadline = time.monotonic() + timeout
    while dev.cmd_log().count("quectel-CM -n 1") < count:
        if time.monotonic() > deadline:
            raise AssertionError("%d dial-ups wanted: %s" % (count, dev.cmd_log()))
        time.sleep(0.1)


def wait_wwan0(dev, address, timeout=30):
    """The MTU of wwan0 once it has the address (after a dial-up: the device runs by then)."""
    deadline = time.monotonic() + timeout
    dialled(dev, timeout=timeout)
    while True:
        addresses, mtu = wwan0(dev)
        if addresses and address in addresses:
            return mtu
        if time.monotonic() > deadline:
            raise AssertionError("wwan0 has %s, not %s; output tail:\n%s" % (addresses, address, dev.tail()))
        time.sleep(0.2)


def connected(make_modem_device, **cellular):
    """A device in boot mode whose modem is registered and dialled (the network announced), without ping."""
    dev, sim, modem = make_modem_device()
    settings(dev, apn="internet", ping_enable=0, **cellular)
    dev.start()
    wait_wwan0(dev, PDP)
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"))
    return dev, modem


def reports(dev, kind):
    return dev.plain_output().count("ril_urc_callback  type = (%d)" % kind)


def test_a_registered_modem_at_wake_up_is_dialled_and_wwan0_gets_the_data_context_address(make_modem_device):
    dev, sim, modem = make_modem_device()
    settings(dev, apn="internet", mtu=1400, ping_addr=GATEWAY)
    dev.start()
    sim.wait_for(m.G4_STATE, timeout=20)
    dev.wait_output(r"ping success  ping addr = 10\.64\.1\.1", timeout=30, plain=True)

    # USB drivers and supply, then the modem: the SIM ready, scan mode, the APN, a dial-up.
    drivers = [l for l in dev.cmd_log() if l.startswith("modprobe")]
    assert drivers == ["modprobe ehci-hcd", "modprobe option", "modprobe qmi_wwan_q"], dev.cmd_log()
    assert any(l.split()[1:] == ["4", "1"] for l in dev.path("/sim/gpio.log").read_text().splitlines())
    commands = modem.commands()
    assert 'AT+QICSGP=1,1,"internet","","",0' in commands
    assert commands.index('AT+QCFG="nwscanmode",0,1') < commands.index('AT+QICSGP=1,1,"internet","","",0')
    out = dev.plain_output()
    kill_cm, kill_dhcp = out.find("cmd = killall -q -15 quectel-CM"), out.find("cmd = killall -q -15 udhcpc")
    assert 0 <= kill_cm < kill_dhcp < out.find("cmd = quectel-CM -n 1 &")
    assert "quectel-CM -n 1" in dev.cmd_log() and "udhcpc -f -n -q -t 5 -i wwan0" in dev.cmd_log()

    # The link: the data context's address on wwan0, its MTU set once; the network announced.
    assert wait_wwan0(dev, PDP) == 1400
    assert out.count("cmd = ifconfig wwan0 mtu 1400") == 1
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"))
    # Boot mode's listener hears the network and leaves the clock update to a task of its own.
    dev.wait_output(r"Task\(\d+\) start \{name:BootNtp;", timeout=10, plain=True)
    out = dev.plain_output()
    assert out.find("Connected") < out.find("Network state=1") < out.find("submit {name:BootNtp;")
    assert reports(dev, 47) == 1
    assert stored(dev, "sys:imei_code") == "866123045678901"
    assert stored(dev, "sys:cell_code") == "EU"
    assert stored(dev, "sys:modem_version_detail") == "EG95EXGAR08A02M1G_01.001.01.001"

    # A new cell with the same registration is no new registration.
    modem.set_cell(cell=0x1A2D002)
    modem.wait_line(r'^\+CEREG: 1,"1A2B","1A2D002",7$', direction="tx")
    time.sleep(1)
    assert reports(dev, 47) == 1 and "begin to stop quectel-CM" not in dev.plain_output()


@pytest.mark.parametrize("stored_pin,right", [("7391", True), ("4826", False)])
def test_a_sim_asking_for_its_pin_gets_the_stored_pin_once_and_a_wrong_one_never_locks_it(make_modem_device,
                                                                                          stored_pin, right):
    dev, sim, modem = make_modem_device(sim="pin", pin="7391")
    settings(dev, pin_code=stored_pin)
    dev.start()
    modem.wait_line(r'^AT\+CPIN="', timeout=20)
    if right:
        wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"))
        assert modem.count(r'^AT\+CPIN="7391"$') == 1
    else:
        dev.wait_output(r"the SIM refused the configured PIN", timeout=10)
        time.sleep(1)
        assert modem.count(r'^AT\+CPIN=') == 1 and modem.pin_attempts == 2
        # Later wake-ups: one more attempt while two are left, none with the last one.
        for run in (2, 3):
            dev.stop()
            mark = dev.start()
            dev.wait_output(r"ril_urc_callback  type = \(42\)", timeout=20, after=mark)
            time.sleep(1.5)
        assert modem.count(r'^AT\+CPIN=') == 2, modem.commands()
        assert modem.sim_mode == "pin" and modem.pin_attempts == 1, "never locked into its PUK"
        dev.wait_output(r"attempt left: the PIN is not offered", timeout=5)
        assert (MAIN_OP, SUB_OP_CELLULAR, "Connected") not in log_rows(dev)
    text = dev.plain_output() + repr(log_rows(dev))
    assert stored_pin not in text, "the PIN reached the console or the event log"


def test_four_failed_pings_cycle_the_radio_and_the_link_comes_back(make_modem_device):
    dev, sim, modem = make_modem_device()
    settings(dev, apn="internet", ping_addr=HOST)
    dev.start()
    wait_wwan0(dev, PDP)
    modem.stall_data()
    mark = modem.mark()
    dev.wait_output(r"ping failed count = 4 , reset modem\.\.\.", timeout=45, plain=True)
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "ping failed count = 4 , reset modem..."))
    off = modem.wait_line(r"^AT\+CFUN=0$", after=mark, timeout=5)
    on = modem.wait_line(r"^AT\+CFUN=1$", after=off.index, timeout=5)
    assert on.t - off.t < 2
    out = dev.plain_output()
    assert out.count("ping failed counter = ") == 3, "three failures before the fourth resets"
    # The radio back on, the modem registers again and is dialled again; pings pass.
    dialled(dev, count=2, timeout=20)
    wait_wwan0(dev, PDP)
    mark = len(dev.plain_output())
    dev.wait_output(r"ping success  ping addr = 10\.64\.0\.1", timeout=20, after=mark, plain=True)


def test_the_modem_port_vanishing_and_returning_is_one_modem_reset_and_the_link_comes_back(make_modem_device):
    dev, modem = connected(make_modem_device)
    modem.unplug()
    dev.wait_output(r"ril_urc_callback  type = \(39\)", timeout=10)
    time.sleep(1.0)
    modem.plug()
    wait_rows(dev, (MAIN_WN, SUB_OP_CELLULAR, "Disconnect"))
    # The service pauses 25 s for the restarting modem, then registers and dials again.
    dialled(dev, count=2, timeout=45)
    wait_wwan0(dev, PDP)
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"), count=2, timeout=10)
    assert reports(dev, 39) == 1
    assert modem.count(r"^AT\+QICSGP=1,1,\"internet\"") == 2, "the restarted modem gets its APN again"


def test_losing_the_registration_reaches_the_network_listener_and_ends_the_dial_up(make_modem_device):
    dev, modem = connected(make_modem_device)
    modem.set_registration(2)
    wait_rows(dev, (MAIN_WN, SUB_OP_CELLULAR, "Disconnect"))
    dev.wait_output(r"Network state=0", timeout=5, plain=True)
    dev.wait_output(r"begin to stop quectel-CM", timeout=5)
    deadline = time.monotonic() + 10
    while wwan0(dev)[0]:
        assert time.monotonic() < deadline, "wwan0 keeps its address after the dial-up ended"
        time.sleep(0.2)
    modem.set_registration(1)
    dialled(dev, count=2)
    wait_wwan0(dev, PDP)
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"), count=2)


def test_credentials_reach_the_modem_only(make_modem_device):
    dev, sim, modem = make_modem_device(sim="pin", pin="7391")
    settings(dev, apn="internet.example", user_name="camuser", password="pw-5ecret", auth_type=2, pin_code="7391")
    dev.start()
    wait_rows(dev, (MAIN_OP, SUB_OP_CELLULAR, "Connected"))
    assert 'AT+QICSGP=1,1,"internet.example","camuser","pw-5ecret",2' in modem.commands()
    text = dev.plain_output() + repr(log_rows(dev))
    for secret in ("camuser", "pw-5ecret", "7391"):
        assert secret not in text, "%s reached the console or the event log" % secret


@pytest.mark.parametrize("apn", ['inter"net', "internet;+CFUN=0", "a,b"])
def test_an_apn_that_could_change_the_command_is_refused(make_modem_device, apn):
    dev, sim, modem = make_modem_device()
    settings(dev, apn=apn)
    dev.start()
    rows = wait_rows(dev, (MAIN_EX, SUB_OP_CELLULAR,
                           "APN settings of context 1 refused: the APN holds a quote, a separator or a control "
                           "character"))
    dev.wait_output(r"ril_setApnInfo failed ret = \(-5\)", timeout=5)
    assert not [c for c in modem.commands() if c.startswith("AT+QICSGP")]
    assert "AT+CFUN=0" not in modem.commands()
    assert rows


def test_unsafe_ping_address_and_mtu_never_reach_a_shell_line(make_modem_device):
    dev, sim, modem = make_modem_device()
    settings(dev, apn="internet", ping_addr="10.64.0.1;touch$IFS/tmp/pwned", mtu=0)
    dev.start()
    dev.wait_output(r"\[4G\]---> wwan0 mtu 0 refused", timeout=20)
    dev.wait_output(r"\{process_ping_detect\} pingEnable = 1 , isDialed 1", timeout=20)
    out = dev.plain_output()
    assert "ifconfig wwan0 mtu" not in out and "ping -c" not in out
    assert not dev.path("/tmp/pwned").exists()
