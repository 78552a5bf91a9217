// Projector onto chosen eigenstates of the system Hamiltonian (a range in
// energy order, or the states near the particle number of the lowest one)
// and the annihilation and number operators projected with it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "system/eigen.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// X := P X P with the Hermitian projector P (upper triangle read).
void sandwich(State& s, const cplx* x, cplx* out, Z2& w) {
  const int32_t n = s.info1.nrho;
  const cplx* p = s.matmod.cproj.data();
  // First w = x P, then out = P w. zhemm must not write over its inputs, so w has to be separate
  // from both x and out.
  blas::zhemm('R', 'U', n, n, 1.0, p, n, x, n, 0.0, w.data(), n);
  blas::zhemm('L', 'U', n, n, 1.0, p, n, w.data(), n, 0.0, out, n);
}

// The state range to suggest in the warning: the kept range widened to
// the whole sets its bounds cut, and narrowed to leave them out.
struct RangeAdvice {
  int32_t wide_i, wide_f, narrow_i, narrow_f;
};

// A bound cuts a set only if the set has members on both sides of it. For the range 2 to 4 with
// cut sets 1-2 and 4-5, widening gives 1 to 5 and narrowing gives 3 to 3. If one set 1-6 contains
// both bounds, narrowing gives 7 to 0, an empty range.
RangeAdvice whole_sets(const std::vector<DegenerateCut>& cuts, int32_t ni, int32_t nf) {
  RangeAdvice r{ni, nf, ni, nf};
  for (const DegenerateCut& c : cuts) {
    if (c.first < ni && ni <= c.last) {
      r.wide_i = c.first;
      r.narrow_i = c.last + 1;
    }
    if (c.first <= nf && nf < c.last) {
      r.wide_f = c.last;
      r.narrow_f = c.first - 1;
    }
  }
  return r;
}

std::string range_text(int32_t i, int32_t f) {
  return "nproji = " + std::to_string(i) + ", nprojf = " + std::to_string(f);
}

// A warning for every degenerate set of eigenstates that the projector
// keeps in part: which states of such a set P keeps is the eigensolver's
// choice (any basis of the set is as good), so the projected dynamics
// would favour one member of a symmetric pair (one spin of a spin-symmetric
// level) for no physical reason.
void warn_cut_sets(const State& s, const std::vector<double>& w, const std::vector<bool>& kept) {
  std::vector<double> e(w.size());
  // The factor hbar gives the same energies as the eigenvalue listing in buildprojector, so the
  // warning and the list can be compared.
  for (size_t k = 0; k < w.size(); ++k) e[k] = w[k] * hbar;
  const std::vector<DegenerateCut> cuts = degenerate_cuts(e, kept);
  if (cuts.empty()) return;
  auto& rep = report();
  const auto& pj = s.project;
  rep.blank();
  for (const DegenerateCut& c : cuts) {
    std::string held = c.kept.size() == 1 ? "eigenstate " : "eigenstates ";
    for (size_t j = 0; j < c.kept.size(); ++j) held += (j == 0 ? "" : ", ") + std::to_string(c.kept[j]);
    // The first member's energy stands for the whole set; its fixed-width padding is trimmed to
    // fit the sentence.
    std::string energy = format_write("(f10.4)", out_values(e[static_cast<size_t>(c.first - 1)]));
    energy.erase(0, energy.find_first_not_of(' '));
    energy.erase(energy.find_last_not_of(" \n") + 1);
    rep.warn("buildprojector: warning! eigenstates " + std::to_string(c.first) + " to " + std::to_string(c.last) +
             " have the same energy (" + energy + ") but the projector keeps only " + held +
             " of them: which states of the set it keeps is the eigensolver's arbitrary choice ");
  }
  // Under the occupation criterion nproji and nprojf did not choose the states, so widening or
  // narrowing them would mean nothing and only general advice is given.
  if (pj.lprocc) {
    rep.warn("buildprojector: choose the states by range (lprocc = F, nproji, nprojf) so that each degenerate "
             "set is kept whole or left out ");
    return;
  }
  const RangeAdvice r = whole_sets(cuts, pj.nproji, pj.nprojf);
  std::string advice = "buildprojector: set " + range_text(r.wide_i, r.wide_f) + " to keep the whole sets";
  // The narrowed range can be empty: with sets 1-3 and 4-6 cut by the range 2 to 5 it would run
  // from 4 to 3. It is then not suggested.
  if (r.narrow_i <= r.narrow_f) advice += ", or " + range_text(r.narrow_i, r.narrow_f) + " to leave them out";
  rep.warn(advice + " ");
}

}  // namespace

// Expects e in ascending order, as zheev returns it, and kept of the same length. For energies 0,
// 0, 1 with states 1 and 3 kept, states 1-2 form a set of which only one is kept, so it is
// reported; state 3 is a set of its own and is not.
std::vector<DegenerateCut> degenerate_cuts(const std::vector<double>& e, const std::vector<bool>& kept) {
  double scale = 0.0;
  for (double v : e) scale = std::max(scale, std::abs(v));
  // equal within the eigensolver's reach, far below any physical splitting
  const double tol = std::max(1e-8 * scale, 1e-12);
  std::vector<DegenerateCut> cuts;
  const size_t n = e.size();
  for (size_t a = 0; a < n;) {
    // Neighbours are compared, not each state with the first, so a long chain may span more than
    // tol from end to end.
    size_t b = a;  // the set runs from a to b, each within tol of the next
    while (b + 1 < n && e[b + 1] - e[b] <= tol) ++b;
    DegenerateCut c{static_cast<int32_t>(a + 1), static_cast<int32_t>(b + 1), {}};
    for (size_t k = a; k <= b; ++k)
      if (kept[k]) c.kept.push_back(static_cast<int32_t>(k + 1));
    // Sets kept whole or left out entirely are fine; only a partial choice counts. A single state
    // can therefore never be reported.
    if (!c.kept.empty() && c.kept.size() < b - a + 1) cuts.push_back(c);
    a = b + 1;
  }
  return cuts;
}

// Diagonalizes the system Hamiltonian, sums |v><v| over the chosen eigenvectors into cproj,
// records their numbers in istate_proj, and ends by projecting the operators through
// checkamsprojector. Those operators and nams must therefore exist before this call.
void buildprojector(State& s) {
  auto& m = s.matmod;
  auto& pj = s.project;
  auto& rep = report();
  if (!pj.lproj) {
    rep.w("buildprojector: error! wrong entry. lproj=F found ", pj.lproj);
    stop_run();
  }
  const int32_t n = s.info1.nrho, nspin = s.info1.nspin;
  Z2 zero, q, w1, w2, b;
  zero.allocate(n, n);
  q.allocate(n, n);
  w1.allocate(n, n);
  w2.allocate(n, n);
  b.allocate(n, n);
  m.lprths = false;
  calchs(s, zero);
  int32_t lherm = 0;
  double dev = 0.0;
  checkhermicity(m.hs.data(), n, w1.data(), n, lherm, dev);
  if (lherm == 0) {
    rep.w("buildprojector: error! check Hermicity fails 1 ", dev);
    stop_run();
  }
  Z2 v;
  // zheev replaces its input by the eigenvectors, so it works on a copy and hs stays intact.
  v.copy_from(m.hs);
  std::vector<double> w(static_cast<size_t>(n));
  std::vector<cplx> work(static_cast<size_t>(n) * n + 1);
  std::vector<double> rwork(static_cast<size_t>(std::max(1, 3 * n - 2)));
  // The workspace of n*n is enough, since zheev needs at least 2n - 1 and n*n - (2n - 1) = (n -
  // 1)^2 is never negative.
  const int info = blas::zheev('V', 'U', n, v.data(), n, w.data(), work.data(), std::max(1, n * n),
                               rwork.data());
  if (info != 0) {
    rep.w("buildprojector: error! diagonalization failed 1 ", info);
    stop_run();
  }
  // Sets x to the outer product of eigenvector k with its conjugate. The eigenvector's arbitrary
  // phase cancels here, and because the vectors are orthonormal the sum of such terms is again a
  // Hermitian projector.
  auto outer = [&](int32_t k, Z2& x) {
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) x(r, c) = v(r, k) * std::conj(v(c, k));
  };
  // One extra element lets nocc be indexed from 1 like the eigenstates.
  std::vector<double> nocc(static_cast<size_t>(n) + 1, 0.0);
  int32_t count = 0;
  if (pj.lprocc) {
    for (int32_t k = 1; k <= n; ++k) {
      outer(k, q);
      double occ[2] = {0.0, 0.0};
      // The outer product serves as the density matrix of the pure eigenstate k, so the
      // occupations obtained are those of that state.
      getocc(s, occ, q.data(), w1, w2);
      nocc[static_cast<size_t>(k)] = nspin == 2 ? occ[0] + occ[1] : occ[0];
      // State 1 is the reference and must come first, as its occupation is compared with all later
      // ones. The 1e-6 absorbs rounding: with nprocc = 1, a difference of 1.0000000002 is still
      // accepted.
      if (k == 1 || std::abs(nocc[1] - nocc[static_cast<size_t>(k)]) <= pj.nprocc + 1e-6) {
        fock::axpy(1.0, q, b);
        ++count;
      }
    }
  } else {
    for (int32_t k = pj.nproji; k <= pj.nprojf; ++k) {
      outer(k, q);
      fock::axpy(1.0, q, b);
    }
  }
  request(m.cproj, "cproj", n, n);
  std::copy(b.begin(), b.end(), m.cproj.begin());
  // Must be set after cproj is filled and before checkamsprojector runs, since that routine stops
  // the run when the flag is false.
  s.projector.lcproj = true;
  s.projector.lprojh = true;
  const char* fmt = "(I4, 1x, f10.4, 1x, 7(f7.3, 1x))";
  rep.blank();
  rep.w("buildprojector: all eigenstates of system Hamiltonian ");
  rep.w(" nk    eig  ");
  for (int32_t k = 1; k <= n; ++k) rep.f(fmt, k, w[static_cast<size_t>(k - 1)] * hbar);
  rep.flush();
  if (pj.lprocc) {
    const int32_t n1 = static_cast<int32_t>(nocc[1]);
    rep.w("buildprojector: use occupation number as criterion ");
    rep.w(" from nocc= ", std::max(0, n1 - pj.nprocc), " to ", n1 + pj.nprocc);
    m.nstate_proj = count;
    m.istate_proj.deallocate();
    request(m.istate_proj, "istate_proj", count);
    int32_t c2 = 0;
    // Repeats the selection now that the list has its size. The condition must stay the same as in
    // the summing loop, or the list would no longer describe cproj; the count comparison below
    // detects a difference in number.
    for (int32_t k = 1; k <= n; ++k)
      if (std::abs(nocc[1] - nocc[static_cast<size_t>(k)]) <= pj.nprocc + 1e-6) {
        ++c2;
        if (c2 <= count) m.istate_proj(c2) = k;
      }
    if (c2 != m.nstate_proj) {
      rep.w("buildprojector: error! ncount != nstate_proj found ");
      rep.w(c2, m.nstate_proj);
      stop_run();
    }
    rep.w("buildprojector: projector includes the following eigenstates: ");
    for (int32_t j = 1; j <= count; ++j)
      rep.f(fmt, m.istate_proj(j), nocc[static_cast<size_t>(m.istate_proj(j))]);
  } else {
    rep.w("buildprojector: projector from ", pj.nproji, " to ", pj.nprojf);
    // Both bounds are included: the range 3 to 5 holds 5 - 3 + 1 = 3 states.
    m.nstate_proj = pj.nprojf - pj.nproji + 1;
    m.istate_proj.deallocate();
    request(m.istate_proj, "istate_proj", m.nstate_proj);
    for (int32_t j = 1; j <= m.nstate_proj; ++j) m.istate_proj(j) = pj.nproji + j - 1;
    rep.w("buildprojector: projector includes the following eigenstates: ");
    for (int32_t j = 1; j <= m.nstate_proj; ++j)
      rep.f(fmt, m.istate_proj(j), w[static_cast<size_t>(m.istate_proj(j) - 1)] * hbar);
  }
  std::vector<bool> kept(static_cast<size_t>(n), false);
  // istate_proj counts from 1 and kept from 0.
  for (int32_t j = 1; j <= m.nstate_proj; ++j) kept[static_cast<size_t>(m.istate_proj(j) - 1)] = true;
  warn_cut_sets(s, w, kept);
  rep.flush();
  checkamsprojector(s);
}

// Replaces zamsall by P a P for each mode and tabulates its nonzeros. It works in two passes,
// because the tables can only be sized once the largest count is known. The source is amsall,
// which is left unprojected, so a later call with another projector starts from the original
// operators.
void checkamsprojector(State& s) {
  auto& m = s.matmod;
  auto& pj = s.project;
  auto& rep = report();
  if (!pj.lproj || !s.projector.lcproj) {
    rep.blank();
    rep.w("checkamsprojector: error entry! ");
    rep.w(pj.lproj, s.projector.lcproj);
    stop_run();
  }
  const int32_t n = s.info1.nrho, norbs = s.info1.norbs, nspin = s.info1.nspin;
  const int32_t nams = s.info4.nams;
  m.zamsall.fill(cplx(0.0, 0.0));
  request(m.nnz_ams, "nnz_ams", norbs, nspin);
  Z2 m1, m2, w;
  m1.allocate(n, n);
  m2.allocate(n, n);
  w.allocate(n, n);
  auto project_op = [&](int32_t i, int32_t sp) {
    const double* a = m.amsall.ptr(1, 1, i, sp);
    // The operators are stored as real numbers, while zhemm needs complex input.
    for (int64_t e = 0; e < m1.size(); ++e) m1.data()[e] = a[e];
    sandwich(s, m1.data(), m2.data(), w);
  };
  // Starting from nams keeps the tables at least as long as those of the unprojected operators.
  int32_t nmax = nams;
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i) {
      project_op(i, sp);
      std::copy(m2.begin(), m2.end(), m.zamsall.ptr(1, 1, i, sp));
      int32_t c = 0;
      for (const auto& x : m2)
        if (std::abs(x) > 1e-12) ++c;
      m.nnz_ams(i, sp) = c;
      nmax = std::max(nmax, c);
    }
  // The three tables share their first extent, so checking one is enough to decide that all must
  // be made anew.
  if (m.row_ams.allocated() && m.row_ams.extent(1) != nmax) {
    m.row_ams.deallocate();
    m.col_ams.deallocate();
    m.cval_ams.deallocate();
  }
  request(m.row_ams, "row_ams", nmax, norbs, nspin);
  request(m.col_ams, "col_ams", nmax, norbs, nspin);
  request(m.cval_ams, "cval_ams", nmax, norbs, nspin);
  rep.blank();
  rep.w("checkamsprojector: check sparsity of a_ms * cproj ");
  rep.w(" nams = ", nams);
  rep.w(" iorb, ispin, nonzeros ");
  rep.flush();
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i) {
      // m2 holds just one operator at a time, so each product is formed again. The threshold
      // matches the first pass, so e ends at nnz_ams(i, sp); table entries beyond that count are
      // not set for this mode.
      project_op(i, sp);
      int32_t e = 0;
      for (int32_t c = 1; c <= n; ++c)
        for (int32_t r = 1; r <= n; ++r)
          if (std::abs(m2(r, c)) > 1e-12) {
            ++e;
            m.row_ams(e, i, sp) = r;
            m.col_ams(e, i, sp) = c;
            m.cval_ams(e, i, sp) = m2(r, c);
          }
      rep.f("(2(1x, I4), 2x, I6)", i, sp, e);
      rep.flush();
    }
  rep.w("checkamsprojector: annihilation operators projected ");
  rep.w(pj.lprams ? "checkamsprojector: utilize projected a_ms "
                  : "checkamsprojector: do not utilize projected a_ms ");
  rep.flush();
  if (pj.lprams) {
    for (int32_t sp = 1; sp <= nspin; ++sp)
      for (int32_t i = 1; i <= norbs; ++i) {
        // znms becomes P n P, which in general differs from the product of the projected
        // operators, since that would have another P between them. Projecting again with the same
        // P changes nothing, because P P = P.
        std::copy(m.znms.ptr(1, 1, i, sp), m.znms.ptr(1, 1, i, sp) + m1.size(), m1.data());
        sandwich(s, m1.data(), m.znms.ptr(1, 1, i, sp), w);
      }
    rep.w("checkamsprojector: utilize projected n_ms ");
    rep.flush();
  }
  // Projection can mix basis states and fill in elements that were zero, so the projected
  // operators may have more nonzeros than the original ones.
  if (nmax > nams) {
    rep.warn("checkamsprojector: nnz_ams > nams found ", nmax, nams);
    rep.warn("checkamsprojector: Warning! projection on a_ms is ineffective ");
    rep.flush();
  }
}

}  // namespace tirk
