"""The worker program over real gRPC: phases with every argument, a real plug
process behind a plug proxy, result texts, exceptions, loading errors,
Shutdown and the run secret."""

from __future__ import annotations

import base64
import json
import os
import threading
import time

import grpc
import pytest

import zr_protocol
from conftest import SECRET, WORKER, plug_args, wait_until, write

PHASES = '''
import os
import threading
import time

from zr_phase_api import PlugError

print("phases module imported")

RESULTS = {
    "none": None, "true": True, "false": False, "retry": "Retry", "stop": "STOP", "skip": " skip ",
    "fail": "fail", "continue": "continue", "bogus": "maybe", "number": 7, "list": ["stop"],
}


def seen(run, measurements):
    measurements.seen = sorted(run.previous_results)
    measurements.first = run.previous_results.get("first")


def full(run, measurements, logs, ui, unit, psu):
    measurements["voltage"] = psu.measure_voltage(2, offset=0.5)
    measurements.label = "ok"
    logs.info("slot %s attempt %d of %d", run.slot_id, run.retry_count, run.retry_limit)
    logs.warning("careful")
    with open("result.txt", "w") as f:
        f.write("data")
    run.attach_file("result.txt")
    run.attach_data(b"\\x00\\x01bin", "blob.bin")
    run.attach_data("text", "note.txt")
    ui.update("set_value", {"id": "progress", "value": 50})
    unit.part_number = "PN-9"
    unit.sub_units["psu"] = "P-1"
    measurements.previous = run.previous_results["first"]["v"]
    measurements.phase = run.phase_name
    measurements.job = run.job_id
    print("to standard output")
    return "skip"


def result_of(run):
    return RESULTS[run.phase_name]


def values(measurements):
    from decimal import Decimal

    measurements.none = None
    measurements.flag = True
    measurements.count = 3
    measurements.x = 2.5
    measurements.nan = float("nan")
    measurements.text = "t"
    measurements.arr = [1, 2.5, float("inf"), "a", (True, None)]
    measurements.obj = {"k": (1, 2), "n": {"m": -1}}
    measurements.x = 4.5
    measurements.ninf = {"a/b": [float("-inf")]}
    measurements.dec = Decimal("3.30")
    measurements.decs = {"MultiDimensional": {"x_axis": {"data": [Decimal(1), Decimal("2.5")]}, "y_axis": []}}


def bad_value(measurements):
    measurements.ok = 1
    measurements.obj = object()


def boom(measurements, logs):
    measurements.before = 1
    logs.error("about to fail")
    try:
        raise KeyError("inner")
    except KeyError:
        logs.exception("caught one")
    raise ValueError("boom at step 3")


def exits():
    raise SystemExit(3)


def plug_fails(psu, measurements):
    try:
        psu.explode("now")
    except PlugError as exc:
        measurements.caught = str(exc)
        measurements.kind = exc.error_type
    psu.explode("uncaught")


def case_insensitive(PSU, gain=2, other="kept"):
    return "stop" if (PSU.measure_voltage(gain), other) == (6.6, "kept") else "fail"


def needs_unknown(run, dmm):
    pass


def positional_only(run, /):
    pass


def too_big_attachment(run):
    run.attach_data(b"x" * 3_200_000, "big.bin")


def bad_ui(ui):
    ui.update("set_value", {"id": object()})


def huge_result(measurements):
    measurements.blob = "y" * 5_000_000
    return "retry"


def bad_unit(unit):
    unit.sub_units["x"] = 5


def wrong_unit_type(unit):
    unit.serial_number = 12


def sees_secret(measurements):
    with open("/proc/self/environ", "rb") as f:
        initial = f.read()
    measurements.secret_seen = (
        b"run-secret" in initial
        or any("run-secret" in v for v in os.environ.values())
        or "ZR_RUN_SECRET_FD" in os.environ
    )


def on_main_thread(run, ui, logs, measurements):
    import signal

    signal.signal(signal.SIGUSR1, signal.getsignal(signal.SIGUSR1))  # raises off the main thread
    measurements.main = threading.current_thread() is threading.main_thread()
    run.attach_data("text", "note.txt")
    ui.update("set_value", {"id": "progress", "value": 1})
    logs.info("done")
    return "stop"


def spam(ui):
    for i in range(200):
        ui.update("add_log", {"message": "x" * 1000 + str(i)})


def sleepy():
    time.sleep(60)


def unit_untouched(unit):
    return unit.serial_number == "SN-1"


def closes_standard_streams(psu, measurements):
    open(1, "w").close()
    os.fdopen(2, "w").close()
    os.closerange(0, 3)
    os.close(1)
    # The next socket (the plug's connection) must not take 0, 1 or 2.
    measurements.first = psu.measure_voltage()
    os.write(1, b"stray bytes " * 10000)
    print("stray text " * 10000, flush=True)
    measurements.second = psu.measure_voltage()
    measurements.fds = [os.readlink(f"/proc/self/fd/{fd}") for fd in (0, 1, 2)]


def lone_surrogates(measurements, logs):
    bad = b"\\xff".decode("utf-8", "surrogateescape")
    measurements.label = "a" + bad + "b"
    measurements["name" + bad] = 1
    measurements.fine = 2
    logs.warning("log " + bad)
    raise ValueError("error " + bad)


class Station:
    @staticmethod
    def check(measurements):
        measurements.nested = True
'''

PKG_MOD = '''
def func(measurements):
    measurements.dotted = True
'''

BROKEN = "def oops(:\n"

PLUG = '''
class Psu:
    def measure_voltage(self, gain=1, *, offset=0.0):
        return 3.3 * gain + offset

    def explode(self, why):
        raise ValueError("overcurrent: " + why)
'''


@pytest.fixture
def procedure(tmp_path):
    write(tmp_path, "phases.py", PHASES)
    write(tmp_path, "station/__init__.py", "")
    write(tmp_path, "station/mod.py", PKG_MOD)
    write(tmp_path, "broken.py", BROKEN)
    write(tmp_path, "plugs/psu.py", PLUG)
    return tmp_path


@pytest.fixture
def worker(spawn, procedure):
    child = spawn([WORKER, procedure], cwd=procedure, extra_env={"WORKER_ID": "1"})
    assert child.port is not None, child.stderr_text()
    return child


@pytest.fixture
def psu_endpoint(spawn, procedure):
    plug = spawn(plug_args(procedure, procedure / "plugs/psu.py", "Psu"), cwd=procedure)
    m = zr_protocol.messages().plug

    def ready():
        return plug.unary("/plug.PlugService/GetStatus", "plug", "StatusResponse", m.StatusRequest()).success

    assert wait_until(ready, 10), plug.stderr_text()
    return plug.endpoint


def command(callable_name, module="phases", **fields):
    m = zr_protocol.messages().worker
    cmd = m.JobCommand(
        job_id=fields.pop("job_id", "7d0f7c2e-0c1a-4b8e-9a51-3d2f0e6b4a10"),
        slot_id=fields.pop("slot_id", "slot_a"),
        phase_name=fields.pop("phase_name", "Phase"),
        module=module,
        callable_name=callable_name,
        ui_config=m.UiConfig(),
        **fields,
    )
    return cmd


def execute(child, cmd, secret=SECRET):
    call = zr_protocol.stream_client(child.channel, "/worker.Worker/ExecutePhase", "worker", "WorkerEvent")
    md = None if secret is None else zr_protocol.secret_metadata(secret)
    return list(call(cmd, metadata=md, timeout=30))


class PhaseStream:
    """One ExecutePhases call: run(cmd) sends a command and reads its events
    up to the final one; close() ends our side and waits for the status."""

    FINAL = ("job_result", "error")

    def __init__(self, child, secret=SECRET):
        import queue

        self._commands = queue.SimpleQueue()
        call = zr_protocol.bidi_client(child.channel, "/worker.Worker/ExecutePhases", "worker", "WorkerEvent")
        md = None if secret is None else zr_protocol.secret_metadata(secret)
        self.call = call(iter(self._commands.get, None), metadata=md, timeout=60)

    def run(self, cmd):
        self._commands.put(cmd)
        events = []
        while not events or events[-1].WhichOneof("event") not in self.FINAL:
            events.append(next(self.call))
        return events

    def close(self):
        self._commands.put(None)
        rest = list(self.call)
        return rest, self.call.code()


def final_result(events):
    assert events, "no events"
    last = events[-1]
    assert last.WhichOneof("event") == "job_result", last
    return last.job_result


def values_of(result):
    return {m.name: json.loads(m.value_json) for m in result.measurements}


def test_phase_with_every_argument_and_a_plug(worker, psu_endpoint, procedure):
    m = zr_protocol.messages().worker
    cmd = command(
        "full",
        plug_endpoints={"psu": psu_endpoint},
        retry_count=1,
        retry_limit=3,
        unit_info=m.UnitInfo(serial_number="SN-1", sub_units={"board": "B-7"}),
        previous_results={"first": json.dumps({"duration_ms": 12, "outcome": "pass", "v": 1.5})},
    )
    events = execute(worker, cmd)
    kinds = [e.WhichOneof("event") for e in events]
    assert kinds == ["attach_file", "attach_data", "attach_data", "ui_update", "job_result"]

    attach = events[0].attach_file
    assert attach.source_path == str(procedure / "result.txt")
    assert attach.attachment_name == "result.txt" and attach.job_id == cmd.job_id
    assert base64.b64decode(events[1].attach_data.data, validate=True) == b"\x00\x01bin"
    assert events[1].attach_data.attachment_name == "blob.bin"
    assert base64.b64decode(events[2].attach_data.data) == b"text"
    ui = events[3].ui_update
    assert (ui.action, json.loads(ui.data_json)) == ("set_value", {"id": "progress", "value": 50})

    result = final_result(events)
    assert result.success and not result.HasField("error")
    assert result.phase_result_json == '"SKIP"'
    assert [x.name for x in result.measurements] == ["voltage", "label", "previous", "phase", "job"]
    assert values_of(result) == {
        "voltage": {"Numeric": pytest.approx(7.1)},
        "label": {"String": "ok"},
        "previous": {"Numeric": 1.5},
        "phase": {"String": "Phase"},
        "job": {"String": cmd.job_id},
    }
    assert all(x.timestamp.endswith("Z") for x in result.measurements)
    assert [(e.level, e.message) for e in result.logs] == [("INFO", "slot slot_a attempt 1 of 3"), ("WARNING", "careful")]
    assert result.logs[0].file == str(procedure / "phases.py") and result.logs[0].line > 0
    assert json.loads(result.unit_json) == {
        "serial_number": "SN-1",
        "part_number": "PN-9",
        "revision_number": None,
        "batch_number": None,
        "sub_units": {"board": "B-7", "psu": "P-1"},
        "status": "tested",
    }
    # Standard output after the port line went to standard error.
    assert worker.stdout_after_port_line() == b""
    assert wait_until(lambda: "to standard output" in worker.stderr_lines, 5)
    assert "phases module imported" in worker.stderr_lines


@pytest.mark.parametrize(
    "name, phase_result, error",
    [
        ("none", "null", None),
        ("true", "true", None),
        ("false", "false", None),
        ("retry", '"RETRY"', None),
        ("stop", '"STOP"', None),
        ("skip", '"SKIP"', None),
        ("fail", '"FAIL"', None),
        ("continue", '"CONTINUE"', None),
        ("bogus", None, "Unknown phase result: maybe"),
        ("number", None, "Phase returned a value of type int; expected None, a bool or a phase result text"),
        ("list", None, "Phase returned a value of type list;"),
    ],
)
def test_result_texts(worker, name, phase_result, error):
    result = final_result(execute(worker, command("result_of", phase_name=name)))
    if phase_result is None:
        assert not result.HasField("phase_result_json")
    else:
        assert result.phase_result_json == phase_result
    if error is None:
        assert result.success and not result.HasField("error")
    else:
        assert not result.success and result.error.startswith(error)
    assert not result.HasField("unit_json")


def test_measurement_values(worker):
    result = final_result(execute(worker, command("values")))
    names = ["none", "flag", "count", "x", "nan", "text", "arr", "obj", "ninf", "dec", "decs"]
    assert [x.name for x in result.measurements] == names
    assert values_of(result) == {
        "none": "Null",
        "flag": {"Boolean": True},
        "count": {"Numeric": 3.0},
        "x": {"Numeric": 4.5},
        "nan": {"Numeric": None},
        "text": {"String": "t"},
        "arr": {"Array": [1, 2.5, None, "a", [True, None]]},
        "obj": {"Object": {"k": [1, 2], "n": {"m": -1}}},
        "ninf": {"Object": {"a/b": [None]}},
        # A Decimal is a number like any other.
        "dec": {"Numeric": 3.3},
        "decs": {"Object": {"MultiDimensional": {"x_axis": {"data": [1.0, 2.5]}, "y_axis": []}}},
    }
    assert all("NaN" not in x.value_json and "Infinity" not in x.value_json for x in result.measurements)
    # The numbers JSON cannot write travel beside the text, at their place in it.
    sent = {x.name: [(n.pointer, repr(n.value)) for n in x.non_finite] for x in result.measurements if x.non_finite}
    assert sent == {"nan": [("/Numeric", "nan")], "arr": [("/Array/2", "inf")], "ninf": [("/Object/a~1b/0", "-inf")]}


@pytest.mark.parametrize(
    "callable_name, text",
    [
        ("bad_value", "TypeError: Measurement 'obj': a value of type object cannot be sent"),
        ("boom", "ValueError: boom at step 3"),
        ("exits", "SystemExit: 3"),
        ("too_big_attachment", "ValueError: Attachment 'big.bin' has 3200000 bytes"),
        ("bad_ui", "TypeError: UI update 'set_value': data cannot be sent as JSON"),
        ("wrong_unit_type", "TypeError: unit.serial_number must be a text or None, not int"),
        ("plug_fails", "zr_phase_api.PlugError: overcurrent: uncaught"),
    ],
)
def test_exceptions_end_the_phase_with_their_traceback(worker, psu_endpoint, callable_name, text):
    events = execute(worker, command(callable_name, plug_endpoints={"psu": psu_endpoint}))
    result = final_result(events)
    assert not result.success
    assert result.error.startswith("Traceback (most recent call last):")
    assert text in result.error
    # The traceback starts in the phase's own frame, not in the worker's.
    assert "phases.py" in result.error.splitlines()[1]
    assert not result.HasField("phase_result_json")


def test_exception_keeps_what_the_phase_did_before(worker):
    result = final_result(execute(worker, command("boom")))
    assert values_of(result) == {"before": {"Numeric": 1.0}}
    assert [(e.level, e.message.splitlines()[0]) for e in result.logs] == [
        ("ERROR", "about to fail"),
        ("ERROR", "caught one"),
    ]
    assert "KeyError: 'inner'" in result.logs[1].message


def test_plug_error_reaches_the_phase_with_the_plug_message(worker, psu_endpoint):
    result = final_result(execute(worker, command("plug_fails", plug_endpoints={"psu": psu_endpoint})))
    assert values_of(result)["caught"] == {"String": "overcurrent: now"}
    assert values_of(result)["kind"] == {"String": "ValueError"}
    assert "In plug 'psu':" in result.error and "in explode" in result.error


def test_unreachable_plug(worker):
    result = final_result(execute(worker, command("plug_fails", plug_endpoints={"psu": "127.0.0.1:1"})))
    assert values_of(result)["kind"] == {"String": "UNAVAILABLE"}
    assert values_of(result)["caught"]["String"].startswith("Plug 'psu' at 127.0.0.1:1 cannot be reached: ")


def test_arguments_by_name(worker, psu_endpoint):
    # A plug parameter matches its key ignoring case; others keep defaults.
    result = final_result(execute(worker, command("case_insensitive", plug_endpoints={"psu": psu_endpoint})))
    assert result.phase_result_json == '"STOP"', result.error


@pytest.mark.parametrize(
    "module, callable_name, text",
    [
        ("missing", "f", "Python file not found: {dir}/missing.py"),
        ("phases.py", "f", "Python file not found: {dir}/phases/py.py"),
        ("phases", "nope", "Callable 'nope' not found in module 'phases'"),
        ("phases", "RESULTS", "'RESULTS' in module 'phases' is not callable"),
        ("./broken.py", "oops", "Failed to import {dir}/broken.py:\nTraceback"),
        ("broken", "oops", "Failed to import module 'broken':\nTraceback"),
        ("phases", "needs_unknown",
         "Phase function 'needs_unknown' has the parameter 'dmm', which is none of run, measurements, logs, ui, "
         "unit nor a plug of this job (plugs: psu)"),
        ("phases", "positional_only", "Phase function 'positional_only': parameter 'run' is positional-only"),
    ],
)
def test_phases_that_cannot_run_end_with_an_error_event(worker, procedure, module, callable_name, text):
    events = execute(worker, command(callable_name, module=module, plug_endpoints={"psu": "127.0.0.1:1"}))
    assert [e.WhichOneof("event") for e in events] == ["error"]
    assert events[0].error.message.startswith(text.format(dir=procedure)), events[0].error.message


LATER = """
def f(measurements):
    measurements.n = 1


def g(dmm):
    pass


def swap():
    f.__code__ = g.__code__
"""


def test_loading_and_binding_are_checked_again_on_every_call(worker, procedure):
    # What a call found is kept only while it still holds: errors are
    # reported on every call, and a changed function is read again.
    for _ in range(2):
        events = execute(worker, command("f", module="later"))
        assert [e.error.message for e in events] == [f"Python file not found: {procedure}/later.py"]
    write(procedure, "later.py", LATER)
    for _ in range(2):
        assert values_of(final_result(execute(worker, command("f", module="later")))) == {"n": {"Numeric": 1}}
    assert final_result(execute(worker, command("swap", module="later"))).success
    for _ in range(2):
        events = execute(worker, command("f", module="later"))
        assert [e.WhichOneof("event") for e in events] == ["error"]
        assert events[0].error.message.startswith("Phase function 'f' has the parameter 'dmm'")


@pytest.mark.parametrize(
    "module, callable_name, name",
    [("station.mod", "func", "dotted"), ("station/mod.py", "func", "dotted"), ("phases", "Station.check", "nested")],
)
def test_module_references(worker, module, callable_name, name):
    result = final_result(execute(worker, command(callable_name, module=module)))
    assert values_of(result) == {name: {"Boolean": True}}, result.error


def test_unit_changes(worker):
    m = zr_protocol.messages().worker
    untouched = final_result(execute(worker, command("unit_untouched", unit_info=m.UnitInfo(serial_number="SN-1"))))
    assert untouched.phase_result_json == "true" and not untouched.HasField("unit_json")
    bad = final_result(execute(worker, command("bad_unit")))
    assert bad.error == "unit.sub_units must map texts to texts; got 'x': 5"


def test_closed_standard_descriptors_stay_on_dev_null(worker, psu_endpoint):
    result = final_result(execute(worker, command("closes_standard_streams", plug_endpoints={"psu": psu_endpoint})))
    assert result.success, result.error
    values = values_of(result)
    assert values["first"] == values["second"] == {"Numeric": 3.3}
    assert values["fds"] == {"Array": ["/dev/null"] * 3}
    # The worker's own streams still work: the next phase runs as usual.
    assert final_result(execute(worker, command("values"))).success


def test_unencodable_texts_are_replaced_and_the_result_kept(worker):
    result = final_result(execute(worker, command("lone_surrogates")))
    assert values_of(result) == {"label": {"String": "a\ufffdb"}, "name\ufffd": {"Numeric": 1.0}, "fine": {"Numeric": 2.0}}
    assert result.error.rstrip().endswith("ValueError: error \ufffd")
    messages = [(e.level, e.message) for e in result.logs]
    assert ("WARNING", "log \ufffd") in messages
    note = "character that UTF-8 cannot encode (lone surrogates) replaced by U+FFFD"
    changed = [text.split(":")[0] for level, text in messages if note in text]
    assert changed == [
        "A log record's message",
        "Measurement 'label'",
        "The name of measurement 'name\\udcff'",
        "The phase's error text",
    ]


def test_a_server_keeps_at_most_its_connection_limit(worker):
    import socket

    def closed_by_the_server(s) -> bool:
        try:
            while s.recv(65536):  # the server's greeting on a kept connection
                pass
            return True
        except BlockingIOError:
            return False
        except ConnectionResetError:
            return True

    assert final_result(execute(worker, command("values"))).success  # connected, as the back end is
    extra = 200
    flood = []
    try:
        for _ in range(zr_protocol.MAX_CONNECTIONS + extra):
            s = socket.socket(socket.AF_UNIX)
            s.connect(str(worker.socket_path))
            s.setblocking(False)
            flood.append(s)
        # Every connection past the limit is closed as it is accepted.
        assert wait_until(lambda: sum(map(closed_by_the_server, flood)) >= extra, 30)
        assert len(os.listdir(f"/proc/{worker.proc.pid}/fd")) < zr_protocol.MAX_CONNECTIONS + extra // 2
        # The connection it already had still carries phases.
        assert final_result(execute(worker, command("values"))).success
    finally:
        for s in flood:
            s.close()


def test_too_large_result_keeps_the_verdict(worker):
    result = final_result(execute(worker, command("huge_result")))
    assert result.error.startswith("The phase's result is ")
    assert "more than the 4194304 bytes one message can carry" in result.error
    assert result.phase_result_json == '"RETRY"'
    assert len(result.measurements) == 0


# The worker asks gRPC to run ExecutePhase on the main thread through two
# server hooks; releases that honour only one of them, or none, must give
# the same calls.
LAUNCHER = """
import sys
sys.path.insert(0, {python_dir!r})
import zr_worker

made = zr_worker._phase_calls


def _phase_calls(execute_phase, runner):
    handler = made(execute_phase, runner)
    for name in {dropped!r}:
        delattr(handler, name)
    return handler


zr_worker._phase_calls = _phase_calls
sys.exit(zr_worker.main(sys.argv))
"""


@pytest.mark.parametrize(
    "dropped",
    [(), ("experimental_thread_pool",), ("experimental_non_blocking",), ("experimental_thread_pool", "experimental_non_blocking")],
)
def test_phases_run_on_the_main_thread_whatever_grpc_honours(spawn, procedure, tmp_path, dropped):
    launcher = write(tmp_path / "launch", "worker_launcher.py", LAUNCHER.format(python_dir=str(WORKER.parent), dropped=dropped))
    child = spawn([launcher, procedure], cwd=procedure)
    assert child.port is not None, child.stderr_text()

    events = execute(child, command("on_main_thread"))
    assert [e.WhichOneof("event") for e in events] == ["attach_data", "ui_update", "job_result"]
    result = final_result(events)
    assert result.success, result.error
    assert values_of(result) == {"main": {"Boolean": True}}
    assert [e.message for e in result.logs] == ["done"]
    assert result.phase_result_json == '"STOP"'

    error = execute(child, command("missing", module="nowhere"))
    assert [e.WhichOneof("event") for e in error] == ["error"]

    test_cancelled_call_leaves_the_worker_usable(child)
    test_one_stream_carries_phase_after_phase(child)
    test_a_cancelled_stream_leaves_the_worker_usable(child)


def test_cancelled_call_leaves_the_worker_usable(worker):
    call = zr_protocol.stream_client(worker.channel, "/worker.Worker/ExecutePhase", "worker", "WorkerEvent")
    stream = call(command("spam"), metadata=zr_protocol.secret_metadata(SECRET))
    first = next(stream)
    assert first.WhichOneof("event") == "ui_update"
    stream.cancel()
    result = final_result(execute(worker, command("result_of", phase_name="stop")))
    assert result.phase_result_json == '"STOP"'


def test_one_stream_carries_phase_after_phase(worker):
    stream = PhaseStream(worker)
    events = stream.run(command("on_main_thread"))
    assert [e.WhichOneof("event") for e in events] == ["attach_data", "ui_update", "job_result"]
    assert values_of(final_result(events)) == {"main": {"Boolean": True}}
    # An error event ends its command only; a raising phase its own result.
    assert [e.WhichOneof("event") for e in stream.run(command("missing", module="nowhere"))] == ["error"]
    failed = final_result(stream.run(command("boom")))
    assert not failed.success and "boom at step 3" in failed.error
    for name in ("stop", "retry", "none"):
        assert final_result(stream.run(command("result_of", phase_name=name))).phase_result_json == {
            "stop": '"STOP"', "retry": '"RETRY"', "none": "null"}[name]
    assert stream.close() == ([], grpc.StatusCode.OK)


def test_a_cancelled_stream_leaves_the_worker_usable(worker):
    stream = PhaseStream(worker)
    assert final_result(stream.run(command("result_of", phase_name="stop"))).success
    stream._commands.put(command("spam"))
    assert next(stream.call).WhichOneof("event") == "ui_update"
    stream.call.cancel()
    again = PhaseStream(worker)
    assert final_result(again.run(command("result_of", phase_name="skip"))).phase_result_json == '"SKIP"'
    assert again.close() == ([], grpc.StatusCode.OK)


def test_shutdown_exits(worker):
    m = zr_protocol.messages().worker
    assert worker.unary("/worker.Worker/Shutdown", "worker", "Empty", m.Empty()) == m.Empty()
    assert worker.wait_exit(3.0) == 0


def test_after_shutdown_an_open_stream_runs_nothing_and_holds_no_exit_up(worker):
    # The back end keeps a job stream open between phases; the worker's exit
    # does not wait for it, and a command that still comes on it is not run.
    stream = PhaseStream(worker)
    assert final_result(stream.run(command("result_of", phase_name="stop"))).success
    m = zr_protocol.messages().worker
    assert worker.unary("/worker.Worker/Shutdown", "worker", "Empty", m.Empty()) == m.Empty()
    stream._commands.put(command("result_of", phase_name="skip"))
    events = []
    try:  # the stream ends, or the exit breaks it first
        events.extend(stream.call)
    except grpc.RpcError:
        pass
    assert all(e.WhichOneof("event") != "job_result" for e in events), events
    assert worker.wait_exit(30) == 0


def test_shutdown_during_a_phase_exits(worker):
    errors = []

    def run():
        try:
            execute(worker, command("sleepy"))
        except grpc.RpcError as exc:
            errors.append(exc.code())

    t = threading.Thread(target=run)
    t.start()
    time.sleep(0.5)
    m = zr_protocol.messages().worker
    worker.unary("/worker.Worker/Shutdown", "worker", "Empty", m.Empty(), timeout=10)
    # The worker does not wait out its phase (a 60 s sleep): it exits, and
    # the open call ends with a status, not the phase's result.
    assert worker.wait_exit(90) == 0
    t.join(90)
    assert errors


@pytest.mark.parametrize("process_secret, sent", [(SECRET, None), (SECRET, "wrong"), (None, ""), (None, SECRET)])
def test_calls_without_the_secret_are_refused(spawn, procedure, process_secret, sent):
    child = spawn([WORKER, procedure], cwd=procedure, secret=process_secret)
    m = zr_protocol.messages().worker
    with pytest.raises(grpc.RpcError) as info:
        execute(child, command("values"), secret=sent)
    assert info.value.code() == grpc.StatusCode.UNAUTHENTICATED
    with pytest.raises(grpc.RpcError) as info:
        child.unary("/worker.Worker/Shutdown", "worker", "Empty", m.Empty(), secret=sent)
    assert info.value.code() == grpc.StatusCode.UNAUTHENTICATED
    assert child.wait_exit(0.5) is None
    # Phase code was never imported.
    assert "phases module imported" not in child.stderr_lines


def test_phase_code_does_not_see_the_secret(worker):
    result = final_result(execute(worker, command("sees_secret")))
    assert values_of(result) == {"secret_seen": {"Boolean": False}}


def test_the_secret_is_in_neither_the_environment_nor_the_command_line(worker):
    # The live worker answers calls that carry the secret, so it has it...
    final_result(execute(worker, command("values")))
    # ...but no other process of the user can read it from /proc.
    assert SECRET.encode() not in worker.proc_file("environ")
    assert SECRET.encode() not in worker.proc_file("cmdline")
    assert b"ZR_RUN_SECRET_FD=" in worker.proc_file("environ")
    assert SECRET not in worker.stderr_text()


def test_worker_without_arguments_fails_before_the_port_line(spawn, tmp_path):
    child = spawn([WORKER], cwd=tmp_path)
    assert child.port_line == ""
    assert child.wait_exit(5) == 2
    assert wait_until(lambda: "usage: zr_worker.py PROCEDURE_DIR" in child.stderr_lines, 5)


def test_kept_previous_results_follow_their_view(worker):
    """A view's copy takes the whole set at base 0 and the changes after;
    views are apart; a command that builds on what the copy is not at gets
    an error and leaves the copy as it was."""
    m = zr_protocol.messages().worker

    def run(view, base, generation, entries):
        cmd = command("seen", results_view=m.ResultsView(view=view, base=base, generation=generation),
                      previous_results={k: json.dumps(v) for k, v in entries.items()})
        return final_result_or_error(execute(worker, cmd))

    def final_result_or_error(events):
        if events[-1].WhichOneof("event") == "error":
            return events[-1].error.message
        # Tagged values ({"Array": [...]}) without their tag.
        return {k: next(iter(v.values())) if isinstance(v, dict) else v
                for k, v in values_of(final_result(events)).items()}

    assert run(1, 0, 1, {"first": {"outcome": "pass"}}) == {"seen": ["first"], "first": {"outcome": "pass"}}
    assert run(1, 1, 3, {"second": {"outcome": "fail"}, "first": {"outcome": "error"}}) == {
        "seen": ["first", "second"], "first": {"outcome": "error"}}
    assert run(2, 0, 0, {}) == {"seen": [], "first": "Null"}
    assert run(1, 2, 4, {}).startswith("Previous results out of step")
    assert run(1, 3, 3, {}) == {"seen": ["first", "second"], "first": {"outcome": "error"}}
    assert run(1, 0, 1, {"third": {}}) == {"seen": ["third"], "first": "Null"}


def test_plug_channels_are_kept_per_endpoint():
    from zr_phase_api import PlugChannels, PlugProxy

    channels = PlugChannels()
    one = channels.call("127.0.0.1:1")
    assert channels.call("127.0.0.1:1") is one
    assert channels.call("127.0.0.1:2") is not one
    proxy = PlugProxy("psu", "127.0.0.1:1", SECRET, channels)
    assert proxy._stub() is one
    proxy._close()
    assert PlugProxy("psu", "127.0.0.1:1", SECRET, channels)._stub() is one
