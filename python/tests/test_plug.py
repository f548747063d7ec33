"""The plug program over real gRPC: readiness, method calls, Cleanup,
Shutdown, its JSON log lines and the run secret."""

from __future__ import annotations

import json
import time

import grpc
import pytest

import zr_protocol
from conftest import PLUG, SECRET, plug_args, wait_until, write

PLUG_CODE = '''
import logging
import os
import threading
import time

log = logging.getLogger("bench_psu")


class Psu:
    def __init__(self):
        self.volts = 0.0
        self.marker_dir = os.environ["MARKER_DIR"]

    def setup(self):
        delay = float(os.environ.get("SETUP_DELAY", "0"))
        log.warning("warming up")
        print("plain text from setup")
        time.sleep(delay)
        if os.environ.get("SETUP_FAILS"):
            raise RuntimeError(os.environ["SETUP_FAILS"])
        self.volts = 3.3

    def measure_voltage(self, gain=1, *, offset=0.0):
        return self.volts * gain + offset

    def on_main_thread(self):
        return threading.current_thread() is threading.main_thread()

    def describe(self):
        return {"volts": self.volts, "channels": [1, 2]}

    def explode(self, why):
        raise ValueError("overcurrent: " + why)

    def handle(self):
        return object()

    def _private(self):
        return "hidden"

    def cleanup(self):
        if os.environ.get("CLEANUP_FAILS"):
            raise RuntimeError("relay stuck")
        open(os.path.join(self.marker_dir, "cleaned"), "w").close()

    def teardown(self):
        open(os.path.join(self.marker_dir, "torn_down"), "w").close()


class Bare:
    def ping(self):
        return "pong"


class Broken:
    def __init__(self):
        raise OSError("no such port /dev/ttyUSB9")
'''


def status(child, secret=SECRET):
    return child.unary(
        "/plug.PlugService/GetStatus", "plug", "StatusResponse", zr_protocol.messages().plug.StatusRequest(), secret
    )


def wait_ready(child, timeout=10.0):
    """Polls like the back end: every 100 ms until success or a failure."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s = status(child)
        seen.append(s)
        if s.success or s.state["status"] != "initializing":
            return s, seen
        time.sleep(0.1)
    raise AssertionError("plug never left initializing")


def call(child, method, *args, **kwargs):
    m = zr_protocol.messages().plugcall
    request = m.CallRequest(method=method, arguments_json=json.dumps({"args": list(args), "kwargs": kwargs}))
    return child.unary("/zr.plugcall.PlugCall/Call", "plugcall", "CallResponse", request)


@pytest.fixture
def plug_file(tmp_path):
    return write(tmp_path, "plugs/psu.py", PLUG_CODE)


def start_plug(spawn, tmp_path, plug_file, cls="Psu", env=None, **kw):
    markers = tmp_path / "markers"
    markers.mkdir(exist_ok=True)
    extra = {"MARKER_DIR": str(markers), **(env or {})}
    return spawn(plug_args(tmp_path, plug_file, cls, **kw), cwd=tmp_path, extra_env=extra), markers


def test_port_line_first_and_stdout_closed_after_it(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file)
    assert child.port_line == f"GRPC_PORT:{child.port}\n"
    assert child.stdout_after_port_line() == b""
    wait_ready(child)
    # print() in plug code went to standard error as a plain line.
    assert wait_until(lambda: "plain text from setup" in child.stderr_lines, 5)


def test_ready_at_once_without_setup(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file, cls="Bare")
    final, seen = wait_ready(child)
    assert final.success
    assert not final.HasField("error")
    assert final.state["status"] == "ready"
    # Anything before ready was reported as still starting, never as a failure.
    for s in seen[:-1]:
        assert "initializing" in s.error


def test_slow_setup_reports_initializing_then_ready(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file, env={"SETUP_DELAY": "1.5"})
    started = time.monotonic()
    first = status(child)
    assert not first.success
    assert first.HasField("error") and "initializing" in first.error
    final, seen = wait_ready(child)
    assert final.success
    assert time.monotonic() - started >= 1.0
    assert len(seen) > 3


@pytest.mark.parametrize(
    "cls, env, config, expected",
    [
        ("Psu", {"SETUP_FAILS": "instrument not initializing"}, None, ["RuntimeError: instrument not initializing"]),
        ("Broken", {}, None, ["OSError: no such port /dev/ttyUSB9"]),
        ("Missing", {}, None, ["Callable 'Missing' not found in module"]),
        ("Psu", {}, "{not json", ["--plug-config is not JSON"]),
        ("Psu", {}, '{"file": "", "class": "Psu"}', ['--plug-config needs a non-empty text "file"']),
        ("Psu", {}, '{"file": "/nowhere/psu.py", "class": "Psu"}', ["Python file not found: /nowhere/psu.py"]),
    ],
)
def test_failed_setup_is_reported_and_never_reads_as_starting(spawn, tmp_path, plug_file, cls, env, config, expected):
    child, _ = start_plug(spawn, tmp_path, plug_file, cls=cls, env=env, config=config)
    final, _ = wait_ready(child)
    assert not final.success
    assert final.error.startswith("Plug 'Bench PSU' set-up failed: ")
    assert final.state["status"] == "failed"
    for text in expected:
        assert text in final.error
    # The failure is also logged as a JSON record at level ERROR.
    def error_record():
        for line in child.stderr_lines:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if record.get("level") == "ERROR" and record["message"] == final.error:
                return record
        return None

    assert wait_until(error_record, 5)
    # Method calls are refused with the same failure.
    refused = call(child, "measure_voltage")
    assert refused.error.type == "PlugNotReady"
    assert refused.error.message == final.error


def test_log_lines_are_json_records(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file)
    wait_ready(child)

    def record():
        for line in child.stderr_lines:
            if line.startswith("{"):
                r = json.loads(line)
                if r["message"] == "warming up":
                    return r
        return None

    r = wait_until(record, 5)
    assert r is not None, child.stderr_text()
    assert list(r) == ["timestamp", "level", "message", "file", "line"]
    assert r["level"] == "WARNING"
    assert r["file"].endswith("psu.py") and isinstance(r["line"], int)
    assert r["timestamp"].endswith("Z") and "T" in r["timestamp"]


def test_method_calls(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file, env={"SETUP_DELAY": "0.5"})
    # A call made while the plug is still starting waits for the set-up.
    early = call(child, "measure_voltage", 2, offset=0.5)
    assert json.loads(early.result_json) == pytest.approx(7.1)
    assert json.loads(call(child, "describe").result_json) == {"volts": 3.3, "channels": [1, 2]}

    failed = call(child, "explode", "now").error
    assert (failed.type, failed.message) == ("ValueError", "overcurrent: now")
    assert "in explode" in failed.traceback and "Traceback" in failed.traceback

    cases = [
        ("_private", "AttributeError", "'_private' is not a public method of plug 'Bench PSU'"),
        ("nothing", "AttributeError", "Plug 'Bench PSU' has no method 'nothing'"),
        ("volts", "AttributeError", "'volts' of plug 'Bench PSU' is not a method"),
        ("handle", "TypeError", "handle() returned a value that cannot be sent as JSON"),
    ]
    for method, kind, text in cases:
        err = call(child, method).error
        assert err.type == kind, method
        assert err.message.startswith(text), err.message

    bad = child.unary(
        "/zr.plugcall.PlugCall/Call",
        "plugcall",
        "CallResponse",
        zr_protocol.messages().plugcall.CallRequest(method="describe", arguments_json='{"args": 5}'),
    )
    assert bad.error.type == "ValueError" and bad.error.message.startswith("Malformed arguments for describe()")


# Call and Cleanup reach the main thread through gRPC's thread-pool hook; a
# release that ignores it must give the same calls.
LAUNCHER = """
import sys
sys.path.insert(0, {python_dir!r})
import zr_plug

made = zr_plug.on_main_thread


def on_main_thread(fn, runner):
    handler = made(fn, runner)
    if {drop!r}:
        del handler.experimental_thread_pool
    return handler


zr_plug.on_main_thread = on_main_thread
sys.exit(zr_plug.main(sys.argv))
"""


@pytest.mark.parametrize("drop", [False, True])
def test_calls_run_on_the_main_thread_whatever_grpc_honours(spawn, tmp_path, plug_file, drop):
    launcher = write(tmp_path, "plug_launcher.py", LAUNCHER.format(python_dir=str(PLUG.parent), drop=drop))
    markers = tmp_path / "markers"
    markers.mkdir()
    args = plug_args(tmp_path, plug_file, "Psu")
    child = spawn([launcher, *args[1:]], cwd=tmp_path, extra_env={"MARKER_DIR": str(markers)})
    assert json.loads(call(child, "on_main_thread").result_json) is True
    assert call(child, "explode", "now").error.message == "overcurrent: now"
    m = zr_protocol.messages().plug
    assert child.unary("/plug.PlugService/Cleanup", "plug", "CleanupResponse", m.CleanupRequest()).success
    assert (markers / "cleaned").exists()


@pytest.mark.parametrize("fails", [False, True])
def test_cleanup(spawn, tmp_path, plug_file, fails):
    child, markers = start_plug(spawn, tmp_path, plug_file, env={"CLEANUP_FAILS": "1"} if fails else {})
    wait_ready(child)
    m = zr_protocol.messages().plug
    r = child.unary("/plug.PlugService/Cleanup", "plug", "CleanupResponse", m.CleanupRequest())
    assert r.HasField("cleanup_duration_seconds") and r.cleanup_duration_seconds >= 0
    if fails:
        assert not r.success
        assert r.error == "RuntimeError: relay stuck"
        assert not (markers / "cleaned").exists()
    else:
        assert r.success and r.message == "Cleanup done"
        assert not r.HasField("error")
        assert (markers / "cleaned").exists()
    # The plug stays usable after its clean-up.
    assert json.loads(call(child, "measure_voltage").result_json) == pytest.approx(3.3)


def test_cleanup_and_shutdown_runs_teardown_and_exits(spawn, tmp_path, plug_file):
    child, markers = start_plug(spawn, tmp_path, plug_file)
    wait_ready(child)
    m = zr_protocol.messages().plug
    child.unary("/plug.PlugService/Cleanup", "plug", "CleanupResponse", m.CleanupRequest(), timeout=5)
    r = child.unary("/plug.PlugService/Shutdown", "plug", "ShutdownResponse", m.ShutdownRequest(), timeout=10)
    assert r.success and r.message == "Shutting down"
    assert child.wait_exit(30) == 0
    assert (markers / "cleaned").exists() and (markers / "torn_down").exists()


def test_shutdown_while_setup_hangs_still_exits(spawn, tmp_path, plug_file):
    child, markers = start_plug(spawn, tmp_path, plug_file, env={"SETUP_DELAY": "60"})
    assert "initializing" in status(child).error
    m = zr_protocol.messages().plug
    r = child.unary("/plug.PlugService/Shutdown", "plug", "ShutdownResponse", m.ShutdownRequest(), timeout=1)
    assert r.success
    assert child.wait_exit(3.0) == 0
    assert not (markers / "torn_down").exists()


def test_the_secret_is_in_neither_the_environment_nor_the_command_line(spawn, tmp_path, plug_file):
    child, _ = start_plug(spawn, tmp_path, plug_file)
    final, _ = wait_ready(child)
    assert final.success
    assert SECRET.encode() not in child.proc_file("environ")
    assert SECRET.encode() not in child.proc_file("cmdline")


@pytest.mark.parametrize("process_secret, sent", [(SECRET, None), (SECRET, "wrong"), (None, ""), (None, SECRET)])
def test_calls_without_the_secret_are_refused(spawn, tmp_path, plug_file, process_secret, sent):
    markers = tmp_path / "markers"
    markers.mkdir()
    child = spawn(plug_args(tmp_path, plug_file, "Bare"), cwd=tmp_path, secret=process_secret,
                  extra_env={"MARKER_DIR": str(markers)})
    m = zr_protocol.messages()
    calls = [
        ("/plug.PlugService/GetStatus", "plug", "StatusResponse", m.plug.StatusRequest()),
        ("/plug.PlugService/Shutdown", "plug", "ShutdownResponse", m.plug.ShutdownRequest()),
        ("/zr.plugcall.PlugCall/Call", "plugcall", "CallResponse", m.plugcall.CallRequest(method="ping")),
    ]
    for path, package, name, request in calls:
        with pytest.raises(grpc.RpcError) as info:
            child.unary(path, package, name, request, secret=sent)
        assert info.value.code() == grpc.StatusCode.UNAUTHENTICATED, path
        assert SECRET not in info.value.details()
    # Still running: the refused Shutdown did nothing.
    assert child.wait_exit(0.5) is None
    assert SECRET not in child.stderr_text()
