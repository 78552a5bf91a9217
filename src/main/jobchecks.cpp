#include "main/jobchecks.hpp"

#include "main/jobswitches.hpp"
#include "main/stationary.hpp"
#include "main/tdgroups.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/outsteady.hpp"
#include "system/excitation.hpp"
#include "td/chebyshev.hpp"

namespace tirk {

void check_job_groups(State& s, int32_t init) {
  // The adiabatic check run ends after the adiabatic set-up, before any job.
  if (s.adiabatic.lad && s.adiabatic.lcheck_ad) return;
  // init 0 and 5 solve for the equilibrium state, 2, 3 and 7 for the
  // steady state (init 0 with icont = 1 resumes a time evolution instead).
  const bool solves = (init == 0 || init == 2 || init == 3 || init == 5 || init == 7) &&
                      !(init == 0 && s.resume.icont == 1);
  if (solves) {
    read_converge_group(s);
    read_thermo(s);
    double e_jacobi = 0.0;
    if (read_method(s.deck) == 4) read_jacobi_group(s.deck, e_jacobi, true);
  }
  // init 0, 1, 4 and 5 propagate in time.
  const bool propagates = init == 0 || init == 1 || init == 4 || init == 5;
  if (!propagates) return;
  check_td_steps(s);
  read_deltav(s, false);
  s.matmod.deltav_amps.deallocate();
  check_deltav_field(s);
  read_tdjob(s);
  read_td4ground(s, false);
  read_localtemp(s, false);
  check_tdmethod(s, false);
  if (s.matmod.tdmethod == 1) read_chebyshev(s);
  const bool resume = s.resume.lresume && s.resume.icont == 1;
  if (!resume) {
    read_inifield(s);
    if (s.inifield.lfld) check_kick_group(s);
  }
}

}  // namespace tirk
