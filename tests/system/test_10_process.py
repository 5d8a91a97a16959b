"""Process entry, MCU link start-up, heartbeat and the orderly shutdown, seen from the MCU's side."""
import os
import signal
import time

import pytest

import mcu as m

# Wall clock of 2000-01-01, well before any plausible time.
Y2000 = 946684800


def set_device_clock(dev, seconds):
    """Makes the device's clock read `seconds` now (the clock is the host's plus a stored offset)."""
    offset_us = int((seconds - time.time()) * 1_000_000)
    dev.path("/sim/clock").write_text(f"{offset_us}\n")


def test_power_on_is_the_first_frame_and_a_lost_clock_asks_for_the_time(make_device):
    dev, sim = make_device(answer_time=False)
    set_device_clock(dev, Y2000)
    dev.start()
    sim.wait_for(m.UPDATE_TIME, timeout=20)
    rx = sim.rx()
    assert rx[0].type == m.SOC_POWER_ON, f"first frame was {rx[0].name}"
    assert rx[0].payload == b""
    assert sim.bad == 0
    dev.wait_output(r"RTC loss power")
    dev.wait_output(r"<- TF_REQ_UPDATE_TIME")


def test_a_valid_clock_does_not_ask_for_the_time(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.wait_output(r"======> Core start, version: C_21\.1\.0\.8-r6")
    time.sleep(1.5)
    assert all(f.type != m.UPDATE_TIME for f in mcu.rx())
    assert "RTC loss power" not in device.output()


def test_heartbeat_first_on_the_52nd_pass_then_every_51(device, mcu):
    device.start()
    on = mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    first = mcu.wait_for(m.KEEP_HEARTBEAT, timeout=30)
    second = mcu.wait_for(m.KEEP_HEARTBEAT, timeout=30, after=mcu.index_of(first) + 1)
    # 51 sleeps of 100 ms before the first, 51 more before the next; the upper bounds are only deadlines.
    assert 4.9 <= first.t - on.t <= 9.0, f"first heartbeat {first.t - on.t:.2f}s after power-on"
    assert 5.0 <= second.t - first.t <= 9.0, f"heartbeat interval {second.t - first.t:.2f}s"
    assert first.payload == b"" and second.payload == b""


def test_a_run_shorter_than_52_passes_sends_no_heartbeat(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    time.sleep(2)
    device.signal(signal.SIGTERM)
    assert device.wait_exit(timeout=30) == 0
    assert all(f.type != m.KEEP_HEARTBEAT for f in mcu.rx())


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGPIPE, signal.SIGUSR2])
def test_a_handled_signal_ends_in_the_orderly_shutdown(device, mcu, sig):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.wait_output(r"MsgReceiver|<- TF_REQ_SOC_POWER_ON")
    device.signal(sig)
    assert device.wait_exit(timeout=30) == 0
    out = device.plain_output()
    assert f"signal_handler: {int(sig)}" in out
    order = ["signal_handler:", "======> Core end", "<- TF_REQ_SOC_POWER_OFF", "stop_msg_service over"]
    positions = [out.find(text) for text in order]
    assert all(p >= 0 for p in positions), dict(zip(order, positions))
    assert positions == sorted(positions), dict(zip(order, positions))
    mcu.wait_for(m.SOC_POWER_OFF, timeout=5)
    assert mcu.rx()[-1].type == m.SOC_POWER_OFF, "power-off must be the last word"


def test_sigterm_during_start_up_lets_start_up_finish_then_shuts_down(device, mcu):
    device.start()
    # The start record is made inside the start-up sequence, before the modules load and the link starts.
    device.wait_output(r"======> Core start", timeout=20)
    device.signal(signal.SIGTERM)
    assert device.wait_exit(timeout=30) == 0
    types = [f.type for f in mcu.rx()]
    assert types[0] == m.SOC_POWER_ON and types[-1] == m.SOC_POWER_OFF, [m.name_of(t) for t in types]
    assert m.KEEP_HEARTBEAT not in types


def test_two_sigints_give_one_report(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.signal(signal.SIGINT)
    device.signal(signal.SIGINT)
    assert device.wait_exit(timeout=30) == 0
    assert device.plain_output().count("signal_handler: 2") == 1


def test_sigsegv_reports_a_backtrace_and_exits_1_without_power_off(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.signal(signal.SIGSEGV)
    assert device.wait_exit(timeout=30) == 1
    out = device.plain_output()
    assert "C_21.1.0.8.260420-r6, Obtained" in out
    assert "stack frames." in out
    assert "======> Core end" not in out
    assert all(f.type != m.SOC_POWER_OFF for f in mcu.rx())


def test_without_a_serial_port_every_send_is_refused(make_device):
    dev, _ = make_device(attach_tty=False)
    dev.start()
    dev.wait_output(r"Failed to open serial", timeout=20)
    # The heartbeat, then the power-off word, are both refused.
    dev.wait_output(r"uart busy or disable, message\[37\] can not be send now", timeout=30)
    dev.signal(signal.SIGTERM)
    assert dev.wait_exit(timeout=30) == 0
    assert "uart busy or disable, message[2] can not be send now" in dev.plain_output()


def test_a_mode_switch_reaches_all_three_modules_in_load_order(make_device):
    dev, sim = make_device(mode=m.MODE_BOOT | m.MODE_CONFIG | m.MODE_WORK)
    dev.start()
    dev.wait_output(r"TF_REQ_SWITCH_MODE\(Work\)", timeout=20)
    out = dev.plain_output()
    boot = out.find("-> TF_REQ_SWITCH_MODE(Boot), mode=0x7")
    config = out.find("-> TF_REQ_SWITCH_MODE(Config), mode=0x7")
    work = out.find("-> TF_REQ_SWITCH_MODE(Work), mode=0x7")
    assert 0 <= boot < config < work, (boot, config, work)


def test_the_mcu_power_off_request_ends_an_idle_run(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.wait_output(r"TF_REQ_SWITCH_MODE\(Work\)", timeout=20)
    mcu.power_off_ready()
    assert device.wait_exit(timeout=30) == 0
    assert mcu.rx()[-1].type == m.SOC_POWER_OFF


@pytest.mark.parametrize("sig", [signal.SIGILL, signal.SIGBUS, signal.SIGFPE])
def test_fault_signals_sent_by_another_process_take_the_orderly_path(device, mcu, sig):
    # Raised by the kernel for a faulting instruction these end the process with a backtrace (unit tests of
    # core_signal); sent with kill they are a request like SIGTERM.
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.signal(sig)
    assert device.wait_exit(timeout=30) == 0
    out = device.plain_output()
    assert f"signal_handler: {int(sig)}" in out
    assert "stack frames." not in out, "no fault report for a signal sent by another process"
    assert "======> Core end" in out
    assert mcu.rx()[-1].type == m.SOC_POWER_OFF


def thread_cpu_seconds(pid, name):
    """CPU seconds used so far by the threads of the process with that name."""
    total = 0.0
    tick = os.sysconf("SC_CLK_TCK")
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                if f.read().strip() != name:
                    continue
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def test_a_hung_up_serial_port_is_reported_once_and_the_receiver_waits(device, mcu):
    device.start()
    mcu.wait_for(m.SOC_POWER_ON, timeout=20)
    device.wait_output(r"TF_REQ_SWITCH_MODE\(Work\)", timeout=20)
    pid = device.pid()
    mcu.hangup()
    time.sleep(0.5)
    before = thread_cpu_seconds(pid, "MsgReceiver")
    time.sleep(2)
    used = thread_cpu_seconds(pid, "MsgReceiver") - before
    # A receiver that reads the end of input over and over uses the whole 2 s.
    assert used < 0.5, "the receiver used %.2f s of CPU in 2 s after the hang-up" % used
    assert device.plain_output().count("Serial port hung up") == 1, "reported once"
    device.signal(signal.SIGTERM)
    assert device.wait_exit(timeout=30) == 0
    assert "======> Core end" in device.plain_output()
