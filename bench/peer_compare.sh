#!/usr/bin/env bash
# tirk against the independent peer HEOM (direct sparse LU, QuTiP) on the
# stationary state of problem A (an Anderson impurity between two
# Lorentzian leads, depth 3, three poles per lead): tirk and the peer run
# alternately, three times each, and the medians are compared.
#   tirk run    : the whole run of A_d3_nk3.in (wall time)
#   tirk fixed  : the same deck with a criterion the start already meets
#                 (everything but the solve's iterations: set-up, check of
#                 the expansion, right-hand side, report and files)
#   tirk solve  : run - fixed
#   peer solve  : the peer's own t_steady; peer run: its whole process
# Threads as the user would have them (OMP_NUM_THREADS unset) unless the
# caller sets OMP_NUM_THREADS.  BEFORE=<another tirk> times that binary
# too, in the same rounds (a build before a change, side by side).
# A peer run can take long: 45 min (t_steady 2662 s) on the shared 8-core
# development host at a load of about 20, against 0.27 s for tirk's run.
#   bash bench/peer_compare.sh [build-folder] [peer-folder]
# Relative folders are taken from the checkout; the peer defaults to
# ../shared/peer, the shared folder beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
peer="${2:-../shared/peer}"
case "$peer" in /*) ;; *) peer="$(pwd)/$peer" ;; esac
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
tirk="$build/tirk"
[ -x "$tirk" ] || { echo "peer_compare.sh: no tirk in $build" >&2; exit 1; }
[ -f "$peer/anderson.py" ] || { echo "peer_compare.sh: no peer in $peer" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$peer/A_d3_nk3.in" "$work/run.in"
sed 's/crit *= *1.0E-10/crit = 1.0E+10/' "$peer/A_d3_nk3.in" > "$work/fixed.in"
grep -q 'crit = 1.0E+10' "$work/fixed.in" || { echo "peer_compare.sh: no crit in the deck" >&2; exit 1; }

wall() {  # wall time of "$@" in the work folder
  local a b
  a=$(date +%s.%N)
  (cd "$work" && "$@" > out.txt 2> err.txt)
  b=$(date +%s.%N)
  echo "$b - $a" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

runs=() fixed=() psolve=() prun=() bruns=() bfixed=()
before="${BEFORE:-}"
for _ in 1 2 3; do
  if [ -n "$before" ]; then
    bruns+=("$(wall "$before" < "$work/run.in")")
    bfixed+=("$(wall "$before" < "$work/fixed.in")")
  fi
  runs+=("$(wall "$tirk" < "$work/run.in")")
  grep -q "TFQMR converged" "$work/out.txt" || { echo "peer_compare.sh: tirk did not converge" >&2; exit 1; }
  jl=$(grep -m1 -i "jleft" "$work/out.txt" || true)
  fixed+=("$(wall "$tirk" < "$work/fixed.in")")
  prun+=("$(wall /usr/bin/python3 "$peer/anderson.py" --params A --depth 3 --nk 3)")
  psolve+=("$(grep '^RESULT' "$work/out.txt" | sed 's/.*"t_steady": *\([0-9.eE+-]*\).*/\1/')")
  # each round as it ends (a peer run can take minutes on a loaded machine)
  echo "round ${#runs[@]}: tirk run ${runs[-1]} fixed ${fixed[-1]}${before:+, before run ${bruns[-1]} fixed ${bfixed[-1]}}, peer run ${prun[-1]} t_steady ${psolve[-1]}"
done
tr=$(median "${runs[@]}") tf=$(median "${fixed[@]}")
ts=$(echo "$tr - $tf" | bc -l)
pr=$(median "${prun[@]}") ps=$(median "${psolve[@]}")
echo "== problem A, depth 3, three poles ($(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg), OMP_NUM_THREADS=${OMP_NUM_THREADS:-unset})"
printf '%-28s %s\n' "tirk run [s]" "${runs[*]}" "tirk fixed [s]" "${fixed[*]}" "peer run [s]" "${prun[*]}" \
  "peer t_steady [s]" "${psolve[*]}"
printf '%-28s %10.4f\n' "tirk run, median" "$tr" "tirk fixed, median" "$tf" "tirk solve (run - fixed)" "$ts" \
  "peer t_steady, median" "$ps" "peer run, median" "$pr"
printf '%-28s %10.3f\n' "fixed / run" "$(echo "$tf / $tr" | bc -l)"
printf '%-28s %10.1f\n' "peer t_steady / tirk solve" "$(echo "$ps / $ts" | bc -l)" \
  "peer t_steady / tirk run" "$(echo "$ps / $tr" | bc -l)" "peer run / tirk run" "$(echo "$pr / $tr" | bc -l)"
echo "tirk: ${jl:-no jleft line}"
if [ -n "$before" ]; then
  br=$(median "${bruns[@]}") bf=$(median "${bfixed[@]}")
  echo "== before: $before"
  printf '%-28s %s\n' "run [s]" "${bruns[*]}" "fixed [s]" "${bfixed[*]}"
  printf '%-28s %10.4f\n' "run, median" "$br" "fixed, median" "$bf" "solve (run - fixed)" "$(echo "$br - $bf" | bc -l)"
  printf '%-28s %10.3f\n' "fixed / run" "$(echo "$bf / $br" | bc -l)"
  printf '%-28s %10.1f\n' "peer t_steady / solve" "$(echo "$ps / ($br - $bf)" | bc -l)"
fi
