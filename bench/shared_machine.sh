#!/usr/bin/env bash
# tirk on a machine that one other busy process shares: the stationary
# solve of an Anderson impurity at ntier 4 with three poles (105,760 real
# unknowns) and 200 RK4 steps of the same hierarchy, each run on one
# thread, at the default thread count (all cores, threads waiting
# passively as tirk sets them), and with libgomp's spinning default
# (GOMP_SPINCOUNT=300000, how tirk ran before it chose passive waiting).
# The busy process is started and ended here.  Times are whole runs
# (set-up included, about 0.1 s), the median of three; "default<=1thr"
# allows 10 % for noise.
#   bash bench/shared_machine.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
tirk="$build/tirk"
[ -x "$tirk" ] || { echo "shared_machine.sh: no tirk in $build" >&2; exit 1; }
work="$(mktemp -d)"
busy=""
cleanup() {
  [ -n "$busy" ] && kill "$busy" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head_lines() {  # init, ntier, tmax
  printf '%s\n%s\n3\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.0259 0.0259\n0.05 0.05 -0.05 -0.05\n%s\n0.01\n' "$1" "$2" "$3"
  printf '$jobinfo psdjob = T $end\n$para1 eup = -0.015 edown = -0.015 uu = 0.03 $end\n'
  printf '$field fieldtype = 0 $end\n0.0 0.0 0.0 0.0\n'
}
head_lines 2 4 1.0 > "$work/solve.in"
printf '$converge crit = 1e-10 $end\n' >> "$work/solve.in"
head_lines 4 4 2.0 > "$work/rk4.in"   # 200 steps of 0.01 ps

# median wall time of three runs of tirk on deck $1 with the environment "$@"
timed() {
  local deck="$1"
  shift
  local t=()
  for _ in 1 2 3; do
    local a b
    a=$(date +%s.%N)
    (cd "$work" && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "$@" "$tirk" < "$deck" > out.txt)
    b=$(date +%s.%N)
    t+=("$(echo "$b - $a" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | sort -g | sed -n 2p
}

row() {
  local name="$1" deck="$2"
  local t1 tn ts
  t1=$(timed "$deck" OMP_NUM_THREADS=1)
  tn=$(timed "$deck")
  ts=$(timed "$deck" GOMP_SPINCOUNT=300000)
  printf '%-34s %10.2f %10.2f %10.2f %8s\n' "$name" "$t1" "$tn" "$ts" \
    "$(if [ "$(echo "$tn <= $t1 * 1.1" | bc -l)" = 1 ]; then echo yes; else echo NO; fi)"
}

run_all() {
  printf '%-34s %10s %10s %10s %8s\n' "case" "1 thr [s]" "default" "spinning" "default<=1thr"
  row "solve, ntier 4, three poles" "$work/solve.in"
  row "200 RK4 steps, same hierarchy" "$work/rk4.in"
}

echo "== the machine as found ($(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg))"
run_all
( while :; do :; done ) &
busy=$!
echo "== next to one busy process (pid $busy)"
run_all
kill "$busy"
wait "$busy" 2>/dev/null || true
busy=""
