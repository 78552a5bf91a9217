#include "main/tirk.hpp"

#include <iostream>
#include <memory>

#include "base/clocks.hpp"
#include "io/report.hpp"
#include "main/genoutput.hpp"
#include "main/jobswitches.hpp"
#include "main/omp_env.hpp"
#include "module/timer.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk {

void run_tirk(State& s) {
  auto& rep = report();

  // The run's clock (the end report gives the CPU time since here), banner,
  // deck echo, and timer slot 1 for the whole run.
  [[maybe_unused]] const double cpu_start = cpu_time();
  genoutput(s);
  zq_dbg_timer_start(s.zq_timer, 1);
  s.matmod.tnow = 0.0;

  // Job switches and the thread environment.
  read_jobinfo(s);
  rep.blank();
  get_omp_env(s);
  rep.blank();
  rep.w(s.jobtype.ltrun_der ? "main: Truncation of hierarchy is for derivatives of ADOS "
                            : "main: COP truncation is adopted for the hierarchy ");
  resolve_pole_scheme(s);
  check_jobinfo(s);
  read_units(s);
  read_resume(s);
  read_adiabatic(s);
  read_perturb(s);
  read_omitado(s);

  // Deck head, physics groups and the reservoir expansion.
  int32_t init = evaluatepara(s);
  force_ssp_init(s, init);

  hierarchy_summary(s);

  rep.blank();
  rep.w("main: the run ends after the hierarchy sizes: the hierarchy set-up is not available yet");
  rep.flush();
}

void run_tirk() {
  std::ios::sync_with_stdio(false);
  auto s = std::make_unique<State>();
  s->deck = Deck::from_stream(std::cin);
  run_tirk(*s);
}

}  // namespace tirk
