/*
 * Turns the deck's band-shape and frequency-grid options into checked values in State, stopping
 * the run on input the later formulas cannot take. read_spectral_options checks the temperatures,
 * presets and reads the specfunc group, rejects shapes that clash with other job settings, and
 * then hands over to build_frequency_grid when mfdjob is set. The grid is built in stages that
 * depend on each other: window ends, then intervals in wl0/wl1, then eight quadrature points per
 * interval in wkln/dkln. Defaults go in before each group is read, so a preset placed after the
 * read would overwrite the user's value.
 */
#include "reservoir/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// The limit counts quadrature points, not intervals: at eight points each, 75 intervals give
// exactly 600 and are accepted, while 76 give 608 and stop the run.
constexpr int maxfreq = 600;

// 8-point Gauss-Legendre rule on [-1, 1], as tabulated (8 decimals).
constexpr double gl_node[8] = {-0.96028986, -0.79666648, -0.52553241, -0.18343464,
                               0.18343464,  0.52553241,  0.79666648,  0.96028986};
// The weights add up to 2, the length of [-1, 1], so after scaling by (b - a)/2 the dkln of one
// interval add up to its width.
constexpr double gl_weight[8] = {0.10122854, 0.22238103, 0.31370665, 0.36268378,
                                 0.36268378, 0.31370665, 0.22238103, 0.10122854};

// A lead's kT enters every Fermi factor as a divisor: it must be positive.
void check_temperatures(const State& s) {
  for (int ialf = 1; ialf <= s.matmod.nleads; ++ialf) {
    const double kt = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
    // Written as a negated comparison so that a NaN temperature is refused too; kt <= 0.0 would
    // let it through.
    if (!(kt > 0.0)) {
      report().blank();
      report().w("evaluatepara: error! kT must be positive, dinvbeta = ", kt);
      report().w("evaluatepara: lead ialf = ", ialf);
      stop_run();
    }
  }
}

// Widths of the Gaussian and sinc^2 bands divide the energy: they must not
// be zero for a lead in use.
void check_shape_widths(const State& s) {
  const Matmod& m = s.matmod;
  const int nalf = s.info1.nalf;
  auto refuse = [](const char* what, double v) {
    report().blank();
    report().w(what, v);
    stop_run();
  };
  if (m.ispectral == 1) {
    if (m.egaul == 0.0) refuse("evaluatepara: error! Gaussian band width must be nonzero, egaul = ", m.egaul);
    // The second width matters only with two or more leads, so a one-lead deck may leave egaur at
    // zero.
    if (nalf >= 2 && m.egaur == 0.0)
      refuse("evaluatepara: error! Gaussian band width must be nonzero, egaur = ", m.egaur);
  } else if (m.ispectral == 2) {
    if (m.esincl == 0.0) refuse("evaluatepara: error! sinc band width must be nonzero, esincl = ", m.esincl);
    if (nalf >= 2 && m.esincr == 0.0)
      refuse("evaluatepara: error! sinc band width must be nonzero, esincr = ", m.esincr);
  }
}

// Requires positive dinvbeta and the bandwidths of the first nalf leads. It fills wgrids, the
// interval and quadrature arrays and yshift, then allocates spectral and focc without filling
// them.
void build_frequency_grid(State& s) {
  Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  Wgrids0& g0 = s.wgrids0;
  Wgrids& g = s.wgrids;
  const Pararead& pr = s.pararead;
  const int nalf = i1.nalf;
  auto& rep = report();

  // Defaults, from the bands and temperatures of the leads in use.
  double wband = 0.0;
  for (int ialf = 0; ialf < nalf; ++ialf) wband = std::max(wband, pr.bandwidth[static_cast<size_t>(ialf)]);
  // Inverts the Fermi function: an occupation f is reached at E = kT ln(1/f - 1). For f = 0.999
  // the logarithm is about -6.907, so the energy lies 6.907 kT below zero; f must exceed 0.5 for a
  // negative result.
  auto lower_window = [&](double dfmval) {
    double w = -1e10;
    const double x = std::log(1.0 / dfmval - 1.0);
    for (int ialf = 0; ialf < nalf; ++ialf) w = std::max(w, pr.dinvbeta[static_cast<size_t>(ialf)] * x);
    return w;
  };
  g = Wgrids{};
  g.wmin = -3.0 * wband;
  g.wmax = 3.0 * wband;
  g.wfermid = lower_window(0.999);
  g.wfermiu = -g.wfermid;
  for (int ialf = 0; ialf < nalf; ++ialf) s.wgrids2.yshift[static_cast<size_t>(ialf)] = 0.0;

  Namelist nl("wgrids");
  nl.key("nwfermi", g.nwfermi)
      .key("nwocc", g.nwocc)
      .key("nwvir", g.nwvir)
      .key("ifmval", g.ifmval)
      .key("irange", g.irange)
      .key("wmin", g.wmin)
      .key("wmax", g.wmax)
      .key("wfermid", g.wfermid)
      .key("wfermiu", g.wfermiu)
      .key("dfmval", g.dfmval)
      .key("wrange", g.wrange)
      .key("ebreak", g.ebreak);
  nl.read(s.deck);

  // Each count alone beyond maxfreq is refused as input, so that the sum and
  // the eight points per interval cannot wrap in 32 bits and pass the limit.
  if (g.nwfermi < 1 || g.nwocc < 0 || g.nwvir < 0 || g.nwfermi > maxfreq || g.nwocc > maxfreq ||
      g.nwvir > maxfreq) {
    rep.blank();
    rep.w(" error input! nwfermi, nwocc, nwvir : ", g.nwfermi, g.nwocc, g.nwvir);
    stop_run();
  }
  // Past the checks above the sum is at most 8 * 1800 = 14400, so the casts back to 32 bits lose
  // nothing.
  const int64_t nfreq = 8 * (int64_t{g.nwfermi} + g.nwocc + g.nwvir);
  if (nfreq > maxfreq) {
    rep.blank();
    rep.w(" error for Frequency dispersion! nfreq, maxfreq ", static_cast<int32_t>(nfreq), maxfreq);
    stop_run();
  }
  g0.nwgrid = g.nwfermi + g.nwocc + g.nwvir;
  i1.nfreq = static_cast<int32_t>(nfreq);

  // Grid ends: where the Lorentzian band has fallen to wrange.
  const double r = std::sqrt(1.0 / g.wrange - 1.0);
  if (g.nwocc > 0 && g.irange == 0) g.wmin = -r * wband;
  // Without intervals on this side the end is pushed far out merely to pass the ordering test
  // below; region() returns at once for a zero count, so the value never enters a step.
  if (g.nwocc == 0) g.wmin = -1e10;
  if (g.nwvir > 0 && g.irange == 0) g.wmax = r * wband;
  if (g.nwvir == 0) g.wmax = 1e10;

  // With ifmval = 0 the window follows from dfmval, and any wfermid or wfermiu given in the deck
  // is overwritten.
  if (g.ifmval == 0) {
    g.wfermid = lower_window(g.dfmval);
    g.wfermiu = -g.wfermid;
  }
  if (std::abs(g.ebreak) >= 0.01) {
    rep.blank();
    rep.warn(" warning! ebreak possibly too large ");
    rep.flush();
  }
  g.wfermid += g.ebreak;
  g.wfermiu += g.ebreak;

  // The negation also stops on a NaN end, such as the one a wrange above 1 produces when r is
  // used.
  if (!(g.wmin < g.wfermid && g.wfermid < 0.0 && 0.0 < g.wfermiu && g.wfermiu < g.wmax)) {
    rep.blank();
    rep.w(" error input! check wmin < wfermid < 0 < wfermiu < wmax ");
    rep.w(" wmin, wfermid, wfermiu, wmax : ", g.wmin, g.wfermid, g.wfermiu, g.wmax);
    stop_run();
  }

  request(m.wl0, "wl0", g0.nwgrid);
  request(m.wl1, "wl1", g0.nwgrid);
  request(m.wkln, "wkln", i1.nfreq);
  request(m.dkln, "dkln", i1.nfreq);

  int k = 0;
  // The counter k runs on across the three calls, so the intervals are numbered from the lowest
  // energy upwards. The last interval takes b itself rather than the accumulated sum, which keeps
  // neighbouring regions joined without a rounding gap.
  auto region = [&](int n, double a, double b) {
    if (n <= 0) return;
    const double step = (b - a) / n;
    double lo = a;
    for (int i = 1; i <= n; ++i) {
      ++k;
      m.wl0(k) = lo;
      lo += step;
      m.wl1(k) = i == n ? b : lo;
    }
  };
  region(g.nwocc, g.wmin, g.wfermid);
  region(g.nwfermi, g.wfermid, g.wfermiu);
  region(g.nwvir, g.wfermiu, g.wmax);

  // The line of the frequency terms runs midway between the last Matsubara
  // frequency kept and the next one.
  for (int ialf = 0; ialf < nalf; ++ialf) {
    const double kt = pr.dinvbeta[static_cast<size_t>(ialf)];
    // Matsubara frequencies are (2n - 1) pi kT. With nmats = 3 the last one kept is 5 pi kT and
    // the next 7 pi kT, giving 6 pi kT; with none kept the line lies halfway to the first, at pi
    // kT/2.
    s.wgrids2.yshift[static_cast<size_t>(ialf)] =
        i1.nmats <= 0 ? kt * std::numbers::pi * 0.5 : kt * 2.0 * i1.nmats * std::numbers::pi;
  }

  rep.flush();
  rep.blank();
  rep.w(" parameters determined as follows: ");
  rep.w(" ispectral = ", m.ispectral);
  rep.w(" nwocc     = ", g.nwocc);
  rep.w(" nwfermi   = ", g.nwfermi);
  rep.w(" nwvir     = ", g.nwvir);
  rep.w(" ifmval    = ", g.ifmval);
  rep.w(" irange    = ", g.irange);
  rep.w(" dfmval    = ", g.dfmval);
  rep.w(" wrange    = ", g.wrange);
  rep.w(" wmin      = ", g.wmin);
  rep.w(" wfermid   = ", g.wfermid);
  rep.w(" wfermiu   = ", g.wfermiu);
  rep.w(" wmax      = ", g.wmax);
  rep.w(" ebreak    = ", g.ebreak);
  rep.w(" yshift    = ", std::vector<double>(s.wgrids2.yshift.begin(), s.wgrids2.yshift.begin() + nalf));
  rep.blank();
  rep.w(" partition of frequency domain: ");
  for (int i = 1; i <= g0.nwgrid; ++i) rep.f("(1x, I5, 2x, f12.6, 2x, f12.6, 2x)", i, m.wl0(i), m.wl1(i));
  rep.flush();

  for (int i = 1; i <= g0.nwgrid; ++i) {
    const double a = m.wl0(i), b = m.wl1(i);
    for (int j = 0; j < 8; ++j) {
      const int p = 8 * (i - 1) + j + 1;
      // Maps a node from [-1, 1] to [a, b]: for a = 0, b = 2 the node 0.18343464 lands at
      // 1.18343464 with its weight unchanged. Points of interval i occupy 8(i - 1) + 1 to 8i.
      m.wkln(p) = ((b - a) * gl_node[j] + (b + a)) * 0.5;
      m.dkln(p) = gl_weight[j] * (b - a) * 0.5;
    }
  }
  rep.blank();
  rep.w(" grid points used in frequency domain ");
  for (int i = 1; i <= i1.nfreq; ++i) rep.f("(1x, I5, 2x, f12.6, 2x, f12.6, 2x)", i, m.wkln(i), m.dkln(i));
  rep.flush();

  request(m.spectral, "spectral", i1.nsgn, nalf, i1.nspin, i1.norbs, i1.norbs, i1.nfreq);
  request(m.focc, "focc", i1.nsgn, nalf, i1.nspin, i1.nfreq);
}

}  // namespace

void read_spectral_options(State& s, int32_t /*init*/) {
  Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  auto& rep = report();

  check_temperatures(s);

  m.ispectral = 0;
  m.egaul = 5.0;
  m.egaur = 5.0;
  m.esincl = 5.0;
  m.esincr = 5.0;
  m.chkcd = false;
  m.skipcorr = false;
  m.chkcorr = false;
  m.chksgn = 1;
  m.chkalf = 1;
  m.chkorbs = 1;
  m.chkorbsp = 1;
  m.chkspin = 1;
  Namelist nl("specfunc");
  nl.key("ispectral", m.ispectral)
      .key("egaul", m.egaul)
      .key("egaur", m.egaur)
      .key("esincl", m.esincl)
      .key("esincr", m.esincr)
      .key("chkcd", m.chkcd)
      .key("skipcorr", m.skipcorr)
      .key("chkcorr", m.chkcorr)
      .key("chksgn", m.chksgn)
      .key("chkalf", m.chkalf)
      .key("chkorbs", m.chkorbs)
      .key("chkorbsp", m.chkorbsp)
      .key("chkspin", m.chkspin);
  nl.read(s.deck);

  // These indices pick one element of the correlation function to check, so they are validated
  // only if that check runs; the defaults of 1 fit any nonempty dimension.
  if (!m.skipcorr) {
    const bool ok = m.chksgn >= 1 && m.chksgn <= i1.nsgn && m.chkalf >= 1 && m.chkalf <= i1.nalf &&
                    m.chkspin >= 1 && m.chkspin <= i1.nspin && m.chkorbs >= 1 &&
                    m.chkorbs <= i1.norbs && m.chkorbsp >= 1 && m.chkorbsp <= i1.norbs;
    if (!ok) {
      rep.blank();
      rep.w(" error! error index when checking correlation function! ");
      rep.w(" chksgn, chkalf, chkspin, chkorbs, chkorbsp, nalf, nspin, norbs ");
      rep.w(m.chksgn, m.chkalf, m.chkspin, m.chkorbs, m.chkorbsp, i1.nalf, i1.nspin, i1.norbs);
      stop_run();
    }
  }

  // The non-Lorentzian shapes have just two widths, one per lead, hence the limit to one or two
  // leads.
  if (m.ispectral != 0) {
    if (m.nleads != 1 && m.nleads != 2) {
      rep.w("evaluatepara: multi-lead case unavailable for this case ");
      rep.w("evaluatepara: ispectral = ", m.ispectral, " nalf = ", m.nleads);
      stop_run();
    }
    if (s.jobinfo.psdlor || s.jobinfo.psdfff) {
      rep.w("evaluatepara: error! psdlor/psdfff works only with ispectral=0", m.ispectral);
      stop_run();
    }
    if (m.lband) {
      rep.w("evaluatepara: error! lband works only with ispectral=0", m.ispectral);
      stop_run();
    }
  }
  check_shape_widths(s);

  // Jobs without mfdjob keep this huge shift. It has to be set before the grid is built, since the
  // grid replaces it with the real value per lead.
  for (int ialf = 0; ialf < i1.nalf; ++ialf) s.wgrids2.yshift[static_cast<size_t>(ialf)] = 1e10;
  if (s.jobinfo.mfdjob) build_frequency_grid(s);
}

}  // namespace tirk
