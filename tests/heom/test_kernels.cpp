// The small dense kernels of the right-hand side against the plain complex
// formulas they stand for.  The vectorised forms must give the very bits of
// the plain loops (the result of a run may not depend on how a kernel is
// written), so every comparison is exact, for the sizes fixed at compile time
// and for run-time sizes.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "heom/annihilator.hpp"
#include "heom/kernels.hpp"

namespace tirk {
namespace {

using Mat = std::vector<cplx>;

Mat random_mat(int n, std::mt19937_64 &g) {
  std::normal_distribution<double> d;
  Mat m(static_cast<size_t>(n) * n);
  for (auto &v : m) v = cplx(d(g), d(g));
  return m;
}

bool same_bits(const Mat &a, const Mat &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// c*x written out as the kernels document it: (cr u - ci v, cr v + ci u).
cplx cmul(double cr, double ci, cplx x) {
  return cplx(cr * x.real() - ci * x.imag(), cr * x.imag() + ci * x.real());
}

using kernel_test::annihilator;
using kernel_test::Annihilator;

template <int N, class V>
void check_size(int n) {
  SCOPED_TRACE(testing::Message() << "N = " << N << ", n = " << n << ", vector form "
                                  << (std::is_same_v<V, heom::kern::Sse2> ? "baseline" : "wide"));
  std::mt19937_64 g(11 + n);
  const Mat x = random_mat(n, g), o0 = random_mat(n, g);
  const auto at = [n](const Mat &m, int i, int j) { return m[i + static_cast<size_t>(j) * n]; };
  const cplx c(0.37, -1.21);
  const double w = -0.83;

  {
    Mat o = o0, ref(o0.size());
    heom::kern::assign_scaled<N>(n, c, x.data(), o.data());
    for (size_t k = 0; k < ref.size(); ++k) ref[k] = cmul(c.real(), c.imag(), x[k]);
    EXPECT_TRUE(same_bits(o, ref)) << "assign_scaled";
  }
  {
    Mat o = o0, ref = o0;
    heom::kern::axpy<N, V>(n, c, x.data(), o.data());
    for (size_t k = 0; k < ref.size(); ++k) ref[k] += cmul(c.real(), c.imag(), x[k]);
    EXPECT_TRUE(same_bits(o, ref)) << "axpy";
  }
  {
    Mat o = o0, ref = o0, a = o0, refa(o0.size());
    heom::kern::axpy_real<N, V>(n, w, x.data(), o.data());
    heom::kern::assign_real<N, V>(n, w, x.data(), a.data());
    for (size_t k = 0; k < ref.size(); ++k) {
      ref[k] = cplx(ref[k].real() + w * x[k].real(), ref[k].imag() + w * x[k].imag());
      refa[k] = cplx(w * x[k].real(), w * x[k].imag());
    }
    EXPECT_TRUE(same_bits(o, ref)) << "axpy_real";
    EXPECT_TRUE(same_bits(a, refa)) << "assign_real";
  }
  {
    // conjugate transposes entering a sum
    Mat o = o0, a = o0, refo = o0, refa(o0.size());
    heom::kern::axpy_real_ct<N>(n, w, x.data(), o.data());
    heom::kern::assign_real_ct<N>(n, w, x.data(), a.data());
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const size_t k = i + static_cast<size_t>(j) * n;
        const cplx h = std::conj(at(x, j, i));
        refa[k] = cplx(w * h.real(), w * h.imag());
        refo[k] = cplx(refo[k].real() + w * h.real(), refo[k].imag() + w * h.imag());
      }
    EXPECT_TRUE(same_bits(o, refo)) << "axpy_real_ct";
    EXPECT_TRUE(same_bits(a, refa)) << "assign_real_ct";
  }
  // o += aL op(a) y + aR y op(a), y = x or x^H (read in place), for every
  // mode, both transposes, each side alone and both: all left products
  // first, then the right ones.
  Mat xh(x.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) xh[i + static_cast<size_t>(j) * n] = std::conj(at(x, j, i));
  int nmode = 0;
  while ((1 << (nmode + 1)) <= n) ++nmode;
  for (int mode = 0; mode < nmode; ++mode)
    for (const bool trans : {false, true})
      for (const int sides : {1, 2, 3})
        for (const bool ct : {false, true}) {
          const Annihilator a = annihilator(n, mode);
          const cplx aL = (sides & 1) ? cplx(0.7, -0.4) : cplx(0.0, 0.0);
          const cplx aR = (sides & 2) ? cplx(-0.2, 1.3) : cplx(0.0, 0.0);
          Mat o = o0, ref = o0;
          if (ct)
            heom::kern::op_lr_ct<N, V>(n, a.op(), trans, aL, aR, x.data(), o.data());
          else
            heom::kern::op_lr<N, V>(n, a.op(), trans, aL, aR, x.data(), o.data());
          const Mat &y = ct ? xh : x;
          const std::vector<int32_t> &r = trans ? a.col : a.row;  // rows of op(a)
          const std::vector<int32_t> &cc = trans ? a.row : a.col;
          if (sides & 1)
            for (size_t k = 0; k < r.size(); ++k)
              for (int j = 0; j < n; ++j)
                ref[r[k] + static_cast<size_t>(j) * n] +=
                    cmul(a.sgn[k] * aL.real(), a.sgn[k] * aL.imag(), at(y, cc[k], j));
          if (sides & 2)
            for (size_t k = 0; k < r.size(); ++k)
              for (int i = 0; i < n; ++i)
                ref[i + static_cast<size_t>(cc[k]) * n] +=
                    cmul(a.sgn[k] * aR.real(), a.sgn[k] * aR.imag(), at(y, i, r[k]));
          EXPECT_TRUE(same_bits(o, ref))
              << "op_lr mode " << mode << " trans " << trans << " sides " << sides << " ct " << ct;
        }
  {
    // -i[H, x] + g x with a Hermitian H given by its diagonal and both
    // triangles of its off-diagonal entries
    std::vector<double> diag(n);
    std::normal_distribution<double> d;
    for (auto &v : diag) v = d(g);
    std::vector<int32_t> hr, hc;
    std::vector<cplx> hv;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i)
        if ((i + 2 * j) % 3 == 0) {
          const cplx v(d(g), d(g));
          hr.push_back(i);
          hc.push_back(j);
          hv.push_back(v);
          hr.push_back(j);
          hc.push_back(i);
          hv.push_back(std::conj(v));
        }
    const heom::kern::Ham h{diag.data(), hr.data(), hc.data(), hv.data(), static_cast<int64_t>(hr.size())};
    Mat o = o0, ref(o0.size());
    heom::kern::commutator_damped<N, V>(n, h, c, x.data(), o.data());
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a)
        ref[a + static_cast<size_t>(b) * n] =
            cmul(c.real(), c.imag() + diag[b] - diag[a], at(x, a, b));
    for (size_t k = 0; k < hr.size(); ++k) {
      const double vr = hv[k].real(), vi = hv[k].imag();
      for (int j = 0; j < n; ++j)  // -i v x(c, :) into row r
        ref[hr[k] + static_cast<size_t>(j) * n] += cmul(vi, -vr, at(x, hc[k], j));
      for (int i = 0; i < n; ++i)  // i v x(:, r) into column c
        ref[i + static_cast<size_t>(hc[k]) * n] += cmul(-vi, vr, at(x, i, hr[k]));
    }
    EXPECT_TRUE(same_bits(o, ref)) << "commutator_damped";
  }
}

template <class V>
void check_sizes() {
  check_size<2, V>(2);
  check_size<4, V>(4);
  check_size<16, V>(16);
  check_size<0, V>(3);
  check_size<0, V>(8);
  check_size<0, V>(16);
  check_size<0, V>(40);  // more than one tile of the transposes
}

TEST(RhsKernels, EqualThePlainFormulasBitForBit) { check_sizes<heom::kern::Sse2>(); }

// An operator projected onto chosen states, P a P, has complex entries at
// no fixed places: o += aL op(A) y + aR y op(A) with op(A) = A or A^H (not
// A^T) against the dense products, y = x or x^H.
template <int N, class V>
void check_projected(int n) {
  SCOPED_TRACE(testing::Message() << "N = " << N << ", n = " << n);
  std::mt19937_64 g(101 + n);
  const Mat x = random_mat(n, g), o0 = random_mat(n, g), full = random_mat(n, g);
  const auto at = [n](const Mat &m, int i, int j) { return m[i + static_cast<size_t>(j) * n]; };
  // a third of the entries kept, in column-major order as the tables hold them
  std::vector<int32_t> row, col;
  std::vector<cplx> val;
  Mat A(full.size(), cplx(0.0, 0.0));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if ((i + 2 * j) % 3 == 1) {
        row.push_back(i);
        col.push_back(j);
        val.push_back(at(full, i, j));
        A[i + static_cast<size_t>(j) * n] = at(full, i, j);
      }
  const std::vector<double> unused(row.size(), 7.0);  // signs are not read
  const heom::kern::Op a{row.data(), col.data(), unused.data(), static_cast<int32_t>(row.size()), val.data()};
  for (const bool trans : {false, true})
    for (const bool ct : {false, true}) {
      const cplx aL(0.7, -0.4), aR(-0.2, 1.3);
      Mat o = o0;
      if (ct)
        heom::kern::op_lr_ct<N, V>(n, a, trans, aL, aR, x.data(), o.data());
      else
        heom::kern::op_lr<N, V>(n, a, trans, aL, aR, x.data(), o.data());
      double worst = 0.0;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          cplx ref = at(o0, i, j);
          for (int k = 0; k < n; ++k) {
            const cplx opik = trans ? std::conj(at(A, k, i)) : at(A, i, k);
            const cplx opkj = trans ? std::conj(at(A, j, k)) : at(A, k, j);
            const cplx yk_j = ct ? std::conj(at(x, j, k)) : at(x, k, j);
            const cplx yi_k = ct ? std::conj(at(x, k, i)) : at(x, i, k);
            ref += aL * opik * yk_j + aR * yi_k * opkj;
          }
          worst = std::max(worst, std::abs(at(o, i, j) - ref));
        }
      EXPECT_LT(worst, 1e-12) << "trans " << trans << " ct " << ct;
    }
}

TEST(RhsKernels, ProjectedOperatorsEqualTheDenseProducts) {
  check_projected<4, heom::kern::Sse2>(4);
  check_projected<16, heom::kern::Sse2>(16);
  check_projected<0, heom::kern::Sse2>(8);
#if defined(TIRK_KERN_AVX)
  if (heom::kern::avx_available()) {
    check_projected<16, heom::kern::Avx>(16);
    check_projected<0, heom::kern::Avx>(8);
  }
#endif
}

#if defined(TIRK_KERN_AVX)
TEST(RhsKernels, WideFormsEqualThePlainFormulasBitForBit) {
  if (!heom::kern::avx_available()) GTEST_SKIP() << "no AVX on this processor";
  check_sizes<heom::kern::Avx>();
}
#endif

}  // namespace
}  // namespace tirk
