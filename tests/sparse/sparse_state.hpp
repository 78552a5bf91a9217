// States in sparse storage for the tests of src/sparse: the set-up of a run
// (switches, expansion, hierarchy, operators, coupling table, projector and
// the sparse pattern) on a deck with lsparse = T, and small decks of a
// spinless level and an Anderson impurity in both storages.
#pragma once

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "base/omp_env.hpp"
#include "main/setup.hpp"
#include "module/state.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk::testing {

// The set-up of prepare_job up to the sparse pattern (the refusal of
// unbuilt modes left out), in the current folder.  The report goes to *out
// when given.
inline std::unique_ptr<State> sparse_state(const std::string& deck, std::string* out = nullptr) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ReportCapture cap;
  try {
    read_jobinfo(*s);
    get_omp_env(*s);
    resolve_pole_scheme(*s);
    check_jobinfo(*s);
    read_units(*s);
    read_resume(*s);
    read_adiabatic(*s);
    read_perturb(*s);
    read_omitado(*s);
    s->mainvars.init = evaluatepara(*s);
    force_ssp_init(*s, s->mainvars.init);
    hierarchy_summary(*s);
    hierarchy_setup(*s);
  } catch (const StopRun&) {
    std::cerr << "set-up stopped:\n" << cap.str();
    throw;
  }
  s->matmod_omp.nthreads_omp = std::min(s->matmod_omp.nthreads_omp, 2);
  omp_set_num_threads(s->matmod_omp.nthreads_omp);
  if (out) *out = cap.str();
  return s;
}

// A spinless level between two leads (bias 0.5), PSD poles; `jobinfo` adds
// keys to group jobinfo, `extra` whole groups.
inline std::string level_deck(int ntier, const std::string& jobinfo = "", const std::string& extra = "",
                              double g2 = 0.6) {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n8\n1\n1\n2\n5.0 5.0\n0.4 " << g2 << "\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n"
    << "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n" << extra
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// An Anderson impurity between two leads under a bias.
inline std::string anderson_deck(int ntier, const std::string& jobinfo = "", const std::string& extra = "",
                                 double g2 = 0.5) {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n6\n1\n2\n2\n4.0 4.0\n0.5 " << g2 << "\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$para1 eup = -0.6 edown = -1.2 uu = 2.0 $end\n" << extra
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

}  // namespace tirk::testing
