// Thread environment.
//
// The thread count is read once at start-up (get_omp_env), clamped to
// maxprocs (and, under an address-space limit, to the threads whose library
// buffers it holds) and fixed for every later parallel region, so that
// thread k owns slice k+1 of every per-thread array.  The count lives here, in the lowest
// layer, so that every folder can size its threads without knowing the rest
// of the run's state; the form that takes the whole state is a template for
// the same reason.  Per-thread work belongs to the solver or product that
// uses it, sized by this count.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/array.hpp"

namespace tirk {

inline constexpr int maxprocs = 128;

// Thread environment.
struct MatmodOmp {
  int32_t nthreads_omp = 0, nprocs_omp = 0, maxt_omp = 0;
};

void get_omp_env(MatmodOmp& e);

template <class St>
void get_omp_env(St& s) {
  get_omp_env(s.matmod_omp);
}

}  // namespace tirk

namespace tirk {

// Makes threads that wait at a barrier sleep instead of spinning, unless the
// user chose a wait policy (OMP_WAIT_POLICY or GOMP_SPINCOUNT).  Spinning
// threads take the cores of other processes, and a thread that shares its
// core then holds up every barrier of its team: on a shared machine a run on
// all cores became several times slower than on one.  The OpenMP runtime
// reads the policy once, before main starts, so the program runs itself
// again with OMP_WAIT_POLICY=passive set; it is called first in main,
// before standard input is read.  Returns only when no restart is needed or
// the restart failed (the run then goes on with the runtime's default).
// Returns at once, without a restart, when the run will use one thread
// (run_threads() == 1): a lone thread never waits at a barrier.
void ensure_passive_wait(char** argv);
// The same for a run whose deck `deck_text` was read already: the new image
// finds the same text on its standard input (an in-memory file).
void ensure_passive_wait(char** argv, const std::string& deck_text);

// Sets what default_threads() returns (n >= 1; n <= 0 goes back to the
// idle cores): the run's choice from the size of its hierarchy.  An
// explicit OMP_NUM_THREADS still wins.
void set_default_threads(int n);

// Threads a run uses: the first value of OMP_NUM_THREADS when the user set
// one, else default_threads().
int run_threads();

// Threads of a run whose user set no OMP_NUM_THREADS: the count set by
// set_default_threads, else idle_threads().
int default_threads();

// The machine's idle cores: idle_cores of the processors this process may
// use and the load in /proc/loadavg, at most maxprocs; in a restarted image
// the count the first one handed over (TIRK_IDLE_CORES), at most the
// processors and maxprocs.  Read once per process.
int idle_threads();

// The first value of an OMP_NUM_THREADS text ("4" or "4,2"); 0 when it
// holds no positive count.  A count of any length is read (2147483648 and
// more, which the OpenMP runtime reads as a negative or no count), the
// largest int64_t standing for one beyond it.
int64_t parse_thread_count(const char* text);

// Whether an address-space limit (ulimit -v, getrlimit's rlim_cur) of
// `bytes` bounds anything: a limit at or beyond the 2^47 bytes in which the
// kernel places a process's maps on x86-64 is none (2^54, or 2^63 and
// more, which does not even fit a signed count).
bool address_space_limited(uint64_t bytes);

// The start of the linear-algebra library under an address-space limit.
// OpenBLAS maps a work buffer (128 MiB) for each thread its own team may
// have as the program loads (OMP_NUM_THREADS of them, else one per
// processor) and retries a map that the limit refuses for ever: under
// ulimit -v 1 GiB on 8 cores a run spun without end before main.  tirk
// links the library into the program and calls load_library_on_one_thread
// from a constructor that runs before the library's own: under a limit it
// sets OMP_NUM_THREADS to 1 for that start, so one buffer is mapped (the
// OpenMP runtime, a shared library, has read the user's setting already),
// and the buffers of the run's threads are mapped once their count is
// fixed, within the limit (get_omp_env).  When the limit leaves no room
// even for the buffers of one thread, it writes a stop line and ends the
// process with status 1 instead.  put_back_thread_setting, first in main,
// gives OMP_NUM_THREADS back its value (or its absence).
void load_library_on_one_thread();
void put_back_thread_setting();

// Stacks of the standard 8 MiB under a smaller stack limit (ulimit -s):
// a batch system's limit of some KiB ended runs in a segmentation fault
// (the stack limit also sets the stack of each thread the OpenMP runtime
// starts).  When the limit is below 8 MiB, with_full_stacks makes 8 MiB
// the stack of every thread started from then on and runs `job` on a
// thread of its own with that stack (a thread's stack is mapped memory,
// beyond the limit of the process's first stack); otherwise, or when no
// such thread can be started, it runs `job` where it is.  Returns what
// `job` returns.
int with_full_stacks(int (*job)(void*), void* arg);

// Address space a run of `threads` threads takes beside its data on a
// machine of `procs` processors, given the stack of a thread: the
// linear-algebra library's work buffers (one for each thread, one for each
// thread of the library's own team), the stacks, the malloc arenas.
int64_t thread_address_space(int threads, int procs, int64_t stack);
// The threads, at most `wanted` and at least 1, whose address space takes
// at most half of the `left` bytes an address-space limit (ulimit -v)
// leaves; `wanted` when there is no limit (left < 0).
int threads_in_address_space(int wanted, int procs, int64_t left, int64_t stack);

// The busy cores /proc/loadavg shows: the larger of the one-minute load
// average and the tasks runnable right now less this one (the average
// lags a process that started in the last minute).  -1 when unreadable.
double busy_cores(const char* loadavg_text);

// Cores left for a run: ncores less the busy ones (rounded), at least 1.
// An unreadable load (busy < 0) leaves every core.
int idle_cores(int ncores, double busy);

// While it lives, the threads a library may use (OpenBLAS's OpenMP build,
// LAPACK on it) from the calling thread: one.  Such a library sizes its
// team by the caller's thread setting and splits its sums by the team's
// size, so a result that every later step reads (an eigen-decomposition)
// would follow the run's thread count.  Puts the previous setting back.
class OneLibraryThread {
 public:
  OneLibraryThread();
  ~OneLibraryThread();
  OneLibraryThread(const OneLibraryThread&) = delete;
  OneLibraryThread& operator=(const OneLibraryThread&) = delete;

 private:
  int saved_;
};

// Held by every BLAS and LAPACK wrapper (base/blas_lapack.hpp): outside a
// parallel region, the team the library opens for the call has at most
// min(nthreads_omp, processors) threads (set by get_omp_env).  The OpenMP
// build of OpenBLAS sizes its team by the caller's thread setting at every
// call (so openblas_set_num_threads would not hold), and maps a work buffer
// for each thread of it: 64 threads asked for on 8 cores took 8 GB of
// address space for a 64 x 64 product and, under a limit, retried the
// refused map for ever.  Inside an active region the library runs on its
// caller's thread and nothing is changed.
//
// Whether a hold can ever act is decided once, by get_omp_env: only a run
// of more threads than processors needs it (library_team_cap > 0), so that
// the calls of the hierarchy products pay one load and branch.
inline int library_team_cap = 0;  // the cap of a hold; 0: never held

class LibraryTeam {
 public:
  LibraryTeam() {
    if (library_team_cap > 0) hold();
  }
  ~LibraryTeam() {
    if (saved_ > 0) release();
  }
  LibraryTeam(const LibraryTeam&) = delete;
  LibraryTeam& operator=(const LibraryTeam&) = delete;

 private:
  void hold();
  void release();
  int saved_ = 0;
};

}  // namespace tirk
