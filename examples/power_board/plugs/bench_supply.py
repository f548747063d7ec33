"""A simulated bench power supply, shared by every bay (plug scope "all").

A real driver would open the instrument here (serial port, USB, LAN) and
send it commands; this one keeps the state in memory."""

import logging

log = logging.getLogger("bench_supply")


class BenchSupply:
    def setup(self):
        self.voltage = 0.0
        self.current_limit = 0.0
        self.enabled = False
        log.info("bench supply connected")

    def configure(self, voltage, current_limit):
        self.voltage = float(voltage)
        self.current_limit = float(current_limit)
        return {"voltage": self.voltage, "current_limit": self.current_limit}

    def enable(self, on=True):
        self.enabled = bool(on)
        return self.enabled

    def measure_voltage(self):
        return self.voltage - 0.02 if self.enabled else 0.0

    def teardown(self):
        self.enabled = False
        log.info("bench supply output off")
