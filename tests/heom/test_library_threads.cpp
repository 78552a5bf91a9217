// The terminal-tier truncation's eigen-decomposition of the system
// Liouvillian (nrho 16: a 256 x 256 problem, large enough for a threaded
// library to share out) has the same bits for any thread count of the run,
// and leaves the run's thread setting as it found it.
#include <gtest/gtest.h>

#include <omp.h>

#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "heom/trun.hpp"

namespace tirk {
namespace {

TEST(TrunEigen, SameBitsForAnyThreadCount) {
  const int n = 16;
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> h(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      const cplx v(u(g), i == j ? 0.0 : u(g));
      h[static_cast<size_t>(i + j * n)] = v;
      h[static_cast<size_t>(j + i * n)] = std::conj(v);
    }
  const int saved = omp_get_max_threads();
  std::vector<cplx> z1;
  std::vector<double> w1;
  int32_t k1 = -1;
  for (const int nt : {1, 4, 8}) {
    SCOPED_TRACE(nt);
    omp_set_num_threads(nt);
    Array<cplx, 2> z;
    Array<double, 1> w;
    const int32_t k = trun_eigen(n, h.data(), "test", z, w);
    EXPECT_EQ(omp_get_max_threads(), nt);
    const std::vector<cplx> zv(z.data(), z.data() + z.size());
    const std::vector<double> wv(w.data(), w.data() + w.size());
    if (k1 < 0) {
      k1 = k, z1 = zv, w1 = wv;
      EXPECT_GT(k, 0);
      continue;
    }
    EXPECT_EQ(k, k1);
    EXPECT_EQ(std::memcmp(wv.data(), w1.data(), wv.size() * sizeof(double)), 0) << "eigenvalues";
    EXPECT_EQ(std::memcmp(zv.data(), z1.data(), zv.size() * sizeof(cplx)), 0) << "eigenvectors";
  }
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace tirk
