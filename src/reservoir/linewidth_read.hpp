// Reading the coupling (linewidth) matrices that follow group `coupling`.
#pragma once

#include "base/array.hpp"
#include "io/deck.hpp"
#include "io/listread.hpp"
#include "module/state.hpp"

namespace tirk {

// Reads group `coupling` (the three keys reset to false first) into
// s.coupling; returns the 0-based deck line where the matrices begin.
size_t read_coupling_group(State& s);

// One lead's norbs x norbs matrix: with readmat row by row (one read per
// row: the real row, then with lrcmplx the imaginary row), otherwise in one
// read column by column (all real parts, then with lrcmplx all imaginary
// parts).  re(i,j), im(i,j) receive the values; im is left alone without
// lrcmplx.  Returns 0 on success, else the failed row (row form) or -1 (the
// whole-matrix read).
int read_linewidth_matrix(ListReader& in, int norbs, bool readmat, bool lrcmplx, D2& re, D2& im);

}  // namespace tirk
