#!/usr/bin/env python3
"""Reads `perf script` output of sched:sched_switch events with call chains
(see offcpu_trace.sh) and prints, for the window in which the back end's
job threads ran, where each thread was off its processor: per process and
thread name the time spent blocked at each blocking site (the first frames
of our own code or of the library that blocked), and the time spent
runnable but waiting for a processor (preempted).

Usage: perf script -F comm,pid,tid,cpu,time,event,trace,ip,sym | offcpu_trace.py [ROWS] [WINDOW_THREAD]
WINDOW_THREAD (default job-task) names the threads whose first and last
switch bound the window; events outside it are ignored."""
import collections
import re
import sys

EVENT = re.compile(r"^(\S.*?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+?):\s")
# Frames that only say "the thread blocked": the kernel, libc and the
# synchronisation wrappers; the site is the first frame after them.
GENERIC = re.compile(
    r"^(\[unknown\]|clone3?|start_thread|__?schedule|schedule\w*|__x64\w*|x64_\w*|do_\w+|entry_SYSCALL\w*|"
    r"futex\w*|__futex\w*|syscall|__GI_\w+|__pthread\w*|pthread_\w+|___pthread\w*|__lll\w*|lll_\w+|"
    r"std::__condvar::\w+|std::condition_variable\w*::\w+|std::_V2::condition_variable_any::\w+|"
    r"__libc\w*|__clock_nanosleep\w*|__nanosleep|hrtimer\w*|ep_poll|__sys_\w+|ksys_\w+|__do_sys\w+|"
    r"sock_\w+|tcp_\w+|inet_\w+|unix_\w+|__skb\w*|sk_wait\w*|wait_woken|vfs_\w+|new_sync_\w+|"
    r"__read|read|__recv\w*|__poll|poll_\w+|exit_to_user\w*|irqentry\w*|asm_\w+|arch_\w+|_raw_\w+|"
    r"std::mutex::lock|std::unique_lock<\w+>::lock|std::shared_mutex::\w+|__cond\w*|__ptr\w*)$")


def frame_name(line: str) -> str:
    parts = line.split(None, 1)
    name = parts[1] if len(parts) > 1 else parts[0]
    name = re.sub(r"\s+\(\S+\)$", "", name)  # "(inlined)", "(/lib/...so)"
    name = re.sub(r"\+0x[0-9a-f]+$", "", name)
    return name.split("(", 1)[0] if not name.startswith("(") else name


def site(frames) -> str:
    named = [f for f in map(frame_name, frames) if not GENERIC.match(f)]
    return " < ".join(n[:80] for n in named[:3]) or "(no user frames)"


def main() -> int:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    window_thread = sys.argv[2] if len(sys.argv) > 2 else "job-task"
    events = []  # (time, comm, pid, tid, prev_state, next_tid, frames)
    current = None
    for line in sys.stdin:
        m = EVENT.match(line)
        if m:
            comm, pid, tid, _cpu, t, name = m.groups()
            if name != "sched:sched_switch":
                current = None
                continue
            rest = line[m.end():]
            state = re.search(r"prev_state=(\S+)", rest)
            nxt = re.search(r"next_pid=(\d+)", rest)
            current = [float(t), comm, pid, tid, state.group(1) if state else "?", nxt.group(1) if nxt else None, []]
            events.append(current)
        elif current is not None and line.strip():
            current[6].append(line.strip())
    marks = [e[0] for e in events if e[1] == window_thread]
    if not marks:
        sys.stderr.write(f"no switch of a thread named {window_thread}\n")
        return 1
    start, end = min(marks), max(marks)
    print(f"window: {(end - start) * 1e3:.1f} ms (first to last switch of a {window_thread} thread)")
    away = {}  # tid -> (since, key)
    total = collections.Counter()
    count = collections.Counter()
    per_thread = collections.Counter()
    for t, comm, pid, tid, state, next_tid, frames in events:
        if t < start or t > end:
            continue
        if next_tid in away:
            since, key = away.pop(next_tid)
            total[key] += t - since
            count[key] += 1
            per_thread[key[:3] + ("runnable" if key[3] == "runnable" else "blocked",)] += t - since
        runnable = state.startswith("R")
        away[tid] = (t, (pid, comm, tid, "runnable" if runnable else site(frames)))
    print("\nper thread (ms off its processor):")
    threads = collections.defaultdict(dict)
    for (pid, comm, tid, kind), v in per_thread.items():
        threads[(pid, comm, tid)][kind] = v
    for (pid, comm, tid), kinds in sorted(threads.items(), key=lambda kv: (kv[0][0], kv[0][1], kv[0][2])):
        print(f"  {pid:>7} {comm[:16]:16} {tid:>7}  blocked {kinds.get('blocked', 0) * 1e3:8.1f}"
              f"  runnable {kinds.get('runnable', 0) * 1e3:8.1f}")
    print("\nby blocking site, summed over the threads of one name (ms, waits):")
    merged = collections.Counter()
    merged_count = collections.Counter()
    for (pid, comm, tid, where), v in total.items():
        merged[(pid, comm, where)] += v
        merged_count[(pid, comm, where)] += count[(pid, comm, tid, where)]
    for (pid, comm, where), v in merged.most_common(rows):
        print(f"  {v * 1e3:9.1f} {merged_count[(pid, comm, where)]:6d}x  {pid:>7} {comm[:16]:16} {where}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
