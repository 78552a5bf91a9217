// The BiCG iteration with real coefficients on small real-linear block
// systems against a direct solve, its breakdown test (nothing non-finite
// leaves it, the last finite iterate is kept), its other exits and lines,
// the allocation and the modes it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/bicg.hpp"
#include "stationary/block_system.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::BlockSystem;
using testing::DV;
using testing::report_line;

// A product given as functions on real vectors.
class FnProduct : public BicgProduct {
 public:
  using Fn = std::function<void(const double*, double*)>;
  FnProduct(int64_t n, Fn a, Fn at) : n_(n), a_(std::move(a)), at_(std::move(at)) {}
  int64_t size() const override { return n_; }
  void apply(const double* x, double* y) override {
    ++calls;
    a_(x, y);
  }
  void apply_transpose(const double* x, double* y) override {
    ++tcalls;
    at_(x, y);
  }
  int calls = 0, tcalls = 0;

 private:
  int64_t n_;
  Fn a_, at_;
};

// A real matrix as a product and its transpose.
FnProduct dense_product(const DV& M, int64_t n) {
  return FnProduct(
      n,
      [&M, n](const double* x, double* y) {
        for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
        for (int64_t j = 0; j < n; ++j)
          for (int64_t i = 0; i < n; ++i) y[i] += M[static_cast<size_t>(i + j * n)] * x[j];
      },
      [&M, n](const double* x, double* y) {
        for (int64_t j = 0; j < n; ++j) {
          double sum = 0.0;
          for (int64_t i = 0; i < n; ++i) sum += M[static_cast<size_t>(i + j * n)] * x[i];
          y[j] = sum;
        }
      });
}

// BiCG settings and work vectors for n reals.
struct Fixture {
  SolverSettings set;
  BicgWork work;
  bool two_spins;
  explicit Fixture(int64_t n, int32_t nspin = 1, int32_t maxit0 = 10000, double crit = 1e-11)
      : work(n), two_spins(nspin == 2) {
    set.maxit0 = maxit0;
    set.crit = crit;
  }
};

BicgOccupations no_occupations() {
  return [](const double*) { return std::pair{0.25, 0.75}; };
}

DV random_vector(size_t n, unsigned seed, double scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  DV v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// Block 1 = identity / m, the rest 0.
DV normalised_start(int m, int64_t n) {
  DV x(static_cast<size_t>(n), 0.0);
  for (int k = 0; k < m; ++k) x[static_cast<size_t>(2 * k * (m + 1))] = 1.0 / m;
  return x;
}

bool all_finite(const DV& x) {
  for (double v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

TEST(BicgCycles, ConvergesToTheDirectSolutionFromAnyStart) {
  struct Case {
    int m, K;
    unsigned seed;
  };
  for (const Case& c : {Case{2, 3, 1}, Case{2, 7, 9}, Case{3, 4, 4}, Case{4, 6, 1}}) {
    const BlockSystem sys(c.m, c.K, c.seed);
    const int64_t n = sys.nreal();
    const DV M = sys.dense(), b = sys.rhs(), want = sys.direct(b);
    // A normalised start and a random one.  (From x = 0 the residual is the
    // trace row alone, and its first pass leaves <s, r> = 0: the
    // commutator has no diagonal, so a breakdown, as the next test shows.)
    for (const DV& x0 : {normalised_start(c.m, n), random_vector(static_cast<size_t>(n), c.seed, 2.0)}) {
      Fixture f(n, 1, 10000, 1e-11);
      FnProduct a = dense_product(M, n);
      DV x = x0;
      ReportCapture cap;
      const SolveResult r = bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
      const std::string out = cap.str();
      ASSERT_EQ(r.info, SolveInfo::converged) << c.m << " " << c.K << "\n" << out.substr(out.size() > 600 ? out.size() - 600 : 0);
      EXPECT_LE(r.error, 1e-11);
      EXPECT_LT(testing::max_abs_diff(want, x.data()), 1e-8) << c.m << " " << c.K;
      // one product of each kind per pass, the start product, and one per
      // true residual (the convergence of the recursion is confirmed)
      EXPECT_GE(count(out, "solvebicg: true residual "), 1);
      EXPECT_EQ(a.calls, r.iterations + 2 + count(out, "solvebicg: true residual "));
      EXPECT_EQ(a.tcalls, r.iterations + 1);
      EXPECT_EQ(count(out, "\n" + std::string(6 - std::to_string(r.iterations).size(), ' ') +
                               std::to_string(r.iterations) + "  "),
                1);
      EXPECT_NE(out.find(report_line(true, " converged, final norm ", r.error)), std::string::npos);
    }
  }
}

// Breakdowns: sigma = <f, A d> = 0 (a skew-symmetric A), rho = <s, r> = 0
// after one pass, and products that return non-finite values.  The
// iteration stops with its lines, x keeps its last finite value.
TEST(BicgCycles, BreakdownStopsWithTheLastFiniteIterate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    DV M;  // n x n, column-major
    int bad_call, bad_tcall;  // 1-based call whose result is spoilt, 0: none
    double bad_value;
    int32_t at;      // iteration reported
    int good_passes;  // passes whose step x keeps
  };
  const int n = 4;
  DV skew(16, 0.0), mixed(16, 0.0);
  {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i) {
        const double v = u(rng);
        skew[static_cast<size_t>(i + j * n)] = v;
        skew[static_cast<size_t>(j + i * n)] = -v;
      }
    for (auto& v : mixed) v = u(rng);
    for (int k = 0; k < n; ++k) mixed[static_cast<size_t>(k + k * n)] += 3.0;
  }
  // [[1, 0], [1, 1]] in the leading 2 x 2 block, 1 on the rest of the
  // diagonal: from x = 0, b = e_1 the first pass leaves s = 0, so rho = 0.
  DV lower(16, 0.0);
  lower[0] = 1.0;
  lower[1] = 1.0;
  lower[5] = 1.0;
  lower[10] = 1.0;
  lower[15] = 1.0;
  const std::vector<Case> cases = {
      {"sigma = 0", skew, 0, 0, 0.0, 0, 0},
      {"rho = 0", lower, 0, 0, 0.0, 1, 1},
      {"NaN from the first direction", mixed, 2, 0, nan, 0, 0},
      {"infinity from the second direction", mixed, 3, 0, inf, 1, 1},
      {"NaN from the transpose", mixed, 0, 1, nan, 1, 1},
  };
  for (const auto& c : cases) {
    // reference: the same passes without the fault
    auto run = [&](int32_t maxit0, bool spoil, DV& x, std::string& out) {
      Fixture f(n, 1, maxit0, 1e-14);
      FnProduct plain = dense_product(c.M, n);
      int calls = 0, tcalls = 0;
      FnProduct a(
          n,
          [&](const double* v, double* y) {
            plain.apply(const_cast<double*>(v), y);
            if (spoil && ++calls == c.bad_call) y[2] = c.bad_value;
          },
          [&](const double* v, double* y) {
            plain.apply_transpose(const_cast<double*>(v), y);
            if (spoil && ++tcalls == c.bad_tcall) y[1] = c.bad_value;
          });
      DV b(static_cast<size_t>(n), 0.0);
      b[0] = 1.0;
      x.assign(static_cast<size_t>(n), 0.0);
      ReportCapture cap;
      const SolveResult r = bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
      out = cap.str();
      return r;
    };
    DV x, ref;
    std::string out, refout;
    const SolveResult r = run(10000, true, x, out);
    EXPECT_EQ(r.info, SolveInfo::breakdown) << c.name << "\n" << out;
    EXPECT_EQ(r.iterations, c.at) << c.name;
    EXPECT_TRUE(all_finite(x)) << c.name;
    EXPECT_TRUE(std::isfinite(r.error)) << c.name;
    EXPECT_NE(out.find(report_line(true, "solvebicg: error! BICG breakdown at iteration ", c.at)), std::string::npos)
        << c.name << "\n" << out;
    EXPECT_NE(out.find("solvebicg: iteration stopped, the last finite iterate is kept "), std::string::npos);
    if (c.good_passes == 0) {
      EXPECT_EQ(x, DV(static_cast<size_t>(n), 0.0)) << c.name;
    } else {
      run(c.good_passes - 1, false, ref, refout);  // maxit0 = passes - 1: that many passes
      EXPECT_EQ(x, ref) << c.name;
    }
  }
}

TEST(BicgCycles, ZeroStartOfTheStationaryProblemBreaksDownCleanly) {
  const BlockSystem sys(3, 4, 4);
  const int64_t n = sys.nreal();
  const DV M = sys.dense(), b = sys.rhs();
  Fixture f(n);
  FnProduct a = dense_product(M, n);
  DV x(static_cast<size_t>(n), 0.0);
  ReportCapture cap;
  const SolveResult r = bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
  EXPECT_EQ(r.info, SolveInfo::breakdown) << cap.str();
  EXPECT_EQ(r.iterations, 1);
  EXPECT_TRUE(all_finite(x));
  // The one pass made x = alpha d with alpha = 1, d = e (trace row); its
  // true residual is above the start's, |b| = 1, so the start is handed on.
  EXPECT_EQ(r.kept, KeptState::start);
  EXPECT_EQ(r.error, 1.0);
  EXPECT_EQ(x, DV(static_cast<size_t>(n), 0.0));
}

TEST(BicgCycles, OtherExitsAndTheirLines) {
  const BlockSystem sys(2, 3, 1);
  const int64_t n = sys.nreal();
  const DV M = sys.dense(), b = sys.rhs(), want = sys.direct(b);
  {
    // maxit0 = 0: exactly one pass, the limit reported as 1
    Fixture f(n, 1, 0);
    FnProduct a = dense_product(M, n);
    DV x = normalised_start(sys.m, n);
    ReportCapture cap;
    const SolveResult r = bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
    EXPECT_EQ(r.info, SolveInfo::no_convergence);
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(a.calls, 3);  // the start, the pass, the true residual of its iterate
    EXPECT_NE(cap.str().find(report_line(true, " error! maxit0 reached without convergency ", 1)), std::string::npos)
        << cap.str();
  }
  {
    // a start that meets the criterion: no pass, x untouched
    Fixture f(n, 1, 10000, 1e-8);
    FnProduct a = dense_product(M, n);
    DV x = want;
    ReportCapture cap;
    const SolveResult r = bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
    EXPECT_EQ(r.info, SolveInfo::small_start);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(x, want);
    EXPECT_EQ(cap.str(), report_line(false, "solvebicg: initial norm ", r.error) +
                             report_line(false, "solvebicg: initial norm is smaller than criterion", 1e-8));
  }
  // The iteration line: k and five numbers with one spin, eight with two.
  for (int32_t nspin : {1, 2}) {
    Fixture f(n, nspin, 0);
    FnProduct a = dense_product(M, n);
    DV x = normalised_start(sys.m, n);
    ReportCapture cap;
    bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins);
    std::istringstream lines(cap.str());
    std::string line;
    int found = 0;
    while (std::getline(lines, line)) {
      if (line.rfind("     0  ", 0) != 0) continue;
      ++found;
      std::istringstream items(line);
      std::vector<std::string> v;
      for (std::string w; items >> w;) v.push_back(w);
      ASSERT_EQ(v.size(), nspin == 1 ? 6u : 9u) << line;
      EXPECT_EQ(v[4], "0.2500E+00") << line;
      if (nspin == 2) {
        EXPECT_EQ(v[5], "0.7500E+00") << line;
      }
    }
    EXPECT_EQ(found, 1);
  }
}

TEST(BicgCycles, WorkVectorsShorterThanTheProductAreRefused) {
  Fixture f(6);
  DV M(64, 0.0);
  FnProduct a = dense_product(M, 8);
  DV b(8, 1.0), x(8, 0.0);
  const std::string out = testing::stop_report([&] { bicg_cycles(a, b.data(), x.data(), f.set, f.work, no_occupations(), f.two_spins); });
  EXPECT_NE(out.find("bicg_cycles: error! work vectors shorter than the product"), std::string::npos);
}

TEST(BicgModes, RefusedModesStopWithTheirLines) {
  struct Case {
    std::string out;
    void (*set)(State&);
  };
  const std::vector<Case> cases = {
      {report_line(true, "main: error! BICG solver in SPARSE mode not available "),
       [](State& s) { s.jobinfo.lsparse = true; }},
      {report_line(true, "main: error! BICG solver with lad=T is not available "),
       [](State& s) { s.adiabatic.lad = true; }},
      // the quoted line, then what it means for the run (no Hubbard model here)
      {report_line(false, "solvebicg: HF with BICG does not work. Abort...") +
           report_line(false,
                       "solvebicg: lhf = T of group para_hubbard builds no mean field here (lhubbard = F: the "
                       "Hubbard model is not built), yet the solver refuses it: drop lhf "),
       [](State& s) { s.matmod.lhf = true; }},
  };
  for (const auto& c : cases) {
    State s;
    c.set(s);
    EXPECT_EQ(testing::stop_report([&] { check_bicg_modes(s); }), c.out);
  }
  State hf;
  hf.matmod.lhf = true;
  hf.matmod.lfixhs = true;  // a fixed mean-field Hamiltonian is accepted
  EXPECT_NO_THROW(check_bicg_modes(hf));
}

TEST(BicgAllocation, VectorsAndMemoryLines) {
  State s;
  s.info1.nrho = 4;
  s.info3.nunk = 10;
  s.info2.mem_general = 2.0;
  s.matmod_omp.nthreads_omp = 2;
  int32_t ierr = -1, iflag = -1;
  ReportCapture cap;
  BicgWork w = allocate_bicg(s, ierr, iflag);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iflag, 0);
  const double m1 = 10.0 * 16 * 16 / 1048576.0;
  EXPECT_EQ(s.info2.mem_bicg, 5 * m1);
  // five vectors of the dense store's reals
  EXPECT_EQ(w.size(), 2 * 160);
  EXPECT_EQ(cap.str(), report_line(true, "allocate_bicg: sk, rk, dk, fk stored in RAM ") +
                           report_line(true, " BICG memory allocated ", 5 * m1, " MB ") +
                           report_line(false, " Total memory used     ", 5 * m1 + 2.0, " MB "));
  // the transposed product reads the operator's entry list: no nrho^4
  // Liouville-space superoperators
  EXPECT_FALSE(s.auxmod.lhsrnl.allocated());
  free_bicg(s, w);
  EXPECT_EQ(w.size(), 0);
  EXPECT_FALSE(s.auxmod.lhsrnl.allocated());
}

}  // namespace
}  // namespace tirk
