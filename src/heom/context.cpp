#include "heom/context.hpp"

#include <algorithm>
#include <cstring>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk::heom {

namespace {

constexpr cplx ci(0.0, 1.0);

[[noreturn]] void internal(const char* what, int64_t a, int64_t b = 0) {
  report().blank();
  report().w(std::string("heom context: internal error! ") + what, a, b);
  stop_run();
}

// Tier of ADO i: the t with nfirst(t) <= i <= nlast(t) (past the last: none).
int32_t tier_of(const Array<int64_t, 1>& nfirst, const Array<int64_t, 1>& nlast, int64_t i) {
  const int32_t ntot = static_cast<int32_t>(nfirst.extent(1));
  for (int32_t t = 1; t <= ntot; ++t)
    if (i >= nfirst(t) && i <= nlast(t)) return t;
  return ntot + 1;
}

// The higher-tier partners of one ADO within lo..hi, from its entries.
void top_partners(const Context& c, int64_t i, int64_t lo, int64_t hi, std::vector<int64_t>& out) {
  out.clear();
  for (int64_t k = c.first[i - 1]; k < c.first[i]; ++k) {
    const Entry& e = c.entries[k];
    if (e.kind == kHigher && e.partner >= lo && e.partner <= hi) out.push_back(e.partner);
  }
}

}  // namespace

Context::Context(const ContextInput& in) {
  n = in.nrho;
  nn = static_cast<int64_t>(n) * n;
  nunk = in.nunk;
  ntier = in.ntier;
  norbs = in.norbs;
  ltrun = in.ltrun_der;
  neq = in.lad ? std::max(ntier, in.ntot_ad) : ntier;
  lad = in.lad;
  lcop = in.lcop_ad;
  sigma = (ntier - 1) % 2 == 0 ? 1.0 : -1.0;
  if (ntier > kMaxTier) {
    // drawer lists (the ADO's and the extended one of the truncation) hold
    // kMaxTier drawers
    report().blank();
    report().w("calcderiv_omp: error! ntier above the largest supported tier ", ntier, kMaxTier);
    stop_run();
  }

  // Per drawer.
  const int32_t nd = in.ndrawer;
  const bool offcor = in.offcor, lscale = in.lscale;
  const auto &morbs = *in.morbs, &mspin = *in.mspin, &mcor = *in.mcor, &ilead = *in.ilead, &mpm = *in.mpm;
  const auto &cb = *in.cb, &cd = *in.cd;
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
    const int32_t mo = morbs(d), ms = mspin(d), mc = mcor(d), ma = ilead(d), mp = mpm(d);
    const size_t k0 = static_cast<size_t>(d - 1);
    cgam[k0] = (*in.cgamma)(d);
    dipm[k0] = (*in.dipm)(d);
    sidx[k0] = (ma - 1) + kShiftLeads * (ms - 1);
    scale[k0] = lscale ? (*in.dbsqrt)(mo, ms, mc, ma, mp) : 1.0;
    theta[k0] = in.psdfff ? (*in.ctheta)(ms, mc, ma, mp) : cplx(0.0, 0.0);
    lowtrans[k0] = mp == 1;
    for (int32_t k = 1; k <= nk; ++k) {
      const int32_t ix = offcor ? mo + norbs * (k - 1) : mo;
      const int32_t oc = offcor ? k : mo;
      const size_t at = k0 * nk + (k - 1);
      lowl[at] = -ci * cb(ix, ms, mc, ma, mp);
      lowr[at] = ci * cd(ix, ms, mc, ma, mp);
      lowop[at] = static_cast<int16_t>(oc + norbs * (ms - 1) - 1);
    }
  }

  // Operators: the plain ones, or those projected onto the chosen
  // eigenstates when the projector is built and meant for the products.
  const bool proj = in.proj;
  const int32_t nspin = in.nspin;
  const int32_t nso = norbs * nspin;
  nams = in.nams;
  if (proj)
    for (int32_t ispin = 1; ispin <= nspin; ++ispin)
      for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs) nams = std::max(nams, (*in.nnz_ams)(iorbs, ispin));
  oprow.resize(static_cast<size_t>(nams) * nso);
  opcol.resize(oprow.size());
  opsgn.assign(oprow.size(), 1.0);
  if (proj) {
    opval.assign(oprow.size(), cplx(0.0, 0.0));
    opnnz.assign(static_cast<size_t>(nso), 0);
  }
  for (int32_t ispin = 1; ispin <= nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs) {
      const int32_t c = iorbs + norbs * (ispin - 1) - 1;
      const size_t c0 = static_cast<size_t>(c) * nams;
      if (proj) {
        const int32_t nz = (*in.nnz_ams)(iorbs, ispin);
        opnnz[static_cast<size_t>(c)] = nz;
        for (int32_t k = 1; k <= nz; ++k) {
          oprow[c0 + k - 1] = (*in.row_ams)(k, iorbs, ispin) - 1;
          opcol[c0 + k - 1] = (*in.col_ams)(k, iorbs, ispin) - 1;
          opval[c0 + k - 1] = (*in.cval_ams)(k, iorbs, ispin);
        }
        continue;
      }
      for (int32_t k = 1; k <= nams; ++k) {
        oprow[c0 + k - 1] = (*in.rowams)(k, iorbs, ispin) - 1;
        opcol[c0 + k - 1] = (*in.colams)(k, iorbs, ispin) - 1;
        opsgn[c0 + k - 1] = (*in.sgnams)(k, iorbs, ispin) != 0 ? -1.0 : 1.0;
      }
    }

  if (!proj) {
    const size_t m0 = static_cast<size_t>(n) * static_cast<size_t>(nso);
    mcrow.resize(m0);
    mrcol.resize(m0);
    mcsgn.resize(m0);
    mrsgn.resize(m0);
    opmapped = true;
    for (int32_t c = 0; c < nso && opmapped; ++c) {
      const size_t o = static_cast<size_t>(c) * static_cast<size_t>(n);
      opmapped = kern::build_op_map(n, op(c), mcrow.data() + o, mcsgn.data() + o, mrcol.data() + o,
                                    mrsgn.data() + o);
    }
    if (!opmapped) mcrow.clear(), mrcol.clear(), mcsgn.clear(), mrsgn.clear();
  }

  // Per ADO: tier, drawers, entries (the walk, once).
  tier.resize(nunk);
  first.resize(nunk + 1);
  doff.resize(nunk + 1);
  entries.reserve(in.reserve);
  const auto &nfirst = *in.nfirst, &nlast = *in.nlast;
  for (int64_t i = 1; i <= nunk; ++i) {
    const int32_t t = tier_of(nfirst, nlast, i);
    tier[i - 1] = t;
    first[i - 1] = static_cast<int64_t>(entries.size());
    doff[i - 1] = static_cast<int64_t>(drawers.size());
    if (t > neq) continue;  // beyond the hierarchy: no equation
    const size_t nd0 = drawers.size();
    in.walk(i, t, drawers, entries);
    if (drawers.size() - nd0 != static_cast<size_t>(std::max(0, t - 1))) internal("drawers of ADO ", i, t);
  }
  first[nunk] = static_cast<int64_t>(entries.size());
  doff[nunk] = static_cast<int64_t>(drawers.size());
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
  const bool interleave = nt >= 3 && static_cast<int32_t>(nfirst.extent(1)) >= nt &&
                          nlast(nt) >= nfirst(nt) && nlast(nt - 1) >= nfirst(nt - 1);
  if (interleave) {
    const int64_t top0 = nfirst(nt), top1 = nlast(nt);
    for (int64_t i = 1; i < nfirst(nt - 1); ++i) put(i);
    std::vector<int64_t> hp;
    for (int64_t i = nfirst(nt - 1); i <= nlast(nt - 1); ++i) {
      put(i);
      top_partners(*this, i, top0, top1, hp);
      for (const int64_t j : hp)
        if (!done[static_cast<size_t>(j)]) put(j);
    }
  }
  for (int64_t i = 1; i <= nunk; ++i)
    if (!done[static_cast<size_t>(i)]) put(i);
}

double Context::cost(int64_t i) const {
  // the commutator: about two entries; a truncation entry an eigen-solve
  const double ne = static_cast<double>(first[i] - first[i - 1]);
  const double mult = (ltrun && tier[i - 1] == ntier) ? 1.0 + static_cast<double>(nn) / 4.0 : 1.0;
  return 3.0 + ne * mult;
}

}  // namespace tirk::heom
