"""The worker program: runs the phases of one worker slot.

Usage: python zr_worker.py PROCEDURE_DIR
(environment: WORKER_ID; ZR_RUN_SECRET_FD, the inherited descriptor that
brings the run secret)

It serves `worker.Worker` on the Unix socket ZR_GRPC_SOCKET names (its
number announced as the first line of standard output, "GRPC_PORT:{n}",
see zr_protocol.py); everything else goes to
standard error. User code is imported only after that line, on the first
phase that names it, and runs on the main thread, one phase at a time;
gRPC hands each call straight to the main thread, which then sends the
phase's events itself (see _phase_calls()).

A phase comes either as one ExecutePhase call or as one command of an
ExecutePhases stream, which the back end keeps open for many phases and
sends the next command on only once the previous one's final event came.
Either way, message by message:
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
ExecutePhases ends with status OK once the back end has closed its side.
Shutdown is answered at once; the process then stops serving and exits.

The phase API itself is described in zr_phase_api.py.
"""

from __future__ import annotations

import json
import logging
import queue
import re
import sys
import threading
import traceback
import types
from pathlib import Path

import grpc

import zr_protocol
from zr_phase_api import (
    PhaseResultError,
    PlugChannels,
    PlugProxy,
    Measurements,
    Run,
    Ui,
    Unit,
    measurement_entries,
    phase_result_json,
)
from zr_runtime import (
    LoadError,
    MainThreadExecutor,
    MainThreadRunner,
    add_import_dir,
    format_exception,
    load_callable,
    utc_timestamp,
)

_BUILTIN_ARGUMENTS = ("run", "measurements", "logs", "ui", "unit")
_PHASE_LOGGER = "zr.phase"
# Longest error text kept when a result had to be cut down to fit one message.
_MAX_FALLBACK_ERROR = 64 * 1024
# Events a phase may send ahead of the stream before it waits.
_MAX_QUEUED_EVENTS = 16
# In place of the channel of an ExecutePhases call that was cancelled.
_CANCELLED = object()


class _BindError(Exception):
    pass


# What UTF-8 cannot encode in a Python text: a lone surrogate (a text
# decoded with errors="surrogateescape", a "\\ud800" escape).
_UNENCODABLE = re.compile("[\ud800-\udfff]")


class _TextRepair:
    """Makes the texts of a phase's result encodable: each character UTF-8
    cannot encode becomes U+FFFD, and every value so changed is noted, so
    that one bad text costs neither the rest of the result nor the record
    of what was changed."""

    def __init__(self) -> None:
        self.changed = []

    def __call__(self, text, what: str):
        if not isinstance(text, str):
            return text
        fixed, count = _UNENCODABLE.subn("\ufffd", text)
        if count:
            self.changed.append((what, count))
        return fixed

    def log_entries(self, entry_class) -> list:
        """One WARNING entry per changed value, for the phase's log."""
        stamp = utc_timestamp()
        return [
            entry_class(
                timestamp=stamp,
                level="WARNING",
                message=(
                    f"{what}: {count} character{'s' if count != 1 else ''} that UTF-8 cannot encode "
                    "(lone surrogates) replaced by U+FFFD"
                ),
            )
            for what, count in self.changed
        ]


class _EventChannel:
    """Carries the events of one phase from the main thread to its call, in
    one of two ways:
      - with `send` (gRPC's callback for a non-blocking handler): put()
        sends each event itself, and after the final one ends the call with
        status OK (unless `ends_call` is false: the call carries further
        phases); it returns once gRPC has taken the message.
      - without: a small bounded queue that the handler's iterator drains on
        a server thread through get(); once it is full, put() waits.
    Either way a slow reader holds the phase back instead of piling up
    attachments in memory. Once the call is cancelled, events are dropped."""

    def __init__(self, send=None, ends_call: bool = True) -> None:
        self._send = send
        self._ends_call = ends_call
        self._items: "queue.SimpleQueue" = queue.SimpleQueue()
        self._room = None if send is not None else threading.Semaphore(_MAX_QUEUED_EVENTS)
        self._cancelled = False
        self._closed = False
        self._lock = threading.Lock()

    def put(self, event, final: bool = False) -> None:
        with self._lock:
            if self._closed:
                raise RuntimeError("The phase has ended; it cannot send events any more")
            if final:
                self._closed = True
            if self._send is not None:
                # Under the lock: events of threads the phase started keep their order.
                if not self._cancelled:
                    self._send_now(event, final)
                return
        while not self._cancelled:
            if self._room.acquire(timeout=0.1):
                self._items.put((event, final))
                return

    def _send_now(self, event, final: bool) -> None:
        try:
            self._send(event)
            if final and self._ends_call:
                self._send(None)
        except Exception:  # not expected from gRPC; the call must end all the same
            self._cancelled = True
            traceback.print_exc()
            try:
                self._send(None)
            except Exception:
                pass

    def get(self):
        """(event, final), or None once the call is cancelled. Only without `send`."""
        while not self._cancelled:
            try:
                item = self._items.get(timeout=0.1)
            except queue.Empty:
                continue
            self._room.release()
            return item
        return None

    def cancel(self) -> None:
        self._cancelled = True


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
    """Collects the records of the phase logger as LogEntry messages. The
    worker keeps one and attaches it to the logger only while a phase runs;
    begin() and end() frame each phase."""

    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self._message_only = logging.Formatter("%(message)s")
        self._entry = zr_protocol.messages().worker.LogEntry
        self._lock_entries = threading.Lock()
        self.entries = []

    def begin(self) -> None:
        """No entries, and the level, filters and format of a new handler
        (a phase may have changed them)."""
        self.level = logging.DEBUG
        self.filters = []
        self.formatter = self._message_only
        with self._lock_entries:
            self.entries = []

    def end(self) -> list:
        """The entries of the phase; later records are dropped."""
        with self._lock_entries:
            entries, self.entries = self.entries, []
        return entries

    def emit(self, record: logging.LogRecord) -> None:
        try:
            repair = _TextRepair()
            entry = self._entry(
                timestamp=utc_timestamp(record.created),
                level=repair(record.levelname, "A log record's level"),
                message=repair(self.format(record), "A log record's message"),
            )
            if record.pathname:
                entry.file = repair(record.pathname, "A log record's file name")
            if isinstance(record.lineno, int) and 0 <= record.lineno <= 0xFFFFFFFF:
                entry.line = record.lineno
            with self._lock_entries:
                self.entries.append(entry)
                self.entries.extend(repair.log_entries(self._entry))
        except Exception:
            self.handleError(record)


# Parameters of plain phase functions already read: function -> (what they
# were read from, parameters).
_function_parameters: dict = {}


def _parameters(fn):
    """(name, variadic, has_default, positional_only) of each parameter of
    `fn`. Raises _BindError. Kept per plain function while its code and
    defaults stay as they were; any other callable is read again on each
    call."""
    plain = type(fn) is types.FunctionType and "__wrapped__" not in fn.__dict__ and "__signature__" not in fn.__dict__
    if plain:
        kwdefaults = fn.__kwdefaults__
        stamp = (fn.__code__, fn.__defaults__, tuple(kwdefaults) if kwdefaults else ())
        hit = _function_parameters.get(fn)
        if hit is not None:
            seen = hit[0]
            if seen[0] is stamp[0] and seen[1] is stamp[1] and seen[2] == stamp[2]:
                return hit[1]
    import inspect  # not before the first phase: it is slow to import

    try:
        signature = inspect.signature(fn)
    except (TypeError, ValueError) as exc:
        raise _BindError(f"Cannot read the parameters of {fn!r}: {exc}") from None
    parameters = tuple(
        (p.name, p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD), p.default is not p.empty, p.kind is p.POSITIONAL_ONLY)
        for p in signature.parameters.values()
    )
    if plain:
        _function_parameters[fn] = (stamp, parameters)
    return parameters


def _bind_arguments(fn, builtins: dict, plugs: dict) -> dict:
    """Keyword arguments for `fn` by its parameter names: the built-in
    objects by exact name, then the plugs by key ignoring case; parameters
    with defaults that match nothing keep their defaults."""
    by_lower = {key.lower(): proxy for key, proxy in plugs.items()}
    kwargs = {}
    for name, variadic, has_default, positional_only in _parameters(fn):
        if variadic:
            continue
        if name in builtins:
            value = builtins[name]
        elif name.lower() in by_lower:
            value = by_lower[name.lower()]
        elif has_default:
            continue
        else:
            plug_names = ", ".join(sorted(plugs)) or "none"
            raise _BindError(
                f"Phase function '{_display_name(fn)}' has the parameter '{name}', which is none of "
                f"{', '.join(_BUILTIN_ARGUMENTS)} nor a plug of this job (plugs: {plug_names})"
            )
        if positional_only:
            raise _BindError(
                f"Phase function '{_display_name(fn)}': parameter '{name}' is positional-only; "
                "phase arguments are passed by name"
            )
        kwargs[name] = value
    return kwargs


def _display_name(fn) -> str:
    return getattr(fn, "__qualname__", repr(fn))


class _SortedView:
    """A kept view's items in key order, read when the phase asks."""

    def __init__(self, texts: dict) -> None:
        self._texts = texts

    def items(self):
        return sorted(self._texts.items())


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
        self._log_handler = None
        # Set once Shutdown has been answered: no further command runs.
        self._shutting_down = False
        # View id -> [generation, {phase key: text}]: the previous results
        # kept for the back end (_held_results).
        self._views = {}
        # One channel per plug process for the life of this worker.
        self._plug_channels = PlugChannels()

    # --- gRPC handlers ---

    def execute_phase(self, command, context, send=None):
        """ExecutePhase. With both hooks of _phase_calls() honoured, gRPC
        calls this on the main thread with `send`: the phase follows as the
        main thread's next task (outside gRPC's context of the call) and
        sends its events itself, so no other thread takes part. A gRPC
        release that ignores the hooks calls it on a server thread, with or
        without `send`; without, it returns the iterator of the events,
        which waits for the phase on the main thread."""
        if send is not None:
            channel = _EventChannel(send)
            if not context.add_callback(channel.cancel):  # already over
                channel.cancel()
            self._runner.post(self._run_phase, command, channel)
            return None
        if threading.current_thread() is threading.main_thread():
            return self._run_phase_now(command)  # only the executor hook honoured
        channel = _EventChannel()
        context.add_callback(channel.cancel)
        return self._stream(command, channel)

    def execute_phases(self, commands, context, send=None):
        """ExecutePhases: each command of the stream runs like one
        ExecutePhase; the events of one phase all go out before the next
        command is read. Called the way execute_phase() is (see there); on
        the main thread with `send`, the handler keeps the main thread for
        the stream's whole life and runs the phases itself."""
        current = [None]  # the channel of the phase under way

        def cancel_current() -> None:
            channel, current[0] = current[0], _CANCELLED
            if isinstance(channel, _EventChannel):
                channel.cancel()

        if not context.add_callback(cancel_current):  # already over
            current[0] = _CANCELLED
        if send is None:
            return self._phases_as_iterator(commands, current)
        on_main_thread = threading.current_thread() is threading.main_thread()
        try:
            for command in commands:
                if current[0] is _CANCELLED or self._shutting_down:
                    break
                channel = current[0] = _EventChannel(send, ends_call=False)
                if on_main_thread:
                    self._run_phase(command, channel)
                else:
                    self._runner.submit(self._run_phase, command, channel).result()
        except grpc.RpcError:  # the call was cancelled
            return None
        send(None)
        return None

    def _phases_as_iterator(self, commands, current):
        on_main_thread = threading.current_thread() is threading.main_thread()
        try:
            for command in commands:
                if current[0] is _CANCELLED or self._shutting_down:
                    return
                if on_main_thread:
                    yield from self._run_phase_now(command)
                else:
                    channel = current[0] = _EventChannel()
                    yield from self._stream(command, channel)
        except grpc.RpcError:  # the call was cancelled
            return

    def _run_phase_now(self, command):
        """The main thread cannot wait for itself: the phase runs now and
        its events go out once it ended."""
        events = []

        def keep(event) -> None:
            if event is not None:
                events.append(event)

        self._run_phase(command, _EventChannel(keep))
        return iter(events)

    def _stream(self, command, channel: _EventChannel):
        self._runner.post(self._run_phase, command, channel)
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
        """Answers, then exits once the answer has gone out. An open job
        stream (the back end keeps one between phases) or a phase under way
        does not hold the exit up: after Shutdown no command runs."""
        self._shutting_down = True
        if not context.add_callback(self._exit_soon):  # the call is already over
            self._exit_soon()
        return zr_protocol.messages().worker.Empty()

    def _exit_soon(self) -> None:
        threading.Thread(target=zr_protocol.exit_now, args=(0,), name="zr-shutdown", daemon=True).start()

    # --- the phase (main thread) ---

    def _run_phase(self, command, channel: _EventChannel) -> None:
        try:
            final = self._phase(command, channel)
        except BaseException as exc:  # a fault of ours; the phase still gets an answer
            final = self._error_event(f"The worker failed to run the phase:\n{format_exception(exc)}")
        channel.put(final, final=True)

    def _error_event(self, text: str):
        m = zr_protocol.messages().worker
        return m.WorkerEvent(error=m.ErrorEvent(message=_TextRepair()(text, "")))

    def _held_results(self, command):
        """The previous results the phase sees: the command's own map, or,
        when the command names a view (results_view), this process's copy of
        that view brought up to date with the entries the command carries.
        None when the copy is not where the command builds on."""
        if not command.HasField("results_view"):
            return command.previous_results
        view = command.results_view
        held = self._views.get(view.view)
        if view.base == 0:
            held = self._views[view.view] = [0, {}]
        elif held is None or held[0] != view.base:
            return None
        held[1].update(command.previous_results)
        held[0] = view.generation
        # Key order: the back end's (its own map is ordered by key).
        return _SortedView(held[1])

    def _phase(self, command, channel: _EventChannel):
        m = zr_protocol.messages().worker
        previous = self._held_results(command)
        if previous is None:
            return self._error_event("Previous results out of step: the worker does not hold what the job builds on")
        if self._log_handler is None:
            self._log_handler = _JobLogHandler()
        try:
            fn = load_callable(command.module, command.callable_name, self._procedure_dir)
        except LoadError as exc:
            return self._error_event(str(exc))

        sink = _PhaseSink(channel, command.job_id)
        measurements = Measurements()
        unit = _unit_from(command)
        unit_before = unit.snapshot()
        plugs = {
            key: PlugProxy(key, endpoint, self._secret, self._plug_channels)
            for key, endpoint in command.plug_endpoints.items()
        }
        handler = self._log_handler
        handler.begin()
        logger = logging.getLogger(_PHASE_LOGGER)
        if logger.level != logging.DEBUG:  # setLevel() clears the caches of every logger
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
                previous_results=lambda results=previous: _previous_results(results),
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

        repair = _TextRepair()
        result = m.JobResult(success=error is None)
        if result_json is not None:
            result.phase_result_json = repair(result_json, "The phase's result")
        for name, value_json, timestamp, non_finite in measurement_entries(measurements):
            sent = result.measurements.add(
                name=repair(name, f"The name of measurement {name!r}"),
                value_json=repair(value_json, f"Measurement {name!r}"),
                timestamp=timestamp,
            )
            for pointer, number in non_finite:
                sent.non_finite.add(pointer=pointer, value=number)
        result.logs.extend(handler.end())
        if error is not None:
            result.error = repair(error, "The phase's error text")
        if unit_json is not None:
            result.unit_json = repair(unit_json, "The unit")
        result.logs.extend(repair.log_entries(m.LogEntry))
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


def _phase_calls(execute_phase, runner: MainThreadRunner):
    """`execute_phase` (or execute_phases) with the two hooks of gRPC's
    server for a handler that streams its answers: experimental_non_blocking
    (the handler gets a send callback and returns when it likes) and
    experimental_thread_pool (the executor it runs on)."""

    def handler(request, context, send=None):
        return execute_phase(request, context, send)

    handler.experimental_non_blocking = True
    handler.experimental_thread_pool = MainThreadExecutor(runner)
    return handler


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
        secret,
        [
            zr_protocol.worker_service(
                _phase_calls(program.execute_phase, runner),
                _phase_calls(program.execute_phases, runner),
                program.shutdown,
            )
        ],
        max_workers=4,
    )
    # The classes before the port line: the first call is answered at once.
    zr_protocol.messages()
    zr_protocol.start_and_announce(server, "zr_worker.py")
    add_import_dir(procedure_dir)
    runner.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
