#include "td/physical_range.hpp"

#include <algorithm>
#include <cmath>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

RangeCheck::RangeCheck(const State& s)
    : n_(s.info1.nrho), norbs_(s.info1.norbs), nspin_(s.info1.nspin) {
  const size_t n = static_cast<size_t>(n_), nn = n * n;
  // a^+ a is diagonal in the occupation basis, its diagonal the column
  // norms of a.
  const auto& a = s.matmod.amsori;
  number_.assign(n * static_cast<size_t>(norbs_) * static_cast<size_t>(nspin_), 0.0);
  for (int32_t sp = 1; sp <= nspin_; ++sp)
    for (int32_t o = 1; o <= norbs_; ++o)
      for (int32_t k = 1; k <= n_; ++k) {
        double d = 0.0;
        for (int32_t j = 1; j <= n_; ++j) d += a(j, k, o, sp) * a(j, k, o, sp);
        number_[(k - 1) + n * ((o - 1) + static_cast<size_t>(norbs_) * (sp - 1))] = d;
      }
  h_.resize(nn + n);
  work_.resize(nn + n);
  w_.resize(n + 1);
  rwork_.resize(static_cast<size_t>(std::max(1, 3 * n_ - 2)) + 1);
}

RangeExcess RangeCheck::measure(const cplx* rho) {
  RangeExcess r;
  const int32_t n = n_;
  const size_t nu = static_cast<size_t>(n);
  double tr = 0.0;
  for (int32_t k = 0; k < n; ++k) tr += rho[k + k * nu].real();
  if (!std::isfinite(tr) || !(tr > 0.0)) {
    r.outside = true;
    return r;
  }
  for (int32_t sp = 1; sp <= nspin_; ++sp)
    for (int32_t o = 1; o <= norbs_; ++o) {
      const double* d = number_.data() + nu * ((o - 1) + static_cast<size_t>(norbs_) * (sp - 1));
      double occ = 0.0;
      for (int32_t k = 0; k < n; ++k) occ += d[k] * rho[k + k * nu].real();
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
  for (int32_t c = 0; c < n; ++c)
    for (int32_t q = 0; q < n; ++q) h_[q + c * nu] = 0.5 * (rho[q + c * nu] + std::conj(rho[c + q * nu]));
  const int info = blas::zheev('N', 'U', n, h_.data(), n, w_.data(), work_.data(), static_cast<int>(nu * nu),
                               rwork_.data());
  r.eig_min = info == 0 ? std::min(0.0, w_[0] / tr) : -1.0;
  r.outside = !std::isfinite(r.excess) || !std::isfinite(r.eig_min) || std::abs(r.excess) > kRangeTol ||
              r.eig_min < -kRangeTol;
  return r;
}

void RangeCheck::stop_if_outside(const cplx* rho, double t, const std::string& who) {
  const RangeExcess r = measure(rho);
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
