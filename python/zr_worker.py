"""The worker program: runs the phases of one worker slot.

Usage: python zr_worker.py PROCEDURE_DIR   (environment: WORKER_ID, ZR_RUN_SECRET)

It serves `worker.Worker` on 127.0.0.1 (a free port, announced as the first
line of standard output, "GRPC_PORT:{port}"); everything else goes to
standard error. User code is imported only after that line, on the first
ExecutePhase that names it, and runs on the main thread, one phase at a time.

ExecutePhase, message by message:
  - the phase's module or callable cannot be found or imported, or its
    parameters cannot be filled: one `error` event, nothing else;
  - otherwise, while the phase runs, one `attach_file`, `attach_data` or
    `ui_update` event per run.attach_file, run.attach_data or ui.update
    call, in call order;
  - then one `job_result`: the measurements in the order first set, the
    records of the `logs` logger, `phase_result_json` (null, true, false or
    the result name in upper case), `error` (the traceback when the phase
    raised, or why its return value is not a phase result) and `unit_json`
    when the phase changed the unit.
Shutdown is answered at once; the process then stops serving and exits.

The phase API itself is described in zr_phase_api.py.
"""

from __future__ import annotations

import json
import logging
import queue
import sys
import threading
from pathlib import Path

import zr_protocol
from zr_phase_api import (
    PhaseResultError,
    PlugProxy,
    Measurements,
    Run,
    Ui,
    Unit,
    measurement_entries,
    phase_result_json,
)
from zr_runtime import LoadError, MainThreadRunner, add_import_dir, format_exception, load_callable, utc_timestamp

_BUILTIN_ARGUMENTS = ("run", "measurements", "logs", "ui", "unit")
_PHASE_LOGGER = "zr.phase"
# Longest error text kept when a result had to be cut down to fit one message.
_MAX_FALLBACK_ERROR = 64 * 1024


class _BindError(Exception):
    pass


class _EventChannel:
    """Carries the events of one phase from the main thread to the
    ExecutePhase stream. A small bounded queue: a slow reader holds the
    phase back instead of piling up attachments in memory. Once the call is
    cancelled, events are dropped."""

    def __init__(self) -> None:
        self._queue: "queue.Queue" = queue.Queue(maxsize=16)
        self._cancelled = threading.Event()
        self._closed = False
        self._lock = threading.Lock()

    def put(self, event, final: bool = False) -> None:
        with self._lock:
            if self._closed:
                raise RuntimeError("The phase has ended; it cannot send events any more")
            if final:
                self._closed = True
        while not self._cancelled.is_set():
            try:
                self._queue.put((event, final), timeout=0.1)
                return
            except queue.Full:
                pass

    def get(self):
        """(event, final), or None once the call is cancelled."""
        while not self._cancelled.is_set():
            try:
                return self._queue.get(timeout=0.1)
            except queue.Empty:
                pass
        return None

    def cancel(self) -> None:
        self._cancelled.set()


class _PhaseSink:
    """What Run and Ui call to send events."""

    def __init__(self, channel: _EventChannel, job_id: str) -> None:
        self._channel = channel
        self._job_id = job_id
        self._m = zr_protocol.messages().worker

    def attach_file(self, path: str, name: str) -> None:
        event = self._m.WorkerEvent(
            attach_file=self._m.AttachFileEvent(job_id=self._job_id, source_path=path, attachment_name=name)
        )
        self._send(event, f"Attachment '{name}'")

    def attach_data(self, data_b64: str, name: str, raw_size: int) -> None:
        event = self._m.WorkerEvent(
            attach_data=self._m.AttachDataEvent(job_id=self._job_id, data=data_b64, attachment_name=name)
        )
        size = event.ByteSize()
        if size > zr_protocol.MAX_EVENT_BYTES:
            raise ValueError(
                f"Attachment '{name}' has {raw_size} bytes; one data attachment can carry at most about "
                f"{zr_protocol.MAX_EVENT_BYTES * 3 // 4} bytes. Use run.attach_file for larger data"
            )
        self._channel.put(event)

    def ui_update(self, action: str, data_json: str) -> None:
        event = self._m.WorkerEvent(
            ui_update=self._m.UiUpdateEvent(job_id=self._job_id, action=action, data_json=data_json)
        )
        self._send(event, f"UI update '{action}'")

    def _send(self, event, what: str) -> None:
        size = event.ByteSize()
        if size > zr_protocol.MAX_EVENT_BYTES:
            raise ValueError(f"{what} is {size} bytes; one message can carry at most {zr_protocol.MAX_EVENT_BYTES}")
        self._channel.put(event)


class _JobLogHandler(logging.Handler):
    """Collects the records of the phase logger as LogEntry messages."""

    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.setFormatter(logging.Formatter("%(message)s"))
        self._entry = zr_protocol.messages().worker.LogEntry
        self._lock_entries = threading.Lock()
        self.entries = []

    def emit(self, record: logging.LogRecord) -> None:
        try:
            entry = self._entry(
                timestamp=utc_timestamp(record.created), level=record.levelname, message=self.format(record)
            )
            if record.pathname:
                entry.file = record.pathname
            if isinstance(record.lineno, int) and 0 <= record.lineno <= 0xFFFFFFFF:
                entry.line = record.lineno
            with self._lock_entries:
                self.entries.append(entry)
        except Exception:
            self.handleError(record)


def _bind_arguments(fn, builtins: dict, plugs: dict) -> dict:
    """Keyword arguments for `fn` by its parameter names: the built-in
    objects by exact name, then the plugs by key ignoring case; parameters
    with defaults that match nothing keep their defaults."""
    import inspect

    try:
        signature = inspect.signature(fn)
    except (TypeError, ValueError) as exc:
        raise _BindError(f"Cannot read the parameters of {fn!r}: {exc}") from None
    by_lower = {key.lower(): proxy for key, proxy in plugs.items()}
    name = getattr(fn, "__qualname__", repr(fn))
    kwargs = {}
    for p in signature.parameters.values():
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        if p.name in builtins:
            value = builtins[p.name]
        elif p.name.lower() in by_lower:
            value = by_lower[p.name.lower()]
        elif p.default is not p.empty:
            continue
        else:
            plug_names = ", ".join(sorted(plugs)) or "none"
            raise _BindError(
                f"Phase function '{name}' has the parameter '{p.name}', which is none of "
                f"{', '.join(_BUILTIN_ARGUMENTS)} nor a plug of this job (plugs: {plug_names})"
            )
        if p.kind is p.POSITIONAL_ONLY:
            raise _BindError(
                f"Phase function '{name}': parameter '{p.name}' is positional-only; phase arguments are passed by name"
            )
        kwargs[p.name] = value
    return kwargs


def _previous_results(results) -> dict:
    out = {}
    for key, text in results.items():
        try:
            out[key] = json.loads(text)
        except ValueError:
            out[key] = text
    return out


def _unit_from(command) -> Unit:
    if not command.HasField("unit_info"):
        return Unit()
    info = command.unit_info

    def opt(name):
        return getattr(info, name) if info.HasField(name) else None

    return Unit(
        serial_number=opt("serial_number"),
        part_number=opt("part_number"),
        revision_number=opt("revision_number"),
        batch_number=opt("batch_number"),
        sub_units=dict(info.sub_units),
    )


class WorkerProgram:
    def __init__(self, procedure_dir: Path, secret, runner: MainThreadRunner) -> None:
        self._procedure_dir = procedure_dir
        self._secret = secret
        self._runner = runner
        self.server = None

    # --- gRPC handlers (server threads) ---

    def execute_phase(self, command, context):
        channel = _EventChannel()
        context.add_callback(channel.cancel)
        self._runner.submit(self._run_phase, command, channel)
        try:
            while True:
                item = channel.get()
                if item is None:
                    return
                event, final = item
                yield event
                if final:
                    return
        finally:
            channel.cancel()

    def shutdown(self, request, context):
        threading.Thread(target=self._stop, name="zr-shutdown", daemon=True).start()
        return zr_protocol.messages().worker.Empty()

    def _stop(self) -> None:
        self.server.stop(grace=1.0).wait()
        zr_protocol.exit_now(0)

    # --- the phase (main thread) ---

    def _run_phase(self, command, channel: _EventChannel) -> None:
        try:
            final = self._phase(command, channel)
        except BaseException as exc:  # a fault of ours; the phase still gets an answer
            final = self._error_event(f"The worker failed to run the phase:\n{format_exception(exc)}")
        channel.put(final, final=True)

    def _error_event(self, text: str):
        m = zr_protocol.messages().worker
        return m.WorkerEvent(error=m.ErrorEvent(message=text))

    def _phase(self, command, channel: _EventChannel):
        m = zr_protocol.messages().worker
        try:
            fn = load_callable(command.module, command.callable_name, self._procedure_dir)
        except LoadError as exc:
            return self._error_event(str(exc))

        sink = _PhaseSink(channel, command.job_id)
        measurements = Measurements()
        unit = _unit_from(command)
        unit_before = unit.snapshot()
        plugs = {key: PlugProxy(key, endpoint, self._secret) for key, endpoint in command.plug_endpoints.items()}
        handler = _JobLogHandler()
        logger = logging.getLogger(_PHASE_LOGGER)
        logger.setLevel(logging.DEBUG)
        logger.propagate = False
        logger.addHandler(handler)
        builtins = {
            "run": Run(
                sink,
                slot_id=command.slot_id,
                job_id=command.job_id,
                phase_name=command.phase_name,
                retry_count=command.retry_count,
                retry_limit=command.retry_limit,
                previous_results=_previous_results(command.previous_results),
            ),
            "measurements": measurements,
            "logs": logger,
            "ui": Ui(sink),
            "unit": unit,
        }
        error = None
        result_json = None
        try:
            try:
                kwargs = _bind_arguments(fn, builtins, plugs)
            except _BindError as exc:
                return self._error_event(str(exc))
            try:
                value = fn(**kwargs)
            except BaseException as exc:
                error = format_exception(exc, skip_frames=1)
            else:
                try:
                    result_json = phase_result_json(value)
                except PhaseResultError as exc:
                    error = str(exc)
        finally:
            logger.removeHandler(handler)
            for proxy in plugs.values():
                proxy._close()

        unit_json = None
        if unit.snapshot() != unit_before:
            try:
                unit_json = unit.to_json()
            except TypeError as exc:
                error = error or str(exc)

        result = m.JobResult(success=error is None)
        if result_json is not None:
            result.phase_result_json = result_json
        for name, value_json, timestamp in measurement_entries(measurements):
            result.measurements.add(name=name, value_json=value_json, timestamp=timestamp)
        result.logs.extend(handler.entries)
        if error is not None:
            result.error = error
        if unit_json is not None:
            result.unit_json = unit_json
        event = m.WorkerEvent(job_result=result)
        size = event.ByteSize()
        if size <= zr_protocol.MAX_EVENT_BYTES:
            return event
        # Too large for the back end to read: keep the verdict, drop the bulk.
        text = (
            f"The phase's result is {size} bytes, more than the {zr_protocol.MAX_EVENT_BYTES} bytes one "
            "message can carry; its measurements and logs were left out"
        )
        if error:
            text += "\n" + error[:_MAX_FALLBACK_ERROR]
        small = m.JobResult(success=False, error=text)
        if result.HasField("phase_result_json"):
            small.phase_result_json = result.phase_result_json
        if result.HasField("unit_json") and len(result.unit_json) < _MAX_FALLBACK_ERROR:
            small.unit_json = result.unit_json
        return m.WorkerEvent(job_result=small)


def main(argv) -> int:
    zr_protocol.prepare_standard_streams()
    if len(argv) != 2:
        sys.stderr.write("usage: zr_worker.py PROCEDURE_DIR\n")
        return 2
    procedure_dir = Path(argv[1]).resolve()
    if not procedure_dir.is_dir():
        sys.stderr.write(f"zr_worker.py: procedure directory not found: {procedure_dir}\n")
        return 2
    secret = zr_protocol.take_run_secret()
    runner = MainThreadRunner()
    program = WorkerProgram(procedure_dir, secret, runner)
    server = zr_protocol.make_server(
        secret, [zr_protocol.worker_service(program.execute_phase, program.shutdown)], max_workers=4
    )
    program.server = server
    zr_protocol.start_and_announce(server, "zr_worker.py")
    add_import_dir(procedure_dir)
    zr_protocol.messages()
    runner.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
