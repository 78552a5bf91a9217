// The prepared, read-only description of one hierarchy that every product
// over it reads: each ADO's coupling entries as one flat list, with every
// screening decision (lomit, lfilter, lscreen, lsimple, psdfff, ltrun_der)
// already taken, the coefficient tables per drawer, the fermionic operators
// in the one coordinate form the kernels take, and the work order of the
// threads.  Built once from its narrow input (heom/inputs.hpp: dimensions,
// switches, coefficient tables, operators, and the walk of the coupling
// table, ADO 1 included) and rebuilt only when the hierarchy changes
// (`Operator::key`).
//
// Entry list of one ADO, in the order of its walk:
//   lower        partner without drawer d: -i f cb(d) a x + i r cd(d) x a
//                (op(a) = a^T for a drawer of sign 1), summed over the
//                orbitals of d's row with offcor;
//   same         same-tier partner (psdfff): f ctheta(d) x;
//   higher       partners of one (sign, spin, orbital) group, weights
//                f s(d) and r s(d), the group's operator applied once at
//                the entry flagged `end`;
//   trunc head   one virtual ADO of the truncated top tier (drawer q added),
//                followed by its lower partners (trunc lower, the last
//                flagged `end`); the group's operator is applied at the
//                entry flagged `group_end`.
//   adiabatic    (lad, heom/adiabatic_terms.hpp) per (sign, spin, orbital)
//                group: ad real (a stored ADO of the tier above), ad single
//                (an eliminated ADO: the table of drawer d on the partner,
//                weight 1/op), ad chain (partner without op degenerate
//                drawers, followed by op ad step entries naming them and
//                their signs), ad sop (tiers above ntier: the system-
//                operator tables on the ADO itself), and ad end, where the
//                group's operator is applied.
// ADO 1 holds the higher entries of sign 1 only: the partners of sign 2 are
// their conjugates, and ADO 1 takes their sum g as g + g^H.
#pragma once

#include <cstdint>
#include <vector>

#include "heom/coo_kernels.hpp"
#include "heom/kernels.hpp"
#include "heom/inputs.hpp"

namespace tirk::heom {

enum EntryKind : uint8_t {
  kLower,
  kSame,
  kHigher,
  kTruncHead,
  kTruncLower,
  kAdReal,
  kAdSingle,
  kAdChain,
  kAdStep,
  kAdSop,
  kAdEnd
};

// Whether an entry names a partner ADO.
inline bool has_partner(uint8_t kind) {
  return kind == kLower || kind == kSame || kind == kHigher || kind == kTruncLower || kind == kAdReal ||
         kind == kAdSingle || kind == kAdChain;
}

// Entry flags.
enum : uint8_t {
  fConj = 1,       // the partner is stored in conjugate form (read as x^H)
  fFNeg = 2,       // left sign factor f = -1
  fRNeg = 4,       // right sign factor r = -1
  fEnd = 8,        // last entry of a higher group / of a virtual ADO
  fGroupEnd = 16,  // last entry of a truncation group
  fTrans = 32,     // the group's operator enters transposed (sign 2)
};

struct Entry {
  int64_t partner;  // ADO number (a truncation head: 0)
  int32_t d;        // drawer (a truncation head: the added drawer q)
  uint8_t kind;
  uint8_t flags;
  int16_t op;       // operator column of the group (higher, truncation)
};

class Context {
 public:
  explicit Context(const ContextInput& in);

  int32_t n = 0;     // nrho
  int64_t nn = 0;    // nrho^2
  int64_t nunk = 0;  // ADOs
  int32_t ntier = 0;
  int32_t norbs = 0;
  bool ltrun = false;
  // Tiers with an equation: ntier, or all ntot tiers of the adiabatic
  // hierarchy; the adiabatic tables in their Liouville-space form (lcop_ad)
  // and the parity (-1)^(ntier-1) of the top tier.
  int32_t neq = 0;
  bool lad = false, lcop = false;
  double sigma = 1.0;

  // Tier of ADO i: tier[i - 1]; its entries first[i - 1] .. first[i] - 1;
  // its drawers drawers[doff[i - 1]] .. drawers[doff[i] - 1].
  std::vector<int32_t> tier;
  std::vector<int64_t> first;
  std::vector<Entry> entries;
  std::vector<int64_t> doff;
  std::vector<int32_t> drawers;

  // Per drawer d (index d - 1): damping exponent, sign of the lead shift
  // and its slot (lead, spin) in the shift table, the weight of a higher
  // coupling (dbsqrt with lscale, else 1), the same-tier factor.
  std::vector<cplx> cgam;
  std::vector<double> dipm;
  std::vector<int32_t> sidx;
  std::vector<double> scale;
  std::vector<cplx> theta;
  // Lower couplings: nk terms per drawer (norbs with offcor, else 1), term
  // k of drawer d at (d - 1) * nk + k: -i cb, i cd and the operator column;
  // lowtrans[d - 1]: the operator enters transposed (sign 1).
  int32_t nk = 1;
  std::vector<cplx> lowl, lowr;
  std::vector<int16_t> lowop;
  std::vector<uint8_t> lowtrans;

  // a(iorbs, ispin) in column iorbs + norbs (ispin - 1) - 1: 0-based rows,
  // columns, signs (+-1), nams entries each; with projected operators
  // (lprams) P a P instead, opnnz[c] entries of complex value in opval, the
  // columns nams apart.
  int32_t nams = 0;
  std::vector<int32_t> oprow, opcol;
  std::vector<double> opsgn;
  std::vector<cplx> opval;
  std::vector<int32_t> opnnz;
  kern::Op op(int32_t c) const {
    const size_t o = static_cast<size_t>(c) * static_cast<size_t>(nams);
    if (opval.empty()) return {oprow.data() + o, opcol.data() + o, opsgn.data() + o, nams};
    return {oprow.data() + o, opcol.data() + o, opsgn.data() + o, opnnz[static_cast<size_t>(c)],
            opval.data() + o};
  }

  // The plain operators (no projection) as maps column -> (row, sign) and
  // row -> (column, sign), n per operator column, for the products that
  // read their partners in coordinate form; opmapped is false (and the maps
  // empty) with projected operators or an operator with more than one
  // entry in a column or row.
  bool opmapped = false;
  std::vector<int32_t> mcrow, mrcol;
  std::vector<double> mcsgn, mrsgn;
  kern::OpMap opmap(int32_t c) const {
    const size_t o = static_cast<size_t>(c) * static_cast<size_t>(n);
    return {mcrow.data() + o, mcsgn.data() + o, mrcol.data() + o, mrsgn.data() + o};
  }

  // Work order: the top tier interleaved with the tier below, which reads
  // it (see order()).
  std::vector<int64_t> order;

  // Cost of ADO i in units of one coupling entry.
  double cost(int64_t i) const;
};

}  // namespace tirk::heom
