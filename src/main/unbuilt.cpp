#include "main/unbuilt.hpp"

#include <string>

#include "adiabatic/prelude_ad.hpp"
#include "base/stop.hpp"
#include "heat_bath/prelude_hb.hpp"
#include "heat_bath/product.hpp"
#include "io/namelist.hpp"
#include "corrfunc/corrfunc.hpp"
#include "io/report.hpp"
#include "main/endrun.hpp"
#include "main/jobswitches.hpp"

namespace tirk {

namespace {

[[noreturn]] void unavailable(const std::string& what) {
  report().blank();
  report().w("main: error! " + what + " is not available yet ");
  stop_run();
}

}  // namespace

void refuse_unbuilt(State& s, int32_t init) {
  // The adiabatic check run ends after the adiabatic set-up, before any job.
  if (s.adiabatic.lad && s.adiabatic.lcheck_ad) return;
  // Correlation functions at the end of the run: group dos, read by its one
  // reader, whose limits of the job's mode are refused here, before the run.
  const bool ldos = read_dos(s, true);
  const bool lfreq = s.dos.lfreq_dos;
  // Sparse storage: the stationary solves, the steady-state perturbation
  // job (init 7) and the RK4 time evolution are built; the Chebyshev
  // propagator refuses it when group tdjob is read.
  {
    // The bath takes part in the dense TFQMR stationary solve only; the
    // modes that would leave it out are refused here.  With lhb = F the
    // group changes nothing.
    Hbmod hb;
    read_heat_bath(hb, s.deck);
    // the adiabatic mode's own refusals come first, in their order
    refuse_ad_unavailable(s, hb.lhb);
    if (hb.lhb) check_heat_bath_modes(s, init, read_method(s.deck));
    // the correlation functions have no bath terms
    if (hb.lhb && ldos)
      unavailable("the correlation functions with the heat bath (ldos = T with lhb = T)");
  }

  // The stationary solver of a job that solves one (group method, read here
  // ahead of its place without any effect on the run).
  const bool solves = (init == 0 || init == 2 || init == 3 || init == 5) &&
                      !(init == 0 && s.resume.icont == 1);
  if (solves) {
    const int32_t methodss = read_method(s.deck);
    if (s.jobinfo.lsparse && methodss != 2 && methodss != 4 && methodss != 0)
      unavailable("sparse storage of the ADOs (lsparse = T) with a stationary solver other than TFQMR or Jacobi (methodss = " +
                  std::to_string(methodss) + ")");
  }

  if (!ldos) return;
  // group resumedos of the time mode, checked before the run
  if (!lfreq) read_resumedos(s, true);
}

}  // namespace tirk
