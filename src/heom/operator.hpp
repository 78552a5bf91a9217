// The hierarchy operator: one sweep over every ADO that forms, for each, the
// generator of the hierarchical equations of motion applied to a store x
// (its own commutator and damping, then its coupling entries), and hands
// the result to an output policy.  Every product over the hierarchy is a
// policy of this sweep, never a copy of it:
//
//   Derivative  (td/)          y = L x, with the fused stage updates of the
//                              propagators (Fuse);
//   Stationary  (stationary/)  y = L x at the stationary generator, element
//                              (1, 1) of ADO 1 replaced by Tr x_1.
//   SparseStationary           the same on the sparse store (SparseAdosC):
//                              the couplings applied to each partner's
//                              coordinate list (coo_kernels.hpp) into the
//                              thread's dense matrix, each ADO gathered at
//                              its own pattern.
//   SparseDerivative (td/)     the time derivative on the sparse store, the
//                              same partner reads and gather, with the fused
//                              stage updates over the flat store.
//   Transpose   (stationary/)  y = A^T f for the real inner product: each
//                              ADO gathers the transposed terms of the
//                              entries that read it (transpose_policy.hpp).
//   Correlation (corrfunc/)    the pair product of the correlation
//                              functions, dense or on their sparse pattern.
//
// A policy says whether the ADO's own block (commutator and damping) and
// its couplings are formed (a Jacobi sweep splits the two), and what
// happens once an ADO is done and once every ADO is done.  Products that
// scatter instead of gather (the transpose) or that carry more than one
// store per ADO (correlation functions) add their policy here too; their
// kernels go to kernels.hpp.
//
// Threads: an apply called from serial code opens one parallel region; an
// apply called by all threads of an enclosing team (omp_in_parallel())
// shares its ADOs among them (orphaned worksharing) and returns after a
// barrier with y complete.  Each ADO of y is formed by one thread from x
// alone in the fixed order of its entries, so y has the same bits for any
// thread count and either way.  Nothing is allocated per call: the
// generator's forms and the per-thread work belong to the operator.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/ado_store.hpp"
#include "heom/context.hpp"
#include "heom/inputs.hpp"
#include "heom/jacobi_policy.hpp"

namespace tirk::heom {

// The system part of one generator: H (Hermitian) as its diagonal and
// off-diagonal entries of both triangles, or dense when that is cheaper,
// and the lead energy shifts (lead, spin).
struct Generator {
  std::vector<double> hdiag;
  std::vector<int32_t> hrow, hcol;
  std::vector<cplx> hval;
  std::vector<cplx> h;  // in full (its upper triangle is read)
  int64_t nnzh = 0;
  bool hdense = false;
  std::array<double, kShiftLeads * kShiftSpins> eshift{};

  // H from the upper triangle of hu (n x n; the diagonal's real part).
  void set_h(int32_t n, const cplx* hu);
};

// Stage updates fused into a time derivative.  After the derivative k_i of
// ADO i is written: acc_i += wacc k_i (acc must not be the argument, which
// other ADOs still read), then acc2_i += wacc2 acc_i.  After every ADO is
// done: next_i := base_i + wnext k_i (next may be the argument).
// The policy of one block of the heat bath's extended vector
// (heat_bath_policy.hpp).
struct HeatBathPolicy;
// For each ADO, the entries that read it (transpose_policy.hpp).
struct TransposedList;

struct Fuse {
  cplx* acc = nullptr;
  double wacc = 0;
  cplx* acc2 = nullptr;
  double wacc2 = 0;
  cplx* next = nullptr;
  const cplx* base = nullptr;
  double wnext = 0;
};

class Operator {
 public:
  // The operator of the hierarchy described by in, reading tables beside
  // it; key fingerprints what in was filled from (the owner's check that
  // the hierarchy has not changed since).
  Operator(const ContextInput& in, const OperatorTables& tables, uint64_t key);

  const Context& context() const { return ctx_; }
  uint64_t key() const { return key_; }

  // The generator of the time derivative (set by the preamble at time t)
  // and the stationary one (stationary_generator).
  Generator td, st;

  // y = L x with the time-derivative generator; fuse may be null.
  void derivative(DenseAdosC x, DenseAdos y, const Fuse* fuse);
  // y = L x with the stationary generator g, trace row at (1, 1) of ADO 1.
  void stationary(const Generator& g, DenseAdosC x, DenseAdos y);
  // y = L x over one block of the heat bath's extended vector with the
  // stationary generator g, the bath terms added by p.
  void heat_bath(const Generator& g, const HeatBathPolicy& p, DenseAdosC x, DenseAdos y);
  // The same on a sparse store: y (x.lunk + 1 values) on x's pattern, each
  // ADO formed densely and gathered there; the trace row at y[trace_at] in
  // place of that element's equation, and y[x.lunk] = x[x.lunk].
  void stationary_sparse(const Generator& g, const SparseAdosC& x, cplx* y, int64_t trace_at);
  // y = L x on the sparse store with the time-derivative generator: y
  // (x.lunk values) on x's pattern; fuse (null or flat stores in x's
  // layout) as in derivative().
  void derivative_sparse(const SparseAdosC& x, cplx* y, const Fuse* fuse);
  // y = A^T f, the transpose of stationary(g, ., .) for the real inner
  // product (transpose_policy.hpp).  The first call builds the list of the
  // entries that read each ADO.
  void transpose(const Generator& g, DenseAdosC f, DenseAdos y);
  // One block-Jacobi sweep with the stationary generator g (trace row not
  // imposed): y_i := (shift - D_i)^-1 (shift x_i + O_i(x)) for every ADO,
  // the block inverse from inv (jacobi_policy.hpp).  y must not be x.
  void jacobi(const Generator& g, const BlockInverse& inv, DenseAdosC x, DenseAdos y);
  // The same sweep on a sparse store (jacobi_sparse_policy.hpp): y (x.lunk
  // values, x's pattern) written at every stored position.
  void jacobi_sparse(const Generator& g, const BlockInverse& inv, const SparseAdosC& x, cplx* y);

  // The correlation-function product on a pair (h set, a set) of an odd
  // operator applied to the hierarchy: yh = L'(xh) + wh xa, ya = L'(xa) +
  // wa xh, with L' the generator g whose couplings read the other set
  // (anticommutator form); wh, wa carry a frequency shift i wa on B rho
  // (wh = -wa).  With the terminal-tier truncation the virtual pairs relax
  // with the same shift (the eigen-data of the commutator with g's H).
  void correlation(const Generator& g, DenseAdosC xh, DenseAdosC xa, DenseAdos yh, DenseAdos ya,
                   double wh, double wa);

  // The same on a pair in sparse storage: xh, xa and the results yh, ya
  // (xh.lunk values each) all on xh's pattern (xa's is the same).
  void correlation_sparse(const Generator& g, const SparseAdosC& xh, const SparseAdosC& xa, cplx* yh,
                          cplx* ya, double wh, double wa);

  // Threads of a region opened from serial code (fewer than asked when the
  // hierarchy is too small to keep them busy), and an even static split of
  // element-wise work over whole stores among them.
  int32_t threads_run() const { return nrun_; }

  // Thread count (1..128) for which the work order is cut and the work is
  // held; called from serial code only.
  void set_threads(int32_t nt);

  // Implementation detail of the sweep: per-thread work of thread tid.
  cplx* work(int tid) { return work_.data() + static_cast<size_t>(tid) * wstride_; }
  int64_t nchunk() const { return static_cast<int64_t>(chunk_.size()) - 1; }
  const int64_t* chunks() const { return chunk_.data(); }
  bool avx() const { return avx_; }
  void set_simd(int32_t simd);
  // Grows the work for a team of nt threads (from one thread of the team).
  void ensure_work(int32_t nt);

 private:
  template <class P, class X>
  void run(const Generator& g, X x, DenseAdos y, P& p);

  Context ctx_;
  uint64_t key_ = 0;
  int32_t nt_ = 0, nrun_ = 1;
  double wsweep_ = 0;  // the dense sweep's work in the units of kGrain
  int32_t threads_sparse(const SparseAdosC& x, double extra) const;
  int32_t threads_dense(double extra) const;
  std::vector<int64_t> chunk_;
  std::vector<cplx> work_;
  size_t wstride_ = 0;
  int32_t wthreads_ = 0;
  bool avx_ = false;
  OperatorTables tab_;  // the truncation's eigen-data, the adiabatic tables
  // The transposed product: its entry list, and ADO 1 of its argument as
  // its own block and its couplings read it.
  std::shared_ptr<const TransposedList> tlist_;
  std::vector<cplx> tado1_;
};

// The damping gamma_i of ADO i under generator g: the rates of its drawers
// and their lead shifts.
cplx ado_damping(const Context& c, const Generator& g, int64_t i);

}  // namespace tirk::heom
