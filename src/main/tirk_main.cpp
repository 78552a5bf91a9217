// Process entry of tirk: the run reads its deck from standard input and
// takes no arguments (given any, or a terminal on standard input, it says
// how to run it and exits with status 1).  The deck is read whole first;
// its hierarchy's size caps the default thread count, and a run on more
// than one thread makes its threads wait passively (the program runs itself
// again for that, with the deck handed over on standard input).  A failed check ends the run through stop_run(), which
// surfaces here as StopRun and becomes the exit status.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

#include "base/lines.hpp"
#include "base/omp_env.hpp"
#include "base/stop.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  if (misused(argc)) return 1;
  std::ios::sync_with_stdio(false);
  const std::string deck{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  tirk::fit_threads_to_deck(deck);
  tirk::ensure_passive_wait(argv, deck);
  // Past a file-size limit a write fails (and is reported, its temporary
  // removed) instead of the process being killed silently.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 0;
  try {
    try {
      tirk::run_tirk(deck);
    } catch (const std::bad_alloc&) {
      tirk::report().blank();
      tirk::report().w("tirk: error! storage could not be obtained (out of memory); the run stops ");
      tirk::stop_run();
    }
    tirk::report().flush();
  } catch (const tirk::StopRun& s) {
    status = s.status;
  }
  // every line went out at the last flush, in either path; a failed write
  // of the report makes the run a failed one
  if (tirk::line_writer().failed() && status == 0) status = 1;
  return status;
}
