// The kernels of the hierarchy operator against plain dense matrix
// products: the fermionic operator products (either transpose, the partner
// read as itself or as its conjugate transpose) and the commutator with the
// Hamiltonian in both of its forms (from its nonzero elements, and dense).
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "heom/kernels.hpp"
#include "assembly/job_operator.hpp"

namespace tirk {
namespace {

using M = std::vector<cplx>;

// Matrices are stored by column: element (i, j) sits at i + j * n. The result starts at zero and
// gathers a(i, k) * b(k, j) over k, so this reference shares no code with the kernels it checks.
M matmul(const M& a, const M& b, int n) {
  M c(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i)
        c[static_cast<size_t>(i + j * n)] += a[static_cast<size_t>(i + k * n)] * b[static_cast<size_t>(k + j * n)];
  return c;
}
// Element (i, j) goes, conjugated, to (j, i) of a new matrix; for a real matrix this is the plain
// transpose.
M adjoint(const M& a, int n) {
  M c(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) c[static_cast<size_t>(j + i * n)] = std::conj(a[static_cast<size_t>(i + j * n)]);
  return c;
}
// Largest modulus of an elementwise difference; b must hold at least as many elements as a.
double maxdiff(const M& a, const M& b) {
  double d = 0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}
M random_matrix(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  M a(static_cast<size_t>(n * n));
  for (auto& z : a) z = cplx(u(rng), u(rng));
  return a;
}

// A fermion-like operator: n/2 entries of +-1, at most one per row and
// column (a partial signed permutation).
struct SignedPermutation {
  std::vector<int32_t> row, col;
  std::vector<double> sgn;
  M dense;
  // Rows and columns are shuffled separately and the first n / 2 of each paired, so no row or
  // column occurs twice. For n = 4 that gives two entries; dense receives the same entries as the
  // lists.
  SignedPermutation(int n, std::mt19937& rng) : dense(static_cast<size_t>(n * n)) {
    std::vector<int32_t> r(static_cast<size_t>(n)), c(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) r[static_cast<size_t>(k)] = c[static_cast<size_t>(k)] = k;
    std::shuffle(r.begin(), r.end(), rng);
    std::shuffle(c.begin(), c.end(), rng);
    for (int k = 0; k < n / 2; ++k) {
      row.push_back(r[static_cast<size_t>(k)]);
      col.push_back(c[static_cast<size_t>(k)]);
      sgn.push_back(rng() % 2 ? -1.0 : 1.0);
      dense[static_cast<size_t>(row.back() + col.back() * n)] = sgn.back();
    }
  }
  // The result is built from pointers into this object's lists, so the object must outlive it.
  heom::kern::Op op() const { return {row.data(), col.data(), sgn.data(), static_cast<int32_t>(row.size())}; }
};

TEST(HeomKernels, OperatorProductsMatchDenseProducts) {
  std::mt19937 rng(5);
  for (int n : {2, 4, 8, 16, 64}) {
    const SignedPermutation a(n, rng);
    const M x = random_matrix(n, rng), c0 = random_matrix(n, rng);
    const cplx aL(0.3, -1.2), aR(-0.8, 0.5);
    for (bool trans : {false, true})
      for (bool ct : {false, true}) {
        const M oa = trans ? adjoint(a.dense, n) : a.dense;  // a is real: a^T = a^H
        const M ox = ct ? adjoint(x, n) : x;
        // Starting from random values rather than zeros shows that the kernel adds to its output:
        // the reference below is c0 + aL * oa * ox + aR * ox * oa.
        M o = c0;
        if (ct)
          heom::kern::op_lr_ct<0>(n, a.op(), trans, aL, aR, x.data(), o.data());
        else
          heom::kern::op_lr<0>(n, a.op(), trans, aL, aR, x.data(), o.data());
        const M l = matmul(oa, ox, n), r = matmul(ox, oa, n);
        M ref = c0;
        for (size_t k = 0; k < ref.size(); ++k) ref[k] += aL * l[k] + aR * r[k];
        EXPECT_LT(maxdiff(o, ref), 1e-13) << n << " trans " << trans << " ct " << ct;
      }
  }
}

TEST(HeomKernels, CommutatorFromNonzeroElementsAndDense) {
  std::mt19937 rng(9);
  for (int n : {2, 3, 4, 8, 16, 32}) {
    for (const bool sparse : {true, false}) {
      M h = random_matrix(n, rng);
      // Hermitian; with most elements zero the entry form is taken
      for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
          // The sparse case keeps the diagonal and the upper elements with (i + 2j) divisible by
          // 5. For n = 4 only (1, 2) survives above the diagonal, as 1 + 4 = 5; for n = 2 none
          // does.
          cplx v = sparse && i != j && (i + 2 * j) % 5 != 0 ? cplx(0.0) : h[static_cast<size_t>(i + j * n)];
          if (i == j) v = cplx(v.real(), 0.0);
          h[static_cast<size_t>(i + j * n)] = v;
          // Only the upper triangle is read, so mirroring in place never disturbs an element still
          // to be visited.
          h[static_cast<size_t>(j + i * n)] = std::conj(v);
        }
      heom::Generator g;
      g.set_h(n, h.data());
      // At n = 2 the entry form is expected even for a full matrix, so both passes of that size
      // run the damped entry kernel.
      EXPECT_EQ(g.hdense, !sparse && n > 2) << n;
      const M x = random_matrix(n, rng);
      const cplx damp(-0.7, 0.4);
      M ref = matmul(h, x, n);
      const M xh = matmul(x, h, n);
      // ref holds h * x on entry and becomes -i[h, x] + damp * x.
      for (size_t k = 0; k < ref.size(); ++k) ref[k] = cplx(0.0, -1.0) * (ref[k] - xh[k]) + damp * x[k];
      M y(x.size());
      if (g.hdense) {
        heom::kern::commutator_dense<0>(n, g.h.data(), damp, x.data(), y.data());
      } else {
        const heom::kern::Ham hm{g.hdiag.data(), g.hrow.data(), g.hcol.data(), g.hval.data(), g.nnzh};
        heom::kern::commutator_damped<0>(n, hm, damp, x.data(), y.data());
      }
      EXPECT_LT(maxdiff(y, ref), 1e-12) << n << " sparse " << sparse;
    }
  }
}

}  // namespace
}  // namespace tirk
