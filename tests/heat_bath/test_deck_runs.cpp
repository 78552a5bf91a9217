// tirk on decks with a heat_bath group: with the bath off the run is the
// run without the group; with it on the steady state is solved with the
// bath, and the modes that would leave the bath out are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::run_program;

std::string example(const std::string& name) { return read_file(std::filesystem::path(TIRK_SOURCE_DIR "/examples") / name); }
// A small steady-state deck of the tests' own (a level at three tiers).
std::string steady_deck() { return read_file(TIRK_SOURCE_DIR "/tests/decks/single_level_bias.in"); }

// A shorter time evolution of the same deck.
std::string short_rk4() {
  std::string deck = example("level_bias_rk4.in");
  const std::string tmax = "10.0            ! tmax";
  deck.replace(deck.find(tmax), tmax.size(), "0.5             ! tmax");
  return deck;
}

TEST(HeatBathDecks, BathOffRunsAsWithoutTheGroup) {
  const std::string group = "&heat_bath lhb = F, itype_hb = 2, npade_hb = 4 /\n";
  const struct {
    std::string deck;
    std::vector<std::string> files;
  } cases[] = {
      {short_rk4(), {"curr.data", "popu.data", "variables_td.sav", "indextable.sav"}},
      {steady_deck(), {"variables.st", "variables.sav", "indextable.sav"}},
  };
  for (const auto& c : cases) {
    const auto plain = run_program(TIRK_BINARY, c.deck);
    const auto with = run_program(TIRK_BINARY, c.deck + group);
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(with.status, 0) << with.out;
    for (const auto& f : c.files) {
      SCOPED_TRACE(f);
      ASSERT_TRUE(std::filesystem::exists(plain.dir / f));
      EXPECT_EQ(read_file(with.dir / f), read_file(plain.dir / f));
    }
    EXPECT_FALSE(std::filesystem::exists(with.dir / "corr_hb.data"));
    EXPECT_FALSE(std::filesystem::exists(with.dir / "rho_hb.data"));
    EXPECT_EQ(with.out.find("prelude_hb"), std::string::npos);
    EXPECT_EQ(with.out.find("heat bath memory"), std::string::npos);
  }
}

// The steady-state deck with a weak Drude bath on its level.
std::string with_bath(const std::string& deck) {
  return deck + "&heat_bath lhb = T dinvbeta_hb = 0.1 npade_hb = 2 /\n1.0\n0.05\n";
}

TEST(HeatBathDecks, BathOnSolvesAndRestartsFromItsSavedState) {
  const std::string deck = with_bath(steady_deck());
  const auto r = run_program(TIRK_BINARY, deck);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("calc_ax_hb_omp: first entry"), std::string::npos);
  EXPECT_NE(r.out.find("solve_tfqmr: TFQMR converged after"), std::string::npos);
  for (const char* f : {"rho_hb.data", "variables.st", "variables.sav", "corr_hb.data"})
    EXPECT_TRUE(std::filesystem::exists(r.dir / f)) << f;
  // the saved fermionic and bosonic ADOs are the stationary state: a
  // restart (init 3) finds nothing left to solve
  std::string again = deck;
  again[0] = '3';  // init 3
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* f : {"variables.sav", "indextable.sav", "rho_hb.data"}) files.emplace_back(f, read_file(r.dir / f));
  const auto r2 = run_program(TIRK_BINARY, again, false, "OMP_NUM_THREADS=1", files);
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r2.out.find("solve_tfqmr: no need to go through TFQMR process"), std::string::npos) << r2.out;
  EXPECT_EQ(read_file(r2.dir / "rho_hb.data"), read_file(r.dir / "rho_hb.data"));
}

TEST(HeatBathDecks, ModesThatWouldLeaveTheBathOutAreRefused) {
  const std::string base = with_bath(steady_deck());
  auto head = [&](const std::string& init) { return init + base.substr(1); };
  const struct {
    std::string deck, line;
  } cases[] = {
      {head("4"), "main: error! the heat bath (lhb = T) is not in the time evolution: init = 4 would propagate "
                  "without it "},
      {head("0"), "main: error! the heat bath (lhb = T) is not in the time evolution: init = 0 would propagate "
                  "without it "},
      {base + "&method methodss = 0 /\n", "main: error! BICG solver with lhb=T is not available "},
      {base + "&method methodss = 4 /\n", "solve_jacobi: lhb=T or lhf=T not available. Abort..."},
      {base + "&dos ldos = T /\n",
       "main: error! the correlation functions with the heat bath (ldos = T with lhb = T) is not available yet "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\n " + c.line + "\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("highest tier"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "corr_hb.data"));
  }
}

}  // namespace
}  // namespace tirk
