#include "sparse/cf_pattern.hpp"

#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/random.hpp"
#include "sparse/cache.hpp"
#include "sparse/probe.hpp"
#include "sparse/reference.hpp"
#include "sparse/store.hpp"
#include "utility/amsmm.hpp"

namespace tirk {

namespace {

// ADO 1 of the pattern: the elements of W1 = z1 E a E + z2 E a^H E strictly
// above the threshold (column by column); returns W1 there, the seed of the
// probing.
std::vector<cplx> lay_out_cf_ado1(State& s, const Reference& ref) {
  Sparsemod& sp = s.sparsemod;
  const int32_t n = s.info1.nrho;
  const PatternArrays p = cf_store_arrays(sp);
  release_pattern(p);
  p.nnz->allocate(s.info3.nunk);
  p.ind->allocate(s.info3.nunk);
  Z2 t, y1, y2;
  t.allocate(n, n);
  y1.allocate(n, n);
  y2.allocate(n, n);
  auto op = [&](char side, char trans, cplx* out) {
    if (s.project.lproj)
      zamsmm1_proj(s, side, trans, 'N', s.dos.iorbs_dos, s.dos.ispin_dos, 1.0, ref.e.data(), n, 0.0, out, n);
    else
      zamsmm1(s, side, trans, 'N', s.dos.iorbs_dos, s.dos.ispin_dos, 1.0, ref.e.data(), n, 0.0, out, n);
  };
  op('L', 'N', t.data());  // a E
  blas::zgemm('N', 'N', n, n, n, 1.0, ref.e.data(), n, t.data(), n, 0.0, y1.data(), n);
  op('R', 'C', t.data());  // E a^H
  blas::zgemm('N', 'N', n, n, n, 1.0, t.data(), n, ref.e.data(), n, 0.0, y2.data(), n);
  cplx z1, z2;
  for (;;) {
    const double r1 = random_normal(), r2 = random_normal(), r3 = random_normal(), r4 = random_normal();
    z1 = cplx(r1, r2);
    z2 = cplx(r3, r4);
    if (std::abs(z1) > 1e-6 && std::abs(z2) > 1e-6) break;
  }
  std::vector<cplx> w1;
  std::vector<int32_t> r, cl;
  for (int32_t q = 1; q <= n; ++q)
    for (int32_t k = 1; k <= n; ++k) {
      const cplx w = z1 * y1(k, q) + z2 * y2(k, q);
      if (std::abs(w) > ref.thr) {
        r.push_back(k);
        cl.push_back(q);
        w1.push_back(w);
      }
    }
  const int32_t nnz1 = static_cast<int32_t>(w1.size());
  (*p.nnz)(1) = nnz1;
  (*p.ind)(1) = 1;
  *p.lunk = nnz1;
  p.irow->allocate(nnz1);
  p.icol->allocate(nnz1);
  std::copy(r.begin(), r.end(), p.irow->data());
  std::copy(cl.begin(), cl.end(), p.icol->data());
  return w1;
}

}  // namespace

void free_cf_pattern(Sparsemod& sp) {
  release_pattern(cf_store_arrays(sp));
  sp.irowcf_hsys.deallocate();
  sp.icolcf_hsys.deallocate();
  sp.cvalcf_hsys.deallocate();
  sp.nnzcf_hsys = 0;
}

void prelude_cf_spa(State& s) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  rep.blank();
  rep.w("prelude_cf_spa: entering subroutine  ");
  rep.w("prelude_cf_spa: iorbsb, ispinb  ", s.dos.iorbs_dos, s.dos.ispin_dos);
  rep.flush();
  if (!s.jobinfo.lsparse) {
    rep.blank();
    rep.w("prelude_cf_spa: error entrance, lsparse = ", s.jobinfo.lsparse);
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  const int64_t n2 = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;

  SparseCache cache(kCfCache);
  const bool reading = cache.open(s);
  rep.flush();

  Reference ref;
  ReferenceJob job;
  job.who = "prelude_cf_spa";
  job.present_rho = true;
  // After a time evolution the generator holds the driving terms at the
  // time reached: the reference of the evolution (every driving term at
  // any time) keeps the pattern a superset of what they couple.
  job.td = s.flagflow.itdprop == 1 || s.flagflow.igroundsteady == 2;
  build_reference(s, ref, job);
  reference_to_coo(ref, n, sp.nnzcf_hsys, sp.irowcf_hsys, sp.icolcf_hsys, sp.cvalcf_hsys);
  if (sp.nnzcf_hsys < 1 || sp.nnzcf_hsys > n2) {
    rep.w("prelude_cf_spa: error nnzcf_hsys ", sp.nnzcf_hsys);
    stop_run();
  }
  rep.w("prelude_cf_spa: nnzcf_hsys = ", sp.nnzcf_hsys);
  rep.flush();

  // Only a pair of this very reference is taken.
  const bool cached = reading && cache.compare(s, ref) == 2 && cache.load_present(s, ref);
  rep.flush();
  if (!cached) {
    const std::vector<cplx> w1 = lay_out_cf_ado1(s, ref);
    probe_pattern(s, ref, cf_store_arrays(sp), w1.data(), &ref.e, false);
  }

  // 12 bytes per ADO; per element two coordinates and a value in each of
  // the two vectors.
  const double mb = (12.0 * static_cast<double>(nunk) + 40.0 * static_cast<double>(sp.lunkcf_spa)) / 1048576.0;
  s.info2.mem_general += mb;
  rep.blank();
  rep.w("prelude_cf_spa: memory allocated for sparsity info ", mb, " MB ");
  rep.flush();
  rep.blank();
  const int64_t total = n2 * nunk;
  rep.w("prelude_cf_spa: total unknown variables = ", total);
  rep.w("prelude_cf_spa: nonzero variables       = ", sp.lunkcf_spa);
  rep.w("prelude_cf_spa: sparsity ratio for rho  = ",
        static_cast<double>(sp.lunkcf_spa) / static_cast<double>(total));
  rep.flush();
  if (!cached) write_sparse_cache(s, ref, kCfCache);
  rep.w("prelude_cf_spa: leaving subroutine ");
  rep.flush();
}

}  // namespace tirk
