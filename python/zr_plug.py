"""The plug program: hosts one plug object for one plug instance.

Usage: python zr_plug.py --procedure-dir DIR --plug-name KEY
                         --display-name NAME --plug-config '{"file": ..., "class": ...}'
(environment: ZR_RUN_SECRET_FD, the inherited descriptor that brings the
run secret)

It serves `plug.PlugService` and `zr.plugcall.PlugCall` on the Unix socket
ZR_GRPC_SOCKET names (its number announced as the first line of standard
output, "GRPC_PORT:{n}", see zr_protocol.py).
Standard error carries the log: one JSON object per line with "timestamp",
"level", "message", "file" and "line" (records of the `logging` module);
anything else written there (print, tracebacks of stray threads) is a plain
line.

Life of the plug object, all on the main thread, one step at a time:
  1. after the port line: import "file", create "class" with no arguments,
     call its setup() when it has one. Meanwhile GetStatus answers success
     false with an error text containing "initializing"; afterwards success
     true, or success false with the failure, its text as it came (it may
     hold that word too). Every answer carries the step in its state,
     "status": "initializing", "ready", "failed" or "shutting_down", which
     is how the back end tells "still starting" from a failure.
  2. PlugCall.Call runs a public method with JSON arguments and answers its
     JSON result or the exception it raised; calls are served in arrival
     order, never two at once.
  3. Cleanup calls cleanup() when present and answers how it went.
  4. Shutdown is answered at once; then teardown() runs when present (the
     process waits at most 2 s for it) and the process exits.
"""

from __future__ import annotations

import argparse
import json
import logging
import sys
import threading
import time
from pathlib import Path

import zr_protocol
from zr_runtime import (
    LoadError,
    MainThreadRunner,
    add_import_dir,
    format_exception,
    load_callable,
    on_main_thread,
    utc_timestamp,
)

_INITIALIZING = "initializing"
# How long Shutdown waits for teardown() before the process exits anyway;
# the back end kills the group 3 s after the Shutdown call.
_TEARDOWN_WAIT_S = 2.0

log = logging.getLogger("zr_plug")


class JsonLineFormatter(logging.Formatter):
    """One JSON object per record, on one line, ASCII only."""

    def format(self, record: logging.LogRecord) -> str:
        message = record.getMessage()
        if record.exc_info:
            message += "\n" + self.formatException(record.exc_info)
        if record.stack_info:
            message += "\n" + self.formatStack(record.stack_info)
        entry = {
            "timestamp": utc_timestamp(record.created),
            "level": record.levelname,
            "message": message,
            "file": record.pathname or None,
            "line": record.lineno if isinstance(record.lineno, int) and 0 <= record.lineno <= 0xFFFFFFFF else None,
        }
        return json.dumps(entry, ensure_ascii=True)


def _configure_logging() -> None:
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(JsonLineFormatter())
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.INFO)


class PlugHost:
    """The plug object and its state: "initializing", "ready", "failed" or
    "shutting_down". Lifecycle steps and method calls run on the main thread
    (Call and Cleanup are handed there by gRPC itself, see on_main_thread());
    the other gRPC handlers only read the state."""

    def __init__(self, args, runner: MainThreadRunner) -> None:
        self._args = args
        self._runner = runner
        self._state = "initializing"
        self._failure = None
        self._instance = None
        self._class_name = ""
        self._lock = threading.Lock()
        self.server = None

    # --- main thread ---

    def cleanup_rpc(self, request):
        return self.clean_up()

    def call_rpc(self, request):
        return self.call(request.method, request.arguments_json)

    def set_up(self) -> None:
        try:
            cls = self._load_class()
            instance = cls()
            setup = getattr(instance, "setup", None)
            if callable(setup):
                setup()
        except LoadError as exc:
            self._fail(str(exc))
        except BaseException as exc:
            self._fail(format_exception(exc, skip_frames=1))
        else:
            with self._lock:
                self._instance = instance
                if self._state == "initializing":
                    self._state = "ready"

    def _load_class(self):
        try:
            config = json.loads(self._args.plug_config)
        except ValueError as exc:
            raise LoadError(f"--plug-config is not JSON: {exc}") from None
        if not isinstance(config, dict):
            raise LoadError("--plug-config must be a JSON object with the texts \"file\" and \"class\"")
        for key in ("file", "class"):
            if not isinstance(config.get(key), str) or not config[key].strip():
                raise LoadError(f"--plug-config needs a non-empty text \"{key}\"")
        procedure_dir = Path(self._args.procedure_dir)
        add_import_dir(procedure_dir)
        self._class_name = config["class"]
        return load_callable(config["file"], config["class"], procedure_dir)

    def _fail(self, detail: str) -> None:
        text = f"Plug '{self._args.display_name}' set-up failed: {detail}"
        with self._lock:
            self._failure = text
            if self._state == "initializing":
                self._state = "failed"
        log.error(text)

    def clean_up(self):
        m = zr_protocol.messages().plug
        instance = self._ready_instance()
        if instance is None:
            return m.CleanupResponse(success=True, message="Nothing to clean up: the plug is not set up")
        cleanup = getattr(instance, "cleanup", None)
        if not callable(cleanup):
            return m.CleanupResponse(success=True, message="The plug has no cleanup method", cleanup_duration_seconds=0.0)
        start = time.monotonic()
        try:
            cleanup()
        except BaseException as exc:
            text = format_exception(exc, skip_frames=1)
            log.error(f"Plug '{self._args.display_name}' cleanup failed: {text}")
            return m.CleanupResponse(
                success=False, error=f"{type(exc).__name__}: {exc}", cleanup_duration_seconds=time.monotonic() - start
            )
        return m.CleanupResponse(success=True, message="Cleanup done", cleanup_duration_seconds=time.monotonic() - start)

    def tear_down(self) -> None:
        with self._lock:
            instance = self._instance
        teardown = getattr(instance, "teardown", None) if instance is not None else None
        if callable(teardown):
            try:
                teardown()
            except BaseException as exc:
                log.error(f"Plug '{self._args.display_name}' teardown failed: {format_exception(exc, skip_frames=1)}")

    def call(self, method: str, arguments_json: str):
        m = zr_protocol.messages().plugcall

        def refuse(kind: str, text: str):
            return m.CallResponse(error=m.CallError(type=kind, message=text))

        instance = self._ready_instance()
        if instance is None:
            return refuse("PlugNotReady", self._not_ready_text())
        if not method.isidentifier() or method.startswith("_"):
            return refuse("AttributeError", f"'{method}' is not a public method of plug '{self._args.display_name}'")
        target = getattr(instance, method, None)
        if target is None:
            return refuse("AttributeError", f"Plug '{self._args.display_name}' has no method '{method}'")
        if not callable(target):
            return refuse("AttributeError", f"'{method}' of plug '{self._args.display_name}' is not a method")
        try:
            arguments = json.loads(arguments_json) if arguments_json else {}
            args = arguments.get("args", [])
            kwargs = arguments.get("kwargs", {})
            if not isinstance(args, list) or not isinstance(kwargs, dict):
                raise ValueError("expected {\"args\": [...], \"kwargs\": {...}}")
        except (ValueError, AttributeError) as exc:
            return refuse("ValueError", f"Malformed arguments for {method}(): {exc}")
        try:
            result = target(*args, **kwargs)
        except BaseException as exc:
            return m.CallResponse(
                error=m.CallError(type=type(exc).__name__, message=str(exc), traceback=format_exception(exc, 1))
            )
        try:
            result_json = json.dumps(result, ensure_ascii=False)
        except (TypeError, ValueError) as exc:
            return refuse("TypeError", f"{method}() returned a value that cannot be sent as JSON: {exc}")
        return m.CallResponse(result_json=result_json)

    # --- any thread ---

    def _ready_instance(self):
        with self._lock:
            return self._instance if self._state == "ready" else None

    def _not_ready_text(self) -> str:
        with self._lock:
            state, failure = self._state, self._failure
        if state == "failed":
            return failure
        if state == "shutting_down":
            return f"Plug '{self._args.display_name}' is shutting down"
        return f"Plug '{self._args.display_name}' is still starting"

    # --- gRPC handlers (server threads) ---

    def get_status(self, request, context):
        m = zr_protocol.messages().plug
        with self._lock:
            state, failure = self._state, self._failure
        status = {"plug_name": self._args.plug_name, "class": self._class_name, "status": state}
        if state == "ready":
            return m.StatusResponse(success=True, state=status)
        if state == "initializing":
            return m.StatusResponse(
                success=False, error=f"Plug '{self._args.display_name}' is {_INITIALIZING}", state=status
            )
        if state == "failed":
            return m.StatusResponse(success=False, error=failure, state=status)
        return m.StatusResponse(success=False, error=f"Plug '{self._args.display_name}' is shutting down", state=status)

    def shutdown_rpc(self, request, context):
        with self._lock:
            was_ready = self._state == "ready"
            self._state = "shutting_down"
        threading.Thread(target=self._shut_down, args=(was_ready,), name="zr-shutdown", daemon=True).start()
        return zr_protocol.messages().plug.ShutdownResponse(success=True, message="Shutting down")

    def _shut_down(self, was_ready: bool) -> None:
        if was_ready:
            done = self._runner.submit(self.tear_down)
            try:
                done.result(timeout=_TEARDOWN_WAIT_S)
            except Exception:
                log.error(f"Plug '{self._args.display_name}' teardown did not finish within {_TEARDOWN_WAIT_S:.0f} s")
        self.server.stop(grace=0.5).wait()
        logging.shutdown()
        zr_protocol.exit_now(0)


def _parse_args(argv):
    parser = argparse.ArgumentParser(prog="zr_plug.py", description="Hosts one plug object.")
    parser.add_argument("--procedure-dir", required=True)
    parser.add_argument("--plug-name", required=True)
    parser.add_argument("--display-name", required=True)
    parser.add_argument("--plug-config", required=True)
    return parser.parse_args(argv)


def main(argv) -> int:
    zr_protocol.prepare_standard_streams()
    args = _parse_args(argv[1:])
    secret = zr_protocol.take_run_secret()
    runner = MainThreadRunner()
    host = PlugHost(args, runner)
    server = zr_protocol.make_server(
        secret,
        [
            zr_protocol.plug_service(host.get_status, on_main_thread(host.cleanup_rpc, runner), host.shutdown_rpc),
            zr_protocol.plug_call_service(on_main_thread(host.call_rpc, runner)),
        ],
        max_workers=32,
    )
    host.server = server
    # The classes before the port line: the first call is answered at once.
    zr_protocol.messages()
    # The set-up is the main thread's first task, queued before the port
    # line: a call that comes at once waits behind it instead of finding the
    # plug still starting.
    runner.submit(host.set_up)
    zr_protocol.start_and_announce(server, "zr_plug.py")
    _configure_logging()
    runner.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
