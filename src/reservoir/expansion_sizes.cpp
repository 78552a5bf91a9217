/*
 * Turns the input choices into the number of exponential terms per bath correlation function and
 * reserves the storage that number calls for. set_term_counts runs first: it stops on unusable
 * band widths, settles ndrude, sums ncor and derives the operator, drawer and state counts in
 * info1. allocate_expansion then reads those counts to size the coefficient tables and index maps
 * in matmod, so a count changed between the two calls would leave arrays and loops out of step.
 * Input that cannot be expanded is reported and ends the run.
 */
#include "reservoir/expansion_sizes.hpp"

#include <cmath>
#include <numbers>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Upper limit for nrho squared in the Liouvillian check below. The limit itself passes: nrho = 64
// gives exactly 4096, reached with three orbitals with spin or six without.
constexpr int ndimbig = 4096;

// Band widths set the decay rates of the band terms (and divide their
// amplitudes): a zero or negative width would give a non-finite or a
// growing term.  The coupling is carried as linewidth * width^2 / 2 and
// the linewidth taken back from it, so the square must be a normal number.
void check_widths(const State& s) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  auto& rep = report();
  if (m.ispectral == 0 && !m.lband) {
    for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
      const double w = s.pararead.bandwidth[static_cast<size_t>(ialf - 1)];
      // The negated comparison also catches NaN, which fails w > 0. The second test catches a
      // positive width whose square leaves the normal range: 1e200 squares to infinity, 1e-170 to
      // zero.
      if (!(w > 0.0) || !std::isnormal(w * w)) {
        rep.blank();
        rep.w(w > 0.0 ? "evaluatepara: error! band width out of range, bandwidth = "
                      : "evaluatepara: error! band width must be positive, bandwidth = ",
              w);
        rep.w("evaluatepara: lead ialf = ", ialf);
        stop_run();
      }
    }
  }
  if (m.lband) {
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int ib = 1; ib <= m.nband; ++ib) {
          const double w = m.band_width(ib, ispin, ialf);
          // Written as a negation so that NaN stops the run as well. The stored width is in
          // internal units, hence the factor hbar in the message.
          if (!(w > 0.0)) {
            rep.blank();
            rep.w("evaluatepara: error! Lorentzian band width must be positive, band_width = ", hbar * w);
            rep.w("evaluatepara: ialf, ispin, iband = ", ialf, ispin, ib);
            stop_run();
          }
        }
  }
}

}  // namespace

// Needs nmats, nfreq, nlor, numfff, nsgn, norbs, nspin and nalf already set, since they enter the
// products and sums below unchecked, apart from the test that some Matsubara or frequency term
// exists.
void set_term_counts(State& s) {
  Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Jobinfo& jt = s.jobinfo;
  const Pararead& pr = s.pararead;
  auto& rep = report();

  check_widths(s);

  // Band (Drude) terms: the Lorentzian band's pole is an explicit term when
  // it lies inside the line of the frequency terms (always without them).
  i1.ndrude = 0;
  if (m.ispectral != 0) {
    if (m.ispectral != 1 && m.ispectral != 2) {
      rep.blank();
      rep.w(" error! unknown ispectral ", m.ispectral);
      stop_run();
    }
  } else {
    const auto& ys = s.wgrids2.yshift;
    // Lead 1 decides and the other leads must agree, because ndrude is one number shared by all
    // leads. With yshift 3 for both, widths 2 and 5 give true and false, and the run stops. A pole
    // exactly on the line counts as inside.
    const bool d1 = ys[0] >= pr.bandwidth[0];
    for (int ialf = 2; ialf <= i1.nalf; ++ialf) {
      const size_t a = static_cast<size_t>(ialf - 1);
      if ((ys[a] >= pr.bandwidth[a]) != d1) {
        rep.w("evaluatepara: error! number of drude poles has to be same for all leads! ");
        rep.w("evaluatepara: ialf = ", 1, " bandwidth, yshift ", pr.bandwidth[0], ys[0]);
        rep.w("evaluatepara: ialf = ", ialf, " bandwidth, yshift ", pr.bandwidth[a], ys[a]);
        rep.w("evaluatepara: change your input to avoid this pathological case ");
        stop_run();
      }
    }
    i1.ndrude = d1 ? 1 : 0;
    // The Prony scheme carries no separate band pole. The agreement test above has already run by
    // then, so it applies to Prony input too.
    if (jt.psfjob) i1.ndrude = 0;
  }
  // Comes last because it overrides whatever was chosen above, including the zero of the Prony
  // scheme: a Lorentzian band brings one term for each of its nband bands.
  if (m.lband) i1.ndrude = m.nband;

  // Example: nmats = 10 and ndrude = 1 with no other terms give ncor = 11. With nsgn = 2, norbs =
  // 1, nspin = 2 and nalf = 2, nsopr is 4, nopr is 8 and ndrawer below becomes 11 * 8 = 88.
  i1.ncor = i1.nmats + i1.ndrude + i1.nfreq + i1.nlor + m.numfff;
  i1.nsopr = i1.nsgn * i1.norbs * i1.nspin;
  i1.nopr = i1.nalf * i1.nsopr;

  rep.blank();
  rep.w(" total basis funcs to unravel bath correlation func ", i1.ncor);
  rep.w(" # of Drude poles      ", i1.ndrude);
  if (jt.psdjob || jt.psdlor || jt.psdfff)
    rep.w(" # of Pade       terms ", i1.nmats);
  else if (jt.psfjob)
    rep.w(" # of Prony      terms ", i1.nmats);
  else
    rep.w(" # of Matsubara  terms ", i1.nmats);
  if (i1.nfreq > 0) rep.w(" # of Frequency  terms ", i1.nfreq);
  if (jt.psdlor) rep.w(" # of Lorentzian terms ", i1.nlor);
  if (jt.psdfff) rep.w(" # of Fano       terms ", m.numfff);
  rep.flush();

  // Band, Lorentzian or Fano terms alone are not accepted. The counts are printed before this
  // test, so the report shows what was found.
  if (i1.nmats + i1.nfreq < 1) {
    rep.blank();
    rep.w(" error! no Matsubara and Frequency terms! ", i1.nmats, i1.nfreq);
    stop_run();
  }

  i1.ncor1 = i1.ncor;
  i1.ncor2 = i1.ncor;
  i1.ndrawer = i1.ncor * i1.nopr;
  // Each orbital multiplies the number of states by 2 without spin and by 4 with it: two orbitals
  // with spin give 16.
  int nrho = 1;
  for (int i = 0; i < i1.norbs; ++i) nrho *= 2 * i1.nspin;
  i1.nrho = nrho;

  Tmpmatmod& t = s.tmpmatmod;
  // The work of the routines that run at every step or product; the others
  // size their own on first use.
  request(t.obs.w1, "obs.w1", nrho, nrho);
  request(t.obs.w2, "obs.w2", nrho, nrho);
  request(t.rhs.h, "rhs.h", nrho, nrho);
  request(t.amsmm.opb, "amsmm.opb", nrho, nrho);
  request(t.amsmm.prod, "amsmm.prod", nrho, nrho);
  // The truncation and the adiabatic terms diagonalise nrho^2 x nrho^2
  // Liouvillians.
  if (jt.ltrun_der || s.adiabatic.lad) {
    const int n2 = nrho * nrho;
    if (n2 > ndimbig) {
      rep.blank();
      rep.w("evaluatepara: error! nrho2 > ndimbig is found ", n2, ndimbig);
      stop_run();
    }
  }
}

// Call after set_term_counts. Arrays of the expansion are sized by nalf, while those holding lead
// input such as amps and dxip use nleads.
void allocate_expansion(State& s) {
  Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const int norbs = i1.norbs, nspin = i1.nspin, nalf = i1.nalf, nsgn = i1.nsgn;
  const int ncor = i1.ncor, nmats = i1.nmats, ndrawer = i1.ndrawer, nopr = i1.nopr;
  const int nleads = m.nleads;
  // With offcor the first index runs over orbital pairs instead of single orbitals: two orbitals
  // need 4 entries, not 2.
  i1.norbsx = s.bathcorr.offcor ? norbs * norbs : norbs;
  const int norbsx = i1.norbsx;

  request(m.dpm, "dpm", nsgn);
  request(m.dmatsu, "dmatsu", nmats, nalf);
  request(m.dbeta, "dbeta", nalf);
  request(m.cgamma, "cgamma", ndrawer);
  request(m.dipm, "dipm", ndrawer);
  request(m.ilead, "ilead", ndrawer);
  request(m.iredex, "iredex", ndrawer);
  request(m.eleadinfty, "eleadinfty", nalf, nspin);
  request(m.eleadtime, "eleadtime", nalf, nspin);
  request(m.amps, "amps", nleads, nspin);
  request(m.tchar, "tchar", nleads, nspin);
  request(m.omegas, "omegas", nleads, nspin);
  request(m.amps_dc, "amps_dc", nleads, nspin);
  request(m.morbs, "morbs", ndrawer);
  request(m.mspin, "mspin", ndrawer);
  request(m.mmats, "mmats", ndrawer);
  request(m.mpm, "mpm", ndrawer);
  request(m.msopr, "msopr", ndrawer);
  request(m.mdrude, "mdrude", ndrawer);
  request(m.mfreq, "mfreq", ndrawer);
  request(m.mcor, "mcor", ndrawer);
  request(m.mopr, "mopr", ndrawer);
  request(m.mnfff, "mnfff", ndrawer);
  request(m.mmfff, "mmfff", ndrawer);
  request(m.jpm, "jpm", nopr);
  request(m.jspin, "jspin", nopr);
  request(m.jorbs, "jorbs", nopr);
  request(m.jalf, "jalf", nopr);
  request(m.jredex, "jredex", nopr);
  request(m.jomit, "jomit", nopr);
  request(m.kmats, "kmats", ncor);
  request(m.kpmats, "kpmats", ncor);
  request(m.dmemexp, "dmemexp", ncor);
  request(m.dwp, "dwp", norbsx, nspin, nleads);
  request(m.gammap, "gammap", norbsx, nspin, nleads);
  request(m.dxip, "dxip", norbsx, nspin, nleads);
  request(m.zxip, "zxip", norbsx, nspin, nleads);
  request(m.zlwmat, "zlwmat", norbs, norbs, nspin, nleads);
  request(m.cb, "cb", norbsx, nspin, ncor, nalf, nsgn);
  request(m.cd, "cd", norbsx, nspin, ncor, nalf, nsgn);
  request(m.cgama, "cgama", norbsx, nspin, ncor, nalf, nsgn);
  // ctheta and dimpf are requested only under these conditions, so code that touches them must
  // depend on the same ones.
  if (s.jobinfo.psdfff) request(m.ctheta, "ctheta", nspin, ncor, nalf, nsgn);
  if (nmats >= 1) request(m.dimpf, "dimpf", norbsx, nspin, nmats, nalf, nsgn);

  // The two signs belong to the two values of the sign index, so nsgn must be at least 2.
  m.dpm(1) = 1.0;
  m.dpm(2) = -1.0;
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    const double kt = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
    // dinvbeta holds the temperature as an energy, and term k lies at (2k - 1) * pi * kT: pi * kT,
    // then 3 * pi * kT. The formula is applied whichever scheme nmats counts. A zero kT would make
    // dbeta infinite.
    for (int k = 1; k <= nmats; ++k) m.dmatsu(k, ialf) = (2.0 * k - 1.0) * std::numbers::pi * kt;
    m.dbeta(ialf) = 1.0 / kt;
  }
}

}  // namespace tirk
