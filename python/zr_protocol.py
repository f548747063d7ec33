"""Protocol plumbing shared by the worker and plug programs.

What is here: the protocol message classes, the run-secret check every
server applies, the server factory, and the start-up handshake.

Message classes. The programs run on whatever grpcio and protobuf releases
`uv` installs into a procedure's environment, which are usually far newer
than the protoc that builds the back end. Newer protobuf runtimes refuse
Python stubs made by an older protoc, so no generated Python code is used.
Instead the build writes a serialized FileDescriptorSet of proto/*.proto
(zr_proto_descriptors.bin, committed beside this file and checked against
proto/ by the C++ test run); at first use the classes are built from it in
a private descriptor pool (so a user's own protocol definitions can never
clash with ours): straight from protobuf's C extension where it has one,
else with google.protobuf.message_factory. gRPC handlers and client calls
are registered by path with grpc's generic handler API, which has been
stable across grpcio releases. The programs load the classes before they
announce their port (split by hand, without descriptor_pb2, which is most of
protobuf's import time), so the first call is answered at once.

Run secret. Every server refuses any call whose metadata does not carry
`x-zr-secret` equal to the run secret. The back end hands it over on an
inherited pipe whose descriptor number ZR_RUN_SECRET_FD gives; it is read
once at start, to the pipe's end, and the descriptor closed. It is never in
the environment or on the command line (both readable by other processes in
/proc), so user code and the processes it starts never see it, and it is
never printed or logged. Without the variable, or with nothing on the pipe,
every call is refused. A call without the secret is refused before its
request is read, and a request larger than MAX_REQUEST_BYTES is refused
from its length, so a local user cannot make a server take in more than
that.

Transport. A server listens only on the Unix socket whose path the back end
gives in ZR_GRPC_SOCKET (taken out of the environment at start): a file in a
folder of the back end's that only its user can enter, so no other account
can even connect. The socket's file name is its number in that folder,
"<n>.sock", and the start-up line announces that number where a TCP
server would announce its port. A server keeps at most MAX_CONNECTIONS connections at a
time (the back end opens one, each worker one to each plug), so not even a
process of the same user can take a server to its limit of descriptors.

Standard descriptors. Descriptors 0 to 2 stay open for the whole life of a
worker or plug, on /dev/null when nothing else is there
(guard_standard_descriptors()): when user code closes one, the next socket
gRPC accepts would take its number, and a print would then write into the
gRPC stream.
"""

from __future__ import annotations

import builtins
import hmac
import io
import os
import sys
import threading
import types
from concurrent import futures
from pathlib import Path
from types import SimpleNamespace

import grpc

SECRET_FD_ENV = "ZR_RUN_SECRET_FD"
SOCKET_ENV = "ZR_GRPC_SOCKET"
# Connections a server keeps at a time; more are closed as they arrive. A
# plug serves at most one from each of 256 workers and the back end.
MAX_CONNECTIONS = 512
# More than a run secret ever is; a pipe that brings more is not one.
_SECRET_LIMIT = 4096
SECRET_METADATA_KEY = "x-zr-secret"

# Largest encoded WorkerEvent the back end accepts.
MAX_EVENT_BYTES = 4 * 1024 * 1024

# Largest request a worker or plug server takes in. The largest the back end
# sends is the JobCommand of a worker that starts late in a long run, which
# carries every earlier result of its slot: about 1.6 MB for the last phase
# of a 10,000-phase run (the job queue's limit) of the power board's phases;
# the bound leaves forty times that. gRPC refuses a larger message from its
# length prefix (RESOURCE_EXHAUSTED, "Received message larger than max
# (N vs. M)"), before any of it is kept.
MAX_REQUEST_BYTES = 64 * 1024 * 1024

DESCRIPTOR_FILE = Path(__file__).resolve().with_name("zr_proto_descriptors.bin")

_UNLIMITED_MESSAGES = [
    ("grpc.max_receive_message_length", -1),
    ("grpc.max_send_message_length", -1),
]
_SERVER_MESSAGES = [
    ("grpc.max_receive_message_length", MAX_REQUEST_BYTES),
    ("grpc.max_send_message_length", -1),
    ("grpc.max_allowed_incoming_connections", MAX_CONNECTIONS),
]


# --- message classes ---------------------------------------------------------

_messages = None
_messages_lock = threading.Lock()


def messages() -> SimpleNamespace:
    """The message classes: `.worker.JobCommand`, `.plug.StatusResponse`,
    `.plugcall.CallRequest`, ... Built once, on first use; thread-safe."""
    global _messages
    if _messages is None:
        with _messages_lock:
            if _messages is None:
                _messages = _load_messages()
    return _messages


def _serialized_files(data: bytes) -> list:
    """The serialized FileDescriptorProtos of a FileDescriptorSet: its field
    1 (`file`), each length-delimited. Read by hand, so that the start-up
    need not import descriptor_pb2 (the largest part of protobuf's import
    time) only to split the set."""

    def varint(at: int):
        value, shift = 0, 0
        while True:
            if at >= len(data):
                raise ValueError("truncated descriptor set")
            byte = data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            if not byte & 0x80:
                return value, at
            shift += 7

    files, at = [], 0
    while at < len(data):
        key, at = varint(at)
        if key != (1 << 3) | 2:
            raise ValueError("unexpected field in descriptor set")
        size, at = varint(at)
        if at + size > len(data):
            raise ValueError("truncated descriptor set")
        files.append(data[at : at + size])
        at += size
    return files


_FILES = (("worker", "worker.proto"), ("plug", "plug.proto"), ("plugcall", "plug_call.proto"))
_DESCRIPTOR_MODULE = "google.protobuf.descriptor_pb2"


def _load_messages() -> SimpleNamespace:
    files = _serialized_files(DESCRIPTOR_FILE.read_bytes())
    classes = _upb_classes(files)
    if classes is None:
        classes = _factory_classes(files)
    return SimpleNamespace(**{package: SimpleNamespace(**classes[file]) for package, file in _FILES})


def _upb_classes(files: list):
    """The classes straight from protobuf's C extension (its usual "upb"
    implementation), without the Python descriptor pool and message factory
    modules, which import most of protobuf's pure-Python code (a quarter of
    a second, more than grpc itself). Adding a file to a pool also imports
    descriptor_pb2 only for later option look-ups, which these classes never
    make: a placeholder stands in for that module while the files go in,
    and is gone afterwards, so user code imports the real one as usual.
    None where this path is not available or fails (then the factory builds
    the same classes)."""
    try:
        from google.protobuf.internal import api_implementation

        if api_implementation.Type() != "upb":
            return None
        from google._upb import _message
        from google.protobuf import message
    except Exception:
        return None
    placeholder = None
    if _DESCRIPTOR_MODULE not in sys.modules:
        placeholder = types.ModuleType(_DESCRIPTOR_MODULE)
        sys.modules[_DESCRIPTOR_MODULE] = placeholder
    try:
        pool = _filled_pool(_message.DescriptorPool(), files)

        def make(descriptor):
            return _message.MessageMeta(
                descriptor.name, (message.Message,), {"DESCRIPTOR": descriptor, "__module__": None}
            )

        return _classes_of(pool, make)
    except Exception:
        return None
    finally:
        if placeholder is not None and sys.modules.get(_DESCRIPTOR_MODULE) is placeholder:
            del sys.modules[_DESCRIPTOR_MODULE]


def _factory_classes(files: list):
    from google.protobuf import descriptor_pool, message_factory

    pool = _filled_pool(descriptor_pool.DescriptorPool(), files)
    get_class = getattr(message_factory, "GetMessageClass", None)
    if get_class is None:  # protobuf releases before GetMessageClass
        factory = message_factory.MessageFactory(pool)
        get_class = factory.GetPrototype
    return _classes_of(pool, get_class)


def _filled_pool(pool, files: list):
    for serialized in files:
        pool.AddSerializedFile(serialized)
    return pool


def _classes_of(pool, make) -> dict:
    """{file name: {message name: make(descriptor)}} of our files in `pool`."""
    return {
        file: {name: make(d) for name, d in pool.FindFileByName(file).message_types_by_name.items()}
        for _, file in _FILES
    }


def _decoder(package: str, name: str):
    def decode(data: bytes):
        return getattr(getattr(messages(), package), name).FromString(data)

    return decode


def _encode(message) -> bytes:
    return message.SerializeToString()


# --- services ----------------------------------------------------------------

def worker_service(execute_phase, execute_phases, shutdown) -> grpc.GenericRpcHandler:
    """Handlers of `worker.Worker`: execute_phase(JobCommand, context) yields
    WorkerEvents (or, when it carries gRPC's experimental_non_blocking hook,
    gets a third argument, send(event or None), and sends them itself);
    execute_phases(iterator of JobCommands, context) likewise;
    shutdown(Empty, context) returns Empty."""
    return grpc.method_handlers_generic_handler(
        "worker.Worker",
        {
            "ExecutePhase": grpc.unary_stream_rpc_method_handler(
                execute_phase, request_deserializer=_decoder("worker", "JobCommand"), response_serializer=_encode
            ),
            "ExecutePhases": grpc.stream_stream_rpc_method_handler(
                execute_phases, request_deserializer=_decoder("worker", "JobCommand"), response_serializer=_encode
            ),
            "Shutdown": grpc.unary_unary_rpc_method_handler(
                shutdown, request_deserializer=_decoder("worker", "Empty"), response_serializer=_encode
            ),
        },
    )


def plug_service(get_status, cleanup, shutdown) -> grpc.GenericRpcHandler:
    """Handlers of `plug.PlugService`, each a unary (request, context) -> response."""
    return grpc.method_handlers_generic_handler(
        "plug.PlugService",
        {
            "GetStatus": grpc.unary_unary_rpc_method_handler(
                get_status, request_deserializer=_decoder("plug", "StatusRequest"), response_serializer=_encode
            ),
            "Cleanup": grpc.unary_unary_rpc_method_handler(
                cleanup, request_deserializer=_decoder("plug", "CleanupRequest"), response_serializer=_encode
            ),
            "Shutdown": grpc.unary_unary_rpc_method_handler(
                shutdown, request_deserializer=_decoder("plug", "ShutdownRequest"), response_serializer=_encode
            ),
        },
    )


def plug_call_service(call) -> grpc.GenericRpcHandler:
    """Handler of `zr.plugcall.PlugCall`: call(CallRequest, context) -> CallResponse."""
    return grpc.method_handlers_generic_handler(
        "zr.plugcall.PlugCall",
        {
            "Call": grpc.unary_unary_rpc_method_handler(
                call, request_deserializer=_decoder("plugcall", "CallRequest"), response_serializer=_encode
            ),
        },
    )


def unary_client(channel: grpc.Channel, path: str, response_package: str, response_name: str):
    """A unary call on `channel` to `path` ("/package.Service/Method") whose
    answer decodes as the named message."""
    return channel.unary_unary(
        path, request_serializer=_encode, response_deserializer=_decoder(response_package, response_name)
    )


def stream_client(channel: grpc.Channel, path: str, response_package: str, response_name: str):
    """A server-streaming call on `channel` to `path`."""
    return channel.unary_stream(
        path, request_serializer=_encode, response_deserializer=_decoder(response_package, response_name)
    )


def bidi_client(channel: grpc.Channel, path: str, response_package: str, response_name: str):
    """A call on `channel` to `path` that streams both ways."""
    return channel.stream_stream(
        path, request_serializer=_encode, response_deserializer=_decoder(response_package, response_name)
    )


def open_channel(endpoint: str) -> grpc.Channel:
    """A plain-text channel to `endpoint` ("unix:/path/to/<n>.sock") without
    message size limits."""
    return grpc.insecure_channel(endpoint, options=_UNLIMITED_MESSAGES)


def secret_metadata(secret: str):
    """Call metadata that carries the run secret."""
    return ((SECRET_METADATA_KEY, secret),)


# --- the run secret ------------------------------------------------------------

def take_run_secret():
    """Reads the run secret from the inherited descriptor that
    ZR_RUN_SECRET_FD names, to its end, and closes it; the variable is
    removed. None when there is no such descriptor or it brings nothing
    usable (then every call is refused)."""
    fd_text = os.environ.pop(SECRET_FD_ENV, None)
    try:
        fd = int(fd_text) if fd_text else -1
    except ValueError:
        fd = -1
    if fd < 0:
        return None
    data = b""
    try:
        while len(data) <= _SECRET_LIMIT:
            chunk = os.read(fd, _SECRET_LIMIT)
            if not chunk:
                break
            data += chunk
    except OSError:
        return None
    finally:
        try:
            os.close(fd)
        except OSError:
            pass
    if len(data) > _SECRET_LIMIT:
        return None
    try:
        return data.decode("utf-8") or None
    except UnicodeDecodeError:
        return None


class _RunSecretCheck(grpc.ServerInterceptor):
    def __init__(self, secret):
        self._secret = secret.encode("utf-8") if secret else None

    def _allowed(self, metadata) -> bool:
        if self._secret is None:
            return False
        for key, value in metadata or ():
            if key == SECRET_METADATA_KEY:
                given = value if isinstance(value, bytes) else str(value).encode("utf-8")
                return hmac.compare_digest(given, self._secret)
        return False

    def intercept_service(self, continuation, handler_call_details):
        if self._allowed(handler_call_details.invocation_metadata):
            return continuation(handler_call_details)
        why = "this process has no run secret" if self._secret is None else "missing or wrong run secret"
        return _refusal(f"Call to {handler_call_details.method} refused: {why}")


def _refusal(text: str):
    """A handler that refuses the call without reading its request, whatever
    the call's kind: a request-streaming handler gets the request as an
    iterator that it never takes from, so gRPC never receives the body (a
    unary handler would have it read whole first, up to MAX_REQUEST_BYTES);
    the client sees UNAUTHENTICATED as from any handler."""

    def refuse(request_iterator, context):
        context.abort(grpc.StatusCode.UNAUTHENTICATED, text)

    return grpc.stream_unary_rpc_method_handler(refuse)


# --- server and handshake --------------------------------------------------------

def make_server(secret, handlers, max_workers: int) -> grpc.Server:
    """A gRPC server with the secret check, requests bounded to
    MAX_REQUEST_BYTES and no port sharing (another process cannot bind our
    port beside us)."""
    server = grpc.server(
        futures.ThreadPoolExecutor(max_workers=max_workers, thread_name_prefix="zr-rpc"),
        handlers=handlers,
        interceptors=[_RunSecretCheck(secret)],
        options=_SERVER_MESSAGES + [("grpc.so_reuseport", 0)],
    )
    return server


def start_and_announce(server: grpc.Server, program: str) -> int:
    """Listens on the socket that ZR_GRPC_SOCKET names, starts serving,
    writes the start-up line (the socket's number) as the first line of
    standard output, and from then on sends everything written to standard
    output to standard error (the back end reads only the start-up line and
    then closes the pipe). Exits with status 1 when there is no such socket
    to listen on."""
    path = os.environ.pop(SOCKET_ENV, "")
    number = _socket_number(path)
    if number is None:
        _fail_start(program, f"no socket to listen on ({SOCKET_ENV} names no '<number>.sock' path: {path!r})")
    try:
        bound = server.add_insecure_port("unix:" + path)
    except RuntimeError as exc:  # newer grpcio raises instead of returning 0
        bound, reason = 0, str(exc)
    else:
        reason = "the socket could not be bound"
    if not bound:
        _fail_start(program, f"cannot listen on {path}: {reason}")
    server.start()
    sys.stdout.write(f"GRPC_PORT:{number}\n")
    sys.stdout.flush()
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    return number


def _socket_number(path: str):
    """n of an absolute path ".../<n>.sock" (1 to 65535), else None."""
    name = os.path.basename(path)
    stem = name[: -len(".sock")] if name.endswith(".sock") else ""
    if not os.path.isabs(path) or not stem.isascii() or not stem.isdigit():
        return None
    number = int(stem)
    return number if 0 < number <= 65535 else None


def _fail_start(program: str, why: str) -> None:
    sys.stderr.write(f"{program}: {why}\n")
    sys.stderr.flush()
    sys.exit(1)


def prepare_standard_streams() -> None:
    """Standard error never fails on text it cannot encode; descriptors 0 to
    2 stay open (guard_standard_descriptors())."""
    guard_standard_descriptors()
    try:
        sys.stderr.reconfigure(errors="backslashreplace", line_buffering=True)
        sys.stdout.reconfigure(errors="backslashreplace")
    except (AttributeError, ValueError):  # not a text stream we can change
        pass


_STANDARD_FDS = (0, 1, 2)
_os_close = os.close
# The stream objects the guard replaced: kept, so that their collection never
# closes the descriptor they were opened with.
_replaced_streams = []


def guard_standard_descriptors() -> None:
    """Keeps descriptors 0 to 2 open for the rest of the process's life:
    each that is closed now is opened on /dev/null; os.close() and
    os.closerange() put /dev/null in place of one of them rather than free
    its number; open() and os.fdopen() of one never close it; and sys.stdin,
    sys.stdout and sys.stderr (and their __std*__ twins) no longer close
    their descriptor when closed. A closed standard descriptor would be
    taken by the next socket gRPC opens, and a print would then go into that
    connection. Idempotent."""
    if getattr(os.close, "_zr_guard", False):
        return
    for fd in _STANDARD_FDS:
        try:
            os.fstat(fd)
        except OSError:
            _null_onto(fd)
    _rewrap_standard_streams()

    real_close, real_closerange, real_open = os.close, os.closerange, io.open

    def close(fd):
        if isinstance(fd, int) and fd in _STANDARD_FDS:
            _null_onto(fd)
            return None
        return real_close(fd)

    def closerange(low, high):
        for fd in _STANDARD_FDS:
            if low <= fd < high:
                _null_onto(fd)
        return real_closerange(max(low, len(_STANDARD_FDS)), high)

    def open_(file, *args, **kwargs):
        if isinstance(file, int) and file in _STANDARD_FDS:
            if len(args) >= 6:  # closefd given by position
                args = args[:5] + (False,) + args[6:]
            else:
                kwargs["closefd"] = False
        return real_open(file, *args, **kwargs)

    for fn in (close, closerange, open_):
        fn._zr_guard = True
    os.close, os.closerange = close, closerange
    io.open = builtins.open = open_


def _null_onto(fd: int) -> None:
    null = os.open(os.devnull, os.O_RDWR | os.O_CLOEXEC)
    if null == fd:  # the number was free: /dev/null is there now
        os.set_inheritable(fd, True)
        return
    try:
        os.dup2(null, fd)
    finally:
        _os_close(null)


def _rewrap_standard_streams() -> None:
    """Opens sys.stdin, sys.stdout and sys.stderr anew on their descriptors
    with closefd=False, keeping their encoding, error handler and buffering
    (unbuffered when the interpreter made them so)."""
    for name, fd, mode in (("stdin", 0, "rb"), ("stdout", 1, "wb"), ("stderr", 2, "wb")):
        old = getattr(sys, name)
        try:
            old.flush()
            unbuffered = isinstance(old.buffer, io.FileIO)
            raw = io.FileIO(fd, mode, closefd=False)
            layer = raw if unbuffered else (io.BufferedReader(raw) if mode == "rb" else io.BufferedWriter(raw))
            new = io.TextIOWrapper(
                layer,
                encoding=old.encoding,
                errors=old.errors,
                line_buffering=old.line_buffering,
                write_through=old.write_through,
            )
        except (AttributeError, ValueError, OSError):  # not a stream the interpreter made
            continue
        _replaced_streams.append(old)
        setattr(sys, name, new)
        if getattr(sys, f"__{name}__") is old:
            setattr(sys, f"__{name}__", new)


def exit_now(code: int = 0) -> None:
    """Ends the process at once, after flushing the standard streams; threads
    that user code left running do not hold the exit up."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass
    os._exit(code)
