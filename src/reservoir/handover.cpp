#include "reservoir/handover.hpp"

#include "reservoir/expansion.hpp"

#include <algorithm>
#include <cmath>

#include "base/alloc.hpp"
#include "io/report.hpp"
#include "reservoir/numbering.hpp"

namespace tirk {

namespace {

// Scaled hierarchy: every drawer carries sqrt|cb| of its mode, so cb and
// cd are divided by it.  The hierarchy keeps one ADO of each Hermitian-
// conjugate pair and reads its partner as the conjugate transpose, which
// holds for the scaled ADOs only when a mode's two signs share one factor:
// |cb| of the two signs differs wherever the Fermi factor enters off the
// band centre (a band term with a centre away from 0, a frequency term), so
// both take the larger of the two.
void scale_coefficients(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const int norbs = i1.norbs;
  const bool offcor = s.bathcorr.offcor;
  request(m.dbsqrt, "dbsqrt", norbs, i1.nspin, i1.ncor, i1.nalf, i1.nsgn);
  request(m.dbinvsqrt, "dbinvsqrt", norbs, i1.nspin, i1.ncor, i1.nalf, i1.nsgn);
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int icor = 1; icor <= i1.ncor; ++icor)
        for (int ispin = 1; ispin <= i1.nspin; ++ispin)
          for (int i = 1; i <= norbs; ++i) {
            const int k = offcor ? i + norbs * (i - 1) : i;
            double b = 0.0;
            for (int jsgn = 1; jsgn <= i1.nsgn; ++jsgn) b = std::max(b, std::abs(m.cb(k, ispin, icor, ialf, jsgn)));
            m.dbsqrt(i, ispin, icor, ialf, isgn) = std::sqrt(b);
            m.dbinvsqrt(i, ispin, icor, ialf, isgn) = b > 1e-12 ? 1.0 / std::sqrt(b) : 0.0;
          }
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int icor = 1; icor <= i1.ncor; ++icor)
        for (int ispin = 1; ispin <= i1.nspin; ++ispin)
          for (int o = 1; o <= i1.norbsx; ++o) {
            const int r = offcor ? (o - 1) % norbs + 1 : o;
            const double f = m.dbinvsqrt(r, ispin, icor, ialf, isgn);
            m.cb(o, ispin, icor, ialf, isgn) *= f;
            m.cd(o, ispin, icor, ialf, isgn) *= f;
          }
}

}  // namespace

void handover_expansion(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  auto& rep = report();
  const int norbs = i1.norbs;
  const bool offcor = s.bathcorr.offcor;

  if (s.jobinfo.lscale) {
    scale_coefficients(s);
    if (s.jobinfo.psdfff) fano_chain_weights(s, "evaluatepara: print cb and gama (lscale = T) ");
  }

  rep.w(" output cb parameters ");
  rep.w(" isgn, ialf, icor, ispin, iorbs2, cb ");
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int icor = 1; icor <= i1.ncor; ++icor)
        for (int ispin = 1; ispin <= i1.nspin; ++ispin)
          for (int o = 1; o <= i1.norbsx; ++o) {
            const cplx b = m.cb(o, ispin, icor, ialf, isgn);
            rep.f("(5(I3, 1x), 2(f14.8, 2x))", isgn, ialf, icor, ispin, o, b.real(), b.imag());
          }

  request(m.indexdraw, "indexdraw", i1.ndrawer);
  for (int iopr = 1; iopr <= i1.nopr; ++iopr) m.jomit(iopr) = 0;

  // An operator whose lead does not couple to its orbital and spin carries
  // no dissipation at all.
  int ndecoupled = 0;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iorbs = 1; iorbs <= norbs; ++iorbs)
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          double size = 0.0;
          if (offcor) {
            for (int j = 1; j <= norbs; ++j)
              size = std::max(size, std::abs(m.zxip(iorbs + norbs * (j - 1), ispin, ialf)));
          } else {
            size = std::abs(m.zxip(iorbs, ispin, ialf));
          }
          if (size < 1e-32) {
            m.jomit(look4operator(s, isgn, iorbs, ispin, ialf)) = 1;
            ++ndecoupled;
          }
        }
  rep.blank();
  rep.w("evaluatepara: number of decoupled dissipative operators ", ndecoupled);

  int count = 0;
  const bool lscreen = s.jobinfo.lscreen;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int iorbs = 1; iorbs <= norbs; ++iorbs)
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          const int iopr = look4operator(s, isgn, iorbs, ispin, ialf);
          for (int icor = 1; icor <= i1.ncor; ++icor) {
            const int d = icor + i1.ncor * (iopr - 1);
            if (lscreen && m.jomit(iopr) == 1)
              m.indexdraw(d) = 0;
            else
              m.indexdraw(d) = ++count;
          }
        }
  rep.w("evaluatepara: number of decoupled drawers               ", i1.ndrawer - count);

  double cbmax = 0.0;
  for (const cplx& b : m.cb) cbmax = std::max(cbmax, std::abs(b));
  s.omitado1.cbmax = cbmax;
  rep.flush();
}

}  // namespace tirk
