"""Simulated power-management MCU on a pseudo-terminal.

The MCU is the master of the serial link. Frames on the wire:

    SOF 0x01 | id u8 | len u16 BE | type u16 BE | head checksum u8 (over SOF..type)
    and only when len > 0: payload (at most 256 bytes) | data checksum u8 (over the payload)

Both checksums are CRC-8/MAXIM (polynomial 0x31 reflected, initial value 0). Frames from the MCU carry an id
with bit 7 set. Payload records are little-endian with natural alignment; the pad bytes are sent as zero.

McuSim opens a pty, hands its slave path to the device (bound at /dev/ttyS3), records every frame both ways
with its time and answers as the MCU firmware does by default (mode switch after power-on, version and time
answers); tests replace or add answers with on().

Firmware re-flash: McuSim.boot is the MCU's boot loader (bootloader.py). It learns of the SoC's reset pulse
from the device's GPIO record: give McuSim(gpio_log=<root>/sim/gpio.log) or call watch_gpio(path). While
the reset line is held and while the boot loader runs, the line carries no frames: bytes from the SoC go to
the boot loader, send() drops its frame and returns None. After a transfer the MCU answers version
requests with the version announced in the image's block 0.
"""

import dataclasses
import os
import select
import struct
import sys
import threading
import time
import tty

from .bootloader import BootLoader

# ---------------------------------------------------------------------------------------------------------
# Message types and enumerations

_TYPE_NAMES = [
    "ANY", "SOC_POWER_ON", "SOC_POWER_OFF", "SOC_POWER_OFF_READY", "MCU_UPDATE", "MCU_VERSION", "RADAR",
    "SWITCH_MODE", "PUSH", "UPGRADE", "UPGRADE_READY", "REBOOT_READY", "RESET_READY", "CONFIG_MODE",
    "BOOT_OVER", "CONFIG_OVER", "SET_CAPTURE_CONFIG", "SET_DAY_NIGHT_CONFIG", "GET_CAPTURE_CONFIG",
    "GET_DAY_NIGHT_CONFIG", "BATTERY", "LIGHT_ADC", "HARDWARE_RESET", "DAY_NIGHT_MODE", "G4_STATE",
    "SYNC_GPS", "SYNC_TIME", "SET_TIME", "GET_TIME", "LOW_POWER", "OUT_LOW_POWER", "CONNECT_TYPEC",
    "DISCONNECT_TYPEC", "G4_WAKEUP_CALL", "G4_WAKEUP_MQTT", "SAVE_PICTURE", "GREEN_LED_BLINK",
    "KEEP_HEARTBEAT", "RADAR_STATE", "LED_CTRL", "SELF_CHECK", "SYSTEM_INFO", "GPS_POWER_ON",
    "G4_HEART_BEAT", "SOC_DEBUG", "RADAR_ENABLE", "G4_WAKEUP_SET", "TRIGGER_TASK", "MCU_INFO",
    "INTERVAL_PUSH", "SOC_WAKEUP_MQTT", "UPDATE_TIME", "DAY_NIGHT_TASK", "TRIGGER_STATUS", "HW_INFO",
    "TEST_HEAT", "DEV_RUN_STATUS", "MCU_LOG", "DEV_DEBUG", "RADAR_TARGET_INFO", "HEARTBEAT_TIMEOUT",
    "GET_SYS_CONFIG", "SET_SYS_CONFIG", "SET_GPS_RETRY_CONFIG",
]

#: Message type numbers by full name, e.g. TF_REQ["TF_REQ_SOC_POWER_ON"] == 1.
TF_REQ = {"TF_REQ_" + n: i for i, n in enumerate(_TYPE_NAMES)}
TF_REQ_MAX = len(_TYPE_NAMES)  # 64
#: Full names by number.
TF_NAME = {i: "TF_REQ_" + n for i, n in enumerate(_TYPE_NAMES)}
# The same numbers without the prefix.
(ANY, SOC_POWER_ON, SOC_POWER_OFF, SOC_POWER_OFF_READY, MCU_UPDATE, MCU_VERSION, RADAR, SWITCH_MODE, PUSH,
 UPGRADE, UPGRADE_READY, REBOOT_READY, RESET_READY, CONFIG_MODE, BOOT_OVER, CONFIG_OVER, SET_CAPTURE_CONFIG,
 SET_DAY_NIGHT_CONFIG, GET_CAPTURE_CONFIG, GET_DAY_NIGHT_CONFIG, BATTERY, LIGHT_ADC, HARDWARE_RESET,
 DAY_NIGHT_MODE, G4_STATE, SYNC_GPS, SYNC_TIME, SET_TIME, GET_TIME, LOW_POWER, OUT_LOW_POWER, CONNECT_TYPEC,
 DISCONNECT_TYPEC, G4_WAKEUP_CALL, G4_WAKEUP_MQTT, SAVE_PICTURE, GREEN_LED_BLINK, KEEP_HEARTBEAT, RADAR_STATE,
 LED_CTRL, SELF_CHECK, SYSTEM_INFO, GPS_POWER_ON, G4_HEART_BEAT, SOC_DEBUG, RADAR_ENABLE, G4_WAKEUP_SET,
 TRIGGER_TASK, MCU_INFO, INTERVAL_PUSH, SOC_WAKEUP_MQTT, UPDATE_TIME, DAY_NIGHT_TASK, TRIGGER_STATUS, HW_INFO,
 TEST_HEAT, DEV_RUN_STATUS, MCU_LOG, DEV_DEBUG, RADAR_TARGET_INFO, HEARTBEAT_TIMEOUT, GET_SYS_CONFIG,
 SET_SYS_CONFIG, SET_GPS_RETRY_CONFIG) = range(64)
assert [globals()[n] for n in _TYPE_NAMES] == list(range(TF_REQ_MAX))

# Mode bits of ReqSwitchMode.mode.
MODE_MIN = 0
MODE_BOOT = 1
MODE_CONFIG = 2
MODE_WORK = 4
MODE_STANBY = 8
MODE_HALT = 16
MODE_NAMES = {"boot": MODE_BOOT, "config": MODE_CONFIG, "work": MODE_WORK}

# Wake sources: bit n of TF_DEV_RUN_STATUS_S.wkupSource.
WAKE_SOURCES = [
    "PUSH_TASK_WKUP", "SAVE_PIC_TASK_WKUP", "G4_HEART_BEAT_WKUP", "SYNC_TINE_WKUP", "SYNC_GPS_WKUP",
    "TYPEC_WKUP", "LOW_POWER_WKUP", "RADAR_WKUP", "G4_RI_SHORT_WKUP", "G4_RI_LONG_WKUP", "MODE_CHANGE_WKUP",
    "MCU_RESTART_WKUP",
]
(PUSH_TASK_WKUP, SAVE_PIC_TASK_WKUP, G4_HEART_BEAT_WKUP, SYNC_TINE_WKUP, SYNC_GPS_WKUP, TYPEC_WKUP,
 LOW_POWER_WKUP, RADAR_WKUP, G4_RI_SHORT_WKUP, G4_RI_LONG_WKUP, MODE_CHANGE_WKUP, MCU_RESTART_WKUP) = range(12)

PUSH_TYPE_TIMING, PUSH_TYPE_TRIGGER = 0, 1
LED_RED, LED_GREEN = 0, 1
FG_MAX1726, FG_BQ28Z610 = 0, 1
(SELF_CHK_NONE, SELF_CHK_MP2760, SELF_CHK_MAX1726, SELF_CHK_KLD2, SELF_CHK_LIGHT_SENSOR,
 SELF_CHK_PAC9536) = range(6)


def type_number(t):
    """A type given as a number, "TF_REQ_X" or "X" -> its number."""
    if isinstance(t, int):
        return t
    name = str(t).strip().upper()
    if name.isdigit():
        return int(name)
    if not name.startswith("TF_REQ_"):
        name = "TF_REQ_" + name
    if name not in TF_REQ:
        raise ValueError("unknown message type %r" % (t,))
    return TF_REQ[name]


def type_name(t):
    """"TF_REQ_X" for a type number."""
    return TF_NAME.get(t, "TF_REQ_?(%d)" % t)


name_of = type_name


# ---------------------------------------------------------------------------------------------------------
# Framing

SOF = 0x01
MAX_PAYLOAD = 256
HEADER_SIZE = 7
#: A partial frame is dropped when its bytes are further apart than this (seconds).
PARSER_TIMEOUT = 0.1


def _crc8_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x8C if c & 1 else c >> 1
        table.append(c)
    return bytes(table)


_CRC8 = _crc8_table()


def crc8(data):
    """CRC-8/MAXIM: crc8(b"123456789") == 0xA1."""
    c = 0
    for b in data:
        c = _CRC8[c ^ b]
    return c


def encode_frame(frame_id, frame_type, payload=b""):
    payload = bytes(payload)
    if len(payload) > MAX_PAYLOAD:
        raise ValueError("payload of %d bytes is above %d" % (len(payload), MAX_PAYLOAD))
    head = struct.pack(">BBHH", SOF, frame_id & 0xFF, len(payload), frame_type & 0xFFFF)
    out = head + bytes([crc8(head)])
    if payload:
        out += payload + bytes([crc8(payload)])
    return out


class Parser:
    """Turns a byte stream into (id, type, payload) tuples; counts what it had to throw away in .bad."""

    def __init__(self, timeout=PARSER_TIMEOUT):
        self.buf = bytearray()
        self.timeout = timeout
        self.last = None
        self.bad = 0
        self.errors = []  # short texts, one per bad frame or run of stray bytes

    def _error(self, count, why):
        self.bad += count
        self.errors.append(why)

    def feed(self, data, now=None):
        now = time.monotonic() if now is None else now
        if self.buf and self.last is not None and now - self.last > self.timeout:
            self._error(len(self.buf), "partial frame dropped after a pause (%d bytes)" % len(self.buf))
            self.buf.clear()
        self.last = now
        self.buf += data
        frames = []
        buf = self.buf
        while buf:
            if buf[0] != SOF:
                i = buf.find(SOF)
                n = len(buf) if i < 0 else i
                self._error(n, "%d stray bytes" % n)
                del buf[:n]
                continue
            if len(buf) < HEADER_SIZE:
                break
            fid, length, ftype = struct.unpack(">BHH", buf[1:6])
            if crc8(buf[:6]) != buf[6]:
                self._error(1, "bad head checksum")
                del buf[:1]
                continue
            if length > MAX_PAYLOAD:
                self._error(1, "length %d above %d" % (length, MAX_PAYLOAD))
                del buf[:1]
                continue
            if length == 0:
                frames.append((fid, ftype, b""))
                del buf[:HEADER_SIZE]
                continue
            total = HEADER_SIZE + length + 1
            if len(buf) < total:
                break
            payload = bytes(buf[HEADER_SIZE:HEADER_SIZE + length])
            if crc8(payload) != buf[total - 1]:
                self._error(1, "bad data checksum (type %d)" % ftype)
                del buf[:1]
                continue
            frames.append((fid, ftype, payload))
            del buf[:total]
        return frames


# ---------------------------------------------------------------------------------------------------------
# Payload records


class Record:
    """A fixed-layout payload: FORMAT is a little-endian struct format with explicit pad bytes, FIELDS the
    field names in order. encode() gives the bytes; decode(data) requires exactly SIZE bytes unless
    strict=False (then a short payload is padded with zeros and a long one cut)."""

    FORMAT = "<"
    FIELDS = ()

    @classmethod
    def size(cls):
        return struct.calcsize(cls.FORMAT)

    def _values(self):
        return [getattr(self, f) for f in self.FIELDS]

    def encode(self):
        return struct.pack(self.FORMAT, *self._values())

    @classmethod
    def _check(cls, data, strict):
        data = bytes(data)
        n = cls.size()
        if len(data) != n:
            if strict:
                raise ValueError("%s takes %d bytes, got %d" % (cls.__name__, n, len(data)))
            data = (data + bytes(n))[:n]
        return data

    @classmethod
    def decode(cls, data, strict=True):
        data = cls._check(data, strict)
        return cls(*struct.unpack(cls.FORMAT, data))


def _record(name, fmt, fields, doc=""):
    dc = dataclasses.make_dataclass(name, [(f, object, dataclasses.field(default=0)) for f in fields],
                                    bases=(Record,))
    dc.FORMAT = fmt
    dc.FIELDS = tuple(fields)
    dc.__doc__ = doc or name
    dc.__module__ = __name__
    return dc


ReqSwitchMode = _record("ReqSwitchMode", "<I", ["mode"])
TaskConfig = _record("TaskConfig", "<IBxHHBxIIB3x",
                     ["uploadMode", "frequency", "time1", "time2", "continuous", "interval", "wakeupTime",
                      "timingPushNow"])
RadarConfig = _record("RadarConfig", "<BBBB", ["sensitive", "indicator", "lowSpeedLimit", "highSpeedLimit"])
ReqDayNightConfig = _record("ReqDayNightConfig", "<HHBBBx",
                            ["dayToNight", "nightToDay", "mode", "irStrength", "presentMode"])
ReqBattery = _record("ReqBattery", "<HHHHH", ["soc", "capacity", "cycle_count", "health", "powerSupply"])
ReqLightAdc = _record("ReqLightAdc", "<H", ["adc"])
ReqSyncTime = _record("ReqSyncTime", "<Ii", ["timeStamp", "timeZoneMinOffset"],
                      "timeStamp: UTC seconds; timeZoneMinOffset: minutes")
ReqLedCtrl = _record("ReqLedCtrl", "<IB3x", ["led", "enable"])
ReqRadarState = _record("ReqRadarState", "<B", ["hasTarget"])
ReqRadarCtrl = _record("ReqRadarCtrl", "<B", ["enable"])
RegTriggerStatus = _record("RegTriggerStatus", "<B", ["enable"])
SysConfig = _record("SysConfig", "<B", ["externalBatteryPack"])
Req4gWakeupSet = _record("Req4gWakeupSet", "<BB", ["call", "mqtt"])
ReqSoltTime = _record("ReqSoltTime", "<BBBBB", ["type", "hourStart", "minStart", "hourStop", "minStop"])
ReqMcuInfo = _record("ReqMcuInfo", "<HHHHHHHHBxHHHH",
                     ["chargeCurrent", "chargeStat", "chargeVoltage", "powerGoodStat", "soc", "capacity",
                      "voltage", "healthy", "radarEnable", "chargeICBatteryVoltage", "chargeICInputVoltage",
                      "chargeICInputCurrent", "powerSupply"])
ReqIntervalPush = _record("ReqIntervalPush", "<BxH", ["enable", "time"])
GpsTaskConfig = _record("GpsTaskConfig", "<BxH", ["enable", "time"])
TF_DEV_RUN_STATUS_S = _record("TF_DEV_RUN_STATUS_S", "<BBBxI", ["triggerSchedule", "typec", "wifi", "wkupSource"],
                              "wkupSource: bit n set for wake source n (WAKE_SOURCES)")
TF_RADAR_TARGET_INFO_S = _record("TF_RADAR_TARGET_INFO_S", "<Ih2x", ["timeStamp", "speed"])
TF_HW_INFO_S = _record("TF_HW_INFO_S", "<I", ["fg"])
# radar {speedEnable}, dayNight {enable, irIntensity, irCutStatus}, flattened.
TF_DEV_DEBUG_S = _record("TF_DEV_DEBUG_S", "<BBBB", ["speedEnable", "dayNightEnable", "irIntensity", "irCutStatus"])


def _text_field(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


@dataclasses.dataclass
class ReqSlefCheck(Record):
    id: int = 0
    name: str = ""
    result: int = 0
    FORMAT = "<I16sB3x"
    FIELDS = ("id", "name", "result")

    def _values(self):
        name = self.name.encode("latin-1") if isinstance(self.name, str) else bytes(self.name)
        return [self.id, name[:16], self.result]

    @classmethod
    def decode(cls, data, strict=True):
        i, name, result = struct.unpack(cls.FORMAT, cls._check(data, strict))
        return cls(i, _text_field(name), result)


@dataclasses.dataclass
class TF_MCU_LOG_S(Record):
    radarTrigger: str = ""
    FORMAT = "<48s"
    FIELDS = ("radarTrigger",)

    def _values(self):
        t = self.radarTrigger
        return [(t.encode("latin-1") if isinstance(t, str) else bytes(t))[:48]]

    @classmethod
    def decode(cls, data, strict=True):
        (raw,) = struct.unpack(cls.FORMAT, cls._check(data, strict))
        return cls(_text_field(raw))


@dataclasses.dataclass
class CaptureConfig(Record):
    task: TaskConfig = dataclasses.field(default_factory=TaskConfig)
    radar: RadarConfig = dataclasses.field(default_factory=RadarConfig)
    FORMAT = TaskConfig.FORMAT + RadarConfig.FORMAT[1:]

    def encode(self):
        return self.task.encode() + self.radar.encode()

    @classmethod
    def decode(cls, data, strict=True):
        data = cls._check(data, strict)
        n = TaskConfig.size()
        return cls(TaskConfig.decode(data[:n]), RadarConfig.decode(data[n:]))


class _Slots(Record):
    COUNT = 0

    def __init__(self, slots=None):
        slots = list(slots or [])
        if len(slots) > self.COUNT:
            raise ValueError("%s holds %d slots" % (type(self).__name__, self.COUNT))
        self.slots = slots + [ReqSoltTime() for _ in range(self.COUNT - len(slots))]

    @classmethod
    def size(cls):
        return cls.COUNT * ReqSoltTime.size()

    def encode(self):
        return b"".join(s.encode() for s in self.slots)

    @classmethod
    def decode(cls, data, strict=True):
        data = cls._check(data, strict)
        n = ReqSoltTime.size()
        return cls([ReqSoltTime.decode(data[i:i + n]) for i in range(0, len(data), n)])

    def __eq__(self, other):
        return type(self) is type(other) and self.slots == other.slots

    def __repr__(self):
        return "%s(%r)" % (type(self).__name__, self.slots)


class ReqScheduleTime(_Slots):
    """10 trigger-schedule slots."""
    COUNT = 10


class ReqDayNightScheduleTime(_Slots):
    """12 day-section slots."""
    COUNT = 12


def encode_heartbeat_timeout(timeout):
    return struct.pack("<I", timeout)


def decode_heartbeat_timeout(data):
    if len(data) != 4:
        raise ValueError("heartbeat time-out takes 4 bytes, got %d" % len(data))
    return struct.unpack("<I", data)[0]


def encode_version(text):
    return text.encode("latin-1")


def decode_version(data):
    return bytes(data).decode("latin-1")


# Payload of each type by direction ('rx' from the SoC, 'tx' from the MCU), for display and decode_payload.
_PAYLOADS = {
    ("tx", SWITCH_MODE): ReqSwitchMode,
    ("rx", SET_CAPTURE_CONFIG): CaptureConfig,
    ("rx", SET_DAY_NIGHT_CONFIG): ReqDayNightConfig,
    ("tx", BATTERY): ReqBattery,
    ("tx", LIGHT_ADC): ReqLightAdc,
    ("tx", DAY_NIGHT_MODE): ReqDayNightConfig,
    ("tx", SYNC_TIME): ReqSyncTime,
    ("rx", SET_TIME): ReqSyncTime,
    ("tx", RADAR_STATE): ReqRadarState,
    ("rx", LED_CTRL): ReqLedCtrl,
    ("tx", SELF_CHECK): ReqSlefCheck,
    ("rx", RADAR_ENABLE): ReqRadarCtrl,
    ("rx", G4_WAKEUP_SET): Req4gWakeupSet,
    ("rx", TRIGGER_TASK): ReqScheduleTime,
    ("tx", MCU_INFO): ReqMcuInfo,
    ("rx", INTERVAL_PUSH): ReqIntervalPush,
    ("rx", DAY_NIGHT_TASK): ReqDayNightScheduleTime,
    ("tx", TRIGGER_STATUS): RegTriggerStatus,
    ("tx", HW_INFO): TF_HW_INFO_S,
    ("tx", DEV_RUN_STATUS): TF_DEV_RUN_STATUS_S,
    ("tx", MCU_LOG): TF_MCU_LOG_S,
    ("rx", DEV_DEBUG): TF_DEV_DEBUG_S,
    ("tx", RADAR_TARGET_INFO): TF_RADAR_TARGET_INFO_S,
    ("rx", SET_SYS_CONFIG): SysConfig,
    ("rx", SET_GPS_RETRY_CONFIG): GpsTaskConfig,
}


def decode_payload(direction, frame_type, payload):
    """The payload as its record (or text, or number); None when the type carries nothing known."""
    if not payload:
        return None
    if direction == "tx" and frame_type == MCU_VERSION:
        return decode_version(payload)
    if direction == "rx" and frame_type == HEARTBEAT_TIMEOUT:
        return decode_heartbeat_timeout(payload)
    rec = _PAYLOADS.get((direction, frame_type))
    return rec.decode(payload) if rec else None


#: What the simulated fuel gauge and light sensor read unless told otherwise.
DEFAULT_BATTERY = ReqBattery(soc=87, capacity=5200, cycle_count=12, health=96, powerSupply=0)
DEFAULT_LIGHT = ReqLightAdc(adc=512)


# ---------------------------------------------------------------------------------------------------------
# The simulator


@dataclasses.dataclass
class Frame:
    t: float  # time.monotonic() at receipt or sending
    dir: str  # 'rx': from the SoC, 'tx': to the SoC
    id: int
    type: int
    name: str
    payload: bytes
    index: int = -1  # position in McuSim.frames

    def decoded(self):
        """The payload as its record; None without payload or for types without a known record."""
        return decode_payload(self.dir, self.type, self.payload)

    def describe(self, t0=0.0):
        arrow = "<-" if self.dir == "rx" else "->"
        text = "%9.3f MCU %s %s" % (self.t - t0, arrow, self.name)
        try:
            value = self.decoded()
        except ValueError as e:
            value = "<%s>" % e
        if value is not None:
            text += " %s" % (repr(value) if isinstance(value, str) else value)
        elif self.payload:
            text += " [%s]" % self.payload.hex(" ")
        return text


class McuSim:
    """The MCU on a pty.

    version:        text of the version answer.
    mode:           mode bits sent in SWITCH_MODE about 100 ms after SOC_POWER_ON; None sends nothing.
    answer_version: answer MCU_VERSION requests; True, False, or a number n: answer from the n-th request on.
    answer_time:    answer UPDATE_TIME with SYNC_TIME {time_source(), 0}.
    answer_power_off: answer the SoC's SOC_POWER_OFF_READY with SOC_POWER_OFF_READY.
    time_source:    callable giving UTC seconds.
    log:            file-like object or path; every frame is written there as a line.
    gpio_log:       host path of the device's /sim/gpio.log: the boot loader follows the reset line there.
    boot_fault:     boot loader fault (None, "silent", "bad_block", "cancel"; see bootloader.py).
    boot_image:     bytes the boot loader expects to receive (it refuses anything else).
    battery:        the ReqBattery (or raw bytes) answered to BATTERY requests; None: DEFAULT_BATTERY.
    light:          the ReqLightAdc (or raw bytes) answered to LIGHT_ADC requests; None: DEFAULT_LIGHT.
    answer_battery: answer BATTERY and LIGHT_ADC requests at all (False: the MCU stays silent).
    """

    def __init__(self, version="MCU_00_00_240404_0", mode=MODE_WORK, answer_version=True, answer_time=True,
                 time_source=time.time, log=None, answer_power_off=False, mode_delay=0.1, gpio_log=None,
                 boot_fault=None, boot_image=None, battery=None, light=None, answer_battery=True):
        self.version = version
        self.mode = mode
        self.answer_version = answer_version
        self.answer_time = answer_time
        self.answer_power_off = answer_power_off
        self.time_source = time_source
        self.mode_delay = mode_delay
        self.battery = DEFAULT_BATTERY if battery is None else battery
        self.light = DEFAULT_LIGHT if light is None else light
        self.answer_battery = answer_battery
        self._log_arg = log
        self._log = None
        self._own_log = False
        self._cond = threading.Condition()
        self._tx_lock = threading.Lock()
        self._frames = []
        self._parser = Parser()
        self._next_id = 0
        self._handlers = {}
        self._timers = []
        self._master = self._slave = None
        self._thread = None
        self._running = False
        self.version_requests = 0
        self.t0 = time.monotonic()
        self.tty_path = None
        self.boot = BootLoader(self, fault=boot_fault, expect=boot_image)
        self._gpio_log = gpio_log
        self._defaults()

    # -- set-up -------------------------------------------------------------------------------------------

    def _defaults(self):
        self._handlers = {
            SOC_POWER_ON: McuSim._on_power_on,
            MCU_VERSION: McuSim._on_version,
            UPDATE_TIME: McuSim._on_update_time,
            SOC_POWER_OFF_READY: McuSim._on_power_off_ready,
            BATTERY: McuSim._on_battery,
            LIGHT_ADC: McuSim._on_light,
        }

    def start(self):
        if self._running:
            return self
        self._master, self._slave = os.openpty()
        tty.setraw(self._master)
        tty.setraw(self._slave)
        os.set_blocking(self._master, False)
        self.tty_path = os.ttyname(self._slave)
        if isinstance(self._log_arg, (str, os.PathLike)):
            self._log = open(self._log_arg, "a", buffering=1)
            self._own_log = True
        else:
            self._log = self._log_arg
        self.t0 = time.monotonic()
        self._running = True
        self._thread = threading.Thread(target=self._reader, name="McuSim", daemon=True)
        self._thread.start()
        if self._gpio_log:
            self.boot.watch(self._gpio_log)
        return self

    def watch_gpio(self, path):
        """Lets the boot loader follow the reset line in the device's GPIO record (host path)."""
        self._gpio_log = str(path)
        self.boot.watch(self._gpio_log)

    def stop(self):
        self._running = False
        self.boot.stop()
        for t in list(self._timers):
            t.cancel()
        if self._thread:
            self._thread.join(2)
            self._thread = None
        for fd in (self._master, self._slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self._master = self._slave = None
        if self._own_log and self._log:
            self._log.close()
        self._log = None

    def hangup(self):
        """Closes the MCU's side of the pty for good, as a line that went away: the SoC's port then reports
        the end of its input. Frames are still recorded up to this point; nothing is sent or read after it."""
        self._running = False
        if self._thread:
            self._thread.join(2)
            self._thread = None
        for name in ("_master", "_slave"):
            fd = getattr(self, name)
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
                setattr(self, name, None)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- recording ----------------------------------------------------------------------------------------

    @property
    def frames(self):
        """Every frame so far, both ways (a copy)."""
        with self._cond:
            return list(self._frames)

    def rx(self, after=0):
        """The frames from the SoC (index >= after)."""
        with self._cond:
            return [f for f in self._frames[after:] if f.dir == "rx"]

    def index_of(self, frame):
        """Position of a recorded frame in .frames (for after=)."""
        return frame.index

    def rx_types(self, after=0):
        return [f.type for f in self.rx(after)]

    def tx(self, after=0):
        with self._cond:
            return [f for f in self._frames[after:] if f.dir == "tx"]

    @property
    def bad(self):
        """Bytes and frames from the SoC that were not well-formed frames."""
        with self._cond:
            return self._parser.bad

    @property
    def bad_reasons(self):
        with self._cond:
            return list(self._parser.errors)

    def _record(self, t, direction, fid, ftype, payload):
        with self._cond:
            f = Frame(t, direction, fid, ftype, type_name(ftype), bytes(payload), len(self._frames))
            self._frames.append(f)
            self._cond.notify_all()
        if self._log:
            try:
                self._log.write(f.describe(self.t0) + "\n")
                self._log.flush()
            except (OSError, ValueError):
                pass
        return f

    def _summary(self, after=0):
        return ", ".join("%d:%s%s" % (f.index, "" if f.dir == "rx" else "(tx)", f.name.replace("TF_REQ_", ""))
                         for f in self.frames[after:]) or "nothing"

    def wait_for(self, frame_type, timeout=10, after=0):
        """The first SoC frame of that type with index >= after; TimeoutError listing what came otherwise."""
        want = type_number(frame_type)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for f in self._frames[after:]:
                    if f.dir == "rx" and f.type == want:
                        return f
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
        raise TimeoutError("no %s from the SoC within %.1f s (after frame %d); frames: %s; bad bytes: %d" %
                           (type_name(want), timeout, after, self._summary(after), self.bad))

    def wait_count(self, frame_type, count, timeout=10, after=0):
        """Waits until `count` SoC frames of that type (index >= after) are there; returns them."""
        want = type_number(frame_type)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                got = [f for f in self._frames[after:] if f.dir == "rx" and f.type == want]
                if len(got) >= count:
                    return got[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
        raise TimeoutError("%d of %d %s from the SoC within %.1f s; frames: %s" %
                           (len(got), count, type_name(want), timeout, self._summary(after)))

    def wait_quiet(self, quiet=1.0, timeout=10):
        """Waits until the SoC has sent nothing for `quiet` seconds; False when that never happened."""
        deadline = time.monotonic() + timeout
        while True:
            rx = self.rx()
            last = rx[-1].t if rx else self.t0
            now = time.monotonic()
            if now - last >= quiet:
                return True
            if now >= deadline:
                return False
            time.sleep(min(quiet - (now - last), deadline - now, 0.05) + 0.001)

    # -- sending ------------------------------------------------------------------------------------------

    def send(self, frame_type, payload=b""):
        """Sends one MCU frame (id with bit 7 set, counting); payload as bytes or a record. Returns the Frame."""
        ftype = type_number(frame_type)
        if hasattr(payload, "encode") and not isinstance(payload, (bytes, bytearray, str)):
            payload = payload.encode()
        elif isinstance(payload, str):
            payload = payload.encode("latin-1")
        if self.boot.owns_line():
            return None  # held in reset or in the boot loader: the firmware sends nothing
        with self._tx_lock:
            fid = 0x80 | (self._next_id & 0x7F)
            self._next_id = (self._next_id + 1) & 0x7F
            data = encode_frame(fid, ftype, payload)
            self._write(data)
            return self._record(time.monotonic(), "tx", fid, ftype, payload)

    def _write(self, data):
        fd = self._master
        if fd is None:
            raise RuntimeError("McuSim is not started")
        view = memoryview(data)
        deadline = time.monotonic() + 2.0
        while view:
            try:
                n = os.write(fd, view)
                view = view[n:]
            except BlockingIOError:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("the SoC does not read the serial port (%d bytes left)" % len(view))
                select.select([], [fd], [], min(left, 0.1))
            except InterruptedError:
                continue

    def switch_mode(self, bits):
        return self.send(SWITCH_MODE, ReqSwitchMode(bits))

    def power_off_ready(self):
        return self.send(SOC_POWER_OFF_READY)

    def later(self, seconds, fn, *args):
        """Runs fn(*args) after `seconds` on a timer thread (cancelled by stop())."""
        def run():
            if self._running:
                try:
                    fn(*args)
                except Exception as e:  # a test's scripted answer must not kill the timer silently
                    print("McuSim: scripted action failed: %r" % (e,), file=sys.stderr)
        t = threading.Timer(seconds, run)
        t.daemon = True
        self._timers = [x for x in self._timers if x.is_alive()] + [t]
        t.start()
        return t

    # -- behaviour ----------------------------------------------------------------------------------------

    def on(self, frame_type, fn):
        """Handler fn(sim, frame) for SoC frames of that type, in place of the default; None: no answer."""
        ftype = type_number(frame_type)
        with self._cond:
            if fn is None:
                self._handlers[ftype] = None
            else:
                self._handlers[ftype] = fn

    def _on_power_on(self, frame):
        if self.mode is not None:
            self.later(self.mode_delay, self.switch_mode, self.mode)

    def _on_version(self, frame):
        self.version_requests += 1
        a = self.answer_version
        if a is True or (not isinstance(a, bool) and isinstance(a, int) and a > 0 and self.version_requests >= a):
            self.send(MCU_VERSION, encode_version(self.version))

    def _on_update_time(self, frame):
        if self.answer_time:
            self.send(SYNC_TIME, ReqSyncTime(int(self.time_source()), 0))

    def _on_power_off_ready(self, frame):
        if self.answer_power_off:
            self.send(SOC_POWER_OFF_READY)

    def _on_battery(self, frame):
        if self.answer_battery:
            self.send(BATTERY, self.battery)

    def _on_light(self, frame):
        if self.answer_battery:
            self.send(LIGHT_ADC, self.light)

    def _reader(self):
        while self._running:
            try:
                r, _, _ = select.select([self._master], [], [], 0.1)
            except (OSError, ValueError):
                break
            if not r:
                continue
            try:
                data = os.read(self._master, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                # EIO cannot happen while our own slave descriptor is open; anything else ends the reader.
                break
            if not data:
                continue
            now = time.monotonic()
            if self.boot.owns_line():
                data = self.boot.feed(data, now)
                if not data:
                    continue
            with self._cond:
                frames = self._parser.feed(data, now)
            for fid, ftype, payload in frames:
                f = self._record(now, "rx", fid, ftype, payload)
                with self._cond:
                    fn = self._handlers.get(ftype)
                if fn is not None:
                    try:
                        fn(self, f)
                    except Exception as e:
                        print("McuSim: handler for %s failed: %r" % (f.name, e), file=sys.stderr)
