#!/usr/bin/env bash
# Times the offline analysis of a 3-certificate chain over every embedded
# store (tessaro -offline -json CHAIN) against one `openssl verify` of the
# same chain with the system's CA bundle, whole process each, in pairs, and
# reports both peak memories. Goals: ratio <= 1.0, tessaro's peak <= 16 MiB.
# A binary ending in .exe (build-windows/tessaro.exe) runs under wine, in a
# throw-away prefix whose wine server stays up between runs; compare its
# median with the Linux build's for the ratio (its peak is wine's).
# Usage: bench/trust.sh [TESSARO_BINARY] [RUNS] [CA_FILE]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/tessaro}")"
runs="${2:-21}"
cafile="${3:-/etc/ssl/certs/ca-certificates.crt}"
[ -x "$bin" ] || { echo "no tessaro binary at $bin" >&2; exit 2; }
[ -f "$cafile" ] || { echo "no CA bundle at $cafile" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
source "$here/bench/paired.sh"

work="$(mktemp -d)"
run=("$bin")
if [[ $bin == *.exe ]]; then
  command -v wine >/dev/null || { echo "no wine for $bin" >&2; exit 2; }
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The server first and kept up until the end: runs time the program, not the server's start.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine wineboot -i >/dev/null 2>&1 || true
  run=(wine "$bin")
fi
cleanup() {
  [[ $bin == *.exe ]] && wineserver -k >/dev/null 2>&1  # this prefix's server only
  rm -rf "$work"
}
trap cleanup EXIT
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
echo "chain: 3 certificates; CA file: $cafile ($(grep -c BEGIN "$cafile") certificates)"

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
paired "$runs" "tessaro -offline -json chain.pem" "openssl verify -CAfile CA_FILE" -- \
  "${run[@]}" -offline -json chain.pem --- openssl verify -CAfile "$cafile" -untrusted chain.pem chain.pem
awk -v r="$PAIRED_RATIO" -v p="$PAIRED_PEAK_A_MIB" \
  'BEGIN { printf "goals: ratio %.2f (<= 1.0), tessaro peak %.1f MiB (<= 16)\n", r, p }'
