// Topology check of the ADOs: an ADO can only be nonzero where the terms
// exp(-H) (a rho_p) and exp(-H) (rho_p a) of its lower-tier partners are.
// The partners are taken from the coupling table through the walker, so an
// ADO whose lower entry was screened out simply gets no term for that
// drawer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/checks.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "reservoir/linewidth_read.hpp"
#include "utility/amsmm.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Absolute threshold: a modulus above it counts as nonzero, for matrix elements, linewidths and
// the comparison of the two exponentials alike.
constexpr double kTiny = 1e-12;

// E := exp(-H) for Hermitian H (n x n); false and info on failure.
bool expm_minus(const std::vector<cplx>& h, int32_t n, std::vector<cplx>& e, int& info) {
  // LAPACK buffers carry a spare column and a 64-byte pad: the optimised
  // kernels behind zheev read past the end of the matrix and the work.
  const size_t nn = static_cast<size_t>(n) * n, pc = 64 / sizeof(cplx), pr = 64 / sizeof(double);
  // zheev overwrites its input with the eigenvectors, so it works on a copy and h stays usable for
  // building the effective H.
  std::vector<cplx> v(nn + n + pc);
  // Only n * n elements are taken, because the caller's h is longer than the matrix.
  std::copy(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(nn), v.begin());
  std::vector<double> w(n + pr), rw(static_cast<size_t>(std::max(1, 3 * n - 2)) + pr);
  // zheev needs at least 2n - 1 work elements; 2n^2 covers that for every n from 1 on, so no size
  // query is made.
  const size_t lwork = std::max<size_t>(1, 2 * nn);
  std::vector<cplx> work(lwork + n + pc);
  info = blas::zheev('V', 'U', n, v.data(), n, w.data(), work.data(), static_cast<int>(lwork), rw.data());
  if (info != 0) return false;
  std::vector<cplx> vd(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(nn + pc));
  // Scaling column j by exp(-w_j) turns V into V D, and the product with the adjoint of V below
  // gives exp(-H). Eigenvalues 0 and 1 give the factors 1 and about 0.368.
  for (int32_t j = 0; j < n; ++j) {
    const double f = std::exp(-w[static_cast<size_t>(j)]);
    for (int32_t i = 0; i < n; ++i) vd[static_cast<size_t>(i + j * n)] *= f;
  }
  e.assign(nn + pc, cplx(0.0, 0.0));
  blas::zgemm('N', 'C', n, n, n, 1.0, vd.data(), n, v.data(), n, 0.0, e.data(), n);
  return true;
}

// Compares which elements are nonzero, not their values: 0.5 against 2.0 agrees, 0.5 against 0
// does not.
bool same_pattern(const cplx* a, const cplx* b, int64_t n2) {
  for (int64_t k = 0; k < n2; ++k)
    if ((std::abs(a[k]) > kTiny) != (std::abs(b[k]) > kTiny)) return false;
  return true;
}

// Collects the lower-tier (and same-tier) entries of one ADO.
struct LowerEntries : CoefVisitor {
  struct E {
    int32_t d;
    CoefEntry e;
  };
  // Grows with every walk, so the caller must clear it before walking the next ADO.
  std::vector<E> list;
  void lower(int, int32_t d, const CoefEntry& e) { list.push_back({d, e}); }
  void same(int, int32_t d, const CoefEntry& e) { list.push_back({d, e}); }
};

}  // namespace

// For each ADO from tier 2 up, marks the elements that the terms from its partners can fill, then
// reports the ADO if it has a nonzero outside that pattern. With offcor the effective H, which
// includes the coupling of orbitals through the leads, replaces H in the exponential.
void checkado(State& s) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const int32_t nrho = i1.nrho, norbs = i1.norbs;
  const int64_t n2 = static_cast<int64_t>(nrho) * nrho;

  // Leads as the deck head has them (before identical leads are combined).
  int32_t nlead = 0;
  {
    ListReader in(s.deck, 0);
    int32_t skip = 0;
    // Five values stand before the lead count and are read only to move past them.
    for (int k = 0; k < 5; ++k) in.read("deck head", skip);
    in.read("nalf", nlead);
  }

  std::vector<cplx> h(m.hs.begin(), m.hs.end()), eh, eeff;
  h.resize(h.size() + 8);
  int info = 0;
  if (!expm_minus(h, nrho, eh, info)) {
    rep.blank();
    rep.w("checkado: error! diagnalization failed 1 ", static_cast<int32_t>(info));
    stop_run();
  }

  // Linewidths G(i, j, lead), internal units.
  std::vector<cplx> g(static_cast<size_t>(norbs) * norbs * std::max(nlead, 1));
  // One-based and column-major, with the lead as the slowest index: for norbs = 2, G(2, 1, 1) is
  // element 1 and G(1, 1, 2) is element 4.
  auto G = [&](int i, int j, int a) -> cplx& {
    return g[static_cast<size_t>((i - 1) + norbs * ((j - 1) + norbs * (a - 1)))];
  };
  auto diagonal = [&] {
    std::fill(g.begin(), g.end(), cplx(0.0, 0.0));
    for (int a = 1; a <= nlead; ++a)
      for (int i = 1; i <= norbs; ++i) G(i, i, a) = s.pararead.linewidth(a, i) / hbar;
  };
  // Sums the diagonal linewidths of the other leads into lead 1. It must run once after each
  // filling of g, as a second call would add the same leads again.
  auto combine = [&] {
    if (m.lequileads && nlead > 1)
      for (int a = 2; a <= nlead; ++a)
        for (int i = 1; i <= norbs; ++i) G(i, i, 1) += G(i, i, a);
  };
  diagonal();
  combine();

  const bool offcor = s.bathcorr.offcor;
  if (offcor) {
    if (s.flux0.megaflux) {
      rep.blank();
      rep.w("checkado: warning, offcor with megaflux case not available yet ");
      stop_run();
    }
    std::vector<cplx> gam(static_cast<size_t>(norbs) * norbs);
    // The diagonal linewidths loaded above are discarded here, to be replaced by matrices from the
    // deck or loaded afresh.
    std::fill(g.begin(), g.end(), cplx(0.0, 0.0));
    // The returned row is where the reader of the linewidth matrices starts in the deck.
    const size_t rows = read_coupling_group(s);
    const Coupling& cp = s.coupling;
    if (cp.readcp) {
      ListReader in(s.deck, rows);
      const int nn = norbs * norbs;
      for (int a = 1; a <= nlead; ++a) {
        // The imaginary parts start at zero and stay so when the deck gives real matrices.
        std::vector<double> re(static_cast<size_t>(nn)), im(static_cast<size_t>(nn), 0.0);
        if (!cp.readmat) {
          std::vector<double> v(static_cast<size_t>(cp.lrcmplx ? 2 * nn : nn));
          if (!in.try_read(v.data(), static_cast<int64_t>(v.size()))) {
            rep.w("checkado: error reading linewidth matrix for ialf = ", a);
            stop_run();
          }
          // A whole matrix comes in one read, real parts first and then imaginary parts, in column
          // order: for norbs = 2 and complex input, v[0..3] are real and v[4..7] imaginary.
          std::copy(v.begin(), v.begin() + nn, re.begin());
          if (cp.lrcmplx) std::copy(v.begin() + nn, v.end(), im.begin());
        } else {
          for (int i = 1; i <= norbs; ++i) {
            std::vector<double> v(static_cast<size_t>(cp.lrcmplx ? 2 * norbs : norbs));
            if (!in.try_read(v.data(), static_cast<int64_t>(v.size()))) {
              rep.w("checkado: error reading linewidth, ialf = ", a, " iorbs = ", i);
              stop_run();
            }
            for (int j = 1; j <= norbs; ++j) {
              // Here each read gives one matrix row, which is spread over the column-major
              // storage: for norbs = 2, the second real value of row 1 goes to re[2].
              re[static_cast<size_t>((i - 1) + norbs * (j - 1))] = v[static_cast<size_t>(j - 1)];
              if (cp.lrcmplx) im[static_cast<size_t>((i - 1) + norbs * (j - 1))] = v[static_cast<size_t>(norbs + j - 1)];
            }
          }
        }
        for (int j = 1; j <= norbs; ++j)
          for (int i = 1; i <= norbs; ++i) {
            const size_t q = static_cast<size_t>((i - 1) + norbs * (j - 1));
            G(i, j, a) = cplx(re[q], im[q]) / hbar;
            // Summed over the leads before combine() runs, so merging equal leads does not change
            // the coupling between orbitals.
            gam[q] += G(i, j, a);
          }
      }
    } else {
      // gam stays zero on this path, so no term is added below and Heff equals H.
      diagonal();
    }
    combine();
    // Coupling between orbitals through the leads, and the effective H.
    std::vector<cplx> w(static_cast<size_t>(norbs) * norbs);
    // Only elements below the diagonal of gam are used; the mirrored element is set to the
    // conjugate, which keeps w Hermitian. A value of 0.2 gives 0.2i below and -0.2i above the
    // diagonal.
    for (int k = 1; k <= norbs; ++k)
      for (int j = k + 1; j <= norbs; ++j) {
        const cplx v = gam[static_cast<size_t>((j - 1) + norbs * (k - 1))];
        if (std::abs(v) > kTiny) {
          w[static_cast<size_t>((j - 1) + norbs * (k - 1))] = cplx(0.0, 1.0) * v;
          w[static_cast<size_t>((k - 1) + norbs * (j - 1))] = std::conj(cplx(0.0, 1.0) * v);
        }
      }
    std::vector<cplx> heff(h);
    for (int c = 1; c <= norbs; ++c)
      for (int r = 1; r <= norbs; ++r) {
        const cplx wrc = w[static_cast<size_t>((r - 1) + norbs * (c - 1))];
        if (std::abs(wrc) <= kTiny) continue;
        for (int sp = 1; sp <= i1.nspin; ++sp)
          zamsmm1(s, 'L', 'C', 'N', r, sp, wrc, m.zamsall.ptr(1, 1, c, sp), nrho, 1.0, heff.data(), nrho);
      }
    std::vector<cplx> tmp(static_cast<size_t>(n2));
    int32_t lherm = 0;
    double dev = 0.0;
    // Must come before the diagonalization: zheev reads the upper triangle only and would not
    // notice a lower triangle that disagrees.
    checkhermicity(heff.data(), nrho, tmp.data(), nrho, lherm, dev);
    if (lherm != 1) {
      rep.blank();
      rep.w("checkado: error, effective H is not hermitian ");
      stop_run();
    }
    if (!expm_minus(heff, nrho, eeff, info)) {
      rep.blank();
      rep.w("checkado: error! diagnalization failed 2 ", static_cast<int32_t>(info));
      stop_run();
    }
    double diff = 0.0;
    for (int64_t k = 0; k < n2; ++k) diff = std::max(diff, std::abs(eh[static_cast<size_t>(k)] - eeff[static_cast<size_t>(k)]));
    rep.blank();
    rep.w(diff < kTiny ? "checkado: Heff is same as H " : "checkado: Heff is different from H ");
  }

  rep.blank();
  const std::vector<cplx>& e = offcor ? eeff : eh;
  rep.w(offcor ? "checkado: set term_h = exp(-Heff) * (ams*rho + rho*ams) "
               : "checkado: set term_h = exp(-H) * (ams*rho + rho*ams) ");
  std::vector<char> pado(static_cast<size_t>(n2)), pterm(static_cast<size_t>(n2));
  std::vector<cplx> x(static_cast<size_t>(n2) + 8), t1(static_cast<size_t>(n2) + 8);
  int64_t total_terms = 0;
  bool same = true;
  LowerEntries walk;
  // Tier 1 has no lower partners; its density matrix is compared directly with the exponentials at
  // the end.
  for (int32_t t = 2; t <= i1.ntier; ++t)
    for (int64_t n = m.nfirst(t); n <= m.nlast(t); ++n) {
      const cplx* a = m.rho.ptr(1, 1, n);
      int32_t nado = 0;
      for (int64_t k = 0; k < n2; ++k) {
        pado[static_cast<size_t>(k)] = std::abs(a[k]) > kTiny;
        nado += pado[static_cast<size_t>(k)];
      }
      std::fill(pterm.begin(), pterm.end(), 0);
      walk.list.clear();
      walk_coef(s, n, t, walk);
      for (const auto& le : walk.list) {
        const int32_t d = le.d;
        const int32_t isgn = m.mpm(d), iorbs = m.morbs(d), ispin = m.mspin(d), ialf = m.ilead(d);
        const cplx* rp = m.rho.ptr(1, 1, le.e.partner);
        // The table may point to the stored conjugate of the partner, in which case its adjoint
        // enters the product.
        const char transb = le.e.conj ? 'C' : 'N';
        const char transa = isgn == 1 ? 'C' : 'N';
        for (int o = 1; o <= norbs; ++o) {
          // With offcor a drawer acts through every orbital that its lead couples to its own. If
          // G(1, 2) is 0.1 and G(1, 1) is nonzero, a drawer of orbital 1 uses both orbitals;
          // without offcor it uses only orbital 1.
          const bool couples = offcor ? std::abs(G(iorbs, o, ialf)) >= kTiny
                                      : (o == iorbs && std::abs(G(iorbs, iorbs, ialf)) >= kTiny);
          if (!couples) continue;
          // The operator acts on the partner from either side, and both products are multiplied by
          // the exponential from the left.
          for (char side : {'L', 'R'}) {
            zamsmm1(s, side, transa, transb, o, ispin, 1.0, rp, nrho, 0.0, x.data(), nrho);
            blas::zhemm('L', 'U', nrho, nrho, 1.0, e.data(), nrho, x.data(), nrho, 0.0, t1.data(), nrho);
            // Patterns are united rather than values summed, so terms of opposite sign cannot
            // cancel and hide an element.
            for (int64_t k = 0; k < n2; ++k)
              if (std::abs(t1[static_cast<size_t>(k)]) > kTiny) pterm[static_cast<size_t>(k)] = 1;
          }
        }
      }
      int32_t nterm = 0;
      bool differs = false;
      for (int64_t k = 0; k < n2; ++k) {
        nterm += pterm[static_cast<size_t>(k)];
        // The test is one-sided: an ADO may be zero where a term is not, but a nonzero without any
        // term makes it differ.
        differs = differs || (pado[static_cast<size_t>(k)] && !pterm[static_cast<size_t>(k)]);
      }
      // The total reported at the end counts elements of the term pattern, not nonzeros of the
      // stored ADOs.
      total_terms += nterm;
      if (differs) {
        rep.w("checkado: ADO # ", n, " differs from term_h ");
        rep.w("checkado: nonzeros in ADO ", nado, " in term_h ", nterm);
        rep.flush();
        same = false;
      }
    }

  // ADO 1 is left out, as in the tier loop: nunk = 11 and nrho = 4 give 160 elements.
  const int64_t all = (s.info3.nunk - 1) * n2;
  rep.blank();
  rep.w("checkado: total ADO elements     = ", all);
  rep.w("checkado: nonzero ADO elements   = ", total_terms);
  rep.w("checkado: sparsity ratio         = ", static_cast<double>(total_terms) / static_cast<double>(all));
  rep.blank();
  rep.w(same ? "checkado: topology of all ADOs same as term_h "
             : "checkado: topology of some ADOs differ from term_h ");
  rep.blank();
  rep.w(same_pattern(m.rho.ptr(1, 1, 1), eh.data(), n2) ? "checkado: rho has same topology as exp(-H) "
                                                        : "checkado: rho differs from exp(-H) ");
  if (offcor) {
    rep.blank();
    rep.w(same_pattern(m.rho.ptr(1, 1, 1), eeff.data(), n2) ? "checkado: rho has same topology as exp(-Heff) "
                                                            : "checkado: rho differs from exp(-Heff) ");
  }
  rep.w("checkado: leaving subroutine ");
  rep.flush();
}

}  // namespace tirk
