#include "base/omp_env.hpp"

#include <omp.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Bytes of address space the process has mapped, from /proc/self/statm by
// plain reads: it is also asked before the program's static objects (its
// streams) are made (load_library_on_one_thread).
int64_t address_space_used() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  int64_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = 10 * pages + (text[i] - '0');
  return pages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

// The address-space limit (ulimit -v) in bytes, or -1 when there is none.
int64_t address_space_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0 || !address_space_limited(r.rlim_cur)) return -1;
  return static_cast<int64_t>(r.rlim_cur);
}

// Bytes of address space left under the limit (ulimit -v), or -1 when
// there is no limit.
int64_t address_space_left() {
  const int64_t limit = address_space_limit();
  return limit < 0 ? -1 : std::max<int64_t>(0, limit - address_space_used());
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

// OMP_NUM_THREADS as the user left it, while load_library_on_one_thread
// holds it at 1 (the text stays where the environment had it).
bool library_load_held = false;
const char* user_thread_setting = nullptr;

}  // namespace

bool address_space_limited(uint64_t bytes) {
  // 2^47 bytes (128 TiB): the address space the kernel gives a process's
  // maps on x86-64 unless it asks for more; a limit at or beyond it never
  // refuses one
  constexpr uint64_t addressable = uint64_t{1} << 47;
  return bytes != RLIM_INFINITY && bytes < addressable;
}

namespace {

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace

void load_library_on_one_thread() {
  const int64_t limit = address_space_limit();
  if (limit < 0) return;
  // The library's start maps one buffer; the first call of the run's one
  // thread maps its own, with a malloc arena beside it.
  const int64_t least = address_space_used() + thread_address_space(1, 1, 0);
  if (limit < least) {
    // The report's stop line, and the same on standard error when that is
    // another file; written by plain writes (the streams are not made yet)
    // before the library starts, which would retry the refused map for ever.
    const std::string why = "tirk: error! the address-space limit (ulimit -v) of " + std::to_string(limit >> 10) +
                            " KiB leaves no room for the work buffers of the linear-algebra library (" +
                            std::to_string(least >> 10) + " KiB needed for one thread); the run stops";
    write_all(1, " " + why + "\n");
    struct stat o {}, e {};
    const bool same = ::fstat(1, &o) == 0 && ::fstat(2, &e) == 0 && o.st_dev == e.st_dev && o.st_ino == e.st_ino;
    if (!same) write_all(2, why + "\n");
    std::_Exit(1);
  }
  user_thread_setting = std::getenv("OMP_NUM_THREADS");
  if (::setenv("OMP_NUM_THREADS", "1", 1) == 0) library_load_held = true;
}

void put_back_thread_setting() {
  if (!library_load_held) return;
  library_load_held = false;
  if (user_thread_setting != nullptr)
    ::setenv("OMP_NUM_THREADS", user_thread_setting, 1);
  else
    ::unsetenv("OMP_NUM_THREADS");
}

int with_full_stacks(int (*job)(void*), void* arg) {
  constexpr size_t full = size_t{8} << 20;
  rlimit r{};
  if (::getrlimit(RLIMIT_STACK, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= full) return job(arg);
  pthread_attr_t a;
  if (::pthread_attr_init(&a) != 0) return job(arg);
  ::pthread_attr_setstacksize(&a, full);
  // the OpenMP runtime starts its threads with the default attributes
  ::pthread_setattr_default_np(&a);
  struct Call {
    int (*job)(void*);
    void* arg;
    int result;
  } call{job, arg, 0};
  pthread_t t;
  const bool started = ::pthread_create(
                           &t, &a,
                           [](void* c) -> void* {
                             auto* k = static_cast<Call*>(c);
                             k->result = k->job(k->arg);
                             return nullptr;
                           },
                           &call) == 0;
  ::pthread_attr_destroy(&a);
  if (!started) return job(arg);
  ::pthread_join(t, nullptr);
  return call.result;
}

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
      const bool over = asked > maxprocs || e.nprocs_omp > maxprocs;
      if (over) {
        // the count asked for as the team size it stands for, a 32-bit
        // count (one asked beyond 2^31 - 1 shows as 2147483647)
        const int32_t nthreads = static_cast<int32_t>(
            std::min<int64_t>(std::max<int64_t>(asked, e.nthreads_omp), std::numeric_limits<int32_t>::max()));
        write_list_line("get_omp_env: warning! requested threads/procs exceed maxprocs");
        write_list_line("get_omp_env: maxprocs, nthreads, nprocs ", maxprocs, nthreads, e.nprocs_omp);
        e.nthreads_omp = std::min(e.nthreads_omp, maxprocs);
        e.nprocs_omp = std::min(e.nprocs_omp, maxprocs);
      }
      if (fit < wanted)
        write_list_line("get_omp_env: warning! the address-space limit (ulimit -v) leaves room for the work "
                        "buffers of ", fit, " threads");
      // the count the run uses, after both caps
      if (over || fit < wanted) write_list_line("get_omp_env: clamped to nthreads = ", e.nthreads_omp);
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
