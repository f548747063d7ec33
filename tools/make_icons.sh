#!/usr/bin/env bash
# Draws the application's icons (app/icons/): a dark-teal rounded tile with
# a light "Z", as PNG at the bundle's sizes, plus icon.ico and icon.icns.
# Needs ImageMagick and python3. Run from the source tree.
set -euo pipefail
out=app/icons
mkdir -p "$out"
draw() { # size file
  local s=$1 r=$(( $1 / 5 )) w=$(( $1 / 10 + 1 ))
  convert -size "${s}x${s}" xc:none -fill '#0f6e6a' \
    -draw "roundrectangle 0,0,$((s - 1)),$((s - 1)),$r,$r" \
    -stroke '#f2f5f0' -strokewidth "$w" -fill none \
    -draw "line $((s * 3 / 10)),$((s * 3 / 10)) $((s * 7 / 10)),$((s * 3 / 10))" \
    -draw "line $((s * 7 / 10)),$((s * 3 / 10)) $((s * 3 / 10)),$((s * 7 / 10))" \
    -draw "line $((s * 3 / 10)),$((s * 7 / 10)) $((s * 7 / 10)),$((s * 7 / 10))" \
    -strip "PNG32:$2"
}
for s in 16 32 48 64 128 256 512; do draw "$s" "$out/${s}x${s}.png"; done
draw 256 "$out/128x128@2x.png"
convert "$out/16x16.png" "$out/32x32.png" "$out/48x48.png" "$out/256x256.png" "$out/icon.ico"
draw 1024 /tmp/zr-icon-1024.png
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
entries = [(b"icp4", f"{out}/16x16.png"), (b"icp5", f"{out}/32x32.png"), (b"icp6", f"{out}/64x64.png"),
           (b"ic07", f"{out}/128x128.png"), (b"ic08", f"{out}/256x256.png"), (b"ic09", f"{out}/512x512.png"),
           (b"ic10", "/tmp/zr-icon-1024.png")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(f"{out}/icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
rm -f /tmp/zr-icon-1024.png
