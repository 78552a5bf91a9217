#!/usr/bin/env bash
# Does a run at the default thread count pay for its threads?  tirk on an
# Anderson impurity between two leads (W = 1, Gamma = 0.01, kT = 0.0259,
# bias +-0.05, U = 0.03 meV): the stationary solve at ntier 3 (three
# poles) and ntier 6 (two poles), RK4 at ntier 3 (three poles, 200 steps)
# and ntier 5 (two poles, 20 steps).  Each case runs on one thread, at the
# default (no OMP_NUM_THREADS: the idle cores) and on all cores
# (OMP_NUM_THREADS = nproc), alternately, REPS times (default 3); the
# medians are shown with default/1thr and all/1thr.  Three machines: as
# found, next to one busy process, and next to four (a load of 4); the
# busy loops are started and ended here.  BEFORE=<another tirk> times that
# binary at its default too, in the same rounds (a build before a change).
#   bash bench/thread_fit.sh [build-folder]      (REPS=5 CASES="solve3 rk4_3")
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
tirk="$build/tirk"
[ -x "$tirk" ] || { echo "thread_fit.sh: no tirk in $build" >&2; exit 1; }
reps="${REPS:-3}"
cases="${CASES:-solve3 solve6 rk4_3 rk4_5}"
ncores=$(nproc)
work="$(mktemp -d)"
busy=()
stop_busy() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

deck() {  # init ntier nmats tmax
  printf '%s\n%s\n%s\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.0259 0.0259\n0.05 0.05 -0.05 -0.05\n%s\n0.01\n' "$1" "$2" "$3" "$4"
  printf '$jobinfo psdjob = T $end\n$para1 eup = -0.015 edown = -0.015 uu = 0.03 $end\n'
  printf '$field fieldtype = 0 $end\n0.0 0.0 0.0 0.0\n$converge crit = 1e-10 $end\n'
}
deck 2 3 3 1.0 > "$work/solve3.in"
deck 2 6 2 1.0 > "$work/solve6.in"
deck 4 3 3 2.0 > "$work/rk4_3.in"
deck 4 5 2 0.2 > "$work/rk4_5.in"

before="${BEFORE:-}"
once() {  # wall time of one run of case $1 with the environment "${@:2}" (binary $exe)
  local a b
  a=$(date +%s.%N)
  (cd "$work" && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "${@:2}" "${exe:-$tirk}" < "$1.in" > out.txt)
  b=$(date +%s.%N)
  echo "$b - $a" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

table() {
  echo "== $1 ($ncores cores, load average $(cut -d' ' -f1 /proc/loadavg))"
  printf '%-8s %9s %9s %9s %8s %8s %s\n' case "1 thr" default "all" "def/1" "all/1" "threads at default"
  for c in $cases; do
    local t1=() td=() ta=() tb=()
    for _ in $(seq "$reps"); do
      [ -n "$before" ] && tb+=("$(exe="$before" once "$c")")
      t1+=("$(once "$c" OMP_NUM_THREADS=1)")
      td+=("$(once "$c")")
      local nt
      nt=$(grep -m1 "get_omp_env: check nthreads_omp" "$work/out.txt" | awk '{print $NF}')
      ta+=("$(once "$c" OMP_NUM_THREADS="$ncores")")
      used+=("$nt")
    done
    local m1 md ma
    m1=$(median "${t1[@]}") md=$(median "${td[@]}") ma=$(median "${ta[@]}")
    printf '%-8s %9.3f %9.3f %9.3f %8.2f %8.2f %s\n' "$c" "$m1" "$md" "$ma" "$(echo "$md / $m1" | bc -l)" \
      "$(echo "$ma / $m1" | bc -l)" "${used[*]}"
    if [ -n "$before" ]; then
      local mb
      mb=$(median "${tb[@]}")
      printf '%-8s %9s %9.3f %9s %8.2f   (the build before, at its default)\n' "" "" "$mb" "" "$(echo "$mb / $m1" | bc -l)"
    fi
    used=()
  done
}
used=()
table "the machine as found"
spin() {
  bash -c 'while :; do :; done' > /dev/null 2>&1 &
  busy+=("$!")
}
spin
table "next to one busy process"
for _ in 1 2 3; do spin; done
table "next to four busy processes"
stop_busy
