// The stationary solve in sparse storage against the dense one: the sparse
// product is the dense product restricted to the pattern, and the solved
// states carry the same currents and occupations; a whole run through the
// binary ends with the dense run's currents.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "stationary/calc_ax_dense.hpp"
#include "stationary/sparse_problem.hpp"
#include "stationary/stat_state.hpp"
#include "support/run_program.hpp"
#include "support/ivoutput.hpp"

namespace tirk {
namespace {

using testing::observe;
using testing::state_from_deck;
using testing::stationary_solve;

// A spinless level between two leads (bias 0.5), PSD poles.
std::string level_deck(int ntier, const std::string& jobinfo = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n8\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n"
    << "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// An Anderson impurity under a symmetric bias of 0.8: Zeeman-split by
// default, particle-hole symmetric with eup = edown = -uu/2.
std::string anderson_deck(int ntier, const std::string& jobinfo = "", double eup = -0.6, double edown = -1.2) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$para1 eup = " << eup << " edown = " << edown << " uu = 2.0 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// y = A x of the sparse product with the given thread count (x, y: the
// store's values followed by the extra entry).
std::vector<cplx> sparse_product(State& s, const std::vector<cplx>& x, int threads) {
  const int32_t keep = s.matmod_omp.nthreads_omp;
  s.matmod_omp.nthreads_omp = threads;
  omp_set_num_threads(threads);
  std::vector<cplx> y(x.size(), cplx(-7.0, 7.0));
  {
    ReportCapture quiet;
    SparseStationaryProduct a(s);
    EXPECT_EQ(a.size(), 2 * static_cast<int64_t>(x.size()));
    // Called from serial code a small sparse sweep may take fewer threads
    // than asked; a team of `threads` shares its ADOs among all of them.
    const auto* xr = reinterpret_cast<const double*>(x.data());
    auto* yr = reinterpret_cast<double*>(y.data());
    if (threads > 1) {
#pragma omp parallel num_threads(threads)
      a.apply(xr, yr);
    } else {
      a.apply(xr, yr);
    }
  }
  s.matmod_omp.nthreads_omp = keep;
  omp_set_num_threads(std::max(keep, 1));
  return y;
}

struct Case {
  const char* what;
  std::string deck;  // without lsparse
  bool half_filled = false;  // particle-hole symmetric: each spin level half filled
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"level, ntier 3", level_deck(3)},
      {"level, ntier 4", level_deck(4)},
      {"Anderson, ntier 3", anderson_deck(3)},
      {"Anderson, ntier 4", anderson_deck(4)},
      {"particle-hole symmetric Anderson, ntier 3", anderson_deck(3, "", -1.0, -1.0), true},
      {"particle-hole symmetric Anderson, ntier 4", anderson_deck(4, "", -1.0, -1.0), true},
      {"Anderson, ntier 2, terminal tier truncated", anderson_deck(2, "ltrun_der = T")}};
  return c;
}

std::string sparse_of(const std::string& deck) {
  return std::regex_replace(deck, std::regex("psdjob = T"), "psdjob = T lsparse = T", std::regex_constants::format_first_only);
}

// Every element of every ADO stored.
void make_pattern_full(State& s) {
  auto& sp = s.sparsemod;
  const int32_t n = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;
  sp.lunk_spa = nn * nunk;
  sp.nnz_spa.allocate(nunk);
  sp.ind_spa.allocate(nunk);
  sp.irow_spa.allocate(sp.lunk_spa);
  sp.icol_spa.allocate(sp.lunk_spa);
  sp.rho_spa.allocate(sp.lunk_spa);
  for (int64_t j = 1; j <= nunk; ++j) {
    sp.nnz_spa(j) = static_cast<int32_t>(nn);
    sp.ind_spa(j) = 1 + (j - 1) * nn;
    for (int64_t k = 0; k < nn; ++k) {
      sp.irow_spa(sp.ind_spa(j) + k) = static_cast<int32_t>(k % n) + 1;
      sp.icol_spa(sp.ind_spa(j) + k) = static_cast<int32_t>(k / n) + 1;
    }
  }
}

TEST(SparseStationaryProduct, IsTheDenseProductOnThePatternForAnyThreadCount) {
  for (const auto& c : cases())
  for (bool full : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (full ? ", full pattern" : ""));
    auto d = state_from_deck(c.deck);
    auto s = state_from_deck(sparse_of(c.deck));
    ASSERT_TRUE(s->jobinfo.lsparse);
    if (full) make_pattern_full(*s);
    ASSERT_EQ(s->info3.nunk, d->info3.nunk);
    const auto& sp = s->sparsemod;
    const int32_t n = s->info1.nrho;
    const int64_t nn = static_cast<int64_t>(n) * n, lunk = sp.lunk_spa;
    ASSERT_GT(lunk, 0);

    // x random on the pattern (and in the extra entry), zero elsewhere
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> x(static_cast<size_t>(lunk + 1));
    for (auto& z : x) z = cplx(u(rng), u(rng));
    std::vector<cplx> xd(static_cast<size_t>(nn * d->info3.nunk), cplx(0.0, 0.0));
    for (int64_t j = 1; j <= s->info3.nunk; ++j)
      for (int64_t k = sp.ind_spa(j); k < sp.ind_spa(j) + sp.nnz_spa(j); ++k)
        xd[static_cast<size_t>((j - 1) * nn + (sp.irow_spa(k) - 1) + (sp.icol_spa(k) - 1) * n)] =
            x[static_cast<size_t>(k - 1)];
    std::vector<cplx> yd(xd.size());
    {
      ReportCapture quiet;
      calc_ax_tfqmr_omp(*d, n, xd.data(), yd.data());
    }

    const auto y1 = sparse_product(*s, x, 1);
    const auto y8 = sparse_product(*s, x, 8);
    EXPECT_EQ(std::memcmp(y1.data(), y8.data(), y1.size() * sizeof(cplx)), 0);

    // element (1, 1) of ADO 1 is stored first and carries the trace row,
    // as in dense storage; the extra entry maps to itself
    ASSERT_EQ(sp.irow_spa(1), 1);
    ASSERT_EQ(sp.icol_spa(1), 1);
    cplx tr(0.0, 0.0);
    for (int64_t k = 1; k <= sp.nnz_spa(1); ++k)
      if (sp.irow_spa(k) == sp.icol_spa(k)) tr += x[static_cast<size_t>(k - 1)];
    EXPECT_EQ(y1[0], tr);
    EXPECT_EQ(y1[static_cast<size_t>(lunk)], x[static_cast<size_t>(lunk)]);

    double scale = 0.0, diff = 0.0;
    for (int64_t j = 1; j <= s->info3.nunk; ++j)
      for (int64_t k = sp.ind_spa(j); k < sp.ind_spa(j) + sp.nnz_spa(j); ++k) {
        const cplx ref = yd[static_cast<size_t>((j - 1) * nn + (sp.irow_spa(k) - 1) + (sp.icol_spa(k) - 1) * n)];
        scale = std::max(scale, std::abs(ref));
        diff = std::max(diff, std::abs(y1[static_cast<size_t>(k - 1)] - ref));
      }
    EXPECT_GT(scale, 0.1);
    EXPECT_LE(diff, 1e-14 * scale);
    // on the full pattern the same kernels read the same numbers
    if (full) {
      EXPECT_EQ(diff, 0.0);
    }
  }
}

TEST(SparseStationarySolve, SameStateAsTheDenseSolve) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    auto d = state_from_deck(c.deck);
    auto s = state_from_deck(sparse_of(c.deck));
    stationary_solve(*d, 1e-12);
    std::string out;
    {
      testing::ScratchDir dir;  // the checkpoint file
      out = stationary_solve(*s, 1e-12);
      EXPECT_NE(out.find("solve_tfqmr: TFQMR converged "), std::string::npos)
          << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
      // The checkpoint: the header and the lunk_spa values of a state
      // estimate, written at a true-residual check above crit that improves
      // on the start (a solve kept from converging before its check at 50
      // products).
      auto c50 = state_from_deck(sparse_of(c.deck));
      const std::string o50 = stationary_solve(*c50, 1e-30, 54);
      EXPECT_NE(o50.find("solve_tfqmr: the file <rho_spa.chk> updated "), std::string::npos);
      EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size("rho_spa.chk")),
                28 + 16 * c50->sparsemod.lunk_spa);
      EXPECT_TRUE(testing::temporaries_in().empty());
    }
    EXPECT_NE(out.find("solve_tfqmr: length of TFQMR vector "), std::string::npos);
    const auto od = observe(*d), os = observe(*s);
    EXPECT_LT(rel(os.j11, od.j11), 1e-9) << os.j11 << " " << od.j11;
    EXPECT_LT(rel(os.j21, od.j21), 1e-9) << os.j21 << " " << od.j21;
    EXPECT_NEAR(os.nup, od.nup, 1e-10);
    if (s->info1.nspin == 2) {
      EXPECT_LT(rel(os.j12, od.j12), 1e-9) << os.j12 << " " << od.j12;
      EXPECT_LT(rel(os.j22, od.j22), 1e-9);
      EXPECT_NEAR(os.ndn, od.ndn, 1e-10);
    }
    if (c.half_filled) {
      // particle-hole symmetry fixes each spin's occupation at 1/2 in both
      // storages, and the two spins carry the same current
      EXPECT_NEAR(os.nup, 0.5, 1e-10);
      EXPECT_NEAR(os.ndn, 0.5, 1e-10);
      EXPECT_LT(rel(os.j12, os.j11), 1e-9);
    }
    // ADO 1 of both stores
    const auto& sp = s->sparsemod;
    const int32_t n = s->info1.nrho;
    for (int64_t k = 1; k <= sp.nnz_spa(1); ++k)
      EXPECT_NEAR(std::abs(sp.rho_spa(k) - d->matmod.rho(sp.irow_spa(k), sp.icol_spa(k), 1)), 0.0, 1e-10);
    cplx tr(0.0, 0.0);
    for (int32_t k = 1; k <= n; ++k) tr += d->matmod.rho(k, k, 1);
    EXPECT_NEAR(std::abs(tr - 1.0), 0.0, 1e-12);
  }
}

using testing::ivoutput;

// Runs the deck in dense and in sparse storage (rs: the sparse run); the
// IVOUTPUT lines (lead shifts, occupations, currents) must agree.
void run_sparse_like_dense(const std::string& dense, testing::RunResult& rs) {
  const auto rd = testing::run_program(TIRK_BINARY, dense);
  rs = testing::run_program(TIRK_BINARY, sparse_of(dense));
  ASSERT_EQ(rd.status, 0) << rd.out << rd.err;
  ASSERT_EQ(rs.status, 0) << rs.out << rs.err;
  const auto vd = ivoutput(rd.out), vs = ivoutput(rs.out);
  ASSERT_EQ(vd.size(), vs.size()) << rs.out;
  ASSERT_GE(vs.size(), 4u);
  for (size_t k = 2; k < vs.size(); ++k) EXPECT_LT(rel(vs[k], vd[k]), 1e-6) << k;
}

TEST(SparseStationaryRun, WholeRunEndsLikeTheDenseRun) {
  testing::RunResult rs;
  run_sparse_like_dense(anderson_deck(3) + "$converge crit = 1e-12 $end\n", rs);
  EXPECT_TRUE(std::filesystem::exists(rs.dir / "rho_spa.st"));
  EXPECT_TRUE(std::filesystem::exists(rs.dir / "rho_spa.chk"));
  EXPECT_EQ(rs.err, "");
}

// A Hamiltonian fixed at its first build (lfixhs) is the dense run's.  In
// sparse storage that build is made by the set-up of the pattern, before
// the start is set: the start's set-up then wiped it, and the solve ran with
// hs = 0 (0.5 per spin for the Anderson impurity of 0.26 and 0.71); its
// Hartree-Fock mean field (lhf) came from an empty ADO 1, not from the
// model start the dense build sees.
TEST(SparseStationaryRun, FixedHamiltonianIsTheDenseRunsOne) {
  const std::string hubbard =
      "2\n3\n2\n2\n2\n2\n2.0 2.0\n0.2 0.2 0.2 0.2\n1.0 1.0\n0.5 0.5 -0.5 -0.5\n10.0\n0.01\n"
      "$jobinfo psdjob = T $end\n$converge crit = 1e-9 $end\n"
      "$para_hubbard lhubbard = T edot = -1.0 vcoup = 0.5 uu = 2.0 lhf = T $end\n";
  const struct {
    const char* what;
    std::string deck;
  } cases[] = {
      {"Anderson impurity", anderson_deck(3) + "$converge crit = 1e-12 $end\n"},
      {"Hubbard chain with its mean field", hubbard + "$field fieldtype = 0 $end\n0.0 0.0 0.0 0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunResult rs;
    run_sparse_like_dense(
        std::regex_replace(c.deck, std::regex("\\$field"), "$$hamil_sys lfixhs = T $$end\n$$field"), rs);
  }
}

}  // namespace
}  // namespace tirk
