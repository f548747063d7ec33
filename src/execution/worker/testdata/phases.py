"""Fixture phases for the worker tests, written with the phase API of
python/zr_worker.py (see python/README.md)."""

import os
import signal
import sys
import time


def full(run, measurements, logs, ui, unit):
    """Every kind of event: measurements, logs, two attachments, an
    interface update and a unit change."""
    measurements["v"] = 3.3
    measurements.label = "ok"
    logs.warning("slot %s attempt %d", run.slot_id, run.retry_count)
    with open("result.txt", "w") as f:
        f.write("data")
    run.attach_file("result.txt")
    run.attach_data(b"\x00\x01", "blob.bin")
    ui.update("set_value", {"value": 50, "id": "progress"})
    unit.part_number = "P-7"
    print("  phase says hi  ", file=sys.stderr, flush=True)
    logs.info("done")


def noop():
    return None


def stop():
    return "STOP"


def skip():
    return "skip"


def fails():
    return False


def passes():
    return True


def raises():
    raise RuntimeError("no device on /dev/ttyUSB0")


def with_unit(measurements, unit):
    """A measurement and a unit part number, for the operator's answer to
    add to."""
    measurements["v"] = 1.0
    unit.part_number = "P-1"


def slow_with_unit(measurements, unit):
    time.sleep(1.0)
    with_unit(measurements, unit)


def crash(run):
    run.attach_data(b"x", "before.bin")
    time.sleep(0.2)
    os._exit(7)


def killed_by_signal():
    os.kill(os.getpid(), signal.SIGKILL)


def slow():
    time.sleep(30)


def slow_announced():
    """Sleeps like slow(), once it has left "slow.started" beside this file."""
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow.started"), "w").close()
    time.sleep(30)


def previous(run, measurements):
    """What the phase finds in run.previous_results, as JSON text."""
    import json

    measurements.seen = json.dumps(sorted(run.previous_results.items()), sort_keys=True)
