// A real state from a deck in one call: the hierarchy, the operators, the
// Hamiltonian and the initial state that the jobs start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "io/report.hpp"
#include "main/resumejob.hpp"
#include "main/tirk.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::ScratchDir;

std::string level_deck(int init) {
  auto l = lines_of(read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks/level_bias_rk4.in"));
  l[0] = std::to_string(init);
  std::string d;
  for (const auto& x : l) d += x + "\n";
  return d;
}

std::unique_ptr<State> prepared(int init, std::string* out = nullptr) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(level_deck(init));
  ReportCapture cap;
  prepare_job(*s);
  if (out) *out = cap.str();
  return s;
}

TEST(PrepareJob, BuildsTheHierarchyHamiltonianAndInitialState) {
  ScratchDir dir;  // the coupling table leaves its cache files here
  std::string out;
  auto s = prepared(4, &out);
  const auto& m = s->matmod;
  // one spinless level (nrho 2), two leads, tier 2: one ADO per drawer of
  // one sign (half of the drawers), plus the reduced density matrix
  EXPECT_EQ(s->info1.nrho, 2);
  EXPECT_EQ(s->info3.nunk, 1 + s->info1.ndrawer / 2);
  ASSERT_TRUE(m.rho.allocated());
  EXPECT_EQ(m.rho.extent(3), s->info3.nunk);
  EXPECT_EQ(s->flagflow.igroundsteady, 2);
  EXPECT_EQ(s->flagflow.itdprop, 1);
  EXPECT_EQ(s->mainvars.init, 4);
  EXPECT_TRUE(s->debug.loutput);
  // the level starts empty: rho = |0><0|, and every ADO above it is zero
  EXPECT_EQ(m.rhosys(1, 1), cplx(1, 0));
  EXPECT_EQ(m.rhosys(2, 2), cplx(0, 0));
  for (int64_t j = 2; j <= s->info3.nunk; ++j)
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) EXPECT_EQ(m.rho(r, c, j), cplx(0, 0));
  // H = edot n with edot = 0.2 meV, as a frequency
  EXPECT_NEAR(m.hs(2, 2).real(), 0.2 / 0.658211928, 1e-12);
  EXPECT_EQ(m.hs(1, 1), cplx(0, 0));
  // the work arrays of the time loop exist
  EXPECT_EQ(s->mainvars.occup.size(), 1);
  EXPECT_EQ(s->mainvars.rho1.size(), 4);
  EXPECT_NE(out.find("  initialization done                               \n"
                     "  try to solve steady state via td propagation.     \n"),
            std::string::npos);
}

TEST(PrepareJob, JobSelectorSetsTheStationaryProblem) {
  ScratchDir dir;
  const struct {
    int init, groundsteady, tdprop;
  } cases[] = {{2, 1, 0}, {4, 2, 1}};
  for (const auto& c : cases) {
    auto s = prepared(c.init);
    EXPECT_EQ(s->flagflow.igroundsteady, c.groundsteady) << c.init;
    EXPECT_EQ(s->flagflow.itdprop, c.tdprop) << c.init;
  }
  // an unknown selector stops only after the operators and the coupling table
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(level_deck(8));
  const std::string out = testing::stop_report([&] { prepare_job(*s); });
  EXPECT_NE(out.find(" anti-commutation relation check pass! "), std::string::npos);
  EXPECT_TRUE(s->matmod.indexcoef.allocated());
  EXPECT_EQ(lines_of(out).back(), " main: error! unknown init =            8");
}

TEST(PrepareJob, TapeOfThisHierarchyGoesToTheSavedStateOfInitSix) {
  // A tape written from a prepared state with distinct ADO values; tirk
  // with init 6 reads it and saves exactly those ADOs, solving nothing.
  ScratchDir dir;
  auto s = prepared(4);
  int k = 0;
  for (auto& v : s->matmod.rho) {
    ++k;
    v = cplx(0.125 * k, -0.5 * k);
  }
  double t = 1.25;
  s->info2.dt = 0.01;
  s->resume.nresume = 500;
  {
    ReportCapture cap;
    resumejob(*s, t, 2);
  }
  const std::string tape = read_file("TAPE_1000.resume");
  const auto r = testing::run_program(TIRK_BINARY, level_deck(6), false, "OMP_NUM_THREADS=1",
                                      {{"TAPE.resume", tape}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" main: <TAPE.resume> read successfully              \n"
                       " main: tnow =    1.2500000000000000     \n"),
            std::string::npos)
      << r.out;
  const std::string sav = read_file(r.dir / "variables.sav");
  const size_t nunk = static_cast<size_t>(s->info3.nunk);
  ASSERT_EQ(sav.size(), 44 + nunk * 72);
  for (size_t j = 0; j < nunk; ++j) EXPECT_EQ(sav.substr(44 + j * 72 + 4, 64), tape.substr(44 + j * 64, 64)) << j;
  EXPECT_FALSE(fs::exists(r.dir / "curr.data"));
  EXPECT_NE(r.out.find("  calculation done!             "), std::string::npos);
  fs::remove_all(r.dir);

  // without the tape
  const auto n = testing::run_program(TIRK_BINARY, level_deck(6));
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(lines_of(n.out).back(), " main: error! cannot find <TAPE.resume>, abort ...  ");
  fs::remove_all(n.dir);
}

}  // namespace
}  // namespace tirk
