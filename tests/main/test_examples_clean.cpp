// The example decks a new user runs first: each must end with status 0 and
// a report that reads as a result, with no NaN, no Infinity and no warning
// (a pole expansion off by more than 1 %, a Kondo estimate of a model it
// does not fit).  Only the cheap decks run here (about a second each);
// scripts/check_examples.sh runs them all.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_program;

// The only warning line that is information: a deck without spin operators.
const std::string kInformational = "lspin3d=F used, spin-operators are absent";

TEST(ExampleDecks, CheapDecksRunCleanAndGiveTheirResult) {
  const struct {
    const char* deck;
    const char* result;  // a line of the report that carries the result
  } cases[] = {
      {"single_level_bias.in", " IVOUTPUT "},
      {"jacobi_level_bias.in", " IVOUTPUT "},
      {"anderson_sparse_steady.in", " IVOUTPUT "},
      {"adiabatic_anderson.in", " IVOUTPUT "},
      {"level_bias_rk4.in", " TDIV "},
      {"anderson_spectral.in", "CORRFUNC_ AW "},
  };
  const std::regex bad("(^|[^a-z])(nan|inf|infinity)([^a-z]|$)|warning", std::regex::icase);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    std::string deck = read_file(std::string(TIRK_SOURCE_DIR) + "/examples/" + c.deck);
    ASSERT_FALSE(deck.empty());
    const size_t f = deck.find("@FREQ@");
    if (f != std::string::npos) deck.replace(f, 6, "-1.0");
    const auto r = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    for (const auto& l : lines_of(r.out)) {
      if (l.find(kInformational) == std::string::npos) {
        EXPECT_FALSE(std::regex_search(l, bad)) << l;
      }
    }
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tirk
