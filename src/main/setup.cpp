#include "main/setup.hpp"

#include "adiabatic/prelude_ad.hpp"
#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "main/memory.hpp"
#include "assembly/heat_bath.hpp"
#include "hierarchy/coefindex.hpp"
#include "hierarchy/indextable.hpp"
#include "sparse/prelude.hpp"
#include "system/eigen.hpp"
#include "system/operators.hpp"
#include "system/spin.hpp"

namespace tirk {

void set_groundsteady(State& s) {
  const int32_t init = s.mainvars.init;
  auto& g = s.flagflow.igroundsteady;
  switch (init) {
    case 0:
    case 5:
      g = 0;  // equilibrium: the Hamiltonian alone
      break;
    case 2:
    case 3:
    case 7:
      g = 1;  // steady state under the bias at a late time
      break;
    case 1:
    case 4:
    case 6:
      g = 2;  // no stationary solve
      break;
    default:
      report().w("main: error! unknown init = ", init);
      stop_run();
  }
}

void hierarchy_setup(State& s) {
  auto& rep = report();
  auto& mv = s.mainvars;
  auto& a1 = s.adiabatic1;
  const auto& i1 = s.info1;

  // 1.-3. The adiabatic set-up (it may raise the number of tiers; with
  // lcheck_ad the run ends right after it), the estimate of every tier, the
  // index table at that length.
  s.matmod.ndrawer_slow = 0;
  a1.ncor_slow = 0;
  if (s.adiabatic.lad) {
    prelude_ad(s);
    if (s.adiabatic.lcheck_ad) {
      report_lcheck_ad();
      mv.lcheck_end = true;
      return;
    }
  }
  hierarchy_estimate(s, mv.cases, mv.combinations);
  allocate_indextable(s);

  // 4. Group filter.
  read_filter(s);

  // 5.-6. Enumeration, sorting, screening, the tier tables; lindex and nunk
  // final.
  build_indextable(s, mv.cases, mv.combinations);

  // 7. Work arrays of the time evolution, groups method and guess0.
  request(mv.occup, "occup", i1.norbs);
  request(mv.occdn, "occdn", i1.norbs);
  request(mv.rho1, "rho1", i1.nrho, i1.nrho);
  read_method(s);
  read_guess0(s, s.method.methodss);

  // 8. Operators and the coupling table.
  allocatememory(s);
  buildoperator(s);
  checkanticomm(s);
  arrangeoperator(s);
  if (s.hbmod.lhb) calc_qa_hb(s);
  if (s.matmod.lspin3d) buildspin3d(s);
  buildcoefindex(s);

  // 9. Job selector.
  set_groundsteady(s);

  // 10. Hamiltonian arrays and the projector.
  allocate_system(s);
  if (read_project(s)) buildprojector(s);

  // 11. Sparse storage: the pattern of every ADO, before the initial state.
  if (s.jobinfo.lsparse) {
    rep.blank();
    rep.w("main:   SPARSE MODE is turned on  ");
    rep.flush();
    prelude_spa(s);
  }
  rep.flush();
}

}  // namespace tirk
