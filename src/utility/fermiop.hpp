// A view of one fermionic annihilation operator a(iorbs, ispin) as the
// product and trace kernels need it: its order, its dense form and its
// coordinate list.  The kernels that take a FermiOp need nothing else of the
// state, so a hierarchy loop builds the views once, outside the loop, and
// hands each thread its own work.
//
// The coordinate list is either the sign pattern (entries +1, or -1 where
// sgn != 0, with the same values in val) or the projected operator
// (complex values cval; sgn and val then null).  Views own nothing and stay
// valid while the state's operator tables do.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "base/coo_view.hpp"
#include "base/view.hpp"
#include "module/state.hpp"

namespace tirk {

struct FermiOp {
  int32_t n = 0;                  // order (nrho)
  const double* dense = nullptr;  // dense form a(i, j) (amsall), if the state holds it
  int32_t ld = 0;                 // its leading dimension
  const int32_t* row = nullptr;   // coordinate list, 1-based
  const int32_t* col = nullptr;
  const int32_t* sgn = nullptr;   // sign pattern
  const double* val = nullptr;    // its values (+-1)
  const cplx* cval = nullptr;     // projected operator values
  int32_t nnz = 0;
  bool projected() const { return cval != nullptr; }
};

// The sign pattern of a(iorbs, ispin) (rowams, colams, sgnams, valams;
// nams entries) with its dense form amsall(:, :, iorbs, ispin).
FermiOp fermi_op(const State& s, int32_t iorbs, int32_t ispin);
// The projected operator (row_ams, col_ams, cval_ams; nnz_ams entries).
FermiOp fermi_op_proj(const State& s, int32_t iorbs, int32_t ispin);

}  // namespace tirk
