// The set-up of the Jacobi sweeps: the eigen-decomposition of the system
// Liouvillian L = [H, .] (Hermitian, so its eigenvalues are real and its
// eigenvectors orthonormal), reduced to the nonzero eigenvalues, the shift
// ejac, and the block inverse built on them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"
#include "stationary/jacobi.hpp"
#include "system/calcdhs.hpp"
#include "utility/liouville.hpp"
#include "utility/utils.hpp"

namespace tirk {

JacobiTables jacobi_tables(const State& s) {
  const auto& m = s.matmod;
  JacobiTables t;
  t.nrho = s.info1.nrho;
  t.nnz = m.nnzjac;
  t.ejac = m.ejac;
  t.v = m.zmatjac.allocated() ? m.zmatjac.data() : nullptr;
  t.lambda = m.dvaljac.allocated() ? m.dvaljac.data() : nullptr;
  return t;
}

JacobiTables sweep_tables(const State& s, const char* who) {
  const JacobiTables tab = jacobi_tables(s);
  if (tab.ejac <= 0.0 || (tab.nnz > 0 && (tab.v == nullptr || tab.lambda == nullptr))) {
    report().w(std::string(" error! ") + who + " called before prelude_jacobi ");
    stop_run();
  }
  return tab;
}

void jacobi_block_solve(const JacobiTables& tab, cplx gamma, bool gap_test, const cplx* s, cplx* t,
                        cplx* u) {
  const int n2 = tab.nrho * tab.nrho;
  const cplx shift = tab.ejac - gamma;
  const bool regular = !gap_test || std::abs(shift) > 1e-12;
  const cplx one(1.0, 0.0), zero(0.0, 0.0);
  if (tab.nnz > 0) {
    // Components along the kept eigenvectors get 1/(shift + i lambda); the
    // plain 1/shift of the whole s is added below, so they get the
    // difference here.
    blas::zgemv('C', n2, tab.nnz, one, tab.v, n2, s, 1, zero, u, 1);
    for (int k = 0; k < tab.nnz; ++k) {
      const cplx il(0.0, tab.lambda[k]);
      if (regular)
        u[k] *= one / (shift + il) - one / shift;
      else
        u[k] /= il;
    }
    blas::zgemv('N', n2, tab.nnz, one, tab.v, n2, u, 1, zero, t, 1);
  } else {
    std::fill(t, t + n2, zero);
  }
  if (regular) {
    const cplx inv = one / shift;
    for (int k = 0; k < n2; ++k) t[k] += s[k] * inv;
  }
}

bool read_jacobi_group(const Deck& deck, double& e_jacobi, bool warn) {
  bool lread_jacobi = false;
  e_jacobi = 1.0;
  Namelist nl_jacobi("jacobi");
  nl_jacobi.key("lread_jacobi", lread_jacobi).key("e_jacobi", e_jacobi);
  nl_jacobi.read(deck);
  if (!lread_jacobi) {
    // A shift typed without its switch would otherwise vanish: the solve
    // then sweeps with the suggested one.
    if (warn)
      nl_jacobi.warn_unused("prelude_jacobi", {"e_jacobi"},
                            "lread_jacobi = F: the sweeps use the suggested shift ejac");
    return false;
  }
  require_scale("prelude_jacobi", "group jacobi", "e_jacobi", e_jacobi);
  if (!(e_jacobi > 0.0)) {
    report().w("prelude_jacobi: error, negative ejac ");
    stop_run();
  }
  return true;
}

void prelude_jacobi(State& s) {
  auto& rep = report();
  auto& m = s.matmod;
  const int n = s.info1.nrho;
  const int n2 = n * n;

  // The stationary Hamiltonian.
  std::vector<cplx> h(static_cast<size_t>(n) * n);
  const int32_t ig = s.flagflow.igroundsteady;
  if (ig == 0) {
    std::copy(m.hs.data(), m.hs.data() + h.size(), h.begin());
  } else if (ig == 1) {
    calcdhs(s, 1e20);
    for (size_t k = 0; k < h.size(); ++k) h[k] = m.hs.data()[k] + m.dhs.data()[k];
  } else {
    rep.blank();
    rep.w("prelude_jacobi: error! unknown igroundsteady ", ig);
    stop_run();
  }

  request(m.zmatjac, "zmatjac", n2, n2);
  request(m.dvaljac, "dvaljac", n2);
  auto& l1 = s.tmpmatmod.jacprelude.left;
  auto& l2 = s.tmpmatmod.jacprelude.right;
  request(l1, "jacprelude.left", n2, n2);
  request(l2, "jacprelude.right", n2, n2);

  // L = (rho -> H rho) - (rho -> rho H).
  zhil2liou('L', 'N', n, h.data(), n, l1.data(), n2);
  zhil2liou('R', 'N', n, h.data(), n, l2.data(), n2);
  cplx* L = m.zmatjac.data();
  const int64_t nl = static_cast<int64_t>(n2) * n2;
  for (int64_t k = 0; k < nl; ++k) L[k] = l1.data()[k] - l2.data()[k];

  int32_t herm = 0;
  double dev = 0.0;
  checkhermicity(L, n2, l1.data(), n2, herm, dev);
  if (herm != 1) {
    rep.w("prelude_jacobi: error! L is not Hermitian ");
    stop_run();
  }

  double* w = m.dvaljac.data();
  std::vector<double> rwork(static_cast<size_t>(std::max(1, 3 * n2 - 2)));
  cplx query;
  int info = 0;
  {
    // One thread for the library: its threaded products split their sums
    // by the size of the team, and the eigenvectors are read by every sweep.
    const OneLibraryThread one;
    blas::zheev('V', 'U', n2, L, n2, w, &query, -1, rwork.data());
    const int lwork = std::max(1, static_cast<int>(query.real()));
    std::vector<cplx> work(static_cast<size_t>(lwork));
    info = blas::zheev('V', 'U', n2, L, n2, w, work.data(), lwork, rwork.data());
  }
  if (info != 0) {
    rep.w("prelude_jacobi: error! diagonalization failed 1 ", info);
    stop_run();
  }

  // The eigenpairs with |lambda| > 1e-12 in front, in increasing order (the
  // order zheev gives); the rest cleared.
  int kept = 0;
  for (int q = 0; q < n2; ++q) {
    if (!(std::fabs(w[q]) > 1e-12)) continue;
    if (q != kept) {
      std::copy(L + static_cast<int64_t>(q) * n2, L + static_cast<int64_t>(q + 1) * n2,
                L + static_cast<int64_t>(kept) * n2);
      w[kept] = w[q];
    }
    ++kept;
  }
  std::fill(L + static_cast<int64_t>(kept) * n2, L + nl, cplx(0.0, 0.0));
  std::fill(w + kept, w + n2, 0.0);
  m.nnzjac = kept;
  rep.w("prelude_jacobi: ", m.nnzjac, " out of ", n2, " eigenvalues are nonzero ");
  rep.flush();

  // Suggested shift: the spread of the Liouvillian's spectrum, or the scale
  // of the coupling over the tiers, whichever is larger.
  const double gap = kept >= 2 ? w[kept - 1] - w[0] : 0.0;
  double cbmax = 0.0;
  for (int64_t k = 0; k < m.cb.size(); ++k) cbmax = std::max(cbmax, std::abs(m.cb.data()[k]));
  const double sc = std::sqrt(static_cast<double>(s.info1.ntier - 1) * cbmax);
  m.ejac = std::max(gap, sc);
  rep.blank();
  rep.w("prelude_jacobi: gap of system Liouvillian ", gap * hbar);
  rep.w("prelude_jacobi: sqrt(ntier*max(cb))       ", sc * hbar);
  rep.w("prelude_jacobi: suggested ejac            ", m.ejac * hbar);
  rep.flush();

  double e_jacobi = 1.0;
  if (read_jacobi_group(s.deck, e_jacobi)) {
    m.ejac = e_jacobi / hbar;
    rep.w("prelude_jacobi: ejac read from input ", m.ejac * hbar);
    rep.flush();
  }
  if (!(m.ejac > 0.0)) {
    rep.w("prelude_jacobi: error, negative ejac ");
    stop_run();
  }
}

}  // namespace tirk
