// How good is the expansion of the bath correlation function?  C_1(t) is
// compared with the frequency integral of J(w) b(beta w) e^(-i w t) / pi
// taken by Gauss-Legendre quadrature on a line just below the real axis,
// above every pole of the lower half-plane, so that the line integral
// equals the real-axis one and decays with t.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "heat_bath/bose.hpp"
#include "heat_bath/prelude_hb.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"

namespace tirk {

namespace {

// 8-point Gauss-Legendre rule on each of 16000 intervals of width 0.5 over
// [-4000, 4000] in the deck's energy unit, then in internal units.
void quadrature_points(std::vector<double>& x, std::vector<double>& w) {
  static const double node[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                 -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                 0.7966664774136267,  0.9602898564975363};
  static const double weight[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                   0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                   0.2223810344533745, 0.1012285362903763};
  constexpr int nint = 16000;
  x.assign(static_cast<size_t>(8) * nint, 0.0);
  w.assign(static_cast<size_t>(8) * nint, 0.0);
  for (int k = 0; k < nint; ++k) {
    const double lo = -4000.0 + 0.5 * k;
    const double hi = (k == nint - 1) ? 4000.0 : lo + 0.5;
    for (int j = 0; j < 8; ++j) {
      const size_t p = static_cast<size_t>(8) * k + j;
      x[p] = ((hi - lo) * node[j] + lo + hi) / 2.0 / hbar;
      w[p] = (hi - lo) * weight[j] / 2.0 / hbar;
    }
  }
}

// The times of the check: from 0 in steps of 0.001 while t <= 2 (2001
// times, t accumulated by addition).
std::vector<double> check_times() {
  std::vector<double> t;
  for (double u = 0.0; u <= 2.0; u += 0.001) t.push_back(u);
  return t;
}

// exact(t_n) = sum_p f_p e^(-i z_p t_n) for every time.  The nodes are split
// into fixed chunks whose partial sums are added in chunk order, so the
// result does not depend on the number of threads.  Within a chunk
// e^(-i z t) is advanced by one factor per step and formed afresh every 100
// steps to keep rounding down.
std::vector<cplx> exact_correlation(const std::vector<cplx>& z, const std::vector<cplx>& f,
                                    const std::vector<double>& t) {
  constexpr size_t nchunk = 64;
  const size_t np = z.size(), nt = t.size();
  const size_t per = (np + nchunk - 1) / nchunk;
  std::vector<cplx> part(nchunk * nt, cplx(0.0, 0.0));
  const cplx mi(0.0, -1.0);
#pragma omp parallel for schedule(dynamic, 1)
  for (size_t c = 0; c < nchunk; ++c) {
    const size_t p0 = c * per, p1 = std::min(np, p0 + per);
    if (p0 >= p1) continue;
    std::vector<cplx> phase(p1 - p0), step(p1 - p0);
    for (size_t p = p0; p < p1; ++p) step[p - p0] = std::exp(mi * z[p] * 0.001);
    for (size_t n = 0; n < nt; ++n) {
      if (n % 100 == 0)
        for (size_t p = p0; p < p1; ++p) phase[p - p0] = std::exp(mi * z[p] * t[n]);
      cplx e(0.0, 0.0);
      for (size_t p = p0; p < p1; ++p) {
        e += f[p] * phase[p - p0];
        phase[p - p0] *= step[p - p0];
      }
      part[c * nt + n] = e;
    }
  }
  std::vector<cplx> exact(nt, cplx(0.0, 0.0));
  for (size_t c = 0; c < nchunk; ++c)
    for (size_t n = 0; n < nt; ++n) exact[n] += part[c * nt + n];
  return exact;
}

}  // namespace

void check_corr_hb(const State& s) {
  auto& rep = report();
  const auto& hb = s.hbmod;
  const double kt = hb.dinvbeta_hb, beta = hb.dbeta_hb;

  // The line Im w = delta: below the real axis, above the first Matsubara
  // pole, half-way to every pole of J and of the Pade form.
  double delta = -0.5 * std::numbers::pi * kt;
  for (int32_t i = 1; i <= hb.ndrude_hb; ++i) delta = std::max(delta, -hb.dwidth_hb(i) / 2.0);
  for (int32_t j = 1; j <= hb.npade_hb; ++j) delta = std::max(delta, hb.zppole_hb(j).imag() * kt / 2.0);

  std::vector<double> x, w;
  quadrature_points(x, w);
  const size_t np = x.size();
  std::vector<cplx> z(np), f(np);
  for (size_t p = 0; p < np; ++p) {
    z[p] = cplx(x[p], delta);
    f[p] = (w[p] / std::numbers::pi) * calc_spectral_hb(hb, hb.itype_hb, 1, z[p]) * bosefunc0(beta * z[p]);
  }
  const std::vector<double> t = check_times();
  const std::vector<cplx> exact = exact_correlation(z, f, t);

  // Never through a link at the name; a FIFO or folder there is refused.
  if (std::string why; !make_output_file("corr_hb.data", why)) {
    rep.w("prelude_hb: error! cannot open <corr_hb.data> for writing (" + why + ") ");
    stop_run();
  }
  std::ofstream out("corr_hb.data", std::ios::out | std::ios::trunc);
  if (!out) {
    rep.w("prelude_hb: error! cannot open <corr_hb.data> for writing ");
    stop_run();
  }
  FortranFormat fmt("(f12.6, 2x, 10(e13.4e3, 2x))");
  double sexact = 0.0, sdiff = 0.0;
  for (size_t n = 0; n < t.size(); ++n) {
    const cplx a = corr_hb_expansion(hb, 1, t[n]);
    sexact += std::abs(exact[n]);
    if (t[n] > 1e-9) sdiff += std::abs(a - exact[n]);
    out << fmt.write(out_values(t[n], a.real(), a.imag(), exact[n].real(), exact[n].imag()));
  }
  out.close();
  if (!out) {
    rep.w("prelude_hb: error! writing <corr_hb.data> failed ");
    stop_run();
  }
  rep.blank();
  // A bath without coupling has nothing to compare: no discrepancy rather
  // than 0/0.
  rep.f("(' prelude_hb: relative discrepancy to exact corrfunc', 2x, f8.3, 2x, ' %')",
        sexact == 0.0 && sdiff == 0.0 ? 0.0 : 100.0 * sdiff / sexact);
  rep.w("prelude_hb: exact,  exact - approximate ", sexact, sdiff);
  rep.flush();
}

}  // namespace tirk
