"""Starts the real worker and plug programs as child processes, each in a
process group of its own, and talks to them over real gRPC on Unix sockets
in a private folder.
Every group is killed when its test ends, and the test fails if anything of
it is still alive."""

from __future__ import annotations

import json
import os
import select
import signal
import subprocess
import atexit
import itertools
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
WORKER = PYTHON_DIR / "zr_worker.py"
PLUG = PYTHON_DIR / "zr_plug.py"
sys.path.insert(0, str(PYTHON_DIR))

import zr_protocol  # noqa: E402

SECRET = "run-secret-4f1c9a"
START_TIMEOUT_S = 30.0
# Where the children listen, as the back end's own 0700 folder (mkdtemp).
SOCKET_DIR = Path(tempfile.mkdtemp(prefix="zr-tests-"))
atexit.register(shutil.rmtree, SOCKET_DIR, True)
_socket_numbers = itertools.count(1)
_NEW_GROUP = {"process_group": 0} if sys.version_info >= (3, 11) else {"preexec_fn": os.setpgrp}


def wait_until(predicate, timeout: float, interval: float = 0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Child:
    """One started program: its process, the port line, its standard error
    lines (collected by a thread) and a channel to its port."""

    def __init__(self, args, cwd, secret, extra_env=None):
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONHOME", "PYTHONPATH", zr_protocol.SECRET_FD_ENV)}
        env.update({"PYTHONUNBUFFERED": "1", "PYTHONIOENCODING": "utf-8"})
        # The secret comes as the back end hands it over: on an inherited
        # pipe that holds it and nothing more, named by ZR_RUN_SECRET_FD.
        handover = []
        if secret is not None:
            read_end, write_end = os.pipe()
            os.write(write_end, secret.encode("utf-8"))
            os.close(write_end)
            handover = [read_end]
            env[zr_protocol.SECRET_FD_ENV] = str(read_end)
        self.socket_path = SOCKET_DIR / f"{next(_socket_numbers)}.sock"
        env[zr_protocol.SOCKET_ENV] = str(self.socket_path)
        env.update(extra_env or {})
        try:
            self.proc = subprocess.Popen(
                [sys.executable, *map(str, args)],
                cwd=str(cwd),
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                pass_fds=handover,
                **_NEW_GROUP,
            )
        finally:
            for fd in handover:
                os.close(fd)
        self.pgid = self.proc.pid
        self.stderr_lines = []
        self._stderr_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_thread.start()
        self.port_line = self._read_line(START_TIMEOUT_S)
        self.port = None
        self.endpoint = None
        self.channel = None
        if self.port_line.startswith("GRPC_PORT:"):
            self.port = int(self.port_line[len("GRPC_PORT:"):])
            self.endpoint = f"unix:{self.socket_path}"
            self.channel = zr_protocol.open_channel(self.endpoint)

    def _read_stderr(self):
        for raw in self.proc.stderr:
            self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _read_line(self, timeout: float) -> str:
        fd = self.proc.stdout.fileno()
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no port line within {timeout}s; stderr: {self.stderr_text()}")
            chunk = os.read(fd, 1)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8")

    def stdout_after_port_line(self, timeout: float = 5.0) -> bytes:
        """What standard output carries after the port line, up to its end."""
        fd = self.proc.stdout.fileno()
        out = b""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError("standard output stayed open after the port line")
            chunk = os.read(fd, 4096)
            if not chunk:
                return out
            out += chunk

    def stderr_text(self) -> str:
        return "\n".join(self.stderr_lines)

    def metadata(self, secret=SECRET):
        return zr_protocol.secret_metadata(secret)

    def unary(self, path, response_package, response_name, request, secret=SECRET, timeout=10.0):
        call = zr_protocol.unary_client(self.channel, path, response_package, response_name)
        md = None if secret is None else self.metadata(secret)
        return call(request, metadata=md, timeout=timeout)

    def wait_exit(self, timeout: float):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.channel is not None:
            self.channel.close()
        try:
            os.killpg(self.pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(10)
        self._stderr_thread.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def proc_file(self, name: str) -> bytes:
        """/proc/<pid>/<name> of the live process."""
        with open(f"/proc/{self.proc.pid}/{name}", "rb") as f:
            return f.read()

    def group_alive(self) -> bool:
        try:
            os.killpg(self.pgid, 0)
            return True
        except ProcessLookupError:
            return False


@pytest.fixture
def spawn():
    """spawn(args, cwd, secret=SECRET, extra_env=None) -> Child; all
    children are killed (whole groups) at the end of the test."""
    children = []

    def start(args, cwd, secret=SECRET, extra_env=None):
        child = Child(args, cwd, secret, extra_env)
        children.append(child)
        return child

    yield start
    for child in children:
        child.kill()
    left = [c.pgid for c in children if wait_until(lambda c=c: not c.group_alive(), 5.0) is False]
    assert not left, f"process groups still alive: {left}"


def write(directory: Path, name: str, text: str) -> Path:
    path = directory / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def plug_args(procedure_dir: Path, file: Path, cls: str, key="psu", display="Bench PSU", config=None):
    if config is None:
        config = json.dumps({"file": str(file), "class": cls}, separators=(",", ":"))
    return [
        PLUG,
        "--procedure-dir", procedure_dir,
        "--plug-name", key,
        "--display-name", display,
        "--plug-config", config,
    ]
