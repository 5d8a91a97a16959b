"""Event log seen from outside: the rows the real binary leaves in /config/log.db, read with sqlite3."""
import os
import signal
import sqlite3

import mcu as m

START = "======> Core start, version: C_21.1.0.8-r6"
END = "======> Core end"
MAIN_EX, MAIN_OP = 1, 3


def run_once(device, mcu, before_stop=None):
    """One power-on to SIGTERM run; before_stop(device) runs once the start-up record is made."""
    mark = device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.wait_output(r"======> Core start", timeout=20, after=mark)
    if before_stop:
        before_stop(device)
    device.signal(signal.SIGTERM)
    assert device.wait_exit(timeout=30) == 0


def log_rows(device):
    """(time, class, source, detail) of every row, in table order."""
    db = sqlite3.connect("file:%s?mode=ro" % device.path("/config/log.db"), uri=True)
    try:
        return db.execute("select time, main_type, sub_type, detail from kxlog order by rowid").fetchall()
    finally:
        db.close()


def details(rows, cls=None, source=None):
    return [r[3] for r in rows if (cls is None or r[1] == cls) and (source is None or r[2] == source)]


def test_start_and_end_of_a_run_are_recorded(device, mcu):
    assert not device.path("/config/log.db").exists()
    run_once(device, mcu)
    assert "[DB]---> {av_system}: cp -p /usr/customer/config/log.db /config/log.db" in device.plain_output()
    ops = details(log_rows(device), MAIN_OP, 0)
    assert START in ops and END in ops, ops
    assert ops.index(START) < ops.index(END)


def test_records_of_earlier_runs_are_kept(device, mcu):
    run_once(device, mcu)
    run_once(device, mcu)
    ops = details(log_rows(device), MAIN_OP, 0)
    assert ops.count(START) == 2 and ops.count(END) == 2, ops


def test_damage_met_by_a_record_rebuilds_the_log_and_keeps_its_rows(device, mcu):
    def inject(dev):
        # The control file of the database layer: the next statement on the live log answers 11 (damaged).
        tmp = dev.path("/sim/db_fail.tmp")
        tmp.write_text("/config/log.db 11 1\n")
        os.rename(tmp, dev.path("/sim/db_fail"))

    run_once(device, mcu, before_stop=inject)
    out = device.plain_output()
    assert "[DB]---> {av_system}: mv /config/log.db /tmp/log_bak.db" in out
    assert not device.path("/sim/db_fail").exists()
    assert not device.path("/tmp/log_bak.db").exists()
    rows = log_rows(device)
    assert START in details(rows, MAIN_OP, 0), "the start record came through the rebuild"
    assert "[DB]-> Restore database" in details(rows, MAIN_EX, 0)
    assert END in details(rows, MAIN_OP, 0), "records after the rebuild are stored"
