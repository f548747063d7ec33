"""What a worker or plug server takes in: a call without the run secret is
refused before its request is read, whatever its size, and a request larger
than the bound is refused from its length even with the secret; either way
the server goes on serving."""

from __future__ import annotations

import grpc
import pytest

import zr_protocol
from conftest import PLUG, SECRET, WORKER, plug_args, wait_until, write

# Just over the bound: the smallest request that must be refused.
OVER = zr_protocol.MAX_REQUEST_BYTES + 1


def job_command(previous_bytes: int):
    m = zr_protocol.messages().worker
    return m.JobCommand(job_id="j-1", module="phases", callable_name="ok", ui_config=m.UiConfig(),
                        previous_results={"k": "x" * previous_bytes})


def plug_call(argument_bytes: int):
    return zr_protocol.messages().plugcall.CallRequest(method="ping", arguments_json="x" * argument_bytes)


def start_worker(spawn, tmp_path):
    write(tmp_path, "phases.py", "def ok():\n    return 'STOP'\n")
    return spawn([WORKER, tmp_path], cwd=tmp_path)


def start_plug(spawn, tmp_path):
    file = write(tmp_path, "plugs/bare.py", "class Bare:\n    def ping(self):\n        return 'pong'\n")
    child = spawn(plug_args(tmp_path, file, "Bare"), cwd=tmp_path)
    status = zr_protocol.messages().plug.StatusRequest()
    assert wait_until(lambda: child.unary("/plug.PlugService/GetStatus", "plug", "StatusResponse", status).success, 10)
    return child


def call_worker(child, request, secret):
    call = zr_protocol.stream_client(child.channel, "/worker.Worker/ExecutePhase", "worker", "WorkerEvent")
    md = None if secret is None else zr_protocol.secret_metadata(secret)
    return list(call(request, metadata=md, timeout=60))


def call_plug(child, request, secret):
    return child.unary("/zr.plugcall.PlugCall/Call", "plugcall", "CallResponse", request, secret, timeout=60)


def worker_answers(child):
    return call_worker(child, job_command(0), SECRET)[-1].job_result.phase_result_json == '"STOP"'


def plug_answers(child):
    request = zr_protocol.messages().plugcall.CallRequest(method="ping", arguments_json="{}")
    return call_plug(child, request, SECRET).result_json == '"pong"'


SERVERS = {
    "worker": (start_worker, call_worker, job_command, "/worker.Worker/ExecutePhase", worker_answers),
    "plug": (start_plug, call_plug, plug_call, "/zr.plugcall.PlugCall/Call", plug_answers),
}


def peak_memory(child) -> int:
    """The process's peak resident size so far, in bytes."""
    for line in child.proc_file("status").decode().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM in /proc/<pid>/status")


@pytest.mark.parametrize("server", sorted(SERVERS))
def test_a_call_without_the_secret_is_refused_unread(spawn, tmp_path, server):
    start, call, request_of, path, answers = SERVERS[server]
    child = start(spawn, tmp_path)
    assert child.port is not None, child.stderr_text()
    request = request_of(OVER)
    before = peak_memory(child)
    for sent in (None, "wrong"):
        with pytest.raises(grpc.RpcError) as info:
            call(child, request, sent)
        assert info.value.code() == grpc.StatusCode.UNAUTHENTICATED
        assert info.value.details() == f"Call to {path} refused: missing or wrong run secret"
    # Reading a request whole takes at least its size (the unmended server
    # grew by more than three times it); what flow control lets in is less.
    assert peak_memory(child) - before < OVER
    assert answers(child)


@pytest.mark.parametrize("server", sorted(SERVERS))
def test_a_request_over_the_bound_is_refused_with_the_secret(spawn, tmp_path, server):
    start, call, request_of, _path, answers = SERVERS[server]
    child = start(spawn, tmp_path)
    assert child.port is not None, child.stderr_text()
    with pytest.raises(grpc.RpcError) as info:
        call(child, request_of(OVER), SECRET)
    assert info.value.code() == grpc.StatusCode.RESOURCE_EXHAUSTED
    assert f"vs. {zr_protocol.MAX_REQUEST_BYTES})" in info.value.details()
    assert answers(child)
