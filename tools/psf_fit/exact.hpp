// Exact imaginary part of the scaled lead correlation function that the
// fixed pole tables fit.  For a Lorentzian band of half-width W centred at
// zero, kT = W/r, and the dimensionless time s = W t/hbar,
//
//   G(s) = (5/2pi) * Int du f(r u)/(1 + u^2) e^{i u s}
//        = 1.25 e^{-s} + i h(s),
//   h(s) = -(5/2pi) * Int_0^inf tanh(r u/2) sin(u s)/(1 + u^2) du.
//
// The table rows are c_k = coef_k/hbar^2 and exponents gamar_k*hbar/5 in s.
#pragma once

#include <cmath>
#include <vector>

namespace psf_fit {

constexpr double pi = 3.14159265358979323846;
constexpr double hbar = 0.658211928;

// Exponential integral E1(x), x > 0.
inline double expint_e1(double x) {
  if (x < 1.0) {
    const double euler = 0.57721566490153286061;
    double sum = 0.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
      term *= -x / k;
      const double add = -term / k;
      sum += add;
      if (std::abs(add) < 1e-18 * std::abs(sum)) break;
    }
    return -euler - std::log(x) + sum;
  }
  // Continued fraction (modified Lentz).
  double b = x + 1.0, c = 1e300, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double a = -static_cast<double>(i) * i;
    b += 2.0;
    d = 1.0 / (a * d + b);
    c = b + a / c;
    const double del = c * d;
    h *= del;
    if (std::abs(del - 1.0) < 1e-16) break;
  }
  return h * std::exp(-x);
}

// e^{-x} Ei(x), x > 0.
inline double scaled_ei(double x) {
  if (x < 40.0) {
    const double euler = 0.57721566490153286061;
    double sum = 0.0, term = 1.0;
    for (int k = 1; k < 1000; ++k) {
      term *= x / k;
      const double add = term / k;
      sum += add;
      if (add < 1e-18 * sum) break;
    }
    return std::exp(-x) * (euler + std::log(x) + sum);
  }
  // Asymptotic series, summed while its terms shrink.
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 100; ++k) {
    const double next = term * k / x;
    if (next > term) break;
    term = next;
    sum += term;
    if (term < 1e-18) break;
  }
  return sum / x;
}

// Int_0^inf sin(u s)/(1 + u^2) du = (e^{-s} Ei(s) + e^{s} E1(s))/2.
inline double sine_lorentz(double s) {
  if (s == 0.0) return 0.0;
  const double e1s = (s < 700.0) ? std::exp(s) * expint_e1(s) : 1.0 / s * (1.0 - 1.0 / s);
  return 0.5 * (scaled_ei(s) + e1s);
}

// Gauss-Legendre nodes and weights on [-1, 1].
inline void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p1 = 1.0, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      const double pp = n * (z * p1 - p2) / (z * z - 1.0);
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::abs(z - z1) < 1e-16) {
        x[i] = z;
        w[i] = 2.0 / ((1.0 - z * z) * pp * pp);
        break;
      }
      x[i] = z;
      w[i] = 2.0 / ((1.0 - z * z) * pp * pp);
    }
  }
}

// h(s): tanh = 1 - 2/(e^{ru}+1); the first part in closed form, the second
// (confined to u < ~60/r) by Gauss-Legendre panels in v = r u.
class ExactH {
 public:
  explicit ExactH(double r) : r_(r) { gauss_legendre(24, gx_, gw_); }
  double operator()(double s) const {
    if (s == 0.0) return 0.0;
    if (s >= 50.0) return by_poles(s);
    const double f1 = sine_lorentz(s);
    // Panels of width at most 0.5 in v and at most a quarter period.
    const double vmax = 80.0;
    const double k = s / r_;  // sin(k v)
    double width = 0.5;
    if (k > 0.0) width = std::min(width, 0.25 * 2.0 * pi / k);
    const int npan = static_cast<int>(std::ceil(vmax / width));
    const double hw = vmax / npan;
    double f2 = 0.0;
    for (int p = 0; p < npan; ++p) {
      const double a = p * hw, b = a + hw;
      for (size_t j = 0; j < gx_.size(); ++j) {
        const double v = 0.5 * (gx_[j] * (b - a) + (b + a));
        const double u = v / r_;
        f2 += 0.5 * gw_[j] * (b - a) * 2.0 / (std::exp(v) + 1.0) * std::sin(k * v) / (1.0 + u * u);
      }
    }
    f2 /= r_;
    return -(5.0 / (2.0 * pi)) * (f1 - f2);
  }
  // The same from the pole sum (band pole plus Matsubara poles), for s well
  // above zero where it converges fast.
  double by_poles(double s) const {
    double h = -1.25 * std::tan(r_ / 2.0) * std::exp(-s);
    for (int k = 1;; ++k) {
      const double x = (2.0 * k - 1.0) * pi / r_;
      const double term = -(5.0 / r_) * std::exp(-x * s) / (1.0 - x * x);
      h += term;
      if (x * s > 50.0) break;
    }
    return h;
  }

 private:
  double r_;
  std::vector<double> gx_, gw_;
};

}  // namespace psf_fit
