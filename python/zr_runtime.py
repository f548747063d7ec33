"""Helpers shared by the worker and plug programs: the main-thread runner,
loading user code, and time stamps."""

from __future__ import annotations

import functools
import importlib
import importlib.util
import os
import queue
import sys
import threading
import traceback
from concurrent import futures
from concurrent.futures import Future
from datetime import datetime, timezone
from pathlib import Path


def utc_timestamp(seconds: float = None) -> str:
    """RFC 3339 UTC text with microseconds, ending in "Z"."""
    moment = datetime.now(timezone.utc) if seconds is None else datetime.fromtimestamp(seconds, timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def format_exception(exc: BaseException, skip_frames: int = 0) -> str:
    """The traceback text of `exc`, leaving out its first `skip_frames`
    frames (our own calling frames)."""
    tb = exc.__traceback__
    for _ in range(skip_frames):
        if tb is not None and tb.tb_next is not None:
            tb = tb.tb_next
    return "".join(traceback.format_exception(type(exc), exc, tb)).rstrip("\n")


class MainThreadRunner:
    """Runs submitted callables one at a time on the thread that calls
    run_forever() (the main thread), so user code gets the main thread and
    never runs twice at once. submit() may be called from any thread."""

    _STOP = object()

    def __init__(self) -> None:
        self._queue: "queue.SimpleQueue" = queue.SimpleQueue()

    def submit(self, fn, *args) -> Future:
        future: Future = Future()
        self._queue.put((future, fn, args))
        return future

    def post(self, fn, *args) -> None:
        """Like submit() for a caller that does not wait for the outcome:
        `fn` must handle its own errors (anything it raises is dropped)."""
        self._queue.put((None, fn, args))

    def stop(self) -> None:
        self._queue.put(self._STOP)

    def run_forever(self) -> None:
        while True:
            item = self._queue.get()
            if item is self._STOP:
                return
            future, fn, args = item
            if future is None:
                try:
                    fn(*args)
                except BaseException:  # nobody waits for it; see post()
                    pass
                continue
            if not future.set_running_or_notify_cancel():
                continue
            try:
                result = fn(*args)
            except BaseException as exc:  # handed to the waiting caller
                future.set_exception(exc)
            else:
                future.set_result(result)


class MainThreadExecutor(futures.ThreadPoolExecutor):
    """Where gRPC runs a handler that carries it as its
    experimental_thread_pool: as a task of the main thread's runner instead
    of on a server thread, which saves a switch between threads on the way
    in and on the way out. Starts no threads."""

    def __init__(self, runner: MainThreadRunner) -> None:
        super().__init__(max_workers=1)
        self._runner = runner

    def submit(self, fn, /, *args, **kwargs):
        if kwargs:
            fn = functools.partial(fn, **kwargs)
        return self._runner.submit(fn, *args)


def on_main_thread(fn, runner: MainThreadRunner):
    """A unary gRPC handler that answers with fn(request), run on the main
    thread: gRPC calls the handler there through its thread-pool hook; a
    release that ignores the hook calls it on a server thread, which hands
    the call to the main thread and waits for it."""

    def handler(request, context):
        if threading.current_thread() is threading.main_thread():
            return fn(request)
        return runner.submit(fn, request).result()

    handler.experimental_thread_pool = MainThreadExecutor(runner)
    return handler


class LoadError(Exception):
    """User code could not be found or imported; the text says which and why."""


_file_modules: dict = {}
# File references already imported: (reference, base directory) -> module.
# Only absolute results are kept (they do not depend on the current
# directory), and only after a successful import, so a reference that fails
# is tried again, and reports its error, on every call.
_resolved_files: dict = {}


def add_import_dir(directory) -> None:
    text = str(directory)
    if text not in sys.path:
        sys.path.insert(0, text)


def load_callable(module_ref: str, callable_name: str, base_dir: Path):
    """The object named `callable_name` (dots reach into classes) in the
    module `module_ref`, resolved by resolve_module_file(). Raises LoadError.
    A file is imported once: later calls with the same reference use that
    module without looking at the disk again (a changed or removed file does
    not matter then)."""
    module_ref = module_ref.strip()
    callable_name = callable_name.strip()
    if not module_ref:
        raise LoadError("Path cannot be empty")
    if not callable_name:
        raise LoadError("Callable name cannot be empty after ':'")
    module = _load_module(module_ref, base_dir)
    obj = module
    for part in callable_name.split("."):
        try:
            obj = getattr(obj, part)
        except AttributeError:
            raise LoadError(f"Callable '{callable_name}' not found in module '{module_ref}'") from None
    if not callable(obj):
        raise LoadError(f"'{callable_name}' in module '{module_ref}' is not callable")
    return obj


def is_file_form(ref: str) -> bool:
    """A module text with "/" or "\\" is a file path; any other is dotted."""
    return "/" in ref or "\\" in ref


def resolve_module_file(ref: str, base_dir) -> Path:
    """The Python file a module text names, by the same rule the procedure
    loader and the editor use for a `python` reference:

    - file form (the text holds "/" or "\\"): a path relative to `base_dir`,
      absolute, or starting with "~" (the home directory; "~" and the "/"
      after it are dropped); made canonical when it exists;
    - module form (anything else): dots separate folders below `base_dir`
      ("phases.power" is phases/power.py); ".." is refused, and ".py" is
      never written ("phases.py" is phases/py.py);

    in both, an extension other than ".py" is replaced by it (or it is
    added). Raises LoadError with the loader's own texts."""
    ref = ref.strip()
    if not ref:
        raise LoadError("Path cannot be empty")
    if is_file_form(ref):
        if ref.startswith("~"):
            home = _home_directory()
            if not home:
                raise LoadError("Cannot expand ~ - home directory not found")
            path = Path(home) / ref[1:].lstrip("/")
        else:
            path = Path(base_dir) / ref
        try:
            path = path.resolve(strict=True)
        except (OSError, RuntimeError):
            pass
    else:
        if ".." in ref:
            raise LoadError(
                f"Parent directory traversal not allowed in module paths. Use file path syntax instead: '{ref}'"
            )
        # A leading "." never makes the path absolute: a module lives under
        # the procedure folder.
        path = Path(base_dir) / ref.replace(".", "/").lstrip("/")
    if path.name not in ("", ".", "..") and path.suffix != ".py":
        path = path.with_name(path.name[: len(path.name) - len(path.suffix)] + ".py")
    if not os.path.exists(path):
        raise LoadError(f"Python file not found: {path}")
    return path


def _home_directory() -> str:
    home = os.environ.get("HOME") or ""
    if home:
        return home
    try:
        import pwd

        return pwd.getpwuid(os.getuid()).pw_dir or ""
    except (ImportError, KeyError):
        return ""


def _load_module(ref: str, base_dir: Path):
    key = (ref, os.fspath(base_dir))
    module = _resolved_files.get(key)
    if module is not None:
        return module
    path = resolve_module_file(ref, base_dir)
    module = None
    if not is_file_form(ref):
        module = _import_dotted(ref, path, base_dir)
    if module is None:
        module = _import_file(path)
    if os.path.isabs(key[1]):
        _resolved_files[key] = module
    return module


def _import_dotted(ref: str, path: Path, base_dir: Path):
    """A module-form reference imported under its dotted name, so that its
    package's relative imports work; None when that name does not give the
    resolved file (another module of that name came first), in which case the
    file is imported by path."""
    if not all(part.isidentifier() for part in ref.split(".")):
        return None
    add_import_dir(base_dir)
    # The file may be new since the import system last listed its folder.
    importlib.invalidate_caches()
    try:
        module = _import(ref)
    except ModuleNotFoundError:
        return None
    file = getattr(module, "__file__", None)
    try:
        if file is not None and Path(file).resolve() == Path(path).resolve():
            return module
    except OSError:
        pass
    return None


def _import(name: str):
    """Imports `name`. Raises ModuleNotFoundError only when `name` itself (or
    a package on its path) does not exist, LoadError for any other failure."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as exc:
        if exc.name and (name == exc.name or name.startswith(exc.name + ".")):
            raise
        raise LoadError(f"Failed to import module '{name}':\n{format_exception(exc)}") from None
    except BaseException as exc:
        raise LoadError(f"Failed to import module '{name}':\n{format_exception(exc)}") from None


def _import_file(path: Path):
    if not path.is_file():
        raise LoadError(f"Python file not found: {path}")
    path = path.resolve()
    cached = _file_modules.get(path)
    if cached is not None:
        return cached
    name = path.stem if path.stem.isidentifier() and path.stem not in sys.modules else f"_zr_file_{len(_file_modules)}_{abs(hash(str(path)))}"
    spec = importlib.util.spec_from_file_location(name, path)
    if spec is None or spec.loader is None:
        raise LoadError(f"Not a loadable Python file: {path}")
    module = importlib.util.module_from_spec(spec)
    add_import_dir(path.parent)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException as exc:
        sys.modules.pop(name, None)
        raise LoadError(f"Failed to import {path}:\n{format_exception(exc, skip_frames=1)}") from None
    _file_modules[path] = module
    return module
