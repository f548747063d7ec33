"""A gRPC server for the C++ client tests: it serves worker.Worker and
plug.PlugService on the Unix socket ZR_GRPC_SOCKET names, with hand-encoded messages, so it can also send
what a well-behaved program never would (no message, a truncated or oversized
message, an exit in the middle of a stream).

    python grpc_test_server.py MODE

ExecutePhase picks its behaviour from the request's callable_name (see
execute_phase), and so does each command of an ExecutePhases stream; the
unary calls from MODE (see UNARY). Every call must carry the run
secret (read from the inherited descriptor that ZR_RUN_SECRET_FD names) as
the metadata x-zr-secret, else UNAUTHENTICATED.
"""
import os
import sys
import threading
import time
from concurrent import futures

import grpc

def take_secret():
    fd = os.environ.pop("ZR_RUN_SECRET_FD", None)
    if fd is None:
        return None
    data = b""
    while chunk := os.read(int(fd), 4096):
        data += chunk
    os.close(int(fd))
    return data.decode("utf-8") or None


SECRET = take_secret()
MODE = sys.argv[1] if len(sys.argv) > 1 else "normal"
STOP = threading.Event()


def varint(n: int) -> bytes:
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def ld(tag: int, data: bytes) -> bytes:
    return varint(tag << 3 | 2) + varint(len(data)) + data


def vi(tag: int, value: int) -> bytes:
    return varint(tag << 3) + varint(value)


def fields(data: bytes) -> dict:
    """The length-delimited fields of a message: tag -> bytes (last wins)."""
    out, i = {}, 0
    while i < len(data):
        key, i = read_varint(data, i)
        tag, wire = key >> 3, key & 7
        if wire == 0:
            _, i = read_varint(data, i)
        elif wire == 2:
            n, i = read_varint(data, i)
            out[tag] = data[i:i + n]
            i += n
        else:
            raise ValueError("unexpected wire type %d" % wire)
    return out


def read_varint(data: bytes, i: int):
    shift = value = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, i


# WorkerEvent members.
def job_result(error: str = "") -> bytes:
    body = vi(1, 1) + (ld(5, error.encode()) if error else b"")
    return ld(1, body)


def attach_file(path: str, name: str) -> bytes:
    return ld(3, ld(2, path.encode()) + ld(3, name.encode()))


def ui_update(action: str, data_json: str) -> bytes:
    return ld(5, ld(2, action.encode()) + ld(3, data_json.encode()))


def check_secret(context) -> None:
    md = dict(context.invocation_metadata())
    if SECRET is None or md.get("x-zr-secret") != SECRET:
        context.abort(grpc.StatusCode.UNAUTHENTICATED, "missing or wrong run secret")


def hang() -> None:
    STOP.wait()


def execute_phase(request: bytes, context, in_stream: bool = False):
    check_secret(context)
    scenario = fields(request).get(5, b"").decode()
    if scenario == "events":
        yield attach_file("/tmp/a.txt", "a.txt")
        yield ui_update("set_value", '{"id":"p","value":1}')
        yield vi(9, 7)  # only an unknown tag: an empty event
        yield job_result()
        if not in_stream:
            yield attach_file("/tmp/late.txt", "late.txt")
    elif scenario == "fails":
        yield ld(2, ld(1, b"phase says no"))
    elif scenario == "no-events":
        return
    elif scenario == "abort-first":
        context.abort(grpc.StatusCode.FAILED_PRECONDITION, "cannot run this phase")
    elif scenario == "abort-after":
        yield attach_file("/tmp/a.txt", "a.txt")
        context.abort(grpc.StatusCode.ABORTED, "phase went wrong")
    elif scenario == "end-early":
        yield attach_file("/tmp/a.txt", "a.txt")
    elif scenario == "huge":
        yield ld(2, ld(1, b"x" * (5 * 1024 * 1024)))
    elif scenario == "truncated":
        yield b"\x12\x05ab"
    elif scenario == "crash":
        yield attach_file("/tmp/a.txt", "a.txt")
        time.sleep(0.2)
        os._exit(3)
    elif scenario == "hang-after-one":
        yield attach_file("/tmp/a.txt", "a.txt")
        hang()
    elif scenario == "hang-first":
        hang()
        yield b""
    else:
        yield ld(2, ld(1, ("unknown scenario " + scenario).encode()))


def execute_phases(requests, context):
    """Each command as ExecutePhase answers it; a scenario that gives no
    final event (job_result or error) ends the stream there."""
    for request in requests:
        last = b""
        for event in execute_phase(request, context, in_stream=True):
            last = event
            yield event
        if last[:1] not in (b"\x0a", b"\x12"):
            return


def unary(name):
    """The handler of a unary method under MODE."""

    def answer(request: bytes, context) -> bytes:
        check_secret(context)
        behaviour = UNARY.get(MODE, {}).get(name, "empty")
        if behaviour == "empty":
            return b""
        if behaviour == "ready":
            # success true, error "note", an unknown tag 9 and a state entry.
            return vi(1, 1) + ld(2, b"note") + vi(9, 1) + ld(3, ld(1, b"k") + ld(2, b"v"))
        if behaviour == "exit":
            threading.Timer(0.05, lambda: os._exit(0)).start()
            return b""
        if behaviour == "hang":
            hang()
            return b""
        if behaviour == "abort":
            context.abort(grpc.StatusCode.FAILED_PRECONDITION, "plug says no")
        if behaviour == "exhausted":
            context.abort(grpc.StatusCode.RESOURCE_EXHAUSTED, "too many calls")
        if behaviour == "truncated":
            return b"\x12\x05ab"
        if behaviour == "huge":
            return ld(2, b"x" * (5 * 1024 * 1024))
        raise AssertionError(behaviour)

    return answer


def no_message(request: bytes, context):
    """A unary method answered as a stream without any message."""
    check_secret(context)
    return iter(())


UNARY = {
    "normal": {"GetStatus": "ready", "Cleanup": "empty", "plug.Shutdown": "exit", "worker.Shutdown": "exit"},
    "odd": {"GetStatus": "abort", "Cleanup": "hang", "plug.Shutdown": "no-message", "worker.Shutdown": "hang"},
    "garbled": {"GetStatus": "truncated", "Cleanup": "exhausted", "plug.Shutdown": "huge",
                "worker.Shutdown": "no-message"},
}


def handlers(service: str, methods: dict, table: dict = None):
    table = dict(table or {})
    for method, key in methods.items():
        if UNARY.get(MODE, {}).get(key) == "no-message":
            table[method] = grpc.unary_stream_rpc_method_handler(no_message)
        else:
            table[method] = grpc.unary_unary_rpc_method_handler(unary(key))
    return grpc.method_handlers_generic_handler(service, table)


def main() -> None:
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    worker = handlers("worker.Worker", {"Shutdown": "worker.Shutdown"},
                      {"ExecutePhase": grpc.unary_stream_rpc_method_handler(execute_phase),
                       "ExecutePhases": grpc.stream_stream_rpc_method_handler(execute_phases)})
    plug = handlers("plug.PlugService", {"GetStatus": "GetStatus", "Cleanup": "Cleanup", "Shutdown": "plug.Shutdown"})
    server.add_generic_rpc_handlers((worker, plug))
    # The socket the back end gave us; its number stands for the port.
    path = os.environ["ZR_GRPC_SOCKET"]
    server.add_insecure_port("unix:" + path)
    server.start()
    sys.stdout.write("GRPC_PORT:%s\n" % os.path.basename(path)[: -len(".sock")])
    sys.stdout.flush()
    os.dup2(2, 1)
    server.wait_for_termination()


if __name__ == "__main__":
    main()
