// What the hierarchy operator reads, as narrow read-only inputs: the
// operator never sees the whole run's state.  The tables are viewed, not
// copied (pointers to arrays owned by whoever built them, which outlive the
// operator); the assembly layer (assembly/) fills these from a job's state,
// and a test fills them by hand for a small hierarchy.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/array.hpp"

namespace tirk::heom {

// Slots of the lead energy-shift table of a generator: (lead, spin) at
// (lead - 1) + kShiftLeads (spin - 1) (the capacities of the per-lead
// records; the assembly layer checks that they agree).
inline constexpr int kShiftLeads = 6;
inline constexpr int kShiftSpins = 2;
// Largest tier (the drawer lists of one ADO live on the stack).
inline constexpr int32_t kMaxTier = 32;

struct Entry;

// Appends the t - 1 drawers of ADO i of tier t to drawers, and its coupling
// entries, in the order of its walk, to entries.
using AdoWalk = std::function<void(int64_t i, int32_t t, std::vector<int32_t>& drawers,
                                   std::vector<Entry>& entries)>;

// Everything the Context is built from.  Arrays are 1-based as in the
// coupling tables; every view is required except dbsqrt (read with lscale),
// ctheta (with psdfff) and the projected operators (with proj).
struct ContextInput {
  int32_t nrho = 0, norbs = 0, nspin = 0, ntier = 0, ndrawer = 0;
  int64_t nunk = 0;
  // entries of a plain operator column (sign pattern)
  int32_t nams = 0;
  // Switches the context reads: the terminal truncation (ltrun_der), the
  // adiabatic hierarchy (lad, its Liouville form lcop_ad, its tiers
  // ntot_ad), off-diagonal correlations (offcor), the scaled couplings
  // (lscale), same-tier terms (psdfff), projected operators (lprams with
  // lcproj).  The screening (lomit, lfilter, lscreen, lsimple) is the
  // walk's: an entry it leaves out is not handed over.
  bool ltrun_der = false, lad = false, lcop_ad = false, offcor = false, lscale = false, psdfff = false,
       proj = false;
  int32_t ntot_ad = 0;

  // ADOs of tier t: nfirst(t) .. nlast(t), t = 1 .. extent.
  const Array<int64_t, 1>* nfirst = nullptr;
  const Array<int64_t, 1>* nlast = nullptr;

  // Per drawer d: orbital, spin, term, lead, sign; exponent and lead-shift
  // sign.
  const Array<int32_t, 1> *morbs = nullptr, *mspin = nullptr, *mcor = nullptr, *ilead = nullptr,
                       *mpm = nullptr;
  const Array<cplx, 1>* cgamma = nullptr;
  const Array<double, 1>* dipm = nullptr;
  // Coefficients (norbsx, nspin, ncor, nalf, nsgn): cb, cd; dbsqrt (read
  // with lscale), ctheta (nspin, ncor, nalf, nsgn; read with psdfff).
  const Array<cplx, 5> *cb = nullptr, *cd = nullptr;
  const Array<double, 5>* dbsqrt = nullptr;
  const Array<cplx, 4>* ctheta = nullptr;

  // The annihilation operators a(iorbs, ispin): the sign pattern (rowams,
  // colams, sgnams; nams entries, 1-based), or with proj the projected
  // ones (row_ams, col_ams, cval_ams; nnz_ams entries).
  const Array<int32_t, 3> *rowams = nullptr, *colams = nullptr, *sgnams = nullptr;
  const Array<int32_t, 2>* nnz_ams = nullptr;
  const Array<int32_t, 3> *row_ams = nullptr, *col_ams = nullptr;
  const Array<cplx, 3>* cval_ams = nullptr;

  // The walk of the coupling table, and the entries to reserve room for.
  AdoWalk walk;
  size_t reserve = 0;
};

// The truncation's eigen-data (terminal tier, ltrun_der): the eigenpairs of
// nonzero eigenvalue of the system Liouvillian, nnzeig columns of zmatder
// (nrho^2 x nrho^2) and values in dvalder.  Viewed: refreshed in place as H
// changes.
struct TrunEigen {
  const Array<cplx, 2>* zmatder = nullptr;
  const Array<double, 1>* dvalder = nullptr;
  const int32_t* nnzeig = nullptr;
  // Eigenpairs kept (none before the data exist).
  int32_t count() const { return nnzeig ? *nnzeig : 0; }
};

// The adiabatic tables (lad) in coordinate form, per drawer e: the
// propagator tables G_L, G_R (zgf), their Liouville-space lists (lvl, lvr),
// per system operator so the same of the system-operator tables (sop,
// lvlsop, lvrsop), and the orderings of degenerate drawers (npermu) with
// their signs (npermu_fact).
struct AdTables {
  const Array<int32_t, 1> *nnz_zgf = nullptr, *nnz_lvl = nullptr, *nnz_lvr = nullptr, *nnz_sop = nullptr,
                       *nnz_lvlsop = nullptr, *nnz_lvrsop = nullptr;
  const Array<int32_t, 2> *irow_zgf = nullptr, *icol_zgf = nullptr, *irow_lvl = nullptr, *icol_lvl = nullptr,
                       *irow_lvr = nullptr, *icol_lvr = nullptr;
  const Array<cplx, 2> *cval_zgfl = nullptr, *cval_zgfr = nullptr, *cval_lvl = nullptr, *cval_lvr = nullptr;
  const Array<int32_t, 2> *irow_sop = nullptr, *icol_sop = nullptr, *irow_lvlsop = nullptr,
                       *icol_lvlsop = nullptr, *irow_lvrsop = nullptr, *icol_lvrsop = nullptr;
  const Array<cplx, 2> *cval_sopl = nullptr, *cval_sopr = nullptr, *cval_lvlsop = nullptr,
                    *cval_lvrsop = nullptr;
  const Array<int32_t, 3>* npermu = nullptr;
  const Array<int32_t, 2>* npermu_fact = nullptr;
};

// The tables the products read beside the Context.
struct OperatorTables {
  TrunEigen trun;
  AdTables ad;
};

}  // namespace tirk::heom
