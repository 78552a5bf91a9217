// The stationary product and the time derivative are two uses of one
// generator: at the stationary Hamiltonian and lead shifts (t -> infinity)
// A x must equal dx/dt element for element, except element (1, 1) of ADO 1,
// which holds the trace of x_1 instead.  Checked over hierarchies that
// exercise every screening and every kind of coupling entry.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "support/run_program.hpp"
#include "td/calcderiv.hpp"
#include "td/rk4.hpp"
#include "../td/td_state.hpp"

namespace tirk {
namespace {

// Spin-1/2 Anderson impurity between two biased leads.
std::string anderson(int ntier, const std::string& jobinfo, const std::string& groups = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n2\n1\n2\n2\n"
    << "4.0 4.0\n0.4 0.4\n0.6 0.6\n0.3 0.3 -0.3 -0.3\n2.0\n0.01\n"
    << "&jobinfo psdjob = T " << jobinfo << " /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n"
    << "&para1 eup = -0.6 edown = -0.4 uu = 1.5 /\n"
    << groups;
  return d.str();
}

// Spinless level between two leads, eight poles.
std::string level(int ntier, const std::string& groups) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n8\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n"
    << "$spin3d lspin3d = F $end\n" << groups << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// Two spinful orbitals with off-diagonal lead correlations: nrho 16.
const char* const kOffcor =
    "4\n2\n2\n2\n2\n1\n4.0\n0.3 0.4\n0.6\n0.2 0.2\n1.0\n0.01\n&jobinfo psdjob = T /\n"
    "&specfunc skipcorr = T /\n&bathcorr offcor = T /\n&coupling readcp = T readmat = T /\n"
    "0.3 0.1\n0.1 0.4\n&field fieldtype = 0 /\n0.0 0.0\n"
    "&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 u12 = 0.5 "
    "t12 = 0.2 /\n";

// One level with a multi-exponent memory (same-tier couplings).
const char* const kPsdfff =
    "2\n3\n3\n1\n1\n1\n8.0\n0.3\n0.5\n0.0\n10.0\n0.01\n"
    "$jobinfo psdfff = T itype_fff = 2 lanahs = F $end\n$specfunc skipcorr = T $end\n$spin3d lspin3d = F $end\n"
    "$field fieldtype = -1 $end\n";

struct Case {
  const char* what;
  std::string deck;
};

std::vector<Case> cases() {
  return {
      {"default", anderson(3, "")},
      {"lomit", anderson(4, "", "&omitado lomit = T dfact_omit = 0.05 /\n")},
      {"lomit omitting nothing", anderson(3, "", "&omitado lomit = T dfact_omit = 1e-300 /\n")},
      {"lfilter at ntier 3, level", level(3, "$filter lfilter = T nfilter_count = 1 nfilter_long = 2 $end\n")},
      {"lfilter at ntier 3", anderson(3, "", "&filter lfilter = T nfilter_count = 1 nfilter_long = 1 /\n")},
      {"ltrun_der", anderson(3, "ltrun_der = T")},
      {"offcor", kOffcor},
      {"lscale", anderson(3, "lscale = T")},
      {"lsimple", anderson(4, "lsimple = T")},
      {"lsimple lwalf", anderson(4, "lsimple = T lwalf = T")},
      {"psdfff", kPsdfff},
  };
}

std::vector<cplx> random_store(int64_t size, uint64_t seed) {
  std::vector<cplx> x(static_cast<size_t>(size));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : x) v = cplx(u(g), u(g));
  return x;
}

TEST(OperatorIdentity, StationaryProductIsTheDerivativeAtInfiniteTimeWithTheTraceRow) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    State s;
    {
      ReportCapture cap;
      try {
        testing::build_state(s, c.deck);
      } catch (const StopRun&) {
        ADD_FAILURE() << cap.str();
        continue;
      }
    }
    s.matmod_omp.nthreads_omp = 2;
    // the stationary generator: Hamiltonian and lead shifts at infinite time
    s.flagflow.igroundsteady = 1;
    const int n = s.info1.nrho;
    const int64_t nn = static_cast<int64_t>(n) * n;
    const int64_t size = nn * s.info3.nunk;
    const auto x = random_store(size, 11);
    std::vector<cplx> y(x.size()), d(x.size());
    {
      ReportCapture cap;
      try {
      calc_ax_tfqmr_omp(s, n, x.data(), y.data());
      rhs_prepare(s, 1e20, x.data());
      rhs_apply(s, x.data(), d.data());
      } catch (const StopRun&) {
        ADD_FAILURE() << cap.str();
        continue;
      }
    }
    cplx tr(0.0, 0.0);
    for (int k = 0; k < n; ++k) tr += x[static_cast<size_t>(k * (n + 1))];
    EXPECT_EQ(y[0], tr);
    double big = 0.0, diff = 0.0;
    int64_t worst = 0;
    for (int64_t k = 1; k < size; ++k) {
      big = std::max(big, std::abs(d[static_cast<size_t>(k)]));
      const double e = std::abs(y[static_cast<size_t>(k)] - d[static_cast<size_t>(k)]);
      if (e > diff) {
        diff = e;
        worst = k;
      }
    }
    EXPECT_GT(big, 0.1);
    EXPECT_LE(diff, 1e-12 * big) << "ADO " << worst / nn + 1 << " element " << worst % nn;
  }
}

}  // namespace
}  // namespace tirk
