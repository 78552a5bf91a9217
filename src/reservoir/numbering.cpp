/*
 * Builds the index tables that tie operators, drawers and memory components together. Operators
 * are numbered with the lead fastest, then orbital, spin and sign; drawers refine this with the
 * memory component running fastest inside each operator. The drawer tables and cgamma are filled
 * by a running counter in that same loop order, so changing one loop nest means changing them all.
 * Separately, the memory components are ranked by decay rate.
 */
#include "reservoir/numbering.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "reservoir/psf.hpp"

namespace tirk {

void look4drawer_refused(int32_t icor) {
  report().blank();
  report().w(" error input in look4drawer ", icor);
  stop_run();
}

// Ranks the components by decay rate. Afterwards kmats(r) is the component at rank r and kpmats
// its inverse, while dmemexp is indexed by rank, no longer by component. Rates 1, 5, 3 give
// dmemexp = 5, 3, 1, kmats = 2, 3, 1 and kpmats = 3, 1, 2.
void build_memory_order(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Jobinfo& jt = s.jobinfo;
  const int ncor = i1.ncor, ndrude = i1.ndrude, nmats = i1.nmats;
  // Temperature of lead 1 in energy units: the order is taken from lead 1.
  const double t1 = s.pararead.dinvbeta[0];

  for (int icor = 1; icor <= ncor; ++icor) {
    m.kmats(icor) = icor;
    double rate = 0.0;
    if (icor <= ndrude) {
      if (m.lband) {
        rate = hbar * m.band_width(icor, 1, 1);
      } else {
        // Without a band the only rate at hand is gammap(1,1,1), so more than one such term cannot
        // be ranked.
        if (ndrude != 1) {
          report().w("evaluatepara: error creating dmemexp");
          stop_run();
        }
        rate = m.gammap(1, 1, 1);
      }
    } else if (icor <= ndrude + nmats) {
      const int mm = icor - ndrude;
      if (jt.pfdjob || jt.psdjob || jt.psdlor) {
        rate = std::abs(m.cppole(mm, 1).imag()) * t1;
      } else if (jt.psdfff) {
        rate = std::abs(m.cppole(mm, 1).imag()) * m.temfff(1);
      } else if (jt.psfjob) {
        rate = std::abs(m.cppole(mm, 1)) * (t1 / psf_tpsf(s)) * hbar;
      } else {
        rate = m.dmatsu(mm, 1);
      }
    } else {
      const int l = icor - ndrude - nmats;
      // With nfreq > 0 all these components share one rate, the shift of lead 1, and l is not
      // used.
      if (i1.nfreq > 0)
        rate = std::abs(s.wgrids2.yshift[0]);
      else if (i1.nlor > 0)
        rate = m.dlor_width(l, 1);
      else
        rate = hbar * m.gfff(l, 1);
    }
    m.dmemexp(icor) = rate;
  }

  // Exchange sort into decreasing decay rate; equal rates are never swapped
  // with each other.
  for (int i = 1; i <= ncor - 1; ++i)
    for (int j = i + 1; j <= ncor; ++j)
      if (m.dmemexp(j) > m.dmemexp(i)) {
        std::swap(m.dmemexp(i), m.dmemexp(j));
        std::swap(m.kmats(i), m.kmats(j));
      }
  for (int t = 1; t <= ncor; ++t) {
    m.kpmats(t) = 0;
    for (int r = 1; r <= ncor; ++r)
      if (m.kmats(r) == t) {
        m.kpmats(t) = r;
        break;
      }
  }

  auto& rep = report();
  rep.blank();
  rep.w("evaluatepara: sorting memory components in decreasing decay rate ");
  rep.w("evaluatepara: rank, kmats, dmemexp                               ");
  for (int r = 1; r <= ncor; ++r) rep.f("(I3, 1x, I5, 1x, e15.6e3)", r, m.kmats(r), m.dmemexp(r));
  rep.w("evaluatepara: imats, kpmats                                      ");
  for (int icor = 1; icor <= ncor; ++icor)
    rep.f("(I3, 1x, I5, 1x, e15.6e3)", icor, m.kpmats(icor));
  rep.flush();
}

void build_operator_tables(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const int nopr = i1.nopr;
  // Sign is the outermost loop below, so the same spin, orbital and lead with the other sign lies
  // half the table away: for nopr = 8, operator 1 pairs with 5 and 5 with 1.
  for (int iopr = 1; iopr <= nopr; ++iopr)
    m.jredex(iopr) = iopr <= nopr / 2 ? iopr + nopr / 2 : iopr - nopr / 2;
  int k = 0;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs)
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          ++k;
          m.jpm(k) = isgn;
          m.jspin(k) = ispin;
          m.jorbs(k) = iorbs;
          m.jalf(k) = ialf;
        }
  if (k != nopr) {
    report().blank();
    report().w("evaluatepara: error counting operators ", k, nopr);
    stop_run();
  }
}

void build_drawer_tables(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const int ncor = i1.ncor, ndrude = i1.ndrude, nmats = i1.nmats;
  int d = 0;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
        const int isopr = look4sysopr(s, isgn, iorbs, ispin);
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          const int iopr = look4operator(s, isgn, iorbs, ispin, ialf);
          for (int icor = 1; icor <= ncor; ++icor) {
            ++d;
            m.mpm(d) = isgn;
            m.ilead(d) = ialf;
            m.morbs(d) = iorbs;
            m.mspin(d) = ispin;
            m.mcor(d) = icor;
            m.mopr(d) = iopr;
            m.msopr(d) = isopr;
            m.dipm(d) = isgn == 1 ? 1.0 : -1.0;
            m.mdrude(d) = icor <= ndrude ? icor : 0;
            // Components come in three consecutive blocks. With ndrude = 1, nmats = 3 and nfreq =
            // 2, icor = 1 sets mdrude = 1, icor = 2..4 sets mmats = 1..3 and icor = 5..6 sets
            // mfreq = 1..2; 0 marks a drawer outside the block.
            m.mmats(d) = (nmats > 0 && icor > ndrude && icor <= ndrude + nmats) ? icor - ndrude : 0;
            const bool behind = icor > ndrude + nmats;
            m.mfreq(d) = (i1.nfreq > 0 && behind) ? icor - ndrude - nmats : 0;
            if (m.numfff > 0 && behind) {
              m.mnfff(d) = m.nfff1d(icor - ndrude - nmats);
              m.mmfff(d) = m.mfff1d(icor - ndrude - nmats);
            } else {
              m.mnfff(d) = 0;
              m.mmfff(d) = 1;
            }
          }
        }
      }
  if (d != i1.ndrawer) {
    report().blank();
    report().w(" error! something wrong when counting drawers ", d, i1.ndrawer);
    stop_run();
  }
  // Partner drawers differ in sign alone: with 48 drawers and two signs, drawer 1 pairs with 25
  // and drawer 30 with 6.
  const int half = i1.ndrawer / i1.nsgn;
  for (int idraw = 1; idraw <= i1.ndrawer; ++idraw)
    m.iredex(idraw) = idraw <= half ? idraw + half : idraw - half;
}

void copy_cgamma(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const bool offcor = s.bathcorr.offcor;
  int d = 0;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
        // With offcor the orbital index runs over a packed norbs x norbs matrix and only its
        // diagonal is copied: for norbs = 2, orbital 2 is element 2 + 2 * 1 = 4.
        const int k = offcor ? iorbs + i1.norbs * (iorbs - 1) : iorbs;
        for (int ialf = 1; ialf <= i1.nalf; ++ialf)
          for (int icor = 1; icor <= i1.ncor; ++icor) m.cgamma(++d) = m.cgama(k, ispin, icor, ialf, isgn);
      }
  if (d != i1.ndrawer) {
    report().blank();
    report().w(" error when making cgamma ", d, i1.ndrawer);
    stop_run();
  }
}

}  // namespace tirk
