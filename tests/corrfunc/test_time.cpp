// The time mode: the first row carries the sum rule and the occupation,
// the correlation function follows the Fourier transform of the exact
// spectral function of a non-interacting level, and a run stopped by
// "stopcf" and continued from its checkpoint leaves the uninterrupted rows.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "io/fformat.hpp"
#include "stationary/stat_state.hpp"
#include "support/landauer.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::observe;
using testing::ScratchDir;
using testing::state_from_deck;
using testing::stationary_solve;
using cd = std::complex<double>;

const double kEdot = 0.25, kG[2] = {0.4, 0.6}, kW[2] = {5.0, 5.0}, kV[2] = {0.3, -0.2};

std::string deck(int ntier, const std::string& extra = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n8\n1\n1\n2\n"
    << kW[0] << " " << kW[1] << "\n" << kG[0] << " " << kG[1] << "\n0.3 0.5\n"
    << kV[0] << " " << kV[1] << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n"
    << "$para2 edot = " << kEdot << " $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n" << extra;
  return d.str();
}

// Rows of "dos.data".
std::vector<std::vector<double>> rows(const std::string& name = "dos.data") {
  std::vector<std::vector<double>> out;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> v;
    double x;
    while (l >> x) v.push_back(x);
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

std::string run_time_mode(State& s, int ntier, double dt, double tmax, const std::string& resume = "") {
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = 1;
  s.dos.ljw_dos = true;
  s.dos.lfreq_dos = false;
  s.dos.dt_dos = dt;
  s.dos.tmax_dos = tmax;
  s.deck = Deck::from_string(deck(ntier, resume));
  ReportCapture cap;
  corrfunc(s);
  return cap.str();
}

TEST(CorrfuncTime, FirstRowAndTheExactCorrelationFunction) {
  ScratchDir dir;
  auto s = state_from_deck(deck(3));
  stationary_solve(*s);
  const double n = observe(*s).nup;
  const double dt = 0.01, tmax = 2.0;
  run_time_mode(*s, 3, dt, tmax, "$resumedos lresume_cf = F $end\n");
  const auto r = rows();
  ASSERT_EQ(r.size(), 200u);
  ASSERT_EQ(r[0].size(), 7u);
  EXPECT_NEAR(r[0][0], 0.0, 1e-12);
  EXPECT_NEAR(r[0][1], 1.0, 1e-6);
  EXPECT_NEAR(r[0][2], 0.0, 1e-12);
  EXPECT_NEAR(r[0][3], n, 1e-6);
  EXPECT_NEAR(r[0][4], 0.0, 1e-12);
  EXPECT_NEAR(r[0][5], 1.0 - n, 1e-6);
  EXPECT_NEAR(r[0][6], 0.0, 1e-12);
  // R(t) = int A(E) exp(i E t / hbar) dE with the exact A of the level.
  auto a = [](double e) {
    cd sig(0.0, 0.0);
    for (int k = 0; k < 2; ++k) sig += 0.5 * kG[k] * kW[k] / (e - kV[k] + cd(0.0, kW[k]));
    return -(1.0 / (e - kEdot - sig)).imag() / M_PI;
  };
  for (size_t k : {25u, 100u, 199u}) {
    const double t = r[k][0];
    const double re = landauer::over_real_line([&](double e) { return a(e) * std::cos(e * t / hbar); }, 2.0, 1e-12);
    const double im = landauer::over_real_line([&](double e) { return a(e) * std::sin(e * t / hbar); }, 2.0, 1e-12);
    EXPECT_NEAR(r[k][1], re, 2e-5) << "t " << t;
    EXPECT_NEAR(r[k][2], im, 2e-5) << "t " << t;
  }
}

TEST(CorrfuncTime, StopFileAndCheckpointRepeatTheRows) {
  ScratchDir dir;
  // six steps short enough for the fastest pole (a step of 0.05 makes RK4
  // grow without bound here, which the job refuses)
  const double dt = 0.01, tmax = 0.06;
  std::vector<std::vector<double>> whole;
  {
    auto s = state_from_deck(deck(2));
    stationary_solve(*s);
    const std::string out = run_time_mode(*s, 2, dt, tmax, "$resumedos nresume_cf = 4 $end\n");
    whole = rows();
    ASSERT_EQ(whole.size(), 6u);
    // a checkpoint after step 4 only
    const size_t at = out.find(list_directed(out_values("resume_cf: TAPE.resume_cf updated at tt = ", dt + dt + dt + dt)));
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("updated at", at + 60), std::string::npos);
  }
  std::filesystem::remove("TAPE.resume_cf");
  {
    std::ofstream("stopcf").put('\n');
    auto s = state_from_deck(deck(2));
    stationary_solve(*s);
    const std::string out = run_time_mode(*s, 2, dt, tmax, "$resumedos lresume_cf = F $end\n");
    EXPECT_NE(out.find("corrfunc: STOPCF detected. calculation terminates "), std::string::npos);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists("TAPE.resume_cf"));
    std::filesystem::remove("stopcf");
  }
  {
    auto s = state_from_deck(deck(2));
    stationary_solve(*s);
    const std::string out = run_time_mode(*s, 2, dt, tmax, "$resumedos icont_cf = 1 nresume_cf = 100 $end\n");
    EXPECT_NE(out.find("initialize_cf: resume from a previous td job for dos "), std::string::npos);
    // the row at t = 0 of the stopped run, then the rows from the tape's time
    const auto cont = rows();
    ASSERT_EQ(cont.size(), whole.size());
    for (size_t k = 0; k < cont.size(); ++k) EXPECT_EQ(cont[k], whole[k]) << "row " << k;
  }
  {
    // a tape of another orbital is refused
    auto s = state_from_deck(deck(2));
    stationary_solve(*s);
    s->dos.ljw_dos = false;
    s->dos.iorbs_dos = 1;
    s->dos.ispin_dos = 1;
    s->dos.lfreq_dos = false;
    s->dos.dt_dos = dt;
    s->dos.tmax_dos = tmax;
    s->deck = Deck::from_string(deck(2, "$resumedos icont_cf = 1 $end\n"));
    ReportCapture cap;
    EXPECT_THROW(corrfunc(*s), StopRun);
    EXPECT_NE(cap.str().find("resume_cf: error reading line 5 of TAPE.resume_cf"), std::string::npos);
  }
}

}  // namespace
}  // namespace tirk
