/*
 * Builds the fixed bath tables once, then evaluates the product of the extended generator with a
 * vector by sweeping the hierarchy operator over a range of blocks. Both entry points first
 * refresh the generator from x, then hand the range to one sweep, whose per-ADO policy adds the
 * bath terms and calls back into the back-action sum here. That policy reads other blocks of x
 * while y is being written, so x and y must not overlap.
 */
#include "heom/heat_bath_policy.hpp"

#include <algorithm>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "heom/bath_coupling.hpp"
#include "heom/bath_layout.hpp"
#include "heom/trun.hpp"
#include "io/report.hpp"

namespace tirk::heom {

BathTables::BathTables(const State& st) : s(&st) {
  const auto& hb = st.hbmod;
  const HbLayout lay = HbLayout::of(st);
  n = st.info1.nrho;
  nn = lay.nrho2;
  nunk = lay.nunk;
  nmode = lay.nmode;
  nkp = lay.nkp;
  nbath = lay.nbath;
  half = lay.half();
  lscba = hb.lscba;
  q.assign(static_cast<size_t>(nmode) * static_cast<size_t>(n), 0.0);
  for (int32_t m = 1; m <= nmode; ++m)
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) {
        // Later bath terms use only this diagonal, so an exactly nonzero off-diagonal element
        // stops the run. Rows are packed by mode: with n = 4, mode 2 and r = 3 land at q[6].
        const cplx v = hb.qa_hb(r, c, m);
        if (r == c) {
          q[static_cast<size_t>((m - 1) * n + r - 1)] = v.real();
        } else if (v != cplx(0.0, 0.0)) {
          report().w("heat bath: internal error! coupling operator not diagonal, mode ", m);
          stop_run();
        }
      }
  // exponent and source partner of every index: a t-exponential term (past
  // the plain and Einstein terms) decays with the exponent of its source,
  // the plain term ndrude_hb places before it
  const int32_t ntwo = hb.nn_hb + 2 * hb.nk_hb;
  gam.assign(static_cast<size_t>(nbath), cplx(0.0, 0.0));
  src.assign(static_cast<size_t>(nbath), 0);
  for (int32_t b = 1; b <= nbath; ++b) {
    int32_t sigma, m, k;
    lay.split(b, sigma, m, k);
    // With ntwo = 2 and ndrude_hb = 2, k = 3 takes the exponent of term 1 and k = 4 that of term
    // 2. The partner keeps the same sigma and m; as indices are 1-based, src = 0 can mean no
    // partner.
    const int32_t kp = k > ntwo ? k - hb.ndrude_hb : k;
    gam[static_cast<size_t>(b - 1)] = hb.cgamma_hb(kp, m);
    if (k > ntwo) src[static_cast<size_t>(b - 1)] = lay.bath_index(sigma, m, kp);
  }
}

void bath_back_action(BathTables& t, const cplx* x, int64_t i, cplx* out) {
  const int32_t n = t.n;
  cplx* tm = t.scratch(omp_get_thread_num());
  cplx* acc = tm + t.nn;
  std::fill_n(acc, t.nn, cplx(0.0, 0.0));
  for (int32_t m = 1; m <= t.nmode; ++m) {
    calc_tildeq_hb(*t.s, i, m, x, tm);
    const double* q = t.q.data() + static_cast<size_t>(m - 1) * static_cast<size_t>(n);
    // [Q, T]
    for (int32_t c = 0; c < n; ++c)
      for (int32_t r = 0; r < n; ++r) {
        const int64_t p = r + static_cast<int64_t>(c) * n;
        // For diagonal Q the commutator is element-wise, so r = c adds zero and the back-action
        // leaves the trace of out unchanged.
        acc[p] += (q[r] - q[c]) * tm[p];
      }
  }
  for (int64_t p = 0; p < t.nn; ++p) out[p] -= acc[p];
}

HeatBathProduct::HeatBathProduct(State& s, bool trun_setup)
    : s_(s), nn_(static_cast<int64_t>(s.info1.nrho) * s.info1.nrho), nunk_(s.info3.nunk), tables_(s) {
  // Must come before op_ is read from s.heom_op, since the next steps fill op_->st.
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
  // Growing the scratch may move it, so it is sized before the threads take pointers into it.
  tables_.ensure_threads(nt);
  Operator& op = *op_;
  BathTables* tb = &tables_;
#pragma omp parallel num_threads(nt)
  // This loop is not divided among the threads: each one runs through every block and calls
  // op.heat_bath for it.
  for (int32_t b = b0; b <= b1; ++b) {
    const HeatBathPolicy p{tb, x, b};
    op.heat_bath(op.st, p, DenseAdosC(x + b * nunk_ * nn_, nrho, nunk_), DenseAdos(y + b * nunk_ * nn_, nrho, nunk_));
  }
}

void HeatBathProduct::apply(const double* x, double* y) {
  const cplx* xc = reinterpret_cast<const cplx*>(x);
  refresh(xc);
  sweep_blocks(0, tables_.nbath, xc, reinterpret_cast<cplx*>(y));
}

// x and y are whole extended vectors even for one block: the refresh reads the start of x, and the
// sweep offsets both by b blocks.
void HeatBathProduct::apply_block(int32_t b, const cplx* x, cplx* y) {
  refresh(x);
  sweep_blocks(b, b, x, y);
}

}  // namespace tirk::heom
