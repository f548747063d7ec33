"""The ripple spectrum of one bay's 5 V rail: a multi-dimensional
measurement (frequency on the x axis, amplitude on the y axis) whose
declared "max" aggregation is checked against its limit."""


def measure_ripple(dmm, measurements, logs):
    spectrum = dmm.ripple_spectrum(8)
    amplitude = spectrum["amplitude"]
    measurements.spectrum = {
        "MultiDimensional": {
            "x_axis": {"data": spectrum["frequency"]},
            "y_axis": [
                {
                    "key": "amplitude",
                    "data": amplitude,
                    "aggregations": [{"type": "max", "value": max(amplitude)}],
                }
            ],
        }
    }
    logs.info("ripple peak %.1f dBV", max(amplitude))
