#!/bin/sh
# Wall time and steps of the stationary solve to crit 1e-10 for an Anderson
# impurity between two biased leads at ntier 4, TFQMR (methodss 2) against
# the block-Jacobi sweeps (methodss 4), on one thread and on all cores.
#   bench/jacobi_vs_tfqmr.sh <build dir>
set -e
build=${1:-build}
tirk=$(cd "$build" && pwd)/tirk
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
deck() {
  cat <<EOD
2
4
10
1
2
2
4.0 4.0
0.5 0.5
0.4 0.4
0.2 0.2 -0.2 -0.2
10.0
0.01
&jobinfo psdjob = T /
&para1 eup = -0.6 edown = -1.2 uu = 2.0 /
&method methodss = $1 /
&converge crit = 1e-10, maxit0 = 40000 /
&field fieldtype = 0 /
1.0 1.0 1.0 1.0
EOD
}
for threads in 1 $(nproc); do
  for m in 2 4; do
    deck $m > "$dir/in"
    t0=$(date +%s.%N)
    (cd "$dir" && OMP_NUM_THREADS=$threads OMP_WAIT_POLICY=passive "$tirk" < in > out)
    t1=$(date +%s.%N)
    steps=$(grep -E "TFQMR converged after|JACOBI converged after|CPU time for TFQMR|leaving solve_jacobi|nthreads" "$dir/out" | tr -s " " | tr "\n" ";")
    echo "threads $threads methodss $m wall $(echo "$t1 - $t0" | bc) s : $steps"
  done
done
