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
