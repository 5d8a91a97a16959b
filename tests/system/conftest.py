"""Fixtures of the system tests: a simulated MCU and the device in its own sandbox, one pair per test.

    def test_x(device, mcu): ...            # McuSim (work mode) + Device on tmp_path/"root"
    def test_y(make_device):
        dev, sim = make_device(mode=None, answer_version=False)   # McuSim(**kwargs), also dev.mcu
    def test_z(make_modem_device):
        dev, sim, modem = make_modem_device(sim="pin")            # ModemSim(**kwargs) at /dev/ttyUSB2, boot mode

Everything lives under the test's tmp_path and in the test's own namespaces, so tests run in parallel. When a
test fails, its report carries the tail of each device's output and the MCU's frames.
"""

import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
for p in (str(REPO / "sim"), str(HERE)):
    if p not in sys.path:
        sys.path.insert(0, p)

from device import Device  # noqa: E402
from mcu import MODE_BOOT, MODE_WORK, McuSim  # noqa: E402
from modem import ModemSim  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "sandbox: checks of the device sandbox itself (no device binary)")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    if rep.when == "call" and rep.failed:
        for i, dev in enumerate(getattr(item, "_qz_devices", [])):
            rep.sections.append(("device %d output (%s)" % (i, dev.log_path), dev.tail(80)))
            if dev.mcu is not None:
                frames = "\n".join(f.describe(dev.mcu.t0) for f in dev.mcu.frames[-40:])
                rep.sections.append(("device %d MCU frames" % i, frames or "(none)"))
            if getattr(dev, "modem", None) is not None:
                lines = "\n".join(l.describe(dev.modem.t0) for l in dev.modem.journal()[-60:])
                rep.sections.append(("device %d modem journal" % i, lines or "(none)"))


def _new_mcu(tmp_path, name, kwargs):
    kwargs = dict(kwargs)
    kwargs.setdefault("mode", MODE_WORK)
    kwargs.setdefault("log", str(tmp_path / ("%s.log" % name)))
    return McuSim(**kwargs).start()


@pytest.fixture
def mcu(tmp_path):
    sim = _new_mcu(tmp_path, "mcu", {})
    yield sim
    sim.stop()


@pytest.fixture
def device(request, tmp_path, mcu):
    dev = Device(tmp_path / "root", mcu)
    request.node._qz_devices = getattr(request.node, "_qz_devices", []) + [dev]
    yield dev
    dev.stop()


@pytest.fixture
def make_device(request, tmp_path):
    """make_device(root=None, binary=None, attach_tty=True, **mcu_kwargs) -> (Device, McuSim): a device with
    its own started McuSim(**mcu_kwargs) (work mode unless mode= is given); attach_tty=False leaves the
    device without /dev/ttyS3. Each call makes a new root (root, root2, ...) unless root is given."""
    made = []
    sims = []

    def make(root=None, binary=None, attach_tty=True, **mcu_kwargs):
        n = len(made) + 1
        sim = _new_mcu(tmp_path, "mcu" if n == 1 else "mcu%d" % n, mcu_kwargs)
        sims.append(sim)
        dev = Device(pathlib.Path(root) if root else tmp_path / ("root" if n == 1 else "root%d" % n), sim,
                     binary=binary, attach_tty=attach_tty)
        made.append(dev)
        request.node._qz_devices = getattr(request.node, "_qz_devices", []) + [dev]
        return dev, sim

    yield make
    for dev in made:
        dev.stop()
    for sim in sims:
        sim.stop()


@pytest.fixture
def make_modem_device(request, tmp_path):
    """make_modem_device(mode=MODE_BOOT, mcu=None, **modem_kwargs) -> (Device, McuSim, ModemSim): a device with a
    simulated MCU (in that mode) and a simulated modem (ModemSim(**modem_kwargs)) at /dev/ttyUSB2. The modem
    and the MCU outlive the device's runs; all are stopped at the end of the test."""
    made = []

    def make(mode=MODE_BOOT, mcu=None, **modem_kwargs):
        n = len(made) + 1
        sim = _new_mcu(tmp_path, "mcu%d" % n, dict(mcu or {}, mode=mode))
        modem_kwargs.setdefault("log", str(tmp_path / ("modem%d.log" % n)))
        modem = ModemSim(**modem_kwargs).start()
        dev = Device(tmp_path / ("root" if n == 1 else "root%d" % n), sim, modem=modem)
        made.append((dev, sim, modem))
        request.node._qz_devices = getattr(request.node, "_qz_devices", []) + [dev]
        return dev, sim, modem

    yield make
    for dev, sim, modem in made:
        dev.stop()
        sim.stop()
        modem.stop()
