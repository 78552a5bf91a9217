// Lead groups of the deck: how the impurity couples to each lead, band
// shapes made of Lorentzians, band centres, combination of identical leads,
// flux-induced cross correlation and the serial double dot.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk {

// Starts from the defaults of Bathcorr, so values of an earlier read cannot linger. With lspcor
// the linewidths follow the group as plain numbers, one read per lead, each filling that lead's
// whole orbital-by-spin block of dlw_sp. set_total_linewidths then sums these in place of
// pararead.linewidth.
void read_bathcorr(State& s) {
  s.bathcorr = Bathcorr{};
  auto& bc = s.bathcorr;
  const auto& i1 = s.info1;
  Namelist nl("bathcorr");
  nl.key("offcor", bc.offcor).key("lspcor", bc.lspcor);
  nl.read(s.deck);

  auto& rep = report();
  if (bc.offcor && bc.lspcor) {
    rep.blank();
    rep.w("evaluatepara: error! offcor=T and lspcor=T found ");
    rep.w("evaluatepara: code not available yet             ");
    stop_run();
  }
  if (bc.offcor) {
    rep.blank();
    rep.w("evaluatepara: offcor=T is invoked              ");
    rep.w("evaluatepara: off-diagonal coupling is present ");
    rep.flush();
  }
  if (bc.lspcor) {
    auto& dlw = s.matmod.dlw_sp;
    request(dlw, "dlw_sp", i1.norbs, i1.nspin, i1.nalf);
    ListReader in(s.deck, nl.next_line());
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      in.read("dlw_sp", dlw.ptr(1, 1, ialf), static_cast<int64_t>(i1.norbs) * i1.nspin);
    rep.blank();
    rep.w("evaluatepara: lspcor=T is invoked              ");
    rep.w("evaluatepara: spin-polarized sys-bath coupling ");
    if (s.jobinfo.lsparse) {
      // In sparse storage the pattern of the hierarchy follows the head's
      // linewidths: a spin-resolved coupling where the head has none would
      // be lost.
      for (int ialf = 1; ialf <= i1.nalf; ++ialf)
        for (int ispin = 1; ispin <= i1.nspin; ++ispin)
          for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
            // The test is one-sided: v = 0.1 over a head linewidth of 0 stops the run, while v = 0
            // over 0.1 passes, since a pattern wider than needed loses nothing.
            const double v = dlw(iorbs, ispin, ialf);
            const double lw = s.pararead.linewidth(ialf, iorbs);
            if (std::abs(v) > 1e-12 && std::abs(lw) < 1e-12) {
              rep.blank();
              rep.w("evaluparate: wrong sparsity, check linewidth ");
              rep.w(iorbs, ispin, ialf);
              rep.w(v, lw);
              stop_run();
            }
          }
    }
    rep.flush();
  }
}

// Fills the three band tables from the rows behind the group. Without lband it returns before any
// check, so nband is then unchecked and the tables are not sized here; users must test lband
// first, as read_combineleads does. The job type has to be known beforehand, because a band is
// accepted with psdjob only.
void read_band(State& s) {
  auto& m = s.matmod;
  const auto& i1 = s.info1;
  m.lband = false;
  m.nband = 1;
  m.lband_same = true;
  Namelist nl("band");
  nl.key("lband", m.lband).key("nband", m.nband).key("lband_same", m.lband_same);
  nl.read(s.deck);
  if (!m.lband) return;

  auto& rep = report();
  if (m.nband < 1) {
    rep.w("evaluatepara: error! nband <= 0 found ", m.nband);
    stop_run();
  }
  if (m.nband > maxband) {
    rep.w("evaluatepara: error! nband > maxband found ", m.nband, maxband);
    stop_run();
  }
  if (!s.jobinfo.psdjob) {
    rep.w("evaluatepara: error! presently band only works with psdjob ");
    stop_run();
  }

  // The rows are read first, each (weight, width, centre) as it comes, so
  // that a deck that promises more rows than it holds stops before the
  // tables are sized.
  const int64_t nrows = m.lband_same ? m.nband : int64_t{m.nband} * i1.nspin * i1.nalf;
  std::vector<double> rows;
  ListReader in(s.deck, nl.next_line());
  for (int64_t r = 0; r < nrows; ++r) {
    double row[3] = {0.0, 0.0, 0.0};  // weight, width, centre
    if (!in.try_read(row, 3)) {
      rep.w("evaluatapara: error reading band data, lband_same = ", m.lband_same);
      stop_run();
    }
    rows.insert(rows.end(), row, row + 3);
  }

  request(m.band_coef, "band_coef", m.nband, i1.nspin, i1.nalf);
  request(m.band_width, "band_width", m.nband, i1.nspin, i1.nalf);
  request(m.band_cent, "band_cent", m.nband, i1.nspin, i1.nalf);
  // Rows run band fastest, then spin, then lead; with lband_same the rows of
  // the first lead and spin serve every lead and spin.
  for (int ialf = 1; ialf <= i1.nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iband = 1; iband <= m.nband; ++iband) {
        // For nband = 2 and nspin = 2, band 1 of spin 2 at lead 2 is row 0 + 2 * (1 + 2 * 1) = 6,
        // whose three numbers start at rows[18].
        const size_t r = m.lband_same
                             ? static_cast<size_t>(iband - 1)
                             : static_cast<size_t>(iband - 1 + m.nband * ((ispin - 1) + i1.nspin * (ialf - 1)));
        m.band_coef(iband, ispin, ialf) = rows[3 * r];
        m.band_width(iband, ispin, ialf) = rows[3 * r + 1];
        m.band_cent(iband, ispin, ialf) = rows[3 * r + 2];
      }
  // Widths and centres are energies: internal frequency units from here on.
  for (auto& w : m.band_width) w /= hbar;
  for (auto& c : m.band_cent) c /= hbar;

  // The report multiplies by hbar again and so shows the deck's energies. It prints the centre
  // before the width, while the deck rows give the width first.
  rep.blank();
  rep.w("evaluatepara: reservoir spectral function specified by ");
  rep.w("evaluatepara: combination of Lorentzian functions      ");
  rep.w("evaluatepara: ialf, ispin, iband, coef, center, width  ");
  for (int ialf = 1; ialf <= i1.nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iband = 1; iband <= m.nband; ++iband)
        rep.f("(I2, 1x, I2, 1x, I3, 1x, 3(e14.6e3, 1x))", ialf, ispin, iband,
              m.band_coef(iband, ispin, ialf), m.band_cent(iband, ispin, ialf) * hbar,
              m.band_width(iband, ispin, ialf) * hbar);
  rep.flush();
}

// Adds up the linewidths of all leads for each orbital and spin: 0.2 from lead 1 and 0.3 from lead
// 2 give dlwidth = 0.5. With lspcor the source is dlw_sp, so read_bathcorr must have run;
// otherwise every spin receives the same sum from pararead.linewidth, whose first index is the
// lead. It also sets nleads, which read_ddots tests.
void set_total_linewidths(State& s) {
  auto& m = s.matmod;
  const auto& i1 = s.info1;
  m.nleads = i1.nalf;
  request(m.dlwidth, "dlwidth", i1.norbs, i1.nspin);
  m.dlwidth.fill(0.0);
  for (int ispin = 1; ispin <= i1.nspin; ++ispin)
    for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs)
      for (int ialf = 1; ialf <= i1.nalf; ++ialf)
        m.dlwidth(iorbs, ispin) += s.bathcorr.lspcor ? m.dlw_sp(iorbs, ispin, ialf)
                                                      : s.pararead.linewidth(ialf, iorbs);
}

// Sets the band centres per lead and spin, zero unless lread_bcenter asks for a list.
// read_combineleads compares them, so it has to come after this call.
void read_leadpara(State& s) {
  auto& pr = s.pararead;
  const auto& i1 = s.info1;
  bool lread_bcenter = false;
  Namelist nl("leadpara");
  nl.key("lread_bcenter", lread_bcenter);
  nl.read(s.deck);

  for (int ialf = 1; ialf <= i1.nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin) pr.bcenter(ialf, ispin) = 0.0;
  std::vector<double> v(static_cast<size_t>(i1.nalf) * i1.nspin, 0.0);
  if (lread_bcenter) {
    ListReader in(s.deck, nl.next_line());
    in.read("bcenter", v.data(), static_cast<int64_t>(v.size()));
    // Spin runs fastest in the list: for two leads and two spins the second value goes to
    // bcenter(1,2) and the third to bcenter(2,1).
    size_t k = 0;
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int ispin = 1; ispin <= i1.nspin; ++ispin) pr.bcenter(ialf, ispin) = v[k++];
  }
  auto& rep = report();
  rep.w("evaluatepara: bcenter(nalf,nspin) ");
  rep.w(v);
  rep.flush();

  if (s.jobinfo.psdfff) {
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int ispin = 1; ispin <= std::min(i1.nspin, 2); ++ispin)
        if (std::abs(pr.bcenter(ialf, ispin)) > 1e-12) {
          rep.w("evaluatepara: error! bcenter != 0 found for psdfff ");
          rep.w(" ialf= ", ialf, " ispin= ", ispin, " bcenter= ", pr.bcenter(ialf, ispin));
          stop_run();
        }
  }
}

// Checks that the leads are interchangeable before they may be treated as one. It only verifies
// and leaves lequileads set; no table is merged here. Band tables, centres, temperatures and
// shifts must already be filled, so read_band and read_leadpara come first, while read_flux0,
// which refuses lequileads, comes later.
void read_combineleads(State& s, int32_t init) {
  auto& m = s.matmod;
  const auto& pr = s.pararead;
  const auto& i1 = s.info1;
  m.lequileads = false;
  Namelist nl("combineleads");
  nl.key("lequileads", m.lequileads);
  nl.read(s.deck);
  if (!m.lequileads) return;

  auto& rep = report();
  auto refuse = [&](const char* line) {
    rep.w(line);
    stop_run();
  };
  if (init != 2 && init != 3 && init != 4)
    refuse("evaluatepara: error! lequileads = T invoked falsely, only init=2,3,4 allowed");
  if (i1.nalf >= 2 && m.lband) {
    // Comparing each lead with the one before it links them all, with the tolerance holding
    // between neighbours. Widths and centres were divided by hbar in read_band, so 1e-12 applies
    // to frequencies here.
    for (int ialf = 2; ialf <= i1.nalf; ++ialf) {
      for (int ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int iband = 1; iband <= m.nband; ++iband) {
          const bool same =
              std::abs(m.band_coef(iband, ispin, ialf) - m.band_coef(iband, ispin, ialf - 1)) <= 1e-12 &&
              std::abs(m.band_cent(iband, ispin, ialf) - m.band_cent(iband, ispin, ialf - 1)) <= 1e-12 &&
              std::abs(m.band_width(iband, ispin, ialf) - m.band_width(iband, ispin, ialf - 1)) <= 1e-12;
          if (!same) refuse("evaluatepara: error! lequileads = T invoked falsely, check band input");
        }
      // dinvbeta counts from 0 while the tables count from 1: ialf = 2 compares entries 0 and 1,
      // which are leads 1 and 2.
      if (std::abs(pr.dinvbeta[ialf - 2] - pr.dinvbeta[ialf - 1]) > 1e-12)
        refuse("evaluatepara: error! lequileads = T invoked falsely, check dinvbeta");
    }
  } else if (i1.nalf >= 2) {
    for (int ialf = 2; ialf <= i1.nalf; ++ialf)
      if (std::abs(pr.bandwidth[ialf - 2] - pr.bandwidth[ialf - 1]) > 1e-12 ||
          std::abs(pr.dinvbeta[ialf - 2] - pr.dinvbeta[ialf - 1]) > 1e-12)
        refuse("evaluatepara: error! lequileads = T invoked falsely, check bandwidth and dinvbeta");
  }
  // There is no guard for nalf >= 2 here: a single shifted lead is refused as well. Shifts must
  // vanish, not merely agree.
  for (int ialf = 1; ialf <= i1.nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      if (std::abs(pr.engyshift(ialf, ispin)) > 1e-12)
        refuse("evaluatepara: error! lequileads = T invoked falsely, engyshift=0 is required");
  if (i1.nalf >= 2)
    for (int ialf = 2; ialf <= i1.nalf; ++ialf)
      for (int ispin = 1; ispin <= i1.nspin; ++ispin)
        if (std::abs(pr.bcenter(ialf - 1, ispin) - pr.bcenter(ialf, ispin)) > 1e-12)
          refuse("evaluatapara: error! lequileads = T invoked falsely, check bcenter ");
  rep.w("evaluatepara: identical leads are to be combined as one lead");
  rep.flush();
}

// Reads the settings that crosscorr evaluates and keeps them as read, without dividing by hbar.
// read_bathcorr and read_combineleads must have run, because offcor and lequileads are tested
// here.
void read_flux0(State& s) {
  s.flux0 = Flux0{};
  auto& f = s.flux0;
  Namelist nl("flux0");
  nl.key("megaflux", f.megaflux)
      .key("aoffl", f.aoffl)
      .key("aoffr", f.aoffr)
      .key("phioffl", f.phioffl)
      .key("phioffr", f.phioffr)
      .key("lafreq", f.lafreq)
      .key("lphifreq", f.lphifreq)
      .key("natype", f.natype)
      .key("nphitype", f.nphitype)
      .key("anu", f.anu)
      .key("aomega", f.aomega)
      .key("atheta", f.atheta)
      .key("phinu", f.phinu)
      .key("phiomega", f.phiomega);
  nl.read(s.deck);
  if (!f.megaflux) return;

  auto& rep = report();
  const auto& i1 = s.info1;
  if (s.matmod.lequileads) {
    rep.w("evaluatepara: error! lequileads not ready for megaflux calculations");
    stop_run();
  }
  rep.blank();
  rep.w(" Inter-level correlation due to magnetic flux is considered ");
  // crosscorr handles a 2x2 matrix and has one amplitude and phase for lead 1 and one for any
  // other lead, hence two orbitals and at most two leads. nspin is printed but not tested.
  if (s.matmod.ispectral != 0 || !s.bathcorr.offcor || i1.norbs != 2 || i1.nalf > 2) {
    f.megaflux = false;
    rep.blank();
    rep.w(" error in <evaluatepara>! megaflux invoked unexpectedly ");
    rep.w(" offcor, norbs, nspin, nalf ", s.bathcorr.offcor, i1.norbs, i1.nspin, i1.nalf);
    stop_run();
  }
  rep.blank();
  rep.w(" linewidth(ialf,iorbs) set to linewidth(ialf,1) for iorbs=1,2 ");
  // natype and nphitype are only printed; an unknown value stops the run later, when crosscorr is
  // called with the matching flag set.
  if (f.lafreq || f.lphifreq) {
    rep.blank();
    rep.w(" cross-correlation is considered to be frequency-dependent ");
    rep.w("   lafreq = ", f.lafreq, "   natype = ", f.natype);
    rep.w(" lphifreq = ", f.lphifreq, " nphitype = ", f.nphitype);
  }
  rep.flush();
}

// Cuts two of the four lead-orbital couplings by changing linewidth in place. The linewidths must
// be read and nleads set before this call; reading them again afterwards would undo the cut.
void read_ddots(State& s) {
  s.ddots = Ddots{};
  auto& d = s.ddots;
  Namelist nl("ddots");
  nl.key("doubledot", d.doubledot);
  nl.read(s.deck);
  if (!d.doubledot) return;

  auto& rep = report();
  if (s.info1.norbs != 2) {
    rep.w("evaluatepara: error! doubledot is invoked improperly, (norbs = 2) ", s.info1.norbs);
    stop_run();
  }
  if (s.matmod.nleads != 2) {
    rep.w("evaluatepara: error! doubledot is invoked improperly, (nalf = 2)  ", s.matmod.nleads);
    stop_run();
  }
  if (s.bathcorr.offcor) {
    rep.w("evaluatepara: error! doubledot is invoked improperly, (offcor=F)  ", s.bathcorr.offcor);
    stop_run();
  }
  // Serial double dot: orbital 1 couples to lead 1 only, orbital 2 to lead 2.
  s.pararead.linewidth(1, 2) = 0.0;
  // The first index is the lead, so rows (0.1, 0.2) and (0.3, 0.4) end as (0.1, 0) and (0, 0.4).
  s.pararead.linewidth(2, 1) = 0.0;
}

}  // namespace tirk
