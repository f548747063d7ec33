#!/usr/bin/env python3
"""What one message round trip costs the worker's gRPC server, by server shape.

A client process sends one message on a bidirectional stream and waits for
the answer before the next, as the back end sends a worker its phases; the
server answers at once (a no-op phase). Four server shapes, on a Unix socket:

  sync-main    the worker's: gRPC's threaded server, the handler run on the
               main thread through its experimental_thread_pool
  sync-pool    the same with the handler on a pool thread
  aio-loop     gRPC's asyncio server answering on its event loop's thread
  aio-handoff  the asyncio server on a thread of its own, each message run
               on the main thread and answered through the loop (what an
               asyncio worker would need, phases keeping the main thread)

Prints, per shape, the server's processor time and the wall time per round
trip and their ratios against sync-main measured in the same run (best of
the runs, interleaved). Asserts nothing.

Usage: bench/worker_transport_bench.py [--trips N] [--runs N]
  Run it with the Python that has grpcio (build/pyvenv/bin/python).
"""

from __future__ import annotations

import argparse
import asyncio
import os
import queue
import resource
import subprocess
import sys
import tempfile
import threading
import time
from concurrent import futures

import grpc

# The worker's own main-thread runner and executor.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from zr_runtime import MainThreadExecutor, MainThreadRunner  # noqa: E402

SHAPES = ("sync-main", "sync-pool", "aio-loop", "aio-handoff")


def same(b: bytes) -> bytes:
    return b


def processor_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def echo(requests, context):
    for _ in requests:
        yield b"y"


def threaded_server(address: str, runner: MainThreadRunner, on_main: bool):
    behaviour = echo
    if on_main:
        # As the worker's: the handler gets a send callback and runs on the
        # main thread's runner (gRPC's two hooks for a streaming handler).
        def behaviour(requests, context, send=None):
            for _ in requests:
                send(b"y")
            send(None)  # the end of the call

        behaviour.experimental_non_blocking = True  # type: ignore[attr-defined]
        behaviour.experimental_thread_pool = MainThreadExecutor(runner)  # type: ignore[attr-defined]
    handler = grpc.stream_stream_rpc_method_handler(behaviour, same, same)
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4),
                         handlers=[grpc.method_handlers_generic_handler("b.B", {"S": handler})])
    server.add_insecure_port(address)
    server.start()
    return server


def asyncio_server(address: str, runner: MainThreadRunner, hand_off: bool) -> None:
    loop = asyncio.new_event_loop()
    ready = threading.Event()

    async def serve(requests, context):
        async for _ in requests:
            if hand_off:
                answer = loop.create_future()
                runner.submit(lambda: loop.call_soon_threadsafe(answer.set_result, b"y"))
                yield await answer
            else:
                yield b"y"

    async def main() -> None:
        handler = grpc.stream_stream_rpc_method_handler(serve, same, same)
        server = grpc.aio.server(handlers=[grpc.method_handlers_generic_handler("b.B", {"S": handler})])
        server.add_insecure_port(address)
        await server.start()
        ready.set()
        await server.wait_for_termination()

    threading.Thread(target=lambda: loop.run_until_complete(main()), daemon=True).start()
    ready.wait()


def client(address: str, trips: int) -> float:
    channel = grpc.insecure_channel(address)
    call = channel.stream_stream("/b.B/S", request_serializer=same, response_deserializer=same)
    answered: queue.SimpleQueue = queue.SimpleQueue()

    def requests():
        for _ in range(trips):
            yield b"x"
            answered.get()

    start = time.perf_counter()
    for _ in call(requests()):
        answered.put(None)
    return time.perf_counter() - start


def server_process(shape: str, address: str, trips: int) -> None:
    """Serves `shape`, drives one warm-up and one timed client, prints
    "processor_seconds wall_seconds" per round trip."""
    runner = MainThreadRunner()
    if shape in ("sync-main", "sync-pool"):
        server = threaded_server(address, runner, on_main=shape == "sync-main")
    else:
        asyncio_server(address, runner, hand_off=shape == "aio-handoff")

    def drive() -> None:
        me = [sys.executable, __file__, "--client", address]
        subprocess.run(me + ["--trips", "300"], check=True, capture_output=True)
        before = processor_seconds()
        out = subprocess.run(me + ["--trips", str(trips)], check=True, capture_output=True, text=True).stdout
        used = processor_seconds() - before
        print(f"{used / trips} {float(out) / trips}", flush=True)
        runner.stop()

    threading.Thread(target=drive, daemon=True).start()
    runner.run_forever()
    os._exit(0)  # the servers' threads are not ours to join


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--trips", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--client")
    parser.add_argument("--serve")
    args = parser.parse_args()
    if args.client:
        print(client(args.client, args.trips))
        return
    if args.serve:
        shape, address = args.serve.split(",", 1)
        server_process(shape, address, args.trips)
        return
    best: dict[str, tuple[float, float]] = {}
    with tempfile.TemporaryDirectory() as folder:
        for run in range(args.runs):
            for shape in SHAPES:
                address = f"unix:{folder}/{shape}-{run}.sock"
                out = subprocess.run([sys.executable, __file__, "--serve", f"{shape},{address}", "--trips", str(args.trips)],
                                     check=True, capture_output=True, text=True, timeout=600).stdout
                cpu, wall = map(float, out.split())
                old = best.get(shape)
                best[shape] = (min(cpu, old[0]), min(wall, old[1])) if old else (cpu, wall)
    base_cpu, base_wall = best["sync-main"]
    for shape in SHAPES:
        cpu, wall = best[shape]
        print(f"{shape:12} server processor {cpu * 1e6:6.0f} us ({cpu / base_cpu:.2f}), "
              f"wall {wall * 1e6:6.0f} us ({wall / base_wall:.2f}) per round trip")


if __name__ == "__main__":
    main()
