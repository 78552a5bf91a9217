// Annihilators of the Fock basis for the kernel tests: mode `mode` among the
// bits of the basis index, with the sign of the occupied modes below it, as
// the coordinate list the kernels take.
#pragma once

#include <cstdint>
#include <vector>

#include "heom/kernels.hpp"

namespace tirk::kernel_test {

struct Annihilator {
  std::vector<int32_t> row, col;
  std::vector<double> sgn;
  heom::kern::Op op() const {
    return {row.data(), col.data(), sgn.data(), static_cast<int32_t>(row.size())};
  }
};

inline Annihilator annihilator(int n, int mode) {
  Annihilator a;
  for (int s = 0; s < n; ++s) {
    if (!((s >> mode) & 1)) continue;
    a.row.push_back(s ^ (1 << mode));
    a.col.push_back(s);
    a.sgn.push_back(__builtin_popcount(s & ((1 << mode) - 1)) % 2 ? -1.0 : 1.0);
  }
  return a;
}

}  // namespace tirk::kernel_test
