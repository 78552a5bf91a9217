/*
 * Splits the drawers into slow and fast modes and stops the run when the settings or the resulting
 * split cannot be used. Each drawer's decay rate is taken from its exponent, the drawers are
 * ranked by rate in ns2f, and the ranking is cut either at dgama_slow or at a count derived from
 * ncor_fast. The cut is then checked for evenness over the operators, and ms2f, mslow, icor_slow
 * and icor_fast are derived from it. Results are kept in the shared State, and later steps read
 * the ranks and counts left by earlier ones, so the order of the steps matters.
 */
#include "adiabatic/prelude_ad.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Does not return: both lines go to the report before stop_run ends the run, so callers need no
// branch after it.
[[noreturn]] void refuse(const char* what, bool a, bool b, const char* second) {
  auto& rep = report();
  rep.blank();
  rep.w(what, a, b);
  rep.w(second);
  stop_run();
}

}  // namespace

// Reads nothing but switches, so it can run before the drawers are set up. The first conflict
// found ends the run, and later ones go unreported.
void refuse_ad_unavailable(const State& s, bool lhb) {
  const bool lad = s.adiabatic.lad;
  if (!lad) return;
  const char* later = "prelude_ad: code unavailable yet ";
  if (s.jobinfo.ltrun_der)
    refuse("prelude_ad: error! lad=T and ltrun_der=T ", lad, s.jobinfo.ltrun_der, later);
  if (s.jobinfo.lsimple) refuse("prelude_ad: error! lad=T and lsimple=T ", lad, s.jobinfo.lsimple, later);
  if (lhb) refuse("prelude_ad: error! lad=T and lhb=T ", lad, lhb, later);
}

namespace {

// Entering without lad is itself an error here, whereas refuse_ad_unavailable simply returns in
// that case. The lsparse and lscale tests are made here and not in that function.
void entry_checks(const State& s) {
  const bool lad = s.adiabatic.lad;
  if (!lad) {
    report().blank();
    report().w("prelude_ad: error entry in prelude_ad ", lad);
    stop_run();
  }
  refuse_ad_unavailable(s, s.hbmod.lhb);
  const char* later = "prelude_ad: code unavailable yet ";
  if (!s.jobinfo.lsparse)
    refuse("prelude_ad: error! lad=T but lsparse=F ", lad, s.jobinfo.lsparse,
           " Adiabatic TIRK now only works in SPARSE mode ");
  if (s.jobinfo.lscale) refuse("prelude_ad: error! lad=T and lscale=T ", lad, s.jobinfo.lscale, later);
}

// The expansion term of drawer d: its exponent and left coefficient.
void drawer_term(const State& s, int32_t d, cplx& gama, cplx& cb) {
  const Matmod& m = s.matmod;
  const int32_t no = s.info1.norbs;
  // With offcor the first index runs over orbital pairs laid out as i + no*(j-1), and a drawer is
  // represented by its diagonal pair. With no = 3 and orbital 2 that is 2 + 3*1 = 5.
  const int32_t k = s.bathcorr.offcor ? m.morbs(d) + no * (m.morbs(d) - 1) : m.morbs(d);
  gama = m.cgama(k, m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d));
  cb = m.cb(k, m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d));
}

constexpr const char* kRateHeader = " ni   idrawer   dgama   power   isopr   ialf           ";
constexpr const char* kRateFormat = "(I4, 1x, I4, 1x, e14.6e3, 1x, 3(I2, 1x), 1x, e14.6e3)";

// npermu(1:n, k, n) = the k-th permutation of 1..n in lexicographic order and
// npermu_fact(k, n) its sign, for n = 2..nmax.
void permutation_tables(State& s, int32_t nmax) {
  Matmod& m = s.matmod;
  // Sized for nmax, so for a smaller n the columns beyond n! stay unfilled, and n = 1 gets no
  // entries. With nmax = 4 there are 24 columns, of which n = 3 uses 6.
  const int64_t nf = ifrac(nmax);
  request(m.npermu, "npermu", nmax, nf, nmax);
  request(m.npermu_fact, "npermu_fact", nf, nmax);
  std::vector<int32_t> prev(static_cast<size_t>(nmax)), next(static_cast<size_t>(nmax));
  for (int32_t n = 2; n <= nmax; ++n) {
    for (int32_t l = 1; l <= n; ++l) m.npermu(l, 1, n) = l;
    m.npermu_fact(1, n) = 1;
    const int64_t kn = ifrac(n);
    // Each permutation is generated from its predecessor, so k has to rise by one from the
    // identity at k = 1. The sign is carried along in the same way, as the previous sign times the
    // factor sg handed back by genpermute.
    for (int64_t k = 2; k <= kn; ++k) {
      for (int32_t l = 1; l <= n; ++l) prev[static_cast<size_t>(l - 1)] = m.npermu(l, k - 1, n);
      int32_t sg = 1;
      genpermute(n, prev.data(), next.data(), sg);
      for (int32_t l = 1; l <= n; ++l) m.npermu(l, k, n) = next[static_cast<size_t>(l - 1)];
      m.npermu_fact(k, n) = m.npermu_fact(k - 1, n) * sg;
    }
  }
}

}  // namespace

// Writes and flushes the message but does not end the run; that is left to the caller.
void report_lcheck_ad() {
  auto& rep = report();
  rep.blank();
  rep.w("main: lcheck_ad=T found, stop the code after ");
  rep.w("      checking <prelude_ad>              ");
  rep.flush();
}

void prelude_ad(State& s) {
  auto& rep = report();
  auto& a = s.adiabatic;
  auto& a1 = s.adiabatic1;
  Matmod& m = s.matmod;
  const Info1& i1 = s.info1;
  entry_checks(s);

  // 2.-3. Tiers and the threshold rate.
  if (a.ntier_ad < i1.ntier) {
    rep.blank();
    rep.w("prelude_ad: warning! ntier_ad < ntier found ", a.ntier_ad, i1.ntier);
    rep.w("prelude_ad: continue by setting ntier_ad = ntier ");
    a.ntier_ad = i1.ntier;
  }
  // Cannot be negative, because ntier_ad has just been raised to at least ntier. With ntier = 2,
  // an ntier_ad of 5 gives 3 and an ntier_ad of 1 gives 0.
  s.matmod.ntier_slow = a.ntier_ad - i1.ntier;
  if (a.dgama_slow <= 0.0) {
    rep.blank();
    rep.w("prelude_ad: error! dgama_slow is non-positive ", a.dgama_slow);
    stop_run();
  }

  // 4.-5.
  const int32_t nd = i1.ndrawer;
  request(m.ns2f, "ns2f", nd);
  request(m.dgama_drawer, "dgama_drawer", nd);
  // Holds |cb| per drawer for the printed table; it plays no part in the split.
  std::vector<double> cbmod(static_cast<size_t>(std::max(nd, 1)));
  rep.blank();
  rep.w("prelude_ad: Adiabatic approximation is invoked for ");
  rep.w("            itier from ", i1.ntier, " to ", a.ntier_ad);
  if (a.lad_fast) {
    rep.blank();
    rep.w("prelude_ad: lad_fast=T found ");
    rep.w("prelude_ad: save ADOs with all fast modes in upper tier ");
  }
  rep.blank();
  rep.w("prelude_ad: number of all drawers ", nd);
  if (a.lscba_ad) {
    rep.blank();
    rep.w("prelude_ad: lscba_ad=T found ");
    rep.w("prelude_ad: use self-consistent Born approximation ");
  }
  rep.blank();
  if (a.lcop_ad) {
    rep.w("prelude_ad: lcop_ad=T ");
    rep.w("prelude_ad: use COP (time-nonlocal) form to separate slow and fast modes");
  } else {
    rep.w("prelude_ad: lcop_ad=F ");
    rep.w("prelude_ad: use POP (time-local) form to separate slow and fast modes");
  }
  rep.flush();

  // 6. Rates: the decay of each drawer's exponential.
  for (int32_t d = 1; d <= nd; ++d) {
    cplx g, cb;
    drawer_term(s, d, g, cb);
    // A decaying term has an exponent with negative real part, so the sign is turned to get a
    // positive rate. A rate of exactly zero passes the test below and falls under the threshold,
    // since dgama_slow is positive.
    m.dgama_drawer(d) = -g.real();
    cbmod[static_cast<size_t>(d - 1)] = std::abs(cb);
    if (g.real() > 0.0) {
      rep.w("prelude_ad: error! negative dissipation rate found ");
      rep.w(" drawer, rate ", d, m.dgama_drawer(d));
      stop_run();
    }
  }

  // 7.-8. Threshold count; ranks from slow to fast (equal rates: the larger
  // multiplicity first).
  int32_t nslow = 0;
  // The limit is inclusive: rates 1, 2, 6 with dgama_slow = 2 give a count of 2. The drawers
  // themselves are picked later through the ranking, and lset_fast replaces this count.
  for (int32_t d = 1; d <= nd; ++d)
    if (m.dgama_drawer(d) <= a.dgama_slow) ++nslow;
  for (int32_t r = 1; r <= nd; ++r) m.ns2f(r) = r;
  // Sorts the rank list by exchange; the drawers keep their numbers. The tie rule matters when a
  // cut by count falls inside a group of equal rates: with multiplicities 1, 2, 3 and two slow
  // places, 3 and 2 become slow.
  for (int32_t p = 1; p < nd; ++p)
    for (int32_t q = p + 1; q <= nd; ++q) {
      // Inside the loop this name hides the reference to the adiabatic settings, so dgama_slow
      // cannot be reached through it here.
      const int32_t a = m.ns2f(p), b = m.ns2f(q);
      const double ga = m.dgama_drawer(a), gb = m.dgama_drawer(b);
      if (ga > gb || (std::abs(ga - gb) < 1e-12 && m.mmfff(a) < m.mmfff(b))) std::swap(m.ns2f(p), m.ns2f(q));
    }

  // 9. The slow set by a count of fast terms.
  if (a.lset_fast) {
    // Here ncor_fast is an input. Both ends are allowed: 0 leaves no fast term and ncor leaves no
    // slow one.
    if (a.ncor_fast < 0 || a.ncor_fast > i1.ncor) {
      rep.blank();
      rep.w("prelude_ad: error with lset_fast=T ", a.lset_fast);
      rep.w("prelude_ad:            ncor_fast=  ", a.ncor_fast);
      stop_run();
    }
    a1.ncor_slow = i1.ncor - a.ncor_fast;
    nslow = a1.ncor_slow * i1.nopr;
    if (nd > 0) {
      // The count now determines the threshold instead of the reverse: rates 1, 2, 6 with nslow =
      // 2 give (2 + 6)/2 = 4. When one class is empty there is no pair to average, so ten times
      // the fastest rate or a tenth of the slowest is used.
      if (nslow >= nd)
        a.dgama_slow = 10.0 * m.dgama_drawer(m.ns2f(nd));
      else if (nslow <= 0)
        a.dgama_slow = m.dgama_drawer(m.ns2f(1)) / 10.0;
      else
        a.dgama_slow = (m.dgama_drawer(m.ns2f(nslow)) + m.dgama_drawer(m.ns2f(nslow + 1))) / 2.0;
    }
    rep.blank();
    rep.w("prelude_ad: lset_fast=T, set dgama_slow= ", a.dgama_slow * hbar);
  }
  m.ndrawer_slow = nslow;

  // 10. The split and the rates.
  const double per_opr = static_cast<double>(nslow) / static_cast<double>(std::max(i1.nsopr, 1));
  // Divisors are raised to at least 1 to avoid dividing by zero. Twelve slow drawers over 2
  // operators and 3 reservoirs give 6 per operator and 2 per reservoir.
  const double per_res = per_opr / static_cast<double>(std::max(i1.nalf, 1));
  rep.blank();
  rep.w("prelude_ad: threshold rate for the slow modes ");
  rep.w(" dgama_slow =               ", a.dgama_slow * hbar);
  rep.w(" number of drawers (modes)  ", nd);
  rep.w(" number of slow modes       ", nslow);
  rep.w(" number of system operators ", i1.nsopr);
  rep.w(" slow modes per operator    ", per_opr);
  rep.w("            per reservoir   ", per_res);
  rep.blank();
  rep.w("prelude_ad: print rates of all modes from slow to fast ");
  rep.w(kRateHeader);
  // Rates are stored without hbar and multiplied by it for printing. The power column shows mmfff
  // - 1, so a term of multiplicity 1 prints 0.
  for (int32_t r = 1; r <= nd; ++r) {
    const int32_t d = m.ns2f(r);
    rep.f(kRateFormat, r, d, m.dgama_drawer(d) * hbar, m.mmfff(d) - 1, m.msopr(d), m.ilead(d),
          cbmod[static_cast<size_t>(d - 1)]);
  }
  rep.flush();

  // 11. Every operator must hold the same number of slow modes.
  for (int32_t iopr = 1; iopr <= i1.nopr; ++iopr) {
    int32_t count = 0;
    for (int32_t r = 1; r <= nslow; ++r)
      if (m.mopr(m.ns2f(r)) == iopr) ++count;
    // The count is a whole number, so a fractional share cannot match it: 6 slow drawers over 2
    // operators and 2 reservoirs give 1.5, which ends the run here.
    if (std::abs(per_res - static_cast<double>(count)) > 1e-12) {
      rep.blank();
      rep.w("prelude_ad: dcor != dble(ncount) ", per_res, count);
      rep.blank();
      rep.w("prelude_ad: error! slow modes are not even among iopr ");
      rep.w("prelude_ad: code unavailable yet ");
      stop_run();
    }
  }

  // 12.
  a1.ncor_slow = static_cast<int32_t>(per_res);
  // Replaces any ncor_fast given as input, so that the two counts add up to ncor.
  a.ncor_fast = i1.ncor - a1.ncor_slow;
  rep.blank();
  rep.w("prelude_ad: number of slow modes (ncor_slow) = ", a1.ncor_slow);
  rep.w("prelude_ad: number of fast modes (ncor_fast) = ", a.ncor_fast);
  if (a1.ncor_slow < 0) {
    rep.blank();
    rep.w("prelude_ad: error! ncor_slow < 0 found ", a1.ncor_slow);
    stop_run();
  }

  // 13. Among slow modes of equal rate the smaller multiplicity first.
  for (int32_t p = 1; p < nslow; ++p)
    for (int32_t q = p + 1; q <= nslow; ++q) {
      // The swaps stay within ranks 1..nslow, so the order changes but the slow set does not.
      // Multiplicities 3, 2 left by the first sort now read 2, 3.
      const int32_t a = m.ns2f(p), b = m.ns2f(q);
      if (std::abs(m.dgama_drawer(a) - m.dgama_drawer(b)) < 1e-12 && m.mmfff(a) > m.mmfff(b))
        std::swap(m.ns2f(p), m.ns2f(q));
    }
  if (nslow >= 1) {
    rep.blank();
    rep.w("prelude_ad: print rates of all slow modes (re-ordered) ");
    rep.w(kRateHeader);
    for (int32_t r = 1; r <= nslow; ++r) {
      const int32_t d = m.ns2f(r);
      rep.f(kRateFormat, r, d, m.dgama_drawer(d) * hbar, m.mmfff(d) - 1, m.msopr(d), m.ilead(d));
    }
  }

  // 14. Ranks and classes per drawer.
  request(m.ms2f, "ms2f", nd);
  request(m.mslow, "mslow", nd);
  for (int32_t r = 1; r <= nd; ++r) {
    // ms2f is the inverse of ns2f and so has to be filled after the last reordering. With ns2f =
    // (3, 1, 2), drawer 3 gets rank 1, drawer 1 rank 2 and drawer 2 rank 3.
    m.ms2f(m.ns2f(r)) = r;
    m.mslow(m.ns2f(r)) = r <= nslow ? 1 : 0;
  }

  // 15. Term numbers of the slow and the fast modes (the drawers 1..ncor
  // are the terms of operator 1).
  if (a1.ncor_slow > 0) request(m.icor_slow, "icor_slow", a1.ncor_slow);
  if (a.ncor_fast > 0) request(m.icor_fast, "icor_fast", a.ncor_fast);
  int32_t ns = 0, nf = 0;
  for (int32_t i = 1; i <= i1.ncor && i <= nd; ++i) {
    if (m.mslow(i) == 1) {
      // The counter keeps rising past the list length while the write is held back, so an excess
      // shows up in the tests below instead of overrunning the list.
      if (++ns <= a1.ncor_slow) m.icor_slow(ns) = i;
    } else if (++nf <= a.ncor_fast) {
      m.icor_fast(nf) = i;
    }
  }
  if (ns != a1.ncor_slow) {
    rep.blank();
    rep.w("prelude_ad: error! ncount, ncor_slow ", ns, a1.ncor_slow);
    stop_run();
  }
  for (int32_t r = 1; r <= nslow; ++r) {
    // Equal counts per operator do not yet mean equal terms. Looking up the mcor of each slow
    // drawer in the list taken from operator 1 catches an operator whose slow terms differ.
    const int32_t c = m.mcor(m.ns2f(r));
    int32_t pos = 0, flag = 0;
    check_inum_vec(c, a1.ncor_slow > 0 ? m.icor_slow.data() : &c, a1.ncor_slow, pos, flag);
    if (flag != 0) {
      rep.blank();
      rep.w("prelude_ad: unknown slow mode found ");
      rep.w("prelude_ad: nk, mcor ", r, c);
      stop_run();
    }
  }
  if (nf != a.ncor_fast) {
    rep.blank();
    rep.w("prelude_ad: error! ncount, ncor_fast ", nf, a.ncor_fast);
    stop_run();
  }
  rep.blank();
  rep.w("prelude_ad: print icor of slow modes ");
  rep.w(" ni  icor ");
  for (int32_t i = 1; i <= a1.ncor_slow; ++i) rep.w(i, m.icor_slow(i));

  // 16. Degenerate fast modes.
  rep.blank();
  rep.w("prelude_ad: fast modes with the rates between   ");
  rep.w("        max(dgama) and max(dgama)*dratio_fast   ");
  rep.w("        are considered to be degenerate,        ");
  rep.w("        with dratio_fast = ", a.dratio_fast);
  rep.blank();
  switch (a.idegen_fast) {
    case 0:
      rep.w("prelude_ad: omit contributions of degenerate fast modes ");
      break;
    case 1:
      rep.w("prelude_ad: symmetrize contributions of degenerate fast modes ");
      break;
    case 2:
      rep.w("prelude_ad: adopt adiabatic approx. for all degenerate modes ");
      rep.w("prelude_ad: omit contributions if number of degenerate modes ");
      rep.w("            exceeds ndegen_fast = ", a.ndegen_fast);
      if (a.ndegen_fast < 1) {
        rep.blank();
        rep.w("prelude_ad: error! unphysical ndegen_fast = ", a.ndegen_fast);
        stop_run();
      }
      break;
    default:
      rep.w("prelude_ad: error! unknown idegen_fast = ", a.idegen_fast);
      stop_run();
  }
  rep.flush();

  // 17. Permutation tables, only for the permuted chain and only up to the
  // largest degenerate set it can meet (a merged list holds ntier drawers):
  // at full size they would grow as ntier^2 ntier! whether used or not.
  if (a.idegen_fast == 2) {
    // With ntier = 4 and ndegen_fast = 3 this is 3, and the table holds 3 * 6 * 3 = 54 entries. At
    // the limit of 8 it holds 8 * 40320 * 8 = 2580480. A single mode has nothing to permute, so 1
    // makes no table.
    const int32_t nmax = std::min(i1.ntier, a.ndegen_fast);
    if (nmax > max_degen_chain) {
      rep.blank();
      rep.w("prelude_ad: error! permuted chains of more than ", max_degen_chain,
            " degenerate modes are not supported ");
      rep.w("prelude_ad: reduce ndegen_fast (now ", a.ndegen_fast, ") ");
      stop_run();
    }
    if (nmax >= 2) permutation_tables(s, nmax);
  }
  rep.flush();
}

}  // namespace tirk
