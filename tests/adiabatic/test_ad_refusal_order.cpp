// The switches the adiabatic mode does not combine with are refused through
// the program in one order (ltrun_der, lsimple, the heat bath), each with
// both of its lines, whatever other check the same switch meets later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad_decks.hpp"
#include "support/folder_case.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

TEST(AdiabaticRefusals, EachUnsupportedSwitchGivesItsTwoLinesInOrder) {
  const std::string bath = "&heat_bath lhb = T /\n1.0\n0.05\n";
  auto first = [](const std::string& key) {
    return list_directed(out_values("prelude_ad: error! lad=T and " + key + "=T ", true, true));
  };
  const std::string later = " prelude_ad: code unavailable yet ";
  const struct {
    std::string name, jobinfo, extra, key;
  } cases[] = {
      {"ltrun_der", "lsparse = T ltrun_der = T", "", "ltrun_der"},
      {"lsimple", "lsparse = T lsimple = T", "", "lsimple"},
      {"heat bath", "lsparse = T", bath, "lhb"},
      // the heat bath's own refusals (sparse storage, ...) come after
      {"heat bath in dense storage", "lsparse = F", bath, "lhb"},
      {"ltrun_der before the heat bath", "lsparse = T ltrun_der = T", bath, "ltrun_der"},
      {"lsimple before the heat bath", "lsparse = T lsimple = T", bath, "lsimple"},
  };
  for (const auto& c : cases) {
    const std::string deck = testing::ad_level_deck(2, "lad = T", c.jobinfo) + c.extra;
    testing::run_folder_case({c.name, deck, nullptr, 1, {first(c.key), later}, {},
                              [&](const std::filesystem::path&, const std::string& out) {
                                // the two lines end the report
                                testing::expect_ends_with_lines(out, {"", first(c.key), later});
                              }});
  }
}

}  // namespace
}  // namespace tirk
