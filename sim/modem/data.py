"""The simulated modem's data path: the data socket <root>/sim/modem.sock through which the device's dial-up
client (sim/bin/quectel-CM), its DHCP client (sim/bin/udhcpc) and the operator's side of wwan0 (sim/bin/
.wwan-far) reach the modem (protocol in link.py), and the data call that follows the registration. The state
lives in ModemSim (modem.py); these methods run under its lock."""

import os
import select
import socket
import threading

from .states import SOCKET_NAME, registered


class DataPath:
    """The data socket and the data call of ModemSim (a part of ModemSim, not used alone)."""

    def _pdp_active(self):
        return self.call_up or 1 in self.qiact

    def _update_call(self):
        want = bool(self._dial_clients) and self.usb and self.cfun == 1 and registered(self.stat)
        if want and not self.call_up:
            self.call_up = True
            self._note("ev", "data call up %s" % self.pdp_address)
            self._push_dial("UP %s %d %s" % (self.pdp_address, self.prefix, self.gateway))
        elif not want and self.call_up:
            self.call_up = False
            self._note("ev", "data call down")
            self._push_dial("DOWN")

    def _serve(self, sim_dir):
        if self._server:
            return
        path = os.path.join(sim_dir, SOCKET_NAME)
        try:
            os.unlink(path)
        except OSError:
            pass
        # A long root does not fit a socket address: bind through the folder's descriptor.
        self._dirfd = os.open(sim_dir, os.O_RDONLY | os.O_DIRECTORY)
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind("/proc/self/fd/%d/%s" % (self._dirfd, SOCKET_NAME))
        self._server.listen(8)
        t = threading.Thread(target=self._accept, name="ModemData", daemon=True)
        t.start()
        self._threads.append(t)

    def _accept(self):
        while self._running:
            server = self._server
            if server is None:
                return
            r, _, _ = select.select([server], [], [], 0.1)
            if not r:
                continue
            try:
                conn, _ = server.accept()
            except OSError:
                continue
            threading.Thread(target=self._client, args=(conn,), daemon=True).start()

    def _client(self, conn):
        buf = b""
        try:
            while self._running:
                r, _, _ = select.select([conn], [], [], 0.2)
                if not r:
                    continue
                data = conn.recv(4096)
                if not data:
                    break
                buf += data
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    self._client_line(conn, line.decode("latin-1").strip())
        except OSError:
            pass
        finally:
            with self._lock:
                for group in (self._dial_clients, self._far_clients):
                    if conn in group:
                        group.remove(conn)
                self._update_call()
            conn.close()

    def _client_line(self, conn, line):
        words = line.split()
        if not words:
            return
        with self._lock:
            cmd = words[0].upper()
            if cmd == "DIAL":
                self._note("ev", "dial %s" % " ".join(words[1:]))
                if conn not in self._dial_clients:
                    self._dial_clients.append(conn)
                self._reply(conn, "OK")
                if self.call_up:
                    self._reply(conn, "UP %s %d %s" % (self.pdp_address, self.prefix, self.gateway))
                self._update_call()
            elif cmd == "HANGUP":
                self._note("ev", "hang up")
                if conn in self._dial_clients:
                    self._dial_clients.remove(conn)
                self._reply(conn, "OK")
                self._update_call()
            elif cmd == "LEASE":
                if self.call_up:
                    self._note("ev", "lease %s" % self.pdp_address)
                    self._reply(conn, "LEASE %s %d %s" % (self.pdp_address, self.prefix, self.gateway))
                else:
                    self._reply(conn, "NOLEASE")
            elif cmd == "FAR":
                self._far_clients.append(conn)
                self._reply(conn, "ADDR %s %d %s" % (self.gateway, self.prefix, " ".join(self.hosts)))
                self._reply(conn, "BLOCK" if self.stalled else "UNBLOCK")
            else:
                self._reply(conn, "ERROR")

    @staticmethod
    def _reply(conn, text):
        try:
            conn.sendall((text + "\n").encode())
        except OSError:
            pass

    def _push_dial(self, text):
        for c in list(self._dial_clients):
            self._reply(c, text)

    def _push_far(self, text):
        for c in list(self._far_clients):
            self._reply(c, text)
