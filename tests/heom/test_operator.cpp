// The hierarchy operator's own guarantees: a product called by all threads
// of a team gives the bits of the same product called from serial code, and
// a hierarchy whose second tier is filtered couples ADO 1 only to the
// tier-2 ADOs it holds (a finite, conserved current).
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../stationary/stat_state.hpp"
#include "assembly/job_operator.hpp"
#include "io/report.hpp"
#include "td/calcderiv.hpp"

namespace tirk {
namespace {

const char* const kAnderson =
    "2\n3\n2\n1\n2\n2\n4.0 4.0\n0.4 0.4\n0.6 0.6\n0.3 0.3 -0.3 -0.3\n2.0\n0.01\n"
    "&jobinfo psdjob = T ltrun_der = T /\n&specfunc skipcorr = T /\n&field fieldtype = 0 /\n"
    "1.0 1.0 1.0 1.0\n&para1 eup = -0.6 edown = -0.4 uu = 1.5 /\n";

// The deck of a spinless level whose second (and last) tier keeps only the
// terms of the two longest memories.
const char* const kFilteredTier2 =
    "2\n2\n8\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    "$filter lfilter = T nfilter_count = 1 nfilter_long = 2 $end\n$field fieldtype = 0 $end\n1.0 1.0\n";

std::vector<double> random_reals(int64_t n) {
  std::vector<double> x(static_cast<size_t>(n));
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : x) v = u(g);
  return x;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(HeomOperator, ProductsInsideATeamEqualTheSerialOnes) {
  auto s = testing::state_from_deck(kAnderson, 2);
  ReportCapture quiet;
  heom::StationaryProduct a(*s);
  const auto x = random_reals(a.size());
  std::vector<double> serial(x.size()), team(x.size(), std::nan(""));
  a.apply(x.data(), serial.data());
  for (const int nt : {1, 2, 3}) {
    std::fill(team.begin(), team.end(), std::nan(""));
#pragma omp parallel num_threads(nt)
    {
      a.apply(x.data(), team.data());
      // y is complete for every thread once apply returns
#pragma omp single
      EXPECT_TRUE(same_bits(serial, team)) << "stationary, team of " << nt;
    }
  }

  // the time derivative likewise, with its fused update
  const int64_t nc = a.size() / 2;
  const auto* xc = reinterpret_cast<const cplx*>(x.data());
  std::vector<cplx> d1(static_cast<size_t>(nc)), d2(static_cast<size_t>(nc));
  std::vector<cplx> acc1(static_cast<size_t>(nc), cplx(1.0, 0.5)), acc2 = acc1;
  rhs_prepare(*s, 0.3, xc);
  RhsFuse f1;
  f1.acc = acc1.data();
  f1.wacc = 0.25;
  rhs_apply(*s, xc, d1.data(), &f1);
  RhsFuse f2 = f1;
  f2.acc = acc2.data();
#pragma omp parallel num_threads(3)
  rhs_apply(*s, xc, d2.data(), &f2);
  EXPECT_EQ(std::memcmp(d1.data(), d2.data(), d1.size() * sizeof(cplx)), 0);
  EXPECT_EQ(std::memcmp(acc1.data(), acc2.data(), acc1.size() * sizeof(cplx)), 0);
}

// The derivative of one random store on the hierarchy of a deck.
std::vector<cplx> derivative_of(const std::string& deck, int64_t& nunk) {
  auto s = testing::state_from_deck(deck, 2);
  ReportCapture quiet;
  nunk = s->info3.nunk;
  const int64_t n = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * nunk;
  const auto xr = random_reals(2 * n);
  const auto* x = reinterpret_cast<const cplx*>(xr.data());
  std::vector<cplx> d(static_cast<size_t>(n));
  rhs_prepare(*s, 0.4, x);
  rhs_apply(*s, x, d.data());
  return d;
}

TEST(HeomOperator, ScreeningThatKeepsEverythingChangesNoBit) {
  // lomit with a threshold below every product of couplings keeps every
  // ADO and every entry: the derivative must be the plain one, bit for bit
  std::string plain = kAnderson, omit = kAnderson;
  omit += "&omitado lomit = T dfact_omit = 1e-300 /\n";
  int64_t n1 = 0, n2 = 0;
  const auto a = derivative_of(plain, n1), b = derivative_of(omit, n2);
  ASSERT_EQ(n1, n2);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)), 0);
}

TEST(HeomOperator, AFilterOnTheSecondTierIsRefusedAtSetUp) {
  // Filtering tier 2 would leave ADO 1 coupled to two fast memory terms
  // only: the stationary problem is singular and the solver's result was
  // NaN or nonsense, saved and reported with status 0.
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(kFilteredTier2);
  ReportCapture cap;
  testing::ScratchDir dir;
  try {
    prepare_job(*s);
    ADD_FAILURE() << "not refused";
  } catch (const StopRun& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(cap.str().find("lfilter=T with ntier = 2 would filter ADO 1's own coupling to the leads"),
            std::string::npos)
      << cap.str();

  // at ntier 3 the same filter thins the top tier only: every ADO 1 partner
  // is in the store, and the current is conserved
  std::string deck3 = kFilteredTier2;
  deck3[2] = '3';
  auto s3 = testing::state_from_deck(deck3);
  for (int32_t d = 1; d <= s3->info1.ndrawer; ++d) {
    const int64_t p = s3->matmod.ado1_partner(d);
    EXPECT_TRUE(p != 0 && std::abs(p) >= s3->matmod.nfirst(2) && std::abs(p) <= s3->matmod.nlast(2)) << d;
  }
  testing::stationary_solve(*s3, 1e-11);
  const auto o = testing::observe(*s3);
  EXPECT_GT(std::abs(o.j11), 1e3);
  EXPECT_LT(std::abs(o.j11 + o.j21), 1e-9 * std::abs(o.j11));
}

}  // namespace
}  // namespace tirk
