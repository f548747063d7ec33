"""Powering the bench up and down (shared by both bays) and the final
current of each bay."""


def power_on(psu, measurements, logs):
    psu.configure(12.0, 2.0)
    psu.enable(True)
    measurements.input_voltage = psu.measure_voltage()
    logs.info("supply on at %.2f V", measurements.input_voltage)


def final_current(dmm, measurements, run):
    measurements.bay_current = dmm.read_current()
    run.attach_data(f"bay {run.slot_id}: {measurements.bay_current} A\n", "current.txt")


def power_off(psu, logs):
    psu.enable(False)
    logs.info("supply off")
