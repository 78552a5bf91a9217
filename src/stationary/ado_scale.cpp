#include "stationary/ado_scale.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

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
    if (k != herm_stretch) return;
    // ADO 1 by its Hermitian part, each pair equal to the last bit
    for (const int64_t d : herm_diag) z[d + 1] = 0.0;
    for (size_t m = 0; m < herm_pair.size(); m += 2) {
      const int64_t p = herm_pair[m], q = herm_pair[m + 1];
      const double re = 0.5 * (z[p] + z[q]), im = 0.5 * (z[p + 1] - z[q + 1]);
      z[p] = re;
      z[p + 1] = im;
      z[q] = re;
      z[q + 1] = -im;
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

// The damping factor of each ADO (all 1 where the products are not linear
// in their argument alone or no rate is known).
std::vector<double> damping_factors(State& s) {
  const int64_t nunk = s.info3.nunk;
  std::vector<double> f(static_cast<size_t>(nunk), 1.0);
  if (s.matmod.lhf || s.adiabatic.lad) return f;
  const heom::Operator& op = heom::heom_operator_any_store(s);
  const heom::Context& c = op.context();
  if (static_cast<int64_t>(c.doff.size()) != nunk + 1) return f;

  // The slowest single rate sets the size of the scaled unknowns.
  double g = 0.0;
  for (const cplx& r : c.cgam) {
    const double a = std::abs(r);
    if (a > 0.0 && std::isfinite(a) && (g == 0.0 || a < g)) g = a;
  }
  if (g == 0.0) return f;
  // The lead shifts of the stationary generator enter the damping.
  heom::Generator gen;
  if (s.flagflow.igroundsteady == 1)
    for (int32_t a = 1; a <= s.info1.nalf; ++a)
      for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
        gen.eshift[static_cast<size_t>((a - 1) + maxalf * (sp - 1))] = s.matmod.eleadinfty(a, sp);
  for (int64_t i = 1; i <= nunk; ++i) {
    const double gi = std::abs(heom::ado_damping(c, gen, i));
    f[static_cast<size_t>(i - 1)] = std::isfinite(gi) ? g / std::max(g, gi) : 1.0;
  }
  return f;
}

// The pairs and diagonal of ADO 1 from its stored elements (row, column,
// real offset); false when an element's transpose is not stored.
bool hermitian_ado1(AdoScale& d, const std::vector<std::array<int64_t, 3>>& el) {
  std::map<std::pair<int64_t, int64_t>, int64_t> at;
  for (const auto& e : el) at[{e[0], e[1]}] = e[2];
  for (const auto& e : el) {
    if (e[0] == e[1]) {
      d.herm_diag.push_back(e[2]);
      continue;
    }
    const auto t = at.find({e[1], e[0]});
    if (t == at.end()) return false;
    if (e[0] < e[1]) {
      d.herm_pair.push_back(e[2]);
      d.herm_pair.push_back(t->second);
    }
  }
  return true;
}

}  // namespace

AdoScale stationary_ado_scale(State& s, int64_t n) {
  AdoScale d;
  const int64_t nunk = s.info3.nunk;
  if (nunk < 1) return d;
  const std::vector<double> f = damping_factors(s);
  const bool scaled = std::any_of(f.begin(), f.end(), [](double v) { return v != 1.0; });

  // ADO 1's elements and the real range they lie in
  std::vector<std::array<int64_t, 3>> el;
  int64_t lo1 = 0, hi1 = 0;
  const int32_t nrho = s.info1.nrho;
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
    lo1 = 2 * v.start(1);
    hi1 = lo1 + 2 * static_cast<int64_t>(v.count(1));
    for (int64_t k = v.start(1); k < v.start(1) + v.count(1); ++k) el.push_back({v.irow[k], v.icol[k], 2 * k});
  } else {
    const int64_t nn2 = 2 * static_cast<int64_t>(nrho) * nrho;
    const int64_t block = nn2 * nunk;
    if (block <= 0 || n % block != 0) return AdoScale{};
    // the heat bath's blocks follow the fermionic one, ADO by ADO
    for (int64_t b0 = 0; b0 < n; b0 += block)
      for (int64_t i = 1; i <= nunk; ++i)
        add_stretch(d, b0 + (i - 1) * nn2, b0 + i * nn2, f[static_cast<size_t>(i - 1)]);
    lo1 = 0;
    hi1 = nn2;
    for (int64_t j = 0; j < nrho; ++j)
      for (int64_t i = 0; i < nrho; ++i) el.push_back({i, j, 2 * (i + j * nrho)});
  }
  if (d.size() != n) return AdoScale{};
  // the stretch that holds ADO 1 whole
  for (size_t k = 0; k < d.factor.size() && hi1 > lo1; ++k)
    if (d.start[k] <= lo1 && hi1 <= d.start[k + 1]) d.herm_stretch = static_cast<int64_t>(k);
  if (d.herm_stretch < 0 || !hermitian_ado1(d, el)) {
    d.herm_pair.clear();
    d.herm_diag.clear();
    d.herm_stretch = -1;
  }
  if (!scaled && d.herm_stretch < 0) return AdoScale{};
  return d;
}

}  // namespace tirk
