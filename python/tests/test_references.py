"""The worker resolves a job's module text by the rule the procedure loader
uses: every row of the shared table (src/procedure/schema/testdata/
python_references.json, also read by the C++ tests) resolves to the same
file, or fails with the same text."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

import zr_runtime
from conftest import PYTHON_DIR

TABLE = json.loads((PYTHON_DIR.parent / "src/procedure/schema/testdata/python_references.json").read_text())
RESOLVER_ERRORS = ("Python file not found: ", "Parent directory traversal", "Cannot expand ~")


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    root = tmp_path_factory.mktemp("refs").resolve()
    for name in TABLE["files"]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text("def run():\n    pass\n")
    for name in TABLE["folders"]:
        (root / name).mkdir(parents=True)
    for link, target in TABLE["links"]:
        os.symlink(root / target, root / link)
    return root


@pytest.mark.parametrize("case", [c for c in TABLE["cases"] if "module" in c], ids=lambda c: c["reference"] or "empty")
def test_module_text_resolves_as_the_loader_resolves_it(root, case, monkeypatch):
    monkeypatch.setenv("HOME", str(root / "home"))

    def expand(text):
        return text.replace("{proc}", str(root / "proc")).replace("{home}", str(root / "home")).replace("{root}", str(root))

    expected = case.get("file") or case.get("module_file")
    if expected is not None:
        assert str(zr_runtime.resolve_module_file(case["module"], root / "proc")) == expand(expected)
        return
    assert case["error"].startswith(RESOLVER_ERRORS)
    with pytest.raises(zr_runtime.LoadError) as raised:
        zr_runtime.resolve_module_file(case["module"], root / "proc")
    assert str(raised.value) == expand(case["error"])


def test_the_module_form_imports_under_its_dotted_name(tmp_path):
    # A package's relative imports work, and a module of the same name
    # elsewhere (the standard library's) does not shadow the procedure's.
    (tmp_path / "station").mkdir()
    (tmp_path / "station" / "__init__.py").write_text("")
    (tmp_path / "station" / "helpers.py").write_text("VALUE = 7\n")
    (tmp_path / "station" / "mod.py").write_text("from .helpers import VALUE\n\ndef func():\n    return VALUE\n")
    (tmp_path / "json.py").write_text("def mine():\n    return 'procedure'\n")
    assert zr_runtime.load_callable("station.mod", "func", tmp_path)() == 7
    assert zr_runtime.load_callable("json", "mine", tmp_path)() == "procedure"
    with pytest.raises(zr_runtime.LoadError, match="phases/py.py"):
        zr_runtime.load_callable("phases.py", "f", tmp_path)
