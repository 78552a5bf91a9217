// The Landauer reference of a spinless level between two Lorentzian leads,
// its Fermi function the pole sum of the PSD expansion the run itself uses
// (so the reference differs from the hierarchy only by the truncation).
#pragma once

#include "io/report.hpp"
#include "reservoir/poles.hpp"
#include "support/landauer.hpp"

namespace tirk::landauer {

// Level e; lead a: linewidth g[a], band half-width w[a], shift v[a] (its
// chemical potential), temperature kt[a]; nmats PSD poles.
inline Level psd_level(double e, const double (&g)[2], const double (&w)[2], const double (&v)[2],
                       const double (&kt)[2], int nmats) {
  Level l;
  l.e = e;
  for (int a = 0; a < 2; ++a) l.leads.push_back({g[a], w[a], v[a], kt[a]});
  ZVec eigv, coef;
  ZMat pole;
  eigv.allocate(nmats);
  coef.allocate(nmats);
  pole.allocate(nmats, 2);
  {
    ReportCapture quiet;
    zpout_psd(nmats, 2, eigv, coef, pole);
  }
  for (int k = 1; k <= nmats; ++k) {
    l.fermi.c.push_back(coef(k));
    l.fermi.p.push_back(pole(k, 1));
  }
  return l;
}

}  // namespace tirk::landauer
