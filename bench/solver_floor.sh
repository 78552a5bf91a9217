#!/usr/bin/env bash
# Stationary TFQMR solves whose criterion lies at or below the rounding
# floor of the true residual, and one whose rates span five decades: wall
# time, products (the IVOUTPUT count), restarts, exit status and the final
# norm, for one tirk binary or two side by side (before and after a change).
#   floor-30     two spinless orbitals, three leads, dense, crit 1e-30
#   floor-300-d  the default example, dense, crit 1e-300, maxit0 1e5
#   floor-300-s  the same in sparse storage
#   fano-scaled  one level (U 2.605 meV) between leads at kT 0.054 and 0.28
#                meV, Pade plus the Fano fit of table 2, lscale, sparse,
#                crit 1e-8
#   bench/solver_floor.sh build/tirk [other/tirk]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/solver_floor.sh TIRK [TIRK2]" >&2; exit 1; }
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}" OMP_WAIT_POLICY=passive
example=$(cat examples/single_level_bias.in)
three_lead='2
3
2
2
1
3
1.0 0.8 1.2
0.04 0.01 0.02 0.05 0.03 0.03
0.05 0.07 0.04
0.12 -0.08 0.02
1.0
0.01
&jobinfo psdjob = T, lanahs = F /
&units funits = 1 /
&spin3d lspin3d = F /
&method methodss = 2 /
&converge crit = 1.0E-30 /
&para3 engy01 = -0.05, engy02 = 0.08, u12 = 0.2, t12 = 0.03 /
&field fieldtype = 0 /
0.0 0.0 0.0'
fano='2
3
2
1
2
2
50.0 50.0
0.6 0.6
0.054 0.28
0.2 0.2 -0.2 -0.2
10.0
0.01
&jobinfo psdfff = T, itype_fff = 2, lscale = T, lsparse = T /
&units funits = 1 /
&para1 eup = 0.3, edown = -2.3, uu = 2.605 /
&converge crit = 1.0E-8 /
&field fieldtype = 0 /
0.0 0.0 0.0 0.0'
deck() {
  case $1 in
    floor-30) echo "$three_lead" ;;
    floor-300-d) echo "$example"; echo "&converge maxit0 = 100000, crit = 1.0E-300 /" ;;
    floor-300-s) echo "$example" | sed 's/psdjob = T/psdjob = T, lsparse = T/'
                 echo "&converge maxit0 = 100000, crit = 1.0E-300 /" ;;
    fano-scaled) echo "$fano" ;;
  esac
}
printf '%-12s %-28s %8s %8s %8s %6s %s\n' problem binary wall products restarts status "final norm"
for p in floor-30 floor-300-d floor-300-s fano-scaled; do
  for exe in "$@"; do
    dir=$(mktemp -d)
    deck "$p" > "$dir/deck"
    t0=$(date +%s.%N)
    bin=$(realpath "$exe")
    set +e
    (cd "$dir" && "$bin" < deck > report 2> /dev/null)
    status=$?
    set -e
    t1=$(date +%s.%N)
    products=$(awk '/^ IVOUTPUT/ {print $2; exit}' "$dir/report")
    restarts=$(grep -c "TFQMR restarted after" "$dir/report" || true)
    fin=$(awk '/solve_tfqmr: final norm/ {print $4}' "$dir/report" | tail -1)
    printf '%-12s %-28s %8.2f %8s %8s %6s %s\n' "$p" "$exe" "$(echo "$t1 - $t0" | bc)" "$products" "$restarts" "$status" "$fin"
    rm -rf "$dir"
  done
done
