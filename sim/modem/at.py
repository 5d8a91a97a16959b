"""The simulated modem's answers to the AT commands of commands.py: one method at_<name> per row, taking the
row's named groups and returning the answer lines (the final result code last). They run under the modem's
lock on its reader thread and read and change the state kept by ModemSim (modem.py)."""

import re

from .commands import COMMANDS
from .states import PIN_ATTEMPTS, PUK_ATTEMPTS, RAT_ACT, registered


class AtCommands:
    """The answers of ModemSim to the command table (a part of ModemSim, not used alone)."""

    def at_ok(self, **_):
        return ["OK"]

    def at_echo(self, on):
        self.echo = on == "1"
        return ["OK"]

    def at_cmee(self, mode):
        self.cmee = int(mode)
        return ["OK"]

    def at_urc_cache(self, on):
        self.urc_cache = int(on)
        return ["OK"]

    def at_cfun_query(self):
        return ["+CFUN: %d" % self.cfun, "OK"]

    def at_cfun_set(self, fun, reset=None):
        fun = int(fun)
        if reset == "1":
            self.later(0.05, self.reset, 1.0)
            return ["OK"]
        if fun == self.cfun:
            return ["OK"]
        self.cfun = fun
        if fun != 1:
            if self.stalled:
                self.stall_data(False)
            self._reevaluate()
            if fun == 0 and self.sim_powered:
                self.sim_powered = False
                self._unlocked = False
                self.later(0.05, self._urc, "+CPIN: NOT READY")
        else:
            if not self.sim_powered:
                self.sim_powered = True
                self.later(0.1, self._sim_started)
            self._reevaluate()
        return ["OK"]

    def _sim_started(self):
        if self._sim_code():
            self._urc("+CPIN: %s" % self._sim_code())
        self._reevaluate()

    def at_cpin_query(self):
        code = self._sim_code()
        return ["+CPIN: %s" % code, "OK"] if code else self._cme(self._sim_error())

    def at_cpin_set(self, pin, newpin=None):
        code = self._sim_code()
        if code is None:
            return self._cme(self._sim_error())
        if code == "SIM PIN":
            if pin == self.pin:
                self._unlocked = True
                self.pin_attempts = PIN_ATTEMPTS
                self.later(0.05, self._sim_started)
                return ["OK"]
            self.pin_attempts -= 1
            self._note("ev", "wrong PIN, %d attempts left" % self.pin_attempts)
            if self.pin_attempts <= 0:
                self.sim_mode = "puk"
                self.later(0.05, self._urc, "+CPIN: SIM PUK")
            return self._cme(16)
        if code == "SIM PUK":
            if pin == self.puk and newpin:
                self.pin, self.sim_mode, self._unlocked = newpin, "pin", True
                self.pin_attempts, self.puk_attempts = PIN_ATTEMPTS, PUK_ATTEMPTS
                self.later(0.05, self._sim_started)
                return ["OK"]
            self.puk_attempts = max(0, self.puk_attempts - 1)
            return self._cme(16)
        return self._cme(3)

    def at_qpinc(self):
        return ['+QPINC: "SC",%d,%d' % (self.pin_attempts, self.puk_attempts), "OK"]

    def at_qsimstat(self):
        return ["+QSIMSTAT: 0,%d" % (0 if self.sim_mode == "absent" else 1), "OK"]

    def at_reg_mode(self, domain, n):
        self.reg_n[domain] = int(n)
        return ["OK"]

    def at_reg_query(self, domain):
        return ["+%s: %d,%s" % (domain, self.reg_n[domain], self._reg_fields(domain)), "OK"]

    def at_nwscanmode(self, mode, effect=None):
        self.scan_mode = int(mode)
        return ["OK"]

    def at_nwscanmode_query(self):
        return ['+QCFG: "nwscanmode",%d' % self.scan_mode, "OK"]

    def at_qicsgp(self, cid, type, apn, user, password, auth=None):
        cid = int(cid)
        if not 1 <= cid <= 16:
            return self._cme(3)
        self.apn[cid] = (int(type), apn, user, password, int(auth or 0))
        return ["OK"]

    def at_qicsgp_query(self, cid):
        t, apn, user, password, auth = self.apn.get(int(cid), (1, "", "", "", 0))
        return ['+QICSGP: %d,"%s","%s","%s",%d' % (t, apn, user, password, auth), "OK"]

    def at_imei(self):
        return [self.imei, "OK"]

    def at_imsi(self):
        return [self.imsi, "OK"] if self._sim_code() == "READY" else self._cme(self._sim_error() if
                                                                               self._sim_code() is None else 11)

    def at_iccid(self):
        return ["+QCCID: %s" % self.iccid, "OK"] if self._sim_code() else self._cme(self._sim_error())

    def at_cops(self):
        if registered(self.stat):
            return ['+COPS: 0,0,"%s",%d' % (self.operator, RAT_ACT.get(self.rat, 7)), "OK"]
        return ["+COPS: 0", "OK"]

    def at_version(self):
        return [self.version, "OK"]

    def at_version_detail(self):
        return [self.version_detail, "OK"]

    def at_servingcell(self):
        if not registered(self.stat):
            return ['+QENG: "servingcell","SEARCH"', "OK"]
        if self.rat == "LTE":
            return ['+QENG: "servingcell","NOCONN","LTE","FDD",%d,%02d,%X,123,1300,3,5,5,%X,%d,-10,-65,%d,40' %
                    (self.mcc, self.mnc, self.cell, self.tac, self.rsrp, self.sinr), "OK"]
        return ['+QENG: "servingcell","NOCONN","%s",%d,%02d,%X,%X,10700,122,-80,-90,0,32' %
                (self.rat, self.mcc, self.mnc, self.tac, self.cell), "OK"]

    def at_cgpaddr(self, cid):
        cid = int(cid)
        active = cid == 1 and self._pdp_active() or cid in self.qiact
        return ['+CGPADDR: %d,"%s"' % (cid, self.pdp_address if active else "0.0.0.0"), "OK"]

    def at_qiact_query(self):
        lines = []
        if self._pdp_active():
            lines.append('+QIACT: 1,1,1,"%s"' % self.pdp_address)
        return lines + ["OK"]

    def at_qiact(self, cid):
        if not registered(self.stat):
            return self._cme(30)
        self.qiact.add(int(cid))
        return ["OK"]

    def at_clcc(self):
        return ["OK"]


TABLE = [(re.compile(p), m, doc) for p, m, doc in COMMANDS]
for _p, _m, _doc in TABLE:
    assert hasattr(AtCommands, "at_" + _m), "commands.py names a missing method %s" % _m
