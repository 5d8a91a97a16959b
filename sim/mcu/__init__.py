"""Simulated MCU: the library is mcu.mcu (re-exported here); `python3 -m mcu` or sim/mcu/run for a person."""
from .mcu import *  # noqa: F401,F403
