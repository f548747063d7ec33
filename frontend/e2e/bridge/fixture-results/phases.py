"""Phases whose results the run view shows: retried attempts with their own
logs, measurements and attachments, numbers of every size, texts, JSON,
an empty value, a chart with repeated labels and unsorted x values, a bound
that fails, a text that a numeric bound cannot judge, and values at the
edge: a text of 1 MB, a chart of 10,000 points, axes of unequal length with
text data."""


def shared(psu, logs):
    logs.info("supply at %s V", psu.volts())


def flaky(run, measurements, logs, meter):
    attempt = run.retry_count + 1
    logs.info("attempt %d on %s", attempt, run.slot_id)
    if attempt == 2:
        logs.warning("still settling")
    measurements.reading = float(attempt) + meter.read() - 1.5
    run.attach_data(f"attempt {attempt}\n", f"attempt-{attempt}.txt")


def numbers(run, measurements, logs):
    logs.info("numbers on %s", run.slot_id)
    logs.warning("a second line")
    measurements.tiny = 0.000123456
    measurements.big = 12345.6789
    measurements.exact = 12345.678
    measurements.pi = 3.14159
    measurements.half = 2.5
    measurements.thousand = 1000
    measurements.bounded = 3
    measurements.equal = 2
    measurements.label = "abcdefghijklmnop"
    measurements.ok = True


def shapes(measurements):
    measurements.config = {"mode": "fast", "gains": [1, 2, 4]}
    measurements.missing = float("nan")
    measurements.curve = {
        "MultiDimensional": {
            "x_axis": {"data": [3, 1, 2]},
            "y_axis": [
                {"key": "v1", "data": [0.3, 0.1, 0.2], "aggregations": [{"type": "max", "value": 0.3}]},
                {"key": "v2", "data": [3.0, 1.0, 2.0]},
            ],
        }
    }


def limits(measurements):
    measurements.over = 3
    measurements.grade = "high"


def oddities(measurements):
    measurements.huge_text = "x" * 1_000_000
    points = range(10_000)
    measurements.long_curve = {
        "MultiDimensional": {
            "x_axis": {"data": [float(i) for i in points]},
            "y_axis": [{"key": "a", "data": [(i % 100) / 10 for i in points]}, {"key": "b", "data": [(i % 37) / 3 for i in points]}],
        }
    }
    measurements.ragged = {"MultiDimensional": {"x_axis": {"data": [3, 1, 2]}, "y_axis": [{"key": "label", "data": ["c", "a"]}]}}
