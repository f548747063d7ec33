#!/usr/bin/env bash
# Runs the pytest tests of our Python programs (python/tests) in a virtual
# environment that holds what a procedure's "studio" dependency group
# installs (grpcio, protobuf, portpicker, from PyPI through uv) plus pytest
# and packaging (the C++ version-rule tests compare against it).
# The environment is made once under build/pyvenv (ZR_PYVENV overrides the
# place) and reused; uv only installs what is missing. Set ZR_PYVENV_UPGRADE=1
# to move it to the newest releases. Extra arguments go to pytest.
# Exits non-zero when a test fails or when no test was collected.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
venv=${ZR_PYVENV:-$root/build/pyvenv}
export UV_PYTHON_DOWNLOADS=never

uv_cmd=()
if command -v uv >/dev/null 2>&1; then
  uv_cmd=(uv)
elif python3 -m uv --version >/dev/null 2>&1; then
  uv_cmd=(python3 -m uv)
else
  echo "== installing uv"
  python3 -m pip install -q uv 2>/dev/null || python3 -m pip install -q --break-system-packages uv
  uv_cmd=(python3 -m uv)
fi

if [ ! -x "$venv/bin/python" ]; then
  echo "== creating $venv"
  "${uv_cmd[@]}" venv -q "$venv"
fi
upgrade=()
[ "${ZR_PYVENV_UPGRADE:-0}" = 1 ] && upgrade=(--upgrade)
"${uv_cmd[@]}" pip install -q "${upgrade[@]}" --python "$venv/bin/python" \
  "grpcio>=1.76.0" portpicker protobuf pytest packaging

echo "== python tests ($("$venv/bin/python" -c 'import grpc, google.protobuf as p; print("grpcio", grpc.__version__, "protobuf", p.__version__)'))"
status=0
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests" "$@" || status=$?
if [ "$status" -eq 5 ]; then
  echo "python tests: no tests were collected" >&2
  exit 1
fi
exit "$status"
