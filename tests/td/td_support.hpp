// Shared pieces of the time-evolution tests: a whole state built from a
// deck, an adaptive quadrature, and the non-interacting level's stationary
// current and occupation (Landauer) for Lorentzian bands with the Fermi
// function replaced by the pole sum that the hierarchy uses.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "main/tirk.hpp"
#include "module/state.hpp"

namespace tirk::testing {

// Builds everything of a run before its job from the deck text.
inline void build_state(State& s, const std::string& deck) {
  s.deck = Deck::from_string(deck);
  prepare_job(s);
}

// Adaptive Gauss-Kronrod (7/15) of f over [a, b].
inline double gk15(const std::function<double(double)>& f, double a, double b, double& err) {
  static const double xk[8] = {0.991455371120812639, 0.949107912342758525, 0.864864423359769073,
                               0.741531185599394440, 0.586087235467691130, 0.405845151377397167,
                               0.207784955007898468, 0.0};
  static const double wk[8] = {0.022935322010529225, 0.063092092629978553, 0.104790010322250184,
                               0.140653259715525919, 0.169004726639267903, 0.190350578064785410,
                               0.204432940075298892, 0.209482141084727828};
  static const double wg[4] = {0.129484966168869693, 0.279705391489276668, 0.381830050505118945,
                               0.417959183673469388};
  const double c = 0.5 * (a + b), h = 0.5 * (b - a);
  const double fc = f(c);
  double rk = fc * wk[7], rg = fc * wg[3];
  for (int j = 0; j < 7; ++j) {
    const double f1 = f(c - h * xk[j]), f2 = f(c + h * xk[j]);
    rk += wk[j] * (f1 + f2);
    if (j % 2 == 1) rg += wg[j / 2] * (f1 + f2);
  }
  err = std::fabs((rk - rg) * h);
  return rk * h;
}

inline double integrate(const std::function<double(double)>& f, double a, double b, double tol,
                        int depth = 0) {
  double err = 0.0;
  const double v = gk15(f, a, b, err);
  if (err <= tol || depth > 40) return v;
  const double m = 0.5 * (a + b);
  return integrate(f, a, m, tol / 2, depth + 1) + integrate(f, m, b, tol / 2, depth + 1);
}

// One lead of the non-interacting level: linewidth gam, Lorentzian band of
// half-width w centred at the lead's shift, Fermi function at kT shifted by
// the same amount (deck energy units).
struct Lead {
  double gam, w, kt, shift;
};

struct Landauer {
  double occ;
  std::vector<double> from_lead;  // particle current from each lead into the level, per ps
};

// f(x) as the pole sum 1/2 + sum_k c_k [1/(x - p_k) + 1/(x + p_k)].
inline double pole_fermi(const State& s, double x) {
  std::complex<double> f(0.5, 0.0);
  for (int k = 1; k <= s.info1.nmats; ++k) {
    const auto c = s.matmod.cpcoef(k), p = s.matmod.cppole(k, 1);
    f += c / (x - p) + c / (x + p);
  }
  return f.real();
}

inline Landauer landauer(const State& s, double eps, const std::vector<Lead>& leads) {
  const double hb = 0.658211928;
  const double wref = leads[0].w;
  auto gamma_of = [&](const Lead& l, double om) {
    return l.gam * l.w * l.w / ((om - l.shift) * (om - l.shift) + l.w * l.w);
  };
  auto g2 = [&](double om) {
    std::complex<double> sig(0.0, 0.0);
    for (const auto& l : leads) sig += 0.5 * l.gam * l.w / std::complex<double>(om - l.shift, l.w);
    return std::norm(1.0 / (om - eps - sig));
  };
  // omega = wref tan(theta): the band's tails become a finite interval
  auto in_theta = [&](const std::function<double(double)>& f) {
    return [=](double th) {
      const double c = std::cos(th);
      const double om = wref * std::tan(th);
      return f(om) * wref / (c * c);
    };
  };
  const double a = -M_PI / 2 + 1e-9, b = M_PI / 2 - 1e-9;
  Landauer r;
  auto occ_f = [&](double om) {
    double x = 0.0;
    for (const auto& l : leads) x += gamma_of(l, om) * pole_fermi(s, (om - l.shift) / l.kt);
    return g2(om) * x / (2 * M_PI);
  };
  r.occ = integrate(in_theta(occ_f), a, b, 1e-14);
  for (size_t al = 0; al < leads.size(); ++al) {
    auto cur = [&, al](double om) {
      double x = 0.0;
      const double fa = pole_fermi(s, (om - leads[al].shift) / leads[al].kt);
      for (const auto& l : leads) x += gamma_of(l, om) * (fa - pole_fermi(s, (om - l.shift) / l.kt));
      return gamma_of(leads[al], om) * g2(om) * x / (2 * M_PI);
    };
    r.from_lead.push_back(integrate(in_theta(cur), a, b, 1e-16) / hb);
  }
  return r;
}

}  // namespace tirk::testing
