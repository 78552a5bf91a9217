#include "base/omp_env.hpp"

#include <omp.h>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/lines.hpp"

namespace tirk {

namespace {

// Address space that a thread of the run takes beside its share of the
// data.  The linear-algebra library (OpenBLAS) maps one work buffer of
// 32 << 22 bytes (its x86-64 build) for each thread of its own team and one
// for each thread that calls a level-3 routine (the hierarchy products do,
// from every thread), keeps them for the life of the process, and retries
// a refused map for ever; glibc reserves 64 MiB for each malloc arena.
constexpr int64_t kLibraryBuffer = int64_t{32} << 22;
constexpr int64_t kArena = int64_t{64} << 20;

// Bytes of address space left under the limit (ulimit -v), or -1 when
// there is no limit.
int64_t address_space_left() {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
  std::ifstream f("/proc/self/statm");
  int64_t pages = 0;
  f >> pages;
  const int64_t used = f ? pages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE)) : 0;
  return std::max<int64_t>(0, static_cast<int64_t>(r.rlim_cur) - used);
}

// The stack the runtime gives each thread it starts.
int64_t thread_stack_bytes() {
  pthread_attr_t a;
  size_t bytes = 8 << 20;
  if (::pthread_getattr_default_np(&a) == 0) {
    ::pthread_attr_getstacksize(&a, &bytes);
    ::pthread_attr_destroy(&a);
  }
  return static_cast<int64_t>(bytes);
}

// Makes the library map the buffers the run's threads ask of it now, while
// the address space is free: each thread of the team calls a level-3
// routine once, then the caller one large enough for the library to open
// its team (64^3 multiply-adds).  A map that the limit refuses later, once
// the hierarchy is stored, would never end; the buffers mapped here are
// used again by every later call.  At most 64 threads map theirs at once:
// the library's table holds 128 buffers, and past it the library takes an
// overflow path that crashed one run in two when 128 threads mapped theirs
// together.
void map_library_buffers(int threads) {
#pragma omp parallel num_threads(std::min(threads, 64))
  {
    const blas_cplx one(1.0, 0.0);
    blas_cplx c(0.0, 0.0);
    blas::zhemm('L', 'U', 1, 1, one, &one, 1, &one, 1, blas_cplx(0.0, 0.0), &c, 1);
  }
  constexpr int n = 64;
  std::vector<double> a(n * n, 0.0), c(n * n, 0.0);
  blas::dgemm('N', 'N', n, n, n, 1.0, a.data(), n, a.data(), n, 0.0, c.data(), n);
}

}  // namespace

int64_t thread_address_space(int threads, int procs, int64_t stack) {
  const int64_t team = std::clamp(procs, 1, std::max(threads, 1));
  return (threads + team) * kLibraryBuffer + (threads - 1) * stack + team * kArena;
}

int threads_in_address_space(int wanted, int procs, int64_t left, int64_t stack) {
  if (left < 0) return wanted;
  // Half of what is left stays for the hierarchy and its work.
  int n = std::max(wanted, 1);
  while (n > 1 && thread_address_space(n, procs, stack) > left / 2) --n;
  return n;
}

void get_omp_env(MatmodOmp& e) {
  const int64_t user = parse_thread_count(std::getenv("OMP_NUM_THREADS"));
  // Without a count from the user the run takes the idle cores only: a
  // thread on a core that another process keeps busy holds up every
  // barrier of its team.
  if (user == 0) omp_set_num_threads(default_threads());
  // The team asked for (the user's OMP_NUM_THREADS, which the runtime reads
  // as a negative or no count from 2^31 on, or the default) is capped
  // before the runtime starts one: it would make room for every thread
  // asked for (99999999 of them: gigabytes) or fail to start them.  No
  // parallel region runs before this one.
  int64_t asked = omp_get_max_threads();
  if (user > maxprocs) asked = std::max(asked, user);
  const int wanted = static_cast<int>(std::min<int64_t>(asked, maxprocs));
  // Under an address-space limit the team is also kept to the threads whose
  // library buffers fit in it (see map_library_buffers).
  const int64_t left = address_space_left();
  const int fit = threads_in_address_space(wanted, omp_get_num_procs(), left, thread_stack_bytes());
  omp_set_num_threads(fit);
  if (left >= 0) ::mallopt(M_ARENA_MAX, std::min(fit, omp_get_num_procs()));
#pragma omp parallel default(shared)
  {
    if (omp_get_thread_num() == 0) {
      e.nthreads_omp = omp_get_num_threads();
      e.nprocs_omp = omp_get_num_procs();
      e.maxt_omp = omp_get_max_threads();
      write_list_line("get_omp_env: number of threads = ", e.nthreads_omp);
      write_list_line("get_omp_env: number of procs   = ", e.nprocs_omp);
      write_list_line("get_omp_env: max thread number = ", e.maxt_omp);
      if (asked > maxprocs || e.nprocs_omp > maxprocs) {
        write_list_line("get_omp_env: warning! requested threads/procs exceed maxprocs");
        write_list_line("get_omp_env: maxprocs, nthreads, nprocs ", maxprocs,
                        std::max<int64_t>(asked, e.nthreads_omp), e.nprocs_omp);
        e.nthreads_omp = std::min(e.nthreads_omp, maxprocs);
        e.nprocs_omp = std::min(e.nprocs_omp, maxprocs);
        write_list_line("get_omp_env: clamped to nthreads = ", wanted);
      }
      if (fit < wanted) {
        write_list_line("get_omp_env: warning! the address-space limit (ulimit -v) leaves room for the work "
                        "buffers of ", fit, " threads");
        write_list_line("get_omp_env: clamped to nthreads = ", e.nthreads_omp);
      }
    }
  }
  // Every later parallel region runs with at most nthreads_omp threads, so
  // that each thread owns one slice of the per-thread arrays.
  omp_set_num_threads(e.nthreads_omp);
  // A library routine called outside a parallel region opens a team of its
  // own, sized by the caller's setting: no larger than the cores, where a
  // larger one only waits and takes more buffers (see LibraryTeam).
  library_team_cap = e.nthreads_omp > e.nprocs_omp ? e.nprocs_omp : 0;
  if (left >= 0) map_library_buffers(e.nthreads_omp);
  write_list_line("get_omp_env: check nthreads_omp ", e.nthreads_omp);
  write_list_line(e.nthreads_omp < 2 ? "get_omp_env: The code is running in serial mode "
                                     : "get_omp_env: The code is running in parallel mode ");
  line_writer().flush();
}

int64_t parse_thread_count(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  int64_t v = 0;
  int digits = 0;
  // A count beyond 64 bits stays at the largest one: it asks for more
  // threads than any machine has all the same.
  constexpr int64_t top = std::numeric_limits<int64_t>::max();
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    const int d = *text - '0';
    v = v > (top - d) / 10 ? top : 10 * v + d;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (digits == 0 || (*text != '\0' && *text != ',')) return 0;
  return v;
}

double busy_cores(const char* text) {
  if (text == nullptr) return -1.0;
  std::istringstream in(text);
  double l1 = 0.0, l5 = 0.0, l15 = 0.0;
  std::string tasks;
  if (!(in >> l1 >> l5 >> l15) || !std::isfinite(l1) || l1 < 0.0) return -1.0;
  double busy = l1;
  // "running/total": the running count includes this process
  long running = 0, total = 0;
  if ((in >> tasks) && std::sscanf(tasks.c_str(), "%ld/%ld", &running, &total) == 2 && running >= 1)
    busy = std::max(busy, static_cast<double>(running - 1));
  return busy;
}

int idle_cores(int ncores, double busy) {
  ncores = std::max(ncores, 1);
  if (!(busy >= 0.0)) return ncores;
  const double left = static_cast<double>(ncores) - std::floor(busy + 0.5);
  return static_cast<int>(std::clamp(left, 1.0, static_cast<double>(ncores)));
}

namespace {
int chosen_default_threads = 0;  // set_default_threads; 0: the idle cores
}

void set_default_threads(int n) { chosen_default_threads = n > 0 ? std::min(n, maxprocs) : 0; }

// The idle cores the first image of a run counted, handed to the image it
// restarts, so that both fit the same thread count however the load moves.
constexpr const char* kIdleHandedOver = "TIRK_IDLE_CORES";

int idle_threads() {
  static const int n = [] {
    const int64_t handed = parse_thread_count(std::getenv(kIdleHandedOver));
    // never more than the cores there are, however much was handed over
    const int ncores = std::min(omp_get_num_procs(), maxprocs);
    if (handed > 0) return static_cast<int>(std::min<int64_t>(handed, ncores));
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    const double busy = f ? busy_cores(line.c_str()) : -1.0;
    return std::min(idle_cores(omp_get_num_procs(), busy), ncores);
  }();
  return n;
}

int default_threads() { return chosen_default_threads > 0 ? chosen_default_threads : idle_threads(); }

int run_threads() {
  const int64_t user = parse_thread_count(std::getenv("OMP_NUM_THREADS"));
  return user > 0 ? static_cast<int>(std::min<int64_t>(user, maxprocs)) : default_threads();
}

namespace {

bool passive_restart_needed(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return false;
  if (argv == nullptr || argv[0] == nullptr) return false;
  return run_threads() > 1;
}

// Standard input becomes an in-memory file holding `text` from its start
// (not closed on exec, so the new image reads it as its deck).  False, with
// standard input as it was, when that cannot be done.
bool deck_on_standard_input(const std::string& text) {
  const int fd = memfd_create("tirk-deck", 0);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool ok = done == text.size() && ::lseek(fd, 0, SEEK_SET) == 0 && ::dup2(fd, 0) == 0;
  if (fd != 0) ::close(fd);  // fd 0 itself when standard input was closed
  return ok;
}

}  // namespace

void ensure_passive_wait(char** argv) {
  if (!passive_restart_needed(argv)) return;
  // The variable is set before the new image starts, so it never restarts
  // itself twice.
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the run goes on as it is (only its threads spin).
}

void ensure_passive_wait(char** argv, const std::string& deck_text) {
  if (!passive_restart_needed(argv)) return;
  if (!deck_on_standard_input(deck_text)) return;
  if (setenv(kIdleHandedOver, std::to_string(idle_threads()).c_str(), 1) != 0) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the deck is in memory already, the run goes on as it is.
  unsetenv("OMP_WAIT_POLICY");
  unsetenv(kIdleHandedOver);
}

void LibraryTeam::hold() {
  if (omp_in_parallel()) return;
  const int n = omp_get_max_threads();
  if (n > library_team_cap) {
    saved_ = n;
    omp_set_num_threads(library_team_cap);
  }
}

void LibraryTeam::release() { omp_set_num_threads(saved_); }

OneLibraryThread::OneLibraryThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }

OneLibraryThread::~OneLibraryThread() { omp_set_num_threads(saved_); }

}  // namespace tirk
