#!/usr/bin/env python3
"""Cost per phase against an in-process Python test framework (OpenHTF).

Installs OpenHTF from PyPI with uv into a throw-away environment under a
temporary folder, runs N no-op phases through its public API (htf.Test,
Test.execute), and runs the same N no-op phases through our command-line run
(`zintrover-studio run`). Each side is timed as a whole process, wall clock;
the cost per phase is the slope between 200 and 2,000 phases, so start-up
costs drop out. Three cases: one slot (one process), and four slots (four
OpenHTF processes side by side against one of our runs with four slots on
four workers). Each figure is the best of three. Prints milliseconds per
phase for both and the ratio ours / OpenHTF's (goal: at most 0.8 in every
case). Asserts nothing.

Usage: bench/peer_framework_bench.py [--studio PATH] [--runs N]
  PATH defaults to build/zintrover-studio beside this folder. Needs `uv` on
  the search path (as scripts/test.sh sets it up) and PyPI reachable.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SIZES = (200, 2000)

PEER_RUNNER = r'''
import sys

import openhtf as htf


def make(i):
    def noop(test):
        return None

    noop.__name__ = "noop_%d" % i
    return noop


test = htf.Test(*[make(i) for i in range(int(sys.argv[1]))])
test.execute(test_start=lambda: "SN1")
'''

PROJECT = (
    '[project]\nname = "procedure"\nversion = "0.1.0"\nrequires-python = ">=3.9"\ndependencies = []\n\n'
    '[dependency-groups]\nstudio = ["grpcio>=1.76.0", "portpicker", "protobuf"]\n'
)


def uv() -> list[str]:
    if shutil.which("uv"):
        return ["uv"]
    return [sys.executable, "-m", "uv"]


def wall(cmds: list[list[str]], cwd: Path) -> float:
    """Seconds until every command, started side by side, has ended."""
    t0 = time.monotonic()
    procs = [
        subprocess.Popen(c, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for c in cmds
    ]
    failed = []
    for p in procs:
        _, err = p.communicate()
        if p.returncode != 0:
            failed.append(err.decode(errors="replace")[-2000:])
    took = time.monotonic() - t0
    if failed:
        sys.exit("a run failed:\n" + failed[0])
    return took


def best(runs: int, f) -> float:
    return min(f() for _ in range(runs))


def our_folder(root: Path, phases: int, slots: int) -> Path:
    folder = root / f"ours-{slots}x{phases}"
    folder.mkdir()
    (folder / "pyproject.toml").write_text(PROJECT)
    (folder / "phases.py").write_text("def noop():\n    return None\n")
    lines = ["name: No-op phases", "version: '1'", "execution:", f"  workers: {slots}"]
    if slots > 1:
        lines.append("  slots:")
        lines += [f"    - {{key: s{i}, name: Slot {i}}}" for i in range(slots)]
    lines.append("main:")
    lines += [f"  - {{key: noop_{i}, name: No-op {i}, python: 'phases:noop'}}" for i in range(phases)]
    (folder / "procedure.yaml").write_text("\n".join(lines) + "\n")
    return folder


def main() -> int:
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--studio", default=str(here.parent / "build" / "zintrover-studio"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    studio = Path(args.studio).resolve()
    if not studio.exists():
        sys.exit(f"need {studio} (build first, or pass --studio)")
    env_note = os.popen("uptime").read().strip()
    print(f"load: {env_note}")

    with tempfile.TemporaryDirectory(prefix="zr-peer-bench-") as tmp:
        root = Path(tmp)
        venv = root / "peer-venv"
        subprocess.run(uv() + ["venv", "-q", str(venv)], check=True)
        python = venv / "bin" / "python"
        subprocess.run(uv() + ["pip", "install", "-q", "--python", str(python), "openhtf"], check=True)
        version = subprocess.run(
            [str(python), "-c", "import importlib.metadata as m; print(m.version('openhtf'))"],
            check=True, capture_output=True, text=True).stdout.strip()
        runner = root / "peer_runner.py"
        runner.write_text(PEER_RUNNER)
        print(f"OpenHTF {version} in a throw-away environment; best of {args.runs} per figure")

        folders = {(n, s): our_folder(root, n, s) for n in SIZES for s in (1, 4)}
        for folder in folders.values():  # the environment, once per folder
            wall([[str(studio), "run", "procedure.yaml"]], folder)

        all_met = True
        for slots in (1, 4):
            peer, ours = {}, {}
            for n in SIZES:
                peer[n] = best(args.runs, lambda: wall([[str(python), str(runner), str(n)]] * slots, root))
                ours[n] = best(args.runs, lambda: wall([[str(studio), "run", "procedure.yaml"]], folders[(n, slots)]))
            span = SIZES[1] - SIZES[0]
            peer_ms = (peer[SIZES[1]] - peer[SIZES[0]]) / span * 1e3
            ours_ms = (ours[SIZES[1]] - ours[SIZES[0]]) / span * 1e3
            ratio = ours_ms / peer_ms
            met = ratio <= 0.8
            all_met &= met
            label = "one slot" if slots == 1 else f"{slots} slots ({slots} OpenHTF processes)"
            print(f"{label}: OpenHTF {peer_ms:.3f} ms per phase, ours {ours_ms:.3f} ms per phase, "
                  f"ratio {ratio:.2f}; goal <= 0.8 -> {'met' if met else 'NOT met'}")
            for n in SIZES:
                print(f"  {n} phases: OpenHTF {peer[n]:.3f} s, ours {ours[n]:.3f} s")
        print(f"load: {os.popen('uptime').read().strip()}")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
