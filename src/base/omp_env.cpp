#include "base/omp_env.hpp"

#include <omp.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/lines.hpp"

namespace tirk {

void get_omp_env(MatmodOmp& e) {
  // Without a count from the user the run takes the idle cores only: a
  // thread on a core that another process keeps busy holds up every
  // barrier of its team.
  if (parse_thread_count(std::getenv("OMP_NUM_THREADS")) == 0) omp_set_num_threads(default_threads());
  // The team asked for (the user's OMP_NUM_THREADS as the runtime read it,
  // or the default) is capped before the runtime starts one: it would make
  // room for every thread asked for (99999999 of them: gigabytes) or fail
  // to start them.  No parallel region runs before this one.
  const int asked = omp_get_max_threads();
  if (asked > maxprocs) omp_set_num_threads(maxprocs);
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
        write_list_line("get_omp_env: maxprocs, nthreads, nprocs ", maxprocs, std::max(asked, e.nthreads_omp),
                        e.nprocs_omp);
        e.nthreads_omp = std::min(e.nthreads_omp, maxprocs);
        e.nprocs_omp = std::min(e.nprocs_omp, maxprocs);
        write_list_line("get_omp_env: clamped to nthreads = ", e.nthreads_omp);
      }
    }
  }
  // Every later parallel region runs with at most nthreads_omp threads, so
  // that each thread owns one slice of the per-thread arrays.
  omp_set_num_threads(e.nthreads_omp);
  write_list_line("get_omp_env: check nthreads_omp ", e.nthreads_omp);
  write_list_line(e.nthreads_omp < 2 ? "get_omp_env: The code is running in serial mode "
                                     : "get_omp_env: The code is running in parallel mode ");
  line_writer().flush();
}

int parse_thread_count(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  long v = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9' && digits < 9; ++text, ++digits) v = 10 * v + (*text - '0');
  while (*text == ' ' || *text == '\t') ++text;
  if (digits == 0 || digits == 9 || (*text != '\0' && *text != ',')) return 0;
  return static_cast<int>(v);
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
    const int handed = parse_thread_count(std::getenv(kIdleHandedOver));
    // never more than the cores there are, however much was handed over
    const int ncores = std::min(omp_get_num_procs(), maxprocs);
    if (handed > 0) return std::min(handed, ncores);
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
  const int user = parse_thread_count(std::getenv("OMP_NUM_THREADS"));
  return user > 0 ? user : default_threads();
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

OneLibraryThread::OneLibraryThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }

OneLibraryThread::~OneLibraryThread() { omp_set_num_threads(saved_); }

}  // namespace tirk
