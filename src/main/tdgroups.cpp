/*
 * Reads the small input groups of a time evolution into the state and stops the run on values the
 * propagation cannot work with. Each reader sets its defaults before it parses the deck, so a
 * second read does not inherit values from the first. The echo flag silences the lines of a good
 * group, while refusals are printed either way. Checks that combine groups use what the readers
 * stored, so they must run after them.
 */
#include "main/tdgroups.hpp"

#include <cmath>
#include <string>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"

namespace tirk {

void check_td_steps(State& s) {
  auto& rep = report();
  const double dt = s.info2.dt, tmax = s.info2.tmax;
  // t advances by dt until it reaches tmax: a step that is not positive, or
  // an end that is not a number, never ends the loop.
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    rep.blank();
    rep.w("main: error! time step dt must be positive and finite, dt = ", dt);
    stop_run();
  }
  if (!std::isfinite(tmax)) {
    rep.blank();
    rep.w("main: error! end time tmax must be finite, tmax = ", tmax);
    stop_run();
  }
  // The loop takes steps until t reaches tmax: an end before the first step
  // would still take one, a step below the resolution of t at tmax would
  // never end, and a step count past the limit runs for days while it fills
  // the time series.
  if (tmax < dt) {
    // A zero or negative tmax ends here too, since dt is already known to be positive.
    rep.blank();
    rep.w("main: error! end time tmax must be at least one time step dt, tmax, dt = ", tmax, dt);
    stop_run();
  }
  // Both tests are negated, so a quotient that overflows to infinity is refused as well. For
  // example tmax = 10 with dt = 1e-8 asks for 1e9 steps and stops, while dt = 1e-6 asks for 1e7
  // and passes.
  if (!(tmax + dt > tmax) || !(tmax / dt <= static_cast<double>(max_td_steps))) {
    rep.blank();
    rep.w("main: error! tmax / dt exceeds the limit of ", max_td_steps, " time steps, tmax, dt = ", tmax, dt);
    stop_run();
  }
  // The propagation loop takes the step counter modulo nresume to decide when to write a tape, so
  // 0 would divide by zero. Without lresume the value is not used there and is not checked.
  if (s.resume.lresume && s.resume.nresume < 1) {
    rep.blank();
    rep.w("main: error! nresume must be at least 1 with lresume = T, nresume = ", s.resume.nresume);
    stop_run();
  }
}

void read_deltav(State& s, bool echo) {
  auto& m = s.matmod;
  auto& rep = report();
  m.ldeltav = false;
  Namelist nl("deltav");
  nl.key("ldeltav", m.ldeltav);
  nl.read(s.deck);
  // Without ldeltav no amplitude rows are read and deltav_amps is not requested here.
  if (!m.ldeltav) return;
  if (m.lequileads) {
    rep.blank();
    rep.w("main: error! deltav is not ready for lequileads = TRUE ");
    stop_run();
  }
  const int nalf = s.info1.nalf, nspin = s.info1.nspin;
  request(m.deltav_amps, "deltav_amps", nalf, nspin);
  // The amplitudes are not keys of the group: they follow it in the deck as nalf rows, one per
  // lead, each with nspin values.
  ListReader in(s.deck, nl.next_line());
  std::vector<double> row(nspin);
  for (int l = 1; l <= nalf; ++l) {
    in.read("deltav_amps", row.data(), nspin);
    for (int k = 1; k <= nspin; ++k) {
      // The value is checked as the user typed it, before the division by hbar turns it into a
      // frequency.
      require_scale("main", "group deltav", "deltav_amps", row[k - 1]);
      m.deltav_amps(l, k) = row[k - 1] / hbar;
    }
  }
  // Returning only here means a silent read still checks every row.
  if (!echo) return;
  rep.blank();
  rep.w("main: delta voltage is applied as a perturbation ");
  rep.w("main: amplitude, amps(nspin, malf) ");
  std::vector<double> back;
  // Multiplied by hbar again, so the echo is in the units of the deck; spin runs fastest, as in
  // the rows.
  for (int l = 1; l <= nalf; ++l)
    for (int k = 1; k <= nspin; ++k) back.push_back(m.deltav_amps(l, k) * hbar);
  rep.w(back);
  rep.flush();
}

void check_chkado(const State& s) {
  const auto& d = s.debug;
  if (!d.lchkado) return;
  auto& rep = report();
  rep.blank();
  rep.w(" A check for ADO is required for tier: ", d.itierchk);
  // The tier is checked first because it indexes nfirst and nlast below; those tables must already
  // be built.
  if (d.itierchk < 1 || d.itierchk > s.info1.ntier) {
    rep.w(" error itierchk ", d.itierchk, s.info1.ntier);
    stop_run();
  }
  // inumchk is an offset from the first ADO of the tier, counted from 0. With nfirst = 10 and
  // nlast = 14, offsets 0 to 4 are accepted and 5 gives 15, which is refused; a negative offset
  // fails the lower bound. ado_values() forms the same sum to pick its ADO.
  const int64_t n = s.matmod.nfirst(d.itierchk) + s.debug.inumchk;
  rep.w(" #ADO : ", n);
  if (n < s.matmod.nfirst(d.itierchk) || n > s.matmod.nlast(d.itierchk)) {
    rep.w(" error inumchk ", n, s.matmod.nlast(d.itierchk));
    stop_run();
  }
  rep.flush();
}

void check_deltav_field(const State& s) {
  if (s.matmod.ldeltav && s.matmod.fieldtype == -1) {
    report().blank();
    report().w("main: error! fieldtype cannnot be -1 if ldeltav = TRUE ");
    stop_run();
  }
}

void warn_lead_kick_on_fresh_start(const State& s) {
  const auto& m = s.matmod;
  // A run continued from a tape takes its ADOs from there, so the warning does not apply to it.
  // Nothing here stops the run.
  if (s.mainvars.init != 4 || (s.resume.lresume && s.resume.icont == 1)) return;
  // The lead's sudden shift turns the phase of every ADO that holds a drawer
  // of the lead; with no such ADO yet (no system-lead correlation) the
  // reduced dynamics never sees it.
  const std::string why = "init = 4 starts fresh, every auxiliary density operator zero, and the ";
  const std::string how = "; start from a solved or saved state (init 0, 1 or 5) for its response";
  // Tests the flag alone, as time_evolution() has already released deltav_amps when it calls this.
  if (m.ldeltav)
    report().warn(unused_key_warning("main", "ldeltav", "deltav",
                                     why + "bias step acts on those alone: the run is the one without the step" +
                                         how));
  if (m.fieldtype == -1)
    report().warn("main: warning! the delta-function-type voltage pulse (fieldtype = -1, group field) changes "
                  "nothing: " +
                  why + "pulse acts on those alone, its lead shifts being 0 at every time: the run evolves the "
                        "hierarchy without any bias" +
                  how + " ");
}

// time_evolution() calls this only when it does not continue from a tape, and applies the field at
// once if lfld is set.
void read_inifield(State& s) {
  s.inifield = Inifield{};
  Namelist nl("inifield");
  nl.key("lfld", s.inifield.lfld);
  nl.read(s.deck);
}

void read_tdjob(State& s) {
  // 0 selects Runge-Kutta and 1 Chebyshev; other values are stored here and refused by
  // check_tdmethod().
  s.matmod.tdmethod = 0;
  Namelist nl("tdjob");
  nl.key("tdmethod", s.matmod.tdmethod);
  nl.read(s.deck);
}

// With ltd4gr the Runge-Kutta loop ends early, once the largest absolute value in jt is below
// jconvg. That test waits until t has passed tref, so small currents at the start do not end the
// run.
void read_td4ground(State& s, bool echo) {
  auto& m = s.matmod;
  m.ltd4gr = false;
  m.jconvg = 0.01;
  m.tref = 5.0;
  Namelist nl("td4ground");
  nl.key("ltd4gr", m.ltd4gr).key("jconvg", m.jconvg).key("tref", m.tref);
  nl.read(s.deck);
  if (m.ltd4gr && echo) {
    auto& rep = report();
    rep.w("tirk: use time propagation to solve ground state ");
    rep.w("tirk: jconvg = ", m.jconvg);
    rep.w("tirk: tref   = ", m.tref);
    rep.flush();
  }
}

void read_localtemp(State& s, bool echo) {
  auto& m = s.matmod;
  auto& rep = report();
  m.linfcom = false;
  // With 10 the probe runs on passes 0, 10, 20 and so on.
  m.nstep_loc = 10;
  Namelist nl("localtemp");
  nl.key("linfcom", m.linfcom).key("nstep_loc", m.nstep_loc);
  nl.read(s.deck);
  if (m.linfcom) {
    if (echo) {
      rep.blank();
      rep.w("main: information compressibility is to be calculated ");
    }
    // Checked only with linfcom, because the loop evaluates the modulo only when linfcom is true.
    if (m.nstep_loc < 1) {
      // the probe runs every nstep_loc passes: the count divides the step counter
      rep.blank();
      rep.w("main: error! nstep_loc must be at least 1 with linfcom = T, nstep_loc = ", m.nstep_loc);
      stop_run();
    }
  }
  if (echo) rep.flush();
}

void check_tdmethod(const State& s, bool echo) {
  const auto& m = s.matmod;
  auto& rep = report();
  if (echo) rep.blank();
  // Runge-Kutta returns before the refusals below, which concern the Chebyshev propagator alone.
  if (m.tdmethod == 0) {
    if (echo) rep.w(" 4th-order Runge-Kutta algorithm is employed for time evolution ");
    return;
  }
  if (m.tdmethod != 1) {
    // With echo the blank line is already out; a silent check prints it only before an error.
    if (!echo) rep.blank();
    rep.w(" error! unknown tdmethod", m.tdmethod);
    stop_run();
  }
  if (echo) {
    rep.w(" Chebyshev expansion algorithm is employed for time evolution ");
    rep.w(" (for step and delta function voltages) ");
  }
  if (s.jobinfo.lsparse) {
    rep.blank();
    rep.w("main: Chebyshev propagator in sparse mode not available yet ");
    rep.w("main: Abort ... ");
    stop_run();
  }
  // Needs fieldtype to be set already; only 0 and -1 pass.
  if (m.fieldtype != 0 && m.fieldtype != -1) {
    if (!echo) rep.blank();
    rep.w(" error! applied voltage not compatible with Chebyshev method ", m.fieldtype);
    stop_run();
  }
  if (m.fieldtype == 0 && m.tchar.allocated()) {
    for (int l = 1; l <= m.tchar.extent(1); ++l) {
      for (int k = 1; k <= m.tchar.extent(2); ++k) {
        // The first lead and spin above the threshold stops the run: tchar = 0 passes, 1e-6 does
        // not.
        if (m.tchar(l, k) > 1e-12) {
          if (!echo) rep.blank();
          rep.w("tirk: tchar ~ 0 is required for fieldtype=0 and Chebyshev method");
          rep.w("tirk: ialf = ", l, " ispin = ", k, " tchar = ", m.tchar(l, k));
          stop_run();
        }
      }
    }
  }
}

}  // namespace tirk
