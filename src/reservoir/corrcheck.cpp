// How good is the exponential expansion?  One lead correlation function is
// compared with the exact one, the frequency integral of the spectral
// density times the Fermi function over the whole axis: by Gauss-Legendre
// quadrature just above (or below) the real axis on a window about the
// Fermi level, and along rays into the complex plane beyond it.
#include "reservoir/corrcheck.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "reservoir/specdens.hpp"

namespace tirk {

namespace {

constexpr double hbar2 = 0.43324294216147713;
constexpr int32_t kMaxPlotIndex = 9999;

std::ofstream open_output(const char* name) {
  // Never through a link at the name; a FIFO or folder there is refused.
  if (std::string why; !make_output_file(name, why)) {
    report().w("error! cannot open file for writing: ", std::string(name), " (", why, ")");
    stop_run();
  }
  std::ofstream f(name, std::ios::out | std::ios::trunc);
  if (!f) {
    report().w("error! cannot open file for writing: ", std::string(name));
    stop_run();
  }
  return f;
}

void close_output(std::ofstream& f, const char* name) {
  f.close();
  if (!f) {
    report().w("error! writing file failed: ", std::string(name));
    stop_run();
  }
}

// The energy axis of the check: the window [-L, L] taken by quadrature on
// the line itself, the rest along rays into the complex plane (below).
// 400 deck units hold the Fermi level and any band about it; the window
// moves out with a band centred far away (its poles must lie inside) and
// with a Gaussian band, whose far tail cannot be turned off the axis.
constexpr double kBaseHalfWidth = 400.0;
constexpr int kBaseIntervals = 1500;  // on [-400, 400]; a wider window keeps the spacing
constexpr int kMaxIntervals = 64 * kBaseIntervals;
// a band pole at least this far inside the window
constexpr double kPoleMargin = 100.0;

// The entry of the check: the orbital index k of the expansion tables and
// the orbital pair of the spectral density (both chkorbs without offcor).
struct Entry {
  int k, iorbs, jorbs;
};

Entry checked_entry(const State& s) {
  const auto& m = s.matmod;
  if (!s.bathcorr.offcor) return {m.chkorbs, m.chkorbs, m.chkorbs};
  const int k = m.chkorbs + s.info1.norbs * (m.chkorbsp - 1);
  return m.chksgn == 1 ? Entry{k, m.chkorbsp, m.chkorbs} : Entry{k, m.chkorbs, m.chkorbsp};
}

// Whether the entry takes the energy-dependent factor of the coupled-lead
// form (its off-diagonal elements, with lafreq or lphifreq).
bool flux_factor(const State& s, const Entry& e) {
  const auto& f = s.flux0;
  const int kk = e.iorbs + s.info1.norbs * (e.jorbs - 1);
  return f.megaflux && (f.lafreq || f.lphifreq) && (kk == 2 || kk == 3);
}

double line_half_width(const State& s) {
  const auto& m = s.matmod;
  const auto& pr = s.pararead;
  const int nalf = s.info1.nalf, nspin = s.info1.nspin;
  double L = kBaseHalfWidth;
  if (m.lband) {
    for (int a = 1; a <= nalf; ++a)
      for (int sp = 1; sp <= nspin; ++sp)
        for (int b = 1; b <= m.nband; ++b)
          L = std::max(L, hbar * std::abs(m.band_cent(b, sp, a)) + kPoleMargin);
  } else if (m.ispectral == 0) {
    for (int a = 1; a <= nalf; ++a)
      for (int sp = 1; sp <= nspin; ++sp) L = std::max(L, std::abs(pr.bcenter(a, sp)) + kPoleMargin);
  } else if (m.ispectral == 1) {
    // exp(-6.5^2): nothing of a Gaussian band lies beyond
    L = std::max(L, 6.5 * std::abs(m.egaul));
    if (nalf >= 2) L = std::max(L, 6.5 * std::abs(m.egaur));
  }
  // a Gaussian amplitude of the coupled-lead form (it has no ray either)
  if (m.ispectral == 0 && !m.lband && s.flux0.lafreq && flux_factor(s, checked_entry(s)))
    L = std::max(L, std::abs(s.flux0.aomega) + 6.5 * std::abs(s.flux0.anu));
  const double Lmax = kBaseHalfWidth * kMaxIntervals / kBaseIntervals;
  return std::isfinite(L) ? std::min(L, Lmax) : Lmax;
}

// The window [-L, L] and its quadrature: the 8-point Gauss-Legendre rule
// on equal sub-intervals, as many as keep the spacing of 1500 on
// [-400, 400].
struct Line {
  double L = kBaseHalfWidth;
  std::vector<double> x, w;
};

Line make_line(const State& s) {
  Line line;
  line.L = line_half_width(s);
  const double L = line.L;
  std::vector<double>& x = line.x;
  std::vector<double>& w = line.w;
  static const double node[8] = {-0.96028986, -0.79666648, -0.52553241, -0.18343464,
                                 0.18343464,  0.52553241,  0.79666648,  0.96028986};
  static const double weight[8] = {0.10122854, 0.22238103, 0.31370665, 0.36268378,
                                   0.36268378, 0.31370665, 0.22238103, 0.10122854};
  const int nint = L == kBaseHalfWidth
                       ? kBaseIntervals
                       : std::min(kMaxIntervals, static_cast<int>(std::ceil(kBaseIntervals * L / kBaseHalfWidth)));
  const double step = 2.0 * L / nint;
  x.assign(static_cast<size_t>(8) * nint, 0.0);
  w.assign(static_cast<size_t>(8) * nint, 0.0);
  double a = -L;
  for (int i = 1; i <= nint; ++i) {
    const double b = (i == nint) ? L : a + step;
    for (int j = 0; j < 8; ++j) {
      const size_t p = static_cast<size_t>(8) * (i - 1) + j;
      x[p] = 0.5 * (node[j] * (b - a) + (b + a));
      w[p] = 0.5 * weight[j] * (b - a);
    }
    a = b;
  }
  return line;
}

void read_pcontour(State& s) {
  s.pcontour = Pcontour{};
  auto& c = s.pcontour;
  Namelist nl("pcontour");
  nl.key("lpcontour", c.lpcontour)
      .key("nxpmin", c.nxpmin)
      .key("nxpmax", c.nxpmax)
      .key("nypmin", c.nypmin)
      .key("nypmax", c.nypmax)
      .key("tour", c.tour)
      .key("dpgrid", c.dpgrid);
  nl.read(s.deck);
}

// A warning names every lead whose expansion misses by more than this;
// beyond the second bound (the error larger than the function) the run
// stops.
constexpr double max_discrepancy_percent = 1.0;
constexpr double max_meaningful_percent = 100.0;

// A discrepancy in % as its f8.3 field shows it; one beyond the field (a
// divergent expansion) in full, and one that is not a number (an exact
// function of no weight) as "undefined", never asterisks or Infinity.
std::string discrepancy_text(double pc) {
  if (!std::isfinite(pc)) return "undefined";
  if (!(pc < 9999.9995) || !(pc > -999.9995)) {
    std::string v = list_directed(out_values(pc));
    v.erase(0, v.find_first_not_of(' '));
    return v.substr(0, v.find_last_not_of(' ') + 1);
  }
  std::string f = format_write("(f8.3)", out_values(pc));
  while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
  return f;
}

// Sums over t in [0, 2] of |exact| and |exact - expansion| for one lead,
// and the relative discrepancies of its parts after t = 0 (below).
struct Discrepancy {
  double exact = 0.0, diff = 0.0;
  double worst = 0.0;        // %, the worst part; NaN when a value is not finite
  double from = 0.0;         // the time the worst part starts at
  double after_start = 0.0;  // %, the part after t = 0
  // A lead without coupling has no correlation to compare: no discrepancy
  // rather than 0/0.
  double percent() const { return exact == 0.0 && diff == 0.0 ? 0.0 : 100.0 * diff / exact; }
};

// A part of the function after t = 0 that holds less than this share of
// it (the sum of |C| over the rows after t = 0) is not measured on its own:
// a tail that has decayed to nothing the hierarchy could feel, where the
// quadrature's own error shows.
constexpr double kPartShare = 1e-2;

// The relative discrepancy of the whole function, not of its largest part:
// a wide band's C(t) is a spike at t = 0, narrower than the time step and
// hundreds of times larger than any later row, so a sum over all rows sees
// the spike alone.  The sums are taken again from t = dt, 2dt, 4dt, 8dt,
// ... to the end (each part the function from that time on, the sum over
// all rows the first), and the worst part is the measure: a part of the
// function is seen as soon as its own rows stand out, and a short stretch
// of error weighs by its length, as it acts on the dynamics.
void part_measures(const std::vector<double>& absexact, const std::vector<double>& absdiff,
                   const std::vector<double>& times, Discrepancy& d) {
  const size_t nrow = absexact.size();
  for (size_t r = 0; r < nrow; ++r)
    if (!std::isfinite(absexact[r]) || !std::isfinite(absdiff[r])) {
      d.worst = d.after_start = std::numeric_limits<double>::quiet_NaN();
      d.from = times[r];
      return;
    }
  // the sums from each row to the end, added from the end
  std::vector<double> e(nrow + 1, 0.0), diff(nrow + 1, 0.0);
  for (size_t r = nrow; r-- > 0;) {
    e[r] = e[r + 1] + absexact[r];
    diff[r] = diff[r + 1] + absdiff[r];
  }
  d.worst = d.percent();
  d.from = 0.0;
  for (size_t k = 1; k < nrow; k *= 2) {
    if (!(e[k] > 0.0 && e[k] >= kPartShare * e[1])) break;
    const double pc = 100.0 * diff[k] / e[k];
    if (k == 1) d.after_start = pc;
    if (pc > d.worst) {
      d.worst = pc;
      d.from = times[k];
    }
  }
}

// z * w without the checks for infinite parts (the values are finite).
inline cplx corr_mul(cplx z, cplx w) {
  return {z.real() * w.real() - z.imag() * w.imag(), z.real() * w.imag() + z.imag() * w.real()};
}

// In-place radix-2 transform of a (size L a power of two).  tw holds the
// twiddles of every stage in turn: for the stage of length len = 4, 8, ...,
// L, exp(-+2 pi i k/len) for k < len/2 (the stage of length 2 needs none);
// unscaled.
void corr_fft(std::vector<cplx>& a, const std::vector<cplx>& tw) {
  const size_t L = a.size();
  for (size_t i = 1, j = 0; i < L; ++i) {
    size_t bit = L >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t i = 0; i + 1 < L; i += 2) {
    const cplx u = a[i], v = a[i + 1];
    a[i] = u + v;
    a[i + 1] = u - v;
  }
  const cplx* w = tw.data();
  for (size_t len = 4; len <= L; len <<= 1) {
    const size_t half = len / 2;
    for (size_t i = 0; i < L; i += len) {
      cplx* lo = a.data() + i;
      cplx* hi = lo + half;
      for (size_t k = 0; k < half; ++k) {
        const cplx u = lo[k], v = corr_mul(hi[k], w[k]);
        lo[k] = u + v;
        hi[k] = u - v;
      }
    }
    w += half;
  }
}

// The stage twiddles of corr_fft for size L, forward (exp(-2 pi i k/len));
// every stage takes every (L/len)-th twiddle of the last.
std::vector<cplx> corr_twiddles(size_t L) {
  std::vector<cplx> last(L / 2), tw;
  for (size_t k = 0; k < L / 2; ++k)
    last[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(L));
  for (size_t len = 4; len <= L; len <<= 1)
    for (size_t k = 0; k < len / 2; ++k) tw.push_back(last[k * (L / len)]);
  return tw;
}

// theta m^2/2 reduced to [-pi, pi] without losing digits to its size:
// theta m^2 is taken as its rounded value plus the exact remainder (fma)
// and 2 pi in two parts, so the angle is exact to the rounding of the
// result however large m^2 grows (rounded plainly, an angle of 1e4 rad
// would be off by 1e-12).
double chirp_angle(double theta, int64_t m) {
  const double mm = static_cast<double>(m) * static_cast<double>(m);  // exact below 2^53
  const double p = theta * mm;
  const double e = std::fma(theta, mm, -p);
  const double hp = 0.5 * p, he = 0.5 * e;
  constexpr double two_pi_hi = 6.283185307179586232, two_pi_lo = 2.4492935982947064e-16;
  const double k = std::nearbyint(hp / two_pi_hi);
  return std::fma(-k, two_pi_hi, hp) - k * two_pi_lo + he;
}

// The sums y_n = sum_k a_k exp(i theta k n), k < nin, n < nout, for many
// inputs a of one shape.  k n = (k^2 + n^2 - (n-k)^2)/2: with
// c_m = exp(i theta m^2/2), y_n = c_n sum_k (a_k c_k) conj(c_{n-k}), a
// convolution of length nin + nout - 1 done by FFT; the chirps and the
// transformed kernel are made once.
class ChirpPlan {
 public:
  ChirpPlan(int64_t nin, int64_t nout, double theta) : nin_(nin), nout_(nout) {
    while (static_cast<int64_t>(L_) < nin + nout - 1) L_ <<= 1;
    const int64_t nc = std::max(nin, nout);
    chirp_.resize(static_cast<size_t>(nc));
    for (int64_t m = 0; m < nc; ++m) chirp_[static_cast<size_t>(m)] = std::polar(1.0, chirp_angle(theta, m));
    fw_ = corr_twiddles(L_);
    bw_.resize(fw_.size());
    for (size_t k = 0; k < fw_.size(); ++k) bw_[k] = std::conj(fw_[k]);
    kern_.assign(L_, cplx(0.0, 0.0));
    for (int64_t m = 0; m < nout; ++m) kern_[static_cast<size_t>(m)] = std::conj(chirp_[static_cast<size_t>(m)]);
    for (int64_t m = 1; m < nin; ++m) kern_[L_ - static_cast<size_t>(m)] = std::conj(chirp_[static_cast<size_t>(m)]);
    corr_fft(kern_, fw_);
    // the 1/L of the inverse transform goes with the kernel
    for (auto& v : kern_) v /= static_cast<double>(L_);
  }
  // The sums y_n for n < nout, with the caller's work vector (one per thread).
  void sums(const cplx* a, cplx* y, std::vector<cplx>& u) const {
    u.assign(L_, cplx(0.0, 0.0));
    for (int64_t k = 0; k < nin_; ++k) u[static_cast<size_t>(k)] = corr_mul(a[k], chirp_[static_cast<size_t>(k)]);
    corr_fft(u, fw_);
    for (size_t i = 0; i < L_; ++i) u[i] = corr_mul(u[i], kern_[i]);
    corr_fft(u, bw_);
    for (int64_t n = 0; n < nout_; ++n) y[n] = corr_mul(chirp_[static_cast<size_t>(n)], u[static_cast<size_t>(n)]);
  }

 private:
  int64_t nin_, nout_;
  size_t L_ = 1;
  std::vector<cplx> chirp_, fw_, bw_, kern_;
};

// exp(i s z t/hbar) with z = x + i s eta is exp(i s x t/hbar) exp(-eta t/hbar).
// Node j of sub-interval i sits at x_j + (i-1) h (up to the rounding of the
// interval ends, below 1e-11), so at t = n dt the sum over the nodes j of
// all sub-intervals is exp(i s x_j n dt/hbar) times a chirp sum over i with
// theta = s h dt/hbar.  8 such sums replace the 12000-term sum at every time.
std::vector<cplx> exact_corr(const std::vector<double>& x, const std::vector<cplx>& g, double sg, double eta,
                             double dt, int nt) {
  constexpr int nodes = 8;
  const int64_t nint = static_cast<int64_t>(x.size()) / nodes;
  const double h = (x[static_cast<size_t>(nodes * (nint - 1))] - x[0]) / static_cast<double>(nint - 1);
  const double theta = sg * h * dt / hbar;
  const ChirpPlan plan(nint, nt, theta);
  // The node sums are independent: each thread forms whole terms
  // exp(i s x_j n dt/hbar) y_j(n), which are added in node order after.
  std::vector<std::vector<cplx>> term(nodes, std::vector<cplx>(static_cast<size_t>(nt)));
#pragma omp parallel num_threads(std::min(nodes, omp_get_max_threads()))
  {
    std::vector<cplx> a(static_cast<size_t>(nint)), y(static_cast<size_t>(nt)), work;
#pragma omp for schedule(static)
    for (int j = 0; j < nodes; ++j) {
      for (int64_t i = 0; i < nint; ++i) a[static_cast<size_t>(i)] = g[static_cast<size_t>(nodes * i + j)];
      plan.sums(a.data(), y.data(), work);
      // exp(i s x_j n dt/hbar) advanced by one factor per time, formed
      // afresh every 100 times to keep rounding down
      const double xj = x[static_cast<size_t>(j)];
      const cplx step = std::polar(1.0, sg * xj * dt / hbar);
      cplx phase(1.0, 0.0);
      std::vector<cplx>& tj = term[static_cast<size_t>(j)];
      for (int n = 0; n < nt; ++n) {
        if (n % 100 == 0) phase = std::polar(1.0, sg * xj * (n * dt) / hbar);
        tj[static_cast<size_t>(n)] = corr_mul(phase, y[static_cast<size_t>(n)]);
        phase = corr_mul(phase, step);
      }
    }
  }
  std::vector<cplx> e(static_cast<size_t>(nt), cplx(0.0, 0.0));
  for (int j = 0; j < nodes; ++j)
    for (int n = 0; n < nt; ++n) e[static_cast<size_t>(n)] += term[static_cast<size_t>(j)][static_cast<size_t>(n)];
  for (int n = 0; n < nt; ++n) e[static_cast<size_t>(n)] *= std::exp(-eta * (n * dt) / hbar);
  return e;
}

// The axis beyond +-L.  There the integrand J(z) f(z) is analytic (the
// Fermi poles lie on the imaginary axis, a Lorentzian's at c +- iW with
// |c| < L) and falls off as 1/z^2, so the line Im z = s eta from L to
// infinity turns into a ray from L + i s eta into the half plane where the
// time factor exp(i k z) decays (sigma the sign of k), the line from
// -infinity to -L alike, mirrored and run the other way.  The rays leave
// at 45 degrees, outwards: the time factor then decays as fast as it turns,
// and every pole is seen from the ray's start at least 45 degrees off it
// (all lie above or below the start and nearer the Fermi level), whatever
// the band's width and temperature.  The tails are not small: a Lorentzian
// band of W = 100 holds 16 % of C(0) beyond 400.
//
// A part of the integrand J f/(2 pi hbar^2) whose own factor exp(i kappa z)
// joins the time factor: exp(i k z), k = s t/hbar + kappa.  A sinc^2 band
// has three parts (1 - cos(2z/w) split into exponentials), the Lorentzian
// bands one.
struct TailPart {
  double kappa = 0.0;
  std::function<cplx(cplx)> value;
};

// Nodes of a ray z = z0 + y u: y = a exp(v - exp(-v)) at steps of 0.2 in
// v, the trapezoid rule, exponentially accurate for an integrand that
// decays at both ends (double-exponentially towards y = 0, as 1/y towards
// infinity, cut at 1e10 L) and is analytic in a strip about the real v
// axis: poles 45 degrees off and the time factor within 45 degrees of
// growing give it a half-width of pi/4, an error of exp(-2 pi (pi/4)/0.2),
// 2e-11.  a lies below the decay length hbar/t of the latest time.
struct RayRule {
  std::vector<double> y, w;
};

RayRule ray_rule(double L) {
  constexpr double a = 0.08, v0 = -3.3, h = 0.2;  // y(v0) = 6e-15 a
  const double v1 = std::log(1e10 * L / a);
  RayRule r;
  for (int k = 0;; ++k) {
    const double v = v0 + k * h;
    if (v > v1) break;
    const double e = std::exp(-v), y = a * std::exp(v - e);
    r.y.push_back(y);
    r.w.push_back(h * y * (1.0 + e));
  }
  return r;
}

// out[n] += sum_p c_p exp(i (k0 + n dk) y_p u) for n in [n0, n1], where
// k0 + n dk keeps one sign and u points where that sign decays: from the
// time of the smallest |k| outwards, one factor per node and step.  The
// factors shrink the faster the larger y (the nodes run up in y): the nodes
// still in play are the first m, m falling as a node's factor drops below
// 1e-18.
void decay_sums(const std::vector<cplx>& c, const std::vector<double>& y, cplx u, double k0, double dk, int n0,
                int n1, std::vector<cplx>& out) {
  const bool up = std::abs(k0 + n0 * dk) <= std::abs(k0 + n1 * dk);
  const int start = up ? n0 : n1, dir = up ? 1 : -1, count = n1 - n0 + 1;
  const cplx iu = cplx(0.0, 1.0) * u;
  const size_t np = y.size();
  // real and imaginary parts apart, so that a step over the nodes vectorises
  std::vector<double> cr(np), ci(np), rr(np), ri(np), qr(np), qi(np);
  for (size_t p = 0; p < np; ++p) {
    const cplx q = std::exp(iu * (dir * dk * y[p])), r = std::exp(iu * ((k0 + start * dk) * y[p]));
    cr[p] = c[p].real();
    ci[p] = c[p].imag();
    rr[p] = r.real();
    ri[p] = r.imag();
    qr[p] = q.real();
    qi[p] = q.imag();
  }
  size_t m = np;
  for (int j = 0, n = start; j < count; ++j, n += dir) {
    while (m > 0 && rr[m - 1] * rr[m - 1] + ri[m - 1] * ri[m - 1] < 1e-36) --m;
    if (m == 0) break;
    double sr = 0.0, si = 0.0;
    for (size_t p = 0; p < m; ++p) {
      sr += cr[p] * rr[p] - ci[p] * ri[p];
      si += cr[p] * ri[p] + ci[p] * rr[p];
      const double t = rr[p] * qr[p] - ri[p] * qi[p];
      ri[p] = rr[p] * qi[p] + ri[p] * qr[p];
      rr[p] = t;
    }
    out[static_cast<size_t>(n)] += cplx(sr, si);
  }
}

// The tails' share of the correlation function at t = n dt, n < nt.
std::vector<cplx> tail_corr(const std::vector<TailPart>& parts, double L, double sg, double eta, double dt, int nt) {
  std::vector<cplx> total(static_cast<size_t>(nt), cplx(0.0, 0.0));
  if (parts.empty()) return total;
  const RayRule rule = ray_rule(L);
  const double dk = sg * dt / hbar;
  std::vector<cplx> c(rule.y.size()), sum(static_cast<size_t>(nt));
  for (const TailPart& part : parts)
    for (const double side : {1.0, -1.0})
      for (const double sigma : {1.0, -1.0}) {
        // the times whose k has the sign sigma (k = 0 goes with s): one run
        // of consecutive times, k being monotonic in t
        int n0 = nt, n1 = -1;
        for (int n = 0; n < nt; ++n) {
          const double k = part.kappa + n * dk;
          if ((k > 0.0 ? 1.0 : k < 0.0 ? -1.0 : sg) == sigma) {
            n0 = std::min(n0, n);
            n1 = n;
          }
        }
        if (n1 < n0) continue;
        const cplx z0(side * L, sg * eta), u = cplx(side, sigma) * std::numbers::sqrt2 * 0.5;
        // dz = u dy; the ray of -L runs towards the window
        for (size_t p = 0; p < rule.y.size(); ++p) c[p] = side * u * rule.w[p] * part.value(z0 + rule.y[p] * u);
        std::fill(sum.begin(), sum.end(), cplx(0.0, 0.0));
        decay_sums(c, rule.y, u, part.kappa, dk, n0, n1, sum);
        // exp(i k z0), one factor per time, formed afresh every 100 times
        const cplx step = std::exp(cplx(0.0, dk) * z0);
        cplx phase;
        for (int n = n0; n <= n1; ++n) {
          if ((n - n0) % 100 == 0) phase = std::exp(cplx(0.0, part.kappa + n * dk) * z0);
          total[static_cast<size_t>(n)] += corr_mul(phase, sum[static_cast<size_t>(n)]);
          phase = corr_mul(phase, step);
        }
      }
  return total;
}

// The parts of one entry of lead alf's correlation function that the rays
// take: none where the integrand grows off the axis (a Gaussian band or
// amplitude, a phase linear in the energy; the window holds what matters
// of a Gaussian, the rest is missed as it always was) or where a band pole
// does not lie well inside the window (a window at its limit).
std::vector<TailPart> tail_of(const State& s, int alf, double L) {
  const auto& m = s.matmod;
  const auto& pr = s.pararead;
  const int spin = m.chkspin, sgn = m.chksgn;
  const Entry e = checked_entry(s);
  const int io = e.iorbs, jo = e.jorbs;
  const double norm = 1.0 / (2.0 * std::numbers::pi * hbar2);
  double centre = 0.0;  // the farthest band pole from the Fermi level
  if (m.lband) {
    for (int b = 1; b <= m.nband; ++b) centre = std::max(centre, hbar * std::abs(m.band_cent(b, spin, alf)));
  } else if (m.ispectral == 0) {
    centre = std::abs(pr.bcenter(alf, spin));
    if (flux_factor(s, e) && (s.flux0.lafreq || s.flux0.nphitype != 2)) return {};
  } else if (m.ispectral == 2) {
    if (alf != 1 && alf != 2) return {};
    const double w = alf == 1 ? m.esincl : m.esincr;
    const cplx c0 = specdensfunc(s, alf, spin, io, jo, cplx(0.0, 0.0)) * norm;  // sinc^2(0) = 1
    // sin^2 u/u^2 = 1/(2u^2) - (exp(2iu) + exp(-2iu))/(4u^2), u = z/w
    auto part = [&s, alf, sgn, c0, w](double f) {
      return [&s, alf, sgn, c0, w, f](cplx z) { return f * c0 * (w / z) * (w / z) * foccfunc(s, sgn, alf, z); };
    };
    return {{0.0, part(0.5)}, {2.0 / w, part(-0.25)}, {-2.0 / w, part(-0.25)}};
  } else {
    return {};
  }
  if (!(centre <= L - 0.5 * kPoleMargin)) return {};
  return {{0.0, [&s, alf, spin, io, jo, sgn, norm](cplx z) {
             return specdensfunc(s, alf, spin, io, jo, z) * foccfunc(s, sgn, alf, z) * norm;
           }}};
}

// The expansion of lead `chkalf` (orbitals, spin and sign of the check)
// against the exact correlation function at times 0, dt, ..., 2; with
// `out` the rows of <corr.data> go there.
Discrepancy compare_lead(State& s, int chkalf, const Line& line, double eta, double dt, std::ofstream* out) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const int chkspin = m.chkspin, chksgn = m.chksgn;
  const Entry entry = checked_entry(s);
  const int k = entry.k, iorbs = entry.iorbs, jorbs = entry.jorbs;
  const double sg = m.dpm(chksgn);
  const std::vector<double>& x = line.x;
  const std::vector<double>& w = line.w;
  const size_t np = x.size();
  std::vector<cplx> g(np);
  // Every node on its own (the coupled-lead form can stop the run, so it
  // stays on one thread).
#pragma omp parallel for schedule(static) if (!s.flux0.megaflux)
  for (size_t p = 0; p < np; ++p) {
    const cplx z(x[p], sg * eta);
    const cplx J = specdensfunc(s, chkalf, chkspin, iorbs, jorbs, z);
    const cplx F = foccfunc(s, chksgn, chkalf, z);
    g[p] = w[p] * J * F / (2.0 * std::numbers::pi * hbar2);
  }
  // The times as the rows of <corr.data> count them (t advanced by adding
  // dt); each row is formed on its own, the sums taken in row order after.
  std::vector<double> times;
  for (double t = 0.0; t <= 2.0; t += dt) times.push_back(t);
  const int nt = static_cast<int>(times.size());
  std::vector<cplx> exact = exact_corr(x, g, sg, eta, dt, nt);
  const std::vector<cplx> far =
      tail_corr(tail_of(s, chkalf, line.L), line.L, sg, eta, dt, nt);
  for (size_t n = 0; n < exact.size(); ++n) exact[n] += far[n];

  const int ncor = i1.ncor, nfano0 = i1.nmats + i1.ndrude;
  const int sbar = i1.nsgn - chksgn + 1;
  const FortranFormat fmt("(f12.6, 2x, 10(e13.4e3, 2x))");
  const int64_t nrow = nt;
  std::vector<double> absexact(static_cast<size_t>(nrow)), absdiff(static_cast<size_t>(nrow));
  std::vector<std::string> text(out ? static_cast<size_t>(nrow) : 0);
#pragma omp parallel for schedule(static)
  for (int64_t n = 0; n < nrow; ++n) {
    const double t = times[static_cast<size_t>(n)];
    const cplx e = exact[static_cast<size_t>(n)];
    cplx a(0.0, 0.0), c(0.0, 0.0);
    for (int icor = 1; icor <= ncor; ++icor) {
      double pw = 1.0;
      if (s.jobinfo.psdfff && icor > nfano0) {
        const int mm = m.mfff1d(icor - nfano0);
        if (mm > 1) pw = std::pow(t, mm - 1);
      }
      if (m.chkcd)
        c += pw * m.cd(k, chkspin, icor, chkalf, sbar) * std::exp(m.cgama(k, chkspin, icor, chkalf, sbar) * t);
      else
        a += pw * m.cb(k, chkspin, icor, chkalf, chksgn) * std::exp(m.cgama(k, chkspin, icor, chkalf, chksgn) * t);
    }
    const size_t r = static_cast<size_t>(n);
    absexact[r] = std::abs(e);
    if (m.chkcd) {
      if (out) text[r] = fmt.write(out_values(t, c.real(), c.imag(), e.real(), -e.imag()));
      absdiff[r] = std::abs(c - std::conj(e));
    } else {
      if (out) text[r] = fmt.write(out_values(t, a.real(), a.imag(), e.real(), e.imag()));
      absdiff[r] = std::abs(a - e);
    }
  }
  Discrepancy d;
  for (size_t r = 0; r < static_cast<size_t>(nrow); ++r) {
    if (out) *out << text[r];
    d.exact += absexact[r];
    d.diff += absdiff[r];
  }
  part_measures(absexact, absdiff, times, d);
  return d;
}

void run_check(State& s) {
  auto& rep = report();
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const int nalf = i1.nalf;

  const double eta = contour_eta(s);
  // A lead without temperature or width leaves no room between the poles
  // and the real axis: the integral is not defined.
  if (!(eta > 0.0) || !std::isfinite(eta)) {
    rep.blank();
    rep.w("evaluatepara: error! check of corrfunc needs positive kT and band widths, eta = ",
          eta);
    stop_run();
  }

  const Line line = make_line(s);

  rep.blank();
  rep.w(" C_{iorbs,iorbsp,ispin,ialf,isgn}(t) written to <corr.data> ");
  if (m.chkcd)
    rep.w(" checking C^{\\bar{\\sigma}}(t) ");
  else
    rep.w(" checking C^\\sigma(t)         ");
  rep.f("(' iorbs=', I2, 2x, ' iorbsp=', I2, 2x, ' ispin=', I2, 2x, ' ialf=', I2, 2x, ' isgn=', I2)",
        m.chkorbs, m.chkorbsp, m.chkspin, m.chkalf, m.chksgn);

  std::ofstream out = open_output("corr.data");
  const Discrepancy d = compare_lead(s, m.chkalf, line, eta, 0.001, &out);
  close_output(out, "corr.data");

  rep.blank();
  rep.f("('relative discrepancy to exact corrfunc ', 2x, A, 2x, ' %')", discrepancy_text(d.percent()));
  rep.w("exact,  exact - approximate ", d.exact, d.diff);
  // Every lead, not only the one shown, on the same times: a lead whose
  // temperature or band the poles cannot represent gives wrong currents
  // without any other sign.  Off by more than the function itself (or not
  // finite), the expansion leaves the run without meaning: it stops here,
  // before the hierarchy is built, the leads that stop it in one block
  // after the warnings.
  std::vector<std::string> stops;
  for (int a = 1; a <= nalf; ++a) {
    const Discrepancy da = a == m.chkalf ? d : compare_lead(s, a, line, eta, 0.001, nullptr);
    const double pc = da.worst;
    if (pc <= max_discrepancy_percent) continue;
    std::string what =
        std::isfinite(pc)
            ? format_write("('lead ', I2, ': the pole expansion differs from the exact correlation function by ', "
                           "A, ' % (from t = ', F5.3, ')')",
                           out_values(a, discrepancy_text(pc), da.from))
            : format_write("('lead ', I2, ': the pole expansion or the exact correlation function is not finite ', "
                           "'at t = ', F5.3)",
                           out_values(a, da.from));
    what.erase(what.find_last_not_of('\n') + 1);
    // No meaning: not finite, or off by more than the function itself, with
    // or without its row at t = 0.
    if (!(da.percent() <= max_meaningful_percent) || !(da.after_start <= max_meaningful_percent))
      stops.push_back("evaluatepara: error! " + what + (std::isfinite(pc) ? ", more than the function itself" : "") +
                      ": no result of this run would have a meaning");
    else
      rep.warn_f("(A)", "evaluatepara: warning! " + what + "; " + expansion_advice(s));
  }
  if (!stops.empty()) {
    rep.blank();
    for (const std::string& l : stops) rep.w(l);
    rep.w("evaluatepara: " + expansion_advice(s));
    stop_run();
  }
  rep.flush();

  read_pcontour(s);
  if (s.pcontour.lpcontour) plotcorr(s);
}

}  // namespace

// What helps an expansion that misses depends on why it misses.  A
// Lorentzian band is smooth off the axis and every pole scheme converges
// as poles are added.  A Gaussian or sinc^2 band is not: it has no poles
// of its own, so the pole terms cannot carry its decay in time, and it
// grows along the imaginary axis (J(i nu) ~ exp(nu^2/w^2) or exp(2 nu/w)),
// so the residues at the Fermi poles i nu_k, and the frequency terms on a
// line shifted up by 2 pi kT nmats, grow with every pole added.  Only the
// frequency terms on a line near the axis (mfdjob with nmats = 0), on a
// grid that covers the band, represent such a band.
std::string expansion_advice(const State& s) {
  const auto& m = s.matmod;
  if (m.ispectral == 0 || m.lband) return "raise nmats (the number of poles) or the kT of this lead";
  const std::string band = m.ispectral == 1 ? "a Gaussian band" : "a sinc^2 band";
  if (s.info1.nmats > 0)
    return band + " has no poles of its own and grows at the imaginary energies of the Fermi poles: more poles " +
           "do not help (past 2 pi kT nmats = w they make it worse); take mfdjob = T with nmats = 0 and a " +
           "frequency grid (group wgrids) that covers the band";
  return "refine the frequency grid of group wgrids (nwocc, nwfermi, nwvir) and let wmin, wmax cover " + band;
}

std::vector<cplx> chirp_sums(const std::vector<cplx>& a, int64_t nout, double theta) {
  std::vector<cplx> y(static_cast<size_t>(std::max<int64_t>(nout, 0)), cplx(0.0, 0.0));
  if (a.empty() || nout <= 0) return y;
  const ChirpPlan plan(static_cast<int64_t>(a.size()), nout, theta);
  std::vector<cplx> work;
  plan.sums(a.data(), y.data(), work);
  return y;
}

double lead_discrepancy(State& s, int ialf, double dt) {
  return compare_lead(s, ialf, make_line(s), contour_eta(s), dt, nullptr).percent();
}

// A lead whose every expansion coefficient is zero (linewidth 0 on every
// orbital and spin) exchanges nothing with the impurity: its current is 0
// and it shifts nothing, which a deck rarely means.
void warn_decoupled_leads(const State& s) {
  const Z5& cb = s.matmod.cb;
  if (!cb.allocated()) return;
  for (int64_t a = cb.lbound(4); a <= cb.ubound(4); ++a) {
    bool coupled = false;
    for (int64_t g = cb.lbound(5); g <= cb.ubound(5) && !coupled; ++g)
      for (int64_t c = cb.lbound(3); c <= cb.ubound(3) && !coupled; ++c)
        for (int64_t sp = cb.lbound(2); sp <= cb.ubound(2) && !coupled; ++sp)
          for (int64_t k = cb.lbound(1); k <= cb.ubound(1) && !coupled; ++k)
            coupled = cb(k, sp, c, a, g) != cplx(0.0, 0.0);
    if (!coupled)
      report().warn_f("('evaluatepara: warning! lead ', I2, ' is decoupled: its linewidth is 0 for every ', "
                      "'orbital and spin, so it carries no current')",
                      static_cast<int>(a));
  }
}

void check_expansion(State& s) {
  auto& rep = report();
  warn_decoupled_leads(s);
  if (s.matmod.skipcorr) {
    rep.blank();
    rep.w(" checking of correlation function is skipped ");
  } else {
    run_check(s);
  }
  if (s.matmod.chkcorr) {
    rep.blank();
    rep.w(" chkcorr=.true. found, program terminates after checking ");
    rep.w(" correlation functional expansion.                       ");
    // Ending here is what the deck asked for, not a failure.
    stop_run(0);
  }
}

void plotcorr(State& s) {
  auto& rep = report();
  const auto& m = s.matmod;
  const auto& pr = s.pararead;
  auto& c = s.pcontour;
  if (s.bathcorr.offcor) {
    rep.blank();
    rep.w("plotcorr: error! plotcorr for offcor not available ");
    stop_run();
  }
  if (c.tour <= 0.0) {
    rep.blank();
    rep.w("plotcorr: error! tour should be larger than zero ", c.tour);
    stop_run();
  }
  if (m.lband) {
    rep.blank();
    rep.w("plotcorr: error! plotcorr for lband not available ");
    stop_run();
  }
  c.nypmin = std::max(c.nypmin, 0);
  if (!(c.nxpmin < c.nxpmax && c.nypmin < c.nypmax)) {
    rep.blank();
    rep.w(" error! wrong plotting range!   ");
    rep.w(" nxpmin, nxpmax, nypmin, nypmax ", c.nxpmin, c.nxpmax, c.nypmin, c.nypmax);
    stop_run();
  }
  // The grid indices are written in I4 columns: a wider range could not be
  // read back, and near the integer limit the loop would never end.
  if (std::max({std::abs(int64_t{c.nxpmin}), std::abs(int64_t{c.nxpmax}), std::abs(int64_t{c.nypmax})}) >
      kMaxPlotIndex) {
    rep.blank();
    rep.w(" error! plotting range beyond the I4 columns of cwreal.data and cwimag.data, |index| <= ",
          kMaxPlotIndex);
    rep.w(" nxpmin, nxpmax, nypmin, nypmax ", c.nxpmin, c.nxpmax, c.nypmin, c.nypmax);
    stop_run();
  }
  rep.blank();
  rep.w(" plotting J(z)*f(z)*e^{izt} in complex plane ");
  rep.w(" (1) isgn, ialf, ispin, iorbs                ");
  rep.w(1, 1, 1, 1);
  rep.w(" (2) plotting range : ");
  rep.w(" tour         = ", c.tour);
  rep.w(" (xmin, xmax) = ", c.nxpmin * c.dpgrid, c.nxpmax * c.dpgrid);
  rep.w(" (ymin, ymax) = ", c.nypmin * c.dpgrid, c.nypmax * c.dpgrid);
  if (s.jobinfo.mfdjob) rep.w(" (3) yshift(ialf) = ", s.wgrids2.yshift[0]);

  std::ofstream fr = open_output("cwreal.data");
  std::ofstream fi = open_output("cwimag.data");
  FortranFormat fmt("(I4, 2x, I4, 2x, e21.6e3, 2x)");
  const cplx I(0.0, 1.0);
  for (int ix = c.nxpmin; ix <= c.nxpmax; ++ix)
    for (int iy = c.nypmin; iy <= c.nypmax; ++iy) {
      const cplx z = cplx(ix, iy) * c.dpgrid;
      cplx shape(0.0, 0.0);
      if (m.ispectral == 0) {
        const cplx u = z / pr.bandwidth[0];
        shape = 1.0 / (1.0 + u * u);
      } else if (m.ispectral == 1) {
        const cplx u = z / m.egaul;
        shape = std::exp(-(u * u));
      } else if (m.ispectral == 2) {
        const cplx u = z / m.esincl;
        shape = std::abs(u) <= 1e-9 ? cplx(1.0, 0.0) : (std::sin(u) / u) * (std::sin(u) / u);
      }
      const cplx J = pr.linewidth(1, 1) * shape / hbar;
      const cplx F = foccfunc(s, 1, 1, z);
      const cplx v = J * std::exp(I * c.tour * z / hbar) * F;
      const double re = std::abs(v.real()) <= 1e-12 ? 0.0 : v.real();
      const double im = std::abs(v.imag()) <= 1e-12 ? 0.0 : v.imag();
      fr << fmt.write(out_values(ix, iy, re));
      fi << fmt.write(out_values(ix, iy, im));
    }
  close_output(fr, "cwreal.data");
  close_output(fi, "cwimag.data");
}

void outputcorr(const State& s) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const double f = (s.units.funits == 2) ? hbar : 1.0;
  const double f2 = f * f;
  const int nfano0 = i1.nmats + i1.ndrude;
  FortranFormat fmt("(I3,1x,5(I3,1x),6(1x, f16.10),2I0)");
  std::string rows, left_out;
  int nleft = 0;
  for (int icor = 1; icor <= i1.ncor; ++icor) {
    const cplx cb = m.cb(1, 1, icor, 1, 1), cd = m.cd(1, 1, icor, 1, 1),
               cg = m.cgama(1, 1, icor, 1, 1);
    int32_t power = 0;
    if (s.jobinfo.psdfff && icor > nfano0) power = m.mfff1d(icor - nfano0) - 1;
    const std::string row = fmt.write(out_values(icor, 1, 1, icor, 1, 1, f2 * cb.real(), f2 * cb.imag(),
                                                 f2 * cd.real(), f2 * cd.imag(), f * cg.real(), f * cg.imag(),
                                                 power));
    // A term beyond the fixed fields (a rate of 1e5 or more, as the far
    // poles of psdfff have) would be written as asterisks: its row is left
    // out and named, every other row is written as it is.
    if (row.find('*') != std::string::npos || row.find("NaN") != std::string::npos ||
        row.find("Inf") != std::string::npos) {
      ++nleft;
      left_out += ' ';
      left_out += std::to_string(icor);
    } else {
      rows += row;
    }
  }
  std::ofstream out = open_output("res_corr.data");
  for (int32_t v : {i1.nsgn, i1.nalf, i1.ncor, i1.nspin, i1.norbsx})
    out << list_directed(out_values(v)) << '\n';
  out << rows;
  close_output(out, "res_corr.data");
  if (nleft > 0) {
    report().blank();
    std::string w = "outputcorr: warning! ";
    w += std::to_string(nleft);
    w += " expansion terms do not fit the fields of <res_corr.data> and their rows are left out, icor =";
    w += left_out;
    report().warn(w + " ");
  }
}

// Below the first Matsubara pole and below every band pole, so that the
// line integral equals the real-axis one.
double contour_eta(const State& s) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const auto& pr = s.pararead;
  const int nalf = i1.nalf;
  double eta = 1e10;
  for (int a = 1; a <= nalf; ++a) eta = std::min(eta, 0.5 * std::numbers::pi * pr.dinvbeta[a - 1]);
  if (m.lband) {
    for (int a = 1; a <= nalf; ++a)
      for (int sp = 1; sp <= i1.nspin; ++sp)
        for (int b = 1; b <= m.nband; ++b) eta = std::min(eta, hbar * m.band_width(b, sp, a) / 2.0);
  } else if (m.ispectral == 0) {
    for (int a = 1; a <= nalf; ++a) eta = std::min(eta, pr.bandwidth[a - 1] / 2.0);
  }
  return eta;
}

}  // namespace tirk
