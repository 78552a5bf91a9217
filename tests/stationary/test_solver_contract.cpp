// What every stationary solver shares: the settings decide the stop file
// (its name, or none at all), and the result carries the criterion the
// solve was held to, from which the main program alone decides convergence
// and the exit status.  Run on a small block system with each solver's own
// workspace, nothing of a run's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io/report.hpp"
#include "stationary/bicg.hpp"
#include "stationary/block_system.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::BlockSystem;
using testing::DV;

struct BlockOperator final : RealOperator {
  const BlockSystem& sys;
  explicit BlockOperator(const BlockSystem& s) : sys(s) {}
  int64_t size() const override { return sys.nreal(); }
  void apply(const double* x, double* y) override { sys.real_product(x, y); }
};

struct BlockBicg final : BicgProduct {
  const DV& M;
  int64_t n;
  BlockBicg(const DV& m, int64_t n_) : M(m), n(n_) {}
  int64_t size() const override { return n; }
  void apply(const double* x, double* y) override {
    for (int64_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int64_t j = 0; j < n; ++j) sum += M[static_cast<size_t>(i + j * n)] * x[j];
      y[i] = sum;
    }
  }
  void apply_transpose(const double* x, double* y) override {
    for (int64_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int64_t i = 0; i < n; ++i) sum += M[static_cast<size_t>(i + j * n)] * x[i];
      y[j] = sum;
    }
  }
};

// A sweep that keeps the iterate: the iteration runs on to its limit.
struct SameSweep final : JacobiSweep {
  int64_t n;
  explicit SameSweep(int64_t n_) : n(n_) {}
  void sweep(const cplx* x, cplx* y) override { std::copy(x, x + n, y); }
};

enum class Solver { tfqmr, bicg, jacobi };

SolveResult run(Solver which, const BlockSystem& sys, const SolverSettings& set) {
  const int64_t n = sys.nreal();
  const DV b = sys.rhs();
  DV x0(static_cast<size_t>(n), 0.0);
  for (int k = 0; k < sys.m; ++k) x0[static_cast<size_t>(2 * k * (sys.m + 1))] = 1.0 / sys.m;
  BlockOperator op(sys);
  ReportCapture quiet;
  switch (which) {
    case Solver::tfqmr: {
      TfqmrWork q;
      q.allocate(n, 9);
      for (int64_t k = 0; k < n; ++k) q(k + 1, 2) = b[static_cast<size_t>(k)];
      return tfqmr_iterate(op, q, set);
    }
    case Solver::bicg: {
      const DV M = sys.dense();
      BlockBicg a(M, n);
      BicgWork work(n);
      DV x = x0;
      return bicg_cycles(a, b.data(), x.data(), set, work, [](const double*) { return std::pair{0.0, 0.0}; },
                         false);
    }
    case Solver::jacobi: {
      JacobiWork work(n);
      std::copy(x0.begin(), x0.end(), work.x());
      SameSweep sweep(n / 2);
      return jacobi_cycles(JacobiLayout::dense(sys.m, n), 1.0, sweep, op, set, work);
    }
  }
  return {};
}

TEST(SolverContract, TheSettingsNameTheStopFileAndTheResultCarriesTheCriterion) {
  struct Case {
    const char* what;
    const char* stop_file;  // the settings' (null: none)
    const char* present;    // the file in the folder
    bool stops;
  };
  const std::vector<Case> cases = {
      {"default name", "stopst", "stopst", true},
      {"own name", "stop_solver", "stop_solver", true},
      {"own name, only stopst present", "stop_solver", "stopst", false},
      {"no stop file", nullptr, "stopst", false},
  };
  const BlockSystem sys(2, 3, 1);
  for (const Solver which : {Solver::tfqmr, Solver::bicg, Solver::jacobi}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", solver " + std::to_string(static_cast<int>(which)));
      testing::ScratchDir dir;
      testing::write_file(c.present, "");
      SolverSettings set;
      set.maxit0 = 4;
      set.crit = 1e-30;  // out of reach: only the stop file or the limit ends it
      set.stop_file = c.stop_file;
      const SolveResult r = run(which, sys, set);
      EXPECT_EQ(r.info == SolveInfo::stopped, c.stops) << static_cast<int>(r.info);
      // the main program's test reads the criterion from the result
      EXPECT_EQ(r.crit, 1e-30);
      EXPECT_FALSE(r.within_crit());
      EXPECT_GT(r.error, 0.0);
    }
  }
}

}  // namespace
}  // namespace tirk
