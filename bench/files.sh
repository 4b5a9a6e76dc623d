#!/usr/bin/env bash
# A batch of certificate files: N generated chains (leaf, intermediate, root
# under a root no store knows, so every store is searched in full), analysed
# as one offline batch (-targets) at -j 1, 4, 16 and the number of cores.
# Timings are paired medians (bench/paired.sh): -j cores against -j 1 (goal:
# a speed-up of at least 0.7 x cores) and -j 16 against -j 4 (goal: at most
# 1.1). Prints the machine's load before and after, since other work on the
# machine takes cores from the batch.
#   bench/files.sh [path/to/tessaro] [files] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/tessaro}")"
files=${2:-1000}
runs=${3:-5}
[ -x "$bin" ] || { echo "files.sh: no program at $bin (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "files.sh: needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }
source "$here/bench/paired.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export OPENSSL_CONF=/dev/null
mkdir -p "$HOME" chains

openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/CN=Files Bench Root/O=Bench" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout int.key -out int.csr \
  -subj "/CN=Files Bench Intermediate/O=Bench" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >ca.ext
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -out int.pem -days 1825 \
  -extfile ca.ext 2>/dev/null
# One leaf key, a certificate of its own (name, serial) per file.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key 2>/dev/null
make_leaf() {
  local n=$1
  printf 'subjectAltName=DNS:host%s.files.test\nextendedKeyUsage=serverAuth\n' "$n" >"chains/$n.ext"
  openssl req -new -key leaf.key -subj "/CN=host$n.files.test" 2>/dev/null |
    openssl x509 -req -CA int.pem -CAkey int.key -set_serial "$((1000 + n))" -days 90 \
      -extfile "chains/$n.ext" -out "chains/$n.leaf" 2>/dev/null
  cat "chains/$n.leaf" int.pem root.pem >"chains/$n.pem"
  rm "chains/$n.ext" "chains/$n.leaf"
}
export -f make_leaf
seq "$files" | xargs -P "$(nproc)" -I{} bash -c 'make_leaf {}'
for n in $(seq "$files"); do echo "$work/chains/$n.pem"; done >targets.txt

cores=$(nproc)
batch() { "$bin" -offline -j "$1" -targets targets.txt; }
# Every -j gives the same lines, but for the run's time and the days to
# expiry (a leaf made this second still has its whole last day).
untimed() { sed 's/"time": "[^"]*"//; s/expires in [0-9]* days//g; s/"days": [0-9]*//g'; }
batch 1 | untimed >one.out
batch "$cores" | untimed >cores.out
cmp -s one.out cores.out || { echo "files.sh: -j $cores differs from -j 1" >&2; exit 1; }
[ "$(grep -c '"leaf"' one.out)" = "$files" ] || { echo "files.sh: not every file analysed" >&2; exit 1; }

echo "$files files, $cores cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
paired "$runs" "-j $cores" "-j 1" -- "$bin" -offline -j "$cores" -targets targets.txt \
  --- "$bin" -offline -j 1 -targets targets.txt
speedup=$(awk -v r="$PAIRED_RATIO" 'BEGIN { print 1 / r }')
paired "$runs" "-j 16" "-j 4" -- "$bin" -offline -j 16 -targets targets.txt \
  --- "$bin" -offline -j 4 -targets targets.txt
j16=$PAIRED_RATIO
# The machine's own ceiling: as many processes at -j 1, each on its share of
# the list, run side by side. Nothing is shared between them, so whatever
# they lose against one core is the hardware's (caches, memory, clock).
shards() {
  local k
  for k in $(seq "$cores"); do "$bin" -offline -j 1 -shard "$k/$cores" -targets targets.txt >/dev/null & done
  wait
}
export -f shards
export bin cores
paired "$runs" "-j $cores" "$cores processes at -j 1" -- "$bin" -offline -j "$cores" -targets targets.txt \
  --- bash -c shards
awk -v s="$speedup" -v c="$cores" -v r="$j16" -v p="$PAIRED_RATIO" 'BEGIN {
  printf "goals: -j %d speed-up over -j 1 %.2f (>= %.1f), -j 16 / -j 4 %.2f (<= 1.1)\n", c, s, 0.7 * c, r
  printf "-j %d against %d separate processes: %.2f (1.00: as fast as the machine allows)\n", c, c, p }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
