// Fixed-table (Prony) scheme: deck settings and the copy of the table into
// the common pole arrays.
#include "reservoir/psf.hpp"

#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "reservoir/poles.hpp"
#include "reservoir/psf_tables.hpp"

namespace tirk {

// Overwrites the band centres, band widths and nmats in place. It must run before the pole arrays
// are requested, since build_pole_scheme sizes them with nmats.
void psf_settings(State& s) {
  auto& rep = report();
  auto& pr = s.pararead;
  const int32_t k = s.jobinfo.itype_psf;
  if (k < 1 || k > npsf_tables) {
    rep.w("evaluatepara: error! unknown itype_psf= ", k);
    stop_run();
  }
  const int nalf = s.info1.nalf;
  // The table fixes W = rpsf*kT; a lead without a positive temperature has
  // no band width to match.
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    const double kT = pr.dinvbeta[ialf - 1];
    if (!(kT > 0.0)) {
      rep.blank();
      rep.w("evaluatepara: error! dinvbeta must be positive for psfjob=T, ialf, dinvbeta ", ialf,
            kT);
      stop_run();
    }
  }
  const PsfTable& t = psf_table(k);
  // The tables are made for a band centred at zero, so any centre given for a lead or spin is
  // replaced.
  for (int ialf = 1; ialf <= nalf; ++ialf)
    for (int ispin = 1; ispin <= s.info1.nspin; ++ispin) pr.bcenter(ialf, ispin) = 0.0;
  const std::string ks = std::to_string(k);
  rep.w("evaluatepara: set bcenter=0 for psfjob=T and ");
  rep.w("evaluatepara:     itype_psf=" + ks + std::string(16, ' '));
  // zpout_psf later compares its n with this same table length and stops the run if they differ.
  s.info1.nmats = t.n;
  rep.w("evaluatepara: set nmats = ", s.info1.nmats);
  // Fixes W/kT at the table's ratio for each lead separately. With rpsf = 50, for example, a lead
  // with kT = 0.1 gets a width of 5.
  for (int ialf = 1; ialf <= nalf; ++ialf) pr.bandwidth[ialf - 1] = pr.dinvbeta[ialf - 1] * t.rpsf;
  rep.w("evaluatepara: set bandwidth = dinvbeta * rpsf" + ks + " ");
  rep.w("evaluatepara:     rpsf" + ks + " = ", t.rpsf);
  rep.w("evaluatepara:     tpsf" + ks + " = ", t.tpsf);
  rep.flush();
}

// Has no range check of its own; psf_table stops the run for an unknown itype_psf.
double psf_tpsf(const State& s) { return psf_table(s.jobinfo.itype_psf).tpsf; }

void zpout_psf(const State& s, int32_t n, int32_t nsgn, ZVec& coef, ZMat& pole) {
  auto& rep = report();
  if (!s.jobinfo.psfjob) {
    rep.w("zpout_psf: error! psfjob= ", s.jobinfo.psfjob);
    stop_run();
  }
  const int32_t k = s.jobinfo.itype_psf;
  const PsfTable& t = psf_table(k);
  if (n != t.n) {
    rep.w("zpout_psf: error! mpole != npsf" + std::to_string(k) + " found ");
    rep.w(n, t.n);
    stop_run();
  }
  for (int i = 1; i <= t.n; ++i) coef(i) = cplx(t.coefr[i - 1], t.coefi[i - 1]);
  // Both sign columns get the same poles, unlike the PFD and PSD generators, which store
  // conjugates in column 2. The table arrays count from 0, the pole arrays from 1.
  for (int isgn = 1; isgn <= nsgn; ++isgn)
    for (int i = 1; i <= t.n; ++i) pole(i, isgn) = cplx(t.gamar[i - 1], t.gamai[i - 1]);
}

}  // namespace tirk
