// The default example deck (an Anderson level between two biased leads),
// with extra keys added to its group jobinfo.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tirk::testing {

inline std::string example_deck(const std::string& jobinfo_keys = "") {
  std::ifstream in(TIRK_SOURCE_DIR "/examples/single_level_bias.in");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string deck = ss.str();
  const std::string key = "&jobinfo psdjob = T /";
  deck.replace(deck.find(key), key.size(), "&jobinfo psdjob = T " + jobinfo_keys + " /");
  return deck;
}

}  // namespace tirk::testing
