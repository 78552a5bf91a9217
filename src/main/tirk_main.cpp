// Process entry of tirk: the run reads its deck from standard input and
// takes no arguments (given any, or a terminal on standard input, it says
// how to run it and exits with status 1).  The deck is read whole first;
// its hierarchy's size caps the default thread count, and a run on more
// than one thread makes its threads wait passively (the program runs itself
// again for that, with the deck handed over on standard input).  A failed
// check ends the run through stop_run(), which surfaces here as StopRun and
// becomes the exit status; any other failure of the program's own (an
// exception) becomes a stop line and status 1.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "base/lines.hpp"
#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/report.hpp"
#include "main/thread_fit.hpp"
#include "main/tirk.hpp"

namespace {

// tirk takes no arguments, and a deck typed at a terminal is not a way to
// run it: either says how to run it (on standard error) instead of waiting.
bool misused(int argc) {
  const bool args = argc > 1, terminal = ::isatty(0) == 1;
  if (!args && !terminal) return false;
  std::fputs(args ? "tirk: tirk takes no arguments; it reads its input deck from standard input:\n"
                  : "tirk: standard input is a terminal; tirk reads its input deck from standard input:\n",
             stderr);
  std::fputs("tirk:     tirk < deck.in > report.txt\n", stderr);
  return true;
}

// Which of the standard descriptors 0, 1 and 2 the run was started without.
// Each closed one is opened on /dev/null before any file is opened: a file
// opened later would otherwise take its number, and the report or the stop
// lines would go into the lock file or a time series.  False when one cannot
// be filled.
bool fill_standard_descriptors(std::array<bool, 3>& closed) {
  for (int fd = 0; fd < 3; ++fd) {
    closed[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed[fd]) continue;
    // the lowest free number is fd itself: the ones below it are open now
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      return false;
    }
  }
  return true;
}

// The deck from standard input, or a stop with the reason when it cannot be
// had: before the banner, so nothing of it is echoed.
std::string standard_input_deck(bool closed) {
  std::string deck;
  const std::string why = closed ? "standard input is closed; tirk reads its input deck from standard input"
                                 : tirk::read_deck(0, deck);
  if (!why.empty()) {
    tirk::report().w("tirk: error! " + why);
    tirk::stop_run();
  }
  return deck;
}

// The job, on stacks of the standard size whatever the stack limit
// (base/omp_env.hpp: with_full_stacks); what it throws is thrown here.
void run_job(const std::string& deck) {
  struct Job {
    const std::string* deck;
    std::exception_ptr failure;
  } job{&deck, nullptr};
  tirk::with_full_stacks(
      [](void* p) {
        auto* j = static_cast<Job*>(p);
        try {
          tirk::run_tirk(*j->deck);
        } catch (...) {
          j->failure = std::current_exception();
        }
        return 0;
      },
      &job);
  if (job.failure) std::rethrow_exception(job.failure);
}

// Runs before the linear-algebra library, linked into this program, starts
// (a constructor of priority 101 runs before those of none): under an
// address-space limit it starts on one thread instead of mapping a work
// buffer per processor, which a limit refused for ever (base/omp_env.hpp).
__attribute__((constructor(101))) void library_start_within_the_limit() { tirk::load_library_on_one_thread(); }

}  // namespace

int main(int argc, char** argv) {
  tirk::put_back_thread_setting();
  std::array<bool, 3> closed{};
  if (!fill_standard_descriptors(closed)) return 1;
  // A report to a closed pipe (`tirk < deck | head -1`) fails its write
  // and is said on standard error, as a full device is, instead of the
  // process being killed without a word.  Past a file-size limit a write
  // fails (and is reported, its temporary removed) instead of the process
  // being killed silently.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (misused(argc)) return 1;
  if (closed[1]) {
    // /dev/null stands in for it only so that no file takes its number
    std::fputs("tirk: error! the report cannot be written to its output (standard output is closed); the run stops\n",
               stderr);
    return 1;
  }
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    try {
      const std::string deck = standard_input_deck(closed[0]);
      tirk::fit_threads_to_deck(deck);
      tirk::ensure_passive_wait(argv, deck);
      run_job(deck);
    } catch (const tirk::StopRun&) {
      throw;
    } catch (const std::bad_alloc&) {
      tirk::report().blank();
      tirk::report().w("tirk: error! storage could not be obtained (out of memory); the run stops ");
      tirk::stop_run();
    } catch (const std::exception& e) {
      tirk::report().blank();
      tirk::report().w("tirk: error! " + std::string(e.what()) + "; the run stops ");
      tirk::stop_run();
    }
    tirk::report().flush();
  } catch (const tirk::StopRun& s) {
    status = s.status;
  } catch (const std::exception&) {
    // the stop itself failed (no storage left even for its lines)
    std::fputs("tirk: error! the run stops on a failure it cannot report\n", stderr);
    status = 1;
  }
  // every line went out at the last flush, in either path; a failed write
  // of the report makes the run a failed one
  if (tirk::line_writer().failed() && status == 0) status = 1;
  return status;
}
