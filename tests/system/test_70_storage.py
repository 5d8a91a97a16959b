"""Picture store seen from outside: the card is the device's /mnt/mmc, driven through /sim/sd/state; the index
/mnt/mmc/index.db and its backup are read with sqlite3. Each test seeds the card, starts the camera and looks at
what it made of the card: a damaged index repaired from the backup or rebuilt from the pictures, a card pulled
and pushed in, and the state a save killed half-way leaves behind."""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

import mcu as m

STORAGE = 110
# The card's tables, as the camera makes them.
SCHEMA = """
create table if not exists snapshot(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL,
    finfo BLOB, bUpload INT DEFAULT 0);
create table if not exists pending(name TEXT NOT NULL, size INT, time INT, type INT, path TEXT NOT NULL,
    finfo BLOB);
"""
# Pictures as the camera names them (path on the card: size). Their stamps are the device's local time.
PICTURES = {
    "20260417/2026041710203012T.jpg": 3000,
    "20260417/202604171020317C.jpg": 4000,
    "20260418/202604180600001T.jpg": 5000,
}


def jpeg(size, seed):
    body = bytes(((i * 31 + seed * 7) & 0xFF) for i in range(max(size - 4, 0)))
    return b"\xff\xd8" + body + b"\xff\xd9"


def write_sim(dev, name, text):
    path = dev.path("/sim/sd/" + name)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(name + ".tmp")
    tmp.write_text(text)
    os.rename(tmp, path)


def put_pictures(dev, pictures=PICTURES):
    for rel, size in pictures.items():
        p = dev.path("/mnt/mmc/" + rel)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(jpeg(size, len(rel)))


def card_pictures(dev):
    """{"/mnt/mmc/dir/name": size} of every .jpg file on the card."""
    root = dev.path("/mnt/mmc")
    out = {}
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith(".jpg"):
                full = os.path.join(dirpath, f)
                out["/mnt/mmc/" + os.path.relpath(full, root)] = os.path.getsize(full)
    return out


def index_rows(path):
    db = sqlite3.connect(str(path))
    try:
        return db.execute("select name, size, time, type, path, finfo, bUpload from snapshot order by rowid").fetchall()
    finally:
        db.close()


def indexed(rows):
    return {"%s/%s" % (r[4], r[0]): r[1] for r in rows}


def make_index(path, rows, pending=()):
    """An index file with snapshot rows (name, size, time, type, path) and pending rows of the same shape."""
    db = sqlite3.connect(str(path))
    try:
        db.executescript(SCHEMA)
        db.executemany("insert into snapshot(name, size, time, type, path) values(?, ?, ?, ?, ?)", rows)
        db.executemany("insert into pending(name, size, time, type, path) values(?, ?, ?, ?, ?)", pending)
        db.commit()
    finally:
        db.close()


def storage_records(dev):
    db = sqlite3.connect("file:%s?mode=ro" % dev.path("/config/log.db"), uri=True)
    try:
        return [r[0] for r in db.execute("select detail from kxlog where sub_type=? order by rowid", (STORAGE,))]
    finally:
        db.close()


def sd_recover(dev):
    m_ = re.search(r"^sd_recover=(\d+)", dev.path("/config/sys.conf").read_text(), re.MULTILINE)
    return int(m_.group(1)) if m_ else None


def start(dev, mcu):
    mark = dev.start()
    dev.wait_output(r"======> Core start", timeout=20, after=mark)
    return mark


def stop(dev):
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0


def row_for(rel, size, type_, time_=1776392430):
    """An index row (name, size, time, type, path) for a picture on the card."""
    d, name = rel.split("/")
    return (name, size, time_, type_, "/mnt/mmc/" + d)


# -- repair and rebuild at start ----------------------------------------------------------------------------

def test_a_damaged_index_is_replaced_by_its_backup(device, mcu):
    put_pictures(device)
    backup_rows = [row_for("20260417/2026041710203012T.jpg", 3000, 2),
                   row_for("20260417/202604171020317C.jpg", 4000, 1)]
    make_index(device.path("/mnt/mmc/backup.db"), backup_rows)
    device.path("/mnt/mmc/index.db").write_bytes(b"not a database " * 100)

    start(device, mcu)
    stop(device)
    out = device.plain_output()
    assert "[Storage] Open /mnt/mmc/index.db fail" in out or "[Storage] Format /mnt/mmc/index.db fail" in out
    assert "[Storage] mv /mnt/mmc/backup.db /mnt/mmc/index.db" in out
    assert not device.path("/mnt/mmc/backup.db").exists()
    rows = index_rows(device.path("/mnt/mmc/index.db"))
    assert [r[:5] for r in rows] == backup_rows
    records = storage_records(device)
    for text in ("Recover", "rm /mnt/mmc/index.db", "mv /mnt/mmc/backup.db /mnt/mmc/index.db"):
        assert text in records, records
    assert sd_recover(device) == 1, "the index may miss the newest pictures until a rebuild"


@pytest.mark.parametrize("backup", [None, b"\x00garbage, not a database at all" * 40],
                         ids=["no-backup", "damaged-backup"])
def test_without_a_usable_backup_the_index_is_rebuilt_from_the_pictures(device, mcu, backup):
    put_pictures(device)
    extras = {
        "debug/202604180600002X.jpg": 50,     # any directory; a letter that is neither C nor T
        "20260418/a.jpg": 70,                 # no picture name
        "20260418/202604180600004T.JPG": 60,  # not ".jpg"
        "a-folder-whose-path-is-too-long/202604180600005T.jpg": 80,
    }
    put_pictures(device, extras)
    device.path("/mnt/mmc/20260418/202604180600003T.jpg").write_bytes(b"")  # empty
    device.path("/mnt/mmc/index.db").write_bytes(b"not a database " * 100)
    if backup:
        device.path("/mnt/mmc/backup.db").write_bytes(backup)

    mark = start(device, mcu)
    device.wait_output(r"Restore success", after=mark)  # the rebuild runs beside the start-up
    stop(device)
    rows = index_rows(device.path("/mnt/mmc/index.db"))
    want = {"/mnt/mmc/" + rel: size for rel, size in PICTURES.items()}
    want["/mnt/mmc/debug/202604180600002X.jpg"] = 50
    assert indexed(rows) == want
    by_key = {"%s/%s" % (r[4], r[0]): r for r in rows}
    assert by_key["/mnt/mmc/20260417/2026041710203012T.jpg"][3] == 2
    assert by_key["/mnt/mmc/20260417/202604171020317C.jpg"][3] == 1
    assert by_key["/mnt/mmc/debug/202604180600002X.jpg"][3] == 0
    # The time is the picture's stamp read back in the device's zone: the two of the 17th are one second apart.
    t12 = by_key["/mnt/mmc/20260417/2026041710203012T.jpg"][2]
    assert by_key["/mnt/mmc/20260417/202604171020317C.jpg"][2] - t12 == 1
    assert all(r[5] is None and r[6] == 0 for r in rows), "rebuilt rows have no finfo and are not uploaded"
    records = storage_records(device)
    assert "Restore db from jpg file" in records and "Restore success" in records, records
    assert not device.path("/mnt/mmc/backup.db").exists()
    assert sd_recover(device) == 0


# -- a rebuild of a full card ------------------------------------------------------------------------------

def put_many(dev, count):
    """count pictures of one day, none indexed: the index is garbage."""
    day = dev.path("/mnt/mmc/20260417")
    day.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        (day / ("20260417102030%dT.jpg" % i)).write_bytes(jpeg(200, i))
    dev.path("/mnt/mmc/index.db").write_bytes(b"not a database " * 100)


@pytest.mark.parametrize("end", ["shutdown", "kill"])
def test_a_rebuild_holds_up_nothing_and_one_cut_short_is_done_again(device, mcu, end):
    put_many(device, 300)
    device.path("/sim/slow").write_text("/mnt/mmc/rebuild.db 30\n")  # about 9 s for the whole card
    mark = start(device, mcu)
    # The power-on frame, the heartbeat and the shutdown go on while the card is walked.
    mcu.wait_for(m.SOC_POWER_ON, timeout=10)
    device.wait_output(r"\{Storage\} -> restore /mnt/mmc/20260417/", after=mark)
    if end == "shutdown":
        mcu.wait_for(m.KEEP_HEARTBEAT, timeout=15)
        assert "Restore success" not in device.plain_output()
        began = time.monotonic()
        device.signal(signal.SIGTERM)
        assert device.wait_exit(timeout=10) == 0
        assert time.monotonic() - began < 5, "the shutdown waited for the rebuild"
        assert mcu.rx()[-1].type == m.SOC_POWER_OFF
    else:
        device.kill()
    assert "Restore success" not in device.plain_output()
    assert device.path("/mnt/mmc/rebuild.db").exists(), "the rebuild owed is not marked"
    index = device.path("/mnt/mmc/index.db")
    assert not index.exists() or index.read_bytes().startswith(b"not a database"), \
        "a part-made index took the index's place"

    device.path("/sim/slow").unlink()
    mark = start(device, mcu)
    device.wait_output(r"Restore success", after=mark, timeout=30)
    stop(device)
    assert indexed(index_rows(index)) == card_pictures(device)
    assert len(card_pictures(device)) == 300
    assert not device.path("/mnt/mmc/rebuild.db").exists()


# -- the card coming and going ------------------------------------------------------------------------------

def test_a_card_pulled_and_pushed_in_is_seen_by_the_store(device, mcu):
    start(device, mcu)
    index = device.path("/mnt/mmc/index.db")
    assert index.exists(), "the card found at start has its index"
    mark = device.mark()
    write_sim(device, "state", "removed\n")
    device.wait_output(r"\{Storage\} -> flag=2", after=mark)

    # Meanwhile the card gets a new life elsewhere: no index, the factory heating marker.
    index.unlink()
    device.path("/mnt/mmc/TestHeat").write_text("")
    mark = device.mark()
    frames = len(mcu.frames)
    write_sim(device, "state", "inserted\n")
    device.wait_output(r"\{Storage\} -> flag=1", after=mark)
    device.wait_output(r"mount /mnt/mmc ret=0", after=mark)
    mcu.wait_for("TF_REQ_TEST_HEAT", after=frames)
    # The console line is read from another pipe than the frame: wait for it rather than assume it is in.
    device.wait_output(r"<- TF_REQ_TEST_HEAT", after=mark)
    deadline = time.monotonic() + 10
    while not index.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert index.exists(), "the inserted card got a new index"
    stop(device)
    assert index_rows(index) == []


def test_a_camera_started_without_a_card_opens_the_index_once_one_is_inserted(device, mcu):
    write_sim(device, "state", "removed\n")
    start(device, mcu)
    assert "{Storage} -> No SD" in device.plain_output()
    time.sleep(0.5)
    assert not device.path("/mnt/mmc/index.db").exists()
    mark = device.mark()
    write_sim(device, "state", "inserted\n")
    device.wait_output(r"\{Storage\} -> flag=1", after=mark)
    device.wait_output(r"mount /mnt/mmc ret=0", after=mark)
    stop(device)
    assert device.path("/mnt/mmc/index.db").exists()


# -- a save killed half-way ---------------------------------------------------------------------------------

# Runs in a child Python: starts a transaction that would give picture E its row, spills it into the file with a
# tiny page cache and dies before the commit, as the camera's own process dies under kill -9.
HALF_COMMIT = textwrap.dedent("""
    import os, sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("pragma cache_size=1")
    db.execute("begin")
    db.execute("insert into snapshot(name, size, time, type, path) "
               "values('202604180600009T.jpg', 6000, 1, 2, '/mnt/mmc/20260418')")
    db.execute("delete from pending where name='202604180600009T.jpg'")
    for i in range(3000):
        db.execute("insert into snapshot(name, size, time, type, path) values(?, 1, 1, 2, '/mnt/mmc/filler')",
                   ("f%d" % i,))
    os._exit(9)
""")


def test_a_save_killed_half_way_leaves_an_index_that_agrees_with_the_card(device, mcu):
    put_pictures(device)
    # A and B were saved; C died while its file was written; D died after its file, before its row; E died in
    # the middle of the commit of its row.
    c, d, e = "202604180600007T.jpg", "202604180600008C.jpg", "202604180600009T.jpg"
    day = device.path("/mnt/mmc/20260418")
    (day / c).write_bytes(jpeg(7000, 7)[:2500])
    (day / d).write_bytes(jpeg(8000, 8))
    (day / e).write_bytes(jpeg(6000, 9))
    index = device.path("/mnt/mmc/index.db")
    saved = [row_for(rel, size, 1 if rel.endswith("C.jpg") else 2) for rel, size in PICTURES.items()]
    pending = [(c, 7000, 1, 2, "/mnt/mmc/20260418"), (d, 8000, 1, 1, "/mnt/mmc/20260418"),
               (e, 6000, 1, 2, "/mnt/mmc/20260418")]
    make_index(index, saved, pending)
    child = subprocess.run([sys.executable, "-c", HALF_COMMIT, str(index)])
    assert child.returncode == 9
    journal = device.path("/mnt/mmc/index.db-journal")
    assert journal.exists() and journal.stat().st_size > 0, "the fixture left no hot journal"

    start(device, mcu)
    out = device.plain_output()
    assert "/mnt/mmc/20260418/%s left half-written, removed" % c in out
    assert "/mnt/mmc/20260418/%s completed after a stop" % d in out
    # The camera dies again, this time for real.
    device.kill()
    rows = index_rows(index)
    assert indexed(rows) == card_pictures(device)
    assert not (day / c).exists()
    assert {"%s/%s" % (r[4], r[0]) for r in rows} >= {"/mnt/mmc/20260418/" + d, "/mnt/mmc/20260418/" + e}
    assert not any(r[4] == "/mnt/mmc/filler" for r in rows), "the interrupted transaction was rolled back"
    db = sqlite3.connect(str(index))
    assert db.execute("select count(*) from pending").fetchone()[0] == 0
    assert db.execute("pragma integrity_check").fetchone()[0] == "ok"
    db.close()

    # The next start finds nothing to mend.
    start(device, mcu)
    stop(device)
    assert indexed(index_rows(index)) == card_pictures(device)
