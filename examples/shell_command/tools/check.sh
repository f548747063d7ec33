#!/bin/sh
# Passes when the tools this bench needs are installed.
for tool in sh ls; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
echo "all tools present"
