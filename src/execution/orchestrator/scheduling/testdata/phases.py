"""Fixture phases for the run loop's end-to-end tests. Every phase
appends one line per event to runlog.txt in the procedure folder (the
workers' current directory): phase name, slot, attempt, event, time."""

import time


def _record(run, event):
    with open("runlog.txt", "a") as f:
        f.write(f"{run.phase_name}|{run.slot_id}|{run.retry_count}|{event}|{time.time():.6f}\n")


def step(run):
    _record(run, "start")
    time.sleep(0.15)
    _record(run, "end")


def flaky(run):
    """Asks for a retry on its first attempt, passes the next."""
    _record(run, "start")
    return "retry" if run.retry_count == 0 else True


def halt(run):
    _record(run, "start")
    return "stop"
