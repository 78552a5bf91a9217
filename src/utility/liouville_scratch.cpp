/*
 * Requests the four n^2 x n^2 Hamiltonian matrices and releases them together with the operator
 * lists and their copies, which allocate_aux does not request.
 */
#include "utility/liouville_scratch.hpp"

#include <cstdint>

#include "base/alloc.hpp"

namespace tirk {

void allocate_aux(State& s) {
  auto& a = s.auxmod;
  // 64 bits are needed: nrho = 256 gives n2 = 65536 and 2^32 elements per matrix.
  const int64_t n2 = static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
  request(a.lhsrnl, "lhsrnl", n2, n2);
  request(a.lhsrnr, "lhsrnr", n2, n2);
  request(a.lhsinl, "lhsinl", n2, n2);
  request(a.lhsinr, "lhsinr", n2, n2);
}

void free_aux(State& s) {
  auto& a = s.auxmod;
  release(a.lhsrnl);
  release(a.lhsrnr);
  release(a.lhsinl);
  release(a.lhsinr);
  release(a.lenams);
  release(a.lrowams);
  release(a.lcolams);
  release(a.lvalams);
  release(a.copy.rows);
  release(a.copy.cols);
  release(a.copy.vals);
}

}  // namespace tirk
