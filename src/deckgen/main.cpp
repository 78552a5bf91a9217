// deckgen: reads the sweep index n from "vin.tmp" and writes the input deck
// of that point of a bias-voltage sweep to "input.in".  It takes no
// arguments and prints nothing on success; on failure it prints one line on
// standard error, leaves "input.in" as it was and exits with status 1.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "deckgen.hpp"

int main() {
  using namespace tirk::deckgen;
  try {
    const std::int32_t n = read_sweep_index("vin.tmp");
    replace_file("input.in", input_deck(swept_value(n)));
    return 0;
  } catch (const std::exception& failure) {  // a Failure, or out of memory
    std::fprintf(stderr, "deckgen: error! %s; \"input.in\" left unchanged\n", failure.what());
  }
  return 1;
}
