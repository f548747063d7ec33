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
phase for both and the ratio ours / OpenHTF's (goal: at most 0.5 in every
case).

Then the scaling with slots: 200 phases of 10 ms per slot, eight slots
against one, the wall time of the whole run (eight OpenHTF processes side by
side against one; one of our runs with eight slots on eight workers against
one with one slot), in two kinds: "busy" (10 ms of the phase thread's own
processor time in Python arithmetic) and "sleep" (time.sleep(0.01), an
instrument wait that needs no processor). Goals: ours at most 1.1 for the
sleep kind, and for the busy kind no worse than OpenHTF's own ratio in the
same run. Asserts nothing.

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
# The scaling with slots: phases per slot, and the slot counts compared.
TIMED_PHASES = 200
WIDE_SLOTS = 8

# The phase bodies of both sides, by kind: no-op, 10 ms of the thread's own
# processor time, 10 ms asleep.
PHASE_BODIES = {
    "noop": "    return None\n",
    "busy": "    t = time.thread_time() + 0.01\n    x = 0\n    while time.thread_time() < t:\n"
            "        for i in range(200):\n            x += i * i\n    return None\n",
    "sleep": "    time.sleep(0.01)\n    return None\n",
}

PEER_RUNNER = r'''
import sys
import time

import openhtf as htf

KIND = sys.argv[2] if len(sys.argv) > 2 else "noop"


def body():
%s

def make(i):
    def phase(test):
        return body()

    phase.__name__ = "%%s_%%d" %% (KIND, i)
    return phase


test = htf.Test(*[make(i) for i in range(int(sys.argv[1]))])
test.execute(test_start=lambda: "SN1")
'''


def peer_runner() -> str:
    """The runner script: the body of the kind named by its second argument."""
    kinds = "\n".join(
        f"    {'if' if i == 0 else 'elif'} KIND == {kind!r}:\n" + "".join("    " + line + "\n" for line in body.splitlines())
        for i, (kind, body) in enumerate(PHASE_BODIES.items()))
    return PEER_RUNNER % kinds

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


def our_folder(root: Path, phases: int, slots: int, kind: str = "noop") -> Path:
    folder = root / f"ours-{kind}-{slots}x{phases}"
    folder.mkdir()
    (folder / "pyproject.toml").write_text(PROJECT)
    (folder / "phases.py").write_text(f"import time\n\n\ndef {kind}():\n" + PHASE_BODIES[kind])
    lines = ["name: No-op phases", "version: '1'", "execution:", f"  workers: {slots}"]
    if slots > 1:
        lines.append("  slots:")
        lines += [f"    - {{key: s{i}, name: Slot {i}}}" for i in range(slots)]
    lines.append("main:")
    lines += [f"  - {{key: {kind}_{i}, name: Phase {i}, python: 'phases:{kind}'}}" for i in range(phases)]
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
        runner.write_text(peer_runner())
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
            met = ratio <= 0.5
            all_met &= met
            label = "one slot" if slots == 1 else f"{slots} slots ({slots} OpenHTF processes)"
            print(f"{label}: OpenHTF {peer_ms:.3f} ms per phase, ours {ours_ms:.3f} ms per phase, "
                  f"ratio {ratio:.2f}; goal <= 0.5 -> {'met' if met else 'NOT met'}")
            for n in SIZES:
                print(f"  {n} phases: OpenHTF {peer[n]:.3f} s, ours {ours[n]:.3f} s")

        # The scaling with slots: each side's eight against its one.
        wide = {(k, s): our_folder(root, TIMED_PHASES, s, k) for k in ("busy", "sleep") for s in (1, WIDE_SLOTS)}
        for folder in wide.values():
            wall([[str(studio), "run", "procedure.yaml"]], folder)
        for kind in ("busy", "sleep"):
            peer, ours = {}, {}
            for slots in (1, WIDE_SLOTS):
                peer[slots] = best(args.runs, lambda: wall(
                    [[str(python), str(runner), str(TIMED_PHASES), kind]] * slots, root))
                ours[slots] = best(args.runs, lambda: wall(
                    [[str(studio), "run", "procedure.yaml"]], wide[(kind, slots)]))
            peer_ratio = peer[WIDE_SLOTS] / peer[1]
            ours_ratio = ours[WIDE_SLOTS] / ours[1]
            if kind == "sleep":
                met, goal = ours_ratio <= 1.1, "ours <= 1.1"
            else:
                met, goal = ours_ratio <= peer_ratio, "ours <= OpenHTF's"
            all_met &= met
            print(f"{TIMED_PHASES} phases of 10 ms ({kind}) per slot, {WIDE_SLOTS} slots / 1: "
                  f"OpenHTF {peer_ratio:.2f} ({peer[1]:.3f} s, {peer[WIDE_SLOTS]:.3f} s), "
                  f"ours {ours_ratio:.2f} ({ours[1]:.3f} s, {ours[WIDE_SLOTS]:.3f} s); "
                  f"goal {goal} -> {'met' if met else 'NOT met'}")
        print(f"load: {os.popen('uptime').read().strip()}")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
