#include "td/chebyshev.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/stop_file.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/numbering.hpp"
#include "td/bessel.hpp"
#include "td/calcderiv.hpp"
#include "td/physical_range.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"

namespace tirk {

namespace {

constexpr cplx ci(0.0, 1.0);
// |T_k(z)| <= rho_disk^k on the unit disk.
const double rho_disk = 1.0 + std::sqrt(2.0);
// Growth of the partial sums the recommended step allows (about four of
// sixteen digits lost to cancellation).
constexpr double growth_advised = 1e4;
// Growth beyond which a warning is printed, and beyond which the expansion
// cannot converge in double precision at all.
constexpr double growth_warn = 1e8;
constexpr double growth_refuse = 1e14;

double cgamma_sum_re(const State& s, const int32_t* dr, int32_t nd) {
  double g = 0.0;
  for (int32_t k = 0; k < nd; ++k) g += s.matmod.cgamma(dr[k]).real();
  return g;
}

// Coupling radius of one ADO: the largest total weight with which the other
// ADOs enter one element of its derivative.
//
// With rescale, the weights are those of the scaled hierarchy (every drawer
// carrying sqrt|cb| of its mode) built from the unscaled coefficients: a
// diagonal similarity, so the same spectrum, and with the upward and
// downward couplings balanced its Gershgorin bound is several times
// tighter.  A mode with |cb| <= 1e-12 keeps the factor 1.  The upward,
// downward and same-tier parts are kept apart, for a further factor per
// tier.
struct BoundVisitor : CoefVisitor {
  const State& s;
  const Matmod& m;
  const double* eshift;
  int n;
  bool rescale;
  // coupling radius: upward, downward and same-tier (with the truncation)
  double rup = 0.0, rdown = 0.0, rsame = 0.0;
  cplx gamma{};
  double sc = 1.0, lsum = 0.0;
  cplx gq{};

  // per drawer (0-based): the weight of the upward coupling that adds it
  // and of the downward one that removes it
  std::vector<double> upw, loww;

  BoundVisitor(const State& st, const double* es, bool rescale_)
      : s(st), m(st.matmod), eshift(es), n(st.info1.nrho), rescale(rescale_) {
    const int32_t nd = st.info1.ndrawer;
    upw.resize(nd);
    loww.resize(nd);
    for (int32_t d = 1; d <= nd; ++d) {
      upw[d - 1] = 2.0 * scale(m.morbs(d), m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d));
      loww[d - 1] = lower_weight(d);
    }
  }

  double scale(int iorbs, int ispin, int icor, int ialf, int isgn) const {
    if (s.jobinfo.lscale) return m.dbsqrt(iorbs, ispin, icor, ialf, isgn);
    if (!rescale) return 1.0;
    const int32_t k = s.bathcorr.offcor ? iorbs + s.info1.norbs * (iorbs - 1) : iorbs;
    const double b = std::abs(m.cb(k, ispin, icor, ialf, isgn));
    return b > 1e-12 ? std::sqrt(b) : 1.0;
  }
  cplx shift_term(int32_t d) const {
    return m.cgamma(d) + ci * (m.dipm(d) * eshift[(m.ilead(d) - 1) + maxalf * (m.mspin(d) - 1)]);
  }
  double lower_weight(int32_t d) const {
    const int32_t mo = m.morbs(d), ms = m.mspin(d), mc = m.mcor(d), ma = m.ilead(d), mp = m.mpm(d);
    const double f = rescale && !s.jobinfo.lscale ? 1.0 / scale(mo, ms, mc, ma, mp) : 1.0;
    if (!s.bathcorr.offcor) return f * (std::abs(m.cb(mo, ms, mc, ma, mp)) + std::abs(m.cd(mo, ms, mc, ma, mp)));
    double x = 0.0;
    for (int32_t k = 1; k <= s.info1.norbs; ++k) {
      const int32_t ix = mo + s.info1.norbs * (k - 1);
      x += std::abs(m.cb(ix, ms, mc, ma, mp)) + std::abs(m.cd(ix, ms, mc, ma, mp));
    }
    return f * x;
  }
  void lower(int, int32_t d, const CoefEntry&) { rdown += loww[d - 1]; }
  void same(int, int32_t d, const CoefEntry&) {
    rsame += std::abs(m.ctheta(m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d)));
  }
  void higher(int, int, int, int, int, int32_t d, const CoefEntry&) { rup += upw[d - 1]; }
  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double, double) {
    sc = scale(iorbs, ispin, icor, ialf, isgn);
    gq = gamma + shift_term(q);
    lsum = 0.0;
  }
  void trunc_lower(int, int32_t w, const CoefEntry&) { lsum += loww[w - 1]; }
  void trunc_end(int, int, int, int, int, int32_t) {
    // |X_Q|max <= |X_Q|_2 <= n |S|max / dist(gq, spectrum of iL)
    double dist = std::numeric_limits<double>::infinity();
    const int32_t ne = m.nnzeig;
    if (ne < n * n && std::abs(gq) > 1e-12) dist = std::abs(gq);
    for (int32_t k = 1; k <= ne; ++k) dist = std::min(dist, std::abs(gq - ci * m.dvalder(k)));
    if (std::isfinite(dist) && dist > 0.0) rsame += 2.0 * sc * n * lsum / dist;
  }
};

// Factors per tier tried for the bound, 1 first.
constexpr double tier_factors[] = {1.0, 0.7, 0.5, 0.35, 0.25};
constexpr int num_tier_factors = 5;

// The bounds at time t with the first nf tier factors, into bounds[0..nf).
void gershgorin_bounds(State& s, const cplx* h, double t, bool rescale, int nf, double* bounds) {
  const auto& m = s.matmod;
  const Info1& i1 = s.info1;
  const int n = i1.nrho;
  double es[maxalf * maxspin] = {};
  for (int32_t a = 1; a <= i1.nalf; ++a)
    for (int32_t sp = 1; sp <= i1.nspin; ++sp) es[(a - 1) + maxalf * (sp - 1)] = getengyshift(s, t, a, sp);
  // off-diagonal row sums of the commutator with H (H Hermitian: rows and
  // columns alike), from its upper triangle
  std::vector<double> off(n, 0.0), hd(n);
  for (int j = 0; j < n; ++j) {
    hd[j] = h[j + static_cast<ptrdiff_t>(j) * n].real();
    for (int i = 0; i < j; ++i) {
      const double a = std::abs(h[i + static_cast<ptrdiff_t>(j) * n]);
      off[i] += a;
      off[j] += a;
    }
  }
  // the largest centre plus the Hamiltonian's part of the radius
  // (moduli by sqrt of the squares: no overflow at these sizes, and hypot
  // would be a tenth of a small run)
  auto centre = [&](cplx g) {
    double best = 0.0;
    const double gr2 = g.real() * g.real();
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) {
        const double y = g.imag() - (hd[a] - hd[b]);
        best = std::max(best, std::sqrt(gr2 + y * y) + off[a] + off[b]);
      }
    return best;
  };
  // every ADO scaled by up^tier: upward couplings weighted by up, downward
  // ones by 1/up
  auto take = [&](double c, double rup, double rdown, double rsame) {
    for (int f = 0; f < nf; ++f)
      bounds[f] = std::max(bounds[f], c + tier_factors[f] * rup + rdown / tier_factors[f] + rsame);
  };
  std::fill(bounds, bounds + nf, 0.0);
  BoundVisitor v(s, es, rescale);
  // ADO 1: G + G^H from its tier-2 partners of sign 1
  struct Ado1Weight : CoefVisitor {
    const BoundVisitor& v;
    double r = 0.0;
    explicit Ado1Weight(const BoundVisitor& b) : v(b) {}
    void higher(int isgn, int, int, int, int, int32_t d, const CoefEntry&) {
      if (isgn == 1) r += 2.0 * v.upw[d - 1];
    }
  } a1(v);
  walk_coef(s, 1, 1, a1);
  take(centre(cplx(0.0, 0.0)), a1.r, 0.0, 0.0);
  for (int32_t t2 = 2; t2 <= i1.ntier; ++t2)
    for (int64_t i = m.nfirst(t2); i <= m.nlast(t2); ++i) {
      const int32_t* dr = ado_drawers(s, i, t2);
      cplx g(0.0, 0.0);
      for (int32_t k = 0; k < t2 - 1; ++k) g += v.shift_term(dr[k]);
      v.gamma = g;
      v.rup = v.rdown = v.rsame = 0.0;
      walk_coef(s, i, t2, v);
      take(centre(g), v.rup, v.rdown, v.rsame);
    }
}

}  // namespace

double generator_bound(State& s, const cplx* h, double t, bool scaled) {
  double b[num_tier_factors];
  const int nf = scaled ? num_tier_factors : 1;
  gershgorin_bounds(s, h, t, false, nf, b);
  double best = *std::min_element(b, b + nf);
  // The scaled form needs no rescaling under lscale (it is the stored one);
  // the same-tier couplings of psdfff are weighted for the stored form only.
  if (scaled && !s.jobinfo.lscale && !s.jobinfo.psdfff) {
    gershgorin_bounds(s, h, t, true, nf, b);
    best = std::min(best, *std::min_element(b, b + nf));
  }
  return best;
}

int64_t cheby_terms(double x, double dpre, double& growth, bool print) {
  double sum = 0.0, weight = 1.0;
  int64_t k = 0;
  double r = 1.0;
  while (r >= dpre) {
    const double j = bessj(static_cast<int32_t>(k), x);  // the row as printed
    const double ja = std::cyl_bessel_j(static_cast<double>(k), x);
    const double b = std::fabs(ja) * weight;
    sum += b;
    r = sum > 0.0 ? b / sum : 0.0;
    if (print) {
      report().f("(1x, I12, 2x, e20.8e3)", k, j);
      report().flush();
    }
    ++k;
    weight = std::min(weight * rho_disk, 1e300);  // finite: 0 * weight stays 0
    if (k > 100000) break;
  }
  growth = 2.0 * sum;
  return k;
}

void read_chebyshev(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  m.jcheby = 10;
  m.cheby_dpre = 1e-21;
  Namelist nl("chebyshev");
  nl.key("jcheby", m.jcheby).key("cheby_dpre", m.cheby_dpre);
  nl.read(s.deck);
  if (m.jcheby <= 0) {
    rep.blank();
    rep.w(" error! jcheby <= 0 ! ", m.jcheby);
    stop_run();
  }
  // jcheby sub-times per step each keep a density matrix and the tier-2
  // sums of every (orbital, lead, spin): bounded so that a mistyped count
  // is refused instead of asking for terabytes.
  if (m.jcheby > max_jcheby) {
    rep.blank();
    rep.w(" error! jcheby > ", max_jcheby, " ! ", m.jcheby);
    stop_run();
  }
  if (!(m.cheby_dpre > 0.0) || m.cheby_dpre > 1.0) {
    // above 1 no term would be kept; at 0 or below the count never ends
    rep.blank();
    rep.w(" error! cheby_dpre must lie in (0, 1] ! ", m.cheby_dpre);
    stop_run();
  }
  if (s.info1.ntier < 2) {
    rep.blank();
    rep.w(" error! the Chebyshev propagator needs ntier >= 2 ! ", s.info1.ntier);
    stop_run();
  }
}

void prechebyshev(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  read_chebyshev(s);
  const int n = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  auto& w = s.tdwork;
  if (!w.rho1.allocated() || w.rho1.extent(1) != n) w.rho1.allocate(n, n);
  std::copy(m.rho.data(), m.rho.data() + nn, w.rho1.data());
  if (m.lhf) calchs(s, w.rho1);
  std::vector<cplx> h(m.hs.data(), m.hs.data() + nn);
  if (s.flagflow.igroundsteady != 0) {
    calcdhs(s, 1e-9);
    for (int64_t k = 0; k < nn; ++k) h[k] += m.dhs.data()[k];
  }

  // The spread of the real dampings (reported as before).
  double drmax = -1e20, drmin = 1e20;
  for (int32_t t = 1; t <= s.info1.ntier; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      const double g = t == 1 ? 0.0 : cgamma_sum_re(s, ado_drawers(s, i, t), t - 1);
      for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) {
          const double v = g + h[a + static_cast<ptrdiff_t>(a) * n].imag() -
                           h[b + static_cast<ptrdiff_t>(b) * n].imag();
          drmax = std::max(drmax, v);
          drmin = std::min(drmin, v);
        }
    }

  // The scale: a bound of the whole generator's spectrum, with the lead
  // shifts at the start and at long times.
  const double t0 = (s.resume.lresume && s.resume.icont == 1) ? m.tresume : 1e-12;
  double delta = std::max(generator_bound(s, h.data(), t0), generator_bound(s, h.data(), 1e20));
  if (!(delta > 0.0) || !std::isfinite(delta)) {
    rep.blank();
    rep.w(" error! the spectral bound of the hierarchy is not positive: ", delta);
    stop_run();
  }
  m.cheby_delta = delta;
  m.tdelta = delta * s.info2.dt;
  // The largest step whose partial sums grow by at most growth_advised.
  double tdelta0 = 0.25, g = 0.0;
  for (double x = 0.25; x <= 60.0; x += 0.25) {
    cheby_terms(x, m.cheby_dpre, g, false);
    if (!(g <= growth_advised)) break;
    tdelta0 = x;
  }
  rep.blank();
  rep.w(" drmax       = ", drmax);
  rep.w(" drmin       = ", drmin);
  rep.w(" cheby_delta = ", m.cheby_delta);
  rep.w(" tdelta      = ", m.tdelta, " dt  = ", s.info2.dt);
  rep.blank();
  rep.w(" recommended tdelta and time-step: ");
  rep.w(" tdelta0     = ", tdelta0, " dt0 = ", tdelta0 / delta);
  rep.flush();
  rep.blank();
  double growth = 0.0;
  m.ncheby = cheby_terms(m.tdelta, m.cheby_dpre, growth, true);
  rep.w(" # of Bessel functions : ", m.ncheby);
  rep.w(" for precision         : ", m.cheby_dpre);
  w.cheby_growth = growth;
  // The check of every step asks a fixed accuracy of the state: a loose
  // cheby_dpre must not loosen it with the expansion it shortens.
  w.cheby_tol = cheby_state_tol;
  if (!(growth <= growth_refuse) || m.ncheby > 100000) {
    rep.blank();
    rep.w(" error! time step too large for the Chebyshev expansion: growth ", growth);
    rep.w(" use dt <= ", tdelta0 / delta);
    stop_run();
  }
  if (growth > growth_warn) {
    rep.blank();
    rep.warn(" warning! the expansion of this step loses digits to cancellation: growth ", growth);
    rep.warn(" recommended dt0 = ", tdelta0 / delta);
  }
  rep.flush();
}

void chebyj(State& s, const Z5& q, double& j11, double& j21, double& j12, double& j22) {
  auto& m = s.matmod;
  const Info1& i1 = s.info1;
  const int n = i1.nrho;
  m.jt.fill(0.0);
  for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs)
      for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
        // Tr(a Q) = sum over entries a(r, c) Q(c, r)
        const cplx* qm = &q(1, 1, iorbs, ialf, ispin);
        double im = 0.0;
        for (int32_t k = 1; k <= s.info4.nams; ++k) {
          const int32_t r = m.rowams(k, iorbs, ispin), c = m.colams(k, iorbs, ispin);
          const double sg = m.sgnams(k, iorbs, ispin) != 0 ? -1.0 : 1.0;
          im += sg * qm[(c - 1) + static_cast<ptrdiff_t>(r - 1) * n].imag();
        }
        m.jt(ialf, ispin) -= 2.0 * im;
      }
  for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
    m.jleads(ialf) = 0.0;
    for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin) {
      m.jt(ialf, ispin) *= current_unit;
      m.jleads(ialf) += m.jt(ialf, ispin);
    }
  }
  j11 = m.jt(1, 1);
  j12 = i1.nspin > 1 ? m.jt(1, 2) : 0.0;
  if (i1.nalf >= 2) {
    j21 = m.jt(2, 1);
    j22 = i1.nspin > 1 ? m.jt(2, 2) : 0.0;
  }
}

void chebyocc(State& s, const cplx* r, double& nup, double& ndn, cplx* occup, cplx* occdn) {
  const auto& m = s.matmod;
  const Info1& i1 = s.info1;
  const int n = i1.nrho;
  nup = ndn = 0.0;
  // R as Hermitian from its upper triangle, its diagonal real
  auto rh = [&](int a, int b) {
    if (a == b) return cplx(r[a + static_cast<ptrdiff_t>(a) * n].real(), 0.0);
    if (a < b) return r[a + static_cast<ptrdiff_t>(b) * n];
    return std::conj(r[b + static_cast<ptrdiff_t>(a) * n]);
  };
  for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
      // Tr(a^T a R) = sum over entry pairs k, l of a with equal rows:
      // a(r, c_k) a(r, c_l) R(c_l, c_k)
      cplx x(0.0, 0.0);
      for (int32_t k = 1; k <= s.info4.nams; ++k)
        for (int32_t l = 1; l <= s.info4.nams; ++l) {
          if (m.rowams(k, iorbs, ispin) != m.rowams(l, iorbs, ispin)) continue;
          const double sg = (m.sgnams(k, iorbs, ispin) != 0 ? -1.0 : 1.0) *
                            (m.sgnams(l, iorbs, ispin) != 0 ? -1.0 : 1.0);
          x += sg * rh(m.colams(l, iorbs, ispin) - 1, m.colams(k, iorbs, ispin) - 1);
        }
      if (ispin == 1) {
        occup[iorbs - 1] = x;
        nup += x.real();
      } else {
        occdn[iorbs - 1] = x;
        ndn += x.real();
      }
    }
}

namespace {

// The values after the time of a row of "curr.data" (c) and of
// "popu.data" (p): lead shifts e(alf, spin), currents jt(alf, spin) and
// jleads(alf), occupations.  The one layout of those rows, for the writer
// and for a continued run that reads them back.
template <class E, class Jt, class Jl>
void cheby_row_values(const Info1& i1, E e, Jt jt, Jl jleads, double nup, double ndn, std::vector<double>& c,
                      std::vector<double>& p) {
  c.clear();
  const double ntot = nup + ndn;
  for (int a = 1; a <= i1.nalf; ++a) c.push_back(e(a, 1));
  p = c;
  if (i1.nspin == 1) {
    if (i1.nalf == 1) {
      c.push_back(jleads(1));
    } else if (i1.nalf == 2) {
      c.push_back(jleads(1));
      c.push_back(jleads(2));
      c.push_back(jleads(1) + jleads(2));
    } else {
      for (int a = 1; a <= i1.nalf; ++a) c.push_back(jleads(a));
    }
    c.push_back(nup);
    p.push_back(nup);
  } else {
    if (i1.nalf == 1) {
      c.insert(c.end(), {jt(1, 1), jt(1, 2), jleads(1), jt(1, 1) - jt(1, 2), ntot});
    } else if (i1.nalf == 2) {
      c.insert(c.end(), {jleads(1), jleads(2), jt(1, 1), jt(1, 2), jt(2, 1), jt(2, 2), nup, ndn});
    } else {
      for (int a = 1; a <= i1.nalf; ++a) c.push_back(jleads(a));
      for (int a = 1; a <= i1.nalf; ++a) c.push_back(jt(a, 1));
      for (int a = 1; a <= i1.nalf; ++a) c.push_back(jt(a, 2));
      c.push_back(nup);
      c.push_back(ndn);
    }
    p.insert(p.end(), {nup, ndn, ntot});
  }
}

// Rows of the report and of the two time series.
struct Rows {
  State& s;
  TextWriter& curr;
  TextWriter& popu;
  std::vector<double> eps;  // (alf, spin) in deck energy units, at the row's time
  static constexpr std::string_view fmt = cheby_row_format;

  double e(int a, int sp) const { return eps[(a - 1) + maxalf * (sp - 1)]; }

  void out(double t, double nup, double ndn, double cpu) {
    const Info1& i1 = s.info1;
    const auto& m = s.matmod;
    std::vector<double> v;
    if (i1.nspin == 1) {
      if (i1.nalf == 1)
        v = {m.jt(1, 1), nup};
      else if (i1.nalf == 2)
        v = {m.jt(1, 1), m.jt(2, 1), m.jt(1, 1) + m.jt(2, 1), nup};
      else {
        for (int a = 1; a <= i1.nalf; ++a) v.push_back(m.jleads(a));
        v.push_back(nup);
      }
    } else {
      if (i1.nalf == 1)
        v = {m.jt(1, 1), m.jt(1, 2), m.jleads(1), nup, ndn};
      else if (i1.nalf == 2)
        v = {m.jleads(1), m.jleads(2), nup, ndn};
      else {
        for (int a = 1; a <= i1.nalf; ++a) v.push_back(m.jleads(a));
        v.push_back(nup);
        v.push_back(ndn);
      }
    }
    v.push_back(cpu);
    report().f(fmt, t, v);
  }

  // The rows of time t; the lead shifts are those of t, as the RK4 loop
  // writes them: 0 at the start of a bias switched on at t = 0.
  void files(double t, double nup, double ndn) {
    const Info1& i1 = s.info1;
    const auto& m = s.matmod;
    for (int32_t a = 1; a <= i1.nalf; ++a)
      for (int32_t sp = 1; sp <= i1.nspin; ++sp) eps[(a - 1) + maxalf * (sp - 1)] = getengyshift(s, t, a, sp) * hbar;
    std::vector<double> c, p;
    cheby_row_values(
        i1, [&](int a, int sp) { return e(a, sp); }, [&](int a, int sp) { return m.jt(a, sp); },
        [&](int a) { return m.jleads(a); }, nup, ndn, c, p);
    curr.f(fmt, t, c);
    popu.f(fmt, t, p);
  }
};

}  // namespace

namespace {

// The row lengths, from the composition itself with every value 0.
std::pair<int, int> cheby_row_lengths(const Info1& i1) {
  const auto zero2 = [](int, int) { return 0.0; };
  std::vector<double> c, p;
  cheby_row_values(i1, zero2, zero2, [](int) { return 0.0; }, 0.0, 0.0, c, p);
  return {static_cast<int>(c.size()), static_cast<int>(p.size())};
}

}  // namespace

int cheby_curr_values(const Info1& i1) { return cheby_row_lengths(i1).first; }

int cheby_popu_values(const Info1& i1) { return cheby_row_lengths(i1).second; }

double chebyshev(State& s, TextWriter& curr, TextWriter& popu, const TapeWriter& save_tape,
                 const SubTimeSink& sink, RangeCheck* range_given) {
  auto& m = s.matmod;
  auto& rep = report();
  const Info1& i1 = s.info1;
  if (s.jobinfo.lsparse) {
    rep.blank();
    rep.w("chebyshev: sparse storage (lsparse) not available yet ");
    stop_run();
  }
  if (!m.rho0.allocated() || !m.rhotmp.allocated() || !m.rhorhs.allocated()) {
    rep.blank();
    rep.w("chebyshev: error! work stores not allocated (allocate_rk4 first) ");
    stop_run();
  }
  if (m.ncheby < 2 || i1.ntier < 2 || !(m.cheby_delta > 0.0)) {
    rep.blank();
    rep.w("chebyshev: error! no expansion set up (ncheby, ntier, cheby_delta) ", m.ncheby, i1.ntier,
          m.cheby_delta);
    stop_run();
  }
  rep.blank();
  rep.w(" entering chebyshev ");
  rep.flush();
  const double cpu_entry = cpu_time();
  const int n = i1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int32_t jc = m.jcheby;
  const int64_t nc = m.ncheby;
  const double dt = s.info2.dt, delta = m.cheby_delta;
  const bool resumed = s.resume.lresume && s.resume.icont == 1;
  const double t0 = resumed ? m.tresume : 1e-12;

  Rows rows{s, curr, popu, std::vector<double>(maxalf * maxspin, 0.0)};

  // Work of the call: Bessel table, sub-time density matrices and tier-2 sums.
  Array<double, 2> bt;
  bt.allocate(nc, jc);  // bt(k+1, j) = J_k(delta tau_j)
  Z3 rsub;
  rsub.allocate(n, n, jc);
  Array<cplx, 6> qsub;
  qsub.allocate(n, n, i1.norbs, i1.nalf, i1.nspin, jc);
  Z5 tsum;  // T(psi; o, alf, spin) of the current vector
  tsum.allocate(n, n, i1.norbs, i1.nalf, i1.nspin);
  Z5 qone;
  qone.allocate(n, n, i1.norbs, i1.nalf, i1.nspin);
  std::vector<cplx> occup(i1.norbs), occdn(i1.norbs);
  rep.blank();
  rep.w(" temporary memory allocate for current and occupation ");
  rep.w(" memory size = ",
        16.0 * nn * jc * (i1.norbs * i1.nalf * i1.nspin + 1) / 1048576.0, " MB");

  double cpu_row = cpu_time();
  for (int32_t j = 1; j <= jc; ++j) {
    const double tau = j * dt / jc;
    // The coefficients to full precision: the classical approximations of
    // J0 and J1 (absolute error up to 5e-9) would bound the accuracy of
    // every step.
    for (int64_t k = 0; k < nc; ++k)
      bt(k + 1, j) = std::cyl_bessel_j(static_cast<double>(k), delta * tau);
  }

  // T(psi) for all (o, alf, spin) into tsum: the tier-2 partners of ADO 1
  // of sign 1, weighted
  struct Tier2Sum : CoefVisitor {
    const State& s;
    Z5& tsum;
    const cplx* psi = nullptr;
    int64_t nn;
    Tier2Sum(const State& st, Z5& ts, int64_t n2) : s(st), tsum(ts), nn(n2) {}
    void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t, const CoefEntry& e) {
      if (isgn != 1) return;
      const double w = s.jobinfo.lscale ? s.matmod.dbsqrt(iorbs, ispin, icor, ialf, 1) : 1.0;
      cplx* ts = &tsum(1, 1, iorbs, ialf, ispin);
      const cplx* p = psi + (e.partner - 1) * nn;
      for (int64_t k = 0; k < nn; ++k) ts[k] += w * p[k];
    }
  } t2(s, tsum, nn);
  auto tier2 = [&](const cplx* psi) {
    tsum.fill(cplx(0.0, 0.0));
    t2.psi = psi;
    walk_coef(s, 1, 1, t2);
  };
  auto add_sub = [&](const cplx* psi, int64_t k, bool first) {
    tier2(psi);
    for (int32_t j = 1; j <= jc; ++j) {
      const double c = first ? bt(1, j) : 2.0 * bt(k + 1, j);
      cplx* rj = &rsub(1, 1, j);
      cplx* qj = &qsub(1, 1, 1, 1, 1, j);
      const int64_t nq = tsum.size();
      if (first) {
        for (int64_t e = 0; e < nn; ++e) rj[e] = c * psi[e];
        for (int64_t e = 0; e < nq; ++e) qj[e] = c * tsum.data()[e];
      } else {
        for (int64_t e = 0; e < nn; ++e) rj[e] += c * psi[e];
        for (int64_t e = 0; e < nq; ++e) qj[e] += c * tsum.data()[e];
      }
    }
  };

  double t = t0;
  int64_t nstep = 0;
  cplx* rho = m.rho.data();
  std::optional<RangeCheck> own;
  RangeCheck& range = range_given ? *range_given : own.emplace(s);
  for (;;) {
    double nup = 0, ndn = 0, j11 = 0, j21 = 0, j12 = 0, j22 = 0;
    calcocc(s, nup, ndn, occup.data(), occdn.data());
    calcj(s, j11, j21, j12, j22);
    const double cnow = cpu_time();
    rows.out(t, nup, ndn, cnow - cpu_row);
    if (nstep == 0) {
      // The state of the start time itself: a fresh start is the state of
      // t = 0, before the bias switched on at 0+ (t0 is just after it, for
      // the generator of the first step).
      rows.files(resumed ? t : 0.0, nup, ndn);
    }
    cpu_row = cpu_time();
    rep.flush();
    if (t >= s.info2.tmax) break;

    // One step from t.
    cplx* prev = m.rho0.data();  // psi_{k-2}, then psi_k
    cplx* cur = m.rhotmp.data(); // psi_{k-1}
    cplx* der = m.rhorhs.data();
    store_combine(s, cur, 1.0, rho, 0.0, nullptr);           // psi_0
    store_combine(s, rho, bt(1, jc), cur, 0.0, nullptr);     // rho := J_0 psi_0
    add_sub(cur, 0, true);
    if (nstep == 0) {
      rep.blank();
      rep.w(" convergency test for the first time-step ", dt);
    }
    rhs_prepare(s, t, cur);
    for (int64_t k = 1; k < nc; ++k) {
      const double bk = 2.0 * bt(k + 1, jc);
      if (nstep == 0) {
        const double x = cur[0].real();
        rep.w(k, x, bk * x);
        rep.flush();
      }
      RhsFuse f;
      if (k == 1) {
        // psi_1 = L psi_0 / delta into prev
        rhs_apply(s, cur, der);
        store_combine(s, prev, 1.0 / delta, der, 0.0, nullptr);
        store_combine(s, rho, 1.0, rho, bk, prev);
      } else {
        // psi_k = psi_{k-2} + (2/delta) L psi_{k-1}, and rho += b_k psi_k
        f.acc = prev;
        f.wacc = 2.0 / delta;
        f.acc2 = rho;
        f.wacc2 = bk;
        rhs_apply(s, cur, der, &f);
      }
      std::swap(prev, cur);  // cur = psi_k, prev = psi_{k-1}
      add_sub(cur, k, false);
    }
    // The last term must be negligible: otherwise the scale does not bound
    // the generator or the step is too long, and the state is not to be
    // trusted.
    {
      // the largest moduli from the largest squared moduli (one square root
      // each instead of one per element)
      double last2 = 0.0, big2 = 0.0;
      const int64_t ntot = nn * s.info3.nunk;
      const double bl = std::fabs(2.0 * bt(nc, jc));
      // as many threads as the products use: a small hierarchy's pass is
      // over before a larger team is awake
      const int32_t nteam = rhs_threads(s);
#pragma omp parallel for reduction(max : last2, big2) schedule(static) num_threads(nteam)
      for (int64_t e = 0; e < ntot; ++e) {
        last2 = std::max(last2, std::norm(cur[e]));
        big2 = std::max(big2, std::norm(rho[e]));
      }
      const double last = bl * std::sqrt(last2), big = std::sqrt(big2);
      const double rel = big > 0.0 ? last / big : last;
      if (!(rel <= s.tdwork.cheby_tol)) {
        rep.blank();
        rep.w("chebyshev: error! expansion not converged in the step from t = ", t);
        rep.w("chebyshev: size of the last term relative to the state ", rel, " tolerance ",
              s.tdwork.cheby_tol);
        rep.w("chebyshev: reduce dt (or cheby_dpre) ");
        stop_run();
      }
    }
    // ADO 1 at the end of the step; the rows of t, the last good time, are
    // in the files already.
    if (!range.step_ok(rho, t + dt, "chebyshev")) {
      curr.flush();
      popu.flush();
      range.stop();
    }
    for (int32_t j = 1; j <= jc; ++j) {
      double nu = 0, nd = 0, a11 = 0, a21 = 0, a12 = 0, a22 = 0;
      chebyocc(s, &rsub(1, 1, j), nu, nd, occup.data(), occdn.data());
      for (int64_t e = 0; e < qone.size(); ++e) qone.data()[e] = (&qsub(1, 1, 1, 1, 1, j))[e];
      chebyj(s, qone, a11, a21, a12, a22);
      rows.files(t + j * dt / jc, nu, nd);
      if (sink) sink(s, t + j * dt / jc, nu, nd);
    }
    curr.flush();
    popu.flush();
    t = t + dt;
    ++nstep;
    if (stop_file_found("stoptd")) {
      if (save_tape) save_tape(s, t);
      rep.blank();
      rep.w(" STOPTD detected, calculation terminates ");
      stop_file_honoured("stoptd", "chebyshev");
      break;
    }
  }
  rep.blank();
  rep.w(" leaving chebyshev ", cpu_time() - cpu_entry);
  rep.flush();
  return t;
}

}  // namespace tirk
