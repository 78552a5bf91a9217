/*
 * Flattens one hierarchy into per-drawer tables, 0-based operators and one entry list. The
 * constructor fills the tables first, then walks the coupling table ADO by ADO with a Builder,
 * whose callbacks append to the shared list and mark where groups end. The work order comes last
 * because it is read off the finished entries. A drawer or partner number that does not fit stops
 * the run. context_key condenses the switches, sizes and table addresses into one number that can
 * be compared between builds.
 */
#include "heom/context.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "reservoir/numbering.hpp"
#include "utility/utils.hpp"

namespace tirk::heom {

namespace {

constexpr cplx ci(0.0, 1.0);

[[noreturn]] void internal(const char* what, int64_t a, int64_t b = 0) {
  report().blank();
  report().w(std::string("heom context: internal error! ") + what, a, b);
  stop_run();
}

// Tier ranges are inclusive, and an empty tier (nlast below nfirst) matches nothing. An ADO
// outside all ranges gets ntot + 1, a tier number that no range has.
int32_t tier_of(const State& s, int64_t i) {
  const auto& m = s.matmod;
  const int32_t ntot = static_cast<int32_t>(m.nfirst.extent(1));
  for (int32_t t = 1; t <= ntot; ++t)
    if (i >= m.nfirst(t) && i <= m.nlast(t)) return t;
  return ntot + 1;
}

// Only the signs of f and r are kept, and zero counts as positive. A conjugate partner with f = -1
// and r = 1 gives 1 + 2 = 3.
uint8_t sign_flags(const CoefEntry& e) {
  return static_cast<uint8_t>((e.conj ? fConj : 0) | (e.f < 0 ? fFNeg : 0) | (e.r < 0 ? fRNeg : 0));
}

// Turns the walk of one ADO into its entries.
struct Builder : CoefVisitor {
  const State& s;
  const Matmod& m;
  // This is the context's own list, shared by all ADOs. The end callbacks flag its last element,
  // so nothing may be appended between the last entry of a group and the call that closes it.
  std::vector<Entry>& out;
  bool ado1 = false, skip = false;
  int16_t gop = 0;
  uint8_t gtrans = 0;
  size_t gstart = 0;

  Builder(const State& st, std::vector<Entry>& o) : s(st), m(st.matmod), out(o) {}

  // With norbs = 2, orbital 1 of spin 2 gives 1 + 2 - 1 = 2, the third column counted from 0.
  int16_t column(int32_t iorbs, int32_t ispin) const {
    return static_cast<int16_t>(iorbs + s.info1.norbs * (ispin - 1) - 1);
  }
  // The drawer of a higher or truncation slot must be the one its group
  // and indices name: the per-drawer tables stand for them.
  void check_drawer(int32_t d, int isgn, int ispin, int iorbs, int ialf, int icor) const {
    if (m.mpm(d) != isgn || m.mspin(d) != ispin || m.morbs(d) != iorbs || m.ilead(d) != ialf ||
        m.mcor(d) != icor)
      internal("drawer numbering ", d);
  }
  void push(uint8_t kind, int64_t partner, int32_t d, uint8_t flags, int16_t op = 0) {
    out.push_back(Entry{partner, d, kind, flags, op});
  }

  // The operator column stays 0 here because lowop holds it per drawer, one for each of the nk
  // terms.
  void lower(int, int32_t d, const CoefEntry& e) { push(kLower, e.partner, d, sign_flags(e)); }
  void same(int, int32_t d, const CoefEntry& e) {
    if (e.conj) {
      // the builder never stores a same-tier partner in conjugate form
      report().blank();
      report().w("calcderiv_omp: unexpected itype ", 1);
      stop_run();
    }
    push(kSame, e.partner, d, sign_flags(e));
  }
  // Also opens the truncation and adiabatic groups, so gop, gtrans and gstart describe whichever
  // group is being walked.
  void group_begin(int isgn, int ispin, int iorbs) {
    skip = ado1 && isgn == 2;
    gop = column(iorbs, ispin);
    gtrans = isgn == 2 ? fTrans : 0;
    gstart = out.size();
  }
  void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const CoefEntry& e) {
    if (skip) return;
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    push(kHigher, e.partner, d, static_cast<uint8_t>(sign_flags(e) | gtrans), gop);
  }
  // A group that pushed nothing must not be flagged: the last element would then belong to an
  // earlier group or another ADO.
  void group_end(int, int, int) {
    if (out.size() > gstart) out.back().flags |= fEnd;
  }
  void trunc_group_begin(int isgn, int ispin, int iorbs) { group_begin(isgn, ispin, iorbs); }
  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double f,
                  double r) {
    check_drawer(q, isgn, ispin, iorbs, ialf, icor);
    // A virtual ADO is not in the store, hence partner 0; has_partner leaves heads out, so the
    // range check in the constructor passes over them.
    push(kTruncHead, 0, q,
         static_cast<uint8_t>((f < 0 ? fFNeg : 0) | (r < 0 ? fRNeg : 0) | gtrans), gop);
  }
  void trunc_lower(int, int32_t w, const CoefEntry& e) {
    push(kTruncLower, e.partner, w, sign_flags(e));
  }
  // The last element is the final lower partner, or the head itself if none followed, so the
  // virtual ADO is closed in both cases.
  void trunc_end(int, int, int, int, int, int32_t) { out.back().flags |= fEnd; }

  // The adiabatic entries.
  int32_t adsop = 0;
  void ad_group_begin(int isgn, int ispin, int iorbs, int) {
    group_begin(isgn, ispin, iorbs);
    adsop = look4sysopr(s, isgn, iorbs, ispin);
  }
  void ad_real(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const CoefEntry& e) {
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    // The transposition flag is left off, since the group's operator is applied only at kAdEnd,
    // which carries gtrans.
    push(kAdReal, e.partner, d, sign_flags(e), gop);
  }
  static uint8_t neg_if(double v) { return v < 0 ? fFNeg : 0; }
  void ad_elim(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const AdElim& el,
               const CoefEntry* c) {
    check_drawer(d, isgn, ispin, iorbs, ialf, icor);
    // a vanishing partner (two equal drawers), or a degenerate set that is
    // left out (idegen_fast 0): nothing
    if (c[0].f == 0.0 || el.mode == AdElim::kNone) return;
    // In the entries of an eliminated ADO, op carries this count instead of an operator column;
    // the column comes with kAdEnd.
    const int16_t wk = static_cast<int16_t>(el.k);  // weight 1/k
    const uint8_t conj0 = c[0].conj ? fConj : 0;
    if (el.mode == AdElim::kChain) {
      const CoefEntry& q = c[1];
      // The partner and its conjugation come from c[1], the ADO without the degenerate drawers,
      // while c[0] gives only a sign. The flag is set when the two f factors differ in sign.
      push(kAdChain, q.partner, 0, static_cast<uint8_t>((q.conj ? fConj : 0) | neg_if(c[0].f * q.f)), wk);
      // positions of the degenerate drawers removed one after the other,
      // and the signs of each step
      int32_t gone[max_ntier], rest[max_ntier], ipos[max_ntier], nrest = 0;
      for (int32_t j = 0; j < el.k; ++j) gone[j] = el.w[el.pos[j] - 1];
      findsubvec(el.w, el.t, gone, el.k, rest, nrest, ipos);
      // The left sign is the parity of ipos - 1, and the right one multiplies it by the parity of
      // el.t - j. With el.t = 4 and position 2 in both steps, step 1 gives sl = -1, sr = 1 and
      // step 2 gives sl = -1, sr = -1.
      for (int32_t j = 1; j <= el.k; ++j) {
        const double sl = (ipos[j - 1] - 1) % 2 == 0 ? 1.0 : -1.0;
        const double sr = ((el.t - j) % 2 == 0 ? 1.0 : -1.0) * sl;
        push(kAdStep, q.partner, gone[j - 1], static_cast<uint8_t>(neg_if(sl) | (sr < 0 ? fRNeg : 0)), wk);
      }
      return;
    }
    // Here fFNeg holds the sign of f times r, so f = r = -1 leaves it clear. The companion loop
    // starts at 1 because c[0] is pushed here.
    push(kAdSingle, c[0].partner, el.w[el.f - 1], static_cast<uint8_t>(conj0 | neg_if(c[0].f * c[0].r)), wk);
    if (el.mode == AdElim::kCompanions)
      for (int32_t j = 1; j < el.k; ++j)
        push(kAdSingle, c[j].partner, el.w[el.pos[j] - 1],
             static_cast<uint8_t>((c[j].conj ? fConj : 0) | neg_if(c[j].f * c[j].r)), wk);
  }
  void ad_group_end(int, int, int, int t) {
    // The d field holds the system-operator number here, not a drawer. As this entry comes before
    // the size test, a group above ntier gets its kAdEnd even when it has no coupling.
    if (t > s.info1.ntier) push(kAdSop, 0, adsop, 0, gop);
    if (out.size() > gstart) push(kAdEnd, 0, 0, gtrans, gop);
  }
  void trunc_group_end(int, int, int) {
    // The flag joins the fEnd that trunc_end set, so one entry can close both the last virtual ADO
    // and the group.
    if (out.size() > gstart) out.back().flags |= fGroupEnd;
  }
};

// The higher-tier partners of one ADO within lo..hi, from its entries.
void top_partners(const Context& c, int64_t i, int64_t lo, int64_t hi, std::vector<int64_t>& out) {
  // Clearing lets the caller reuse one buffer. Needs first[i] to be set already; repeated partners
  // are kept, since the caller's done marks drop them.
  out.clear();
  for (int64_t k = c.first[i - 1]; k < c.first[i]; ++k) {
    const Entry& e = c.entries[k];
    if (e.kind == kHigher && e.partner >= lo && e.partner <= hi) out.push_back(e.partner);
  }
}

}  // namespace

uint64_t context_key(const State& s) {
  const auto& m = s.matmod;
  uint64_t h = 1469598103934665603ull;
  // Each value is xored in and then multiplied, so the order of the mix calls is part of the key.
  auto mix = [&h](uint64_t v) {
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
  // The all-ones value keeps a table that is not allocated apart from one of length 0.
  mix(m.indexcoef.allocated() ? static_cast<uint64_t>(m.indexcoef.extent(1)) : ~0ull);
  // Tables enter by address, not by content: a new allocation elsewhere changes the key, while
  // values changed in place leave it as it was.
  mix(reinterpret_cast<uintptr_t>(m.indexcoef.data()));
  mix(reinterpret_cast<uintptr_t>(m.ado1_partner.data()));
  mix(reinterpret_cast<uintptr_t>(m.indextable.data()));
  const bool sw[] = {s.jobinfo.lscale, s.bathcorr0.offcor, s.jobinfo.psdfff,
                     s.jobinfo.ltrun_der, s.jobinfo.lsimple, s.jobinfo.lwalf,
                     s.jobinfo.lscreen, s.omitado.lomit, s.filter0.lfilter};
  uint64_t bits = 0;
  // Each switch gets its own bit: of the nine, lscale ends up as 256 and lfilter as 1.
  for (const bool b : sw) bits = bits * 2 + (b ? 1 : 0);
  mix(bits);
  mix(std::bit_cast<uint64_t>(s.omitado.dfact_omit));
  mix(static_cast<uint64_t>(s.adiabatic.lad) * 2 + static_cast<uint64_t>(s.adiabatic.lcop_ad));
  // Only the combination counts, because the constructor takes the projected operators when both
  // switches are set.
  mix(static_cast<uint64_t>(s.project0.lprams && s.project0.lcproj));
  return h;
}

Context::Context(const State& s) {
  const Matmod& m = s.matmod;
  const Info1& i1 = s.info1;
  n = i1.nrho;
  nn = static_cast<int64_t>(n) * n;
  nunk = s.info3.nunk;
  ntier = i1.ntier;
  norbs = i1.norbs;
  ltrun = s.jobinfo.ltrun_der;
  neq = s.adiabatic.lad ? std::max(ntier, s.adiabatic1.ntot) : ntier;
  lad = s.adiabatic.lad;
  lcop = s.adiabatic.lcop_ad;
  // For ntier = 3 this is 1, for ntier = 4 it is -1.
  sigma = (ntier - 1) % 2 == 0 ? 1.0 : -1.0;
  if (ntier > max_ntier) {
    // drawer lists (the ADO's and the extended one of the truncation) hold
    // max_ntier drawers
    report().blank();
    report().w("calcderiv_omp: error! ntier above the largest supported tier ", ntier, max_ntier);
    stop_run();
  }

  // Per drawer.
  const int32_t nd = i1.ndrawer;
  const bool offcor = s.bathcorr0.offcor, lscale = s.jobinfo.lscale;
  nk = offcor ? norbs : 1;
  cgam.resize(nd);
  dipm.resize(nd);
  sidx.resize(nd);
  scale.resize(nd);
  theta.resize(nd);
  lowl.resize(static_cast<size_t>(nd) * nk);
  lowr.resize(static_cast<size_t>(nd) * nk);
  lowop.resize(static_cast<size_t>(nd) * nk);
  lowtrans.resize(nd);
  for (int32_t d = 1; d <= nd; ++d) {
    const int32_t mo = m.morbs(d), ms = m.mspin(d), mc = m.mcor(d), ma = m.ilead(d), mp = m.mpm(d);
    const size_t k0 = static_cast<size_t>(d - 1);
    cgam[k0] = m.cgamma(d);
    dipm[k0] = m.dipm(d);
    // Leads run fastest: lead 2 of spin 2 lands in slot 1 + maxalf.
    sidx[k0] = (ma - 1) + maxalf * (ms - 1);
    scale[k0] = lscale ? m.dbsqrt(mo, ms, mc, ma, mp) : 1.0;
    theta[k0] = s.jobinfo.psdfff ? m.ctheta(ms, mc, ma, mp) : cplx(0.0, 0.0);
    lowtrans[k0] = mp == 1;
    for (int32_t k = 1; k <= nk; ++k) {
      // With offcor the coefficient index names a pair of orbitals. For norbs = 2, mo = 1 and k =
      // 2, ix is 3 and the operator is that of orbital 2; without offcor both are mo.
      const int32_t ix = offcor ? mo + norbs * (k - 1) : mo;
      const int32_t oc = offcor ? k : mo;
      const size_t at = k0 * nk + (k - 1);
      lowl[at] = -ci * m.cb(ix, ms, mc, ma, mp);
      lowr[at] = ci * m.cd(ix, ms, mc, ma, mp);
      lowop[at] = static_cast<int16_t>(oc + norbs * (ms - 1) - 1);
    }
  }

  // Operators: the plain ones, or those projected onto the chosen
  // eigenstates when the projector is built and meant for the products.
  const bool proj = s.project0.lprams && s.project0.lcproj;
  const int32_t nso = norbs * i1.nspin;
  nams = s.info4.nams;
  // The stride between columns must hold the longest projected operator: counts of 6 and 3 with a
  // plain nams of 4 give a stride of 6, and opnnz keeps the true lengths.
  if (proj)
    for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs) nams = std::max(nams, m.nnz_ams(iorbs, ispin));
  oprow.resize(static_cast<size_t>(nams) * nso);
  opcol.resize(oprow.size());
  opsgn.assign(oprow.size(), 1.0);
  // op() tells the two forms apart by whether opval is empty, so it may be filled only with
  // projection. The signs then stay at 1, as the values carry everything.
  if (proj) {
    opval.assign(oprow.size(), cplx(0.0, 0.0));
    opnnz.assign(static_cast<size_t>(nso), 0);
  }
  for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs) {
      const int32_t c = iorbs + norbs * (ispin - 1) - 1;
      const size_t c0 = static_cast<size_t>(c) * nams;
      if (proj) {
        const int32_t nz = m.nnz_ams(iorbs, ispin);
        opnnz[static_cast<size_t>(c)] = nz;
        for (int32_t k = 1; k <= nz; ++k) {
          oprow[c0 + k - 1] = m.row_ams(k, iorbs, ispin) - 1;
          opcol[c0 + k - 1] = m.col_ams(k, iorbs, ispin) - 1;
          opval[c0 + k - 1] = m.cval_ams(k, iorbs, ispin);
        }
        continue;
      }
      for (int32_t k = 1; k <= nams; ++k) {
        // The source tables count rows and columns from 1, the kernels from 0, and any nonzero
        // sgnams means a factor of -1.
        oprow[c0 + k - 1] = m.rowams(k, iorbs, ispin) - 1;
        opcol[c0 + k - 1] = m.colams(k, iorbs, ispin) - 1;
        opsgn[c0 + k - 1] = m.sgnams(k, iorbs, ispin) != 0 ? -1.0 : 1.0;
      }
    }

  if (!proj) {
    const size_t m0 = static_cast<size_t>(n) * static_cast<size_t>(nso);
    mcrow.resize(m0);
    mrcol.resize(m0);
    mcsgn.resize(m0);
    mrsgn.resize(m0);
    opmapped = true;
    // op(c) reads the arrays filled above, so this must follow them. The loop ends at the first
    // operator that has no such map, and the partly filled maps are then dropped for all
    // operators.
    for (int32_t c = 0; c < nso && opmapped; ++c) {
      const size_t o = static_cast<size_t>(c) * static_cast<size_t>(n);
      opmapped = kern::build_op_map(n, op(c), mcrow.data() + o, mcsgn.data() + o, mrcol.data() + o,
                                    mrsgn.data() + o);
    }
    if (!opmapped) mcrow.clear(), mrcol.clear(), mcsgn.clear(), mrsgn.clear();
  }

  // Per ADO: tier, drawers, entries (the walk, once).
  tier.resize(nunk);
  // The extra slot lets first[i] mark the end of ADO i for the last ADO too.
  first.resize(nunk + 1);
  doff.resize(nunk + 1);
  entries.reserve(m.indexcoef.allocated() ? static_cast<size_t>(m.indexcoef.extent(1)) : 0);
  Builder b(s, entries);
  for (int64_t i = 1; i <= nunk; ++i) {
    const int32_t t = tier_of(s, i);
    tier[i - 1] = t;
    // Both offsets are stored before any continue below, so a skipped ADO has an empty range
    // rather than an undefined one.
    first[i - 1] = static_cast<int64_t>(entries.size());
    doff[i - 1] = static_cast<int64_t>(drawers.size());
    if (t > neq) continue;  // beyond the hierarchy: no equation
    if (t >= 2) {
      // An ADO of tier t has t - 1 drawers, so tier 1 adds none.
      const int32_t* dr = ado_drawers(s, i, t);
      drawers.insert(drawers.end(), dr, dr + (t - 1));
    }
    if (t >= 2 && !m.index_coef_ref.allocated()) continue;
    // With a single tier there is nothing above ADO 1 to couple to.
    if (t == 1 && (ntier < 2 || !m.ado1_partner.allocated())) continue;
    b.ado1 = t == 1;
    walk_coef(s, i, t, b);
  }
  first[nunk] = static_cast<int64_t>(entries.size());
  doff[nunk] = static_cast<int64_t>(drawers.size());
  // From here on a partner may be used as an index in 1..nunk without a test.
  for (const Entry& e : entries)
    if (has_partner(e.kind) && (e.partner < 1 || e.partner > nunk)) internal("partner ", e.partner);

  // Work order.  Each derivative depends only on the argument, so the order
  // changes no result; it decides what is still in cache.  The top tier is
  // the bulk of the store and is read once as a partner by each ADO of the
  // tier below it; an ADO of the top tier is therefore worked on right
  // after the first ADO below it that reads it, while its data is still in
  // that thread's cache, instead of in a sweep of its own from memory.
  // Every other ADO keeps its place.
  order.reserve(nunk);
  std::vector<char> done(static_cast<size_t>(nunk) + 1, 0);
  auto put = [&](int64_t i) {
    done[static_cast<size_t>(i)] = 1;
    order.push_back(i);
  };
  const int32_t nt = ntier;
  // With ntier = 2 the tier below the top is tier 1, and the plain order serves. The extent is
  // tested before nlast is read, and an empty tier also falls back to the plain order.
  const bool interleave = nt >= 3 && static_cast<int32_t>(m.nfirst.extent(1)) >= nt &&
                          m.nlast(nt) >= m.nfirst(nt) && m.nlast(nt - 1) >= m.nfirst(nt - 1);
  if (interleave) {
    const int64_t top0 = m.nfirst(nt), top1 = m.nlast(nt);
    for (int64_t i = 1; i < m.nfirst(nt - 1); ++i) put(i);
    std::vector<int64_t> hp;
    // If ADOs 5 and 6 read top ADOs 9, 10 and 10, 11, the order becomes 5, 9, 10, 6, 11.
    for (int64_t i = m.nfirst(nt - 1); i <= m.nlast(nt - 1); ++i) {
      put(i);
      top_partners(*this, i, top0, top1, hp);
      for (const int64_t j : hp)
        if (!done[static_cast<size_t>(j)]) put(j);
    }
  }
  // Picks up top ADOs that no entry reads and tiers above ntier, or the whole store when nothing
  // was interleaved, so none is left out.
  for (int64_t i = 1; i <= nunk; ++i)
    if (!done[static_cast<size_t>(i)]) put(i);
}

double Context::cost(int64_t i) const {
  // the commutator: about two entries; a truncation entry an eigen-solve
  const double ne = static_cast<double>(first[i] - first[i - 1]);
  // For nrho = 4 a truncated top ADO counts each entry as 1 + 16/4 = 5, so ten entries cost 53
  // instead of 13.
  const double mult = (ltrun && tier[i - 1] == ntier) ? 1.0 + static_cast<double>(nn) / 4.0 : 1.0;
  return 3.0 + ne * mult;
}

}  // namespace tirk::heom
