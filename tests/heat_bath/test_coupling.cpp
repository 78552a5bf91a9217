// The bath's coupling operators, the numbering of the bosonic indices and
// the back-action sum of the bosonic ADOs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "assembly/heat_bath.hpp"
#include "heom/bath_layout.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "support/report_lines.hpp"
#include "system/system_fixture.hpp"

namespace tirk {
namespace {

std::unique_ptr<State> with_operators(int norbs, int nspin) {
  auto s = std::make_unique<State>();
  testing::build_system(*s, norbs, nspin, "", false);
  s->hbmod.lhb = true;
  s->hbmod.nmode_hb = norbs;
  s->hbmod.qa_hb.allocate(s->info1.nrho, s->info1.nrho, norbs);
  calc_qa_hb(*s);
  return s;
}

TEST(BathCoupling, OccupationOfEachOrbital) {
  // one spin state: Q has 0 and 1; two: 0, 1, 1, 2
  for (int nspin : {1, 2}) {
    const auto s = with_operators(1, nspin);
    Z2 q;
    q.allocate(s->info1.nrho, s->info1.nrho);
    std::copy_n(s->hbmod.qa_hb.ptr(1, 1, 1), q.size(), q.data());
    const auto ev = testing::eigenvalues(q);
    const std::vector<double> want = nspin == 1 ? std::vector<double>{0, 1} : std::vector<double>{0, 1, 1, 2};
    ASSERT_EQ(ev.size(), want.size());
    for (size_t k = 0; k < ev.size(); ++k) EXPECT_NEAR(ev[k], want[k], 1e-13);
  }
  // [Q_m, a_ls] = -delta_ml a_ls for two spinful orbitals
  const auto s = with_operators(2, 2);
  const int n = s->info1.nrho;
  for (int m = 1; m <= 2; ++m)
    for (int l = 1; l <= 2; ++l)
      for (int sp = 1; sp <= 2; ++sp) {
        double dev = 0.0;
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) {
            cplx c = 0.0;
            for (int k = 1; k <= n; ++k)
              c += s->hbmod.qa_hb(i, k, m) * s->matmod.amsall(k, j, l, sp) -
                   s->matmod.amsall(i, k, l, sp) * s->hbmod.qa_hb(k, j, m);
            const double want = m == l ? -s->matmod.amsall(i, j, l, sp) : 0.0;
            dev = std::max(dev, std::abs(c - want));
          }
        EXPECT_EQ(dev, 0.0) << m << " " << l << " " << sp;
      }
}

TEST(BathCoupling, RefusedWithoutTheBath) {
  State s;
  testing::expect_refusal([&] { calc_qa_hb(s); }, false, "calc_qa_hb: error! wrong entry ", {"F"});
}

// A bath of `nmode` modes with the term counts of a model (N Pade poles,
// D spectral terms), coefficients d set to distinct values.
std::unique_ptr<State> bath_tables(int model, int nmode, int npade, int ndrude, int64_t nunk, int nrho) {
  auto s = std::make_unique<State>();
  auto& hb = s->hbmod;
  s->info1.nrho = nrho;
  s->info3.nunk = nunk;
  hb.itype_hb = model;
  hb.nmode_hb = nmode;
  hb.npade_hb = npade;
  hb.ndrude_hb = ndrude;
  hb.nn_hb = model == 3 ? npade : npade + ndrude;
  hb.nk_hb = model == 3 ? ndrude : 0;
  hb.np_hb = model == 2 ? ndrude : 0;
  hb.ncor_hb = model == 3 ? npade + 2 * ndrude : npade + ndrude;
  hb.nkp_hb = hb.nn_hb + hb.np_hb + 2 * hb.nk_hb;
  hb.nbath_hb = 2 * hb.nkp_hb * nmode;
  hb.cb_hb.allocate(hb.ncor_hb, nmode);
  hb.cd_hb.allocate(ndrude, nmode);
  for (int m = 1; m <= nmode; ++m) {
    for (int k = 1; k <= hb.ncor_hb; ++k) hb.cb_hb(k, m) = cplx(10.0 * m + k, -(100.0 * m + k));
    for (int i = 1; i <= ndrude; ++i) hb.cd_hb(i, m) = cplx(-(1000.0 * m + i), 0.5 * i);
  }
  return s;
}

TEST(BosonicIndices, NumberingPartnersAndTraceRow) {
  const auto s = bath_tables(2, 2, 3, 2, 5, 4);
  const HbLayout lay = hb_layout(*s);
  const int nkp = s->hbmod.nkp_hb, half = nkp * 2;
  EXPECT_EQ(lay.half(), half);
  int32_t b = 0;
  for (int sigma = 1; sigma <= 2; ++sigma)
    for (int m = 1; m <= 2; ++m)
      for (int k = 1; k <= nkp; ++k) {
        ++b;  // kind outermost, then mode, then term
        EXPECT_EQ(lay.bath_index(sigma, m, k), b);
        int32_t sg, mm, kk;
        lay.split(b, sg, mm, kk);
        EXPECT_EQ(sg, sigma);
        EXPECT_EQ(mm, m);
        EXPECT_EQ(kk, k);
      }
  EXPECT_EQ(b, s->hbmod.nbath_hb);
  // kind partners are half apart; the first t-exponential term's source
  // is the first Drude term, D indices before it
  EXPECT_EQ(lay.bath_index(2, 2, 4) - lay.bath_index(1, 2, 4), half);
  EXPECT_EQ(lay.bath_index(1, 1, s->hbmod.nn_hb + 1) - s->hbmod.ndrude_hb, lay.bath_index(1, 1, 4));
  // blocks follow the whole fermionic block; the trace row stays where the
  // solver without the bath has it
  EXPECT_EQ(lay.ado_offset(0, 1), 0);
  EXPECT_EQ(lay.ado_offset(1, 1), 5 * 16);
  EXPECT_EQ(lay.ado_offset(3, 2), (3 * 5 + 1) * 16);
  EXPECT_EQ(lay.real_length(), 2 * 16 * 5 * (s->hbmod.nbath_hb + 1));
  EXPECT_EQ(hb_trace_row, dense_trace_row);
}

TEST(BackAction, EachTermPicksItsOwnBosonicAdos) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    const auto s = bath_tables(model, 2, 2, 2, 3, 2);
    const auto& hb = s->hbmod;
    const HbLayout lay = hb_layout(*s);
    std::vector<cplx> x(static_cast<size_t>(lay.complex_length())), t(4);
    // fermionic block only: nothing comes back
    for (size_t p = 0; p < static_cast<size_t>(lay.nrho2 * lay.nunk); ++p) x[p] = cplx(1.0, 2.0);
    calc_tildeq_hb(*s, 2, 1, x.data(), t.data());
    for (const auto& v : t) EXPECT_EQ(v, cplx(0.0, 0.0));
    // a unit matrix in one bosonic ADO of one term: T = 2i Im(d) for kind
    // 1, 2i Re(d) for kind 2, d from cb or, for t-exponentials, cd
    for (int m = 1; m <= 2; ++m)
      for (int k = 1; k <= hb.nkp_hb; ++k)
        for (int sigma = 1; sigma <= 2; ++sigma) {
          std::fill(x.begin(), x.end(), cplx(0.0, 0.0));
          const int64_t at = lay.ado_offset(lay.bath_index(sigma, m, k), 3);
          for (int p = 0; p < 4; ++p) x[static_cast<size_t>(at + p)] = cplx(0.25 * (p + 1), 0.0);
          const cplx d = k <= hb.nn_hb + 2 * hb.nk_hb ? hb.cb_hb(k, m) : hb.cd_hb(k - hb.nn_hb, m);
          const cplx f = sigma == 1 ? cplx(0.0, 2.0 * d.imag()) : cplx(0.0, 2.0 * d.real());
          for (int mm = 1; mm <= 2; ++mm)
            for (int64_t i = 1; i <= 3; ++i) {
              calc_tildeq_hb(*s, i, mm, x.data(), t.data());
              for (int p = 0; p < 4; ++p)
                EXPECT_EQ(t[static_cast<size_t>(p)], (mm == m && i == 3) ? f * (0.25 * (p + 1)) : cplx(0.0, 0.0));
            }
        }
  }
}

}  // namespace
}  // namespace tirk
