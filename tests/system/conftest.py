"""Fixtures of the system tests: a simulated MCU and the device in its own sandbox, one pair per test.

    def test_x(device, mcu): ...            # McuSim (work mode) + Device on tmp_path/"root"
    def test_y(make_device):
        dev, sim = make_device(mode=None, answer_version=False)   # McuSim(**kwargs), also dev.mcu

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
from mcu import MODE_WORK, McuSim  # noqa: E402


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
