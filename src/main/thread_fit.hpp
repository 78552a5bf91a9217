// How many threads a run's hierarchy pays for.  A team costs a wake-up and a
// barrier per parallel phase; a small hierarchy's phases are over before the
// team is awake, and on a machine other processes share, a thread that
// waits for its core holds up every barrier.  So a run whose user set no
// OMP_NUM_THREADS takes one thread per `work_per_thread` of its product,
// at most the idle cores (every core for a heavy product), and a run on one
// thread needs no restart for the threads' wait policy.  Decided from the deck head before anything else;
// the restarted image takes the idle cores the first one counted, so both decide the same.
#pragma once

#include <string>

namespace tirk {

// Work of one product of the hierarchy the deck head asks for (init, ntier,
// nmats, norbs, nspin, nalf: the first item of each of the first six lines
// that are not blank), in multiply-adds: ADOs x nrho^2 x (dissipation modes
// + nrho), the ADOs as the hierarchy's own estimate of its tiers counts
// them (nmats + 1 poles per lead).  -1 when the head does not read (the
// run then reports the fault itself).
double deck_product_work(const std::string& deck_text);

// Multiply-adds of one product that pay for one more thread: an Anderson
// impurity between two leads at ntier 3 with three poles (about 2e5) runs
// no faster on two threads than on one.
inline constexpr double work_per_thread = 1.5e5;

// A product this large takes every core, busy or not: each step is long
// enough that a thread waiting for its core holds up the team far less than
// the larger share of the machine gains (ntier 6, two poles, about 5e7:
// all cores took 0.3 to 0.43 of one thread's time at loads of 16 to 20,
// with one and with four more busy processes).
inline constexpr double heavy_work = 2.0e7;

// Threads for a product of `work`: one per work_per_thread, at least 1, at
// most `idle` (the idle cores), or `ncores` for heavy work; an unknown work
// (< 0) takes `idle`.
int threads_for_work(double work, int idle, int ncores);

// Sets the default thread count of this run from its deck and the machine.
void fit_threads_to_deck(const std::string& deck_text);

}  // namespace tirk
