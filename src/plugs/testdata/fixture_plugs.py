"""Plug classes for the plug service and resource manager tests, each run by
the real plug program (python/zr_plug.py) in a process of its own."""

import logging
import os
import sys
import threading
import time

log = logging.getLogger("fixture")


def _never_exit():
    # The plug program ends its process with zr_protocol.exit_now() once it
    # has answered Shutdown; a plug that replaces it keeps the process alive,
    # as a plug whose process ignores Shutdown would.
    import zr_protocol

    zr_protocol.exit_now = lambda code=0: threading.Event().wait()


class ReadyPlug:
    """Ready at once; answers method calls."""

    def measure(self, x, offset=0):
        return x * 2 + offset

    def cleanup(self):
        log.info("cleaned up")


class SlowPlug:
    """Takes a while to set up."""

    def setup(self):
        time.sleep(1.2)


class NeverReadyPlug:
    """Never finishes its set-up."""

    def setup(self):
        time.sleep(3600)


class FailingPlug:
    """Its set-up fails."""

    def setup(self):
        raise RuntimeError("no instrument on /dev/ttyUSB9")


class FailsWhileInitializingPlug:
    """Its set-up fails with a text holding the word of a plug still starting."""

    def setup(self):
        raise RuntimeError("sensor still initializing after reset")


class StubbornPlug:
    """Cleans up, answers Shutdown, and then does not exit."""

    def setup(self):
        _never_exit()


class HungPlug:
    """Never answers Cleanup and does not exit after Shutdown."""

    def setup(self):
        _never_exit()

    def cleanup(self):
        time.sleep(3600)


class FailingCleanupPlug:
    """Its cleanup raises."""

    def cleanup(self):
        raise OSError("output relay stuck closed")


class TalkativePlug:
    """Writes one line of every kind to standard error while it sets up."""

    def setup(self):
        out = os.fdopen(os.dup(2), "wb", buffering=0)
        for line in (
            b'{"timestamp":"2024-05-01T12:00:00.250Z","level":"error","message":"relay fault","file":"psu.py","line":42}\n',
            b'{"timestamp":"2024-05-01T12:00:01Z","level":"INFO","message":"ready","extra":1}\n',
            b"plain text\r\n",
            b"bad \xff byte\n",
        ):
            out.write(line)
        out.close()
        log.warning("set up done")
        print("printed", flush=True)


def _mark(step):
    # A file "<pid>.<step>" in $ZR_TEST_PLUG_MARKS, for tests that must know
    # what a plug did without being told by it.
    folder = os.environ.get("ZR_TEST_PLUG_MARKS")
    if folder:
        with open(os.path.join(folder, f"{os.getpid()}.{step}"), "w"):
            pass


class MarkedTalkativePlug(TalkativePlug):
    """TalkativePlug that marks the end of its set-up and its cleanup."""

    def setup(self):
        super().setup()
        _mark("setup")

    def cleanup(self):
        log.info("cleaned up")
        _mark("cleanup")
