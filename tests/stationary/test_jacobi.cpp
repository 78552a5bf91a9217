// The shifted block-Jacobi solver on small block systems with the shape of
// the hierarchy: its set-up (the Liouvillian's eigen-decomposition, the
// block inverse, the shift), the iteration against a direct solve from any
// start, its exits (criterion, stop file, sweep limit, a start that already
// meets the criterion), the checkpoint and the modes it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "io/deck.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/block_system.hpp"
#include "stationary/jacobi.hpp"
#include "support/file_limit.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::BlockSystem;
using testing::CV;
using testing::DV;
using testing::report_line;

// A state holding what prelude_jacobi and the iteration read, for a block
// system; the eigen-data prepared.
struct Fixture {
  State s;
  BlockSystem sys;
  // Lets a test tell how often the residual was formed: it goes up by one for each apply, so an
  // exit that needs only the initial norm leaves 1 here.
  int products = 0;
  // the block system's product, counted
  struct Product final : RealOperator {
    // A pointer back to the enclosing Fixture, taken in the initialiser of apply. A copied or
    // moved Fixture would still count and multiply through the old object, so tests build each one
    // in place.
    Fixture* f;
    explicit Product(Fixture* fx) : f(fx) {}
    int64_t size() const override { return f->sys.nreal(); }
    void apply(const double* x, double* y) override {
      ++f->products;
      f->sys.real_product(x, y);
    }
  } apply{this};
  // Builds the state by hand instead of reading a run's input. The deck supplies only the optional
  // group jacobi; cb and ntier set the coupling scale from which a shift is suggested. The block
  // system is moved into sys first, so the body must read sys and no longer b.
  explicit Fixture(BlockSystem b, const std::string& deck = "", double cb = 0.5, int ntier = 3)
      : sys(std::move(b)) {
    const int m = sys.m;
    s.deck = Deck::from_string(deck);
    s.info1.nrho = m;
    s.info1.norbs = 1;
    s.info1.nspin = 1;
    s.info1.ncor = 2;
    s.info1.ntier = ntier;
    s.info1.nalf = 2;
    s.info3.nunk = sys.K;
    s.flagflow.igroundsteady = 0;
    s.matmod.hs.allocate(m, m);
    std::copy(sys.H.begin(), sys.H.end(), s.matmod.hs.data());
    s.matmod.cb.allocate(1, 1, 2, 2, 2);
    s.matmod.cb.fill(cplx(0.0, 0.0));
    // The one nonzero coefficient, and purely imaginary, so the suggested shift has to come from
    // its modulus. The expected values below follow sqrt((ntier - 1) * cb): with ntier = 3 and cb
    // = 2.0 that is sqrt(4) = 2, before the factor hbar.
    s.matmod.cb(1, 1, 2, 1, 2) = cplx(0.0, cb);
    s.converge.maxit0 = 20000;
    s.converge.crit = 1e-12;
    work = JacobiWork(sys.nreal());
  }
  JacobiWork work;
  // the iteration's settings from the state's, with a checkpoint
  SolverSettings settings(std::function<void(const double*)> checkpoint = {}) const {
    // Limit and criterion are copied at the time of the call, so a test that changes s.converge
    // has to do so before it asks for the settings. Without an argument the checkpoint stays an
    // empty function.
    SolverSettings set;
    set.maxit0 = s.converge.maxit0;
    set.crit = s.converge.crit;
    set.checkpoint = std::move(checkpoint);
    return set;
  }
  // Has to run before a BlockSweep is built on this state, because the sweep takes its tables from
  // what prelude_jacobi leaves there. The capture keeps the set-up's lines out of the reports that
  // tests compare.
  void prelude() {
    ReportCapture quiet;
    prelude_jacobi(s);
  }
  double* x() { return work.x(); }
  // Copies without a length check: x0 must hold no more than the sys.nreal() values the work
  // vector was made for.
  void start(const DV& x0) { std::copy(x0.begin(), x0.end(), x()); }
};

// The sweep of the block system: every block solved against the couplings
// of x with the block inverse of the set-up.
class BlockSweep : public JacobiSweep {
 public:
  // Takes the tables once, at construction, so a later change of the shift in the state is not
  // seen. The system is held by reference and must outlive the sweep. o_ is declared before rhs_
  // and u_ because their sizes are read from it.
  BlockSweep(const BlockSystem& sys, const State& s)
      : sys_(sys), tab_(jacobi_tables(s)), o_(static_cast<size_t>(sys.nn())),
        rhs_(o_.size()), u_(o_.size()) {}
  // A true Jacobi step: each block reads the old x and writes only y, so the order of the blocks
  // does not matter and x and y must be different arrays.
  void sweep(const cplx* x, cplx* y) override {
    ++calls;
    for (int i = 0; i < sys_.K; ++i) {
      sys_.couplings(i, x, o_.data());
      // The shift enters on both sides. The block solve inverts ejac - gamma + iL, so at a fixed
      // point y = x the two ejac terms cancel and (iL - gamma) x = o remains: the shift changes
      // how fast the sweeps converge, not where they converge to.
      for (size_t k = 0; k < o_.size(); ++k) rhs_[k] = tab_.ejac * x[i * sys_.nn() + static_cast<int64_t>(k)] + o_[k];
      // Block 0 is solved with the zero test off (i > 0 is false); the other blocks drop the
      // null-space part when ejac - gamma vanishes.
      jacobi_block_solve(tab_, sys_.g[static_cast<size_t>(i)], i > 0, rhs_.data(), y + i * sys_.nn(), u_.data());
    }
  }
  int calls = 0;

 private:
  const BlockSystem& sys_;
  JacobiTables tab_;
  CV o_, rhs_, u_;
};

// The fixed seed makes the vector the same in every run, so a failing start can be reproduced.
// Nothing normalises it: as a start its trace is arbitrary.
DV random_vector(int64_t n, unsigned seed, double scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  DV v(static_cast<size_t>(n));
  for (auto& x : v) x = u(rng);
  return v;
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  // The search resumes one character after each hit, not after its end, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

// ------------------------------------------------------------ set-up

// L = [H, .] as the matrix I (x) H - H^T (x) I on column-major vectors.
CV liouvillian(const CV& H, int m) {
  const int n2 = m * m;
  CV L(static_cast<size_t>(n2) * n2, cplx(0.0, 0.0));
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < m; ++k) {
        // Element (i, j) of a matrix sits at i + j * m. This line is (H X)_ij = sum of H_ik X_kj,
        // the next one subtracts (X H)_ij = sum of X_ik H_kj. Both reach the diagonal of L, at k =
        // i and at k = j, where they leave H_ii - H_jj; hence += and -= on a zeroed matrix.
        L[(i + j * m) + static_cast<size_t>(k + j * m) * n2] += H[i + static_cast<size_t>(k) * m];
        L[(i + j * m) + static_cast<size_t>(i + k * m) * n2] -= H[k + static_cast<size_t>(j) * m];
      }
  return L;
}

// Rebuilds L from the stored eigenpairs and compares it entry by entry. The eigenvalues of L are
// differences of two levels of H, so m = 3 gives 9 eigenvalues, 3 of them zero, and 6 that are
// kept.
TEST(JacobiPrelude, EigenDecompositionReconstructsTheLiouvillian) {
  for (int m : {2, 3, 4}) {
    Fixture f(BlockSystem(m, 3, 10u + static_cast<unsigned>(m)));
    f.prelude();
    const auto& mm = f.s.matmod;
    const int n2 = m * m;
    // A generic H has distinct level spacings: the null space of L is the
    // m diagonal matrices of its eigenbasis.
    ASSERT_EQ(mm.nnzjac, n2 - m) << m;
    const CV L = liouvillian(f.sys.H, m);
    double rec = 0.0, orth = 0.0;
    for (int q = 0; q < n2; ++q)
      for (int p = 0; p < n2; ++p) {
        // sum is entry (p, q) of Z D Z^H over the kept columns; leaving out the zero eigenvalues
        // loses nothing, as they add nothing to L. dot is the overlap of columns p and q.
        cplx sum(0.0, 0.0), dot(0.0, 0.0);
        for (int k = 0; k < mm.nnzjac; ++k)
          sum += mm.zmatjac(p + 1, k + 1) * mm.dvaljac(k + 1) * std::conj(mm.zmatjac(q + 1, k + 1));
        rec = std::max(rec, std::abs(sum - L[p + static_cast<size_t>(q) * n2]));
        // Only kept columns are orthonormal. Those behind nnzjac are set to zero, and their
        // overlap with themselves would be 0 instead of 1.
        if (p < mm.nnzjac && q < mm.nnzjac) {
          for (int k = 0; k < n2; ++k) dot += std::conj(mm.zmatjac(k + 1, p + 1)) * mm.zmatjac(k + 1, q + 1);
          orth = std::max(orth, std::abs(dot - (p == q ? 1.0 : 0.0)));
        }
      }
    EXPECT_LT(rec, 1e-12) << m;
    EXPECT_LT(orth, 1e-12) << m;
    // The layout that the block solve relies on: nonzero eigenvalues first, in ascending order,
    // then zeros with zero columns. A loop over the first nnzjac columns therefore covers
    // everything that counts.
    for (int k = 1; k <= n2; ++k) {
      if (k <= mm.nnzjac) {
        EXPECT_GT(std::fabs(mm.dvaljac(k)), 1e-12);
        if (k > 1) {
          EXPECT_LE(mm.dvaljac(k - 1), mm.dvaljac(k));
        }
      } else {
        EXPECT_EQ(mm.dvaljac(k), 0.0);
        for (int p = 1; p <= n2; ++p) ASSERT_EQ(mm.zmatjac(p, k), cplx(0.0, 0.0));
      }
    }
  }
}

// The suggestion is the larger of two scales, the gap of L and sqrt((ntier - 1) * cb); a value
// read from the deck replaces it. With ntier = 9 and cb = 40 the coupling scale is sqrt(320),
// about 17.9; with ntier = 1 it is 0 and the gap alone decides.
TEST(JacobiPrelude, ShiftSuggestedOrRead) {
  struct Case {
    std::string name, deck;
    bool flat;   // H proportional to the identity
    int ntier;
    double cb;
    double want;  // < 0: the gap of L; otherwise in deck units
  };
  const std::vector<Case> cases = {
      {"coupling scale wins", "", false, 9, 40.0, std::sqrt(8 * 40.0) * hbar},
      {"gap wins", "", false, 2, 1e-4, -1},
      {"single tier: gap alone", "", false, 1, 40.0, -1},
      {"flat H: coupling scale", "", true, 3, 2.0, std::sqrt(2 * 2.0) * hbar},
      {"read from the deck", "&jacobi lread_jacobi = T, e_jacobi = 0.25 /", false, 3, 2.0, 0.25},
      {"e_jacobi unused without lread_jacobi", "&jacobi e_jacobi = -3.0 /", true, 3, 2.0,
       std::sqrt(2 * 2.0) * hbar},
  };
  for (const auto& c : cases) {
    BlockSystem b(3, 2, 5);
    if (c.flat) {
      std::fill(b.H.begin(), b.H.end(), cplx(0.0, 0.0));
      // H = 0.7 times the identity commutes with everything, so L is zero, no eigenvalue is kept
      // and the gap is 0. Only the coupling scale is left to give a shift.
      for (int k = 0; k < 3; ++k) b.H[k + 3 * k] = 0.7;
    }
    Fixture f(std::move(b), c.deck, c.cb, c.ntier);
    ReportCapture cap;
    prelude_jacobi(f.s);
    const auto& mm = f.s.matmod;
    // The gap here is the spread of the kept spectrum, last minus first, which works because the
    // eigenvalues are sorted. Fewer than two of them give 0.
    const double gap = mm.nnzjac >= 2 ? mm.dvaljac(mm.nnzjac) - mm.dvaljac(1) : 0.0;
    if (c.flat) {
      EXPECT_EQ(mm.nnzjac, 0) << c.name;
    }
    // Deck units are divided by hbar to get the internal unit of ejac; the gap, taken from
    // dvaljac, is already in that unit.
    const double want = c.want < 0 ? gap : c.want / hbar;
    EXPECT_NEAR(mm.ejac, want, 1e-12 * want) << c.name;
    const std::string out = cap.str();
    EXPECT_NE(out.find(report_line(true, "prelude_jacobi: gap of system Liouvillian ", gap * hbar)),
              std::string::npos)
        << c.name << out;
    // The suggestion is reported even when the deck overrides it; the second line appears only if
    // the value was really read. The last case also shows that a negative e_jacobi does no harm
    // while lread_jacobi is unset.
    EXPECT_EQ(count(out, "prelude_jacobi: suggested ejac"), 1) << c.name;
    EXPECT_EQ(count(out, "prelude_jacobi: ejac read from input"), c.deck.find("lread") != std::string::npos ? 1 : 0);
  }
}

// The shift must be strictly positive, so zero is refused with the same line as a negative value.
// In the first case both scales vanish: H = 0 has no gap and ntier = 1 makes the factor ntier - 1
// zero.
TEST(JacobiPrelude, RefusesWhatItCannotSetUp) {
  struct Case {
    std::string name, deck;
    int ntier, igs;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no shift at all", "", 1, 0, "prelude_jacobi: error, negative ejac "},
      {"negative shift read", "&jacobi lread_jacobi = T, e_jacobi = -1.0 /", 3, 0,
       "prelude_jacobi: error, negative ejac "},
      {"zero shift read", "&jacobi lread_jacobi = T, e_jacobi = 0.0 /", 3, 0,
       "prelude_jacobi: error, negative ejac "},
      {"unknown igroundsteady", "", 3, 2, "prelude_jacobi: error! unknown igroundsteady "},
  };
  for (const auto& c : cases) {
    BlockSystem b(2, 2, 3);
    std::fill(b.H.begin(), b.H.end(), cplx(0.0, 0.0));  // no gap
    Fixture f(std::move(b), c.deck, 1.0, c.ntier);
    f.s.flagflow.igroundsteady = c.igs;
    testing::expect_stop([&] { prelude_jacobi(f.s); }, {c.line});
  }
  // a positive shift from the deck rescues the case without any other
  BlockSystem b(2, 2, 3);
  // The same hopeless set-up as the first case above, no gap and a single tier, so the accepted
  // shift can come only from the deck.
  std::fill(b.H.begin(), b.H.end(), cplx(0.0, 0.0));
  Fixture f(std::move(b), "&jacobi lread_jacobi = T, e_jacobi = 0.5 /", 1.0, 1);
  f.prelude();
  EXPECT_NEAR(f.s.matmod.ejac, 0.5 / hbar, 1e-12);
}

// The block inverse against (ejac - gamma + iL)^-1 formed by LU.
TEST(JacobiBlockSolve, InvertsTheShiftedBlock) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m : {2, 4}) {
    Fixture f(BlockSystem(m, 2, 21u + static_cast<unsigned>(m)));
    f.prelude();
    const JacobiTables tab = jacobi_tables(f.s);
    const int n2 = m * m;
    const CV L = liouvillian(f.sys.H, m);
    for (cplx gamma : {cplx(0.0, 0.0), cplx(-1.3, 0.4), cplx(2.0, -7.0)}) {
      // M is the shifted block written out in full, iL plus ejac - gamma on the diagonal. The
      // solution is checked by multiplying it back with M, which needs no second solver and does
      // not use the eigenvectors under test.
      CV M(static_cast<size_t>(n2) * n2);
      for (int q = 0; q < n2; ++q)
        for (int p = 0; p < n2; ++p)
          M[p + static_cast<size_t>(q) * n2] = cplx(0.0, 1.0) * L[p + static_cast<size_t>(q) * n2] +
                                               (p == q ? tab.ejac - gamma : cplx(0.0, 0.0));
      CV s(static_cast<size_t>(n2)), t(s.size()), w(s.size()), uu(s.size());
      for (auto& v : s) v = cplx(u(rng), u(rng));
      jacobi_block_solve(tab, gamma, true, s.data(), t.data(), uu.data());
      // M t must give back s
      double err = 0.0;
      for (int p = 0; p < n2; ++p) {
        cplx sum(0.0, 0.0);
        for (int q = 0; q < n2; ++q) sum += M[p + static_cast<size_t>(q) * n2] * t[static_cast<size_t>(q)];
        err = std::max(err, std::abs(sum - s[static_cast<size_t>(p)]));
      }
      EXPECT_LT(err, 1e-12) << m << " " << gamma;
    }
    // ejac - gamma = 0: with the test the null-space part of s is dropped
    // and the rest divided by i lambda; without it, 1/(ejac + i lambda).
    CV s(static_cast<size_t>(n2)), t(s.size()), uu(s.size()), back(s.size());
    for (auto& v : s) v = cplx(u(rng), u(rng));
    // gamma equal to ejac makes the scalar part vanish, and M = iL is then singular: a general s
    // has no exact solution, so only its part in the range of L can be recovered.
    jacobi_block_solve(tab, cplx(tab.ejac, 0.0), true, s.data(), t.data(), uu.data());
    // i L t must be the projection of s off the null space of L
    CV proj(s.size(), cplx(0.0, 0.0));
    // Builds that recoverable part as the sum of v_k (v_k^H s) over the kept eigenvectors. Since t
    // holds the same coefficients divided by i lambda_k, applying iL must return exactly this
    // projection, up to rounding.
    for (int k = 0; k < tab.nnz; ++k) {
      cplx c(0.0, 0.0);
      for (int p = 0; p < n2; ++p) c += std::conj(tab.v[p + static_cast<size_t>(k) * n2]) * s[static_cast<size_t>(p)];
      for (int p = 0; p < n2; ++p) proj[static_cast<size_t>(p)] += c * tab.v[p + static_cast<size_t>(k) * n2];
    }
    double err = 0.0;
    for (int p = 0; p < n2; ++p) {
      cplx sum(0.0, 0.0);
      for (int q = 0; q < n2; ++q) sum += cplx(0.0, 1.0) * L[p + static_cast<size_t>(q) * n2] * t[static_cast<size_t>(q)];
      err = std::max(err, std::abs(sum - proj[static_cast<size_t>(p)]));
    }
    EXPECT_LT(err, 1e-12) << m;
  }
  // No nonzero eigenvalue: s/(ejac - gamma), and nothing at all when that
  // is 0 under the test.
  JacobiTables flat;
  // Tables filled by hand with nnz = 0 and no eigenvectors given, so the solve has to get by
  // without them; a work array of one element is enough.
  flat.nrho = 2;
  flat.nnz = 0;
  flat.ejac = 2.0;
  CV s = {1.0, cplx(0.0, 2.0), -3.0, 4.0}, t(4), uu(1);
  jacobi_block_solve(flat, cplx(-2.0, 0.0), true, s.data(), t.data(), uu.data());
  // ejac - gamma = 2 - (-2) = 4. Division by a power of two is exact in binary, which allows a
  // comparison for equality.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(t[k], s[k] / 4.0);
  jacobi_block_solve(flat, cplx(2.0, 0.0), true, s.data(), t.data(), uu.data());
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(t[k], cplx(0.0, 0.0));
}

// ------------------------------------------------------------ iteration

TEST(JacobiCycles, ConvergesToTheDirectSolutionFromAnyStart) {
  struct Case {
    int m, K;
    unsigned seed;
    std::string deck;  // the shift: suggested, or read
  };
  const std::string ejac1 = "&jacobi lread_jacobi = T, e_jacobi = 0.658211928 /";
  const std::vector<Case> cases = {{2, 3, 1, ""}, {2, 7, 9, ""}, {3, 4, 4, ejac1}, {4, 5, 1, ejac1}, {4, 6, 1, ""}};
  for (const auto& c : cases) {
    const BlockSystem sys(c.m, c.K, c.seed);
    // The reference is independent of the shift, so the cases with a suggested and a read shift
    // are held to the same kind of answer.
    const DV want = sys.direct(sys.rhs());
    // zero (trace 0), random (trace anything), and a start near the answer
    DV near = want;
    for (auto& v : near) v += 1e-3;
    const std::vector<DV> starts = {DV(want.size(), 0.0), random_vector(sys.nreal(), c.seed + 50, 3.0), near};
    for (size_t k = 0; k < starts.size(); ++k) {
      Fixture f(sys, c.deck);
      f.prelude();
      f.start(starts[k]);
      BlockSweep sw(f.sys, f.s);
      // The solver looks for the file stopst by a relative name. A fresh folder keeps one left by
      // another test from ending this run after its first sweep.
      testing::ScratchDir dir;
      ReportCapture cap;
      const SolveResult r = jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings(), f.work);
      const std::string out = cap.str();
      ASSERT_EQ(r.info, SolveInfo::converged) << c.m << " " << c.K << " start " << k << out.substr(out.size() - 400);
      EXPECT_LE(r.error, 1e-12);
      // The criterion is tested on the residual, which is formed only at sweeps 0, 50, 100 and so
      // on, so convergence can be noticed only there.
      EXPECT_EQ(r.iterations % 50, 0);
      // Sweeps are numbered from 0: a solve that converges at iteration 150 has made 151 sweeps
      // and printed 4 residual lines.
      EXPECT_EQ(sw.calls, r.iterations + 1);
      // Looser than the criterion on the residual, because the inverse of the system can magnify a
      // residual of 1e-12 into a larger error of the solution.
      EXPECT_LT(testing::max_abs_diff(want, f.x()), 1e-9) << c.m << " " << c.K << " start " << k;
      EXPECT_NE(out.find(report_line(false, "solve_jacobi: JACOBI converged after", r.iterations, " iterations")),
                std::string::npos);
      // one line per sweep, one residual line per 50 sweeps
      EXPECT_EQ(count(out, "solve_jacobi: residue norm "), r.iterations / 50 + 1);
    }
  }
}

TEST(JacobiCycles, IterationLinesAndTheirFormat) {
  const BlockSystem sys(2, 3, 1);
  Fixture f(sys);
  f.prelude();
  // The limit is the number of the last sweep, not their count: 2 allows sweeps 0, 1 and 2. With
  // no residual formed at sweeps 1 and 2, the run cannot end as converged there.
  f.s.converge.maxit0 = 2;
  f.start(DV(static_cast<size_t>(sys.nreal()), 0.0));
  BlockSweep sw(f.sys, f.s);
  testing::ScratchDir dir;
  ReportCapture cap;
  const SolveResult r = jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings(), f.work);
  const std::string out = cap.str();
  EXPECT_EQ(r.info, SolveInfo::no_convergence);
  EXPECT_EQ(r.iterations, 2);
  // Lines: "(2x, I6, 1x, f10.6, 1x, e20.8e3)": sweep, trace (1 after the
  // trace row), change.
  for (int m = 0; m <= 2; ++m) {
    // Two blanks and a number six wide put seven blanks before a single digit; one blank and
    // 1.000000 in ten columns give three blanks before the trace. The change that follows is not
    // compared.
    const std::string head = "       " + std::to_string(m) + "   1.000000 ";
    EXPECT_NE(out.find("\n" + head), std::string::npos) << out;
  }
  EXPECT_NE(out.find(report_line(false, "solve_jacobi: JACOBI failed to converge after", 2, "iterations")),
            std::string::npos)
      << out;
}

// Each way out that leaves the iteration count at 0, told apart by the sweeps, products and
// checkpoints it costs. A limit of 0 still makes one sweep, and a stop file is honoured only after
// the sweep in progress, so both end with a usable iterate.
TEST(JacobiCycles, ExitsBeforeTheCriterion) {
  const BlockSystem sys(3, 4, 7);
  const DV want = sys.direct(sys.rhs());
  struct Case {
    std::string name;
    int32_t maxit0;
    bool stopfile;
    bool exact_start;
    SolveInfo info;
    int sweeps;
  };
  const std::vector<Case> cases = {
      {"one sweep allowed", 0, false, false, SolveInfo::no_convergence, 1},
      {"stop file", 10000, true, false, SolveInfo::stopped, 1},
      {"start meets the criterion", 10000, false, true, SolveInfo::small_start, 0},
  };
  for (const auto& c : cases) {
    Fixture f(sys);
    f.prelude();
    f.s.converge.maxit0 = c.maxit0;
    f.s.converge.crit = 1e-10;
    f.start(c.exact_start ? want : random_vector(sys.nreal(), 9, 1.0));
    BlockSweep sw(f.sys, f.s);
    // The scratch folder has to exist before the stop file is written, so that the relative name
    // falls inside it.
    testing::ScratchDir dir;
    if (c.stopfile) testing::write_file("stopst", "");
    int saved = 0;
    ReportCapture cap;
    const SolveResult r = jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings([&](const double*) { ++saved; }), f.work);
    const std::string out = cap.str();
    EXPECT_EQ(r.info, c.info) << c.name;
    EXPECT_EQ(sw.calls, c.sweeps) << c.name;
    EXPECT_EQ(r.iterations, 0) << c.name;
    if (c.info == SolveInfo::small_start) {
      EXPECT_EQ(out, report_line(true, "solve_jacobi: initial norm ", r.error) +
                         report_line(false, "solve_jacobi: initial norm smaller than criterion ", 1e-10) +
                         report_line(false, "solve_jacobi: no need to go through JACOBI process "));
      EXPECT_EQ(saved, 0);
      // One product gives the initial norm, and a start that meets the criterion needs nothing
      // more. The other exits add one for the residual after sweep 0.
      EXPECT_EQ(f.products, 1);
    } else {
      EXPECT_EQ(saved, 1) << c.name;  // the first residual improves on the random start
      EXPECT_EQ(f.products, 2) << c.name;
    }
    if (c.stopfile) {
      EXPECT_NE(out.find(report_line(false, "solve_jacobi: file stopst detected, exit from JACOBI solver") +
                         report_line(false, "solve_jacobi: JACOBI stopped after", 0, " iterations")),
                std::string::npos)
          << out;
    }
  }
}

// A diverging sweep stops the iteration with the last finite iterate.
TEST(JacobiCycles, SweepThatLeavesTheFiniteNumbersStops) {
  const BlockSystem sys(2, 3, 1);
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Fixture f(sys);
    f.prelude();
    f.start(DV(static_cast<size_t>(sys.nreal()), 0.0));
    // Wraps the normal sweep and spoils a single value in its third call. The iterates before that
    // are the normal ones, which is what makes the comparison at the end possible.
    struct Spoilt : JacobiSweep {
      BlockSweep inner;
      double bad;
      int calls = 0;
      Spoilt(const BlockSystem& s, const State& st, double b) : inner(s, st), bad(b) {}
      void sweep(const cplx* x, cplx* y) override {
        inner.sweep(x, y);
        // The third call is sweep 2, counted from 0, hence the iteration number expected below.
        // With m = 2 a block has 4 entries, so y[5] lies in block 1: the bad value is not on the
        // diagonal of block 0, where the trace is taken.
        if (++calls == 3) y[5] = bad;
      }
    } sw(f.sys, f.s, bad);
    testing::ScratchDir dir;
    ReportCapture cap;
    const SolveResult r = jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings(), f.work);
    EXPECT_EQ(r.info, SolveInfo::breakdown);
    EXPECT_EQ(r.iterations, 2);
    EXPECT_NE(cap.str().find(report_line(true, "solve_jacobi: error! the sweep gave values that are not finite at iteration ", 2)),
              std::string::npos)
        << cap.str();
    // x is the iterate of two clean sweeps
    Fixture g(sys);
    g.prelude();
    // A limit of 1 means sweeps 0 and 1, the two that came before the spoilt one.
    g.s.converge.maxit0 = 1;
    g.start(DV(static_cast<size_t>(sys.nreal()), 0.0));
    BlockSweep clean(g.sys, g.s);
    ReportCapture quiet;
    jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, clean, g.apply, g.settings(), g.work);
    // Compared for equality: both runs do the same arithmetic up to here, so any difference would
    // mean that part of the spoilt sweep got into x.
    for (int64_t k = 1; k <= sys.nreal(); ++k) ASSERT_EQ(f.x()[k - 1], g.x()[k - 1]);
  }
}

// ------------------------------------------------------------ checkpoint

DV read_checkpoint(const State& s, const std::string& name) {
  // Reads the file record by record in the order it must have: five 32-bit sizes, the 64-bit
  // number of blocks, then one record of nrho * nrho complex values per block. EXPECT is used
  // throughout because the ASSERT macros cannot return from a function with a result.
  SeqReader r(name);
  int32_t h[5];
  r.record(h[0], h[1], h[2], h[3], h[4]);
  EXPECT_EQ(h[0], s.info1.norbs);
  EXPECT_EQ(h[1], s.info1.nspin);
  EXPECT_EQ(h[2], s.info1.ncor);
  EXPECT_EQ(h[3], s.info1.ntier);
  EXPECT_EQ(h[4], s.info1.nalf);
  int64_t nunk = 0;
  r.record(nunk);
  EXPECT_EQ(nunk, s.info3.nunk);
  const int64_t nn = static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
  DV x(static_cast<size_t>(2 * nn * nunk));
  for (int64_t k = 0; k < nunk; ++k)
    r.record(std::span<cplx>(reinterpret_cast<cplx*>(x.data()) + k * nn, static_cast<size_t>(nn)));
  // Nothing may follow the last block; a file with surplus records would otherwise pass unnoticed.
  EXPECT_TRUE(r.at_end());
  return x;
}

// Stops a solve after its first sweep, checks the file against the iterate in memory, then starts
// again from the file and lets the solve converge.
TEST(JacobiCheckpoint, StopFileLeavesTheIterateInTheCheckpoint) {
  const BlockSystem sys(2, 3, 1);
  Fixture f(sys);
  f.prelude();
  f.start(random_vector(sys.nreal(), 12, 5.0));
  BlockSweep sw(f.sys, f.s);
  testing::ScratchDir dir;
  testing::write_file("stopst", "");
  ReportCapture cap;
  const SolveResult r = jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings([&](const double* x) {
    write_jacobi_checkpoint(f.s, reinterpret_cast<const cplx*>(x));
  }), f.work);
  EXPECT_EQ(r.info, SolveInfo::stopped);
  const DV saved = read_checkpoint(f.s, "variables.jac");
  // The saved numbers must agree to the last bit, so the checkpoint is the iterate that the solver
  // returned and not an earlier one.
  EXPECT_EQ(testing::max_abs_diff(saved, f.x()), 0.0);
  EXPECT_FALSE(std::filesystem::exists("variables.jac.new"));
  // It holds an iterate with unit trace, from which the solve can go on.
  cplx tr(0.0, 0.0);
  // Block 0 is stored by columns, so its diagonal is reached in steps of m + 1: entries 0 and 3
  // for m = 2. The random start had no such trace, so the 1 comes from the solve.
  for (int k = 0; k < sys.m; ++k) tr += reinterpret_cast<const cplx*>(saved.data())[k * (sys.m + 1)];
  EXPECT_NEAR(std::abs(tr - 1.0), 0.0, 1e-14);
  // Without this the second solve would find the stop file again and end after one sweep.
  std::filesystem::remove("stopst");
  f.start(saved);
  ReportCapture again;
  EXPECT_EQ(jacobi_cycles(JacobiLayout::dense(sys.m, sys.nreal()), 1.0, sw, f.apply, f.settings(), f.work).info, SolveInfo::converged);
}

// The first checkpoint is written normally and the second under a file size limit it cannot meet.
// The failure must give a warning, not a stop, and leave the first file untouched with no partial
// file beside it.
TEST(JacobiCheckpoint, FailedWriteKeepsThePreviousFile) {
  const BlockSystem sys(4, 3, 2);
  Fixture f(sys);
  testing::ScratchDir dir;
  const DV first = random_vector(sys.nreal(), 1, 1.0), second = random_vector(sys.nreal(), 2, 1.0);
  {
    ReportCapture quiet;
    write_jacobi_checkpoint(f.s, reinterpret_cast<const cplx*>(first.data()));
  }
  const std::string before = testing::read_file("variables.jac");
  // Makes sure that the limit below really bites: the data alone take 3 blocks of 16 complex
  // values, 768 bytes, and the second file is as long as the first.
  ASSERT_GT(before.size(), 400u);
  ReportCapture cap;
  {
    // The inner scope confines the limit to this one write, so that the checks after it work under
    // normal conditions.
    testing::FileSizeLimit limit(400);
    write_jacobi_checkpoint(f.s, reinterpret_cast<const cplx*>(second.data()));  // no stop
  }
  EXPECT_NE(cap.str().find("solve_jacobi: warning! checkpoint <variables.jac> not written, the previous file is kept"),
            std::string::npos)
      << cap.str();
  EXPECT_EQ(testing::read_file("variables.jac"), before);
  EXPECT_FALSE(std::filesystem::exists("variables.jac.new"));
  EXPECT_EQ(testing::max_abs_diff(read_checkpoint(f.s, "variables.jac"), first.data()), 0.0);
}

// ------------------------------------------------------------ refusals

TEST(JacobiModes, RefusedModesStopWithTheirLines) {
  struct Case {
    std::string line;
    void (*set)(State&);
    std::string meaning = "";  // the line after it
  };
  const std::vector<Case> cases = {
      {"main: error! JACOBI solver with lad=T is not available ", [](State& s) { s.adiabatic.lad = true; }},
      {"main: error! JACOBI solver with lssp=T is not available ", [](State& s) { s.perturb.lssp = true; }},
      {"solve_jacobi: lhb=T or lhf=T not available. Abort...", [](State& s) { s.hbmod.lhb = true; }},
      {"solve_jacobi: lhb=T or lhf=T not available. Abort...", [](State& s) { s.matmod.lhf = true; },
       "solve_jacobi: lhf = T of group para_hubbard builds no mean field here (lhubbard = F: the Hubbard model is "
       "not built), yet the solver refuses it: drop lhf "},
      {"solve_jacobi: ltrun_der=T not available. Abort... ", [](State& s) { s.jobinfo.ltrun_der = true; }},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, with a single flag set, so the line that appears can be due
    // only to that flag. The plain state at the end shows that nothing else is refused.
    State s;
    c.set(s);
    const std::string out = testing::stop_report([&] { check_jacobi_modes(s); });
    EXPECT_EQ(out, report_line(true, c.line) + (c.meaning.empty() ? "" : report_line(false, c.meaning)));
  }
  State plain;
  EXPECT_NO_THROW(check_jacobi_modes(plain));
}

// Covers the size limit, the accounting of memory and the release. 64 * 64 is exactly 4096, so
// nrho = 65 is the smallest size beyond the limit.
TEST(JacobiAllocation, SizeLimitAndMemoryLines) {
  State s;
  s.info1.nrho = 65;  // nrho^2 = 4225 > 4096
  s.info3.nunk = 1;
  s.matmod_omp.nthreads_omp = 1;
  int32_t ierr = -1;
  EXPECT_EQ(testing::stop_report([&] { allocate_jacobi(s, ierr); }),
            report_line(true, "allocate_jacobi: error! nrho2 > ndimbig is found ", int64_t{4225}, int32_t{4096}));

  State t;
  t.info1.nrho = 4;
  t.info3.nunk = 8;
  t.info2.mem_general = 1.5;
  t.matmod_omp.nthreads_omp = 2;
  ReportCapture cap;
  JacobiWork w = allocate_jacobi(t, ierr);
  EXPECT_EQ(ierr, 0);
  // Two vectors of 2 * 16 * 8 = 256 doubles, 4096 bytes or 0.00390625 MB. The value is exact in
  // binary, so it can be compared for equality; the total adds the 1.5 set above.
  const double mem = 2.0 * (2 * 16 * 8) * 8.0 / 1048576.0;
  EXPECT_EQ(t.info2.mem_jacobi, mem);
  EXPECT_EQ(w.size(), 2 * 16 * 8);
  EXPECT_EQ(t.tmpmatmod.jacprelude.left.extent(1), 16);
  EXPECT_EQ(cap.str(), report_line(true, " jacobi memory allocated ", mem, " MB ") +
                           report_line(false, " Total memory used       ", mem + 1.5, " MB "));
  free_jacobi(t, w);
  EXPECT_EQ(w.size(), 0);
  // the iteration refuses vectors it has no room for
  struct None : JacobiSweep {
    void sweep(const cplx*, cplx*) override {}
  } none;
  struct Zero final : RealOperator {
    int64_t size() const override { return 256; }
    void apply(const double*, double*) override {}
  } zero;
  // After free_jacobi the work has size 0 while the layout and the operator ask for 256 values, so
  // the solver has to stop on the length before it touches a vector. The empty sweep and product
  // serve only to complete the call.
  EXPECT_NE(testing::stop_report([&] { jacobi_cycles(JacobiLayout::dense(4, 256), 1.0, none, zero, SolverSettings{}, w); })
                .find("jacobi_cycles: error! jacvecs shorter than the vector"),
            std::string::npos);
}

}  // namespace
}  // namespace tirk
