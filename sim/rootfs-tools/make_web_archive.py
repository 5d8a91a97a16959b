#!/usr/bin/python3
"""Writes the factory web pages archive from the pages in sim/rootfs-tools/web/.

    /usr/bin/python3 sim/rootfs-tools/make_web_archive.py [OUTPUT]

OUTPUT defaults to sim/rootfs/usr/customer/www/web.tar.gz, the archive that boot mode unpacks into
/usr/customer/www. The archive is reproducible: the same pages give the same bytes (sorted names, fixed
times and owners, no gzip time stamp), so that the committed copy can be checked against its sources.
"""
import gzip
import io
import os
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "web")
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "rootfs", "usr", "customer", "www", "web.tar.gz")


def archive_bytes(pages=PAGES):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(os.listdir(pages)):
            path = os.path.join(pages, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0, filename="") as gz:
        gz.write(raw.getvalue())
    return out.getvalue()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(archive_bytes())
    os.chmod(tmp, 0o644)
    os.replace(tmp, out)
    print(out)


if __name__ == "__main__":
    main()
