#!/usr/bin/env bash
# Batch mode against single runs: N targets spread over S local openssl
# s_server instances, analysed once as one batch (-targets, -j J) and once as
# N single runs in a shell loop. The loop runs between two batch runs, and
# the ratio uses the mean of those two, so both sides see the same machine
# load. Prints wall times, the ratio, targets per second and the batch's peak
# resident memory (GNU time).
#   bench/batch.sh [path/to/tessaro] [targets] [servers] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/tessaro}
targets=${2:-1000}
servers=${3:-10}
jobs=${4:-64}
[ -x "$bin" ] || { echo "batch.sh: no program at $bin (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "batch.sh: needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=bench.test -addext subjectAltName=DNS:bench.test -days 2 2>/dev/null
ports=()
for i in $(seq "$servers"); do
  openssl s_server -www -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
    </dev/null >"$work/server$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq "$servers"); do
  for _ in $(seq 50); do grep -q ACCEPT "$work/server$i.log" && break; sleep 0.1; done
  port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$work/server$i.log")
  [ -n "$port" ] || { echo "batch.sh: s_server $i did not start" >&2; exit 1; }
  ports+=("$port")
done
for n in $(seq 0 $((targets - 1))); do echo "127.0.0.1:${ports[n % servers]}"; done >"$work/targets.txt"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# One batch run: wall milliseconds on stdout; peak RSS (KiB) and output checks kept in files.
batch_run() {
  local tag=$1 t0 t1
  t0=$(now_ms)
  /usr/bin/time -f "%M" -o "$work/rss.$tag" \
    "$bin" -offline -no-ct -j "$jobs" -targets "$work/targets.txt" >"$work/batch.$tag" 2>"$work/batch-err.$tag" || true
  t1=$(now_ms)
  echo $((t1 - t0))
}

"$bin" -offline -no-ct -json "127.0.0.1:${ports[0]}" >/dev/null 2>&1 || true  # warm-up (page cache)
first=$(batch_run 1)
t0=$(now_ms)
while read -r t; do "$bin" -offline -no-ct -json "$t" >/dev/null 2>&1 || true; done <"$work/targets.txt"
loop=$(( $(now_ms) - t0 ))
second=$(batch_run 2)

for tag in 1 2; do
  lines=$(wc -l <"$work/batch.$tag")
  errors=$(grep -c '"error"' "$work/batch.$tag" || true)
  [ "$lines" -eq "$targets" ] || echo "batch.sh: batch run $tag printed $lines lines, not $targets" >&2
  [ "$errors" -eq 0 ] || echo "batch.sh: batch run $tag had $errors failed targets" >&2
done

echo "targets: $targets over $servers local servers, -j $jobs"
echo "batch runs (before and after the loop): $first ms, $second ms"
echo "shell loop of single runs:              $loop ms"
awk -v a="$first" -v b="$second" -v l="$loop" -v n="$targets" 'BEGIN {
  m = (a + b) / 2
  printf "ratio loop / batch: %.1fx\n", l / m
  printf "targets per second: batch %.0f, loop %.1f\n", n / (m / 1000), n / (l / 1000)
}'
echo "batch peak resident memory: $(cat "$work/rss.1") KiB, $(cat "$work/rss.2") KiB"
