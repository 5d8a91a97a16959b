"""The simulated modem's AT command table, as data.

Each row: the command line it takes (a regular expression over the whole line, without its CR), the method of
ModemSim that answers it, and the answer the modem's AT manual documents (3GPP TS 27.007 and the Quectel EG95
AT commands manual). A line that matches no row is answered "ERROR", as the modem answers a command it does
not know. Answers are sent as "\r\n<line>\r\n" each, the final result code last; with echo on (the modem's
state after it starts, until ATE0) the command itself comes back first.

Reports the modem sends on its own (ModemSim sends them as their causes happen):
  RDY                                  the modem has started (after a reset; the port first re-appears)
  +CFUN: 1, +CPIN: <code>, +QUSIM: 1, +QIND: SMS DONE   the start-up sequence
  +CPIN: READY | SIM PIN | SIM PUK | NOT READY          a change of the SIM state
  +CREG/+CGREG/+CEREG: <stat>[,"<lac/tac>","<ci>",<act>]  a change of registration or cell, when enabled
  RING, +CLCC: <id>,1,4,0,0,"<number>",129              an incoming call (ModemSim.incoming_call)
  +CMTI: "SM",<index>                                   an SMS stored (ModemSim.incoming_sms)
"""

# (pattern, method, documented answer)
COMMANDS = [
    (r"AT", "ok", "OK"),
    (r"ATE(?P<on>[01])", "echo", "OK"),
    (r"AT\+CMEE=(?P<mode>[012])", "cmee", "OK"),
    (r'AT\+QURCCFG="urcport","(?P<port>usbat|usbmodem|uart1)"', "ok", "OK"),
    (r'AT\+QCFG="urc/cache",(?P<on>[01])', "urc_cache", "OK"),
    (r"AT\+CFUN\?", "cfun_query", "+CFUN: <fun>, OK"),
    (r"AT\+CFUN=(?P<fun>[014])(?:,(?P<reset>[01]))?", "cfun_set",
     "OK; 0 (minimum) and 4 switch the radio off and deregister, 0 also powers the SIM down "
     "(+CPIN: NOT READY); 1 switches both on again; <reset> 1 restarts the modem"),
    (r"AT\+CPIN\?", "cpin_query", "+CPIN: READY | SIM PIN | SIM PUK, OK; +CME ERROR: 10 (no SIM), 13 (SIM failure, "
     "also while the SIM is powered down), 14 (SIM busy)"),
    (r'AT\+CPIN="(?P<pin>[^"]*)"(?:,"(?P<newpin>[^"]*)")?', "cpin_set",
     "OK then +CPIN: READY; a wrong PIN: +CME ERROR: 16, after the last attempt +CPIN: SIM PUK; with a PUK "
     "asked: the PUK and the new PIN; +CME ERROR: 3 when no code is asked"),
    (r'AT\+QPINC="SC"', "qpinc", '+QPINC: "SC",<PIN attempts left>,<PUK attempts left>, OK'),
    (r"AT\+QSIMSTAT\?", "qsimstat", "+QSIMSTAT: <enable>,<inserted>, OK"),
    (r"AT\+(?P<domain>CREG|CGREG|CEREG)=(?P<n>[0-2])", "reg_mode", "OK"),
    (r"AT\+(?P<domain>CREG|CGREG|CEREG)\?", "reg_query", "+CEREG: <n>,<stat>[,\"<tac>\",\"<ci>\",<act>], OK"),
    (r'AT\+QCFG="nwscanmode",(?P<mode>[0-3])(?:,(?P<effect>[01]))?', "nwscanmode", "OK"),
    (r'AT\+QCFG="nwscanmode"', "nwscanmode_query", '+QCFG: "nwscanmode",<mode>, OK'),
    (r'AT\+QICSGP=(?P<cid>\d+),(?P<type>[123]),"(?P<apn>[^"]*)","(?P<user>[^"]*)","(?P<password>[^"]*)"'
     r'(?:,(?P<auth>[0-3]))?', "qicsgp", "OK"),
    (r"AT\+QICSGP=(?P<cid>\d+)", "qicsgp_query", '+QICSGP: <type>,"<apn>","<user>","<password>",<auth>, OK'),
    (r"AT\+CGSN", "imei", "<IMEI>, OK"),
    (r"AT\+CIMI", "imsi", "<IMSI>, OK; +CME ERROR: 10 without SIM"),
    (r"AT\+QCCID", "iccid", "+QCCID: <ICCID>, OK"),
    (r"AT\+COPS\?", "cops", '+COPS: 0,0,"<operator>",<act> (registered) or +COPS: 0, OK'),
    (r"AT\+CGMR", "version", "<revision>, OK"),
    (r"AT\+QGMR", "version_detail", "<revision>_<sub-revision>, OK"),
    (r'AT\+QENG="servingcell"', "servingcell",
     '+QENG: "servingcell","NOCONN","LTE","FDD",<mcc>,<mnc>,<cellID>,<pcid>,<earfcn>,<band>,<ul_bw>,<dl_bw>,'
     '<tac>,<rsrp>,<rsrq>,<rssi>,<sinr>,<srxlev>; +QENG: "servingcell","SEARCH" without cell, OK'),
    (r"AT\+CGPADDR=(?P<cid>\d+)", "cgpaddr", '+CGPADDR: <cid>,"<address>" ("0.0.0.0" while inactive), OK'),
    (r"AT\+QIACT\?", "qiact_query", '+QIACT: <cid>,1,1,"<address>" per active context, OK'),
    (r"AT\+QIACT=(?P<cid>\d+)", "qiact", "OK; +CME ERROR: 30 (no network service) when not registered"),
    (r"AT\+CLCC", "clcc", "+CLCC: <id>,<dir>,<stat>,0,0,\"<number>\",129 per call, OK"),
]
