"""States of the simulated modem shared by its parts."""

# Registration states of 3GPP TS 27.007 (+CREG/+CGREG/+CEREG <stat>).
NOT_REGISTERED, HOME, SEARCHING, DENIED, UNKNOWN, ROAMING = 0, 1, 2, 3, 4, 5
# Domains reported for each radio technology, and their <AcT>.
RAT_DOMAINS = {"LTE": ("CEREG",), "WCDMA": ("CREG", "CGREG"), "GSM": ("CREG", "CGREG")}
RAT_ACT = {"LTE": 7, "WCDMA": 2, "GSM": 0}
SIM_MODES = ("ready", "pin", "puk", "absent", "failure", "busy")
PIN_ATTEMPTS, PUK_ATTEMPTS = 3, 10
# The data socket in <root>/sim/.
SOCKET_NAME = "modem.sock"


def registered(stat):
    return stat in (HOME, ROAMING)
