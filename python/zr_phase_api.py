"""The objects a phase function receives, and the plug proxy.

A phase function is called with keyword arguments chosen by its parameter
names:

    run           Run: slot_id, job_id, phase_name, retry_count, retry_limit,
                  previous_results (phase key -> dict), attach_file(path,
                  name=None), attach_data(data, name)
    measurements  Measurements: measurements["v"] = 3.3 or measurements.v = 3.3
    logs          a logging.Logger; its records become the job's log entries
    ui            Ui: ui.update(action, data)
    unit          Unit: serial_number, part_number, revision_number,
                  batch_number (texts or None), sub_units (dict text -> text)
    <plug key>    PlugProxy of that plug (names compared ignoring case)

Phase code may import PlugError from here to catch a plug's failure.
"""

from __future__ import annotations

import base64
import decimal
import json
import math
import numbers
import os
import threading
from pathlib import Path

import zr_protocol
from zr_runtime import utc_timestamp

PHASE_RESULTS = ("CONTINUE", "RETRY", "SKIP", "STOP", "FAIL")


class PhaseResultError(Exception):
    """A phase returned something that is not a phase result."""


def phase_result_json(value) -> str:
    """JSON text of a phase's return value: null, true, false or a result
    name in upper case. Raises PhaseResultError for anything else."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        name = str.upper(value).strip()
        if name in PHASE_RESULTS:
            return json.dumps(name)
        raise PhaseResultError(f"Unknown phase result: {value}")
    raise PhaseResultError(
        f"Phase returned a value of type {type(value).__name__}; expected None, a bool "
        "or a phase result text (continue, retry, skip, stop, fail)"
    )


# --- measurements ------------------------------------------------------------------

def _as_float(value) -> float | None:
    """A real number or a Decimal as a float (a Decimal to the nearest one,
    a signalling NaN as NaN); None for anything else."""
    if isinstance(value, decimal.Decimal):
        return math.nan if value.is_nan() else float(value)
    if isinstance(value, numbers.Real):
        return float(value)
    return None


def _pointer_token(key) -> str:
    """One step of a JSON pointer (RFC 6901)."""
    return str(key).replace("~", "~0").replace("/", "~1")


def _finite_or_none(f: float, pointer: str, non_finite: list | None):
    """`f`, or None in its place when it is not finite (JSON cannot write
    it); then (pointer, f) is added to `non_finite` when one is given."""
    if math.isfinite(f):
        return f
    if non_finite is not None:
        non_finite.append((pointer, f))
    return None


def _plain(value, where: str, pointer: str = "", non_finite: list | None = None):
    """`value` as plain JSON data; a non-finite float becomes null and is
    listed in `non_finite` with the pointer of its place."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, numbers.Integral):
        return int(value)
    f = _as_float(value)
    if f is not None:
        return _finite_or_none(f, pointer, non_finite)
    if isinstance(value, (list, tuple)):
        return [_plain(v, where, f"{pointer}/{i}", non_finite) for i, v in enumerate(value)]
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if not isinstance(k, str):
                raise TypeError(f"{where}: dictionary keys must be texts, not {type(k).__name__}")
            out[k] = _plain(v, where, f"{pointer}/{_pointer_token(k)}", non_finite)
        return out
    if hasattr(value, "tolist"):  # array and scalar types of numeric libraries
        return _plain(value.tolist(), where, pointer, non_finite)
    raise TypeError(
        f"{where}: a value of type {type(value).__name__} cannot be sent; "
        "use None, a bool, a number, a text, a list or a dict"
    )


def tagged_value(value, where: str, non_finite: list | None = None):
    """The tagged JSON form of a measured value: "Null", {"Boolean": b},
    {"Numeric": x}, {"String": s}, {"Array": [...]} or {"Object": {...}}.
    A number JSON cannot write (NaN, an infinity) stands there as null and
    is added to `non_finite` as (JSON pointer into the tagged form, number)."""
    if value is None:
        return "Null"
    if isinstance(value, bool):
        return {"Boolean": value}
    if isinstance(value, str):
        return {"String": value}
    f = _as_float(value)
    if f is not None:
        return {"Numeric": _finite_or_none(f, "/Numeric", non_finite)}
    if isinstance(value, (list, tuple)):
        return {"Array": _plain(value, where, "/Array", non_finite)}
    if isinstance(value, dict):
        return {"Object": _plain(value, where, "/Object", non_finite)}
    if hasattr(value, "tolist"):
        return tagged_value(value.tolist(), where, non_finite)
    return _plain(value, where)  # raises the TypeError


class Measurements:
    """The phase's measured values by measurement key, in the order first
    set. A value is checked when it is set; setting a key again replaces its
    value and time stamp."""

    def __init__(self) -> None:
        object.__setattr__(self, "_entries", {})

    def __setitem__(self, name, value) -> None:
        if not isinstance(name, str) or not name:
            raise TypeError(f"Measurement names are non-empty texts, not {name!r}")
        non_finite = []
        tagged = tagged_value(value, f"Measurement '{name}'", non_finite)
        value_json = json.dumps(tagged, ensure_ascii=False, allow_nan=False)
        self._entries[name] = (value, value_json, utc_timestamp(), non_finite)

    def __getitem__(self, name):
        return self._entries[name][0]

    def __delitem__(self, name) -> None:
        del self._entries[name]

    def __contains__(self, name) -> bool:
        return name in self._entries

    def __iter__(self):
        return iter(list(self._entries))

    def __len__(self) -> int:
        return len(self._entries)

    def __setattr__(self, name, value) -> None:
        if name.startswith("_"):
            raise AttributeError(f"Measurement names used as attributes cannot start with '_': {name}")
        self[name] = value

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._entries[name][0]
        except KeyError:
            raise AttributeError(f"No measurement '{name}' was set") from None

    def __delattr__(self, name) -> None:
        try:
            del self._entries[name]
        except KeyError:
            raise AttributeError(f"No measurement '{name}' was set") from None

    def __repr__(self) -> str:
        return "Measurements({" + ", ".join(f"{k!r}: {v[0]!r}" for k, v in self._entries.items()) + "})"


def measurement_entries(measurements: Measurements):
    """(name, value_json, timestamp, non_finite) of every measurement, in
    order; non_finite lists (JSON pointer, number) of the numbers that
    value_json holds as null."""
    return [(name, v[1], v[2], v[3]) for name, v in measurements._entries.items()]


# --- run, ui, unit ------------------------------------------------------------------------

class Run:
    """The attempt being run and the way to attach files or data to the run
    report."""

    def __init__(self, sink, *, slot_id, job_id, phase_name, retry_count, retry_limit, previous_results):
        self._sink = sink
        self.slot_id = slot_id
        self.job_id = job_id
        self.phase_name = phase_name
        self.retry_count = retry_count
        self.retry_limit = retry_limit
        # A dict, or a callable that makes it on first use: a phase that
        # never reads it does not pay for parsing every earlier result.
        self._previous_results = previous_results

    @property
    def previous_results(self) -> dict:
        if callable(self._previous_results):
            self._previous_results = self._previous_results()
        return self._previous_results

    def attach_file(self, path, name=None) -> None:
        """Attaches a copy of the file at `path` (relative to the current
        directory, which is the procedure directory unless the phase changed
        it) under `name`, by default its file name."""
        p = Path(os.path.abspath(path))
        if not p.is_file():
            raise FileNotFoundError(f"Attachment file not found: {p}")
        if name is None:
            name = p.name
        if not isinstance(name, str) or not name:
            raise TypeError(f"Attachment names are non-empty texts, not {name!r}")
        self._sink.attach_file(str(p), name)

    def attach_data(self, data, name) -> None:
        """Attaches `data` (bytes, or a text stored as UTF-8) under `name`."""
        if not isinstance(name, str) or not name:
            raise TypeError(f"Attachment names are non-empty texts, not {name!r}")
        if isinstance(data, str):
            raw = data.encode("utf-8")
        elif isinstance(data, (bytes, bytearray, memoryview)):
            raw = bytes(data)
        else:
            raise TypeError(f"Attachment '{name}': data must be bytes or a text, not {type(data).__name__}")
        self._sink.attach_data(base64.b64encode(raw).decode("ascii"), name, len(raw))

    def __repr__(self) -> str:
        return f"Run(job_id={self.job_id!r}, slot_id={self.slot_id!r}, phase_name={self.phase_name!r})"


class Ui:
    """Changes to the operator interface while the phase runs."""

    def __init__(self, sink) -> None:
        self._sink = sink

    def update(self, action, data) -> None:
        """Sends `action` (a text, for example "set_value", "add_log" or
        "add_component") with `data` (any JSON value)."""
        if not isinstance(action, str) or not action:
            raise TypeError(f"UI actions are non-empty texts, not {action!r}")
        try:
            data_json = json.dumps(data, ensure_ascii=False, allow_nan=False)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"UI update '{action}': data cannot be sent as JSON: {exc}") from None
        self._sink.ui_update(action, data_json)


_UNIT_TEXTS = ("serial_number", "part_number", "revision_number", "batch_number")


class Unit:
    """The unit under test. Changes made by the phase are sent back."""

    __slots__ = _UNIT_TEXTS + ("sub_units",)

    def __init__(self, serial_number=None, part_number=None, revision_number=None, batch_number=None, sub_units=None):
        self.serial_number = serial_number
        self.part_number = part_number
        self.revision_number = revision_number
        self.batch_number = batch_number
        self.sub_units = dict(sub_units or {})

    def __setattr__(self, name, value) -> None:
        if name in _UNIT_TEXTS and value is not None and not isinstance(value, str):
            raise TypeError(f"unit.{name} must be a text or None, not {type(value).__name__}")
        if name == "sub_units" and not isinstance(value, dict):
            raise TypeError(f"unit.sub_units must be a dict, not {type(value).__name__}")
        object.__setattr__(self, name, value)

    def snapshot(self):
        sub_units = self.sub_units
        return (
            self.serial_number,
            self.part_number,
            self.revision_number,
            self.batch_number,
            tuple(sorted(sub_units.items(), key=repr)) if sub_units else (),
        )

    def to_json(self) -> str:
        """The unit's JSON record (status "tested"). Raises TypeError when
        sub_units does not map texts to texts."""
        for k, v in self.sub_units.items():
            if not isinstance(k, str) or not isinstance(v, str):
                raise TypeError(f"unit.sub_units must map texts to texts; got {k!r}: {v!r}")
        record = {n: getattr(self, n) for n in _UNIT_TEXTS}
        record["sub_units"] = dict(self.sub_units) if self.sub_units else None
        record["status"] = "tested"
        return json.dumps(record, ensure_ascii=False)

    def __repr__(self) -> str:
        fields = ", ".join(f"{n}={getattr(self, n)!r}" for n in self.__slots__)
        return f"Unit({fields})"


# --- plugs -----------------------------------------------------------------------------

class PlugError(RuntimeError):
    """A plug method failed in its plug process, or the plug could not be
    reached. str() is the plug's message; `error_type` the exception type
    raised in the plug process, `remote_traceback` its traceback there."""

    def __init__(self, message, *, plug, method, error_type="", remote_traceback=""):
        super().__init__(message)
        self.plug = plug
        self.method = method
        self.error_type = error_type
        self.remote_traceback = remote_traceback


class PlugChannels:
    """Channels to plug processes kept for the life of a worker process, one
    per endpoint, so that the phases of a run share one connection to each
    plug process instead of opening one each. Thread-safe."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._calls = {}

    def call(self, endpoint: str):
        """The Call method of the plug process at `endpoint`."""
        with self._lock:
            kept = self._calls.get(endpoint)
            if kept is None:
                channel = zr_protocol.open_channel(endpoint)
                call = zr_protocol.unary_client(channel, "/zr.plugcall.PlugCall/Call", "plugcall", "CallResponse")
                kept = self._calls[endpoint] = (channel, call)
            return kept[1]


class PlugProxy:
    """Calls the public methods of a plug in its plug process: arguments and
    results travel as JSON. Thread-safe. Every public attribute name is a
    remote method; _close() ends the connection (with `channels`, the proxy
    uses their channel and _close() leaves it open)."""

    def __init__(self, key: str, endpoint: str, secret, channels: PlugChannels | None = None) -> None:
        self._key = key
        self._endpoint = endpoint
        self._secret = secret or ""
        self._channels = channels
        self._lock = threading.Lock()
        self._channel = None
        self._call = None

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            return self._invoke(name, args, kwargs)

        method.__name__ = name
        method.__qualname__ = f"{self._key}.{name}"
        return method

    def __repr__(self) -> str:
        return f"<plug {self._key} at {self._endpoint}>"

    def _invoke(self, name, args, kwargs):
        import grpc

        try:
            arguments_json = json.dumps({"args": list(args), "kwargs": kwargs}, ensure_ascii=False)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"Arguments of {self._key}.{name}() cannot be sent as JSON: {exc}") from None
        call = self._stub()
        request = zr_protocol.messages().plugcall.CallRequest(method=name, arguments_json=arguments_json)
        try:
            response = call(request, metadata=zr_protocol.secret_metadata(self._secret))
        except grpc.RpcError as exc:
            code = exc.code()
            if code == grpc.StatusCode.UNAVAILABLE:
                text = f"Plug '{self._key}' at {self._endpoint} cannot be reached: {exc.details()}"
            else:
                text = f"Plug '{self._key}' refused {name}(): {code.name}: {exc.details()}"
            raise PlugError(text, plug=self._key, method=name, error_type=code.name) from None
        if response.WhichOneof("outcome") == "error":
            err = response.error
            exc = PlugError(
                err.message, plug=self._key, method=name, error_type=err.type, remote_traceback=err.traceback
            )
            if err.traceback and hasattr(exc, "add_note"):
                exc.add_note(f"In plug '{self._key}':\n{err.traceback}")
            raise exc
        return json.loads(response.result_json) if response.result_json else None

    def _stub(self):
        with self._lock:
            if self._call is None and self._channels is not None:
                self._call = self._channels.call(self._endpoint)
            if self._call is None:
                self._channel = zr_protocol.open_channel(self._endpoint)
                self._call = zr_protocol.unary_client(
                    self._channel, "/zr.plugcall.PlugCall/Call", "plugcall", "CallResponse"
                )
            return self._call

    def _close(self) -> None:
        with self._lock:
            if self._channel is not None:
                self._channel.close()
            self._channel = None
            self._call = None
