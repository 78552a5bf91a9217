#!/usr/bin/env bash
# The stationary TFQMR solve before and after a change of its restart rule:
# for each deck and binary the wall time, the products (the IVOUTPUT
# count), the restarts, the exit status and the final norm.
#   five-lead-s/-d  an Anderson level (U 1.5 meV) between five leads of
#                   linewidths 0.001 to 0.15 meV at kT 0.01 to 0.02 meV,
#                   crit 1e-12, sparse and dense: slow runs that each gain
#                   less than a factor 2
#   fam<k>-s/-d     eight variants of it (kT 0.005 to 0.01 or 0.01 to 0.02
#                   meV, linewidths 0.001 to 0.3 or 0.001 to 0.1 meV, nmats 2
#                   or 3), in both storages
#   psdfff-d/-s     one level (U 2.605 meV) between leads at kT 0.054 and
#                   0.28 meV, Pade plus the Fano fit of table 2, lscale,
#                   crit 1e-8: long plateaus of the Krylov runs
#   psdfff-u132     the same scheme at U 1.32 meV, kT 0.194 and 0.071 meV,
#                   nmats 4, dense
#   fano-scaled     the same scheme at W 50 meV, linewidths 0.6 meV, levels
#                   0.3 and -2.3 meV, sparse (a short solve, 350 products)
#   floor-30-d/-s   two spinless orbitals, three leads, crit 1e-30 (below
#                   the rounding floor: must end early, status 2)
#   floor-300-d/-s  the default example at crit 1e-300, maxit0 1e5
#   ex-<name>       every example deck that runs TFQMR, as given and (-x)
#                   in the other storage where the deck allows it
# Usage: bench/tfqmr_restart.sh TIRK [TIRK2 ...]   (e.g. an older build
# beside build/tirk; OMP_NUM_THREADS defaults to 2)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/tfqmr_restart.sh TIRK [TIRK2 ...]" >&2; exit 1; }
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}" OMP_WAIT_POLICY=passive
five_lead=$(cat tests/decks/tfqmr_five_lead_sparse.in)
# variant k = 1..8 of the five-lead deck: temperatures, linewidths, nmats
family() {
  local k=$(( ${1#fam} - 1 ))
  local kts=("0.005 0.005 0.008 0.01 0.005" "0.02 0.015 0.02 0.01 0.02")
  local gams=("0.3 0.001 0.02 0.005 0.04" "0.05 0.002 0.1 0.001 0.01")
  echo "$five_lead" | sed -e "3s/.*/$(( 2 + k % 2 ))/" -e "8s/.*/${gams[$(( k / 2 % 2 ))]}/" \
    -e "9s/.*/${kts[$(( k / 4 ))]}/"
}
psdfff() { # nmats temperatures para1 lsparse
  printf '2\n3\n%s\n1\n2\n2\n9.164 18.477\n0.287 0.102\n%s\n-0.038 -0.327 0.163 0.807\n10.0\n0.01\n' "$1" "$2"
  echo "&jobinfo psdfff = T itype_fff = 2 lscale = T lscreen = F ltrun_der = F lsparse = $4 /"
  echo '&units funits = 1 /'
  echo '&method methodss = 2 /'
  echo '&converge crit = 1.0e-8 maxit0 = 20000 /'
  echo "&para1 $3 /"
  echo '&field fieldtype = 0 /'
  echo '0.0 0.0 0.0 0.0'
}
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
&converge maxit0 = 100000, crit = 1.0E-30 /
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
example=$(cat examples/single_level_bias.in)
# the examples whose job solves for a stationary state (init 0, 2, 3 or 5)
# with TFQMR (no methodss 0 or 4)
tfqmr_examples=$(for f in $(grep -L -E 'methodss *= *[04]' examples/*.in); do
  awk 'NR == 1 && $1 ~ /^[0235]$/ {print FILENAME}' "$f"; done)
# the deck in the other storage: lsparse flipped, or added to jobinfo
other_storage() {
  if grep -q -E 'lsparse *= *[Tt]' "$1"; then sed -E 's/lsparse *= *[Tt]/lsparse = F/' "$1"
  elif grep -q -E 'lsparse *= *[Ff]' "$1"; then sed -E 's/lsparse *= *[Ff]/lsparse = T/' "$1"
  else sed -E 's/^(&jobinfo[^/]*)\//\1 lsparse = T \//' "$1"; fi
}
deck() {
  case $1 in
    five-lead-s) echo "$five_lead" ;;
    five-lead-d) echo "$five_lead" | sed 's/lsparse = T/lsparse = F/' ;;
    fam*) family "${1%-?}" | if [ "${1##*-}" = d ]; then sed 's/lsparse = T/lsparse = F/'; else cat; fi ;;
    psdfff-d) psdfff 2 '0.054 0.28' 'eup = 0.345 edown = -1.104 uu = 2.605' F ;;
    psdfff-s) psdfff 2 '0.054 0.28' 'eup = 0.345 edown = -1.104 uu = 2.605' T ;;
    psdfff-u132) psdfff 4 '0.194 0.071' 'eup = 0.345 edown = -1.104 uu = 1.32' F ;;
    fano-scaled) echo "$fano" ;;
    floor-30-d) echo "$three_lead" ;;
    floor-30-s) echo "$three_lead" | sed 's/lanahs = F/lanahs = F, lsparse = T/' ;;
    floor-300-d) echo "$example"; echo "&converge maxit0 = 100000, crit = 1.0E-300 /" ;;
    floor-300-s) echo "$example" | sed 's/psdjob = T/psdjob = T, lsparse = T/'
                 echo "&converge maxit0 = 100000, crit = 1.0E-300 /" ;;
    ex-*) cat "examples/${1#ex-}" ;;
  esac
}
problems="five-lead-s five-lead-d $(for k in 1 2 3 4 5 6 7 8; do echo fam$k-s fam$k-d; done) psdfff-d psdfff-s psdfff-u132 fano-scaled floor-30-d floor-30-s floor-300-d floor-300-s"
for f in $tfqmr_examples; do
  b=$(basename "$f" .in)
  problems="$problems ex-$b.in ex-$b.in-x"
done
printf '%-34s %-24s %8s %8s %8s %6s %s\n' problem binary wall products restarts status "final norm"
for p in $problems; do
  for exe in "$@"; do
    dir=$(mktemp -d)
    name=${p%-x}
    if [ "$name" != "$p" ]; then other_storage "examples/${name#ex-}" > "$dir/deck"; else deck "$p" > "$dir/deck"; fi
    sed -i 's/@FREQ@/-1/' "$dir/deck"  # the spectral example at one frequency
    bin=$(realpath "$exe")
    t0=$(date +%s.%N)
    set +e
    (cd "$dir" && timeout 900 "$bin" < deck > report 2> /dev/null)
    status=$?
    set -e
    t1=$(date +%s.%N)
    products=$(awk '/^ IVOUTPUT/ {print $2; exit}' "$dir/report")
    restarts=$(grep -c "TFQMR restarted after" "$dir/report" || true)
    fin=$(awk '/solve_tfqmr: final norm/ {print $4}' "$dir/report" | tail -1)
    printf '%-34s %-24s %8.2f %8s %8s %6s %s\n' "$p" "$exe" "$(echo "$t1 - $t0" | bc)" "${products:--}" "$restarts" "$status" "${fin:--}"
    rm -rf "$dir"
  done
done
