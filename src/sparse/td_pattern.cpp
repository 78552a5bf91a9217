/*
 * Widens the ADO store to the pattern a time evolution needs and carries the stored values across.
 * The evolution's reference is built first and compared with the stationary one. Only when the two
 * patterns differ does the present layout become the older one, a new layout come from the cache
 * or from probing, and a merge move the values. The older arrays must stay alive until that merge
 * has read them.
 */
#include "sparse/td_pattern.hpp"

#include <utility>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "sparse/cache.hpp"
#include "sparse/probe.hpp"
#include "sparse/reference.hpp"
#include "sparse/store.hpp"
#include "utility/coo.hpp"

namespace tirk {

namespace {

// The present layout becomes the older one (values included).
void keep_as_older(Sparsemod& sp) {
  sp.lunk_spa0 = sp.lunk_spa;
  std::swap(sp.nnz_spa0, sp.nnz_spa);
  std::swap(sp.ind_spa0, sp.ind_spa);
  std::swap(sp.irow_spa0, sp.irow_spa);
  std::swap(sp.icol_spa0, sp.icol_spa);
  std::swap(sp.rho_spa0, sp.rho_spa);
  // After the swaps the present names hold whatever the older ones held; freeing it leaves the
  // store empty for the new layout.
  for (auto* a : {&sp.nnz_spa, &sp.irow_spa, &sp.icol_spa}) a->deallocate();
  sp.ind_spa.deallocate();
  sp.rho_spa.deallocate();
  sp.lunk_spa = 0;
}

void release_older(Sparsemod& sp) {
  for (auto* a : {&sp.nnz_spa0, &sp.irow_spa0, &sp.icol_spa0}) a->deallocate();
  sp.ind_spa0.deallocate();
  sp.rho_spa0.deallocate();
}

}  // namespace

// Needs both layouts to cover the same nunk ADOs and rho_spa to be allocated; each present
// position is written exactly once.
int64_t carry_values(Sparsemod& sp, int64_t nunk) {
  int64_t dropped = 0;
  for (int64_t j = 1; j <= nunk; ++j) {
    // Both lists are in column-major order: one merge per ADO.
    int64_t p = sp.ind_spa0(j);
    const int64_t pend = p + sp.nnz_spa0(j);
    const int64_t q0 = sp.ind_spa(j), qend = q0 + sp.nnz_spa(j);
    for (int64_t q = q0; q < qend; ++q) {
      const int32_t r = sp.irow_spa(q), c = sp.icol_spa(q);
      // Older elements before (r, c) cannot match a later position either, since r and c only
      // advance. With older (1,1), (2,2) and present (1,1), (2,1), (2,2), p waits at (2,2) while
      // (2,1) gets 0, then matches.
      while (p < pend && (sp.icol_spa0(p) < c || (sp.icol_spa0(p) == c && sp.irow_spa0(p) < r))) {
        dropped += sp.rho_spa0(p) != cplx(0.0, 0.0);
        ++p;
      }
      if (p < pend && sp.icol_spa0(p) == c && sp.irow_spa0(p) == r) {
        sp.rho_spa(q) = sp.rho_spa0(p);
        ++p;
      } else {
        sp.rho_spa(q) = 0.0;
      }
    }
    // Older elements beyond the last present one, or the whole ADO when its present count is 0.
    for (; p < pend; ++p) dropped += sp.rho_spa0(p) != cplx(0.0, 0.0);
  }
  return dropped;
}

void prelude_td_spa(State& s) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  if (!s.jobinfo.lsparse) {
    rep.blank();
    rep.w("prelude_td_spa: error entrance, lsparse = ", s.jobinfo.lsparse);
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  // Widened before multiplying: an nrho of 50000 gives 2.5e9, beyond 32 bits.
  const int64_t n2 = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;

  SparseCache cache(kTdCache);
  const bool usable = cache.open(s);
  rep.flush();

  Reference ref;
  build_reference(s, ref, ReferenceJob{"prelude_td_spa", true});
  reference_to_coo(ref, n, sp.nnztd_hsys, sp.irowtd_hsys, sp.icoltd_hsys, sp.cvaltd_hsys);
  if (sp.nnztd_hsys < 1 || sp.nnztd_hsys > n2) {
    rep.w("prelude_td_spa: error nnztd_hsys ", sp.nnztd_hsys);
    stop_run();
  }
  rep.w("prelude_td_spa: nnztd_hsys = ", sp.nnztd_hsys);
  rep.flush();
  // The cache holds this very reference: its layout can be taken as it is.
  bool cached = usable && cache.compare(s, ref) == 2;

  // The stationary reference must lie inside the evolution's.
  {
    Z2 st;
    st.allocate(n, n);
    zmat_coo2dns(sp.nnz_hsys, sp.irow_hsys.data(), sp.icol_hsys.data(), sp.cval_hsys.data(), st.data(), n, n, n);
    int32_t same = 0, contained = 0, na = 0, nb = 0;
    zmat_comp_sparsity(st.data(), n, n, n, ref.e.data(), n, n, n, same, contained, na, nb, ref.thr);
    if (contained != 1) {
      rep.w("prelude_td_spa: error sparsity relation identified ", na, nb);
      stop_run();
    }
    // Containment holds here, so equal counts mean equal patterns and the store stays as it is.
    if (na != nb) {
      rep.w("prelude_td_spa: change of sparsity of Hamiltonian is detected ");
      rep.flush();
      keep_as_older(sp);
      // A failed load falls back to probing and, through cached, also makes the cache get written
      // below.
      if (cached && !cache.load_present(s, ref)) cached = false;
      if (!cached) {
        const std::vector<cplx> e1 = lay_out_ado1(s, ref, "prelude_td_spa");
        rep.flush();
        probe_tiers(s, ref, e1.data(), false);
      }
      carry_values(sp, nunk);
    }
  }
  release_older(sp);

  const int64_t total = n2 * nunk;
  rep.w("prelude_td_spa: total unknown variables = ", total);
  rep.w("prelude_td_spa: nonzero variables       = ", sp.lunk_spa);
  rep.w("prelude_td_spa: sparsity ratio for rho  = ", static_cast<double>(sp.lunk_spa) / static_cast<double>(total));
  rep.flush();
  // Also reached with an unchanged pattern when the cache did not match.
  if (!cached) write_sparse_cache(s, ref, kTdCache);
  rep.w("prelude_td_spa: leaving subroutine ");
  rep.flush();
}

}  // namespace tirk
