"""A simulated multimeter, one per bay (plug scope "each").

Its rail readings settle: the first reading of a rail after power-on is
still a little low, later ones are within a few millivolts of nominal."""

import math


class Multimeter:
    def setup(self):
        self.readings = {}

    def read_rail(self, rail):
        nominal = {"3v3": 3.3, "5v": 5.0}[rail]
        count = self.readings.get(rail, 0)
        self.readings[rail] = count + 1
        if count == 0:
            return round(nominal * 0.93, 4)  # still settling
        return round(nominal + 0.004 * math.sin(count), 4)

    def read_current(self):
        return 0.42

    def ripple_spectrum(self, points=8):
        freqs = [100.0 * 2**i for i in range(points)]
        amplitude = [-62.0 + 9.0 * math.exp(-((i - 4) ** 2) / 2.0) for i in range(points)]
        return {"frequency": freqs, "amplitude": [round(a, 2) for a in amplitude]}
