#include "stationary/ado_scale.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "assembly/job_operator.hpp"
#include "sparse/store.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {

void AdoScale::apply(bool team, const double* y, double* z, const double* add) const {
  const int64_t ns = static_cast<int64_t>(factor.size());
  auto one = [&](int64_t k) {
    const double f = factor[static_cast<size_t>(k)];
    const int64_t e = start[static_cast<size_t>(k) + 1];
    if (add) {
      for (int64_t i = start[static_cast<size_t>(k)]; i < e; ++i) z[i] = f * y[i] + add[i];
    } else {
      for (int64_t i = start[static_cast<size_t>(k)]; i < e; ++i) z[i] = f * y[i];
    }
  };
  if (team) {
#pragma omp for schedule(static)
    for (int64_t k = 0; k < ns; ++k) one(k);
    return;
  }
  const int nt = !omp_in_parallel() && ns > 1 ? std::min<int64_t>(vec_threads(size()), ns) : 1;
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
  for (int64_t k = 0; k < ns; ++k) one(k);
}

namespace {

// Adds the stretch [b, e) with factor f, joined to the last when equal.
void add_stretch(AdoScale& d, int64_t b, int64_t e, double f) {
  if (e <= b) return;
  if (!d.factor.empty() && d.factor.back() == f && d.start.back() == b) {
    d.start.back() = e;
    return;
  }
  if (d.start.empty()) d.start.push_back(b);
  d.factor.push_back(f);
  d.start.push_back(e);
}

}  // namespace

AdoScale stationary_ado_scale(State& s, int64_t n) {
  AdoScale d;
  if (s.matmod.lhf || s.adiabatic.lad) return d;
  const heom::Operator& op = heom::heom_operator_any_store(s);
  const heom::Context& c = op.context();
  const int64_t nunk = s.info3.nunk;
  if (static_cast<int64_t>(c.doff.size()) != nunk + 1) return d;

  // The slowest single rate sets the size of the scaled unknowns.
  double g = 0.0;
  for (const cplx& r : c.cgam) {
    const double a = std::abs(r);
    if (a > 0.0 && std::isfinite(a) && (g == 0.0 || a < g)) g = a;
  }
  if (g == 0.0) return d;
  // The lead shifts of the stationary generator enter the damping.
  heom::Generator gen;
  if (s.flagflow.igroundsteady == 1)
    for (int32_t a = 1; a <= s.info1.nalf; ++a)
      for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
        gen.eshift[static_cast<size_t>((a - 1) + maxalf * (sp - 1))] = s.matmod.eleadinfty(a, sp);
  std::vector<double> f(static_cast<size_t>(nunk));
  bool any = false;
  for (int64_t i = 1; i <= nunk; ++i) {
    const double gi = std::abs(heom::ado_damping(c, gen, i));
    const double v = std::isfinite(gi) ? g / std::max(g, gi) : 1.0;
    f[static_cast<size_t>(i - 1)] = v;
    any = any || v != 1.0;
  }
  if (!any) return d;

  if (s.jobinfo.lsparse) {
    const SparseAdosC v = sparse_ados(s, s.sparsemod.rho_spa.data());
    int64_t at = 0;
    for (int64_t i = 1; i <= nunk; ++i) {
      const int64_t b = 2 * v.start(i), e = b + 2 * static_cast<int64_t>(v.count(i));
      if (e > b && b != at) return AdoScale{};  // the stores are not in ADO order
      add_stretch(d, b, e, f[static_cast<size_t>(i - 1)]);
      if (e > b) at = e;
    }
    add_stretch(d, at, n, 1.0);  // the extra unknown
  } else {
    const int64_t nn2 = 2 * static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
    const int64_t block = nn2 * nunk;
    if (block <= 0 || n % block != 0) return AdoScale{};
    // the heat bath's blocks follow the fermionic one, ADO by ADO
    for (int64_t b0 = 0; b0 < n; b0 += block)
      for (int64_t i = 1; i <= nunk; ++i)
        add_stretch(d, b0 + (i - 1) * nn2, b0 + i * nn2, f[static_cast<size_t>(i - 1)]);
  }
  if (d.size() != n) return AdoScale{};
  return d;
}

}  // namespace tirk
