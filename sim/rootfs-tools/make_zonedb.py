#!/usr/bin/python3
"""Writes the zone database: the SQLite 3 file the camera reads to turn the time-zone label and zone name of
its settings into a zone file.

    /usr/bin/python3 sim/rootfs-tools/make_zonedb.py [OUTPUT]

OUTPUT defaults to sim/rootfs/sysroot/usr/share/zoneinfo/zonedb, which the device sandbox shows read-only at
/usr/share/zoneinfo/zonedb. Table "zonemap" (timezone, name, zonefile), all text. The zone files are
Debian's (package tzdata).

Labels follow the settings' sign rule, that of a POSIX TZ text: the hours are west of UTC, so China is
"UTC-08:00" and New York "UTC+05:00" (the label alone is what the camera hands to TZ when no row is found).
Two name styles are covered: zone names, and the country codes of the platform's time-zone list (labels
such as "UTC-8" with "CHN").
"""
import os
import sqlite3
import sys

ZONEINFO = "/usr/share/zoneinfo"

ROWS = [
    # label, zone name, zone (file below /usr/share/zoneinfo)
    ("UTC+00:00", "UTC", "UTC"),
    ("UTC+00:00", "Europe/London", "Europe/London"),
    ("UTC-01:00", "Europe/Berlin", "Europe/Berlin"),
    ("UTC-01:00", "Europe/Paris", "Europe/Paris"),
    ("UTC-02:00", "Europe/Helsinki", "Europe/Helsinki"),
    ("UTC-08:00", "Asia/Shanghai", "Asia/Shanghai"),
    ("UTC-09:00", "Asia/Tokyo", "Asia/Tokyo"),
    ("UTC-10:00", "Australia/Sydney", "Australia/Sydney"),
    ("UTC-10:30", "Australia/Lord_Howe", "Australia/Lord_Howe"),
    ("UTC-12:00", "Pacific/Auckland", "Pacific/Auckland"),
    ("UTC+03:30", "America/St_Johns", "America/St_Johns"),
    ("UTC+05:00", "America/New_York", "America/New_York"),
    ("UTC+06:00", "America/Chicago", "America/Chicago"),
    ("UTC+07:00", "America/Denver", "America/Denver"),
    ("UTC+08:00", "America/Los_Angeles", "America/Los_Angeles"),
    # The platform's list.
    ("UTC0", "GBR", "Europe/London"),
    ("UTC-1", "GER", "Europe/Berlin"),
    ("UTC-1", "FRA", "Europe/Paris"),
    ("UTC-8", "CHN", "Asia/Shanghai"),
    ("UTC-9", "JPN", "Asia/Tokyo"),
    ("UTC-10:30", "AUS", "Australia/Lord_Howe"),
    ("UTC-12", "NZL", "Pacific/Auckland"),
    ("UTC5", "USA", "America/New_York"),
    ("UTC6", "USA", "America/Chicago"),
    ("UTC7", "USA", "America/Denver"),
    ("UTC8", "USA", "America/Los_Angeles"),
]

TABLE = "CREATE TABLE zonemap(timezone TEXT NOT NULL, name TEXT NOT NULL, zonefile TEXT NOT NULL, " \
        "UNIQUE(timezone, name))"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "rootfs", "sysroot", "usr",
                                                                     "share", "zoneinfo", "zonedb")
    missing = [zone for _, _, zone in ROWS if not os.path.isfile(os.path.join(ZONEINFO, zone))]
    if missing:
        sys.exit("zone files missing (install tzdata): %s" % ", ".join(sorted(set(missing))))
    os.makedirs(os.path.dirname(out), exist_ok=True)
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute(TABLE)
    db.executemany("INSERT INTO zonemap(timezone, name, zonefile) VALUES (?, ?, ?)",
                   [(label, name, os.path.join(ZONEINFO, zone)) for label, name, zone in ROWS])
    db.commit()
    db.execute("VACUUM")
    db.close()
    os.chmod(tmp, 0o644)
    os.replace(tmp, out)
    print(out)


if __name__ == "__main__":
    main()
