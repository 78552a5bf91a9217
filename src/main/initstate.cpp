#include "main/initstate.hpp"

#include <filesystem>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "heat_bath/store.hpp"
#include "hierarchy/initialize.hpp"
#include "sparse/storage.hpp"
#include "system/eigen.hpp"
#include "system/hamiltonian.hpp"
#include "main/resumejob.hpp"
#include "sparse/initial.hpp"
#include "sparse/perturb.hpp"

namespace tirk {

namespace {

// The fresh start and the restart of the ADO store in use, with the
// bosonic store of the heat bath beside the fermionic one.
void start_fresh(State& s) {
  initialize1(s);
  if (s.hbmod.lhb) allocate_rho_hb(s);
}

void start_saved(State& s, const L1& nado_tier) {
  initialize2(s, nado_tier);
  if (s.hbmod.lhb) restore_rho_hb(s, nado_tier);
}

// init 2 and 3 look for a stationary state: a driving field of the
// impurity leaves none unless the deck forces the search.
void check_static_field(const State& s) {
  const auto& m = s.matmod;
  if (m.dfieldtype != 0 && !m.forcesteady) {
    auto& rep = report();
    rep.blank();
    rep.w(" error! dfieldtype!=0 used! ", m.dfieldtype);
    rep.w(" no steady state exists under this field ");
    stop_run();
  }
}

}  // namespace

void initial_state(State& s) {
  auto& rep = report();
  auto& mv = s.mainvars;
  auto& ff = s.flagflow;
  auto& r0 = s.rand0;
  const bool sparse = s.jobinfo.lsparse;
  rep.blank();
  switch (mv.init) {
    case 0:
      start_fresh(s);
      rep.w(" initialization done ");
      rep.w(" solve linear problem for ground state, and use it ");
      rep.w(" as initial state for subsequent td propagation.   ");
      ff.itdprop = 1;
      break;
    case 1:
      start_saved(s, mv.cases);
      rep.w(" initialization done                               ");
      if (sparse) rep.w(" <rho_spa.sav> read successfully                ");
      rep.w(" do not solve linear problem, td propagation is    ");
      rep.w(" carried out straightforwardly.                    ");
      ff.itdprop = 1;
      r0.lreadi = true;
      break;
    case 2:
      start_fresh(s);
      rep.w(" initialization done                               ");
      rep.w(" solve linear problem for steady state, no td job! ");
      ff.itdprop = 0;
      check_static_field(s);
      break;
    case 3: {
      const bool saved = std::filesystem::exists(sparse ? "rho_spa.sav" : "variables.sav");
      if (saved) {
        start_saved(s, mv.cases);
        if (sparse) rep.w(" <rho_spa.sav> read successfully              ");
      } else {
        // A restart with nothing to restart from: say so, since the state
        // solved then owes nothing to an earlier run.
        start_fresh(s);
        rep.warn(std::string("main: no <") + (sparse ? "rho_spa.sav" : "variables.sav") +
                 "> to go on from: the run starts fresh ");
      }
      rep.w(" initialization done                               ");
      ff.itdprop = 0;
      r0.lreadi = saved;
      check_static_field(s);
      break;
    }
    case 4:
      start_fresh(s);
      rep.w(" initialization done                               ");
      rep.w(" try to solve steady state via td propagation.     ");
      ff.itdprop = 1;
      break;
    case 5:
      start_saved(s, mv.cases);
      rep.w(" initialization done                               ");
      if (sparse) rep.w(" <rho_spa.sav> read successfully                ");
      rep.w(" solve linear problem for ground state, and use it ");
      rep.w(" as initial state for subsequent td propagation.   ");
      ff.itdprop = 1;
      r0.lreadi = true;
      break;
    case 6: {
      if (s.hbmod.lhb) {
        rep.blank();
        rep.w("main: error! lhb=T not avaiable for init=6 ");
        stop_run();
      }
      start_fresh(s);
      if (!std::filesystem::exists("TAPE.resume")) {
        rep.w("main: error! cannot find <TAPE.resume>, abort ...  ");
        stop_run();
      }
      double tt = 0.0;
      resumejob(s, tt, 1);
      s.matmod.tnow = tt;
      rep.w("main: <TAPE.resume> read successfully              ");
      rep.w("main: tnow = ", s.matmod.tnow);
      ff.itdprop = 0;
      r0.lreadi = true;
      break;
    }
    case 7:
      // The perturbation job solves once and never propagates.
      ff.itdprop = 0;
      initialize_ssp(s, mv.cases);
      r0.lreadi = true;
      break;
    default:
      // Other values were refused with the job selector.
      rep.w("main: error! unknown init = ", mv.init);
      stop_run();
  }
}

void system_hamiltonian(State& s) {
  auto& m = s.matmod;
  auto& p = s.project;
  report().flush();
  s.mainvars.t = 0.0;
  refresh_rhosys(s);
  // The mean field of lhf sees the start, but not a random draw (grandom,
  // BiCG's default): the first Hamiltonian, and the Boltzmann start that the
  // analysis may take from it, would differ from run to run.  It sees the
  // model start the draw replaced.  (Frozen by lfixhs, the mean field is the
  // model start's for every start: the builder's rule.)
  Z2 model;
  if (random_start(s)) {
    model.allocate(s.info1.nrho, s.info1.nrho);
    model_start(s, model.data());
  }
  m.lprths = true;
  s.projector.lprojh = false;
  calchs(s, model.allocated() ? model : m.rhosys);
  if (s.jobinfo.lanahs) analyze_hs(s, m.hs);
  if (p.lproj && s.projector.lcproj) {
    s.projector.lprojh = true;
    calchs(s, m.rhosys);
  }
  // The start is final now (the analysis above may have set ADO 1).
  if (s.jobinfo.lsparse) require_start_trace_spa(s);
}

}  // namespace tirk
