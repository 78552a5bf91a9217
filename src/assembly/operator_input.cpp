/*
 * Translates a job's state into the inputs of the hierarchy operator. Scalars are copied, while
 * tables are handed over by address, so the state must outlive what is built here. The coupling
 * table is delivered through a walk callback: for each ADO, walk_coef calls the methods of
 * EntryBuilder, which append flat entries and mark where groups end by flags or closing entries.
 * context_key condenses sizes and switches into one number, by which the cached operator is found
 * to be out of date.
 */
#include "assembly/operator_input.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "base/stop.hpp"
#include "heom/context.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "reservoir/numbering.hpp"
#include "utility/utils.hpp"

namespace tirk::heom {

static_assert(kShiftLeads == maxalf && kShiftSpins == maxspin,
              "the generator's lead-shift table has the capacities of the per-lead records");
static_assert(kMaxTier == max_ntier, "the operator's drawer lists hold as many drawers as the walker's");

namespace {

[[noreturn]] void walk_internal(const char* what, int64_t a) {
  report().blank();
  report().w(std::string("heom context: internal error! ") + what, a, 0);
  stop_run();
}

// Of f and r only the signs survive, and zero counts as positive. A conjugate partner with f = -1
// and r = 1 gives fConj and fFNeg.
uint8_t entry_flags(const CoefEntry& e) {
  return static_cast<uint8_t>((e.conj ? fConj : 0) | (e.f < 0 ? fFNeg : 0) | (e.r < 0 ? fRNeg : 0));
}

// Turns the walk of one ADO into its entries.
struct EntryBuilder : CoefVisitor {
  const State& s;
  const Matmod& m;
  std::vector<Entry>& out;
  bool ado1 = false, skip = false;
  // These three describe the open group: its operator column, its transpose flag and the length of
  // out at its start, which later tells whether the group added anything.
  int16_t gop = 0;
  uint8_t gtrans = 0;
  size_t gstart = 0;

  EntryBuilder(const State& st, std::vector<Entry>& o) : s(st), m(st.matmod), out(o) {}

  int16_t column(int32_t iorbs, int32_t ispin) const {
    // The column counts from 0, orbitals running fastest: with norbs = 2, orbital 1 of spin 2 is
    // column 2.
    return static_cast<int16_t>(iorbs + s.info1.norbs * (ispin - 1) - 1);
  }
  // The drawer of a higher or truncation slot must be the one its group
  // and indices name: the per-drawer tables stand for them.
  void check_drawer(int32_t d, int isgn, int ispin, int iorbs, int ialf, int icor) const {
    if (m.mpm(d) != isgn || m.mspin(d) != ispin || m.morbs(d) != iorbs || m.ilead(d) != ialf ||
        m.mcor(d) != icor)
      walk_internal("drawer numbering ", d);
  }
  void push(uint8_t kind, int64_t partner, int32_t d, uint8_t flags, int16_t op = 0) {
    out.push_back(Entry{partner, d, kind, flags, op});
  }

  void lower(int, int32_t d, const CoefEntry& e) { push(kLower, e.partner, d, entry_flags(e)); }
  void same(int, int32_t d, const CoefEntry& e) {
    if (e.conj) {
      // the builder never stores a same-tier partner in conjugate form
      report().blank();
      report().w("calcderiv_omp: unexpected itype ", 1);
      stop_run();
    }
    push(kSame, e.partner, d, entry_flags(e));
  }
  void group_begin(int isgn, int ispin, int iorbs) {
    // For ADO 1 the groups with isgn 2 leave no entries: higher returns at once and group_end
    // finds out unchanged.
    skip = ado1 && isgn == 2;
    gop = column(iorbs, ispin);
    gtrans = isgn == 2 ? fTrans : 0;
    gstart = out.size();
  }
  void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const CoefEntry& e) {
    if (skip) return;
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    push(kHigher, e.partner, d, static_cast<uint8_t>(entry_flags(e) | gtrans), gop);
  }
  void group_end(int, int, int) {
    // Without the length test an empty group would set the flag on the last entry of an earlier
    // group, or call back() on an empty list.
    if (out.size() > gstart) out.back().flags |= fEnd;
  }
  void trunc_group_begin(int isgn, int ispin, int iorbs) { group_begin(isgn, ispin, iorbs); }
  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double f,
                  double r) {
    check_drawer(q, isgn, ispin, iorbs, ialf, icor);
    // A head has no partner ADO, hence the 0; the trunc_lower entries that follow it carry the
    // partners.
    push(kTruncHead, 0, q,
         static_cast<uint8_t>((f < 0 ? fFNeg : 0) | (r < 0 ? fRNeg : 0) | gtrans), gop);
  }
  void trunc_lower(int, int32_t w, const CoefEntry& e) {
    push(kTruncLower, e.partner, w, entry_flags(e));
  }
  // No length test is needed here because the head of the same drawer has already pushed an entry.
  void trunc_end(int, int, int, int, int, int32_t) { out.back().flags |= fEnd; }

  // The adiabatic entries.
  int32_t adsop = 0;
  void ad_group_begin(int isgn, int ispin, int iorbs, int) {
    group_begin(isgn, ispin, iorbs);
    adsop = look4sysopr(s, isgn, iorbs, ispin);
  }
  void ad_real(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const CoefEntry& e) {
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    // Unlike higher, this leaves out gtrans; in an adiabatic group the transpose flag travels on
    // the closing kAdEnd entry.
    push(kAdReal, e.partner, d, entry_flags(e), gop);
  }
  static uint8_t neg_if(double v) { return v < 0 ? fFNeg : 0; }
  void ad_elim(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const AdElim& el,
               const CoefEntry* c) {
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    // a vanishing partner (two equal drawers), or a degenerate set that is
    // left out (idegen_fast 0): nothing
    if (c[0].f == 0.0 || el.mode == AdElim::kNone) return;
    // The op field of the eliminated entries holds the count k instead of an operator column; the
    // column comes with the closing entry.
    const int16_t wk = static_cast<int16_t>(el.k);  // weight 1/k
    const uint8_t conj0 = c[0].conj ? fConj : 0;
    if (el.mode == AdElim::kChain) {
      const CoefEntry& q = c[1];
      // The chain goes through c[1] as partner, and its sign is the product of both f factors, so
      // two negative ones cancel.
      push(kAdChain, q.partner, 0, static_cast<uint8_t>((q.conj ? fConj : 0) | neg_if(c[0].f * q.f)), wk);
      // positions of the degenerate drawers removed one after the other,
      // and the signs of each step
      int32_t gone[max_ntier], rest[max_ntier], ipos[max_ntier], nrest = 0;
      // el.pos holds positions counted from 1 within el.w, hence the shift.
      for (int32_t j = 0; j < el.k; ++j) gone[j] = el.w[el.pos[j] - 1];
      findsubvec(el.w, el.t, gone, el.k, rest, nrest, ipos);
      for (int32_t j = 1; j <= el.k; ++j) {
        const double sl = (ipos[j - 1] - 1) % 2 == 0 ? 1.0 : -1.0;
        // The right sign is the left one times the parity of the t - j drawers still left. With t
        // = 3 and ipos[0] = 2, step 1 has sl = -1 and sr = -1, so both sign flags are set.
        const double sr = ((el.t - j) % 2 == 0 ? 1.0 : -1.0) * sl;
        push(kAdStep, q.partner, gone[j - 1], static_cast<uint8_t>(neg_if(sl) | (sr < 0 ? fRNeg : 0)), wk);
      }
      return;
    }
    // Here the signs of f and r are merged into the one flag fFNeg, whereas the chain steps keep
    // left and right signs apart.
    push(kAdSingle, c[0].partner, el.w[el.f - 1], static_cast<uint8_t>(conj0 | neg_if(c[0].f * c[0].r)), wk);
    if (el.mode == AdElim::kCompanions)
      for (int32_t j = 1; j < el.k; ++j)
        push(kAdSingle, c[j].partner, el.w[el.pos[j] - 1],
             static_cast<uint8_t>((c[j].conj ? fConj : 0) | neg_if(c[j].f * c[j].r)), wk);
  }
  void ad_group_end(int, int, int, int t) {
    // The system-operator entry is added only above tier ntier. It is pushed before the length
    // test, so it alone is enough to make the group close with kAdEnd.
    if (t > s.info1.ntier) push(kAdSop, 0, adsop, 0, gop);
    if (out.size() > gstart) push(kAdEnd, 0, 0, gtrans, gop);
  }
  void trunc_group_end(int, int, int) {
    // The flag is added to the last entry, so an fEnd set by trunc_end stays: fEnd closes one
    // head, fGroupEnd the whole group of heads.
    if (out.size() > gstart) out.back().flags |= fGroupEnd;
  }
};

}  // namespace

ContextInput context_input(const State& s) {
  const Matmod& m = s.matmod;
  ContextInput in;
  in.nrho = s.info1.nrho;
  in.norbs = s.info1.norbs;
  in.nspin = s.info1.nspin;
  in.ntier = s.info1.ntier;
  in.ndrawer = s.info1.ndrawer;
  in.nunk = s.info3.nunk;
  in.nams = s.info4.nams;
  in.ltrun_der = s.jobinfo.ltrun_der;
  in.lad = s.adiabatic.lad;
  in.lcop_ad = s.adiabatic.lcop_ad;
  in.ntot_ad = s.adiabatic1.ntot;
  in.offcor = s.bathcorr.offcor;
  in.lscale = s.jobinfo.lscale;
  in.psdfff = s.jobinfo.psdfff;
  // The projection counts as on only if both switches are set.
  in.proj = s.project.lprams && s.projector.lcproj;
  in.nfirst = &m.nfirst;
  in.nlast = &m.nlast;
  in.morbs = &m.morbs;
  in.mspin = &m.mspin;
  in.mcor = &m.mcor;
  in.ilead = &m.ilead;
  in.mpm = &m.mpm;
  in.cgamma = &m.cgamma;
  in.dipm = &m.dipm;
  in.cb = &m.cb;
  in.cd = &m.cd;
  in.dbsqrt = &m.dbsqrt;
  in.ctheta = &m.ctheta;
  in.rowams = &m.rowams;
  in.colams = &m.colams;
  in.sgnams = &m.sgnams;
  in.nnz_ams = &m.nnz_ams;
  in.row_ams = &m.row_ams;
  in.col_ams = &m.col_ams;
  in.cval_ams = &m.cval_ams;
  in.reserve = m.indexcoef.allocated() ? static_cast<size_t>(m.indexcoef.extent(1)) : 0;
  const int32_t ntier = s.info1.ntier;
  // The callback holds the state by reference and reads its tables at the time of the call, not at
  // the time of building.
  in.walk = [&s, ntier](int64_t i, int32_t t, std::vector<int32_t>& drawers, std::vector<Entry>& entries) {
    const Matmod& mm = s.matmod;
    if (t >= 2) {
      const int32_t* dr = ado_drawers(s, i, t);
      // An ADO of tier t has t - 1 drawers. They are appended before the early returns below, so
      // the drawer list is complete even where there is no coupling table and no entries follow.
      drawers.insert(drawers.end(), dr, dr + (t - 1));
    }
    if (t >= 2 && !mm.index_coef_ref.allocated()) return;
    if (t == 1 && (ntier < 2 || !mm.ado1_partner.allocated())) return;
    EntryBuilder b(s, entries);
    b.ado1 = t == 1;
    walk_coef(s, i, t, b);
  };
  return in;
}

OperatorTables operator_tables(const State& s) {
  const Matmod& m = s.matmod;
  OperatorTables t;
  // Since these are addresses, trun_eigen can renew the eigen-data in the state without the
  // operator being rebuilt.
  t.trun = {&m.zmatder, &m.dvalder, &m.nnzeig};
  AdTables& a = t.ad;
  a.nnz_zgf = &m.nnz_zgf;
  a.nnz_lvl = &m.nnz_lvl;
  a.nnz_lvr = &m.nnz_lvr;
  a.nnz_sop = &m.nnz_sop;
  a.nnz_lvlsop = &m.nnz_lvlsop;
  a.nnz_lvrsop = &m.nnz_lvrsop;
  a.irow_zgf = &m.irow_zgf;
  a.icol_zgf = &m.icol_zgf;
  a.irow_lvl = &m.irow_lvl;
  a.icol_lvl = &m.icol_lvl;
  a.irow_lvr = &m.irow_lvr;
  a.icol_lvr = &m.icol_lvr;
  a.cval_zgfl = &m.cval_zgfl;
  a.cval_zgfr = &m.cval_zgfr;
  a.cval_lvl = &m.cval_lvl;
  a.cval_lvr = &m.cval_lvr;
  a.irow_sop = &m.irow_sop;
  a.icol_sop = &m.icol_sop;
  a.irow_lvlsop = &m.irow_lvlsop;
  a.icol_lvlsop = &m.icol_lvlsop;
  a.irow_lvrsop = &m.irow_lvrsop;
  a.icol_lvrsop = &m.icol_lvrsop;
  a.cval_sopl = &m.cval_sopl;
  a.cval_sopr = &m.cval_sopr;
  a.cval_lvlsop = &m.cval_lvlsop;
  a.cval_lvrsop = &m.cval_lvrsop;
  a.npermu = &m.npermu;
  a.npermu_fact = &m.npermu_fact;
  return t;
}

uint64_t context_key(const State& s) {
  const auto& m = s.matmod;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    // Multiplying after each exclusive or makes the result depend on the order of the values; the
    // product wraps modulo 2^64.
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(static_cast<uint64_t>(s.info3.nunk));
  mix(static_cast<uint64_t>(s.info1.ntier));
  mix(static_cast<uint64_t>(s.info1.nrho));
  if (m.nfirst.allocated())
    for (int64_t t = 1; t <= m.nfirst.extent(1); ++t) {
      mix(static_cast<uint64_t>(m.nfirst(t)));
      mix(static_cast<uint64_t>(m.nlast(t)));
    }
  // A table that is not allocated is mixed in as all ones, so that it differs from one of length
  // 0.
  mix(m.indexcoef.allocated() ? static_cast<uint64_t>(m.indexcoef.extent(1)) : ~0ull);
  mix(static_cast<uint64_t>(m.tables_built));
  const bool sw[] = {s.jobinfo.lscale, s.bathcorr.offcor, s.jobinfo.psdfff,
                     s.jobinfo.ltrun_der, s.jobinfo.lsimple, s.jobinfo.lwalf,
                     s.jobinfo.lscreen, s.omitado.lomit, s.filter.lfilter};
  uint64_t bits = 0;
  // Each switch takes one binary digit: true, false, true would give 5. A new switch must be added
  // to the list, or changing it will not alter the key.
  for (const bool b : sw) bits = bits * 2 + (b ? 1 : 0);
  mix(bits);
  // The exact bit pattern is used, so the smallest change of the threshold gives a different input
  // to the key.
  mix(std::bit_cast<uint64_t>(s.omitado.dfact_omit));
  mix(static_cast<uint64_t>(s.adiabatic.lad) * 2 + static_cast<uint64_t>(s.adiabatic.lcop_ad));
  mix(static_cast<uint64_t>(s.project.lprams && s.projector.lcproj));
  return h;
}

}  // namespace tirk::heom
