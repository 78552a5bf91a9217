// Fermionic operator traces Tr(a op(B)): against the dense trace over a table
// of letters and sizes, for dense and coordinate B and for the sign pattern
// and the projected operator; the occupations of a known diagonal density
// matrix; refusals by their exact lines.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "module/state.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/amsmm.hpp"
#include "utility/amstrace.hpp"
#include "utility/coo.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;

struct Config {
  int norbs, nspin;
};
const std::vector<Config> kConfigs = {{1, 2}, {2, 2}, {3, 2}};  // nrho 4, 16, 64

// Tr(A op(B)) of two dense n x n matrices (leading dimension n).
cplx dense_trace(const CV& a, const CV& b, int n, bool transposed) {
  cplx t = 0;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l) {
      const cplx bli =
          transposed ? b[i + static_cast<size_t>(l) * n] : b[l + static_cast<size_t>(i) * n];
      t += a[i + static_cast<size_t>(l) * n] * bli;
    }
  return t;
}

TEST(OperatorTrace, AgreesWithDenseTraceForEveryLetterAndForm) {
  std::mt19937 g(41);
  std::normal_distribution<double> d;
  std::uniform_real_distribution<double> u;
  for (const auto& cf : kConfigs) {
    State s;
    testing::load_fock_operators(s, cf.norbs, cf.nspin);
    testing::allocate_projected(s);
    const int n = s.info1.nrho, nams = s.info4.nams;
    auto& m = s.matmod;
    for (int io = 1; io <= cf.norbs; ++io)
      for (int is = 1; is <= cf.nspin; ++is) {
        CV a(static_cast<size_t>(n) * n), pa(a.size());
        const auto af = testing::fock_annihilator(cf.norbs, cf.nspin, io, is);
        for (size_t k = 0; k < a.size(); ++k) a[k] = af[k];
        // Projected operator: complex values, repeated rows and columns.
        std::uniform_int_distribution<int> pick(1, n);
        m.nnz_ams(io, is) = nams;
        for (int k = 1; k <= nams; ++k) {
          const int r = pick(g), c = (k % 2 == 0) ? m.row_ams(k - 1, io, is) : pick(g);
          const cplx v(d(g), d(g));
          m.row_ams(k, io, is) = r;
          m.col_ams(k, io, is) = c;
          m.cval_ams(k, io, is) = v;
          pa[(r - 1) + static_cast<size_t>(c - 1) * n] += v;
        }
        // B dense, and a sparse B as a list in scattered order with one
        // position twice.
        CV b(a.size()), bs(a.size());
        for (auto& x : b) x = cplx(d(g), d(g));
        std::vector<int32_t> br, bc;
        CV bv;
        for (int j = n; j >= 1; --j)
          for (int i = 1; i <= n; ++i)
            if (u(g) < 0.5) {
              br.push_back(i);
              bc.push_back(j);
              bv.emplace_back(d(g), d(g));
              bs[(i - 1) + static_cast<size_t>(j - 1) * n] += bv.back();
            }
        br.push_back(br.front());
        bc.push_back(bc.front());
        bv.emplace_back(0.5, 0.5);
        bs[(br.front() - 1) + static_cast<size_t>(bc.front() - 1) * n] += bv.back();
        const auto nnzb = static_cast<int32_t>(bv.size());
        for (char t : {'N', 'T', 'n', 't'}) {
          const bool tr = (t == 'T' || t == 't');
          cplx got;
          zams_trace_ab(s, t, io, is, b.data(), n, got);
          EXPECT_LT(std::abs(got - dense_trace(a, b, n, tr)), 1e-12) << n << t;
          zams_trace_ab_proj(s, t, io, is, b.data(), n, got);
          EXPECT_LT(std::abs(got - dense_trace(pa, b, n, tr)), 1e-12) << n << t;
          zams_trace_ab_spa(s, t, io, is, nnzb, bv.data(), br.data(), bc.data(), got);
          EXPECT_LT(std::abs(got - dense_trace(a, bs, n, tr)), 1e-12) << n << t;
          zams_trace_ab_spa_proj(s, t, io, is, nnzb, bv.data(), br.data(), bc.data(), got);
          EXPECT_LT(std::abs(got - dense_trace(pa, bs, n, tr)), 1e-12) << n << t;
          zams_trace_ab_spa(s, t, io, is, 0, bv.data(), br.data(), bc.data(), got);
          EXPECT_EQ(got, cplx(0, 0));
        }
      }
  }
}

// <n_(i,s)> = Tr(a rho a^+) for a diagonal density matrix with populations
// p_k is the sum of p_k over the basis states in which mode (i, s) is
// occupied (bit (i-1)*nspin + s-1 of k-1).
TEST(OperatorTrace, OccupationsOfADiagonalDensityMatrix) {
  for (const auto& cf : {Config{2, 2}, Config{3, 2}}) {
    State s;
    testing::load_fock_operators(s, cf.norbs, cf.nspin);
    const int n = s.info1.nrho;
    CV rho(static_cast<size_t>(n) * n), rad(rho.size());
    double norm = 0;
    for (int k = 1; k <= n; ++k) norm += 1.0 + 0.37 * k;
    for (int k = 1; k <= n; ++k)
      rho[(k - 1) + static_cast<size_t>(k - 1) * n] = (1.0 + 0.37 * k) / norm;
    std::vector<int32_t> r(rad.size()), c(rad.size());
    CV v(rad.size());
    for (int io = 1; io <= cf.norbs; ++io)
      for (int is = 1; is <= cf.nspin; ++is) {
        double want = 0;
        const int bit = (io - 1) * cf.nspin + (is - 1);
        for (int k = 1; k <= n; ++k)
          if (((k - 1) >> bit) & 1) want += (1.0 + 0.37 * k) / norm;
        zamsmm1(s, 'R', 'C', 'N', io, is, 1.0, rho.data(), n, 0.0, rad.data(), n);  // rho a^+
        cplx occ;
        zams_trace_ab(s, 'N', io, is, rad.data(), n, occ);
        EXPECT_NEAR(occ.real(), want, 1e-14) << io << is;
        EXPECT_NEAR(occ.imag(), 0.0, 1e-14);
        int32_t nnz = 0;
        zmat_dns2coo(nnz, r.data(), c.data(), v.data(), rad.data(), n, n, n, 1e-15);
        zams_trace_ab_spa(s, 'N', io, is, nnz, v.data(), r.data(), c.data(), occ);
        EXPECT_NEAR(occ.real(), want, 1e-14) << io << is;
        // (rho a^+)^T read with 'T' gives the same trace.
        zams_trace_ab_spa(s, 't', io, is, nnz, v.data(), c.data(), r.data(), occ);
        EXPECT_NEAR(occ.real(), want, 1e-14) << io << is;
      }
  }
}

TEST(OperatorTrace, RefusesLettersOtherThanNAndT) {
  State s;
  testing::load_fock_operators(s, 1, 2);
  testing::allocate_projected(s);
  CV b(16);
  const std::vector<int32_t> r = {1}, c = {1};
  const CV v = {cplx(1, 0)};
  cplx tr;
  const std::vector<std::pair<std::string, std::function<void()>>> table = {
      {"zams_trace_ab", [&] { zams_trace_ab(s, 'C', 1, 1, b.data(), 4, tr); }},
      {"zams_trace_ab_proj", [&] { zams_trace_ab_proj(s, 'C', 1, 1, b.data(), 4, tr); }},
      {"zams_trace_ab_spa",
       [&] { zams_trace_ab_spa(s, 'C', 1, 1, 1, v.data(), r.data(), c.data(), tr); }},
      {"zams_trace_ab_spa_proj",
       [&] { zams_trace_ab_spa_proj(s, 'C', 1, 1, 1, v.data(), r.data(), c.data(), tr); }},
  };
  for (const auto& [name, call] : table)
    EXPECT_EQ(testing::stop_report(call, name),
              testing::report_line(true, name + ": error! only transb = N or T allowed ", "C"))
        << name;
}

}  // namespace
}  // namespace tirk
