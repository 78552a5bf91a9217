// deckgen: writes the input deck of one point of a bias-voltage sweep.  The
// point's index n comes from "vin.tmp"; the deck goes to "input.in".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tirk::deckgen {

// A failed read or write; main prints it on standard error and exits non-zero.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value stepped by the sweep: 0 at n = 1, then 0.5 per index.  Formed in
// double precision, so that no 32-bit index can overflow it.
inline double swept_value(std::int32_t n) { return (static_cast<double>(n) - 1.0) * 0.5; }

// The 27 lines of the deck, each ended by a newline.
std::string input_deck(double vsweep);

// Reads the sweep index, the first value of the file read list-directed as
// one 32-bit integer.  A missing file is created empty, then reported.
std::int32_t read_sweep_index(const std::string& path);

// Replaces the file at `path` by `text` through a temporary file in the same
// folder and a rename, so that a failed write leaves the old file as it was.
void replace_file(const std::string& path, const std::string& text);

}  // namespace tirk::deckgen
