// Observables of the reduced density matrix and of the tier-2 ADOs on
// hand-built ADO stores, against dense references.
#include <gtest/gtest.h>

#include <random>

#include "support/fock_ops.hpp"
#include "system/observables.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// The reference current is -2 kCurrent times the imaginary part of a trace. The tolerances on
// currents carry the same factor, so they bound the error of the trace itself.
constexpr double kCurrent = 160217.7;

// A store of ADO 1 plus one tier-2 ADO per kept sign-1 drawer, random
// contents; the drawers of operator `screened` (0: none) have no ADO.
struct Store {
  State s;
  // ADO k sits in ado[k-1]. A drawer with indexdraw p owns ADO p + 1 of the store, which is
  // therefore ado[p].
  std::vector<Dense> ado;  // 1-based copy: ado[k-1]
};

// Sizes the tables, numbers the drawers, then draws the contents. With norbs 1, nspin 2, nalf 2
// and ncor 3 there are 8 operators and 24 drawers; the first 12 get an ADO each, so the store
// holds 13. One generator serves all the draws, so changing their order changes the later matrices
// for the same seed.
void fill_store(Store& st, int norbs, int nspin, int nalf, int ncor, bool scale, int screened,
                unsigned seed) {
  State& s = st.s;
  build_system(s, norbs, nspin, "", false);
  auto& m = s.matmod;
  const int n = s.info1.nrho;
  s.info1.nalf = nalf;
  s.info1.ncor = ncor;
  s.info1.ntier = 2;
  s.info1.nopr = 2 * nalf * norbs * nspin;
  s.info1.ndrawer = ncor * s.info1.nopr;
  s.jobinfo.lscale = scale;
  m.indexdraw.allocate(s.info1.ndrawer);
  int pos = 0;
  for (int d = 1; d <= s.info1.ndrawer / 2; ++d) {
    // Drawers run over the ncor terms first and then over the operators. With ncor 2 and operator
    // 3 screened, drawers 5 and 6 both give iopr 3 and are skipped, and drawer 7 takes number 5,
    // so the ADO numbers have no gaps.
    const int iopr = (d - 1) / ncor + 1;
    if (iopr == screened) continue;
    m.indexdraw(d) = ++pos;
  }
  // ADO 1's partners: the tier-2 ADO of each unscreened drawer
  m.ado1_partner.allocate(s.info1.ndrawer);
  for (int d = 1; d <= s.info1.ndrawer; ++d)
    if (m.indexdraw(d) > 0) m.ado1_partner(d) = 1 + m.indexdraw(d);
  m.nfirst.allocate(2);
  m.nlast.allocate(2);
  // Tier bounds are inclusive: tier 1 is ADO 1 alone, and tier 2 runs from 2 to 1 + pos.
  m.nfirst(1) = m.nlast(1) = 1;
  m.nfirst(2) = 2;
  m.nlast(2) = 1 + pos;
  s.info3.nunk = 1 + pos;
  m.rho.allocate(n, n, 1 + pos);
  m.dbsqrt.allocate(norbs, nspin, ncor, nalf, 2);
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.5, 1.5);
  // The factors are drawn even when lscale is false, so code that applied them regardless of the
  // switch would miss the reference.
  for (auto& x : m.dbsqrt) x = u(g);
  for (int k = 1; k <= 1 + pos; ++k) {
    Dense r = random_square(n, g);
    // Only ADO 1 is made Hermitian, as a density matrix must be. The tier-2 ADOs stay general,
    // which gives their traces both an imaginary part for the current and a real part for the
    // energy.
    if (k == 1) r = axpby(0.5, r, 0.5, adjoint(r));
    st.ado.push_back(r);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m.rho(i, j, k) = r(i, j);
  }
  m.jt.allocate(nalf, nspin);
  m.jleads.allocate(nalf);
  m.pocc.allocate(norbs, nspin);
  m.hs.allocate(n, n);
  m.dhs.allocate(n, n);
  Dense h = random_square(n, g), dh = random_square(n, g);
  // With h and dh Hermitian the trace with ADO 1 is real up to rounding, so comparing e1 with the
  // real part alone loses nothing.
  h = axpby(0.5, h, 0.5, adjoint(h));
  dh = axpby(0.5, dh, 0.5, adjoint(dh));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      m.hs(i, j) = h(i, j);
      m.dhs(i, j) = dh(i, j);
    }
}

cplx trace(const Dense& x) {
  cplx t = 0;
  for (int k = 1; k <= x.n; ++k) t += x(k, k);
  return t;
}

// Sum over terms of f Tr(a(i,s) rho_d) for (lead, orbital, spin), brute force.
cplx drawer_trace(const Store& st, int a, int i, int sp) {
  const State& s = st.s;
  const int ncor = s.info1.ncor, nalf = s.info1.nalf, norbs = s.info1.norbs, nspin = s.info1.nspin;
  const Dense op = fock_operator(norbs, nspin, i, sp);
  cplx t = 0;
  for (int k = 1; k <= ncor; ++k) {
    // The lead runs fastest, then the orbital, then the spin. With nalf 2, norbs 1 and ncor 3,
    // lead 2 of spin 2 is operator 4, and its third term is drawer 12, the last one of sign 1.
    const int iopr = a + nalf * ((i - 1) + norbs * (sp - 1));
    const int d = k + ncor * (iopr - 1);
    const int p = s.matmod.indexdraw(d);
    if (p == 0) continue;
    const double f = s.jobinfo.lscale ? s.matmod.dbsqrt(i, sp, k, a, 1) : 1.0;
    t += f * trace(mul(op, st.ado[static_cast<size_t>(p)]));
  }
  return t;
}

TEST(Observables, CurrentsAndEnergiesAgreeWithDenseReferences) {
  struct Case {
    int norbs, nspin, nalf, ncor;
    bool scale;
    int screened;
    int32_t igroundsteady;
  };
  // The igroundsteady values lie on both sides of the switch at 1 that adds dhs. Screened operator
  // 3 of the third case is orbital 1 with spin 2; operator 2 of the last case is the whole of lead
  // 2, whose reference current is then zero.
  const Case cases[] = {{1, 2, 2, 3, false, 0, 0}, {2, 1, 2, 2, true, 0, 2}, {2, 2, 1, 2, true, 3, 1},
                        {1, 1, 3, 2, false, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.norbs << " " << c.nspin << " " << c.nalf << " " << c.ncor);
    Store st;
    fill_store(st, c.norbs, c.nspin, c.nalf, c.ncor, c.scale, c.screened, 7u + c.ncor);
    State& s = st.s;
    s.flagflow.igroundsteady = c.igroundsteady;
    // The start value -7 shows which outputs calcj writes: a missing second spin must come back as
    // 0, a missing second lead must leave its two outputs alone.
    double j11 = -7, j21 = -7, j12 = -7, j22 = -7;
    calcj(s, j11, j21, j12, j22);
    std::vector<double> want(static_cast<size_t>(c.nalf * c.nspin));
    double esb = 0;
    for (int sp = 1; sp <= c.nspin; ++sp)
      for (int a = 1; a <= c.nalf; ++a) {
        double jj = 0;
        for (int i = 1; i <= c.norbs; ++i) {
          // One trace serves both observables: its imaginary part gives the current of this lead
          // and spin, and its real part, summed over leads and spins as well, gives the coupling
          // energy e2.
          const cplx t = drawer_trace(st, a, i, sp);
          jj += -2 * kCurrent * t.imag();
          esb += 2 * t.real();
        }
        EXPECT_NEAR(s.matmod.jt(a, sp), jj, 1e-9 * kCurrent) << a << " " << sp;
        want[static_cast<size_t>(a - 1 + c.nalf * (sp - 1))] = jj;
      }
    for (int a = 1; a <= c.nalf; ++a) {
      double sum = 0;
      for (int sp = 1; sp <= c.nspin; ++sp) sum += s.matmod.jt(a, sp);
      // Exact equality is fair here, because a sum of at most two currents rounds once and does
      // not depend on their order.
      EXPECT_EQ(s.matmod.jleads(a), sum);
    }
    EXPECT_EQ(j11, s.matmod.jt(1, 1));
    EXPECT_EQ(j12, c.nspin == 2 ? s.matmod.jt(1, 2) : 0.0);
    if (c.nalf >= 2) {
      EXPECT_EQ(j21, s.matmod.jt(2, 1));
      EXPECT_EQ(j22, c.nspin == 2 ? s.matmod.jt(2, 2) : 0.0);
    } else {
      EXPECT_EQ(j21, -7);  // one lead: left as the caller set them
      EXPECT_EQ(j22, -7);
    }

    double e1, e2, e3;
    calcenergy(s, e1, e2, e3);
    const int n = s.info1.nrho;
    // The reference Hamiltonian includes dhs only for igroundsteady above 1, so a store with the
    // value 0 or 1 fails if calcenergy adds it anyway.
    Dense h(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        h(i, j) = s.matmod.hs(i, j) + (c.igroundsteady > 1 ? s.matmod.dhs(i, j) : cplx(0.0));
    EXPECT_NEAR(e1, trace(mul(h, st.ado[0])).real(), 1e-12);
    EXPECT_NEAR(e2, esb, 1e-12);
    EXPECT_EQ(e3, e1 + e2);
  }
}

TEST(Observables, OccupationsAndSingleParticleDensityMatrix) {
  for (int nspin = 1; nspin <= 2; ++nspin) {
    Store st;
    fill_store(st, 2, nspin, 1, 1, false, 0, 11u + nspin);
    State& s = st.s;
    const int n = s.info1.nrho, norbs = 2;
    // The spin-2 array starts at -9 so that the one-spin pass can tell an untouched array from one
    // that was set to zero.
    std::vector<cplx> up(norbs), dn(norbs, cplx(-9.0));
    double nup, ndn;
    calcocc(s, nup, ndn, up.data(), dn.data());
    calcocc_detail(s);
    double sum[2] = {0, 0};
    for (int sp = 1; sp <= nspin; ++sp)
      for (int i = 1; i <= norbs; ++i) {
        const Dense a = fock_operator(norbs, nspin, i, sp);
        const cplx want = trace(mul(mul(adjoint(a), a), st.ado[0]));
        const cplx got = sp == 1 ? up[static_cast<size_t>(i - 1)] : dn[static_cast<size_t>(i - 1)];
        EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12);
        EXPECT_NEAR(s.matmod.pocc(i, sp), want.real(), 1e-12);
        sum[sp - 1] += want.real();
      }
    EXPECT_NEAR(nup, sum[0], 1e-12);
    // With one spin sum[1] stays 0, so ndn must be written as 0 even though the array dn is left
    // alone.
    EXPECT_NEAR(ndn, sum[1], 1e-12);
    if (nspin == 1) {
      EXPECT_EQ(dn[0], cplx(-9.0));
    }

    Z3 rsdm;
    rsdm.allocate(norbs, norbs, nspin);
    calc_rsdm(s, s.matmod.rho.ptr(1, 1, 1), n, norbs, nspin, rsdm);
    for (int sp = 1; sp <= nspin; ++sp)
      for (int j = 1; j <= norbs; ++j)
        for (int i = 1; i <= norbs; ++i) {
          // <a+(j) a(i)> of the Hermitian rho, and its diagonal the occupations
          const Dense x = mul(adjoint(fock_operator(norbs, nspin, j, sp)), fock_operator(norbs, nspin, i, sp));
          EXPECT_NEAR(std::abs(rsdm(i, j, sp) - trace(mul(x, st.ado[0]))), 0.0, 1e-12);
          // The comparison is exact, so the two triangles must be conjugates bit for bit, and for
          // i = j the imaginary part must be exactly zero.
          EXPECT_EQ(rsdm(i, j, sp), std::conj(rsdm(j, i, sp)));
        }
    for (int i = 1; i <= norbs; ++i) EXPECT_NEAR(rsdm(i, i, 1).real(), up[static_cast<size_t>(i - 1)].real(), 1e-12);
  }
}

TEST(Observables, NoTierTwoMeansNoCurrent) {
  Store st;
  fill_store(st, 1, 2, 2, 2, false, 0, 3u);
  State& s = st.s;
  // Lowered only after the store was filled, so random tier-2 ADOs are still present and the zero
  // results must come from the test on ntier. Two leads are used because calcj leaves j22 unset
  // for one.
  s.info1.ntier = 1;
  double j11, j21, j12, j22, e1, e2, e3;
  calcj(s, j11, j21, j12, j22);
  calcenergy(s, e1, e2, e3);
  EXPECT_EQ(j11, 0.0);
  EXPECT_EQ(j22, 0.0);
  EXPECT_EQ(e2, 0.0);
  EXPECT_EQ(e3, e1);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

using namespace testing;

// The same store in sparse storage: every ADO as a column-major coordinate
// block of its nonzero elements.
void to_sparse(State& s, bool projected_tables) {
  // Run this before taking dense reference values, because it also zeroes elements of m.rho. The
  // copies in st.ado are not updated and no longer match the store afterwards.
  auto& m = s.matmod;
  auto& sp = s.sparsemod;
  const int n = s.info1.nrho;
  const int64_t nunk = m.rho.extent(3);
  std::vector<cplx> val;
  std::vector<int32_t> row, col;
  sp.ind_spa.allocate(nunk);
  sp.nnz_spa.allocate(nunk);
  for (int64_t k = 1; k <= nunk; ++k) {
    // Block starts are 1-based positions in the joined list. For n = 16 the pattern of ADO 1 keeps
    // 170 of 256 elements, so ind_spa(1) is 1, nnz_spa(1) is 170 and ind_spa(2) is 171. The
    // pattern is symmetric in r and c, so ADO 1 stays Hermitian.
    sp.ind_spa(k) = static_cast<int64_t>(val.size()) + 1;
    for (int c = 1; c <= n; ++c)
      for (int r = 1; r <= n; ++r)
        if ((r + c + k) % 3 != 0) {  // a pattern of its own per ADO
          val.push_back(m.rho(r, c, k));
          row.push_back(r);
          col.push_back(c);
        } else {
          m.rho(r, c, k) = 0.0;  // the dense twin holds the same matrices
        }
    sp.nnz_spa(k) = static_cast<int32_t>(val.size() + 1 - sp.ind_spa(k));
  }
  sp.rho_spa.allocate(static_cast<int64_t>(val.size()));
  sp.irow_spa.allocate(static_cast<int64_t>(val.size()));
  sp.icol_spa.allocate(static_cast<int64_t>(val.size()));
  for (size_t e = 0; e < val.size(); ++e) {
    sp.rho_spa(static_cast<int64_t>(e + 1)) = val[e];
    sp.irow_spa(static_cast<int64_t>(e + 1)) = row[e];
    sp.icol_spa(static_cast<int64_t>(e + 1)) = col[e];
  }
  sp.lunk_spa = static_cast<int64_t>(val.size());
  if (projected_tables) {
    // The identity projector: projected tables equal the plain ones.
    allocate_projected(s);
    for (int is = 1; is <= s.info1.nspin; ++is)
      for (int io = 1; io <= s.info1.norbs; ++io) {
        m.nnz_ams(io, is) = s.info4.nams;
        for (int e = 1; e <= s.info4.nams; ++e) {
          m.row_ams(e, io, is) = m.rowams(e, io, is);
          m.col_ams(e, io, is) = m.colams(e, io, is);
          m.cval_ams(e, io, is) = m.valams(e, io, is);
        }
      }
  }
}

TEST(Observables, SparseStorageAgreesWithDense) {
  for (bool proj : {false, true}) {
    Store st;
    fill_store(st, 2, 2, 2, 2, true, 0, 21u);
    State& s = st.s;
    s.flagflow.igroundsteady = 2;
    to_sparse(s, proj);
    double d[4], e[3], nd[2];
    std::vector<cplx> du(2), dd(2);
    // The dense results are taken first, from the thinned matrices; the same three calls are
    // repeated once lsparse is set.
    calcj(s, d[0], d[1], d[2], d[3]);
    calcenergy(s, e[0], e[1], e[2]);
    calcocc(s, nd[0], nd[1], du.data(), dd.data());
    s.jobinfo.lsparse = true;
    // Selects the projected operator tables, which to_sparse has filled only when proj is true, so
    // both flags must agree.
    s.project.lprams = proj;
    double sj[4], se[3], sn[2];
    std::vector<cplx> su(2), sd(2);
    calcj(s, sj[0], sj[1], sj[2], sj[3]);
    calcenergy(s, se[0], se[1], se[2]);
    calcocc(s, sn[0], sn[1], su.data(), sd.data());
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sj[k], d[k], 1e-10 * kCurrent);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(se[k], e[k], 1e-11);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(sn[k], nd[k], 1e-12);
      EXPECT_NEAR(std::abs(su[static_cast<size_t>(k)] - du[static_cast<size_t>(k)]), 0.0, 1e-12);
      EXPECT_NEAR(std::abs(sd[static_cast<size_t>(k)] - dd[static_cast<size_t>(k)]), 0.0, 1e-12);
    }
  }
}

}  // namespace
}  // namespace tirk
