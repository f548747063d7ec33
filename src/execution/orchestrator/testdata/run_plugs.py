"""Fixture plug for the whole-run tests: a simulated meter."""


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
