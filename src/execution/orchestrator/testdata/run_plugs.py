"""Fixture plugs for the whole-run tests: a simulated meter."""

import time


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
