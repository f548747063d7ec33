"""The phase of the Hello procedure. A phase is a plain function; its
parameters name what it wants (see python/README.md)."""


def read_temperature(measurements, logs):
    temperature = 23.5  # a real phase would ask an instrument
    measurements.temperature = temperature
    logs.info("board at %.1f °C", temperature)
