"""Fixture plug for the whole-run tests: a simulated meter."""


class Meter:
    def read(self):
        return 1.5
