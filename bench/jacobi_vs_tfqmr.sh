#!/usr/bin/env bash
# Steps and wall time of the stationary solve to crit 1e-10, TFQMR
# (methodss 2) against the block-Jacobi sweeps (methodss 4) and BiCG
# (methodss 0), in dense storage and, for TFQMR and Jacobi, in sparse
# storage, on one thread and on all cores, for
#   anderson-4  an Anderson impurity between two biased leads, ntier 4 (10 poles)
#   anderson-6  the same at ntier 6 (2 poles, to keep the hierarchy in memory)
#   twoorb-3    two spinful orbitals with repulsion and hopping (nrho 16), ntier 3
#   offcor-2    two spinful orbitals with an off-diagonal coupling matrix per
#   offcor-3    lead, three PFD poles, screened bath modes, ntier 2 and 3 (a
#               small hierarchy whose sweeps are mostly block solves)
# "steps" is the solver's own count from its IVOUTPUT line: products for
# TFQMR, sweeps for Jacobi (plus one residual product per 50 sweeps),
# iterations for BiCG; "wall" is the whole run.  A solver that the build
# refuses prints "refused", one that ends above crit "unconverged" (the
# sweep or product limit is maxit0 = 10000).  "bits" compares the run's
# IVOUTPUT line and saved state with the first thread count's run of the
# same problem, storage and solver: "same" or "DIFFER" (every thread count
# must give the same bits).
#   [THREADS="1 4"] [SOLVERS="4"] bench/jacobi_vs_tfqmr.sh [build dir] [problems...]
# THREADS: thread counts (default 1 and all cores); SOLVERS: methodss
# values (default 2 4 0).  Sparse Jacobi on one and four threads, before
# and after a change: THREADS="1 4" SOLVERS=4 ... offcor-2 offcor-3.
set -euo pipefail
build=${1:-build}
shift || true
problems=("$@")
[ ${#problems[@]} -gt 0 ] || problems=(anderson-4 anderson-6 twoorb-3)
threads_list=${THREADS:-"1 $(nproc)"}
solvers=${SOLVERS:-"2 4 0"}
tirk=$(cd "$build" && pwd)/tirk
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

deck() {  # problem methodss lsparse
  local tiers poles
  case $1 in
    anderson-*)
      tiers=${1#anderson-}
      poles=10
      [ "$tiers" -gt 4 ] && poles=2
      cat <<EOD
2
$tiers
$poles
1
2
2
4.0 4.0
0.5 0.5
0.4 0.4
0.2 0.2 -0.2 -0.2
10.0
0.01
&jobinfo psdjob = T lsparse = $3 /
&para1 eup = -0.6 edown = -1.2 uu = 2.0 /
EOD
      ;;
    twoorb-*)
      tiers=${1#twoorb-}
      cat <<EOD
2
$tiers
6
2
2
2
4.0 4.0
0.5 0.5 0.5 0.5
0.4 0.4
0.2 0.2 -0.2 -0.2
10.0
0.01
&jobinfo psdjob = T lsparse = $3 /
&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 u12 = 0.5 t12 = 0.2 /
EOD
      ;;
    offcor-*)
      tiers=${1#offcor-}
      cat <<EOD
2
$tiers
3
2
2
2
4.0 4.0
0.3 0.4 0.3 0.4
0.5 0.5
0.2 0.2 -0.2 -0.2
10.0
0.01
&jobinfo psdjob = F pfdjob = T lscreen = T lsparse = $3 /
&bathcorr offcor = T /
&coupling readcp = T readmat = T /
0.3 0.1
0.1 0.4
0.3 0.1
0.1 0.4
&para4 e1up = -1.42 e1down = -1.42 e2up = -1.43 e2down = -1.43 uu1 = 0.51 uu2 = 2.05 u12 = 0.36 t12 = 0.1 /
EOD
      ;;
    *)
      echo "jacobi_vs_tfqmr.sh: unknown problem $1" >&2
      exit 1
      ;;
  esac
  cat <<EOD
&method methodss = $2 /
&converge crit = 1e-10, maxit0 = 10000 /
&field fieldtype = 0 /
1.0 1.0 1.0 1.0
EOD
}

name() {
  case $1 in 0) echo BiCG ;; 2) echo TFQMR ;; 4) echo Jacobi ;; esac
}

printf "%-11s %-7s %-7s %7s %11s %9s %6s\n" problem storage solver threads steps wall/s bits
declare -A first
for p in "${problems[@]}"; do
  for threads in $threads_list; do
    for storage in dense sparse; do
      for m in $solvers; do
        [ "$storage" = sparse ] && [ "$m" = 0 ] && continue
        sp=F
        [ "$storage" = sparse ] && sp=T
        rm -rf "$dir/run" && mkdir "$dir/run"
        deck "$p" "$m" "$sp" > "$dir/run/in"
        t0=$(date +%s.%N)
        status=0
        (cd "$dir/run" && OMP_NUM_THREADS=$threads OMP_WAIT_POLICY=passive "$tirk" < in > out 2>&1) || status=$?
        t1=$(date +%s.%N)
        wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
        steps=$(awk '/ IVOUTPUT /{ n = $2 } END { print n }' "$dir/run/out")
        if [ -z "$steps" ]; then
          if grep -q "error!" "$dir/run/out"; then steps=refused; wall=-; else steps=failed; fi
        elif [ "$status" -eq 2 ]; then
          steps="$steps(unconverged)"
        fi
        key="$p $storage $m"
        sum=$(cat <(grep -a " IVOUTPUT " "$dir/run/out") "$dir"/run/*.st 2>/dev/null | md5sum | cut -c1-32)
        bits=same
        if [ -z "${first[$key]:-}" ]; then
          first[$key]=$sum
        elif [ "${first[$key]}" != "$sum" ]; then
          bits=DIFFER
        fi
        printf "%-11s %-7s %-7s %7s %11s %9s %6s\n" "$p" "$storage" "$(name "$m")" "$threads" "$steps" "$wall" "$bits"
      done
    done
  done
done
