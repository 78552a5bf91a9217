// A small steady-state deck (a spin-degenerate level between two biased
// leads, three tiers; the tests' own copy, so that the examples a user runs
// may change), with extra keys added to its group jobinfo.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tirk::testing {

inline std::string example_deck(const std::string& jobinfo_keys = "") {
  std::ifstream in(TIRK_SOURCE_DIR "/tests/decks/single_level_bias.in");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string deck = ss.str();
  const std::string key = "&jobinfo psdjob = T /";
  deck.replace(deck.find(key), key.size(), "&jobinfo psdjob = T " + jobinfo_keys + " /");
  return deck;
}

}  // namespace tirk::testing
