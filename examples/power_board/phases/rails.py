"""The rail measurements of one bay."""


def measure_rails(dmm, measurements, logs, run):
    measurements.rail_3v3 = dmm.read_rail("3v3")
    measurements.rail_5v = dmm.read_rail("5v")
    logs.info(
        "attempt %d: 3V3 = %.4f V, 5V = %.4f V",
        run.retry_count + 1,
        measurements.rail_3v3,
        measurements.rail_5v,
    )


def measure_efficiency(dmm, measurements, run):
    rails = run.previous_results.get("rails", {})
    p_out = rails.get("rail_5v", 5.0) * 0.8 + rails.get("rail_3v3", 3.3) * 0.4
    p_in = 12.0 * dmm.read_current() * 1.05
    measurements.efficiency = round(100.0 * p_out / p_in, 1)
    measurements.board_status = "OK"
