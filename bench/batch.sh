#!/usr/bin/env bash
# Batch mode against single runs: N targets spread over S local TLS servers,
# analysed once as one batch (-targets, -j J) and once as N single runs in a
# shell loop, against the same servers. The loop runs between two batch runs,
# and the ratio uses the mean of those two, so both sides see the same
# machine load. Prints wall times, the ratio, targets per second, the CPU
# time per target of the program and of the servers, the batch's peak
# resident memory (GNU time), and whether every batch line equals the single
# run of its target (the "time" field aside) with nothing partial or failed.
#
# The servers, one set after the other:
#   node      node's tls module: takes connections at once, as production
#             servers do. The primary figure.
#   s_server  openssl s_server: one connection at a time, so every handshake
#             of every target queues behind the one in progress; the figure
#             is bounded by these ten queues. For information.
# Everything runs on this machine: the servers' CPU is taken from what the
# batch could use, which a single run barely feels.
#   bench/batch.sh [path/to/tessaro] [targets] [servers] [jobs] ["node s_server"]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/peers.sh
bin=${1:-build/tessaro}
targets=${2:-1000}
servers=${3:-10}
jobs=${4:-64}
kinds=${5:-node s_server}
[ -x "$bin" ] || { echo "batch.sh: no program at $bin (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "batch.sh: needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "batch.sh: needs python3 (to compare the outputs)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
stop_servers() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=bench.test -addext subjectAltName=DNS:bench.test -days 2 2>/dev/null
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

# Waits for "$2" in the log "$1" and prints the last number on that line.
port_of() {
  for _ in $(seq 100); do grep -q "$2" "$1" && break; sleep 0.05; done
  sed -n "s/^.*$2.*[^0-9]\([0-9][0-9]*\)\$/\1/p" "$1" | head -1
}

start_servers() {
  local kind=$1 i port
  ports=()
  for i in $(seq "$servers"); do
    case $kind in
      node)
        node "${node_config[@]}" bench/tls_server.js "$work/key.pem" "$work/cert.pem" >"$work/server$i.log" 2>&1 &
        pids+=($!)
        port=$(port_of "$work/server$i.log" PORT) ;;
      s_server)
        openssl s_server -www -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
          </dev/null >"$work/server$i.log" 2>&1 &
        pids+=($!)
        port=$(port_of "$work/server$i.log" ACCEPT) ;;
      *) echo "batch.sh: unknown servers $kind (node or s_server)" >&2; exit 1 ;;
    esac
    [ -n "$port" ] || { echo "batch.sh: $kind server $i did not start" >&2; exit 1; }
    ports+=("$port")
  done
}

# CPU seconds the servers used so far (Linux /proc; 0 elsewhere).
servers_cpu() {
  local p total=0 hz
  hz=$(getconf CLK_TCK)
  for p in "${pids[@]}"; do
    [ -r "/proc/$p/stat" ] && total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  awk -v t="$total" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'
}

# One batch run: "wall user sys peakKiB" in $work/time.$tag, output in $work/batch.$tag.
batch_run() {
  local tag=$1
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.$tag" \
    "$bin" -offline -no-ct -j "$jobs" -targets "$work/targets.txt" >"$work/batch.$tag" 2>"$work/batch-err.$tag" || true
}

bench() {
  local kind=$1 s0 s1 s2 s3
  start_servers "$kind"
  for n in $(seq 0 $((targets - 1))); do echo "127.0.0.1:${ports[n % servers]}"; done >"$work/targets.txt"
  rm -rf "$work/single" && mkdir -p "$work/single"
  "$bin" -offline -no-ct -json "127.0.0.1:${ports[0]}" >/dev/null 2>&1 || true  # warm-up (page cache)
  s0=$(servers_cpu)
  batch_run 1
  s1=$(servers_cpu)
  BIN=$bin DIR=$work/single /usr/bin/time -f "%e %U %S" -o "$work/time.loop" bash -c '
    n=0
    while read -r t; do "$BIN" -offline -no-ct -json "$t" >"$DIR/$n.json" 2>/dev/null || true; n=$((n + 1)); done' \
    <"$work/targets.txt"
  s2=$(servers_cpu)
  batch_run 2
  s3=$(servers_cpu)
  stop_servers

  echo "servers: $servers $kind, -j $jobs, $targets targets"
  python3 - "$work" "$targets" "$s0" "$s1" "$s2" "$s3" <<'EOF'
import json, os, sys
work, n = sys.argv[1], int(sys.argv[2])
s0, s1, s2, s3 = map(float, sys.argv[3:7])
def times(tag):
    return [float(x) for x in open(os.path.join(work, "time." + tag)).read().split()]
b1, b2, loop = times("1"), times("2"), times("loop")
batch = (b1[0] + b2[0]) / 2
print(f"batch runs (before and after the loop): {b1[0]:.1f} s, {b2[0]:.1f} s")
print(f"shell loop of single runs:              {loop[0]:.1f} s")
print(f"ratio loop / batch: {loop[0] / batch:.1f}x")
print(f"targets per second: batch {n / batch:.0f}, loop {n / loop[0]:.1f}")
cpu = lambda t: (t[1] + t[2]) / n * 1000
print(f"CPU per target (ms): tessaro batch {cpu(b1):.0f} and {cpu(b2):.0f}, single run {cpu(loop):.0f};"
      f" servers batch {(s1 - s0 + s3 - s2) / 2 / n * 1000:.0f}, single run {(s2 - s1) / n * 1000:.0f}")
print(f"batch peak resident memory: {b1[3]:.0f} KiB, {b2[3]:.0f} KiB")

def timeless(doc):
    doc.pop("time", None)
    return doc
singles = []
for i in range(n):
    try:
        singles.append(timeless(json.load(open(os.path.join(work, "single", f"{i}.json")))))
    except (OSError, ValueError):
        singles.append(None)
def flaws(doc):
    server = doc.get("server") or {}
    return ("error" in doc, bool(server.get("enumeration_partial")), bool(server.get("untested_versions")))
def where(a, b, path=""):
    """The first place two documents differ, with both values."""
    if isinstance(a, dict) and isinstance(b, dict):
        for k in list(a) + [k for k in b if k not in a]:
            if a.get(k) != b.get(k):
                return where(a.get(k), b.get(k), path + "." + k)
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return where(x, y, f"{path}[{i}]")
    return f"{path or '.'}: batch {json.dumps(a)[:80]}, single run {json.dumps(b)[:80]}"
def counts(fl):
    return tuple(sum(x[k] for x in fl) for k in range(3))
loop_flaws = [flaws(d) if d else (True, False, False) for d in singles]
print("single runs: %d failed, %d partial, %d with untested versions" % counts(loop_flaws))
for tag in ("1", "2"):
    lines = open(os.path.join(work, "batch." + tag)).read().splitlines()
    docs = [timeless(json.loads(l)) for l in lines]
    f = [flaws(d) for d in docs]
    differ = [i for i, (d, s) in enumerate(zip(docs, singles)) if d != s]
    print("batch run %s: %d lines, %d failed, %d partial, %d with untested versions, %d differ from the single run"
          % ((tag, len(lines)) + counts(f) + (len(differ) + abs(n - len(docs)),)))
    for i in differ[:3]:
        print(f"  line {i + 1}: " + where(docs[i], singles[i]))
EOF
}

for kind in $kinds; do
  if [ "$kind" = node ] && ! command -v node >/dev/null; then
    echo "batch.sh: node is not installed: no node figure" >&2
    continue
  fi
  bench "$kind"
  echo
done
