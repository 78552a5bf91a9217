// Views of one coordinate list (values, rows, columns), as the kernels
// read and write them.
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// A coordinate list read by a kernel (values, rows, columns; 1-based).
struct CooCView {
  const cplx* val = nullptr;
  const int32_t* row = nullptr;
  const int32_t* col = nullptr;
  int32_t nnz = 0;
};
// A coordinate list whose values a kernel writes on its fixed pattern.
struct CooView {
  cplx* val = nullptr;
  const int32_t* row = nullptr;
  const int32_t* col = nullptr;
  int32_t nnz = 0;
  operator CooCView() const { return {val, row, col, nnz}; }
};

}  // namespace tirk
