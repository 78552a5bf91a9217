#include "main/tirk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "base/temporaries.hpp"
#include "io/deck_groups.hpp"
#include "io/report.hpp"
#include "heat_bath/prelude_hb.hpp"
#include "corrfunc/corrfunc.hpp"
#include "main/endrun.hpp"
#include "main/genoutput.hpp"
#include "main/initstate.hpp"
#include "main/jobchecks.hpp"
#include "main/jobswitches.hpp"
#include "base/omp_env.hpp"
#include "main/savestate.hpp"
#include "main/setup.hpp"
#include "main/stationary.hpp"
#include "main/tdrive.hpp"
#include "main/unbuilt.hpp"
#include "module/timer.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk {

void prepare_job(State& s) {
  auto& rep = report();
  auto& mv = s.mainvars;

  // The run's clock (the end report gives the CPU time since here), banner,
  // deck echo, and timer slot 1 for the whole run.
  mv.cpu_start = cpu_time();
  genoutput(s);
  warn_foreign_groups(s.deck);
  zq_dbg_timer_start(s.zq_timer, 1);
  s.matmod.tnow = 0.0;

  // Job switches and the thread environment.
  read_jobinfo(s);
  rep.blank();
  get_omp_env(s);
  rep.blank();
  rep.w(s.jobinfo.ltrun_der ? "main: Truncation of hierarchy is for derivatives of ADOS "
                            : "main: COP truncation is adopted for the hierarchy ");
  resolve_pole_scheme(s);
  check_jobinfo(s);
  read_units(s);
  read_resume(s);
  read_adiabatic(s);
  read_perturb(s);
  read_omitado(s);

  // Deck head, physics groups and the reservoir expansion.
  mv.init = evaluatepara(s);
  force_ssp_init(s, mv.init);
  refuse_unbuilt(s, mv.init);
  check_job_groups(s, mv.init);
  prelude_hb(s);

  // The temporaries of saves that a run killed outright left in the folder
  // (no other run writes here while this one holds the folder's lock),
  // once the deck is accepted and before this run saves anything: a run
  // that refuses its deck leaves the folder as it found it.
  for (const std::string& name : remove_stale_temporaries())
    rep.warn("tirk: removed <" + name + ">, the temporary of a save that a run ended before it finished");

  // The hierarchy, its operators and coupling table, the initial state and
  // the system Hamiltonian.
  hierarchy_summary(s);
  hierarchy_setup(s);
  if (s.mainvars.lcheck_end) return;
  initial_state(s);
  system_hamiltonian(s);
  read_debug(s);
}

void run_tirk(State& s) {
  prepare_job(s);
  if (s.mainvars.lcheck_end) {
    // the adiabatic set-up check: straight to the end report
    warn_unread_groups(s.deck);
    end_report(s);
    return;
  }
  stationary_block(s);
  if (s.flagflow.itdprop == 1) time_evolution(s);
  save_end_files(s);
  // Correlation functions of one orbital from the state now in memory.
  if (read_dos(s)) corrfunc(s);
  warn_unread_groups(s.deck);
  warn_untaken_lines(s.deck);
  end_report(s);
  // An unconverged stationary point or frequency solve: every file is
  // written, and the status tells a script it is not a good one.
  if (s.mainvars.unconverged) stop_run(2);
}

namespace {

// Two runs in one folder would write the same result files and tapes in
// turn.  The run holds an exclusive lock on "tirk.lock" in its folder for
// its whole life (released by the system when the process ends, however it
// ends); a second run refuses at once.
void hold_folder_lock() {
  const char* name = "tirk.lock";
  const int fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    report().w("tirk: error! the lock file <tirk.lock> cannot be opened in this folder (" +
               std::string(std::strerror(errno)) + ")");
    stop_run();
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      report().w("tirk: error! another run is working in this folder (it holds <tirk.lock>)");
    else
      report().w("tirk: error! the lock file <tirk.lock> cannot be locked (" + std::string(std::strerror(e)) + ")");
    stop_run();
  }
  // fd stays open: the lock lasts until the process ends
}

}  // namespace

void run_tirk(const std::string& deck_text) {
  hold_folder_lock();
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck_text);
  run_tirk(*s);
}

}  // namespace tirk
