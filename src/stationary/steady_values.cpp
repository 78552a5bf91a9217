// The observables of the stationary report, from ADO 1 of either store.
#include <algorithm>
#include <complex>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "heom/kernels.hpp"
#include "stationary/outsteady.hpp"
#include "system/observables.hpp"
#include "system/qubits/entanglement.hpp"
#include "system/spin.hpp"

namespace tirk {

namespace {

// <Sz> and <Sz^2> of ADO 1: Sz = (N_up - N_down)/2 with the number
// operators N_s = sum over orbitals of a^T a, projected with lproj.
void spin_z(State& s, double& sz, double& sz2) {
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  std::vector<cplx> dense(static_cast<size_t>(nn)), z0(static_cast<size_t>(nn)),
      w(static_cast<size_t>(nn)), t(static_cast<size_t>(nn));
  // Builds z0 = N_up - N_down over both spins, leaving the factor 1/2 for later. The loop reads
  // ispin = 2 unconditionally, so the caller must ensure nspin >= 2.
  for (int32_t ispin = 1; ispin <= 2; ++ispin) {
    const double sign = ispin == 1 ? 1.0 : -1.0;
    for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
      const Matmod& m = s.matmod;
      const int32_t nams = s.info4.nams;
      std::vector<int32_t> row(static_cast<size_t>(nams)), col(static_cast<size_t>(nams));
      std::vector<double> sgn(static_cast<size_t>(nams));
      for (int32_t k = 0; k < nams; ++k) {
        // The tables count from 1 and the kernel operator from 0; a nonzero sgnams entry marks a
        // matrix element of -1.
        row[static_cast<size_t>(k)] = m.rowams(k + 1, iorbs, ispin) - 1;
        col[static_cast<size_t>(k)] = m.colams(k + 1, iorbs, ispin) - 1;
        sgn[static_cast<size_t>(k)] = m.sgnams(k + 1, iorbs, ispin) != 0 ? -1.0 : 1.0;
      }
      const heom::kern::Op a{row.data(), col.data(), sgn.data(), nams};
      std::fill(dense.begin(), dense.end(), cplx(0.0));
      for (int32_t k = 0; k < a.nnz; ++k)
        dense[static_cast<size_t>(a.row[k] + static_cast<int64_t>(a.col[k]) * n)] = a.sgn[k];
      // z0 += sign a^T a
      heom::kern::op_lr<0>(n, a, true, cplx(sign), cplx(0.0), dense.data(), z0.data());
    }
  }
  // W := Z0 Z0 / 4 before any projection.
  blas::zgemm('N', 'N', n, n, n, cplx(0.25), z0.data(), n, z0.data(), n, cplx(0.0), w.data(), n);
  std::vector<cplx> z(z0);
  // Forms P Z0 P and P W P through t. W was squared before projection, so it keeps contributions
  // through states outside the projected space, which squaring the projected z would lose.
  if (s.project.lproj) {
    const cplx* p = s.matmod.cproj.data();
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), p, n, z0.data(), n, cplx(0.0), t.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), t.data(), n, p, n, cplx(0.0), z.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), p, n, w.data(), n, cplx(0.0), t.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), t.data(), n, p, n, cplx(0.0), w.data(), n);
  }
  Z2 r1;
  const cplx* r = ado1_dense(s, r1);  // ADO 1, either storage
  double a1 = 0.0, a2 = 0.0;
  // Sums z(i,j)*rho(j,i), which is the trace of the product without forming the matrix. A single
  // spin-up electron gives a1 = 1, so sz = 0.5, while w already carries its 1/4 and gives sz2 =
  // 0.25.
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const cplx rji = r[j + static_cast<int64_t>(i) * n];
      a1 += (z[static_cast<size_t>(i + static_cast<int64_t>(j) * n)] * rji).real();
      a2 += (w[static_cast<size_t>(i + static_cast<int64_t>(j) * n)] * rji).real();
    }
  sz = 0.5 * a1;
  sz2 = a2;
}

}  // namespace

void steady_values(State& s, SteadyValues& v) {
  const Info1& i1 = s.info1;
  auto& m = s.matmod;
  const int32_t n = i1.nrho;
  calcj(s, v.j11, v.j21, v.j12, v.j22);
  if (i1.nalf < 2) v.j21 = v.j22 = 0.0;
  std::vector<cplx> occup(static_cast<size_t>(i1.norbs)), occdn(static_cast<size_t>(i1.norbs));
  calcocc(s, v.nup, v.ndn, occup.data(), occdn.data());
  if (i1.nspin == 1) v.ndn = 0.0;
  calcocc_detail(s);
  calcenergy(s, v.esys, v.esb, v.etot);
  // With one spin state and no lspin3d neither branch runs, and v.sz and v.sz2 keep what the
  // caller put there.
  if (i1.nspin >= 2 && !m.lspin3d) spin_z(s, v.sz, v.sz2);
  // The spin operators exist only for two spin states.
  if (m.lspin3d && m.sopr.allocated()) {
    Z2 rho1;
    rho1.allocate(n, n);
    Z2 r1;
    const cplx* a1 = ado1_dense(s, r1);
    std::copy(a1, a1 + static_cast<int64_t>(n) * n, rho1.data());
    // sdot needs its 3 by norbs shape before the loop, since each orbital's moment is written
    // straight into its own column.
    request(m.sdot, "sdot", 3, i1.norbs);
    for (int32_t io = 1; io <= i1.norbs; ++io) calcspinmoment(s, io, m.sdot.ptr(1, io), rho1);
    calctotalspin2(s, v.s2.data(), rho1);
    // k packs the pairs i < j row by row: for three orbitals (1,2), (1,3), (2,3) go to entries 0,
    // 1, 2. v.s12 therefore needs room for norbs*(norbs-1)/2 entries.
    size_t k = 0;
    for (int32_t i = 1; i < i1.norbs; ++i)
      for (int32_t j = i + 1; j <= i1.norbs; ++j) calcspinproduct(s, i, j, v.s12[k++], rho1);
    // These two are evaluated for exactly two orbitals with two spin states; otherwise v.c12 and
    // v.c12p are left untouched.
    if (i1.norbs == 2 && i1.nspin == 2) {
      calcc12(s, v.c12, rho1);
      calcc12p(s, v.c12p, rho1);
    }
  }
}

}  // namespace tirk
