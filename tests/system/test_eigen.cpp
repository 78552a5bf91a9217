// Eigen-analysis with the initial reduced density matrix, and the eigenstate
// projector with its projected operators.
#include <gtest/gtest.h>

#include <bit>

#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "system/eigen.hpp"
#include "system/hamiltonian.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

void with_hamiltonian(State& s, int norbs, const std::string& deck) {
  build_system(s, norbs, 2, deck);
  const int n = s.info1.nrho;
  s.matmod.rho.allocate(n, n, 2);
  s.matmod.rho(1, 1, 1) = 1.0;
  s.matmod.rho(2, 1, 2) = 0.7;  // a higher ADO the analysis must leave alone
  s.matmod.dbeta.allocate(1);
  s.jobinfo.lanahs = true;
  Z2 zero;
  zero.allocate(n, n);
  ReportCapture cap;
  calchs(s, zero);
}

// exp(A) by scaling and squaring of the Taylor series.
Dense expm(const Dense& a) {
  const int n = a.n;
  double norm = 0;
  for (const auto& x : a.a) norm = std::max(norm, std::abs(x));
  int sq = 0;
  while (norm * n > 0.5) {
    norm /= 2;
    ++sq;
  }
  const Dense b = axpby(std::ldexp(1.0, -sq), a, 0.0, Dense(n));
  Dense e = identity(n), term = identity(n);
  for (int k = 1; k <= 30; ++k) {
    term = axpby(1.0 / k, mul(term, b), 0.0, Dense(n));
    e = axpby(1.0, e, 1.0, term);
  }
  for (int k = 0; k < sq; ++k) e = mul(e, e);
  return e;
}

TEST(AnalyzeHs, BoltzmannStateIsTheThermalDensityMatrix) {
  const char* decks[] = {"&para1 eup = -0.3, edown = -0.1, uu = 0.8, tupdn = 0.07 /",
                         "&para4 e1up = -0.2, e1down = -0.25, e2up = 0.1, e2down = 0.05, t12 = 0.12, "
                         "u12 = 0.3, uu1 = 1, uu2 = 0.9, j12 = 0.05 /"};
  const int norbs[] = {1, 2};
  for (int c = 0; c < 2; ++c) {
    State s;
    with_hamiltonian(s, norbs[c], decks[c]);
    const double beta = 7.5;
    s.matmod.dbeta(1) = beta;
    s.guess0.lbzman = true;
    ReportCapture cap;
    analyze_hs(s, s.matmod.hs);
    const int n = s.info1.nrho;
    Dense h(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) h(i, j) = -beta * kHbar * s.matmod.hs(i, j);
    Dense e = expm(h);
    cplx z = 0;
    for (int k = 1; k <= n; ++k) z += e(k, k);
    double d = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        d = std::max(d, std::abs(s.matmod.rho(i, j, 1) - e(i, j) / z));
        EXPECT_EQ(s.matmod.rhosys(i, j), s.matmod.rho(i, j, 1));
      }
    EXPECT_LT(d, 1e-12);
    EXPECT_EQ(s.matmod.rho(2, 1, 2), cplx(0.7));
    EXPECT_FALSE(s.guess0.lhseig);
    EXPECT_NE(cap.str().find("analyze_hs: rho updated "), std::string::npos);
  }
}

TEST(AnalyzeHs, ChosenEigenstateWithDegeneratePartnersAndTable) {
  State s;
  // eup = edown: the two singly occupied states are degenerate (eigenstates 1, 2).
  with_hamiltonian(s, 1, "&para1 eup = -0.3, edown = -0.3, uu = 1.0 /");
  s.guess0.lbzman = false;
  s.guess0.lhseig = true;
  s.guess0.nhseig = 2;
  s.guess0.lhsdeg = true;
  s.guess0.toldeg = 1e-3;
  ReportCapture cap;
  analyze_hs(s, s.matmod.hs);
  const auto& r = s.matmod.rho;
  EXPECT_NEAR(r(2, 2, 1).real(), 0.5, 1e-14);
  EXPECT_NEAR(r(3, 3, 1).real(), 0.5, 1e-14);
  EXPECT_NEAR(std::abs(r(2, 3, 1)), 0.0, 1e-14);
  const auto out = cap.str();
  // Table: ground states carry one electron, S^2 = 3/4.
  EXPECT_NE(out.find(report_line(false, " nk    eig      occ_u    occ_d     occ    <Sz>    <S^2> ")),
            std::string::npos);
  EXPECT_NE(out.find("   4     0.4000   1.000   1.000   2.000   0.000   0.000\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(report_line(false, "analyze_hs: orbital No. ", int32_t{2}, " adopted ") +
                     report_line(false, "analyze_hs: orbital No. ", int32_t{1}, " adopted ")),
            std::string::npos)
      << out;
}

TEST(AnalyzeHs, SavedStateIsKeptAndRefusals) {
  State s;
  with_hamiltonian(s, 1, "&para1 eup = -0.3, edown = -0.1, uu = 1.0 /");
  s.rand0.lreadi = true;
  s.guess0.lbzman = true;
  {
    ReportCapture cap;
    analyze_hs(s, s.matmod.hs);
    expect_ends_with_lines(cap.str(), {"", list_directed(out_values("analyze_hs: lreadi=T found ")),
                                       list_directed(out_values("analyze_hs: override lbzman and lhseig "))});
  }
  EXPECT_EQ(s.matmod.rho(1, 1, 1), cplx(1.0));
  EXPECT_FALSE(s.guess0.lbzman || s.guess0.lhseig);

  s.rand0.lreadi = false;
  s.guess0.lhseig = true;
  s.guess0.nhseig = 5;
  {
    const std::string out = stop_report([&] { analyze_hs(s, s.matmod.hs); });
    expect_ends_with_lines(out, {list_directed(out_values("analyze_hs: error! wrong nhseig = ", int32_t{5}))});
  }
  State one;
  build_system(one, 1, 1, "&para2 edot = 0.1 /", false);
  one.jobinfo.lanahs = true;
  Z2 h;
  h.allocate(2, 2);
  EXPECT_EQ(stop_report([&] { analyze_hs(one, h); }),
            report_line(false, "analyze_hs: error! code only works for nspin=2 ", int32_t{1}) +
                report_line(false, "analyze_hs: a deck of nspin = 1 sets lanahs = F in &jobinfo "));
}

double max_abs(const Dense& x) {
  double d = 0;
  for (const auto& v : x.a) d = std::max(d, std::abs(v));
  return d;
}

TEST(Projector, HermitianIdempotentCommutingWithTheAskedTrace) {
  struct Case {
    bool occ;
    int ni, nf, nocc;
    int want_rank;  // -1: not checked
  };
  for (const Case c : {Case{false, 2, 7, 1, 6}, Case{false, 1, 16, 1, 16}, Case{true, 1, 16, 1, -1}}) {
    State s;
    build_system(s, 2, 2,
                 "&para4 e1up = -0.2, e1down = -0.25, e2up = 0.1, e2down = 0.05, t12 = 0.12, "
                 "u12 = 0.3, uu1 = 1, uu2 = 0.9 /");
    allocate_projected(s);
    s.project.lproj = true;
    s.project.lprams = true;
    s.project.lprocc = c.occ;
    s.project.nproji = c.ni;
    s.project.nprojf = c.nf;
    s.project.nprocc = c.nocc;
    ReportCapture cap;
    buildprojector(s);
    const int n = 16;
    Dense p(n), h(n), num(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        p(i, j) = s.matmod.cproj(i, j);
        h(i, j) = s.matmod.hs(i, j);
      }
    for (int k = 1; k <= n; ++k) num(k, k) = std::popcount(static_cast<unsigned>(k - 1));
    EXPECT_LT(max_abs(axpby(1.0, p, -1.0, adjoint(p))), 1e-14);
    EXPECT_LT(max_abs(axpby(1.0, mul(p, p), -1.0, p)), 1e-13);
    EXPECT_LT(max_abs(axpby(1.0, mul(p, h), -1.0, mul(h, p))), 1e-12);
    cplx tr = 0;
    for (int k = 1; k <= n; ++k) tr += p(k, k);
    EXPECT_NEAR(tr.real(), s.matmod.nstate_proj, 1e-12);
    if (c.want_rank > 0) {
      EXPECT_EQ(s.matmod.nstate_proj, c.want_rank);
    }
    EXPECT_TRUE(s.projector.lcproj && s.projector.lprojh);
    if (c.nf - c.ni == 15 && !c.occ) {
      // Full range: every projected operator keeps its nams entries.
      const std::string out = cap.str();
      EXPECT_NE(out.find("\n    1    1       8\n    2    1       8\n    1    2       8\n    2    2       8\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find("Warning! projection on a_ms is ineffective"), std::string::npos);
    }
    if (c.occ) {
      // Every kept state within one particle of the lowest; P commutes with N.
      EXPECT_LT(max_abs(axpby(1.0, mul(p, num), -1.0, mul(num, p))), 1e-12);
    }
    // Projected tables hold P a P.
    for (int sp = 1; sp <= 2; ++sp)
      for (int i = 1; i <= 2; ++i) {
        const Dense a = mul(mul(p, fock_operator(2, 2, i, sp)), p);
        Dense t(n);
        for (int e = 1; e <= s.matmod.nnz_ams(i, sp); ++e)
          t(s.matmod.row_ams(e, i, sp), s.matmod.col_ams(e, i, sp)) = s.matmod.cval_ams(e, i, sp);
        EXPECT_LT(max_abs(axpby(1.0, t, -1.0, a)), 1e-12);
        if (c.nf - c.ni == 15 && !c.occ) {
          EXPECT_EQ(s.matmod.nnz_ams(i, sp), s.info4.nams);
        }
      }
  }
}

// A projector rebuilt on the same run with another state range: the
// projected tables take the new size, larger or smaller than before.
TEST(Projector, RebuiltWithAnotherRangeResizesItsTables) {
  State s;
  build_system(s, 2, 2,
               "&para4 e1up = -0.2, e1down = -0.25, e2up = 0.1, e2down = 0.05, t12 = 0.12, "
               "u12 = 0.3, uu1 = 1, uu2 = 0.9 /");
  allocate_projected(s);
  s.project.lproj = true;
  s.project.lprams = true;
  ReportCapture cap;
  int64_t rows[2] = {0, 0};
  const int ranges[2][2] = {{2, 7}, {1, 16}};
  for (int k = 0; k < 2; ++k) {
    s.project.nproji = ranges[k][0];
    s.project.nprojf = ranges[k][1];
    buildprojector(s);
    rows[k] = s.matmod.row_ams.extent(1);
    int32_t most = 0;
    for (int sp = 1; sp <= 2; ++sp)
      for (int i = 1; i <= 2; ++i) most = std::max(most, s.matmod.nnz_ams(i, sp));
    EXPECT_EQ(rows[k], std::max<int64_t>(most, s.info4.nams));
  }
  EXPECT_GT(rows[0], rows[1]);  // mixed eigenstates fill more of P a P than the identity does
}

// Degenerate sets of an ascending spectrum are runs of neighbours equal
// within 1e-8 of the largest magnitude (1e-12 at the least); a set counts
// as cut when some but not all of it is kept.
TEST(Projector, DegenerateSetsThatTheKeptStatesCut) {
  struct Case {
    const char* what;
    std::vector<double> e;
    std::vector<bool> kept;
    std::vector<DegenerateCut> cuts;
  };
  const std::vector<Case> cases = {
      {"upper bound inside a pair", {0.0, 0.3, 0.3, 1.6}, {true, true, false, false}, {{2, 3, {2}}}},
      {"lower bound inside a pair", {0.0, 0.3, 0.3, 1.6}, {false, false, true, true}, {{2, 3, {3}}}},
      {"whole sets", {0.0, 0.3, 0.3, 1.6}, {true, true, true, false}, {}},
      {"a set left out whole", {0.0, 0.3, 0.3, 1.6}, {true, false, false, true}, {}},
      // equal to rounding, chained through the middle one
      {"a triple, two kept", {-1.0, 2.0 - 1e-15, 2.0, 2.0 + 1e-15}, {true, false, true, true}, {{2, 4, {3, 4}}}},
      {"both bounds, two sets", {0.0, 0.0, 1.0, 2.0, 2.0}, {false, true, true, true, false}, {{1, 2, {2}}, {4, 5, {4}}}},
      // a splitting of 1e-7 of the scale is a physical one
      {"split by 1e-7", {0.0, 1.0, 1.0 + 1e-7}, {true, true, false}, {}},
      {"a spectrum of zeros", {0.0, 0.0, 0.0}, {true, false, false}, {{1, 3, {1}}}},
  };
  for (const Case& c : cases) {
    const auto got = degenerate_cuts(c.e, c.kept);
    ASSERT_EQ(got.size(), c.cuts.size()) << c.what;
    for (size_t j = 0; j < got.size(); ++j) {
      EXPECT_EQ(got[j].first, c.cuts[j].first) << c.what;
      EXPECT_EQ(got[j].last, c.cuts[j].last) << c.what;
      EXPECT_EQ(got[j].kept, c.cuts[j].kept) << c.what;
    }
  }
}

// By occupation: two spinless levels at 0.5 and 1.0 with u12 = -0.5 put a
// singly and the doubly occupied state at 1.0; nprocc = 1 about the empty
// ground state keeps the first and drops the second, a cut the run warns of
// with the way out (ranges of whole sets).
TEST(Projector, AnOccupationWindowThatCutsADegenerateSetIsWarnedOf) {
  State s;
  build_system(s, 2, 1, "&para3 engy01 = 0.5, engy02 = 1.0, u12 = -0.5, t12 = 0.0 /", false);
  allocate_projected(s);
  s.project.lproj = true;
  s.project.lprams = true;
  s.project.lprocc = true;
  s.project.nprocc = 1;
  ReportCapture cap;
  buildprojector(s);
  const std::string out = cap.str();
  EXPECT_EQ(s.matmod.nstate_proj, 3);
  EXPECT_NE(out.find("\n buildprojector: warning! eigenstates 3 to 4 have the same energy (1.0000) but the projector "
                     "keeps only eigenstate "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n buildprojector: choose the states by range (lprocc = F, nproji, nprojf) so that each "
                     "degenerate set is kept whole or left out \n"),
            std::string::npos)
      << out;
}

TEST(Projector, Refusals) {
  State s;
  build_system(s, 1, 2, "");
  EXPECT_EQ(stop_report([&] { buildprojector(s); }),
            report_line(false, "buildprojector: error! wrong entry. lproj=F found ", false));
  EXPECT_EQ(stop_report([&] { checkamsprojector(s); }),
            report_line(true, "checkamsprojector: error entry! ") + report_line(false, false, false));
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

using namespace testing;

// In sparse storage the new state fills ADO 1's stored positions only.
TEST(AnalyzeHs, SparseStoreKeepsItsPattern) {
  State s;
  build_system(s, 1, 2, "&para1 eup = -0.3, edown = -0.1, uu = 0.8, tupdn = 0.07 /");
  s.jobinfo.lsparse = true;
  auto& sp = s.sparsemod;
  sp.ind_spa.allocate(1);
  sp.nnz_spa.allocate(1);
  sp.ind_spa(1) = 1;
  sp.nnz_spa(1) = 4;
  sp.rho_spa.allocate(4);
  sp.irow_spa.allocate(4);
  sp.icol_spa.allocate(4);
  for (int k = 1; k <= 4; ++k) sp.irow_spa(k) = sp.icol_spa(k) = k;  // the diagonal only
  s.matmod.dbeta.allocate(1);
  s.matmod.dbeta(1) = 3.0;
  s.jobinfo.lanahs = true;
  s.guess0.lbzman = true;
  Z2 zero;
  zero.allocate(4, 4);
  ReportCapture cap;
  calchs(s, zero);
  analyze_hs(s, s.matmod.hs);
  EXPECT_NE(cap.str().find("analyze_hs: rho_spa updated "), std::string::npos);
  double tr = 0;
  for (int k = 1; k <= 4; ++k) {
    tr += sp.rho_spa(k).real();
    EXPECT_EQ(s.matmod.rhosys(k, k), sp.rho_spa(k));
  }
  EXPECT_NEAR(tr, 1.0, 1e-14);  // the spin-flip coherence is not stored
  EXPECT_EQ(s.matmod.rhosys(2, 3), cplx(0.0));
}

}  // namespace
}  // namespace tirk
