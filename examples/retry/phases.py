"""A phase whose check passes only on its third attempt: run.retry_count
counts the attempts before this one."""


def wait_for_lock(run, measurements, logs):
    locked = run.retry_count >= 2
    measurements.locked = locked
    logs.info("attempt %d of %d: %s", run.retry_count + 1, run.retry_limit + 1, "locked" if locked else "not yet")
