// The values a run saved in a binary file: the complex payload of a saved
// state, a restart tape or the Hamiltonian file, as doubles.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tirk::testing {

// A dense tape: 44 header bytes, then the values; "hamil_sys.data": one
// record; anything else is read as an unformatted sequential state (a
// header record, a count record, then one record per ADO).
inline std::vector<double> saved_values(const std::string& name, const std::string& bytes) {
  std::vector<double> v;
  auto take = [&](size_t from, size_t to) {
    for (size_t k = from; k + 8 <= to; k += 8) {
      double d;
      std::memcpy(&d, bytes.data() + k, 8);
      v.push_back(d);
    }
  };
  if (name.rfind("TAPE", 0) == 0) {
    take(44, bytes.size());
  } else if (name == "hamil_sys.data") {
    if (bytes.size() >= 8) take(4, bytes.size() - 4);
  } else {
    size_t at = 0;
    for (int rec = 0; at + 4 <= bytes.size(); ++rec) {
      int32_t len;
      std::memcpy(&len, bytes.data() + at, 4);
      if (len < 0 || at + 8 + static_cast<size_t>(len) > bytes.size()) break;
      if (rec >= 2) take(at + 4, at + 4 + len);
      at += 8 + static_cast<size_t>(len);
    }
  }
  return v;
}

}  // namespace tirk::testing
