#!/usr/bin/env bash
# Runs every benchmark binary of a build folder (default build-bench).
#   bash bench/run.sh [build-folder] [extra Google Benchmark options]
# The kernels run inside the threads of the hierarchy products, where BLAS
# runs single-threaded, so one thread is the fair comparison; set
# OMP_NUM_THREADS to override.  bench_rhs and bench_solve set their own
# thread counts (one thread and all cores) and report the load of the
# machine they ran on; they run with passive waiting threads, as tirk does.
# bench_sparse_rhs times the right-hand side in dense and in sparse storage
# (nrho 4 and 16, ntier 3 and 4) and gives the memory of each store.
# shared_machine.sh then times tirk itself next to one busy process,
# thread_fit.sh the default thread count against one thread and all cores
# (as found, next to one and four busy processes), and jacobi_vs_tfqmr.sh
# the stationary solvers against each other, then Jacobi alone on one and
# four threads on two small two-orbital hierarchies whose sweeps are mostly
# block solves (times, and the same bits on both).  peer_compare.sh (tirk
# against the independent peer, which needs python3-qutip) and
# cheb_peer.sh (the Chebyshev transient against the peer's propagation)
# are run by hand, and so is tfqmr_restart.sh (the stationary TFQMR solve of
# slow, plateau and rounding-floor decks and of the examples: products,
# restarts, time, status and final norm for one or more tirk binaries).
# bench_sparse prints the memory of dense and sparse storage and the largest
# stationary solve that fits in 16 GB in each before its product timings.
# bench_adiabatic sets the adiabatic hierarchy at ntier N (both forms of its
# tables) against the plain one at N + 1: set-up memory, product, solve.
# bench_chebyshev runs the Chebyshev transient of an Anderson impurity at
# ntier 4 (steps of 0.5 ps) against RK4 at 0.0025 ps: set-up, propagation
# times, evaluations and the differences of every common row.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
shift || true
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
found=0
for exe in "$build"/bench/bench_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe") (OMP_NUM_THREADS=$OMP_NUM_THREADS)"
  OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}" "$exe" "$@"
done
if [ "$found" -eq 0 ]; then
  echo "bench/run.sh: no benchmark binaries in $build/bench" >&2
  exit 1
fi
echo "== shared_machine.sh"
bash bench/shared_machine.sh "$build"
echo "== thread_fit.sh"
bash bench/thread_fit.sh "$build"
echo "== jacobi_vs_tfqmr.sh"
bash bench/jacobi_vs_tfqmr.sh "$build"
echo "== jacobi_vs_tfqmr.sh: Jacobi on 1 and 4 threads"
THREADS="1 4" SOLVERS=4 bash bench/jacobi_vs_tfqmr.sh "$build" offcor-2 offcor-3
