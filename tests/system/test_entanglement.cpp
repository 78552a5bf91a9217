// Two-qubit measures of the two orbital spins against the Werner state.
#include <gtest/gtest.h>

#include "support/report_lines.hpp"
#include "system/qubits/entanglement.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// p |singlet><singlet| + (1 - p) I/4 on the singly occupied block (6, 7, 10, 11);
// the singlet of the two orbital spins is (|10> - |7>)/sqrt 2.
Z2 werner(double p) {
  Z2 r;
  r.allocate(16, 16);
  for (int k : {6, 7, 10, 11}) r(k, k) = (1 - p) / 4;
  r(10, 10) += p / 2;
  r(7, 7) += p / 2;
  r(7, 10) -= p / 2;
  r(10, 7) -= p / 2;
  return r;
}

TEST(Entanglement, WernerStateByBothMeasures) {
  State s;
  build_system(s, 2, 2);
  for (double p : {0.0, 0.2, 1.0 / 3.0, 0.5, 0.8, 1.0}) {
    SCOPED_TRACE(p);
    const Z2 r = werner(p);
    double c12 = -1, conc = -1;
    ReportCapture cap;
    calcc12(s, c12, r);
    calcc12p(s, conc, r);
    const double want = std::max(0.0, (3 * p - 1) / 2);
    EXPECT_NEAR(c12, want, 1e-12);
    EXPECT_NEAR(conc, want, 1e-7);
  }
}

TEST(Entanglement, TripletAndProductStates) {
  State s;
  build_system(s, 2, 2);
  Z2 r;
  r.allocate(16, 16);
  // (|10> + |7>)/sqrt 2: a triplet, maximally entangled but c12 = 0.
  r(7, 7) = r(10, 10) = r(7, 10) = r(10, 7) = 0.5;
  double c12, conc;
  ReportCapture cap;
  calcc12(s, c12, r);
  calcc12p(s, conc, r);
  EXPECT_EQ(c12, 0.0);
  EXPECT_NEAR(conc, 1.0, 1e-7);
  r.fill(0.0);
  r(6, 6) = 1.0;
  calcc12(s, c12, r);
  calcc12p(s, conc, r);
  EXPECT_EQ(c12, 0.0);
  EXPECT_NEAR(conc, 0.0, 1e-7);
  // No weight on singly occupied orbitals: no spin pair, estimate 0.
  r.fill(0.0);
  r(1, 1) = 1.0;
  calcc12(s, c12, r);
  EXPECT_EQ(c12, 0.0);
}

TEST(Entanglement, Refusals) {
  State s;
  build_system(s, 1, 2);
  Z2 r;
  r.allocate(4, 4);
  double v;
  EXPECT_EQ(stop_report([&] { calcc12(s, v, r); }),
            report_line(false, "calcc12: error entrance, lspin3d, norbs, nspin ", true, int32_t{1},
                        int32_t{2}));
  EXPECT_EQ(stop_report([&] { calcc12p(s, v, r); }),
            report_line(false, "calc12p: error entrance, norbs, nspin ", int32_t{1}, int32_t{2}));
}

}  // namespace
}  // namespace tirk
