// The coordinate-form kernels of the sparse store against the dense kernels
// on the expanded matrix (the same bits: each output element takes the same
// product of the same coefficient and value) and against plain matrix
// products, for annihilators of every mode, both operator forms (a, a^T),
// partners stored plain and in conjugate form, each side alone and both,
// and patterns from empty to full.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "heom/annihilator.hpp"
#include "heom/coo_kernels.hpp"
#include "heom/kernels.hpp"

namespace tirk {
namespace {

namespace kern = heom::kern;
using Mat = std::vector<cplx>;

// An annihilator with its two maps.
struct Mapped : kernel_test::Annihilator {
  std::vector<int32_t> crow, rcol;
  std::vector<double> csgn, rsgn;
  kern::OpMap map() const { return {crow.data(), csgn.data(), rcol.data(), rsgn.data()}; }
};

Mapped annihilator(int n, int mode) {
  Mapped a;
  static_cast<kernel_test::Annihilator&>(a) = kernel_test::annihilator(n, mode);
  a.crow.resize(n);
  a.rcol.resize(n);
  a.csgn.resize(n);
  a.rsgn.resize(n);
  EXPECT_TRUE(kern::build_op_map(n, a.op(), a.crow.data(), a.csgn.data(), a.rcol.data(), a.rsgn.data()));
  return a;
}

// A random pattern of about `fill` of the n^2 elements (0: empty, 1: full)
// in the store's layout: 1-based coordinates, column-major order.
struct Coo {
  std::vector<int32_t> row, col;
  Mat val;
  CooCView view() const { return {val.data(), row.data(), col.data(), static_cast<int32_t>(val.size())}; }
  Mat dense(int n) const {
    Mat d(static_cast<size_t>(n) * n, cplx(0.0, 0.0));
    for (size_t k = 0; k < val.size(); ++k) d[(row[k] - 1) + static_cast<size_t>(col[k] - 1) * n] = val[k];
    return d;
  }
};

Coo random_coo(int n, double fill, std::mt19937_64& g) {
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> u;
  Coo x;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      if (fill >= 1.0 || u(g) < fill) {
        x.row.push_back(i);
        x.col.push_back(j);
        x.val.emplace_back(nd(g), nd(g));
      }
  return x;
}

Mat random_mat(int n, std::mt19937_64& g) {
  std::normal_distribution<double> nd;
  Mat m(static_cast<size_t>(n) * n);
  for (auto& v : m) v = cplx(nd(g), nd(g));
  return m;
}

// Plain matrix algebra for the reference.
Mat matmul(int n, const Mat& a, const Mat& b) {
  Mat c(a.size(), cplx(0.0, 0.0));
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) c[i + static_cast<size_t>(j) * n] += a[i + static_cast<size_t>(k) * n] * b[k + static_cast<size_t>(j) * n];
  return c;
}
Mat adjoint(int n, const Mat& a) {
  Mat t(a.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) t[j + static_cast<size_t>(i) * n] = std::conj(a[i + static_cast<size_t>(j) * n]);
  return t;
}

template <int N>
void check_size(int n) {
  std::mt19937_64 g(31 + n);
  const cplx c1(0.37, -1.21), c2(-0.64, 0.18);
  int modes = 0;
  while ((1 << modes) < n) ++modes;
  for (double fill : {0.0, 0.15, 0.5, 1.0}) {
    const Coo x = random_coo(n, fill, g);
    const Mat xd = x.dense(n), o0 = random_mat(n, g);
    for (int mode = 0; mode < modes; ++mode) {
      const Mapped a = annihilator(n, mode);
      Mat ad(xd.size(), cplx(0.0, 0.0));
      for (size_t k = 0; k < a.row.size(); ++k) ad[a.row[k] + static_cast<size_t>(a.col[k]) * n] = a.sgn[k];
      for (bool trans : {false, true})
        for (bool ct : {false, true})
          for (int sides = 1; sides <= 3; ++sides) {
            SCOPED_TRACE(testing::Message() << "n " << n << " fill " << fill << " mode " << mode << " trans "
                                            << trans << " ct " << ct << " sides " << sides);
            const cplx aL = (sides & 1) ? c1 : cplx(0.0, 0.0), aR = (sides & 2) ? c2 : cplx(0.0, 0.0);
            Mat o = o0, od = o0;
            if (ct) {
              kern::op_lr_coo<true>(n, a.map(), trans, aL, aR, x.view(), o.data());
              kern::op_lr_ct<N>(n, a.op(), trans, aL, aR, xd.data(), od.data());
            } else {
              kern::op_lr_coo<false>(n, a.map(), trans, aL, aR, x.view(), o.data());
              kern::op_lr<N>(n, a.op(), trans, aL, aR, xd.data(), od.data());
            }
            ASSERT_EQ(o, od) << "against the dense kernel";
            // o0 + aL op(a) y + aR y op(a) by matrix products
            const Mat y = ct ? adjoint(n, xd) : xd, opa = trans ? adjoint(n, ad) : ad;
            const Mat l = matmul(n, opa, y), r = matmul(n, y, opa);
            for (size_t k = 0; k < o.size(); ++k) {
              const cplx want = o0[k] + aL * l[k] + aR * r[k];
              ASSERT_NEAR(std::abs(o[k] - want), 0.0, 1e-14 * (1.0 + std::abs(want))) << "element " << k;
            }
          }
    }
    // o += c x, o := w y and o += w y at the stored elements.
    {
      Mat o = o0, od = o0;
      kern::axpy_coo(n, c1, x.view(), o.data());
      kern::axpy<N>(n, c1, xd.data(), od.data());
      EXPECT_EQ(o, od) << "axpy n " << n << " fill " << fill;
    }
    for (bool ct : {false, true}) {
      const double w = -0.83;
      Mat o = o0, od = o0;
      if (ct) {
        kern::accumulate_real_coo<N, true>(n, w, x.view(), true, o.data());
        kern::assign_real_ct<N>(n, w, xd.data(), od.data());
      } else {
        kern::accumulate_real_coo<N, false>(n, w, x.view(), true, o.data());
        kern::assign_real<N>(n, w, xd.data(), od.data());
      }
      EXPECT_EQ(o, od) << "assign n " << n << " fill " << fill << " ct " << ct;
      if (ct) {
        kern::accumulate_real_coo<N, true>(n, 0.5, x.view(), false, o.data());
        kern::axpy_real_ct<N>(n, 0.5, xd.data(), od.data());
      } else {
        kern::accumulate_real_coo<N, false>(n, 0.5, x.view(), false, o.data());
        kern::axpy_real<N>(n, 0.5, xd.data(), od.data());
      }
      EXPECT_EQ(o, od) << "accumulate n " << n << " fill " << fill << " ct " << ct;
    }
  }
}

TEST(CooKernels, EqualTheDenseKernelsOnTheExpandedPartner) {
  check_size<2>(2);
  check_size<4>(4);
  check_size<16>(16);
  check_size<0>(8);
}

// An operator with two entries in a column or a row has no maps (its
// products keep the dense path); one outside the matrix neither.
TEST(CooKernels, MapsOnlyForOneEntryPerColumnAndRow) {
  const struct {
    const char* what;
    std::vector<int32_t> row, col;
    bool ok;
  } cases[] = {
      {"annihilator", {0, 2}, {1, 3}, true},
      {"empty", {}, {}, true},
      {"two in a column", {0, 2}, {1, 1}, false},
      {"two in a row", {0, 0}, {1, 3}, false},
      {"outside", {0, 4}, {1, 2}, false},
  };
  for (const auto& c : cases) {
    const std::vector<double> sgn(c.row.size(), 1.0);
    const kern::Op a{c.row.data(), c.col.data(), sgn.data(), static_cast<int32_t>(c.row.size())};
    std::vector<int32_t> crow(4), rcol(4);
    std::vector<double> cs(4), rs(4);
    EXPECT_EQ(kern::build_op_map(4, a, crow.data(), cs.data(), rcol.data(), rs.data()), c.ok) << c.what;
  }
}

}  // namespace
}  // namespace tirk
