// A state with the impurity's operators built the way a run builds them, and
// small dense helpers for the physics checks of the impurity-model tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "io/deck.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "system/operators.hpp"
#include "system/spin.hpp"

namespace tirk::testing {

inline constexpr double kHbar = 0.658211928;

// Sizes, deck, operators and tables (spin operators too with nspin 2 when
// spin3d is set).  Report lines of the set-up are swallowed.
inline void build_system(State& s, int norbs, int nspin, const std::string& deck = "",
                         bool spin3d = true) {
  s.deck = Deck::from_string(deck);
  s.info1.norbs = norbs;
  s.info1.nspin = nspin;
  s.info1.nrho = 1 << (norbs * nspin);
  s.matmod.lspin3d = spin3d && nspin == 2;
  ReportCapture cap;
  buildoperator(s);
  checkanticomm(s);
  arrangeoperator(s);
  if (s.matmod.lspin3d) buildspin3d(s);
}

// Eigenvalues (ascending) of a Hermitian matrix.
inline std::vector<double> eigenvalues(const Z2& h) {
  const int n = static_cast<int>(h.extent(1));
  std::vector<cplx> a(h.begin(), h.end()), work(static_cast<size_t>(n) * n + 64);
  std::vector<double> w(static_cast<size_t>(n)), rwork(static_cast<size_t>(3 * n));
  const int info = blas::zheev('N', 'U', n, a.data(), n, w.data(), work.data(),
                               static_cast<int>(work.size()), rwork.data());
  EXPECT_EQ(info, 0);
  return w;
}

// Eigenvalues of the block of basis states with the given particle number.
inline std::vector<double> sector_eigenvalues(const Z2& h, int nparticles) {
  const int n = static_cast<int>(h.extent(1));
  std::vector<int> idx;
  for (int k = 1; k <= n; ++k)
    if (std::popcount(static_cast<unsigned>(k - 1)) == nparticles) idx.push_back(k);
  Z2 b;
  b.allocate(idx.size(), idx.size());
  for (size_t j = 0; j < idx.size(); ++j)
    for (size_t i = 0; i < idx.size(); ++i) b(i + 1, j + 1) = h(idx[i], idx[j]);
  return eigenvalues(b);
}

inline double hermiticity_defect(const Z2& h) {
  double d = 0.0;
  for (int64_t j = 1; j <= h.extent(1); ++j)
    for (int64_t i = 1; i <= h.extent(1); ++i) d = std::max(d, std::abs(h(i, j) - std::conj(h(j, i))));
  return d;
}

// Largest element between Fock states of different particle number.
inline double number_mixing(const Z2& h) {
  double d = 0.0;
  for (int64_t j = 1; j <= h.extent(1); ++j)
    for (int64_t i = 1; i <= h.extent(1); ++i)
      if (std::popcount(static_cast<uint64_t>(i - 1)) != std::popcount(static_cast<uint64_t>(j - 1)))
        d = std::max(d, std::abs(h(i, j)));
  return d;
}

inline void expect_spectrum(std::vector<double> got, std::vector<double> want, double tol = 1e-10) {
  std::sort(want.begin(), want.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "level " << k;
}

}  // namespace tirk::testing
