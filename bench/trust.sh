#!/usr/bin/env bash
# Times the analysis of a 3-certificate chain over every embedded store
# (tessaro -offline -json CHAIN) against one `openssl verify` over one
# store's roots, whole process each, and reports tessaro's peak memory.
# Usage: bench/trust.sh [TESSARO_BINARY] [DATA_DIR] [RUNS]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/tessaro}")"
data="${2:-$here/../shared/tessaro-data}"
runs="${3:-21}"
[ -x "$bin" ] || { echo "no tessaro binary at $bin" >&2; exit 2; }
[ -f "$data/os-roots.pem" ] || { echo "no root data at $data" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A chain under a generated root: no store knows it, so every store is searched in full.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/CN=Bench Root/O=Bench" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj "/CN=Bench Intermediate/O=Bench" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >ca.ext
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -CAcreateserial -out int.pem -days 1825 \
  -extfile ca.ext 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=bench.example.test" 2>/dev/null
printf 'subjectAltName=DNS:bench.example.test\nextendedKeyUsage=serverAuth\n' >leaf.ext
openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -CAcreateserial -out leaf.pem -days 90 \
  -extfile leaf.ext 2>/dev/null
cat leaf.pem int.pem root.pem >chain.pem

# One store's roots as a CA file: the Linux list's fingerprints picked from the pool.
grep -o '"sha256": *"[0-9A-Fa-f]\{64\}"' "$data/stores/linux/current.json" | grep -o '[0-9A-Fa-f]\{64\}' |
  tr 'a-f' 'A-F' >linux.fps
awk 'NR==FNR { want[$1] = 1; next }
     /^# / && length($2) == 64 { keep = ($2 in want); next }
     /-----BEGIN/ { inside = 1 }
     inside && keep { print }
     /-----END/ { inside = 0; keep = 0 }' linux.fps "$data/os-roots.pem" >linux-roots.pem
echo "CA file: $(grep -c BEGIN linux-roots.pem) roots of the Linux list; chain: 3 certificates"

median_ms() {  # median wall time of "$@" over $runs runs, after one warm-up
  "$@" >/dev/null 2>&1 || true
  local times=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
t_tessaro=$(median_ms "$bin" -offline -json chain.pem)
t_openssl=$(median_ms openssl verify -CAfile linux-roots.pem -untrusted chain.pem chain.pem)
echo "tessaro -offline -json chain.pem          median ${t_tessaro} ms"
echo "openssl verify -CAfile linux-roots.pem -untrusted chain.pem chain.pem  median ${t_openssl} ms"
awk -v a="$t_tessaro" -v b="$t_openssl" 'BEGIN { printf "ratio tessaro/openssl: %.2f (target <= 2)\n", a / b }'

if [ -x /usr/bin/time ]; then
  peak=$(/usr/bin/time -v "$bin" -offline -json chain.pem 2>&1 >/dev/null | awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }')
  awk -v k="$peak" 'BEGIN { printf "tessaro peak RSS: %.1f MiB (target < 64)\n", k / 1024 }'
fi
