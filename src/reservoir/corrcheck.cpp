// How good is the exponential expansion?  One lead correlation function is
// compared with the exact one, the frequency integral of the spectral
// density times the Fermi function taken by Gauss-Legendre quadrature just
// above (or below) the real axis.
#include "reservoir/corrcheck.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// 8-point Gauss-Legendre rule on each of 1500 sub-intervals of [-400, 400].
void quadrature_points(std::vector<double>& x, std::vector<double>& w) {
  static const double node[8] = {-0.96028986, -0.79666648, -0.52553241, -0.18343464,
                                 0.18343464,  0.52553241,  0.79666648,  0.96028986};
  static const double weight[8] = {0.10122854, 0.22238103, 0.31370665, 0.36268378,
                                   0.36268378, 0.31370665, 0.22238103, 0.10122854};
  constexpr int nint = 1500;
  x.assign(8 * nint, 0.0);
  w.assign(8 * nint, 0.0);
  double a = -400.0;
  for (int i = 1; i <= nint; ++i) {
    const double b = (i == nint) ? 400.0 : a + 0.5333333333333333;
    for (int j = 0; j < 8; ++j) {
      const size_t p = static_cast<size_t>(8) * (i - 1) + j;
      x[p] = 0.5 * (node[j] * (b - a) + (b + a));
      w[p] = 0.5 * weight[j] * (b - a);
    }
    a = b;
  }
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

// A warning names every lead whose expansion misses by more than this.
constexpr double max_discrepancy_percent = 1.0;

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

// Sums over t in [0, 2] of |exact| and |exact - expansion| for one lead.
struct Discrepancy {
  double exact = 0.0, diff = 0.0;
  // A lead without coupling has no correlation to compare: no discrepancy
  // rather than 0/0.
  double percent() const { return exact == 0.0 && diff == 0.0 ? 0.0 : 100.0 * diff / exact; }
};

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

// The expansion of lead `chkalf` (orbitals, spin and sign of the check)
// against the exact correlation function at times 0, dt, ..., 2; with
// `out` the rows of <corr.data> go there.
Discrepancy compare_lead(State& s, int chkalf, const std::vector<double>& x, const std::vector<double>& w,
                         double eta, double dt, std::ofstream* out) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const int chkorbs = m.chkorbs, chkorbsp = m.chkorbsp, chkspin = m.chkspin, chksgn = m.chksgn;
  int k = chkorbs, iorbs = chkorbs, jorbs = chkorbs;
  if (s.bathcorr.offcor) {
    k = chkorbs + i1.norbs * (chkorbsp - 1);
    if (chksgn == 1) {
      iorbs = chkorbsp;
      jorbs = chkorbs;
    } else {
      iorbs = chkorbs;
      jorbs = chkorbsp;
    }
  }
  const double sg = m.dpm(chksgn);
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
  const std::vector<cplx> exact = exact_corr(x, g, sg, eta, dt, nt);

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

  std::vector<double> x, w;
  quadrature_points(x, w);

  rep.blank();
  rep.w(" C_{iorbs,iorbsp,ispin,ialf,isgn}(t) written to <corr.data> ");
  if (m.chkcd)
    rep.w(" checking C^{\\bar{\\sigma}}(t) ");
  else
    rep.w(" checking C^\\sigma(t)         ");
  rep.f("(' iorbs=', I2, 2x, ' iorbsp=', I2, 2x, ' ispin=', I2, 2x, ' ialf=', I2, 2x, ' isgn=', I2)",
        m.chkorbs, m.chkorbsp, m.chkspin, m.chkalf, m.chksgn);

  std::ofstream out = open_output("corr.data");
  const Discrepancy d = compare_lead(s, m.chkalf, x, w, eta, 0.001, &out);
  close_output(out, "corr.data");

  rep.blank();
  rep.f("('relative discrepancy to exact corrfunc ', 2x, A, 2x, ' %')", discrepancy_text(d.percent()));
  rep.w("exact,  exact - approximate ", d.exact, d.diff);
  // Every lead, not only the one shown: a lead whose temperature the poles
  // cannot represent gives wrong currents without any other sign.  The
  // other leads are sampled ten times more coarsely in time, which is
  // plenty for a relative sum.
  for (int a = 1; a <= nalf; ++a) {
    const double pc = a == m.chkalf ? d.percent() : compare_lead(s, a, x, w, eta, 0.01, nullptr).percent();
    if (!(pc <= max_discrepancy_percent))
      rep.warn_f("('evaluatepara: warning! lead ', I2, ': the pole expansion differs from the exact ', "
                 "'correlation function by ', A, ' %; raise nmats (the number of poles) or the kT of this lead')",
                 a, discrepancy_text(pc));
  }
  rep.flush();

  read_pcontour(s);
  if (s.pcontour.lpcontour) plotcorr(s);
}

}  // namespace

std::vector<cplx> chirp_sums(const std::vector<cplx>& a, int64_t nout, double theta) {
  std::vector<cplx> y(static_cast<size_t>(std::max<int64_t>(nout, 0)), cplx(0.0, 0.0));
  if (a.empty() || nout <= 0) return y;
  const ChirpPlan plan(static_cast<int64_t>(a.size()), nout, theta);
  std::vector<cplx> work;
  plan.sums(a.data(), y.data(), work);
  return y;
}

double lead_discrepancy(State& s, int ialf, double dt) {
  std::vector<double> x, w;
  quadrature_points(x, w);
  return compare_lead(s, ialf, x, w, contour_eta(s), dt, nullptr).percent();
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
