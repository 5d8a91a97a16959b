"""Client of the camera's debug console, for a person (sim/cli) and for tests (import console).

The camera hosts the console on the Unix socket /var/run/qzsocket. A device run in the sandbox keeps its
/var/run in <root>/var/run on the host, so a client on the host reaches <root>/var/run/qzsocket directly. The
console serves only processes of the device's own user; the sandbox maps the user who started it to that
user, so run the client as the same user as the sandbox.

Wire format (native byte order): a packet is a header of eight ints (clientId, condition, type, from, size,
count, crc, reserve) and `size` bytes of payload. A request goes to type 1 (the core) from type 2 (a console
client) and carries module[32], command[64], argument[256], each NUL-terminated. Answers are 512-byte blocks
holding NUL-padded text; a header-only packet with condition 1 ends the answer to a request.

    import console
    console.request(root, "cli", "show commands")   # -> ["module:log command:dup on\\n", ...]
"""

import argparse
import os
import pathlib
import socket
import struct
import sys
import time

HEADER = struct.Struct("=8i")
SOCKET_TYPE_CORE = 1
SOCKET_TYPE_CLI = 2
COND_DATA = 0
COND_DONE = 1
MAX_PAYLOAD = 4096
FIELDS = (("module", 32), ("command", 64), ("argument", 256))
DEVICE_SOCKET = "/var/run/qzsocket"
# AF_UNIX addresses hold at most 107 bytes; longer paths are reached through the folder's descriptor.
_MAX_ADDRESS = 107


class ConsoleError(Exception):
    """The console could not be reached or ended the connection before the end of an answer."""


def socket_path(root):
    """Host path of the console socket of the device root folder."""
    return pathlib.Path(root) / DEVICE_SOCKET.lstrip("/")


def pack_request(module, command, argument=""):
    """The request payload; ValueError when a text does not fit its field with its terminator."""
    out = b""
    for (name, size), text in zip(FIELDS, (module, command, argument)):
        data = text.encode()
        if len(data) >= size or b"\0" in data:
            raise ValueError("%s must be at most %d bytes without NUL: %r" % (name, size - 1, text))
        out += data.ljust(size, b"\0")
    return out


def _block_text(payload):
    return payload.split(b"\0", 1)[0].decode(errors="replace")


class Console:
    """One connection to the console; several requests may go over it, one after the other."""

    def __init__(self, path, timeout=10.0):
        self.timeout = timeout
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        path = str(path)
        try:
            if len(path.encode()) <= _MAX_ADDRESS:
                self.sock.connect(path)
            else:
                folder = os.open(os.path.dirname(path), os.O_PATH | os.O_CLOEXEC)
                try:
                    self.sock.connect("/proc/self/fd/%d/%s" % (folder, os.path.basename(path)))
                finally:
                    os.close(folder)
        except OSError as e:
            self.sock.close()
            raise ConsoleError("cannot reach the console at %s: %s" % (path, e)) from e

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _recv_exact(self, n, deadline):
        data = b""
        while len(data) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ConsoleError("no end of answer within %.1f s" % self.timeout)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(n - len(data))
            except socket.timeout:
                continue
            except OSError as e:
                raise ConsoleError("connection lost: %s" % e) from e
            if not chunk:
                raise ConsoleError("the console closed the connection")
            data += chunk
        return data

    def ask(self, module, command, argument=""):
        """Sends one request and returns the texts of its answer blocks, in order."""
        payload = pack_request(module, command, argument)
        header = HEADER.pack(0, COND_DATA, SOCKET_TYPE_CORE, SOCKET_TYPE_CLI, len(payload), 0, 0, 0)
        try:
            self.sock.sendall(header + payload)
        except OSError as e:
            raise ConsoleError("cannot send the request: %s" % e) from e
        deadline = time.monotonic() + self.timeout
        texts = []
        while True:
            _, condition, _, _, size, _, _, _ = HEADER.unpack(self._recv_exact(HEADER.size, deadline))
            if size < 0 or size > MAX_PAYLOAD:
                raise ConsoleError("malformed answer header (size %d)" % size)
            data = self._recv_exact(size, deadline) if size else b""
            if condition == COND_DONE:
                return texts
            texts.append(_block_text(data))


def request(root=None, module="", command="", argument="", timeout=10.0, path=None):
    """One request to the console of the device root folder (or at path); the answer blocks' texts."""
    with Console(path or socket_path(root), timeout) as c:
        return c.ask(module, command, argument)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="cli", description="Sends one command to the camera's debug console "
                                     "and prints its answer.")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--root", help="device root folder of a sandboxed camera")
    where.add_argument("--path", help="console socket path (e.g. %s inside the sandbox)" % DEVICE_SOCKET)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the answer")
    parser.add_argument("module")
    parser.add_argument("command")
    parser.add_argument("argument", nargs="?", default="")
    args = parser.parse_args(argv)
    try:
        texts = request(args.root, args.module, args.command, args.argument, args.timeout, args.path)
    except (ConsoleError, ValueError) as e:
        print("cli: %s" % e, file=sys.stderr)
        return 1
    sys.stdout.write("".join(texts))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
