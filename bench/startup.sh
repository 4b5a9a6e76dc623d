#!/usr/bin/env bash
# Times the program's start: `tessaro -version` against `openssl version`,
# whole process each, in pairs. Goal: ratio <= 2.
# Usage: bench/startup.sh [TESSARO_BINARY] [RUNS]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/tessaro}")"
runs="${2:-31}"
[ -x "$bin" ] || { echo "no tessaro binary at $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
source "$here/bench/paired.sh"

echo "shared libraries loaded at start: $(ldd "$bin" | wc -l) (openssl: $(ldd "$(command -v openssl)" | wc -l))"
paired "$runs" "tessaro -version" "openssl version" -- "$bin" -version --- openssl version
awk -v r="$PAIRED_RATIO" 'BEGIN { printf "goal: ratio %.2f (<= 2)\n", r }'
