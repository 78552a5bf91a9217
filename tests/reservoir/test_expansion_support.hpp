// Helpers of the deck-reader and expansion tests: decks driven through the
// deck reader in a scratch folder, and an independent reference for lead
// correlation functions (direct quadrature of band x Fermi function).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "module/state.hpp"
#include "reservoir/evaluatepara.hpp"
#include "support/run_program.hpp"

namespace tirk::testing {

constexpr double kHbar = 0.658211928;

// Deck head: init, ntier, nmats, norbs, nspin, nalf and the six lead items
// (bandwidth, linewidth, kT, energy shifts, tmax, dt) as given.
inline std::string deck_head(int init, int nmats, int norbs, int nspin, int nalf,
                             const std::string& leads) {
  return std::to_string(init) + "\n2\n" + std::to_string(nmats) + "\n" + std::to_string(norbs) +
         "\n" + std::to_string(nspin) + "\n" + std::to_string(nalf) + "\n" + leads;
}

// A state with the deck and the job switches read, as the main program has
// it when it calls the deck reader.
inline std::unique_ptr<State> state_for(const std::string& deck) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ReportCapture quiet;
  read_jobinfo(*s);
  resolve_pole_scheme(*s);
  check_jobinfo(*s);
  read_units(*s);
  return s;
}

// Runs the deck reader on the deck; the report goes to *out when given.
inline std::unique_ptr<State> read_deck(const std::string& deck, std::string* out = nullptr) {
  auto s = state_for(deck);
  ReportCapture cap;
  try {
    evaluatepara(*s);
  } catch (const StopRun&) {
    ADD_FAILURE() << "the deck reader stopped:\n" << cap.str();
  }
  if (out) *out = cap.str();
  return s;
}

// Runs the deck reader expecting a stop; returns the report.
inline std::string refused(const std::string& deck) {
  auto s = state_for(deck);
  ReportCapture cap;
  bool stopped = false;
  try {
    evaluatepara(*s);
  } catch (const StopRun&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped) << "the deck reader did not stop:\n" << cap.str();
  return cap.str();
}

// True when the lines appear consecutively in the report, each exactly.
inline bool has_lines(const std::string& out, const std::vector<std::string>& lines) {
  std::string block;
  for (const auto& l : lines) block += l + "\n";
  return out.find(block) != std::string::npos;
}

// Gauss-Legendre rule of n points on [-1, 1].
inline void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<size_t>(n), 0.0);
  w.assign(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2.0 * j - 1.0) * z * p1 - (j - 1.0) * p2) / j;
      }
      dp = n * (z * p0 - p1) / (z * z - 1.0);
      const double dz = p0 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[static_cast<size_t>(i)] = -z;
    x[static_cast<size_t>(n - 1 - i)] = z;
    w[static_cast<size_t>(i)] = w[static_cast<size_t>(n - 1 - i)] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// The exact lead correlation function of a band J(x) (deck energy units,
// J ~ c/x^2 far away) at temperature kT:
//
//   C^s(t) = 1/(2 pi hbar^2) Int dx J(x) f_s(x) exp(i s x t / hbar),
//
// f_1 the Fermi function, f_2 = 1 - f_1, s = +1 for sign 1 and -1 for sign
// 2.  Direct quadrature on [-L, L] with the far tail added from J ~ c/x^2.
class ExactCorrelation {
 public:
  ExactCorrelation(std::function<std::complex<double>(double)> j, double c_tail, double kt, double L = 4000.0,
                   double h = 0.25)
      : c_(c_tail), L_(L) {
    std::vector<double> gx, gw;
    gauss_legendre(16, gx, gw);
    const int npanel = static_cast<int>(std::lround(2.0 * L / h));
    for (int p = 0; p < npanel; ++p) {
      const double a = -L + p * h, b = a + h;
      for (size_t q = 0; q < gx.size(); ++q) {
        const double x = 0.5 * (a + b) + 0.5 * h * gx[q];
        const double y = x / kt;
        const double f = y > 0 ? std::exp(-y) / (1.0 + std::exp(-y)) : 1.0 / (1.0 + std::exp(y));
        const std::complex<double> jw = j(x) * (0.5 * h * gw[q]);
        x_.push_back(x);
        g1_.push_back(jw * f);
        g2_.push_back(jw * (1.0 - f));
      }
    }
  }

  std::complex<double> operator()(int isgn, double t) const {
    const double s = isgn == 1 ? 1.0 : -1.0;
    const std::vector<std::complex<double>>& g = isgn == 1 ? g1_ : g2_;
    std::complex<double> sum(0.0, 0.0);
    const double a = s * t / kHbar;
    for (size_t i = 0; i < x_.size(); ++i) sum += g[i] * std::polar(1.0, a * x_[i]);
    // The occupied tail (x < -L for sign 1, x > L for sign 2), f_s = 1.
    const double edge = isgn == 1 ? -L_ : L_;
    if (t == 0.0) {
      sum += c_ / L_;
    } else {
      const std::complex<double> iu(0.0, 1.0);
      const std::complex<double> lead = c_ / (L_ * L_) * std::polar(1.0, a * edge) / (iu * a);
      sum += isgn == 1 ? lead : -lead;
    }
    return sum / (2.0 * std::numbers::pi * kHbar * kHbar);
  }

 private:
  double c_, L_;
  std::vector<double> x_;
  std::vector<std::complex<double>> g1_, g2_;
};

// The exact correlation function of a Lorentzian band
// J(x) = gamma W^2/((x - c)^2 + W^2) at temperature kT by its residues in
// the upper half plane (sign 1; sign 2 is sign 1 of the mirrored band,
// c -> -c, since J(x) (1 - f(x)) exp(-ixt) is J(-x) f(x) exp(ixt) at -x):
//
//   C(t) = [(gamma W/2) f(c + iW) exp(i(c + iW)t/hbar)
//           - i kT sum_n J(i nu_n) exp(-nu_n t/hbar)] / hbar^2,
//
// nu_n = (2n + 1) pi kT, at the times t = k dt, k < nt.  For t > 0 the
// Matsubara sum is taken until its terms fall below 1e-18 of their start;
// at t = 0, where it converges only as 1/N, to N = 4e5 (and nu_N > 20 W),
// with the rest added as the integral of its terms.  No quadrature, no cut of the axis: the
// reference for the expansion check.
inline std::vector<std::complex<double>> lorentzian_corr(double gamma, double W, double c, double kT, int isgn,
                                                         double dt, int nt) {
  using C = std::complex<double>;
  const C iu(0.0, 1.0);
  if (isgn == 2) c = -c;
  auto J = [&](C x) { return gamma * W * W / ((x - c) * (x - c) + W * W); };
  const C zp(c, W);
  const C u = zp / kT;
  const C fp = u.real() > 0 ? std::exp(-u) / (1.0 + std::exp(-u)) : 1.0 / (1.0 + std::exp(u));
  std::vector<C> sum(static_cast<size_t>(nt), C(0.0, 0.0));
  const double pkt = std::numbers::pi * kT;
  const long n0 = std::max(400000L, static_cast<long>(20.0 * W / pkt));
  for (long n = n0 - 1; n >= 0; --n) sum[0] += J(iu * (pkt * (2 * n + 1)));  // small terms first
  // the rest as the integral over n from n0 - 1/2 (midpoints)
  const C v = C(2.0 * pkt * n0, c);
  sum[0] -= gamma * W / (4.0 * pkt) * std::log((v + W) / (v - W));
  for (long n = 0;; ++n) {
    const double nu = pkt * (2 * n + 1), q = std::exp(-nu * dt / kHbar);
    if (q < 1e-18) break;
    const C term = J(iu * nu);
    double r = q;
    for (int k = 1; k < nt && r > 1e-18; ++k, r *= q) sum[static_cast<size_t>(k)] += term * r;
  }
  std::vector<C> corr(static_cast<size_t>(nt));
  for (int k = 0; k < nt; ++k) {
    const double t = k * dt;
    corr[static_cast<size_t>(k)] =
        (0.5 * gamma * W * fp * std::exp(iu * zp * t / kHbar) - iu * kT * sum[static_cast<size_t>(k)]) /
        (kHbar * kHbar);
  }
  return corr;
}

// Lorentzian band of half-width w about e, coupling gamma.
inline std::function<double(double)> lorentzian(double gamma, double w, double e) {
  return [=](double x) { return gamma * w * w / ((x - e) * (x - e) + w * w); };
}

// The expansion sum_icor coef * exp(cgama * t) of one table entry; a Fano
// term of monomial index m carries t^(m-1) as well.
inline std::complex<double> expansion_sum(const State& s, const Array<cplx, 5>& coef, int k, int ispin,
                                          int ialf, int isgn, double t) {
  const Info1& i1 = s.info1;
  std::complex<double> sum(0.0, 0.0);
  for (int icor = 1; icor <= i1.ncor; ++icor) {
    double p = 1.0;
    if (s.jobinfo.psdfff && icor > i1.ndrude + i1.nmats) {
      const int m = s.matmod.mfff1d(icor - i1.ndrude - i1.nmats);
      if (m > 1) p = std::pow(t, m - 1);
    }
    sum += p * coef(k, ispin, icor, ialf, isgn) * std::exp(s.matmod.cgama(k, ispin, icor, ialf, isgn) * t);
  }
  return sum;
}

}  // namespace tirk::testing
