// Independent reference for a non-interacting level between Lorentzian
// leads: occupation and Landauer currents by quadrature, with the Fermi
// function of each lead replaced by the pole sum of the expansion,
//
//   f(x) ~ 1/2 + sum_k c_k [1/(x - p_k) + 1/(x + p_k)],   x = (E - mu)/kT.
//
// Lead a: level-width function G_a(E) = g_a W_a^2/((E - V_a)^2 + W_a^2)
// (band centred on its own shift V_a, which also is its chemical
// potential), retarded self-energy (g_a W_a/2)/(E - V_a + i W_a).
// Energies in meV; currents in pA (particle current per ps times the
// current unit), positive from the lead into the level.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace tirk::landauer {

using cd = std::complex<double>;

struct Lead {
  double g, w, v, kt;  // linewidth, band half-width, shift (= mu), kT
};

struct PoleSum {
  std::vector<cd> c, p;  // residues and upper-half-plane poles
  double operator()(double x) const {
    cd f(0.5, 0.0);
    for (size_t k = 0; k < c.size(); ++k) f += c[k] * (1.0 / (x - p[k]) + 1.0 / (x + p[k]));
    return f.real();
  }
};

// Adaptive Gauss-Kronrod (7/15) on [a, b].
inline double gk15(const std::function<double(double)>& f, double a, double b, double tol,
                   int depth = 0) {
  static const double xk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                               0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                               0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                               0.207784955007898467600689403773245, 0.0};
  static const double wk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                               0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                               0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                               0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
  static const double wg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                               0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
  const double c = 0.5 * (a + b), h = 0.5 * (b - a);
  const double fc = f(c);
  double k15 = wk[7] * fc, g7 = wg[3] * fc;
  for (int j = 0; j < 7; ++j) {
    const double f1 = f(c - h * xk[j]), f2 = f(c + h * xk[j]);
    k15 += wk[j] * (f1 + f2);
    if (j % 2 == 1) g7 += wg[j / 2] * (f1 + f2);
  }
  k15 *= h;
  g7 *= h;
  if (std::abs(k15 - g7) <= tol || depth > 40) return k15;
  return gk15(f, a, c, 0.5 * tol, depth + 1) + gk15(f, c, b, 0.5 * tol, depth + 1);
}

// Integral over the real line through E = s tan(theta).
inline double over_real_line(const std::function<double(double)>& f, double s, double tol) {
  const double h = 1.5707963267948966;
  auto g = [&](double th) {
    const double c = std::cos(th);
    if (c <= 0.0) return 0.0;
    return f(s * std::tan(th)) * s / (c * c);
  };
  // Panels keep the recursion away from the end points.
  double sum = 0.0;
  const int np = 16;
  for (int k = 0; k < np; ++k)
    sum += gk15(g, -h + 2.0 * h * k / np, -h + 2.0 * h * (k + 1) / np, tol / np);
  return sum;
}

struct Level {
  double e;  // level energy
  std::vector<Lead> leads;
  PoleSum fermi;

  double width(const Lead& l, double E) const { return l.g * l.w * l.w / ((E - l.v) * (E - l.v) + l.w * l.w); }
  double occ(const Lead& l, double E) const { return fermi((E - l.v) / l.kt); }
  double g2(double E) const {
    cd sig(0.0, 0.0);
    for (const auto& l : leads) sig += 0.5 * l.g * l.w / (E - l.v + cd(0.0, l.w));
    return std::norm(1.0 / (E - e - sig));
  }
  double occupation() const {
    auto f = [&](double E) {
      double s = 0.0;
      for (const auto& l : leads) s += width(l, E) * occ(l, E);
      return g2(E) * s / (2.0 * M_PI);
    };
    return over_real_line(f, 2.0, 1e-14);
  }
  // Particle current from lead a into the level, per ps, times the unit.
  double current(size_t a) const {
    const double hb = 0.658211928, unit = 160217.7;
    auto f = [&](double E) {
      double s = 0.0;
      for (const auto& l : leads) s += width(l, E) * (occ(leads[a], E) - occ(l, E));
      return width(leads[a], E) * g2(E) * s / (2.0 * M_PI);
    };
    return over_real_line(f, 2.0, 1e-14) / hb * unit;
  }
};

}  // namespace tirk::landauer
