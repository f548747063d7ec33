"""Fixture phases for the whole-run tests (see python/README.md for the
phase API). Phases that record append one line to order.log in the
procedure folder: "<slot> <phase name> <attempt>"."""

import os
import time


def _record(run):
    with open("order.log", "a") as f:
        f.write(f"{run.slot_id} {run.phase_name} {run.retry_count}\n")


def record(run):
    _record(run)


def measure(run, measurements):
    _record(run)
    measurements["v"] = 3.3


def fails(run):
    _record(run)
    return False


def fails_in_slot_1(run):
    _record(run)
    return run.slot_id != "SLOT_1"


def stop(run):
    _record(run)
    return "STOP"


def retry_twice(run):
    _record(run)
    return "retry" if run.retry_count < 2 else None


def always_retry(run):
    _record(run)
    return "retry"


def crash_once(run):
    _record(run)
    if run.retry_count == 0:
        time.sleep(0.1)
        os._exit(7)


def sleeps(run):
    _record(run)
    time.sleep(30)


def short_sleep(run):
    _record(run)
    time.sleep(0.15)


def reads_meter(run, measurements, meter):
    _record(run)
    measurements["reading"] = meter.read()


def reads_both(run, measurements, meter, supply):
    _record(run)
    measurements["reading"] = meter.read() + supply.read()


def records_unit(run, unit):
    with open("order.log", "a") as f:
        f.write(f"{run.slot_id} unit {getattr(unit, 'serial_number', None)}\n")


def skips(run):
    _record(run)
    return "SKIP"


def paced(run):
    """SLOT_1 runs at once, every other slot takes a quarter of a second;
    appends "<slot> <wall-clock start>" to times.log."""
    with open("times.log", "a") as f:
        f.write(f"{run.slot_id} {time.time()}\n")
    if run.slot_id != "SLOT_1":
        time.sleep(0.25)


def measure_limit(run, measurements):
    """SLOT_1's board is outside the limit "v <= 4"; every other one inside."""
    _record(run)
    measurements["v"] = 5.0 if run.slot_id == "SLOT_1" else 3.3


def sleeps_in_slot_1(run):
    _record(run)
    if run.slot_id == "SLOT_1":
        time.sleep(30)


def sets_another_key(run, measurements):
    """Sets "vv" where the phase declares "v": a typo in the key."""
    _record(run)
    measurements["vv"] = 3.3


def records_previous(run):
    """Appends "<slot> previous <phase key> <sorted keys>" for every earlier phase."""
    with open("order.log", "a") as f:
        for key, result in sorted(run.previous_results.items()):
            f.write(f"{run.slot_id} previous {key} {','.join(sorted(result))}\n")


def over_limit_in_turn(run, measurements):
    """Every board reads 5.0, outside the limit "v <= 4". The slot named in
    late_slot.txt ends a moment after the others; appends "<slot> ends" to
    order.log as the phase returns."""
    _record(run)
    with open("late_slot.txt") as f:
        if f.read().strip() == run.slot_id:
            time.sleep(0.5)
    measurements["v"] = 5.0
    with open("order.log", "a") as f:
        f.write(f"{run.slot_id} ends\n")


# The readings of sets_reading, by the phase name without its last "_<n>".
READINGS = {
    "pos_inf": float("inf"),
    "neg_inf": float("-inf"),
    "nan": float("nan"),
    "five": 5.0,
    "none": None,
    "text": "3.3",
}


def _spectrum(x, y, aggregations=None):
    series = {"key": "amp", "data": y}
    if aggregations is not None:
        series["aggregations"] = aggregations
    return {"MultiDimensional": {"x_axis": {"data": x}, "y_axis": [series]}}


READINGS.update({
    "spectrum": _spectrum([1, 2, 3], [-50.0, -48.0, -52.0], [{"type": "max", "value": -48.0}]),
    "spectrum_high": _spectrum([1, 2, 3], [-50.0, -30.0, -52.0], [{"type": "max", "value": -30.0}]),
    "no_max": _spectrum([1, 2, 3], [-50.0, -48.0, -52.0]),
    "max_without_value": _spectrum([1, 2, 3], [-50.0, -48.0, -52.0], [{"type": "max"}]),
    "empty_series": _spectrum([], [], [{"type": "max"}]),
    "short_series": _spectrum([1, 2, 3], [-50.0, -48.0], [{"type": "max", "value": -48.0}]),
    "short_text_series": _spectrum(["a", "b"], ["x"]),
    "nan_point": _spectrum([1, 2, 3], [-50.0, float("nan"), -52.0], [{"type": "max", "value": -50.0}]),
    "inf_x": _spectrum([1, float("inf"), 3], [-50.0, -48.0, -52.0], [{"type": "max", "value": -48.0}]),
})


def sets_reading(run, measurements):
    """Sets "v" to the reading its phase name gives (see READINGS)."""
    _record(run)
    measurements["v"] = READINGS[run.phase_name.rsplit("_", 1)[0]]
