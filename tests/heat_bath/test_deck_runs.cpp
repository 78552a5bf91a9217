// tirk on decks with a heat_bath group: with the bath off the run is the
// run without the group; with it on the deck is refused until the bath's
// hierarchy product exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::run_program;

std::string example(const std::string& name) { return read_file(std::string(TIRK_SOURCE_DIR) + "/examples/" + name); }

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
      {example("single_level_bias.in"), {"variables.st", "variables.sav", "indextable.sav"}},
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

TEST(HeatBathDecks, BathOnIsRefusedBeforeTheSetUp) {
  const auto r = run_program(TIRK_BINARY, example("single_level_bias.in") +
                                              "&heat_bath lhb = T /\n1.0\n0.1\n");
  EXPECT_EQ(r.status, 1);
  const std::string line =
      "\n main: error! the bosonic heat bath (lhb = T: its hierarchy product and stationary solve) is not "
      "available yet \n";
  ASSERT_GE(r.out.size(), line.size());
  EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
  EXPECT_EQ(r.out.find("highest tier"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "corr_hb.data"));
}

}  // namespace
}  // namespace tirk
