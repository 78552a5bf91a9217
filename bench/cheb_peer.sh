#!/usr/bin/env bash
# tirk's Chebyshev transient against the independent peer's propagation:
# problem A (an Anderson impurity between two Lorentzian leads, depth 3,
# three poles per lead) from the doubly occupied dot, steps of 0.5 ps with
# 50 rows each (TD_A_d3_nk3_cheb.in as the peer ships it), against
# evolve.py's t_prop (its propagation alone, rows every 0.01 ps).  tirk and
# the peer run alternately, REPS times (default 3); medians and ratios.
#   tirk run    : the whole run of the deck (wall time)
#   tirk 1 step : the same deck with tmax = dt (set-up, expansion check,
#                 Chebyshev bound, one step, files): run - 1 step is the
#                 cost of the other steps, 1 step less one step's share is
#                 the fixed cost
# Threads as the user would have them (OMP_NUM_THREADS unset) unless the
# caller sets OMP_NUM_THREADS.  BEFORE=<another tirk> times that binary in
# the same rounds.
#   bash bench/cheb_peer.sh [build-folder] [peer-folder]
# Relative folders are taken from the checkout; the peer defaults to
# ../shared/peer, the shared folder beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
peer="${2:-../shared/peer}"
case "$peer" in /*) ;; *) peer="$(pwd)/$peer" ;; esac
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
tirk="$build/tirk"
[ -x "$tirk" ] || { echo "cheb_peer.sh: no tirk in $build" >&2; exit 1; }
[ -f "$peer/evolve.py" ] || { echo "cheb_peer.sh: no peer in $peer" >&2; exit 1; }
reps="${REPS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$peer/TD_A_d3_nk3_cheb.in" "$work/run.in"
dt=$(sed -n 12p "$work/run.in" | awk '{print $1}')
sed "11s/.*/$dt/" "$work/run.in" > "$work/one.in"
tmax=$(sed -n 11p "$work/run.in" | awk '{print $1}')
nsteps=$(awk -v t="$tmax" -v d="$dt" 'BEGIN { n = 0; for (x = 1e-12; x < t; x += d) n++; print n }')

wall() {  # wall time of "$@" in the work folder
  local a b
  a=$(date +%s.%N)
  (cd "$work" && "$@" > out.txt 2> err.txt)
  b=$(date +%s.%N)
  echo "$b - $a" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

runs=() ones=() tprop=() bruns=() bones=()
before="${BEFORE:-}"
for r in $(seq "$reps"); do
  if [ -n "$before" ]; then
    bruns+=("$(wall "$before" < "$work/run.in")")
    bones+=("$(wall "$before" < "$work/one.in")")
  fi
  runs+=("$(wall "$tirk" < "$work/run.in")")
  grep -q "leaving chebyshev" "$work/out.txt" || { echo "cheb_peer.sh: tirk did not propagate" >&2; exit 1; }
  ones+=("$(wall "$tirk" < "$work/one.in")")
  wall /usr/bin/python3 "$peer/evolve.py" --params A --depth 3 --nk 3 > /dev/null
  tprop+=("$(grep '^RESULT' "$work/out.txt" | sed 's/.*"t_prop": *\([0-9.eE+-]*\).*/\1/')")
  echo "round $r (load $(cut -d' ' -f1 /proc/loadavg)): tirk run ${runs[-1]} 1 step ${ones[-1]}${before:+, before run ${bruns[-1]} 1 step ${bones[-1]}}, peer t_prop ${tprop[-1]}"
done
report() {  # name run-median one-step-median
  local per fixed
  per=$(echo "($2 - $3) / ($nsteps - 1)" | bc -l)
  fixed=$(echo "$3 - $per" | bc -l)
  printf '%-10s run %8.4f s  1 step %8.4f s  per step %8.4f s  fixed %8.4f s (%4.2f of the run)  peer t_prop / run %6.1f\n' \
    "$1" "$2" "$3" "$per" "$fixed" "$(echo "$fixed / $2" | bc -l)" "$(echo "$pt / $2" | bc -l)"
}
pt=$(median "${tprop[@]}")
echo "== Chebyshev transient of problem A, $nsteps steps ($(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg), OMP_NUM_THREADS=${OMP_NUM_THREADS:-unset})"
echo "peer t_prop: ${tprop[*]} (median $pt s)"
report tirk "$(median "${runs[@]}")" "$(median "${ones[@]}")"
[ -n "$before" ] && report before "$(median "${bruns[@]}")" "$(median "${bones[@]}")"
true
