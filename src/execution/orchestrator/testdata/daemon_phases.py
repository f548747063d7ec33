"""Fixture phases that leave a daemon: a process in a session of its own
(setsid) that would sleep for five minutes, whose starter ends at once. Each
phase ends once the daemon has written its id to daemon-<slot>.pid in the
procedure folder."""

import os
import subprocess
import time


def leaves_daemon(run):
    name = f"daemon-{run.slot_id}"
    inner = f"echo $$ > {name}.tmp && mv {name}.tmp {name}.pid && exec sleep 300"
    subprocess.run(["sh", "-c", f"setsid sh -c '{inner}' </dev/null >/dev/null 2>&1 &"], check=True)
    while not os.path.exists(name + ".pid"):
        time.sleep(0.01)


def daemon_then_sleep(run):
    leaves_daemon(run)
    open("started", "w").close()
    time.sleep(60)
