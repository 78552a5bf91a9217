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
  if (!s.jobtype.lsparse) {
    rep.blank();
    rep.w("prelude_spa: error entrance, lsparse = ", s.jobtype.lsparse);
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  const int64_t n2 = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;

  SparseCache cache;
  const bool reading = cache.open(s);
  rep.flush();

  Reference ref;
  build_reference(s, ref);
  const double thr = ref.thr;

  // The reference matrix in coordinate form (every element at or above the
  // threshold), as the cache stores and compares it.
  for (I1* a : {&sp.irow_hsys, &sp.icol_hsys}) {
    a->deallocate();
    a->allocate(n2);
  }
  sp.cval_hsys.deallocate();
  sp.cval_hsys.allocate(n2);
  zmat_dns2coo(sp.nnz_hsys, sp.irow_hsys.data(), sp.icol_hsys.data(), sp.cval_hsys.data(), ref.e.data(), n,
               n, n, thr);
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
    allocate_pattern_index(sp, nunk);
    std::vector<cplx> e1;
    std::vector<int32_t> r1, c1;
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r)
        if (std::abs(ref.e(r, c)) > thr) {
          r1.push_back(r);
          c1.push_back(c);
          e1.push_back(ref.e(r, c));
        }
    const int32_t nnz1 = static_cast<int32_t>(e1.size());
    sp.nnz_spa(1) = nnz1;
    sp.ind_spa(1) = 1;
    sp.lunk_spa = nnz1;
    sp.irow_spa.deallocate();
    sp.icol_spa.deallocate();
    sp.irow_spa.allocate(nnz1);
    sp.icol_spa.allocate(nnz1);
    std::copy(r1.begin(), r1.end(), sp.irow_spa.data());
    std::copy(c1.begin(), c1.end(), sp.icol_spa.data());
    rep.w("prelude_spa: nnz(rhosys) = ", nnz1);
    rep.w("prelude_spa: (irow, icol) of nonzero elements of rhosys ");
    for (int32_t k = 1; k <= nnz1; ++k) rep.w(k, r1[static_cast<size_t>(k - 1)], c1[static_cast<size_t>(k - 1)]);
    rep.blank();
    rep.w("prelude_spa: running through all the tiers ");
    rep.flush();
    sp.rho_spa.deallocate();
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
