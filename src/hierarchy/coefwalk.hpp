// The one walker of the tier-coupling table.
//
// Every ADO of tier t >= 2 owns a run of coupling entries starting at
// index_coef_ref(i).  Which entries exist and in which order is decided in one
// place only, coef_layout() below: the table builder (buildcoefindex) lays the
// entries out by it, the cache check validates a reloaded table by it, and
// walk_coef() hands each stored entry to a product by it.  No product
// re-derives the order.
//
// Order of the entries of ADO i with drawers d(1) <= ... <= d(t-1):
//   B1  per drawer position k: the lower-tier partner (d(k) removed), or with
//       psdfff and mmfff(d(k)) > 1 the same-tier partner (d(k) -> d(k)-1);
//       a lower partner screened out by lomit has no entry;
//   B2  t < ntier: per group (isgn, ispin, iorbs) [lsimple without lwalf: a
//       group whose system operator the ADO holds is skipped], per lead
//       [lscreen: omitted operators skipped; lsimple with lwalf: operators the
//       ADO holds skipped], per term icor [lfilter at t = ntier-1: partners
//       the filter drops skipped; lomit: partners screened out skipped]: the
//       higher-tier partner (the added drawer comes in increasing number);
//   B5  t = ntier with ltrun_der: per group, per unscreened lead, per term: a
//       head entry whose partner field is the added drawer q, then ntier
//       entries, the lower partners of the virtual ADO (drawers + q) in the
//       order of its merged list.
// ADO 1 (tier 1, no drawers) is laid out by the same rules: its entries are
// the B2 slots of the empty list, each the tier-2 ADO that holds the added
// drawer alone (ado1_partner, filled by build_ado1_partners once the table
// exists).  They are not stored in the table.
//   B3  t = ntier with lad: per group, per unscreened lead, per term, the
//       coupling through drawer d either reaches a stored ADO of tier t + 1
//       (the all-fast rule with lad_fast, or the all-slow rule without it,
//       when t < ntier_ad), or is dropped (the same rule at t >= ntier_ad),
//       or eliminates the fastest drawer of the merged list: one entry for
//       the same-tier ADO without it, then its degenerate companions
//       (idegen_fast 1) or the ADO without the whole degenerate set
//       (idegen_fast 2, the permuted chain); see ad_elimination();
//   B4  ntier < t < ntier_ad with lad: per group, per unscreened lead, the
//       higher-tier partners of the fast terms (lad_fast) or the slow ones.
//
// Whether a drawer list is part of the hierarchy under lomit is decided by
// omit_keeps*(): the product of |cb| over the list in ascending drawer order,
// compared strictly with dfact_omit*cbmax^(tier-1) formed by repeated
// multiplication.  The enumeration, the builder and the walker all call it,
// so a kept ADO never misses a partner that the table expects.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "module/state.hpp"
#include "reservoir/numbering.hpp"

namespace tirk {

// One stored coupling entry, decoded.
struct CoefEntry {
  int64_t partner;  // ADO number (1..nunk)
  bool conj;        // itypecoef != 0: the partner enters as its conjugate transpose
  double f, r;      // ifactfcoef, ifactrcoef as reals (+1/-1)
};

// Largest tier the hierarchy supports (drawer lists live on the stack).
inline constexpr int32_t max_ntier = 32;

// The t-1 drawers of ADO i of tier t in the index table (t = 1: none).
inline const int32_t* ado_drawers(const State& s, int64_t i, int32_t t) {
  const Matmod& m = s.matmod;
  if (t <= 1) return m.indextable.data();
  return m.indextable.data() + (m.ifirst(t) + (i - m.nfirst(t)) * (t - 1) - 1);
}

// |cb| of the expansion term of drawer d.
inline double cb_modulus(const State& s, int32_t d) {
  const Matmod& m = s.matmod;
  return std::abs(m.cb(m.morbs(d), m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d)));
}

// Screening threshold of a tier under lomit: dfact_omit * cbmax^(tier-1).
inline double omit_threshold(const State& s, int32_t tier) {
  double th = s.omitado.dfact_omit;
  for (int32_t j = 1; j < tier; ++j) th *= s.omitado1.cbmax;
  return th;
}

// Whether lomit screens tier `tier` at all (tier 2 never; the filtered top
// tier is built without it).
inline bool omit_active(const State& s, int32_t tier) {
  return s.omitado.lomit && tier >= 3 && !(s.filter.lfilter && tier == s.info1.ntier);
}

// The shared lomit predicate for the ascending list dr(0..n-1) of tier n+1.
inline bool omit_keeps(const State& s, int32_t tier, const int32_t* dr, int32_t n) {
  if (!omit_active(s, tier)) return true;
  double p = 1.0;
  for (int32_t k = 0; k < n; ++k) p *= cb_modulus(s, dr[k]);
  return p > omit_threshold(s, tier);
}
// The same for the list dr without position pos (1-based): tier n.
inline bool omit_keeps_minus(const State& s, int32_t tier, const int32_t* dr, int32_t n,
                             int32_t pos) {
  if (!omit_active(s, tier)) return true;
  double p = 1.0;
  for (int32_t k = 0; k < n; ++k)
    if (k != pos - 1) p *= cb_modulus(s, dr[k]);
  return p > omit_threshold(s, tier);
}
// The same for the list dr with drawer d inserted in order: tier n+2.
inline bool omit_keeps_plus(const State& s, int32_t tier, const int32_t* dr, int32_t n,
                            int32_t d) {
  if (!omit_active(s, tier)) return true;
  double p = 1.0;
  bool done = false;
  for (int32_t k = 0; k < n; ++k) {
    if (!done && dr[k] > d) {
      p *= cb_modulus(s, d);
      done = true;
    }
    p *= cb_modulus(s, dr[k]);
  }
  if (!done) p *= cb_modulus(s, d);
  return p > omit_threshold(s, tier);
}

// Long-memory count of a list under the filter: drawers whose term ranks
// within nfilter_long.
inline int32_t filter_count(const State& s, const int32_t* dr, int32_t n) {
  const Matmod& m = s.matmod;
  int32_t c = 0;
  for (int32_t k = 0; k < n; ++k)
    if (m.kpmats(m.mcor(dr[k])) <= s.filter.nfilter_long) ++c;
  return c;
}

// Builds the merged list w(0..n) = dr with d inserted behind any equal
// drawer; returns the 1-based insertion position.
inline int32_t merge_drawer(const int32_t* dr, int32_t n, int32_t d, int32_t* w) {
  int32_t q = 0;
  while (q < n && dr[q] <= d) {
    w[q] = dr[q];
    ++q;
  }
  w[q] = d;
  for (int32_t k = q; k < n; ++k) w[k + 1] = dr[k];
  return q + 1;
}

// One eliminated coupling of the adiabatic top tier: the merged list w of
// the t drawers of ADO i and the added drawer d, the position f of its
// fastest drawer, the left sign sl (0 when two neighbours of w are equal:
// such an ADO vanishes) and the degenerate set pos[0] = f, pos[1..k-1]
// (positions of the drawers at least dratio_fast times as fast, in list
// order).  extra: entries that follow the first (companions or chain).
struct AdElim {
  int32_t t = 0;
  int32_t w[max_ntier];
  int32_t q = 0;   // insertion position of d
  int32_t f = 0;   // position of the fastest drawer
  int32_t sl = 0;  // (-1)^(q-1), or 0
  int32_t k = 0;   // size of the degenerate set
  int32_t pos[max_ntier];
  enum Mode { kNone, kSingle, kCompanions, kChain } mode = kNone;
  double weight = 1.0;  // of the fastest drawer's term
  int32_t extra() const { return mode == kCompanions ? k - 1 : (mode == kChain ? 1 : 0); }
};

inline void ad_elimination(const State& s, const int32_t* dr, int32_t n, int32_t d, AdElim& e) {
  const Matmod& m = s.matmod;
  e.t = n + 1;
  e.q = merge_drawer(dr, n, d, e.w);
  e.sl = ((e.q - 1) % 2 == 0) ? 1 : -1;
  for (int32_t p = 1; p < e.t; ++p)
    if (e.w[p] == e.w[p - 1]) e.sl = 0;
  e.f = 1;
  for (int32_t p = 2; p <= e.t; ++p)
    if (m.ms2f(e.w[p - 1]) > m.ms2f(e.w[e.f - 1])) e.f = p;
  e.k = 1;
  e.pos[0] = e.f;
  e.mode = AdElim::kNone;
  e.weight = 1.0;
  if (e.sl == 0) return;  // the partner vanishes: nothing follows
  const double gmax = m.dgama_drawer(e.w[e.f - 1]) * s.adiabatic.dratio_fast;
  for (int32_t p = 1; p <= e.t; ++p)
    if (p != e.f && m.dgama_drawer(e.w[p - 1]) >= gmax) e.pos[e.k++] = p;
  if (e.k == 1) {
    e.mode = AdElim::kSingle;
    return;
  }
  const int32_t ideg = s.adiabatic.idegen_fast;
  if (ideg == 0) return;
  e.weight = 1.0 / e.k;
  if (ideg == 1)
    e.mode = AdElim::kCompanions;
  else if (ideg == 2 && e.k <= s.adiabatic.ndegen_fast)
    e.mode = AdElim::kChain;
  else
    e.mode = AdElim::kSingle;
}

// Whether the top-tier coupling of ADO dr(0..n-1) through drawer d reaches
// a tier that the adiabatic hierarchy keeps (or drops): the all-fast ADO
// with a fast drawer under lad_fast, the all-slow ADO with a slow drawer
// without it.
inline bool ad_raises(const State& s, const int32_t* dr, int32_t n, int32_t d) {
  const Matmod& m = s.matmod;
  bool allslow = true, allfast = true;
  for (int32_t k = 0; k < n; ++k) {
    allslow = allslow && m.mslow(dr[k]) == 1;
    allfast = allfast && m.mslow(dr[k]) != 1;
  }
  const bool lf = s.adiabatic.lad_fast;
  return (m.mslow(d) == 1 && !lf && allslow) || (m.mslow(d) != 1 && lf && allfast);
}

// The layout of the entries of one ADO of tier t with drawers dr(0..t-2).
// L receives one hook call per entry slot in table order:
//   lower(k, d), same(k, d), opr_value(v), group_begin/group_end(isgn, ispin, iorbs),
//   higher(isgn, ispin, iorbs, ialf, icor, d),
//   trunc_group_begin/trunc_group_end(isgn, ispin, iorbs),
//   trunc(isgn, ispin, iorbs, ialf, icor, d)  (the head and its ntier entries),
//   ad_group_begin/ad_group_end(isgn, ispin, iorbs, t),
//   ad_real(isgn, ispin, iorbs, ialf, icor, d)  (a stored higher-tier ADO),
//   ad_elim(isgn, ispin, iorbs, ialf, icor, d, AdElim)  (1 + extra() entries).
template <class L>
inline void coef_layout(const State& s, int32_t t, const int32_t* dr, L& l) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const int32_t n = t - 1;
  const bool psdfff = s.jobinfo.psdfff;

  // B1: lower and same tier.
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t d = dr[k - 1];
    if (psdfff && m.mmfff(d) > 1) {
      l.same(k, d);
      continue;
    }
    if (!omit_keeps_minus(s, t - 1, dr, n, k)) continue;
    l.lower(k, d);
  }

  // B2: higher tier.
  if (t < i1.ntier) {
    const bool simple = s.jobinfo.lsimple, walf = s.jobinfo.lwalf, screen = s.jobinfo.lscreen;
    const bool filt = s.filter.lfilter && t + 1 == i1.ntier;
    const int32_t nlong = filt ? filter_count(s, dr, n) : 0;
    const int32_t ncor = i1.ncor;
    for (int32_t isgn = 1; isgn <= i1.nsgn; ++isgn)
      for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
          if (simple && !walf) {
            const int32_t sop = look4sysopr(s, isgn, iorbs, ispin);
            bool held = false;
            for (int32_t k = 0; k < n; ++k) held = held || m.msopr(dr[k]) == sop;
            if (held) {
              l.opr_value(-1);
              continue;
            }
            l.opr_value(sop);
          }
          l.group_begin(isgn, ispin, iorbs);
          for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
            const int32_t iopr = look4operator(s, isgn, iorbs, ispin, ialf);
            if (screen && m.jomit(iopr) == 1) continue;
            if (simple && walf) {
              bool held = false;
              for (int32_t k = 0; k < n; ++k) held = held || m.mopr(dr[k]) == iopr;
              if (held) {
                l.opr_value(-1);
                continue;
              }
              l.opr_value(iopr);
            }
            const int32_t d0 = ncor * (iopr - 1);
            for (int32_t icor = 1; icor <= ncor; ++icor) {
              const int32_t d = d0 + icor;
              if (filt && nlong + (m.kpmats(icor) <= s.filter.nfilter_long ? 1 : 0) <
                              s.filter.nfilter_count)
                continue;
              if (!omit_keeps_plus(s, t + 1, dr, n, d)) continue;
              l.higher(isgn, ispin, iorbs, ialf, icor, d);
            }
          }
          l.group_end(isgn, ispin, iorbs);
        }
  }

  // B3, B4: the adiabatic tiers.
  const int32_t ntad = s.adiabatic.ntier_ad;
  if (s.adiabatic.lad && t >= i1.ntier && t < std::max(ntad, i1.ntier + 1)) {
    const bool screen = s.jobinfo.lscreen, top = t == i1.ntier;
    const int32_t nk = s.adiabatic.lad_fast ? s.adiabatic.ncor_fast : s.adiabatic1.ncor_slow;
    AdElim el;
    for (int32_t isgn = 1; isgn <= i1.nsgn; ++isgn)
      for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
          l.ad_group_begin(isgn, ispin, iorbs, t);
          for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
            const int32_t iopr = look4operator(s, isgn, iorbs, ispin, ialf);
            if (screen && m.jomit(iopr) == 1) continue;
            const int32_t d0 = i1.ncor * (iopr - 1);
            if (!top) {
              for (int32_t k = 1; k <= nk; ++k) {
                const int32_t icor = s.adiabatic.lad_fast ? m.icor_fast(k) : m.icor_slow(k);
                l.ad_real(isgn, ispin, iorbs, ialf, icor, d0 + icor);
              }
              continue;
            }
            for (int32_t icor = 1; icor <= i1.ncor; ++icor) {
              const int32_t d = d0 + icor;
              if (ad_raises(s, dr, n, d)) {
                if (t < ntad) l.ad_real(isgn, ispin, iorbs, ialf, icor, d);
                continue;
              }
              ad_elimination(s, dr, n, d, el);
              l.ad_elim(isgn, ispin, iorbs, ialf, icor, d, el);
            }
          }
          l.ad_group_end(isgn, ispin, iorbs, t);
        }
  }

  // B5: terminal-tier truncation.
  if (s.jobinfo.ltrun_der && t == i1.ntier) {
    const bool screen = s.jobinfo.lscreen;
    for (int32_t isgn = 1; isgn <= i1.nsgn; ++isgn)
      for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
          l.trunc_group_begin(isgn, ispin, iorbs);
          for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
            const int32_t iopr = look4operator(s, isgn, iorbs, ispin, ialf);
            if (screen && m.jomit(iopr) == 1) continue;
            for (int32_t icor = 1; icor <= i1.ncor; ++icor)
              l.trunc(isgn, ispin, iorbs, ialf, icor, i1.ncor * (iopr - 1) + icor);
          }
          l.trunc_group_end(isgn, ispin, iorbs);
        }
  }
}

namespace coefwalk_detail {

// Adapter: turns the layout's slots into the stored entries for a product.
template <class V>
struct Reader {
  V& v;
  const int64_t* partner;
  const int8_t* type;
  const int8_t* ff;
  const int8_t* fr;
  int64_t e;  // 0-based position of the next entry
  const int32_t* dr;
  int32_t n;
  int32_t ntier;

  CoefEntry next() {
    const CoefEntry c{partner[e], type[e] != 0, static_cast<double>(ff[e]),
                      static_cast<double>(fr[e])};
    ++e;
    return c;
  }
  void lower(int32_t k, int32_t d) {
    const CoefEntry c = next();
    v.lower(k, d, c);
  }
  void same(int32_t k, int32_t d) {
    const CoefEntry c = next();
    v.same(k, d, c);
  }
  void opr_value(int64_t) {}
  void group_begin(int32_t a, int32_t b, int32_t c) { v.group_begin(a, b, c); }
  void group_end(int32_t a, int32_t b, int32_t c) { v.group_end(a, b, c); }
  void higher(int32_t isgn, int32_t ispin, int32_t iorbs, int32_t ialf, int32_t icor, int32_t d) {
    const CoefEntry c = next();
    v.higher(isgn, ispin, iorbs, ialf, icor, d, c);
  }
  void ad_group_begin(int32_t a, int32_t b, int32_t c, int32_t t) { v.ad_group_begin(a, b, c, t); }
  void ad_group_end(int32_t a, int32_t b, int32_t c, int32_t t) { v.ad_group_end(a, b, c, t); }
  void ad_real(int32_t isgn, int32_t ispin, int32_t iorbs, int32_t ialf, int32_t icor, int32_t d) {
    const CoefEntry c = next();
    v.ad_real(isgn, ispin, iorbs, ialf, icor, d, c);
  }
  void ad_elim(int32_t isgn, int32_t ispin, int32_t iorbs, int32_t ialf, int32_t icor, int32_t d,
               const AdElim& el) {
    CoefEntry c[max_ntier];
    const int32_t ne = 1 + el.extra();
    for (int32_t k = 0; k < ne; ++k) c[k] = next();
    v.ad_elim(isgn, ispin, iorbs, ialf, icor, d, el, c);
  }
  void trunc_group_begin(int32_t a, int32_t b, int32_t c) { v.trunc_group_begin(a, b, c); }
  void trunc_group_end(int32_t a, int32_t b, int32_t c) { v.trunc_group_end(a, b, c); }
  void trunc(int32_t isgn, int32_t ispin, int32_t iorbs, int32_t ialf, int32_t icor, int32_t d) {
    const CoefEntry h = next();
    const int32_t q = static_cast<int32_t>(h.partner);
    v.trunc_head(isgn, ispin, iorbs, ialf, icor, q, h.f, h.r);
    int32_t w[max_ntier];
    merge_drawer(dr, n, d, w);
    for (int32_t k = 1; k <= ntier; ++k) {
      const CoefEntry c = next();
      v.trunc_lower(k, w[k - 1], c);
    }
    v.trunc_end(isgn, ispin, iorbs, ialf, icor, q);
  }
};

// ADO 1: its slots are higher-tier ones only, each partner the tier-2 ADO
// of the added drawer (ado1_partner < 0: held in conjugate form).
template <class V>
struct Ado1Reader {
  V& v;
  const int64_t* partner;  // ado1_partner, 0-based by drawer - 1
  void lower(int32_t, int32_t) {}
  void same(int32_t, int32_t) {}
  void opr_value(int64_t) {}
  void group_begin(int32_t a, int32_t b, int32_t c) { v.group_begin(a, b, c); }
  void group_end(int32_t a, int32_t b, int32_t c) { v.group_end(a, b, c); }
  void higher(int32_t isgn, int32_t ispin, int32_t iorbs, int32_t ialf, int32_t icor, int32_t d) {
    const int64_t p = partner[d - 1];
    const CoefEntry c{p < 0 ? -p : p, p < 0, 1.0, 1.0};
    v.higher(isgn, ispin, iorbs, ialf, icor, d, c);
  }
  // a terminal tier of one: ADO 1 has no truncation or adiabatic entries
  void ad_group_begin(int32_t, int32_t, int32_t, int32_t) {}
  void ad_group_end(int32_t, int32_t, int32_t, int32_t) {}
  void ad_real(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
  void ad_elim(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const AdElim&) {}
  void trunc_group_begin(int32_t, int32_t, int32_t) {}
  void trunc_group_end(int32_t, int32_t, int32_t) {}
  void trunc(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
};

}  // namespace coefwalk_detail

// Fills ado1_partner (the tier-2 ADO of every drawer) and checks that every
// coupling slot of ADO 1 has its partner.  Part of building the table.
void build_ado1_partners(State& s);

// Visit the coupling entries of ADO i of tier t in table order (ADO 1 with
// t = 1).  No allocation, no virtual calls: V's hooks are inlined.
template <class V>
inline void walk_coef(const State& s, int64_t i, int32_t t, V& v) {
  const Matmod& m = s.matmod;
  if (t <= 1) {
    if (s.info1.ntier < 2) return;
    coefwalk_detail::Ado1Reader<V> r{v, m.ado1_partner.data()};
    coef_layout(s, 1, m.indextable.data(), r);
    return;
  }
  const int32_t* dr = ado_drawers(s, i, t);
  coefwalk_detail::Reader<V> r{v,
                               m.indexcoef.data(),
                               m.itypecoef.data(),
                               m.ifactfcoef.data(),
                               m.ifactrcoef.data(),
                               m.index_coef_ref(i) - 1,
                               dr,
                               t - 1,
                               s.info1.ntier};
  coef_layout(s, t, dr, r);
}

// A visitor with every hook empty: derive from it and override the hooks a
// product uses (the calls are static, so nothing is virtual).
struct CoefVisitor {
  void lower(int, int32_t, const CoefEntry&) {}
  void same(int, int32_t, const CoefEntry&) {}
  void group_begin(int, int, int) {}
  void higher(int, int, int, int, int, int32_t, const CoefEntry&) {}
  void group_end(int, int, int) {}
  void trunc_group_begin(int, int, int) {}
  void trunc_head(int, int, int, int, int, int32_t, double, double) {}
  void trunc_lower(int, int32_t, const CoefEntry&) {}
  void trunc_end(int, int, int, int, int, int32_t) {}
  void trunc_group_end(int, int, int) {}
  void ad_group_begin(int, int, int, int) {}
  void ad_real(int, int, int, int, int, int32_t, const CoefEntry&) {}
  // c[0]: the first entry, c[1..el.extra()] the ones that follow it
  void ad_elim(int, int, int, int, int, int32_t, const AdElim&, const CoefEntry*) {}
  void ad_group_end(int, int, int, int) {}
};

}  // namespace tirk
