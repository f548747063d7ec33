"""The protocol's message classes: both ways of building them give the same
wire format, and the fast way leaves protobuf's own modules as they were."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parents[1]

# Run in a fresh interpreter: what a program imports at start is the point.
_CHECK = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, sys.argv[1])
    import zr_protocol
    from google.protobuf.internal import api_implementation

    files = zr_protocol._serialized_files(zr_protocol.DESCRIPTOR_FILE.read_bytes())
    fast = zr_protocol._upb_classes(files)
    if api_implementation.Type() == "upb":
        assert fast is not None, "the C extension's path was not taken"
        assert "google.protobuf.descriptor_pool" not in sys.modules
        assert "google.protobuf.descriptor_pb2" not in sys.modules
    else:
        assert fast is None
        fast = zr_protocol._factory_classes(files)
    slow = zr_protocol._factory_classes(files)
    assert fast.keys() == slow.keys()
    for file in slow:
        assert sorted(fast[file]) == sorted(slow[file]), file

    def job(classes):
        w = classes["worker.proto"]
        return w["JobCommand"](
            job_id="j-1", slot_id="A", phase_name="Phase ü", module="phases", callable_name="run",
            plug_endpoints={"psu": "127.0.0.1:5000"}, timeout_ms=0, retry_count=2, retry_limit=3,
            previous_results={"k": '{"outcome": "PASS"}'},
            results_view=w["ResultsView"](view=1, base=0, generation=7),
        )

    data = job(slow).SerializeToString(deterministic=True)
    assert job(fast).SerializeToString(deterministic=True) == data
    parsed = fast["worker.proto"]["JobCommand"].FromString(data)
    assert parsed.HasField("timeout_ms") and parsed.results_view.generation == 7
    assert dict(parsed.previous_results) == {"k": '{"outcome": "PASS"}'}

    # User code still gets protobuf's real descriptor module.
    from google.protobuf import descriptor_pb2
    assert descriptor_pb2.FileDescriptorProto.DESCRIPTOR.full_name == "google.protobuf.FileDescriptorProto"
    print("ok")
    """
)


def test_both_ways_give_the_same_classes_and_wire_format():
    out = subprocess.run(
        [sys.executable, "-c", _CHECK, str(PYTHON_DIR)], capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
