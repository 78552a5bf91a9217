/*
 * Settles the sparsity pattern before the job. The reference matrix is built first, because both
 * the cache read and the probing work from it. Then the pattern either comes from the cache or is
 * computed by laying out ADO 1 and probing the higher tiers. iread_spa carries that choice to the
 * end: 2 skips both the computing and the rewriting of the cache.
 */
#include "sparse/prelude.hpp"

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

void prelude_spa(State& s) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  if (!s.jobinfo.lsparse) {
    rep.blank();
    rep.w("prelude_spa: error entrance, lsparse = ", s.jobinfo.lsparse);
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  // n is widened before the product, so n2 and the total below are formed in 64 bits.
  const int64_t n2 = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;

  SparseCache cache;
  const bool reading = cache.open(s);
  rep.flush();

  Reference ref;
  build_reference(s, ref);

  // The reference matrix in coordinate form (every element at or above the
  // threshold), as the cache stores and compares it.
  reference_to_coo(ref, n, sp.nnz_hsys, sp.irow_hsys, sp.icol_hsys, sp.cval_hsys);
  if (sp.nnz_hsys < 1 || sp.nnz_hsys > n2) {
    rep.w("prelude_spa: error nnz_hsys for the present job ", sp.nnz_hsys);
    stop_run();
  }
  rep.w("prelude_spa: nnz_hsys = ", sp.nnz_hsys);
  sp.iread_spa = 0;
  if (reading) sp.iread_spa = cache.read(s, ref);
  rep.flush();

  if (sp.iread_spa != 2) {
    // ADO 1: the elements of E strictly above the threshold.
    const std::vector<cplx> e1 = lay_out_ado1(s, ref, "prelude_spa");
    rep.blank();
    rep.w("prelude_spa: running through all the tiers ");
    rep.flush();
    // Needs lay_out_ado1 to have run: the probe starts from its count and coordinates of ADO 1,
    // with e1 as the values.
    probe_tiers(s, ref, e1.data());
  }

  const double mb = pattern_megabytes(s);
  s.info2.mem_general += mb;
  rep.w("prelude_spa: memory allocated for sparsity info ", mb, " MB ");
  rep.blank();
  const int64_t total = n2 * nunk;
  rep.w("prelude_spa: total unknown variables = ", total);
  rep.w("prelude_spa: nonzero variables       = ", sp.lunk_spa);
  rep.w("prelude_spa: sparsity ratio for rho  = ", static_cast<double>(sp.lunk_spa) / static_cast<double>(total));
  if (sp.iread_spa != 2) write_sparse_cache(s, ref);
  rep.w("prelude_spa: leaving subroutine ");
  rep.flush();
}

}  // namespace tirk
