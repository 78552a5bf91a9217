// Decks of the adiabatic-mode tests: a spinless level and a Zeeman-split
// Anderson impurity between two leads of equal temperature and band (so
// that every reservoir operator has the same decay rates and the slow/fast
// split is the same for all of them), with the adiabatic group given.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/report.hpp"
#include "main/tirk.hpp"
#include "module/state.hpp"
#include "support/run_program.hpp"

namespace tirk::testing {

// npsd PSD poles; ncor = npsd + 1 (the Lorentzian band adds one term).
inline std::string ad_level_deck(int ntier, const std::string& adiabatic, const std::string& jobinfo = "lsparse = T",
                                 int npsd = 4) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n" << npsd << "\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.5 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n"
    << "$adiabatic " << adiabatic << " $end\n"
    << "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

inline std::string ad_anderson_deck(int ntier, const std::string& adiabatic,
                                    const std::string& jobinfo = "lsparse = T", int npsd = 3) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n" << npsd << "\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$adiabatic " << adiabatic << " $end\n"
    << "$para1 eup = -0.6 edown = -1.2 uu = 2.0 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

// The set-up of a run on the deck up to its end (a check run with
// lcheck_ad ends right after the adiabatic set-up).  Stops propagate.
inline std::unique_ptr<State> ad_setup(const std::string& deck) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ScratchDir dir;
  prepare_job(*s);
  return s;
}

}  // namespace tirk::testing
