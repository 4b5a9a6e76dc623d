#!/usr/bin/env bash
# Times the server probe against a local openssl s_server (TLS 1.2 + 1.3,
# one connection at a time) and, when node is installed, a node TLS server
# (connections at once, as production servers take them):
# the whole program against the server and against the same certificate as a
# file (no handshake), sslscan (Debian's, installed by scripts/setup; only
# ever pointed at the loopback servers) and one `openssl s_client` handshake
# on the same server, each directly and behind a loopback proxy that adds a
# fixed round-trip time. The commands take turns round by round, so every ratio is
# of runs that saw the same machine load; medians of the rounds are printed.
# A second program (an older build, say) is timed on the same servers in the
# same rounds, with the ratios of the first to it.
# Before the rounds, one run of each program and of sslscan per server goes
# through a counting proxy (no added delay): the connections it held open at once and
# opened in all.
#   bench/probe.sh [path/to/tessaro] [runs] [rtt_ms] [path/to/other/tessaro]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/peers.sh
bin=${1:-build/tessaro}
runs=${2:-9}
rtt=${3:-50}
other=${4:-}
[ -x "$bin" ] || { echo "probe.sh: no program at $bin (build first)" >&2; exit 1; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
if [ -n "$other" ]; then
  [ -x "$other" ] || { echo "probe.sh: no program at $other" >&2; exit 1; }
  other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for "$2" in the log "$1" and prints the last number on that line.
port_of() {
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && break; sleep 0.05; done
  sed -n "s/^.*$2.*[^0-9]\([0-9][0-9]*\)\$/\1/p" "$1" | head -1
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=bench.test -addext subjectAltName=DNS:bench.test -days 2 2>/dev/null
openssl s_server -www -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
  </dev/null >"$work/server.log" 2>&1 &
pids+=($!)
port=$(port_of "$work/server.log" ACCEPT)
[ -n "$port" ] || { echo "probe.sh: s_server did not start" >&2; exit 1; }
python3 bench/delay_proxy.py "$port" "$rtt" >"$work/proxy.log" 2>&1 &
pids+=($!)
slow=$(port_of "$work/proxy.log" PORT)
[ -n "$slow" ] || { echo "probe.sh: the delay proxy did not start" >&2; exit 1; }

node_port= node_slow=
if command -v node >/dev/null; then
  node "${node_config[@]}" bench/tls_server.js "$work/key.pem" "$work/cert.pem" >"$work/node.log" 2>&1 &
  pids+=($!)
  node_port=$(port_of "$work/node.log" PORT)
  python3 bench/delay_proxy.py "$node_port" "$rtt" >"$work/proxy2.log" 2>&1 &
  pids+=($!)
  node_slow=$(port_of "$work/proxy2.log" PORT)
fi

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

command -v sslscan >/dev/null || { echo "probe.sh: sslscan is not installed (scripts/setup installs it)" >&2; exit 1; }

names=(server file s_client server_rtt s_client_rtt)
cmds=(
  "$bin -offline -no-ct -json 127.0.0.1:$port"
  "$bin -offline -no-ct -json $work/cert.pem"
  "openssl s_client -connect 127.0.0.1:$port"
  "$bin -offline -no-ct -json 127.0.0.1:$slow"
  "openssl s_client -connect 127.0.0.1:$slow"
)
names+=(sslscan sslscan_rtt)
cmds+=("sslscan --no-colour 127.0.0.1:$port" "sslscan --no-colour 127.0.0.1:$slow")
if [ -n "$node_slow" ]; then
  names+=(node node_rtt)
  cmds+=("$bin -offline -no-ct -json 127.0.0.1:$node_port" "$bin -offline -no-ct -json 127.0.0.1:$node_slow")
  names+=(node_sslscan node_sslscan_rtt)
  cmds+=("sslscan --no-colour 127.0.0.1:$node_port" "sslscan --no-colour 127.0.0.1:$node_slow")
fi

if [ -n "$other" ]; then
  names+=(other_server other_server_rtt)
  cmds+=("$other -offline -no-ct -json 127.0.0.1:$port" "$other -offline -no-ct -json 127.0.0.1:$slow")
  if [ -n "$node_slow" ]; then
    names+=(other_node other_node_rtt)
    cmds+=("$other -offline -no-ct -json 127.0.0.1:$node_port" "$other -offline -no-ct -json 127.0.0.1:$node_slow")
  fi
fi

# One timed run in milliseconds (with fractions).
time_ms() {
  local t0 t1
  t0=$(date +%s%N)
  $1 </dev/null >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f\n", (b - a) / 1000000}'
}

# counts KEY NAME UPSTREAM_PORT COMMAND...: one run of COMMAND 127.0.0.1:PORT
# through a counting proxy.
counts() {
  local log="$work/count.$1.log" file="$work/count.$1" name=$2 upstream=$3 p pid
  shift 3
  python3 bench/delay_proxy.py "$upstream" 0 "$file" >"$log" 2>&1 &
  pid=$!
  p=$(port_of "$log" PORT)
  "$@" "127.0.0.1:$p" </dev/null >/dev/null 2>&1 || true
  sleep 0.2  # the last closes reach the proxy
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  read -r _ peak _ total <"$file" || { peak=? total=?; }
  printf 'connections, %-28s %s at once, %s in all\n' "$name:" "$peak" "$total"
}
count_lines=$(
  counts a "tessaro, s_server" "$port" "$bin" -offline -no-ct -json
  [ -z "$node_port" ] || counts b "tessaro, node" "$node_port" "$bin" -offline -no-ct -json
  counts e "sslscan, s_server" "$port" sslscan --no-colour
  [ -z "$node_port" ] || counts f "sslscan, node" "$node_port" sslscan --no-colour
  if [ -n "$other" ]; then
    counts c "other, s_server" "$port" "$other" -offline -no-ct -json
    [ -z "$node_port" ] || counts d "other, node" "$node_port" "$other" -offline -no-ct -json
  fi
)

for c in "${cmds[@]}"; do $c </dev/null >/dev/null 2>&1 || true; done  # warm-up
for i in "${!names[@]}"; do : >"$work/t.${names[$i]}"; done
for _ in $(seq "$runs"); do
  for i in "${!names[@]}"; do time_ms "${cmds[$i]}" >>"$work/t.${names[$i]}"; done
done

median() { sort -n | awk '{a[NR]=$1} END {printf "%.2f", (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'; }
# Median over the rounds of the ratio of $1 to $2.
ratio() { paste "$work/t.$1" "$work/t.$2" | awk '{printf "%.3f\n", $1 / $2}' | median; }
med() { median <"$work/t.$1"; }

echo "runs: $runs rounds (median wall time, every command once per round); added round-trip time: $rtt ms"
echo "tessaro, server target:               $(med server) ms"
echo "tessaro, same certificate as a file:  $(med file) ms"
echo "openssl s_client, one handshake:      $(med s_client) ms"
echo "tessaro, server behind $rtt ms RTT:     $(med server_rtt) ms"
echo "openssl s_client behind $rtt ms RTT:    $(med s_client_rtt) ms"
echo "sslscan, server target:               $(med sslscan) ms"
echo "sslscan behind $rtt ms RTT:             $(med sslscan_rtt) ms"
if [ -n "$node_slow" ]; then
  echo "tessaro, node server:                 $(med node) ms"
  echo "tessaro, node server behind $rtt ms RTT: $(med node_rtt) ms"
  echo "sslscan, node server:                 $(med node_sslscan) ms"
  echo "sslscan, node server behind $rtt ms RTT: $(med node_sslscan_rtt) ms"
fi
echo "$count_lines"
paste "$work/t.server" "$work/t.file" | awk '{print $1 - $2}' | median | awk '{printf "probe (server - file): %s ms\n", $1}'
echo "ratio tessaro server / s_client:      $(ratio server s_client)"
echo "ratio tessaro server_rtt / s_client_rtt: $(ratio server_rtt s_client_rtt)"
echo "ratio sslscan / tessaro server:       $(ratio sslscan server)"
echo "ratio sslscan / tessaro server_rtt:   $(ratio sslscan_rtt server_rtt)"
if [ -n "$node_slow" ]; then
  echo "ratio sslscan / tessaro, node server: $(ratio node_sslscan node)"
  echo "ratio sslscan / tessaro, node behind $rtt ms RTT: $(ratio node_sslscan_rtt node_rtt)"
fi
if [ -n "$other" ]; then
  echo "other program ($other):"
  echo "  server target:                      $(med other_server) ms"
  echo "  server behind $rtt ms RTT:            $(med other_server_rtt) ms"
  echo "  ratio tessaro / other, server:      $(ratio server other_server)"
  echo "  ratio tessaro / other, server_rtt:  $(ratio server_rtt other_server_rtt)"
  if [ -n "$node_slow" ]; then
    echo "  node server:                        $(med other_node) ms"
    echo "  node server behind $rtt ms RTT:       $(med other_node_rtt) ms"
    echo "  ratio tessaro / other, node:        $(ratio node other_node)"
    echo "  ratio tessaro / other, node_rtt:    $(ratio node_rtt other_node_rtt)"
  fi
fi
