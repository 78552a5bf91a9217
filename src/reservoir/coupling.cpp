/*
 * Builds, for each lead and spin, the matrix that couples the impurity orbitals to the lead, and
 * tabulates the lead's spectral function on the frequency grid. The coupling is kept in two forms
 * in s.matmod: zlwmat holds the plain linewidth matrix, and zxip holds it packed into one index,
 * times half the squared band width for a Lorentzian band. build_couplings drives the rest: for a
 * Lorentzian it fills both forms and has them checked or printed, then sums identical leads, then
 * calls makespectral. For the other band shapes makespectral fills zlwmat itself, and zxip is
 * copied from the coupling afterwards. Bad input ends the run through stop_run after a message in
 * the report.
 */
#include "reservoir/coupling.hpp"

#include <string>
#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "reservoir/flux.hpp"
#include "reservoir/linewidth_read.hpp"
#include "reservoir/specdens.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Leads are numbered from 1 here, while the vector of band widths starts at 0.
double bw(const State& s, int ialf) { return s.pararead.bandwidth[static_cast<size_t>(ialf - 1)]; }

// The norbs x norbs top-left block of a work matrix, compact, for printing
// and for LAPACK.
std::vector<double> block(const D2& a, int n) {
  // Column-major without gaps, so the leading dimension passed to LAPACK is n itself: for n = 2
  // the order is (1,1), (2,1), (1,2), (2,2).
  std::vector<double> v(static_cast<size_t>(n * n));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) v[static_cast<size_t>(i - 1 + n * (j - 1))] = a(i, j);
  return v;
}

// Lorentzian band with off-diagonal coupling: diagonal defaults from the
// head, replaced by the matrices after group `coupling` when it asks so.
void offdiagonal_couplings(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  const int norbs = i1.norbs, nspin = i1.nspin, nleads = m.nleads;
  // Both arrays are cleared first because the loop below writes diagonal elements alone; the
  // off-diagonal ones must be zero if no matrices are read.
  m.zxip.fill(cplx(0.0, 0.0));
  m.zlwmat.fill(cplx(0.0, 0.0));
  for (int ialf = 1; ialf <= nleads; ++ialf) {
    // Half the squared band width turns a linewidth into the zxip form: a width of 10 and a
    // linewidth of 0.2 give 0.2 * 50 = 10.
    const double w2 = bw(s, ialf) * bw(s, ialf) / 2.0;
    for (int ispin = 1; ispin <= nspin; ++ispin)
      for (int iorbs = 1; iorbs <= norbs; ++iorbs) {
        // Element (i, j) sits at i + norbs * (j - 1), so with two orbitals the diagonal takes
        // slots 1 and 4.
        m.zxip(iorbs + norbs * (iorbs - 1), ispin, ialf) = pr.linewidth(ialf, iorbs) * w2;
        m.zlwmat(iorbs, iorbs, ispin, ialf) = pr.linewidth(ialf, iorbs);
      }
  }
  const size_t first = read_coupling_group(s);
  // Without matrices in the deck the diagonal defaults above stand as the final coupling.
  if (!s.coupling.readcp) return;
  D2 re, im;  // one lead's matrix as read
  re.allocate(norbs, norbs);
  im.allocate(norbs, norbs);
  // One reader serves all leads, so the matrices are taken from the deck one after another in lead
  // order, starting at the position the group reader returned.
  ListReader in(s.deck, first);
  for (int ialf = 1; ialf <= nleads; ++ialf) {
    // The imaginary part is cleared for each lead so that nothing from the previous lead's matrix
    // can carry over into this one.
    for (int j = 1; j <= norbs; ++j)
      for (int i = 1; i <= norbs; ++i) im(i, j) = 0.0;
    // The result is zero on success, positive with the number of the orbital at which reading
    // failed, and negative when the matrix failed without such a number.
    const int bad = read_linewidth_matrix(in, norbs, s.coupling.readmat, s.coupling.lrcmplx, re, im);
    if (bad > 0) {
      report().w("evaluatepara: error reading linewidth, ialf = ", ialf, " iorbs = ", bad);
      stop_run();
    } else if (bad < 0) {
      report().w("evaluatepara: error reading linewidth matrix for ialf = ", ialf);
      stop_run();
    }
    const double w2 = bw(s, ialf) * bw(s, ialf) / 2.0;
    // The deck gives one matrix per lead, and both forms receive the same values for every spin.
    // Each element is assigned, not added, so the diagonal defaults vanish completely.
    for (int ispin = 1; ispin <= nspin; ++ispin)
      for (int j = 1; j <= norbs; ++j)
        for (int i = 1; i <= norbs; ++i) {
          const cplx v(re(i, j), im(i, j));
          m.zlwmat(i, j, ispin, ialf) = v;
          m.zxip(i + norbs * (j - 1), ispin, ialf) = v * w2;
        }
  }
}

// The 2x2 flux matrices of leads 1 and 2 for constant amplitude and phase.
void flux_couplings(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  for (int ialf = 1; ialf <= i1.nalf; ++ialf)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int k = 1; k <= i1.norbsx; ++k) m.zxip(k, ispin, ialf) = 0.0;
  const int nlead = i1.nalf != 1 ? 2 : 1;
  // Each matrix is first built in zxip with a unit diagonal, copied to zlwmat times the linewidth,
  // and scaled last. The copy must come before the scaling, or zlwmat would carry the band factor
  // too. With width 10, linewidth 0.2, amplitude 0.5 and phase 0, the off-diagonal element is 0.5,
  // then 0.1 in zlwmat and 5 in zxip.
  for (int ialf = 1; ialf <= nlead; ++ialf) {
    const double a = ialf == 1 ? s.flux0.aoffl : s.flux0.aoffr;
    const double phi = ialf == 1 ? s.flux0.phioffl : s.flux0.phioffr;
    // The linewidth of orbital 1 stands for the whole lead, so both diagonal elements are equal.
    const double lw = pr.linewidth(ialf, 1);
    for (int ispin = 1; ispin <= i1.nspin; ++ispin) {
      m.zxip(1, ispin, ialf) = 1.0;
      m.zxip(4, ispin, ialf) = 1.0;
      // Slot 3 is element (1,2) and slot 2 is element (2,1). Their phases are opposite, which
      // keeps the matrix Hermitian for a real amplitude.
      m.zxip(3, ispin, ialf) = a * std::exp(cplx(0.0, phi));
      m.zxip(2, ispin, ialf) = a * std::exp(cplx(0.0, -phi));
      for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i) m.zlwmat(i, j, ispin, ialf) = lw * m.zxip(i + 2 * (j - 1), ispin, ialf);
      for (int k = 1; k <= 4; ++k) m.zxip(k, ispin, ialf) *= bw(s, ialf) * bw(s, ialf) * lw / 2.0;
    }
  }
}

void print_flux_matrices(State& s) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  auto& rep = report();
  const int norbs = i1.norbs;
  rep.blank();
  rep.w(" Check spectral density of leads ");
  const int nlead = i1.nalf != 1 ? 2 : 1;
  for (int ialf = 1; ialf <= nlead; ++ialf) {
    const double a = ialf == 1 ? s.flux0.aoffl : s.flux0.aoffr;
    // The eigenvalues of the 2x2 matrix are the linewidth times 1 + a and 1 - a, so an amplitude
    // beyond 1 would give a channel of negative width: a = 1.2 leaves a factor of -0.2.
    if (std::abs(a) > 1.0) {
      rep.w(ialf == 1 ? " error! abs(aoffL) > 1 " : " error! abs(aoffR) > 1 ", a);
      stop_run();
    }
    const double w2 = bw(s, ialf) * bw(s, ialf) / 2.0;
    std::vector<cplx> v(static_cast<size_t>(norbs * norbs));
    // Dividing by the band factor recovers the linewidth matrix for printing. Spin 1 is enough,
    // since flux_couplings writes the same values for each spin.
    for (size_t k = 0; k < v.size(); ++k) v[k] = m.zxip(static_cast<int>(k) + 1, 1, ialf) / w2;
    std::vector<double> work(v.size());
    rep.w(ialf == 1 ? " coupling matrix for system-lead_L " : " coupling matrix for system-lead_R ");
    cmatout(norbs, norbs, v.data(), work.data());
  }
  rep.flush();
}

// Eigenvalues (ascending, into w) of the Hermitian n x n matrix z
// (column-major, upper triangle read; z is overwritten); LAPACK's info.
int hermitian_eigenvalues(std::vector<cplx>& z, int n, double* w) {
  std::vector<cplx> work(static_cast<size_t>(2 * n) + 8);
  std::vector<double> rwork(static_cast<size_t>(3 * n) + 8);
  // Eigenvalues alone are asked for, so z holds no eigenvectors on return. The lengths 2n and 3n
  // cover the minima 2n - 1 and 3n - 2 that LAPACK sets for the two work arrays.
  return blas::zheev('N', 'U', n, z.data(), n, w, work.data(), 2 * n, rwork.data());
}

// A linewidth matrix read for a Gaussian or sinc^2 band goes into the
// expansion as it is: it must be Hermitian and have no channel of negative
// width, which would feed the impurity from a lead of negative density of
// states.  Nothing is printed unless it fails.
void check_band_matrix(const Z4& zlwmat, int ialf, int norbs) {
  auto& rep = report();
  std::vector<cplx> z(static_cast<size_t>(norbs * norbs) + 4);
  std::vector<double> w(static_cast<size_t>(norbs) + 8);
  // Spin 1 represents all spins, because the matrix read is stored alike for each. The pass i = j
  // also tests the diagonal: there the difference is twice the imaginary part, so the diagonal
  // must be real.
  for (int j = 1; j <= norbs; ++j)
    for (int i = 1; i <= norbs; ++i) {
      const cplx a = zlwmat(i, j, 1, ialf), b = zlwmat(j, i, 1, ialf);
      if (std::abs(a - std::conj(b)) >= 1e-9) {
        rep.blank();
        rep.w("makespectral: error! the linewidth matrix of lead " + std::to_string(ialf) +
              " is not Hermitian: elements (i, j), (j, i) = ", i, j, a, b);
        stop_run();
      }
      z[static_cast<size_t>(i - 1 + norbs * (j - 1))] = a;
    }
  const int info = hermitian_eigenvalues(z, norbs, w.data());
  if (info != 0) {
    rep.blank();
    rep.w(" error! diagonalization failed in makespectral ", info);
    stop_run();
  }
  // The eigenvalues ascend, so the first one tells whether any is negative; the loop then lists
  // all the negative ones before the run ends.
  if (w[0] < 0.0) {
    rep.blank();
    for (int i = 1; i <= norbs; ++i)
      if (w[static_cast<size_t>(i - 1)] < 0.0) rep.w(" error! negative eigen. ", i, w[static_cast<size_t>(i - 1)]);
    rep.w("makespectral: error! the linewidth matrix of lead " + std::to_string(ialf) +
          " has a negative eigenvalue (a channel of negative width); check your input! ");
    stop_run();
  }
}

}  // namespace

// Sets the final couplings and then the spectral function, in an order that matters. The
// Lorentzian matrices are built and checked per lead, the double-dot and spin-resolved values
// replace them where asked for, and identical leads are summed before makespectral reads zlwmat.
// The copy back to zxip for other band shapes comes last, since makespectral is what fills zlwmat
// for them.
void build_couplings(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  const int norbs = i1.norbs, nspin = i1.nspin, nleads = m.nleads;
  const bool offcor = s.bathcorr.offcor;

  if (m.ispectral == 0) {
    if (!offcor) {
      m.zlwmat.fill(cplx(0.0, 0.0));
      for (int ialf = 1; ialf <= nleads; ++ialf) {
        const double w2 = bw(s, ialf) * bw(s, ialf) / 2.0;
        for (int ispin = 1; ispin <= nspin; ++ispin)
          for (int iorbs = 1; iorbs <= norbs; ++iorbs) {
            // Without off-diagonal coupling the packed index is simply the orbital number, so slot
            // 2 means orbital 2 and not element (2,1). Code that reads zxip has to look at offcor
            // to know which layout applies.
            m.zxip(iorbs, ispin, ialf) = pr.linewidth(ialf, iorbs) * w2;
            m.zlwmat(iorbs, iorbs, ispin, ialf) = pr.linewidth(ialf, iorbs);
          }
      }
    } else if (s.flux0.megaflux) {
      flux_couplings(s);
    } else {
      offdiagonal_couplings(s);
    }
    // Every packed element of a lead gets the same band centre and width, so the elements differ
    // in their coupling strength alone.
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int k = 1; k <= i1.norbsx; ++k) {
          m.dwp(k, ispin, ialf) = pr.bcenter(ialf, ispin);
          m.gammap(k, ispin, ialf) = bw(s, ialf);
        }
    if (s.flux0.megaflux)
      print_flux_matrices(s);
    else
      checkspectral(s);
    // In the double-dot layout lead 1 couples to the first orbital only and lead 2 to the last
    // only. This follows the check because checkspectral writes pr.linewidth, and the values used
    // here are those it leaves. The packed slot norbs is the last orbital in the diagonal layout.
    if (s.ddots.doubledot) {
      m.zxip.fill(cplx(0.0, 0.0));
      m.zlwmat.fill(cplx(0.0, 0.0));
      for (int ispin = 1; ispin <= nspin; ++ispin) {
        m.zxip(1, ispin, 1) = bw(s, 1) * bw(s, 1) * pr.linewidth(1, 1) / 2.0;
        m.zlwmat(1, 1, ispin, 1) = pr.linewidth(1, 1);
        m.zxip(norbs, ispin, 2) = bw(s, 2) * bw(s, 2) * pr.linewidth(2, norbs) / 2.0;
        m.zlwmat(norbs, norbs, ispin, 2) = pr.linewidth(2, norbs);
      }
    }
  }

  // The spin-resolved linewidths overwrite whatever the band cases stored in the first norbs
  // slots; zlwmat is left as it was.
  if (s.bathcorr.lspcor)
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int iorbs = 1; iorbs <= norbs; ++iorbs)
          m.zxip(iorbs, ispin, ialf) = m.dlw_sp(iorbs, ispin, ialf) * bw(s, ialf) * bw(s, ialf) / 2.0;

  // Identical leads act as one lead carrying their summed coupling.
  if (m.lequileads && nleads > 1)
    for (int ialf = 2; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin) {
        for (int k = 1; k <= i1.norbsx; ++k) m.zxip(k, ispin, 1) += m.zxip(k, ispin, ialf);
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) m.zlwmat(i, j, ispin, 1) += m.zlwmat(i, j, ispin, ialf);
      }

  makespectral(s);

  // For the non-Lorentzian shapes the coupling lives in zlwmat (or dlw_sp)
  // alone and the band width means nothing; zxip mirrors the coupling that
  // the spectral density carries, so that the test for decoupled operators
  // sees it.
  if (m.ispectral != 0)
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) {
            if (s.bathcorr.lspcor) {
              if (i != j) continue;
              double a = m.dlw_sp(i, ispin, ialf);
              // makespectral sums zlwmat over identical leads but not dlw_sp, so the sum for lead
              // 1 is formed here.
              if (m.lequileads && ialf == 1)
                for (int l = 2; l <= nleads; ++l) a += m.dlw_sp(i, ispin, l);
              m.zxip(i, ispin, ialf) = a;
            } else if (offcor) {
              m.zxip(i + norbs * (j - 1), ispin, ialf) = m.zlwmat(i, j, ispin, ialf);
            } else if (i == j) {
              m.zxip(i, ispin, ialf) = m.zlwmat(i, i, ispin, ialf);
            }
          }
}

// Verifies the Lorentzian coupling of the first lead, and of the second when nalf is not 1, using
// spin 1: it undoes the band factor, tests that the matrix is Hermitian, and requires its
// eigenvalues to be non-negative. It also changes state: dxip receives the real part of zxip, and
// pr.linewidth is replaced by the eigenvalues, or by the diagonal when there is no off-diagonal
// coupling.
void checkspectral(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  Pararead& pr = s.pararead;
  auto& rep = report();
  const int norbs = i1.norbs;
  const bool offcor = s.bathcorr.offcor;
  if (s.bathcorr.lspcor) {
    rep.w("checkspectral: lspcor=T found ");
    rep.w("checkspectral: code not ready yet. exiting... ");
    return;
  }
  // The copy runs in storage order, so dxip and zxip must share one shape and layout. It captures
  // the couplings before the double-dot replacement and before identical leads are summed.
  for (int64_t p = 0; p < m.dxip.size(); ++p) m.dxip.data()[p] = m.zxip.data()[p].real();

  const int nmat = i1.nalf != 1 ? 2 : 1;
  // The coupling matrices of leads L and R: real parts as the report shows
  // them, imaginary parts apart (nonzero only for complex matrices read
  // with lrcmplx).  The run couples through the whole complex matrix, so
  // that is the one that must be Hermitian and non-negative: a matrix whose
  // real part is fine can still hold a channel of negative width.
  D2 lead_mats[2], lead_imag[2];
  for (D2& a : lead_mats) a.allocate(norbs, norbs);
  for (D2& a : lead_imag) a.allocate(norbs, norbs);
  bool complex_mat[2] = {false, false};
  for (int l = 1; l <= nmat; ++l) {
    D2& a = lead_mats[l - 1];
    D2& b = lead_imag[l - 1];
    // This is the inverse of the band factor: for a width of 10 it is 0.02, which turns a stored
    // 10 back into a linewidth of 0.2.
    const double f = 2.0 / (bw(s, l) * bw(s, l));
    for (int j = 1; j <= norbs; ++j)
      for (int i = 1; i <= norbs; ++i) {
        // The layout of zxip depends on offcor: a full packed matrix when it is set, otherwise one
        // slot per orbital, with the off-diagonal elements supplied here as zero.
        const cplx z = offcor ? m.zxip(i + norbs * (j - 1), 1, l) : (i == j ? m.zxip(i, 1, l) : cplx(0.0, 0.0));
        a(i, j) = z.real() * f;
        b(i, j) = offcor ? z.imag() * f : 0.0;
        if (b(i, j) != 0.0) complex_mat[l - 1] = true;
      }
  }

  for (int l = 1; l <= nmat; ++l) {
    D2& a = lead_mats[l - 1];
    const D2& b = lead_imag[l - 1];
    rep.blank();
    rep.w(l == 1 ? " coupling matrix for sytem-lead_L " : " coupling matrix for sytem-lead_R ");
    const std::vector<double> v = block(a, norbs);
    amatout(norbs, norbs, v.data());
    if (complex_mat[l - 1]) {
      rep.w(" imag part ");
      const std::vector<double> vi = block(b, norbs);
      amatout(norbs, norbs, vi.data());
    }
    // LAPACK reads just the upper triangle below, so a mismatch in the lower one would go
    // unnoticed unless it is tested here.
    for (int j = 2; j <= norbs; ++j)
      for (int k = 1; k <= j - 1; ++k)
        if (std::abs(a(j, k) - a(k, j)) >= 1e-9) {
          rep.w(" symmetry error ", j, k, a(j, k), a(k, j));
          stop_run();
        }
    // Hermitian: the imaginary part antisymmetric, its diagonal zero.
    for (int j = 1; j <= norbs; ++j)
      for (int k = 1; k <= j; ++k)
        if (std::abs(b(j, k) + b(k, j)) >= 1e-9) {
          rep.w(" symmetry error (imag part, the matrix is not Hermitian) ", j, k, b(j, k), b(k, j));
          stop_run();
        }
  }

  // A negative value sets this flag instead of stopping at once, so the report lists all the bad
  // values of the leads checked before the run ends.
  bool negative = false;
  for (int l = 1; l <= nmat; ++l) {
    D2& a = lead_mats[l - 1];
    if (l == 1) rep.blank();
    rep.w(l == 1 ? " check nonnegative-definite property for SL "
                 : " check nonnegative-definite property for SR ");
    if (offcor) {
      // Each buffer is 64 bytes longer than LAPACK needs: optimised kernels
      // may read a few bytes past the end.
      std::vector<double> v = block(a, norbs), w(static_cast<size_t>(norbs) + 8), work(20 + 8);
      v.resize(v.size() + 8);
      int info = 0;
      if (complex_mat[l - 1]) {
        const D2& b = lead_imag[l - 1];
        std::vector<cplx> z(static_cast<size_t>(norbs * norbs) + 4);
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) z[static_cast<size_t>(i - 1 + norbs * (j - 1))] = cplx(a(i, j), b(i, j));
        info = hermitian_eigenvalues(z, norbs, w.data());
      } else {
        // A real symmetric matrix takes the real solver. The work length of 20 meets LAPACK's
        // minimum of 3n - 1 for up to 7 orbitals.
        info = blas::dsyev('N', 'U', norbs, v.data(), norbs, w.data(), work.data(), 20);
      }
      if (info != 0) {
        rep.blank();
        rep.w(" error! diagonalization failed in checkspectral ", info);
        stop_run();
      }
      for (int i = 1; i <= norbs; ++i) {
        const double e = w[static_cast<size_t>(i - 1)];
        if (e < 0.0) {
          rep.w(" error! negative eigen. ", i, e);
          negative = true;
        }
        // From here on entry i is the i-th eigenvalue in ascending order, no longer the width of
        // orbital i: a matrix with diagonal 1 and off-diagonal 0.5 leaves 0.5 and 1.5.
        pr.linewidth(l, i) = e;
      }
    } else {
      for (int i = 1; i <= norbs; ++i) {
        const double e = a(i, i);
        if (e < 0.0) {
          rep.w(" error! negative diag. ", i, e);
          negative = true;
        }
        pr.linewidth(l, i) = e;
      }
    }
  }
  rep.w(" checkspectral complete! ");
  if (negative) {
    rep.w(" error! negative eigenvalue was found! check your input! ");
    stop_run();
  }
  rep.w(" dxip is verified to be OK! linewidth are as follows ");
  std::vector<double> v;
  for (int i = 1; i <= norbs; ++i) v.push_back(pr.linewidth(1, i));
  rep.f("('  left ', 1x, 6(e14.6e2, 2x))", v);
  if (nmat == 2) {
    v.clear();
    for (int i = 1; i <= norbs; ++i) v.push_back(pr.linewidth(2, i));
    rep.f("(' right ', 1x, 6(e14.6e2, 2x))", v);
  }
}

// Completes zlwmat where build_couplings has not, then tabulates band shape times coupling for
// each sign, lead, spin, orbital pair and frequency. For a Lorentzian band it relies on zlwmat
// being filled already and summed over identical leads. The non-Lorentzian cases start again from
// the deck's linewidths.
void makespectral(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Pararead& pr = s.pararead;
  auto& rep = report();
  const int norbs = i1.norbs, nspin = i1.nspin, nalf = i1.nalf;
  // With identical leads combined, lead 1 carries the coupling of them all.
  const int ndeck = m.lequileads ? m.nleads : nalf;

  if (m.ispectral != 0) {
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) m.zlwmat(i, j, ispin, ialf) = 0.0;
    // The widths are added, not assigned, because with combined leads every deck lead lands in
    // slot 1.
    for (int l = 1; l <= ndeck; ++l) {
      const int ialf = m.lequileads ? 1 : l;
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int i = 1; i <= norbs; ++i) m.zlwmat(i, i, ispin, ialf) += pr.linewidth(l, i);
    }
    if (s.bathcorr.offcor) {
      const size_t first = read_coupling_group(s);
      if (s.coupling.readcp) {
        D2 re, im;  // one lead's matrix as read
        re.allocate(norbs, norbs);
        im.allocate(norbs, norbs);
        ListReader in(s.deck, first);
        for (int l = 1; l <= ndeck; ++l) {
          for (int j = 1; j <= norbs; ++j)
            for (int i = 1; i <= norbs; ++i) im(i, j) = 0.0;
          const int bad = read_linewidth_matrix(in, norbs, s.coupling.readmat, s.coupling.lrcmplx, re, im);
          if (bad > 0) {
            rep.w("makespectral: error reading linewidth matrix, ialf, iorbs ", l, bad);
            stop_run();
          } else if (bad < 0) {
            rep.w("makespectral: error reading linewidth matrix for ialf ", l);
            stop_run();
          }
          const int ialf = m.lequileads ? 1 : l;
          // With combined leads the first matrix clears slot 1 and the later ones add to it; with
          // separate leads each matrix clears its own slot.
          for (int ispin = 1; ispin <= nspin; ++ispin)
            for (int j = 1; j <= norbs; ++j)
              for (int i = 1; i <= norbs; ++i) {
                // The matrix read replaces the head's diagonal default.
                if (l == 1 || !m.lequileads) m.zlwmat(i, j, ispin, ialf) = 0.0;
                m.zlwmat(i, j, ispin, ialf) += cplx(re(i, j), im(i, j));
              }
        }
        // This waits until every lead is read, since the combined matrix in slot 1 is not complete
        // before that.
        for (int ialf = 1; ialf <= (m.lequileads ? 1 : ndeck); ++ialf) check_band_matrix(m.zlwmat, ialf, norbs);
      }
    }
    if (s.ddots.doubledot) {
      m.zlwmat.fill(cplx(0.0, 0.0));
      for (int ispin = 1; ispin <= nspin; ++ispin) {
        m.zlwmat(1, 1, ispin, 1) = pr.linewidth(1, 1);
        m.zlwmat(norbs, norbs, ispin, 2) = pr.linewidth(2, norbs);
      }
    }
  } else if (s.flux0.megaflux && (s.flux0.lafreq || s.flux0.lphifreq)) {
    // Every element gets the same plain linewidth here, because the dependence on the orbital pair
    // enters later through the crosscorr factor. Keeping the constant amplitude and phase from
    // flux_couplings would count them twice.
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) m.zlwmat(i, j, ispin, ialf) = pr.linewidth(ialf, 1);
  }

  // The return comes after zlwmat is set, so build_couplings can still copy it to zxip when there
  // is no frequency grid.
  if (i1.nfreq < 1) return;

  m.spectral.fill(cplx(0.0, 0.0));
  rep.blank();
  // The band shape line ends in the abbreviated "spectral density function".
  const std::string sdf = "used for lead spe" "c. dens. func. ";
  switch (m.ispectral) {
    case 0:
      rep.w(" Lorentzian func. is " + sdf);
      break;
    case 1:
      rep.w("   Gaussian func. is " + sdf);
      rep.w("   egaul = ", m.egaul);
      if (nalf != 1) rep.w("   egaur = ", m.egaur);
      break;
    case 2:
      rep.w("Square-sinc func. is " + sdf);
      break;
    default:
      rep.w(" error in <makespectral>! unknown ispectral ", m.ispectral);
      stop_run();
  }
  auto width = [&](int ialf) {
    if (m.ispectral == 1) return ialf == 1 ? m.egaul : m.egaur;
    return ialf == 1 ? m.esincl : m.esincr;
  };
  // Band shape at a complex energy; the Lorentzian is centred on the band
  // centre of the lead and spin, as in the band's own term.
  auto shape = [&](int ialf, cplx z) -> cplx {
    // The shape is 1 at the centre and falls to one half at a distance of one band width.
    if (m.ispectral == 0) {
      const cplx u = z / bw(s, ialf);
      return 1.0 / (u * u + 1.0);
    }
    const cplx u = z / width(ialf);
    if (m.ispectral == 1) return std::exp(-u * u);
    // At zero the quotient below would be 0/0, so its limit of 1 is returned directly.
    if (std::abs(u) <= 1e-9) return 1.0;
    const cplx r = std::sin(u) / u;
    return r * r;
  };

  std::vector<double> integral;
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    double sum = 0.0;
    // This sum is for the report alone. It uses the bare shape on the real axis, without the
    // coupling, the band centre or the imaginary shift used for the table below.
    for (int k = 1; k <= i1.nfreq; ++k) sum += m.dkln(k) * shape(ialf, m.wkln(k)).real();
    integral.push_back(sum);
  }
  rep.blank();
  rep.w(" int[dos(energy),energy] = ", integral);

  // The condition has to match the one that filled zlwmat with equal elements above, otherwise the
  // crosscorr factor would multiply the wrong matrix.
  const bool fluxw = m.ispectral == 0 && s.flux0.megaflux && (s.flux0.lafreq || s.flux0.lphifreq);
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int iorbs = 1; iorbs <= norbs; ++iorbs)
          for (int jorbs = 1; jorbs <= norbs; ++jorbs)
            for (int k = 1; k <= i1.nfreq; ++k) {
              // The energy is moved off the real axis by the lead's own shift, in a direction set
              // by the sign index.
              const cplx z(m.wkln(k), m.dpm(isgn) * s.wgrids2.yshift[static_cast<size_t>(ialf - 1)]);
              // Only the shape sees the energy relative to the band centre; crosscorr below is
              // given the unshifted one.
              const cplx zs = m.ispectral == 0 ? z - pr.bcenter(ialf, ispin) : z;
              // The first sign reads the coupling transposed: orbitals (1,2) take element (2,1)
              // there and element (1,2) for the other sign. For a Hermitian matrix the two are
              // complex conjugates.
              const int r = isgn == 1 ? jorbs : iorbs, c = isgn == 1 ? iorbs : jorbs;
              // Spin-polarised coupling: the frequency terms carry the same
              // spin-resolved linewidth as the band and pole terms.
              const cplx g = !s.bathcorr.lspcor ? m.zlwmat(r, c, ispin, ialf)
                             : r == c ? cplx(spin_linewidth(s, r, ispin, ialf), 0.0)
                                      : cplx(0.0, 0.0);
              cplx v = shape(ialf, zs) * g;
              if (fluxw) v *= crosscorr(s, ialf, r + norbs * (c - 1), z);
              m.spectral(isgn, ialf, ispin, iorbs, jorbs, k) = v;
            }
}

}  // namespace tirk
