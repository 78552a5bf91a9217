/*
 * Serves the sparse store in three ways: it expands ADO 1 into the dense rhosys, reports figures
 * on a held state, and dumps the lowest two tiers as text. Element access goes through the store's
 * start and count arrays, ind_spa and nnz_spa, with 1-based positions. The state check mixes two
 * sources, the dense rhosys for diagonal and eigenvalues and rho_spa for the tier figures, so a
 * rhosys not refreshed after rho_spa changed gives a report on two different states. The dump
 * opens the cache pair only to compare its header records and stored length with the job; the
 * values and coordinates it prints come from memory.
 */
#include "sparse/checks.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/checks.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "sparse/cache.hpp"
#include "sparse/store.hpp"
#include "utility/coo.hpp"

namespace tirk {

void refresh_rhosys_spa(State& s) {
  if (!s.jobinfo.lsparse) {
    report().blank();
    report().w("refresh_rhosys_spa: error entry ", s.jobinfo.lsparse);
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  // The view pairs ADO 1's values with their row and column lists, so the expansion needs the
  // pattern and rho_spa both laid out beforehand.
  const CooCView a = ado_coo(static_cast<const Sparsemod&>(s.sparsemod), 1);
  zmat_coo2dns(a.nnz, a.row, a.col, a.val, s.matmod.rhosys.data(), n, n, n);
}

void checkrho_spa(State& s) {
  auto& rep = report();
  if (!s.jobinfo.lsparse) {
    rep.blank();
    rep.w("checkrho_spa: error entry ");
    stop_run();
  }
  const int32_t n = s.info1.nrho;
  const Matmod& m = s.matmod;
  const Sparsemod& sp = s.sparsemod;
  rep.blank();
  rep.w("checkrho_spa: check reduced density matrix ");
  for (int32_t i = 1; i <= n; ++i)
    if (m.rhosys(i, i).real() < 0.0) rep.w("checkrho_spa: Warning, negative diag. ", i, m.rhosys(i, i).real());
  rep.flush();
  check_rho_eigenvalues("checkrho_spa", n, m.rhosys.data());
  const int32_t ntot = s.adiabatic1.ntot;
  // Slot 0 is unused, so that the tier number itself is the index.
  std::vector<double> mx(static_cast<size_t>(ntot) + 1, 0.0), sum(static_cast<size_t>(ntot) + 1, 0.0);
  for (int32_t t = 1; t <= ntot; ++t) {
    // An empty tier has its last ADO before its first; skipping it avoids a meaningless range, and
    // its two figures are printed as zero.
    if (m.nlast(t) < m.nfirst(t)) continue;
    // One range covers a whole tier because its ADOs lie one after another in rho_spa. If the
    // first starts at 11 and the last starts at 40 with 3 elements, the loop runs from 11 to 42.
    const int64_t from = sp.ind_spa(m.nfirst(t));
    const int64_t to = sp.ind_spa(m.nlast(t)) + sp.nnz_spa(m.nlast(t)) - 1;
    for (int64_t k = from; k <= to; ++k) {
      const double a = std::abs(sp.rho_spa(k));
      mx[static_cast<size_t>(t)] = std::max(mx[static_cast<size_t>(t)], a);
      sum[static_cast<size_t>(t)] += a;
    }
  }
  rep.blank();
  rep.w("checkrho_spa: max element in rho and ADOs ");
  for (int32_t t = 1; t <= ntot; ++t) rep.f("(' MAX ',I2,1x,e20.12e3)", t, mx[static_cast<size_t>(t)]);
  rep.flush();
  rep.blank();
  rep.w("checkrho_spa: sum of abs_val of rho and ADOs ");
  for (int32_t t = 1; t <= ntot; ++t) rep.f("(' SUM ',I2,1x,e20.12e3)", t, sum[static_cast<size_t>(t)]);
  rep.flush();
}

void outputnnz(State& s) {
  namespace fs = std::filesystem;
  auto& rep = report();
  // Without sparse storage or either file there is nothing to compare, and the dump is skipped
  // without a message.
  if (!s.jobinfo.lsparse || !fs::exists(kSparseIndex) || !fs::exists(kSparseInfo)) return;
  // a folder or FIFO at a cache name was left alone by the pattern builder
  if (!input_file_problem(kSparseIndex).empty() || !input_file_problem(kSparseInfo).empty()) return;
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const Sparsemod& sp = s.sparsemod;
  rep.w("outputnnz:", true);
  rep.blank();
  rep.w("outputnnz: <sparse_index.data> and <sparse_info.data> found ");
  rep.w("outputnnz: start reading ");

  // The order must be that of the nine integers at the head of the index file, since they are
  // compared position by position.
  const int32_t now[9] = {i1.ntier, i1.ncor, i1.norbs, i1.nspin, i1.nalf, m.numfff, s.adiabatic1.ntot,
                          m.ndrawer_slow, s.adiabatic1.ncor_slow};
  const bool nowf[4] = {s.bathcorr.offcor, m.lequileads, s.jobinfo.lsimple, s.jobinfo.lscreen};
  StreamReader idx(kSparseIndex);
  int32_t st[9];
  idx.read(std::span<int32_t>(st, 9));
  // A header of another job ends only the dump: both sets of numbers are reported and the run
  // continues.
  if (!std::equal(st, st + 9, now)) {
    rep.blank();
    rep.w("outputnnz: <sparse_index.data> incompatible with present job ");
    rep.w("outputnnz: abort reading ");
    rep.w(std::span<const int32_t>(st, 9));
    rep.w(std::span<const int32_t>(now, 9));
    rep.flush();
    return;
  }
  // Serves both files, since each holds nunk followed by five flags: at byte 36 of the index file,
  // where the nine integers end, and at byte 0 of the info file. The fifth flag is read but not
  // compared; reading it leaves the info file at byte 28, where lunk stands.
  auto flags_fit = [&](StreamReader& f, const char* name) {
    int64_t nunk = 0;
    bool fl[5];
    f.read(nunk, std::span<bool>(fl, 5));
    if (nunk == s.info3.nunk && std::equal(fl, fl + 4, nowf)) return true;
    rep.w(std::string("outputnnz: <") + name + "> incompatible with present job ");
    rep.w("outputnnz: abort reading ");
    rep.w(nunk, fl[0], fl[1], fl[2], fl[3]);
    rep.w(s.info3.nunk, nowf[0], nowf[1], nowf[2], nowf[3]);
    rep.flush();
    return false;
  };
  if (!flags_fit(idx, kSparseIndex)) return;
  StreamReader info(kSparseInfo);
  if (!flags_fit(info, kSparseInfo)) return;
  int64_t lunk = 0;
  info.read(lunk);
  idx.close();
  info.close();
  // The cache describes the store only when it has its length; the store in
  // memory is never replaced by what a file says.
  if (lunk != sp.lunk_spa) {
    rep.blank();
    rep.w("outputnnz: error! <sparse_info.data> does not describe the store in memory ");
    rep.w("outputnnz: lunk_spa in the file, in memory ", lunk, sp.lunk_spa);
    stop_run();
  }
  rep.w("outputnnz: <sparse_index.data> and <sparse_info.data> read successfully");

  TextWriter out("RDO_and_ADO.data");
  const bool psdfff = s.jobinfo.psdfff;
  // Writes ADO j of tier t, which has t - 1 drawers: none for ADO 1, hence the blank line, and one
  // for tier 2.
  auto block = [&](int64_t j, int32_t t) {
    out.flush();
    out.w("ntier-ADO balls  ", "   j1,    j2,    j3,    ....,    jn   ");
    if (t == 1) {
      out.line("");
    } else {
      out.f("(18x,32(I5,2x))", std::span<const int32_t>(ado_drawers(s, j, t), static_cast<size_t>(t - 1)));
    }
    if (psdfff)
      out.w("isgn  ", "iorbs  ", "ispin  ", "ialf  ", "icor  ", "itype  ", "mp");
    else
      out.w("isgn  ", "iorbs  ", "ispin  ", "ialf  ", "icor  ", "itype");
    // Only a tier-2 ADO has a single drawer whose attributes fill one row; ADO 1 gets the column
    // titles alone. With psdfff the row gains a seventh value, matching the extra title mp.
    if (t == 2) {
      const int32_t d = *ado_drawers(s, j, t);
      const int8_t itype = m.itypecoef(m.index_coef_ref(j));
      if (psdfff)
        out.f("(2(I4, 2x), 2(1x, I4, 2x), 3(I4, 2x))", m.mpm(d), m.morbs(d), m.mspin(d), m.ilead(d), m.mcor(d),
              itype, m.mmfff(d));
      else
        out.f("(2(I4, 2x), 2(1x, I4, 2x), 2(I4, 2x))", m.mpm(d), m.morbs(d), m.mspin(d), m.ilead(d), m.mcor(d),
              itype);
    }
    out.w("num:", j);
    out.w("      irow     ", "      icol     ", "       Re[rho]       ", "          Im[rho]  ");
    // An ADO with no stored elements gives an empty range, so its block ends after the titles.
    for (int64_t k = sp.ind_spa(j); k < sp.ind_spa(j) + sp.nnz_spa(j); ++k)
      out.f("(2(4x, I6, 4x),2(4x,F16.12,4x))", sp.irow_spa(k), sp.icol_spa(k), sp.rho_spa(k).real(),
            sp.rho_spa(k).imag());
    out.line("");
  };
  block(1, 1);
  // With a single tier there is no tier-2 range to look up, and the file holds ADO 1 alone.
  if (s.adiabatic1.ntot >= 2)
    for (int64_t j = m.nfirst(2); j <= m.nlast(2); ++j) block(j, 2);
  out.close();
  rep.w("outputnnz: done");
  rep.blank();
}

}  // namespace tirk
