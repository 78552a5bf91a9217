#include "utility/fermiop.hpp"

namespace tirk {

namespace {

// Pointer to the first element of slot (iorbs, ispin) of a table, or null
// when the table is absent or empty.
template <class T, int R, class... I>
const T* slot(const Array<T, R>& a, I... idx) {
  return (a.allocated() && a.size() > 0) ? a.ptr(idx...) : nullptr;
}

}  // namespace

FermiOp fermi_op(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  FermiOp a;
  a.n = s.info1.nrho;
  a.dense = slot(m.amsall, 1, 1, iorbs, ispin);
  a.ld = m.amsall.allocated() ? static_cast<int32_t>(m.amsall.extent(1)) : 0;
  a.nnz = s.info4.nams;
  if (a.nnz > 0) {
    a.row = slot(m.rowams, 1, iorbs, ispin);
    a.col = slot(m.colams, 1, iorbs, ispin);
    a.sgn = slot(m.sgnams, 1, iorbs, ispin);
    a.val = slot(m.valams, 1, iorbs, ispin);
  }
  return a;
}

FermiOp fermi_op_proj(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  FermiOp a;
  a.n = s.info1.nrho;
  a.nnz = m.nnz_ams(iorbs, ispin);
  a.row = slot(m.row_ams, 1, iorbs, ispin);
  a.col = slot(m.col_ams, 1, iorbs, ispin);
  a.cval = slot(m.cval_ams, 1, iorbs, ispin);
  static const cplx none{};
  if (!a.cval) a.cval = &none;  // an empty projected operator is still projected
  return a;
}

}  // namespace tirk
