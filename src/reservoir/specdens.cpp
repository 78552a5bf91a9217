/*
 * Evaluates the leads' spectral function and occupation factors at a complex energy, and fills the
 * half-linewidths zxip. specdensfunc either multiplies a coupling by the band sum of
 * calc_spectral_band or applies one of three line shapes chosen by ispectral; with spin-polarised
 * coupling, both routes take their strength from spin_linewidth. foccfunc stands apart and depends
 * only on the lead's kT. zxip_band writes into the state, taking its values from the linewidths
 * already stored or from coupling matrices read from the deck.
 */
#include "reservoir/specdens.hpp"

#include <cmath>

#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "reservoir/flux.hpp"
#include "reservoir/linewidth_read.hpp"

namespace tirk {

cplx specdensfunc(const State& s, int32_t ialf, int32_t ispin, int32_t iorbs, int32_t jorbs,
                  cplx z) {
  const Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  const bool lspcor = s.bathcorr.lspcor;
  if (m.lband) {
    // Spin-polarised coupling is diagonal: dlw_sp takes the place of the
    // head's linewidth, as in the band's own coefficients.
    const cplx coup = !lspcor ? m.zlwmat(iorbs, jorbs, ispin, ialf)
                      : iorbs == jorbs ? cplx(spin_linewidth(s, iorbs, ispin, ialf), 0.0)
                                       : cplx(0.0, 0.0);
    // The band centres and widths are compared with z/hbar, so they are rates, while z itself is
    // an energy.
    return coup * calc_spectral_band(s, ispin, ialf, z / hbar);
  }

  // Spin-polarised coupling: the shape carries the head's linewidth, which
  // dlw_sp/linewidth replaces (summed over the combined leads).
  double a = 0.0, b = 0.0;
  // a is the spin-resolved linewidth and b the head's, summed over the same leads so that a/b is
  // consistent. With b = 0.2 and a = 0.3, a coupling of 0.2 ends up as 0.3 times the shape.
  if (lspcor) {
    a = spin_linewidth(s, iorbs, ispin, ialf);
    b = pr.linewidth(ialf, iorbs);
    if (m.lequileads && ialf == 1)
      for (int l = 2; l <= m.nleads; ++l) b += pr.linewidth(l, iorbs);
  }
  // Where the head's linewidth is zero the shape is taken with unit
  // coupling, so that J = shape * dlw_sp stays finite (the same value as
  // shape * linewidth * dlw_sp/linewidth wherever the linewidth is not 0).
  const bool unit = lspcor && b == 0.0;
  const cplx coup = unit ? cplx(iorbs == jorbs ? 1.0 : 0.0, 0.0) : m.zlwmat(iorbs, jorbs, ispin, ialf);

  cplx j(0.0, 0.0);
  switch (m.ispectral) {
    case 0: {
      const cplx u = (z - pr.bcenter(ialf, ispin)) / pr.bandwidth[static_cast<size_t>(ialf - 1)];
      // The flux branch scales the cross-correlation by the lead's first-orbital linewidth and
      // ignores coup, so the unit-coupling case has to take the plain Lorentzian.
      if (s.flux0.megaflux && (s.flux0.lafreq || s.flux0.lphifreq) && !unit) {
        const cplx x = crosscorr(s, ialf, iorbs + s.info1.norbs * (jorbs - 1), z);
        j = pr.linewidth(ialf, 1) * x / (1.0 + u * u);
      } else {
        j = coup / (1.0 + u * u);
      }
      break;
    }
    case 1: {
      // Only leads 1 and 2 have a width for this shape; any other lead gets J = 0.
      if (ialf != 1 && ialf != 2) return j;
      const cplx u = z / (ialf == 1 ? m.egaul : m.egaur);
      j = coup * std::exp(-u * u);
      break;
    }
    case 2: {
      if (ialf != 1 && ialf != 2) return j;
      const cplx u = z / (ialf == 1 ? m.esincl : m.esincr);
      // sin(u)/u tends to 1 as u goes to 0, so the limit is used near the origin to avoid 0/0.
      if (std::abs(u) <= 1e-9) {
        j = coup;
      } else {
        const cplx r = std::sin(u) / u;
        j = coup * r * r;
      }
      break;
    }
    default:
      return j;
  }
  if (lspcor) j = unit ? j * a : j * a / b;
  return j;
}

// For lead 1 with lequileads set, the result is the sum over leads 1 to nleads; otherwise it is
// the lead's own value.
double spin_linewidth(const State& s, int32_t iorbs, int32_t ispin, int32_t ialf) {
  const Matmod& m = s.matmod;
  double a = m.dlw_sp(iorbs, ispin, ialf);
  if (m.lequileads && ialf == 1)
    for (int l = 2; l <= m.nleads; ++l) a += m.dlw_sp(iorbs, ispin, l);
  return a;
}

// Sum of Lorentzians with half-width w. At z = e a band contributes its full band_coef, at |z - e|
// = w on the real axis half of it; nband = 0 gives zero.
cplx calc_spectral_band(const State& s, int32_t ispin, int32_t ialf, cplx z) {
  const Matmod& m = s.matmod;
  cplx sum(0.0, 0.0);
  for (int ib = 1; ib <= m.nband; ++ib) {
    const double w = m.band_width(ib, ispin, ialf), e = m.band_cent(ib, ispin, ialf);
    const cplx d = z - e;
    sum += m.band_coef(ib, ispin, ialf) * w * w / (d * d + w * w);
  }
  return sum;
}

cplx foccfunc(const State& s, int32_t isgn, int32_t ialf, cplx z) {
  const cplx w = z / s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
  cplx g;
  // Both forms are equal in exact arithmetic. For a large positive real part exp(w) would
  // overflow, whereas exp(-w) just fades to zero.
  if (w.real() < 15.0) {
    g = 1.0 / (1.0 + std::exp(w));
  } else {
    const cplx e = std::exp(-w);
    g = e / (1.0 + e);
  }
  return isgn == 1 ? g : 1.0 - g;
}

void zxip_band(State& s, int32_t nl) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  const int norbs = i1.norbs, nspin = i1.nspin;
  // Without offcor the first index of zxip is the orbital; with it, the index is the packed pair i
  // + norbs*(j-1), so for norbs = 2 the pair (1,2) sits at 3.
  if (!s.bathcorr.offcor) {
    // Spin-polarised coupling (lspcor): each spin's own linewidth, as for
    // the Lorentzian band.
    for (int ialf = 1; ialf <= nl; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int iorbs = 1; iorbs <= norbs; ++iorbs)
          m.zxip(iorbs, ispin, ialf) =
              cplx(0.5 * (s.bathcorr.lspcor ? m.dlw_sp(iorbs, ispin, ialf) : pr.linewidth(ialf, iorbs)), 0.0);
    return;
  }
  // The diagonal default is written first, so it remains in force when readcp is false and the
  // function returns early.
  for (int ialf = 1; ialf <= nl; ++ialf)
    for (int ispin = 1; ispin <= nspin; ++ispin) {
      for (int k = 1; k <= norbs * norbs; ++k) m.zxip(k, ispin, ialf) = 0.0;
      for (int i = 1; i <= norbs; ++i)
        m.zxip(i + norbs * (i - 1), ispin, ialf) = cplx(0.5 * pr.linewidth(ialf, i), 0.0);
    }
  const size_t first = read_coupling_group(s);
  if (!s.coupling.readcp) return;
  D2 re, im;  // one lead's matrix as read
  re.allocate(norbs, norbs);
  im.allocate(norbs, norbs);
  // One reader serves all leads, so their matrices are taken from the deck one after another in
  // lead order.
  ListReader in(s.deck, first);
  for (int ialf = 1; ialf <= nl; ++ialf) {
    // Clearing im for each lead keeps an earlier lead's imaginary part from carrying over.
    for (int j = 1; j <= norbs; ++j)
      for (int i = 1; i <= norbs; ++i) im(i, j) = 0.0;
    // A positive result is reported as the orbital where reading failed, a negative one as a
    // failure of the whole matrix, and zero lets the lead proceed.
    const int bad = read_linewidth_matrix(in, norbs, s.coupling.readmat, s.coupling.lrcmplx, re, im);
    if (bad > 0) {
      report().w("zxip_band: error reading linewidth, ialf = ", ialf, " iorbs = ", bad);
      stop_run();
    } else if (bad < 0) {
      report().w("zxip_band: error reading linewidth matrix for ialf = ", ialf);
      stop_run();
    }
    for (int ispin = 1; ispin <= nspin; ++ispin)
      for (int j = 1; j <= norbs; ++j)
        for (int i = 1; i <= norbs; ++i)
          m.zxip(i + norbs * (j - 1), ispin, ialf) = 0.5 * cplx(re(i, j), im(i, j));
  }
}

}  // namespace tirk
