"""The bench's instruments: one supply shared by both slots, one meter per
slot. Both write to their log; the supply writes its start-up line twice
within one second."""

import logging
import time

log = logging.getLogger("bench")


class Supply:
    def setup(self):
        # Both lines inside one second of the clock.
        fraction = time.time() % 1
        if fraction > 0.6:
            time.sleep(1.02 - fraction)
        log.info("supply ready")
        log.info("supply ready")

    def volts(self):
        return 3.3


class Meter:
    def setup(self):
        log.info("meter up")

    def read(self):
        return 1.5
