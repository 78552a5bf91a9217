/*
 * Measures how far a reduced density matrix strays from positivity and from occupations in [0, 1],
 * relative to its trace, and answers with silence, a warning or the end of the run. Both
 * check_start and step_ok judge by measure. The first ends a bad run itself, while the second only
 * records the refusal and returns false, so the caller can finish its output before stop prints
 * that record. A warning about the start also silences the later step warnings, through warned_.
 * The scratch vectors are members that measure overwrites, so concurrent calls on one object would
 * clash.
 */
#include "td/physical_range.hpp"

#include <algorithm>
#include <cmath>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// The messages in step_ok and stop spell out 0.1 as text, so a new kRangeStop must not compile
// until they are edited too.
static_assert(kRangeStop == 0.1, "the lines below name the bound of a stop");

// A trace this small beside the elements of rho is zero: the relative
// measures would only magnify roundoff.
constexpr double kZeroTrace = 1e-12;

// The values that place rho outside the range, one line each; as warnings
// (repeated on standard error) or as lines of a stop.
void value_lines(const std::string& who, const RangeExcess& r, bool warn) {
  auto& rep = report();
  auto line = [&](const std::string& text, const auto&... v) {
    if (warn)
      rep.warn(text, v...);
    else
      rep.w(text, v...);
  };
  // With a fault, measure returned before the eigenvalue and occupations were computed; those
  // fields still hold their defaults.
  if (r.fault) {
    line(who + ": trace of rho ", r.trace);
    return;
  }
  line(who + ": smallest eigenvalue of rho / trace ", r.eig_min);
  // iorbs stays 0 when no occupation left [0, 1], for example when only the eigenvalue is out of
  // range.
  if (r.iorbs > 0) line(who + ": occupation / trace of orbital, spin ", r.occ, r.iorbs, r.ispin);
}

}  // namespace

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
        // A column holding a single +-1 gives 1 (state k is occupied), an empty column gives 0.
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
  double tr = 0.0, norm2 = 0.0;
  for (int32_t k = 0; k < n; ++k) tr += rho[k + k * nu].real();
  for (size_t e = 0; e < nu * nu; ++e) norm2 += std::norm(rho[e]);
  r.trace = tr;
  // The order matters: NaN would fail both comparisons below and pass as sound. A trace of -1e-15
  // beside elements of norm 1 counts as zero, not negative, and an all-zero rho is caught because
  // <= holds for 0 and 0.
  if (!std::isfinite(tr) || !std::isfinite(norm2))
    r.fault = "rho holds a value that is not a finite number";
  else if (std::abs(tr) <= kZeroTrace * std::sqrt(norm2))
    r.fault = "the trace of rho is zero";
  else if (tr < 0.0)
    r.fault = "the trace of rho is negative";
  if (r.fault) {
    r.outside = r.far = true;
    return r;
  }
  for (int32_t sp = 1; sp <= nspin_; ++sp)
    for (int32_t o = 1; o <= norbs_; ++o) {
      const double* d = number_.data() + nu * ((o - 1) + static_cast<size_t>(norbs_) * (sp - 1));
      double occ = 0.0;
      for (int32_t k = 0; k < n; ++k) occ += d[k] * rho[k + k * nu].real();
      occ /= tr;
      // Signed distance: 1.03 gives 0.03, -0.02 gives -0.02, and anything inside gives 0.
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
  // zheev destroys its input, hence the copy in h_, and returns eigenvalues in ascending order, so
  // w_[0] is the smallest. The work length n*n meets its minimum 2n-1 for every n >= 1.
  const int info = blas::zheev('N', 'U', n, h_.data(), n, w_.data(), work_.data(), static_cast<int>(nu * nu),
                               rwork_.data());
  // A failed diagonalisation scores -1, beyond kRangeStop, so it counts as far outside. A positive
  // smallest eigenvalue is clipped to 0.
  r.eig_min = info == 0 ? std::min(0.0, w_[0] / tr) : -1.0;
  const bool finite = std::isfinite(r.excess) && std::isfinite(r.eig_min);
  // An eig_min of -8e-5 sets outside but not far.
  r.outside = !finite || std::abs(r.excess) > kRangeTol || r.eig_min < -kRangeTol;
  r.far = !finite || std::abs(r.excess) > kRangeStop || r.eig_min < -kRangeStop;
  return r;
}

void RangeCheck::check_start(const cplx* rho, double t, const std::string& who, const std::string& from) {
  const RangeExcess r = measure(rho);
  if (!r.outside) return;
  auto& rep = report();
  rep.blank();
  if (r.far) {
    if (r.fault)
      rep.w(who + ": error! the start of the time evolution at t = ", t, " is not a density matrix: " + std::string(r.fault));
    else
      rep.w(who + ": error! the start of the time evolution at t = ", t, " is outside the physical range");
    value_lines(who, r, false);
    rep.w(who + ": the start is " + from + "; give a density matrix there (trace 1, no negative eigenvalue, "
                "occupations in [0, 1]); no step was made ");
    stop_run();
  }
  rep.warn(who + ": warning! the start of the time evolution at t = ", t, " is outside the physical range");
  value_lines(who, r, true);
  rep.warn(who + ": the start is " + from + "; the evolution goes on from it ");
  rep.flush();
  warned_ = true;
}

bool RangeCheck::step_ok(const cplx* rho, double t, const std::string& who) {
  const RangeExcess r = measure(rho);
  // Tested before warned_, so an earlier warning cannot hide a refusal.
  if (r.far) {
    refused_ = r;
    t_refused_ = t;
    who_ = who;
    return false;
  }
  if (r.outside && !warned_) {
    // Said once: the excursions of a truncated hierarchy come and go with
    // the populations, step after step.
    auto& rep = report();
    rep.blank();
    rep.warn(who + ": warning! the reduced density matrix is outside the physical range at t = ", t);
    value_lines(who, r, true);
    rep.warn(who + ": excursions of this size come from the truncation of the hierarchy (they shrink as ntier "
                   "grows) or from a pole expansion off its correlation function (a warning above); the run goes "
                   "on, stops beyond 0.1 of the trace, and does not repeat this warning ");
    rep.flush();
    warned_ = true;
  }
  return true;
}

// Meaningful only after step_ok returned false; before that refused_ holds defaults.
void RangeCheck::stop() const {
  auto& rep = report();
  const RangeExcess& r = refused_;
  rep.blank();
  if (r.fault)
    rep.w(who_ + ": error! the time evolution is unstable at t = ", t_refused_, ": " + std::string(r.fault));
  else
    rep.w(who_ + ": error! the time evolution is unstable at t = ", t_refused_,
          ": the reduced density matrix leaves the physical range");
  value_lines(who_, r, false);
  if (r.fault)
    rep.w(who_ + ": reduce dt; no tape or saved state is written from this state ");
  else
    rep.w(who_ + ": check the pole expansion of the leads (a warning above), raise ntier, or reduce dt; beyond 0.1 "
                 "of the trace no truncation explains it; no tape or saved state is written from this state ");
  stop_run();
}

}  // namespace tirk
