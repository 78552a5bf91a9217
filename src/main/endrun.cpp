/*
 * Reads group dos into the state, and at the end of a run frees the shared arrays and prints the
 * closing report. The two tasks share only the State they are given. The one-argument end_report
 * just supplies the clock to the other, which does the work.
 */
#include "main/endrun.hpp"

#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "main/memory.hpp"
#include "module/timer.hpp"

namespace tirk {

bool read_dos(State& s, bool say_unused) {
  // Reset first, so that a repeated read starts from the defaults and keeps nothing from the
  // earlier one for keys the group leaves out.
  s.dos = Dos{};
  auto& c = s.dos;
  Namelist nl("dos");
  nl.key("ldos", c.ldos)
      .key("iorbs_dos", s.dos.iorbs_dos)
      .key("ispin_dos", s.dos.ispin_dos)
      .key("dt_dos", s.dos.dt_dos)
      .key("tmax_dos", s.dos.tmax_dos)
      .key("ljw_dos", s.dos.ljw_dos)
      .key("lfreq_dos", s.dos.lfreq_dos)
      .key("lread_dos", s.dos.lread_dos)
      .key("freq_dos", s.dos.freq_dos)
      .key("maxit_dos", s.dos.maxit_dos)
      .key("crit_dos", s.dos.crit_dos);
  nl.read(s.deck);
  // the limits of the job's mode, refused before any of its files is opened
  if (c.ldos) check_dos(s);
  if (!c.ldos && say_unused) {
    std::vector<std::string> keys = nl.given_keys();
    // ldos is the switch that turned the others off, so it is not itself listed as unused.
    std::erase(keys, "ldos");
    nl.warn_unused("main", keys, "ldos = F: no correlation function is computed");
  }
  return c.ldos;
}

void end_report(State& s) { end_report(s, local_date_time()); }

void end_report(State& s, const DateTime& now) {
  auto& rep = report();
  auto& mv = s.mainvars;
  freememory(s);
  for (L1* a : {&mv.cases, &mv.combinations}) a->deallocate();
  mv.occup.deallocate();
  mv.occdn.deallocate();
  mv.rho1.deallocate();
  // Taken after the arrays are released, so the overall CPU time includes the release.
  const double cpu_end = cpu_time();
  rep.blank();
  rep.w(" calculation done!             ");
  rep.w(" cpu time for time evolution   ", mv.cpu_td_end - mv.cpu_td_start);
  rep.w(" cpu time (overall)            ", cpu_end - mv.cpu_start);
  zq_dbg_timer_stop(s.zq_timer, 1);
  rep.blank();
  report_memory(s);
  rep.blank();
  rep.f("(/, ' Job finished on ', /, 1x, i2.2, '/', i2.2, '/', i4.4, 2x, i2.2, ':', i2.2, ':', i2.2, /)",
        now.day, now.month, now.year, now.hour, now.minute, now.second);
  rep.flush();
}

}  // namespace tirk
