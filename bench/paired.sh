# Paired whole-process timing for the bench scripts (sourced, bash).
#   paired RUNS NAME_A NAME_B -- COMMAND_A ... --- COMMAND_B ...
# Runs A and B in turn (A B A B ...) after one warm-up each, so both see the
# same machine load, and prints for each the median wall time and peak
# resident memory, then the median of the pair-by-pair ratios A/B.
# Commands run with their output thrown away; the clock is bash's own and
# the timed runs start the command alone (peak memory comes from runs of
# their own under /usr/bin/time, whose start would blur short timings).

_one_run() {  # _one_run OUT_PREFIX COMMAND...: wall microseconds appended
  local prefix=$1 t0 t1
  shift
  t0=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || true
  t1=${EPOCHREALTIME/[.,]/}
  echo $((t1 - t0)) >>"$prefix.wall"
}

_peak() {  # _peak OUT_PREFIX COMMAND...: peak KiB of three runs appended
  local prefix=$1 i
  shift
  for i in 1 2 3; do
    /usr/bin/time -f '%M' -o "$prefix.rss1" "$@" >/dev/null 2>&1 || true
    cat "$prefix.rss1" >>"$prefix.rss"
  done
}

_median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

paired() {
  local runs=$1 name_a=$2 name_b=$3
  shift 3
  [ "$1" = "--" ] || { echo "paired: want -- COMMAND_A --- COMMAND_B" >&2; return 2; }
  shift
  local a=() b=()
  while [ $# -gt 0 ] && [ "$1" != "---" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local dir
  dir=$(mktemp -d)
  "${a[@]}" >/dev/null 2>&1 || true
  "${b[@]}" >/dev/null 2>&1 || true
  local i
  for ((i = 0; i < runs; i++)); do
    _one_run "$dir/a" "${a[@]}"
    _one_run "$dir/b" "${b[@]}"
  done
  _peak "$dir/a" "${a[@]}"
  _peak "$dir/b" "${b[@]}"
  local wa wb ra rb ratio
  wa=$(_median <"$dir/a.wall")
  wb=$(_median <"$dir/b.wall")
  ra=$(_median <"$dir/a.rss")
  rb=$(_median <"$dir/b.rss")
  ratio=$(paste "$dir/a.wall" "$dir/b.wall" | awk '{ print $1 / $2 }' | _median)
  printf '%-44s median wall %7.1f ms   peak %6.1f MiB\n' "$name_a" "$(echo "$wa" | awk '{ print $1 / 1000 }')" \
    "$(echo "$ra" | awk '{ print $1 / 1024 }')"
  printf '%-44s median wall %7.1f ms   peak %6.1f MiB\n' "$name_b" "$(echo "$wb" | awk '{ print $1 / 1000 }')" \
    "$(echo "$rb" | awk '{ print $1 / 1024 }')"
  printf 'ratio %s / %s (median of %d pairs): %.2f\n' "$name_a" "$name_b" "$runs" "$ratio"
  PAIRED_RATIO=$ratio
  PAIRED_PEAK_A_MIB=$(echo "$ra" | awk '{ printf "%.1f", $1 / 1024 }')
  rm -rf "$dir"
}
