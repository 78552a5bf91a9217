// The impurity model on a state read from a whole deck: the deck reader's
// linewidths and temperatures reach the Kondo estimates and the Boltzmann
// state, the drive groups reach the time-dependent part.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "main/jobswitches.hpp"
#include "reservoir/evaluatepara.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "system/system.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

std::string example_deck() {
  std::ifstream f(TIRK_SOURCE_DIR "/tests/decks/single_level_bias.in");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(FromDeck, AndersonImpurityFromTheExampleDeck) {
  const std::string deck = example_deck();
  ScratchDir dir;  // the deck reader writes its correlation check here
  State s;
  s.deck = Deck::from_string(deck + "&para1 eup = -0.4, edown = -0.4, uu = 0.8 /\n" +
                             "&dfield5 egate = 0.3, ton_gate = 1.0, toff_gate = 2.0 /\n" +
                             "&spin3d lspin3d = F /\n");
  std::string out;
  {
    ReportCapture cap;
    read_jobinfo(s);
    resolve_pole_scheme(s);
    check_jobinfo(s);
    read_units(s);
    evaluatepara(s);
    out = cap.str();
  }
  ASSERT_EQ(s.info1.nrho, 4);
  const int n = 4;
  {
    ReportCapture cap;
    buildoperator(s);
    checkanticomm(s);
    arrangeoperator(s);
  }
  s.matmod.rho.allocate(n, n, 1);
  s.matmod.rho(1, 1, 1) = 1.0;
  s.matmod.lprths = true;
  ReportCapture cap;
  Z2 rho1;
  rho1.allocate(n, n);
  calchs(s, rho1);
  // Kondo estimates from the summed linewidth of the two leads: Gamma = 0.2.
  const double d = 0.1, u = 0.8, pi = 3.14159265358979323846;
  const double tsym = std::sqrt(u * d / 2) * std::exp(pi * d / (2 * u) - pi * u / (8 * d));
  const auto pos = cap.str().find(" Symmetric Anderson Kondo temperature              = ");
  ASSERT_NE(pos, std::string::npos) << cap.str();
  EXPECT_NEAR(std::stod(cap.str().substr(pos + 53)), tsym, 1e-12 * tsym);

  // Boltzmann state at the temperature of lead 1 (kT = 0.1 in the deck's unit).
  s.jobinfo.lanahs = true;
  s.guess0.lbzman = true;
  analyze_hs(s, s.matmod.hs);
  const double e[4] = {0.0, -0.4, -0.4, 0.0};  // -0.4 - 0.4 + 0.8
  double z = 0;
  for (double x : e) z += std::exp(-x / 0.1);
  for (int q = 1; q <= n; ++q)
    EXPECT_NEAR(s.matmod.rho(q, q, 1).real(), std::exp(-e[q - 1] / 0.1) / z, 1e-12);

  // The gate window of group dfield5 drives the charge (a fixed model has
  // fixdot T; the drive acts once the model allows it).
  s.eparat.fixdot = false;
  calcdhs(s, 1.5);
  EXPECT_NEAR(s.matmod.dhs(4, 4).real() * kHbar, 2 * 0.3, 1e-12);
  calcdhs(s, 2.5);
  EXPECT_EQ(s.matmod.dhs(4, 4), cplx(0.0));
}

}  // namespace
}  // namespace tirk
