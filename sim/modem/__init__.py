"""The simulated LTE modem (see modem.py) and the data-path stand-ins of the device sandbox (link.py)."""
from .modem import ModemSim  # noqa: F401
