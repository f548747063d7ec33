#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12
# machine. Safe to run again: it skips what is already there.
set -euo pipefail

DEB_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-dev nlohmann-json3-dev libtomlplusplus-dev libicu-dev libre2-dev
  libspdlog-dev libfmt-dev uuid-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libcurl4-openssl-dev libsodium-dev minisign libgtk-3-dev
  clang-16 libclang-rt-16-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev
  chromium xvfb xauth x11-utils xdotool imagemagick strace
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# uv, the Python project manager, from PyPI (its wheel carries the binary),
# into the user's scripts folder; scripts/test.sh puts that folder on PATH.
UV_VERSION=0.13.15
uv_dir="$(python3 -m site --user-base)/bin"
if ! command -v uv >/dev/null 2>&1 && [ ! -x "$uv_dir/uv" ]; then
  python3 -m pip install --user --quiet "uv==$UV_VERSION" ||
    python3 -m pip install --user --quiet --break-system-packages "uv==$UV_VERSION"
fi

# The front end's packages, pinned by frontend/package-lock.json; installed
# again only when the lock file changed. Browser tests drive Debian's
# chromium: no browser is ever downloaded.
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm (Node 20) is needed for the front-end checks" >&2
  exit 1
fi
frontend_dir="$(dirname "$0")/../frontend"
if [ ! -f "$frontend_dir/node_modules/.package-lock.json" ] ||
  [ "$frontend_dir/package-lock.json" -nt "$frontend_dir/node_modules/.package-lock.json" ]; then
  (cd "$frontend_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi

# The browser tests of the window and the test bridge (playwright-core,
# driving Debian's chromium; no browser is downloaded).
browser_dir="$(dirname "$0")/../tests/browser"
if [ ! -f "$browser_dir/node_modules/.package-lock.json" ] ||
  [ "$browser_dir/package-lock.json" -nt "$browser_dir/node_modules/.package-lock.json" ]; then
  (cd "$browser_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
