// The deck reader.  Reads the deck head (twelve list-directed items, each
// starting on a line of its own; reservoir/deck_head.hpp), checks the model sizes, reads the lead
// groups, echoes the system parameters, and hands over to the reservoir
// expansion, which numbers the drawers and builds the coefficient tables.
#include "reservoir/evaluatepara.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/stop.hpp"
#include "reservoir/deck_head.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"
#include "reservoir/expansion.hpp"
#include "reservoir/expansion_sizes.hpp"
#include "reservoir/psdfff.hpp"
#include "reservoir/psdlor.hpp"
#include "reservoir/psf.hpp"
#include "reservoir/specdens.hpp"
#include "reservoir/spectral.hpp"

namespace tirk {

namespace {

constexpr const char* kEchoFormat = "('evaluatepara: ', 12(e14.6e3, 2x))";

int32_t read_head(State& s) {
  auto& i1 = s.info1;
  auto& pr = s.pararead;
  auto& rep = report();
  DeckHeadReader in(s.deck);
  DeckHead h;
  in.read_sizes(h);
  const int32_t init = h.init;
  i1.ntier = h.ntier;
  i1.nmats = h.nmats;
  i1.norbs = h.norbs;
  i1.nspin = h.nspin;
  i1.nalf = h.nalf;

  // Sizes first: the per-lead items below are read into fixed records.
  if (i1.norbs < 1 || i1.norbs > maxorbs) {
    rep.w("evaluatepara: error! wrong norbs from input ", i1.norbs, maxorbs);
    stop_run();
  }
  if (i1.nspin < 1 || i1.nspin > maxspin) {
    rep.w("evaluatepara: error! wrong nspin from input ", i1.nspin);
    rep.w("evaluatepara: currently only nspin=1 or 2 is allowed ");
    stop_run();
  }
  if (i1.nalf < 1) {
    rep.w("evaluatepara: error nalf = ", i1.nalf);
    stop_run();
  }
  if (i1.nalf > maxalf) {
    rep.w("evaluatepara: error! nalf > maxalf ");
    rep.w("evaluatepara: nalf, maxalf ", i1.nalf, maxalf);
    stop_run();
  }

  const int nalf = i1.nalf;
  in.read_rest(h);
  for (int ialf = 1, k = 0; ialf <= nalf; ++ialf) {
    pr.bandwidth[ialf - 1] = h.bandwidth[static_cast<size_t>(ialf - 1)];
    pr.dinvbeta[ialf - 1] = h.dinvbeta[static_cast<size_t>(ialf - 1)];
    for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) pr.linewidth(ialf, iorbs) = h.linewidth[k++];
  }
  for (int ialf = 1, k = 0; ialf <= nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin) pr.engyshift(ialf, ispin) = h.engyshift[k++];
  s.info2.tmax = h.tmax;
  s.info2.dt = h.dt;
  // Energies of the head, before any of them is divided by hbar or enters
  // a pole frequency (the band width has its own range check with the
  // expansion).
  const char* head = "the deck head";
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs)
      require_scale("evaluatepara", head, "linewidth", pr.linewidth(ialf, iorbs));
    require_scale("evaluatepara", head, "dinvbeta", pr.dinvbeta[ialf - 1]);
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      require_scale("evaluatepara", head, "engyshift", pr.engyshift(ialf, ispin));
  }
  return init;
}

// Lead-count bookkeeping, the limit on the pole terms, the combination of
// identical leads and the fits that add terms of their own.
void lead_bookkeeping(State& s) {
  auto& i1 = s.info1;
  auto& rep = report();
  if (i1.nalf == 1)
    s.matmod.onelead = 1;
  else if (i1.nalf >= 3)
    rep.w("evaluatepara: multi-leads case, nalf = ", i1.nalf);
  if (i1.nmats > maxmats || i1.nmats < 0) {
    rep.blank();
    rep.w("evaluatepara: error! nmats, maxmats ", i1.nmats, maxmats);
    stop_run();
  }
  if (s.matmod.lequileads) i1.nalf = 1;
  if (s.jobinfo.psdlor) prelude_psdlor(s);
  if (s.jobinfo.psdfff) prelude_psdfff(s);
}

// Relative units give currents in e*Gamma/hbar and times in hbar/Gamma:
// without any coupling that unit is zero and every current and time would
// divide by it.
void check_relative_units(const State& s) {
  if (s.units.runits != 1) return;
  const double g = relative_unit_linewidth(s);
  if (g > 0.0 && std::isfinite(6.241507648655548e-6 / (g / hbar))) return;
  auto& rep = report();
  rep.blank();
  rep.w("evaluatepara: error! runits = 1 needs a nonzero linewidth: the unit e*Gamma/hbar of group units is zero, Gamma = ",
        g);
  stop_run();
}

void tier_limit(State& s) {
  auto& i1 = s.info1;
  if (!s.jobinfo.lsimple) return;
  int m = i1.nsgn * i1.norbs * i1.nspin;
  if (s.jobinfo.lwalf) m *= i1.nalf;
  // ntier > m + 1 rather than ntier - 1 > m: no overflow for any ntier.
  if (i1.ntier > m + 1) {
    i1.ntier = m + 1;
    auto& rep = report();
    rep.blank();
    rep.w("evaluatepara: number of tiers exceeds limit ");
    rep.w("maximal ntier allowed is ", i1.ntier, " with lsimple=T ");
    stop_run();
  }
}

void echo_parameters(State& s, int32_t init) {
  const auto& i1 = s.info1;
  const auto& pr = s.pararead;
  const auto& m = s.matmod;
  const int nleads = m.nleads;
  auto& rep = report();
  rep.blank();
  rep.w("evaluatepara: system parameters used ");
  rep.w("evaluatepara: init  = ", init);
  rep.w("evaluatepara: ntier = ", i1.ntier);
  rep.w("evaluatepara: nmats = ", i1.nmats);
  if (s.jobinfo.psdlor) rep.w("evaluatepara: nlor  = ", i1.nlor);
  if (s.jobinfo.psdfff) rep.w("evaluatepara: numfff= ", m.numfff);
  rep.w("evaluatepara: norbs = ", i1.norbs);
  rep.w("evaluatepara: nspin = ", i1.nspin);
  rep.w("evaluatepara: nalf  = ", i1.nalf);
  if (m.lequileads) rep.w("evaluatepara: malf  = ", nleads);

  std::vector<double> v;
  if (!m.lband) {
    rep.w("evaluatepara: bandwidth(nalf) ");
    v.assign(pr.bandwidth.begin(), pr.bandwidth.begin() + nleads);
    rep.f(kEchoFormat, v);
    rep.w("evaluatepara: bcenter(nalf,nspin) ");
    v.clear();
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= i1.nspin; ++ispin) v.push_back(pr.bcenter(ialf, ispin));
    rep.f(kEchoFormat, v);
  }
  if (s.bathcorr.lspcor) {
    rep.w("evaluatepara: ialf, dlw_sp(norbs,nspin,ialf) ");
    for (int ialf = 1; ialf <= nleads; ++ialf) {
      v.clear();
      for (int ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) v.push_back(m.dlw_sp(iorbs, ispin, ialf));
      rep.f("('evaluatepara: ', I2, 1x, 12(e14.6e3, 2x))", ialf, v);
    }
  } else {
    rep.w("evaluatepara: linewidth(nalf,norbs) ");
    v.clear();
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) v.push_back(pr.linewidth(ialf, iorbs));
    rep.f(kEchoFormat, v);
  }
  rep.w("evaluatepara: dinvbeta(nalf) ");
  v.assign(pr.dinvbeta.begin(), pr.dinvbeta.begin() + nleads);
  rep.f(kEchoFormat, v);
  rep.w("evaluatepara: engyshift(nalf,nspin) ");
  v.clear();
  for (int ialf = 1; ialf <= nleads; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin) v.push_back(pr.engyshift(ialf, ispin));
  rep.f(kEchoFormat, v);
  if (s.jobinfo.psdlor) {
    rep.w("evaluatepara: PSD_LOR coef, width, center ");
    for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
      rep.w("evaluatepara: ialf = ", ialf);
      for (int ilor = 1; ilor <= i1.nlor; ++ilor)
        rep.f(kEchoFormat, m.dlor_coef(ilor, ialf), m.dlor_width(ilor, ialf),
              m.dlor_cent(ilor, ialf));
    }
  }
  rep.flush();
}

void lead_temperatures(State& s) {
  auto& pr = s.pararead;
  const int nalf = s.info1.nalf;
  // kT in the deck's energy unit to kelvin: 1 eV is 11603 K.
  for (int ialf = 0; ialf < nalf; ++ialf) {
    pr.tkelvin[ialf] = pr.dinvbeta[ialf] * 11603.0;
    if (s.units.funits == 1) pr.tkelvin[ialf] *= 0.001;
  }
  auto& rep = report();
  rep.blank();
  rep.w("evaluatepara: Temperature of leads (Kelvin) ");
  rep.w(std::vector<double>(pr.tkelvin.begin(), pr.tkelvin.begin() + nalf));
  rep.flush();
}

}  // namespace

int32_t evaluatepara(State& s) {
  auto& i1 = s.info1;
  i1.nsgn = 2;
  i1.nfreq = 0;
  i1.nlor = 0;
  s.matmod.numfff = 0;
  s.matmod.onelead = 0;

  const int32_t init = read_head(s);
  report().blank();
  report().w("evaluatepara: input file read successfully! ");
  report().flush();

  read_bathcorr(s);
  read_band(s);
  set_total_linewidths(s);
  read_leadpara(s);
  if (s.jobinfo.psfjob) psf_settings(s);
  read_combineleads(s, init);
  lead_bookkeeping(s);
  check_relative_units(s);
  tier_limit(s);
  echo_parameters(s, init);
  read_spectral_options(s, init);
  set_term_counts(s);
  lead_temperatures(s);
  read_flux0(s);
  read_ddots(s);
  allocate_expansion(s);
  build_expansion(s, init);
  return init;
}

double relative_unit_linewidth(const State& s) {
  // With lspcor the rows are the couplings of the expansion (the head's
  // linewidths give only the shape, and may all be 0): the unit is theirs.
  const bool rows = s.bathcorr.lspcor;
  double g = 0.0;
  for (int l = 1; l <= s.info1.nalf; ++l) {
    double big = 0.0;
    for (int o = 1; o <= s.info1.norbs; ++o) {
      if (!rows) {
        big = std::max(big, std::abs(s.pararead.linewidth(l, o)));
        continue;
      }
      for (int sp = 1; sp <= s.info1.nspin; ++sp) big = std::max(big, std::abs(spin_linewidth(s, o, sp, l)));
    }
    g += big;
  }
  return g;
}

}  // namespace tirk
