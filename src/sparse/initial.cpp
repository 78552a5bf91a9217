#include "sparse/initial.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "hierarchy/initialize.hpp"
#include "io/listread.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "module/random.hpp"
#include "sparse/state_pattern.hpp"
#include "sparse/store.hpp"
#include "utility/coo.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

void companions(State& s) {
  Matmod& m = s.matmod;
  const int32_t n = s.info1.nrho;
  request(m.hs, "hs", n, n);
  request(m.rhosys, "rhosys", n, n);
  request(m.rsdm, "rsdm", s.info1.norbs, s.info1.norbs, s.info1.nspin);
}

// The dense matrix x (column-major, n x n) on ADO 1's pattern; counts the
// nonzero elements of x and those of them the pattern holds.
void fill_ado1(Sparsemod& sp, const cplx* x, int32_t n, int64_t& asked, int64_t& set) {
  asked = 0;
  for (int64_t k = 0; k < static_cast<int64_t>(n) * n; ++k) asked += x[k] != cplx(0.0, 0.0);
  set = 0;
  for (int64_t k = 1; k <= sp.nnz_spa(1); ++k) {
    const cplx v = x[(sp.irow_spa(k) - 1) + static_cast<int64_t>(n) * (sp.icol_spa(k) - 1)];
    sp.rho_spa(k) = v;
    set += v != cplx(0.0, 0.0);
  }
}

// Prints x and stops when it is not Hermitian.
void show_and_check(const Z2& x, int32_t n) {
  std::vector<double> work(static_cast<size_t>(n) * n);
  cmatout(n, n, x.data(), work.data());
  Z2 w;
  w.allocate(n, n);
  int32_t lherm = 0;
  double dev = 0.0;
  checkhermicity(x.data(), n, w.data(), n, lherm, dev);
  if (lherm != 1) {
    report().w("initialize1_spa: error! rho is not hermitian ", dev);
    stop_run();
  }
}

[[noreturn]] void refuse_file(const std::string& who, const std::string& name, const std::string& why) {
  report().blank();
  report().w(who + ": error! <" + name + "> " + why);
  stop_run();
}

// What the start's elements left outside ADO 1's pattern mean for the run:
// which start lost them, and whether it is the run's start at all (the
// eigenstate analysis or a restart tape replaces it later) or what is left.
std::string start_outside_pattern(const State& s, int64_t asked, int64_t set) {
  const Matmod& m = s.matmod;
  const Guess0& g = s.guess0;
  std::string what = "the default start, the fully occupied state,";
  if (m.lreadini)
    what = m.lreadfile ? "the matrix of <rhoini.data>"
                       : (m.lreadmat ? "the matrix given after group readini" : "the diagonal given after group readini");
  else if (g.grandom)
    what = "the random start (grandom = T)";
  std::string line = "initialize1_spa: " + std::to_string(asked - set) + " of the " + std::to_string(asked) +
                     " nonzero elements of " + what + " lie outside the sparse pattern of rho" +
                     (s.project.lproj ? ", which the projector (group project) confines to the eigenstates it keeps,"
                                      : "") +
                     " and are dropped; ";
  if (s.mainvars.init == 6)
    line += "this start is not used: the state of <TAPE.resume> replaces it ";
  else if (s.jobinfo.lanahs && (g.lbzman || g.lhseig))
    line += std::string("this start is not used: the eigenstate analysis (lanahs = T) replaces it below by ") +
            (g.lbzman ? "the Boltzmann mixture of the eigenstates" : "eigenstate nhseig") +
            (s.project.lproj ? " the projector keeps " : " ");
  else if (set == 0)
    line += "nothing of it is left, and the run stops below on a start of zero trace ";
  else
    line += "the run starts from the elements the pattern holds ";
  return line;
}

}  // namespace

void initialize1_spa(State& s) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  Matmod& m = s.matmod;
  const int32_t n = s.info1.nrho;
  const int32_t nnz1 = sp.nnz_spa(1);

  rep.w("initialize_spa1: nnz(rhosys) = ", nnz1);
  rep.w("initialize_spa1: (irow, icol) of nonzero elements in rhosys ");
  for (int32_t k = 1; k <= nnz1; ++k) rep.w(k, sp.irow_spa(k), sp.icol_spa(k));
  rep.flush();
  companions(s);
  sp.rho_spa.fill(cplx(0.0, 0.0));

  int32_t ndiag = 0;
  for (int32_t k = 1; k <= nnz1; ++k) ndiag += sp.irow_spa(k) == sp.icol_spa(k);
  rep.blank();
  rep.w("initialize1_spa: nonzero diagonal elements in rhosys ", ndiag);
  rep.flush();

  // Sets the listed elements of ADO 1 (value v at (r, c)); returns how many
  // the pattern holds.
  auto set_elements = [&](std::initializer_list<std::pair<int32_t, int32_t>> rc, double v, int64_t limit) {
    int64_t c = 0;
    for (int32_t k = 1; k <= nnz1 && c < limit; ++k)
      for (const auto& [r, q] : rc)
        if (sp.irow_spa(k) == r && sp.icol_spa(k) == q) {
          sp.rho_spa(k) = v;
          ++c;
        }
    return c;
  };

  // Elements asked for by the state chosen last and those the pattern held.
  int64_t asked = 1, set = set_elements({{n, n}}, 1.0, 1);
  bool warned = false;

  const int32_t iguess = s.guess0.iguess;
  if (s.info1.norbs == 2 && s.info1.nspin == 2 && iguess != 0) {
    sp.rho_spa.fill(cplx(0.0, 0.0));
    rep.blank();
    const char* pre = "initialize1_spa: initial rho is set to ";
    std::vector<std::string> lines;
    switch (iguess) {
      case -1:
        asked = 1;
        set = set_elements({{1, 1}}, 1.0, 1);
        lines = {std::string(pre) + "empty state "};
        break;
      case 1:
        asked = 4;
        set = set_elements({{7, 7}, {10, 10}}, 0.5, 4) + set_elements({{7, 10}, {10, 7}}, -0.5, 4);
        lines = {std::string(pre) + "singlet state (S=0) "};
        break;
      case 2:
        asked = 4;
        set = set_elements({{7, 7}, {7, 10}, {10, 7}, {10, 10}}, 0.5, 4);
        lines = {std::string(pre) + "triplet state (S=1, Ms=0) "};
        break;
      case 3:
        asked = 1;
        set = set_elements({{6, 6}}, 1.0, 1);
        lines = {std::string(pre) + "triplet state (S=1, Ms=1) "};
        break;
      case 4:
        asked = 1;
        set = set_elements({{11, 11}}, 1.0, 1);
        lines = {std::string(pre) + "triplet state (S=1, Ms=-1) "};
        break;
      case 5:
        asked = 2;
        set = set_elements({{6, 6}, {11, 11}}, 0.5, 2);
        lines = {std::string(pre) + "triplet state (S=1, Ms=1,-1) ",
                 "initialize1_spa: Ms=1,-1 are mixed at the level of density matrix   "};
        break;
      case 6:
        asked = 4;
        set = set_elements({{6, 6}, {6, 11}, {11, 6}, {11, 11}}, 0.5, 4);
        lines = {std::string(pre) + "triplet state (S=1, Ms=1,-1) ",
                 "initialize1_spa: Ms=1,-1 are mixed at the level of wavefunction     "};
        break;
      default:
        rep.w("initialize1_spa: error! unknown iguess = ", iguess);
        stop_run();
    }
    if (set == asked) {
      for (const auto& l : lines) rep.w(l);
    } else {
      // The state is not the one asked for: say so instead of announcing it.
      rep.warn("initialize1_spa: Warning! iguess, ncount ", iguess, static_cast<int32_t>(set));
      warned = true;
    }
    rep.flush();
  }

  if (s.guess0.grandom) {
    init_random_seed();
    sp.rho_spa.fill(cplx(0.0, 0.0));
    asked = n;
    set = 0;
    for (int32_t k = 1; k <= nnz1; ++k) {
      if (sp.irow_spa(k) == sp.icol_spa(k)) {
        sp.rho_spa(k) = 1.0 / n;
        ++set;
      } else {
        const double x = random_normal();
        const double y = random_normal();
        sp.rho_spa(k) = cplx(x, y);
      }
    }
    warned = false;
  }

  request(m.rhodiag, "rhodiag", n);
  const size_t rows = read_readini(s);
  if (m.lreadini) {
    warned = false;
    Z2 x;
    x.allocate(n, n);
    const int64_t n2 = static_cast<int64_t>(n) * n;
    if (m.lreadfile) {
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status("rhoini.data", ec))) {
        rep.blank();
        rep.w("initialize1_spa: error! <rhoini.data> not found ");
        stop_run();
      }
      // A regular file (a FIFO is refused, never waited on).
      if (const std::string why = input_file_problem("rhoini.data"); !why.empty()) {
        rep.w("initialize1_spa: error! cannot read <rhoini.data> (" + why + ")");
        stop_run();
      }
      SeqReader r("rhoini.data");
      int32_t nstored = 0;
      r.record(nstored);
      if (nstored != n2) {
        rep.w("initialize1_spa: error read from <rhoini.data> ");
        rep.w(nstored, static_cast<int32_t>(n2));
        stop_run();
      }
      r.record(std::span<cplx>(x.data(), static_cast<size_t>(n2)));
      // The file is those two records: anything after them is not a state
      // written for this run.
      const bool more = !r.at_end();
      r.close();
      if (more) {
        rep.w("initialize1_spa: error! <rhoini.data> holds bytes after its two records, bytes in the file = ",
              file_bytes("rhoini.data"));
        stop_run();
      }
      require_finite("rhoini.data", std::span<const cplx>(x.data(), static_cast<size_t>(n2)));
      rep.w("initialize1_spa: initial rho read from <rhoini.data> ");
      show_and_check(x, n);
      sp.rho_spa.fill(cplx(0.0, 0.0));
      fill_ado1(sp, x.data(), n, asked, set);
    } else if (m.lreadmat) {
      ListReader in(s.deck, rows);
      std::vector<double> re(static_cast<size_t>(n2)), im(static_cast<size_t>(n2));
      if (!in.try_read(re.data(), n2)) {
        rep.w("initialize1_spa: error reading real part of rho ");
        stop_run();
      }
      if (!in.try_read(im.data(), n2)) {
        rep.w("initialize1_spa: error reading imag part of rho ");
        stop_run();
      }
      for (int64_t k = 0; k < n2; ++k) x.data()[k] = cplx(re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]);
      rep.w("initialize1_spa: rho read from input file in matrix form ");
      show_and_check(x, n);
      sp.rho_spa.fill(cplx(0.0, 0.0));
      fill_ado1(sp, x.data(), n, asked, set);
    } else {
      // A short read leaves the values it did not reach at zero.
      m.rhodiag.fill(0.0);
      ListReader in(s.deck, rows);
      const bool ok = in.try_read(m.rhodiag.data(), n);
      rep.w("initialize1_spa: read rhodiag from input file", ok ? 0 : 1);
      rep.w("initialize1_spa: ", m.rhodiag);
      rep.flush();
      sp.rho_spa.fill(cplx(0.0, 0.0));
      for (int32_t i = 1; i <= n; ++i) x(i, i) = m.rhodiag(i);
      fill_ado1(sp, x.data(), n, asked, set);
    }
  }

  // ADO 1 Hermitian from its upper triangle.
  {
    Z2 w;
    w.allocate(n, n);
    zmat_herm_coo('U', nnz1, sp.rho_spa.data(), sp.irow_spa.data(), sp.icol_spa.data(), w.data(), n, n);
  }
  // hs is left as it is: the set-up of the pattern built it before the
  // start was set, and under lfixhs that build is the run's Hamiltonian (its
  // mean field that of the model start; the builder zeroes hs before every
  // later build).

  if (set < asked && !warned) {
    rep.warn("initialize1_spa: Warning! elements asked for, elements in the pattern ", asked, set);
    rep.warn(start_outside_pattern(s, asked, set));
    rep.flush();
  }
}

void require_start_trace_spa(const State& s) {
  const Sparsemod& sp = s.sparsemod;
  cplx tr(0.0, 0.0);
  for (int64_t k = sp.ind_spa(1); k < sp.ind_spa(1) + sp.nnz_spa(1); ++k)
    if (sp.irow_spa(k) == sp.icol_spa(k)) tr += sp.rho_spa(k);
  if (tr == cplx(0.0, 0.0)) {
    report().blank();
    report().w("initialize1_spa: error! the initial rho has zero trace on the sparse pattern ");
    stop_run();
  }
}

void initialize2_spa(State& s, const L1& nado_tier) {
  const std::string who = "initialize2_spa", name = "rho_spa.sav";
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho, ntot = s.adiabatic1.ntot;
  const int64_t nunk = s.info3.nunk;
  companions(s);

  if (!std::filesystem::exists(name)) refuse_file(who, name, "not found ");
  const int64_t have = file_bytes(name);
  if (have < 28) refuse_file(who, name, "shorter than its header ");
  StreamReader r(name);
  int32_t h[5];
  int64_t nsaved = 0;
  r.read(std::span<int32_t>(h, 5), nsaved);
  if (h[0] != i1.norbs || h[1] != i1.nspin || h[2] != i1.ncor || h[4] != i1.nalf || h[3] < 2) {
    rep.blank();
    rep.w("initialize2_spa: error input file <rho_spa.sav> ");
    stop_run();
  }
  const int32_t tsaved = h[3];

  // The values stand by position: they are read only onto the pattern they
  // were saved on (the present one, or the older one of the cache).
  // A file of another pattern is refused once its counts and length have
  // been tested (they give the more telling line when they differ).
  // A stale sidecar (one written for another file) is refused once the
  // file's own tests have run, which name a damaged file more tellingly.
  bool on_older = sp.iread_spa == 1, foreign = false, checked = false, stale = false;
  {
    const SavedPattern saved = read_state_pattern(name);
    const int32_t mt = std::min(tsaved, ntot);
    stale = saved.stale;
    checked = saved.usable;
    if (!saved.usable) {
      if (!stale) warn_pattern_unchecked(who, name, saved);
    } else if (on_older && saved.fits(s, mt, older_pattern(sp, nunk))) {
      // saved on the cache's older pattern: mapped below
    } else if (saved.fits(s, mt, present_pattern(sp, nunk))) {
      if (on_older) {
        sp.ind_spa0.deallocate();
        sp.nnz_spa0.deallocate();
        sp.irow_spa0.deallocate();
        sp.icol_spa0.deallocate();
        sp.lunk_spa0 = 0;
      }
      on_older = false;
    } else {
      foreign = true;
    }
  }

  // The file's length must be the one the pattern it is read into gives.
  // The lower tiers of a deeper state are read by position, which is right
  // only on the pattern it was saved on: without a sidecar to show that,
  // the length must fit exactly.
  auto fits = [&](int64_t values, bool deeper) {
    const int64_t want = 28 + 16 * values;
    if (have == want || (deeper && checked && have > want)) return;
    if (deeper && have > want) {
      if (stale) refuse_stale_pattern(who, name);
      rep.blank();
      rep.w("initialize2_spa: bytes in the file, bytes the pattern needs ", have, want);
      rep.w("initialize2_spa: error! <rho_spa.sav> is longer than the present pattern and its lower tiers "
            "cannot be checked without <rho_spa.sav.pattern> ");
      stop_run();
    }
    rep.blank();
    rep.w("initialize2_spa: error! <rho_spa.sav> does not fit the present pattern ");
    rep.w("initialize2_spa: bytes in the file, bytes the pattern needs ", have, want);
    // What the sidecar tells of the cause, with the way on: a state copied
    // over this one (a time evolution's, say) leaves a sidecar that does
    // not belong to it; its own sidecar names the pattern it was saved on.
    if (stale) rep.w(stale_pattern_line(who, name));
    else if (foreign) rep.w(other_pattern_line(who, name));
    stop_run();
  };
  auto finite_or_stop = [&](const cplx* v, int64_t count) {
    if (!all_finite(v, count)) refuse_file(who, name, "holds values that are not finite ");
  };

  if (!on_older) {
    int64_t S = 0;
    for (int32_t t = 1; t <= std::min(tsaved, ntot); ++t) S += nado_tier(t);
    const int64_t other = tsaved >= ntot ? nunk : nsaved;
    if (S != other || (tsaved == ntot && nsaved != nunk)) {
      rep.w("initialize2_spa: error! incompatible <rho_spa.sav> ", tsaved, ntot, S, other);
      stop_run();
    }
    // The stored values of the first S ADOs are positions 1..count.
    const int64_t count = S < nunk ? sp.ind_spa(S + 1) - 1 : sp.lunk_spa;
    fits(count, tsaved > ntot);
    if (foreign) refuse_other_pattern(who, name);
    sp.rho_spa.fill(cplx(0.0, 0.0));
    if (count > 0) r.read(std::span<cplx>(sp.rho_spa.data(), static_cast<size_t>(count)));
    finite_or_stop(sp.rho_spa.data(), count);
    if (stale) refuse_stale_pattern(who, name);
  } else {
    if (nsaved != nunk || sp.lunk_spa < sp.lunk_spa0) {
      rep.w("initialize2_spa: error! lunk != nunk found; or ");
      rep.w("initialize2_spa:        lunk_spa < lunk_spa0   ");
      rep.w(sp.lunk_spa, sp.lunk_spa0);
      stop_run();
    }
    fits(sp.lunk_spa0, false);
    if (foreign) refuse_other_pattern(who, name);
    sp.rho_spa.fill(cplx(0.0, 0.0));
    Z2 dense;
    dense.allocate(n, n);
    std::vector<cplx> vals(static_cast<size_t>(n) * n);
    for (int64_t j = 1; j <= nunk; ++j) {
      const int64_t last = sp.ind_spa0(j) + sp.nnz_spa0(j) - 1;
      if (last > sp.lunk_spa) {
        rep.blank();
        rep.w("initialize2_spa: error! <rho_spa.sav> too large ");
        rep.w(last, sp.lunk_spa);
        stop_run();
      }
      const int32_t n0 = sp.nnz_spa0(j);
      if (n0 == 0) continue;
      r.read(std::span<cplx>(vals.data(), static_cast<size_t>(n0)));
      finite_or_stop(vals.data(), n0);
      const int64_t at0 = sp.ind_spa0(j);
      zmat_coo2dns(n0, sp.irow_spa0.ptr(at0), sp.icol_spa0.ptr(at0), vals.data(), dense.data(), n, n, n);
      const CooView a = ado_coo(sp, j);
      zmat_extract_coo(a.nnz, a.row, a.col, a.val, dense.data(), n, n);
    }
    if (stale) refuse_stale_pattern(who, name);
    sp.ind_spa0.deallocate();
    sp.nnz_spa0.deallocate();
    sp.irow_spa0.deallocate();
    sp.icol_spa0.deallocate();
  }
  r.close();
  // hs is left as it is (see initialize1_spa).
}

}  // namespace tirk
