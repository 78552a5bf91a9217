#include "td/physical_range.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

RangeExcess physical_range(const State& s, const cplx* rho) {
  RangeExcess r;
  const int32_t n = s.info1.nrho;
  const size_t nn = static_cast<size_t>(n) * n;
  double tr = 0.0;
  for (int32_t k = 0; k < n; ++k) tr += rho[k + static_cast<size_t>(k) * n].real();
  if (!std::isfinite(tr) || !(tr > 0.0)) {
    r.outside = true;
    return r;
  }
  // Occupations: a^+ a is diagonal in the occupation basis, its diagonal
  // the column norms of a.
  const auto& a = s.matmod.amsori;
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
    for (int32_t o = 1; o <= s.info1.norbs; ++o) {
      double occ = 0.0;
      for (int32_t k = 1; k <= n; ++k) {
        double d = 0.0;
        for (int32_t j = 1; j <= n; ++j) d += a(j, k, o, sp) * a(j, k, o, sp);
        occ += d * rho[(k - 1) + static_cast<size_t>(k - 1) * n].real();
      }
      occ /= tr;
      const double out = occ < 0.0 ? occ : (occ > 1.0 ? occ - 1.0 : 0.0);
      if (std::abs(out) > std::abs(r.excess) || !std::isfinite(occ)) {
        r.excess = out;
        r.occ = occ;
        r.iorbs = o;
        r.ispin = sp;
      }
    }
  // Positivity: the eigenvalues of the Hermitian part.
  std::vector<cplx> h(nn + n), work(nn + n);
  std::vector<double> w(static_cast<size_t>(n) + 1), rwork(static_cast<size_t>(std::max(1, 3 * n - 2)) + 1);
  for (int32_t c = 0; c < n; ++c)
    for (int32_t q = 0; q < n; ++q)
      h[q + static_cast<size_t>(c) * n] =
          0.5 * (rho[q + static_cast<size_t>(c) * n] + std::conj(rho[c + static_cast<size_t>(q) * n]));
  const int info = blas::zheev('N', 'U', n, h.data(), n, w.data(), work.data(), static_cast<int>(nn), rwork.data());
  r.eig_min = info == 0 ? std::min(0.0, w[0] / tr) : -1.0;
  r.outside = !std::isfinite(r.excess) || !std::isfinite(r.eig_min) || std::abs(r.excess) > kRangeTol ||
              r.eig_min < -kRangeTol;
  return r;
}

void stop_if_unphysical(const State& s, const cplx* rho, double t, const std::string& who) {
  const RangeExcess r = physical_range(s, rho);
  if (!r.outside) return;
  auto& rep = report();
  rep.blank();
  rep.w(who + ": error! the time evolution is unstable at t = ", t,
        ": the reduced density matrix leaves the physical range");
  rep.w(who + ": smallest eigenvalue of rho / trace ", r.eig_min);
  if (r.iorbs > 0) rep.w(who + ": occupation / trace of orbital, spin ", r.occ, r.iorbs, r.ispin);
  rep.w(who + ": check the pole expansion of the leads (a warning above), raise ntier, or reduce dt; no tape or "
              "saved state is written from this state ");
  stop_run();
}

}  // namespace tirk
