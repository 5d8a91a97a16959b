#!/usr/bin/python3
"""Writes the factory event-log database: an empty SQLite 3 file with the kxlog table.

    /usr/bin/python3 sim/rootfs-tools/make_log_template.py [OUTPUT]

OUTPUT defaults to sim/rootfs/usr/customer/config/log.db. The table statement must stay the one the event
log service runs when it finds the table missing (interfaces/log/fun_log.cpp).
"""
import os
import sqlite3
import sys

TABLE = "CREATE TABLE kxlog(time INTEGER, main_type INTEGER, sub_type INTEGER, detail TEXT)"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "rootfs", "usr", "customer",
                                                                     "config", "log.db")
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute(TABLE)
    db.commit()
    db.execute("VACUUM")
    db.close()
    os.chmod(tmp, 0o644)
    os.replace(tmp, out)
    print(out)


if __name__ == "__main__":
    main()
