// The non-interacting level's stationary current and occupation (Landauer)
// for the time-evolution tests, from the shared quadrature reference, with
// the Fermi function replaced by the pole sum that the hierarchy uses.
#pragma once

#include <vector>

#include "module/state.hpp"
#include "support/landauer.hpp"
#include "td_state.hpp"

namespace tirk::testing {

// One lead: linewidth gam, Lorentzian band of half-width w centred at the
// lead's shift, Fermi function at kT shifted by the same amount (deck units).
struct Lead {
  double gam, w, kt, shift;
};

struct Landauer {
  double occ;
  std::vector<double> from_lead;  // particle current from each lead into the level, per ps
};

inline Landauer landauer(const State& s, double eps, const std::vector<Lead>& leads) {
  landauer::Level lv;
  lv.e = eps;
  for (const auto& l : leads) lv.leads.push_back({l.gam, l.w, l.shift, l.kt});
  for (int k = 1; k <= s.info1.nmats; ++k) {
    lv.fermi.c.push_back(s.matmod.cpcoef(k));
    lv.fermi.p.push_back(s.matmod.cppole(k, 1));
  }
  Landauer r;
  r.occ = lv.occupation();
  for (size_t a = 0; a < leads.size(); ++a) r.from_lead.push_back(lv.current(a) / current_unit);
  return r;
}

}  // namespace tirk::testing
