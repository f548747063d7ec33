import json
import os
import time


def _wait(name, seconds=120):
    end = time.time() + seconds
    while time.time() < end and not os.path.exists(name):
        time.sleep(0.05)


def watch(ui):
    """A display-only form, changed while the phase runs."""
    ui.update("set_value", {"id": "note", "value": "Board powered"})
    ui.update("set_value", {"id": "note", "value": {"not": "shown"}})
    ui.update("set_value", {"id": "progress", "value": 7})
    ui.update("set_value", {"id": "attitude", "value": json.dumps({"roll": 20, "pitch": -7.5})})
    ui.update("add_component", {"key": "added", "type": "text", "default_value": "Added while running"})
    ui.update("add_log", {"level": "WARNING", "message": "watch phase is live"})
    _wait("release_watch")


def ask(ui):
    """Prepares its form, then the operator answers."""
    ui.update("set_value", {"id": "notes", "value": "preset by the phase"})
    ui.update("add_component", {"key": "gauge", "type": "gauge"})


def record(run, measurements, unit):
    """Keeps what the earlier phase and the unit brought."""
    seen = run.previous_results.get("ask", {})
    measurements["seen_ask"] = json.dumps(seen, sort_keys=True, default=str)
    measurements["seen_unit"] = json.dumps({"serial_number": unit.serial_number, "sub_units": unit.sub_units}, sort_keys=True)


def quiet():
    """Asks through its form only."""
