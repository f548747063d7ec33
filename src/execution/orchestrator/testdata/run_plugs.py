"""Fixture plugs for the whole-run tests: a simulated meter."""

import logging
import sys
import time

log = logging.getLogger("run_plugs")


class Meter:
    def read(self):
        return 1.5


class BrokenMeter:
    """A meter whose set-up fails."""

    def setup(self):
        raise RuntimeError("no meter on the bus")

    def read(self):
        return 0.0


class FileMeter:
    """A meter whose calibration sits in a file beside the procedure, opened
    by a path relative to the working directory."""

    def setup(self):
        with open("meter_calibration.txt") as f:
            self.value = float(f.read())

    def read(self):
        return self.value


class SlowCleanupMeter(Meter):
    """A meter whose clean-up takes a while; it appends "<start> <end>"
    (wall-clock seconds) to cleanup_times.log in the procedure folder."""

    def cleanup(self):
        start = time.time()
        time.sleep(1.2)
        with open("cleanup_times.log", "a") as f:
            f.write(f"{start} {time.time()}\n")


class ChattyMeter(Meter):
    """A meter that talks while it is read, cleaned up and torn down: many
    log records and plain lines on standard error each time."""

    def _talk(self, step):
        for i in range(100):
            log.info("%s record %d", step, i)
            print(f"{step} plain line {i}", file=sys.stderr, flush=True)

    def read(self):
        self._talk("read")
        return 1.5

    def cleanup(self):
        self._talk("cleanup")

    def teardown(self):
        self._talk("teardown")
