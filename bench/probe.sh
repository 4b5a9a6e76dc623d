#!/usr/bin/env bash
# Times the server probe against a local openssl s_server: whole program runs
# against the server (6 handshakes) and against the same certificate as a
# file (no handshake); the difference over 6 is the cost of one handshake.
#   bench/probe.sh [path/to/tessaro] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/tessaro}
runs=${2:-15}
[ -x "$bin" ] || { echo "probe.sh: no program at $bin (build first)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=bench.test -addext subjectAltName=DNS:bench.test -days 2 2>/dev/null
openssl s_server -www -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
  </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q ACCEPT "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$work/server.log")
[ -n "$port" ] || { echo "probe.sh: s_server did not start" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

# Median wall time in milliseconds of `runs` runs (one warm-up first).
median_ms() {
  "$@" >/dev/null 2>&1 || true
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f\n", m/1000}'
}

server_ms=$(median_ms "$bin" -offline -no-ct -json "127.0.0.1:$port")
file_ms=$(median_ms "$bin" -offline -no-ct -json "$work/cert.pem")
echo "runs: $runs (median wall time)"
echo "program with a server target (6 handshakes): $server_ms ms"
echo "program with the same certificate as a file:  $file_ms ms"
awk -v s="$server_ms" -v f="$file_ms" 'BEGIN {printf "probe: %.2f ms, per handshake: %.2f ms\n", s - f, (s - f) / 6}'
