/*
 * Joins a job's state to the heat-bath part of the hierarchy product. calc_qa_hb fills the
 * coupling operators, and bath_tables reduces them to real diagonals and works out the exponent
 * and source of each bath index. HeatBathProduct builds these tables once, in its constructor, so
 * the coupling operators must be filled before it. Each product first renews the generator if the
 * mean field is on, then sweeps the blocks of the extended vector, block 0 being the fermionic
 * one.
 */
#include "assembly/heat_bath.hpp"

#include <algorithm>
#include <vector>

#include "assembly/job_operator.hpp"
#include "assembly/trun.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/utils.hpp"

namespace tirk {

HbLayout hb_layout(const State& s) {
  const int64_t nrho = s.info1.nrho;
  return {nrho * nrho, s.info3.nunk, s.hbmod.nmode_hb, s.hbmod.nkp_hb, s.hbmod.nbath_hb};
}

BathCoef bath_coef(const State& s) {
  const auto& hb = s.hbmod;
  // The last two members are addresses of the state's own tables, so the result must not outlive
  // the state.
  return {hb.nn_hb, hb.nk_hb, hb.nkp_hb, &hb.cb_hb, &hb.cd_hb};
}

void calc_qa_hb(State& s) {
  auto& hb = s.hbmod;
  if (!hb.lhb) {
    report().w("calc_qa_hb: error! wrong entry ", hb.lhb);
    stop_run();
  }
  const int32_t nrho = s.info1.nrho, nspin = s.info1.nspin;
  const auto& a = s.matmod.amsall;
  std::vector<cplx> work(static_cast<size_t>(nrho) * nrho);
  for (int32_t m = 1; m <= hb.nmode_hb; ++m) {
    // Q = sum_s A^T A (A real).
    for (int32_t j = 1; j <= nrho; ++j)
      for (int32_t i = 1; i <= nrho; ++i) {
        // Element (i, j) is the product of columns i and j of a, summed over spin. If a(1, 2) = 1
        // is the only nonzero element, q is 1 at i = j = 2 alone, the state that a empties.
        double q = 0.0;
        for (int32_t sp = 1; sp <= nspin; ++sp)
          for (int32_t k = 1; k <= nrho; ++k) q += a(k, i, m, sp) * a(k, j, m, sp);
        hb.qa_hb(i, j, m) = cplx(q, 0.0);
      }
    int32_t lherm = 0;
    double dev = 0.0;
    checkhermicity(hb.qa_hb.ptr(1, 1, m), nrho, work.data(), nrho, lherm, dev);
    if (lherm != 1) {
      report().w("calc_qa_hb: error! qa_hb not hermitian for mode ", m);
      stop_run();
    }
  }
}

void calc_tildeq_hb(const State& s, int64_t i, int32_t m, const cplx* x, cplx* T) {
  tildeq_hb(bath_coef(s), hb_layout(s), i, m, x, T);
}

}  // namespace tirk

namespace tirk::heom {

BathTables bath_tables(const State& st) {
  BathTables t;
  const auto& hb = st.hbmod;
  const HbLayout lay = hb_layout(st);
  t.coef = bath_coef(st);
  t.lay = lay;
  t.n = st.info1.nrho;
  t.nn = lay.nrho2;
  t.nunk = lay.nunk;
  t.nmode = lay.nmode;
  t.nkp = lay.nkp;
  t.nbath = lay.nbath;
  t.half = lay.half();
  t.lscba = hb.lscba;
  const int32_t n = t.n, nmode = t.nmode, nbath = t.nbath;
  t.q.assign(static_cast<size_t>(nmode) * static_cast<size_t>(n), 0.0);
  for (int32_t m = 1; m <= nmode; ++m)
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) {
        const cplx v = hb.qa_hb(r, c, m);
        if (r == c) {
          // The diagonals lie one mode after the other: with n = 4, mode 2 and r = 3 go to
          // position 6.
          t.q[static_cast<size_t>((m - 1) * n + r - 1)] = v.real();
        } else if (v != cplx(0.0, 0.0)) {
          // The test is against exact zero, without a tolerance, because only the diagonal is kept
          // and a dropped element would be lost silently.
          report().w("heat bath: internal error! coupling operator not diagonal, mode ", m);
          stop_run();
        }
      }
  // exponent and source partner of every index: a t-exponential term (past
  // the plain and Einstein terms) decays with the exponent of its source,
  // the plain term ndrude_hb places before it
  const int32_t ntwo = hb.nn_hb + 2 * hb.nk_hb;
  t.gam.assign(static_cast<size_t>(nbath), cplx(0.0, 0.0));
  t.src.assign(static_cast<size_t>(nbath), 0);
  for (int32_t b = 1; b <= nbath; ++b) {
    int32_t sigma, m, k;
    lay.split(b, sigma, m, k);
    // With ntwo = 4 and ndrude_hb = 1, term k = 5 takes the exponent of term 4 and names it as
    // source. Terms up to ntwo keep src = 0, which no bath index uses since b starts at 1.
    const int32_t kp = k > ntwo ? k - hb.ndrude_hb : k;
    t.gam[static_cast<size_t>(b - 1)] = hb.cgamma_hb(kp, m);
    if (k > ntwo) t.src[static_cast<size_t>(b - 1)] = lay.bath_index(sigma, m, kp);
  }
  return t;
}

HeatBathProduct::HeatBathProduct(State& s, bool trun_setup)
    : s_(s), nn_(static_cast<int64_t>(s.info1.nrho) * s.info1.nrho), nunk_(s.info3.nunk), tables_(bath_tables(s)) {
  // This call must come first: it makes sure that s.heom_op exists and fits the hierarchy before
  // op_ takes its share and the generator is written into it.
  heom_operator(s);
  op_ = s.heom_op;
  stationary_generator(s, s.matmod.rho.data(), op_->st);
  if (trun_setup && s.jobinfo.ltrun_der) {
    // the eigen-data of the truncation at the stationary Hamiltonian
    prelude_trun_ado1(s, s.matmod.rho.data());
  }
}

void HeatBathProduct::refresh(const cplx* x) {
  // with the mean field H follows ADO 1 of the fermionic block
  if (s_.matmod.lhf) stationary_generator(s_, x, op_->st);
}

void HeatBathProduct::sweep_blocks(int32_t b0, int32_t b1, const cplx* x, cplx* y) {
  const int32_t nrho = s_.info1.nrho;
  const int32_t nblocks = b1 - b0 + 1;
  // the bath multiplies the work: more threads may pay than for one block
  const int32_t nt = std::min(product_threads(s_), op_->threads_run() * nblocks);
  // The tables are shared by the whole team, so they are sized for nt threads before the parallel
  // region opens.
  tables_.ensure_threads(nt);
  Operator& op = *op_;
  BathTables* tb = &tables_;
#pragma omp parallel num_threads(nt)
  // This is not a worksharing loop: every thread passes through every block, and heat_bath has to
  // divide the work of one block among the team.
  for (int32_t b = b0; b <= b1; ++b) {
    const HeatBathPolicy p{tb, x, b};
    // Block b starts b * nunk * nrho^2 complex numbers into the vector: 320 for b = 2, nunk = 10,
    // nrho = 4. The policy gets the whole of x, since a block also reads from other blocks.
    op.heat_bath(op.st, p, DenseAdosC(x + b * nunk_ * nn_, nrho, nunk_), DenseAdos(y + b * nunk_ * nn_, nrho, nunk_));
  }
}

void HeatBathProduct::apply(const double* x, double* y) {
  const cplx* xc = reinterpret_cast<const cplx*>(x);
  refresh(xc);
  sweep_blocks(0, tables_.nbath, xc, reinterpret_cast<cplx*>(y));
}

void HeatBathProduct::apply_block(int32_t b, const cplx* x, cplx* y) {
  refresh(x);
  sweep_blocks(b, b, x, y);
}

}  // namespace tirk::heom
