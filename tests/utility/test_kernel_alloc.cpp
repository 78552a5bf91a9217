// The kernels of the hierarchy products and of the TFQMR loop take no heap
// storage per call: after a first call (which may grow a thread's index
// once) every further call allocates nothing.  Counted through the global
// allocation functions, replaced in this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "utility/amsmm.hpp"
#include "utility/amstrace.hpp"
#include "utility/coo.hpp"
#include "utility/fermiop.hpp"
#include "utility/liouville.hpp"
#include "utility/liouville_bicg.hpp"
#include "utility/sparse_blas.hpp"
#include "utility/tfqmr.hpp"

#include "support/alloc_count.hpp"

namespace tirk {
namespace {

using testing::CooList;
using testing::Dense;
using testing::random_dense;
using testing::random_list;

// Allocations made by f.
long allocations(const std::function<void()>& f) { return testing::allocations_during(f); }

// One measured call. The name goes into the failure message, so a kernel that allocates can be
// told from the others in the shared loop.
struct Kernel {
  std::string name;
  // Already a std::function, so passing it to allocations binds a reference and no wrapper is
  // built around a lambda while the count runs.
  std::function<void()> call;
};

TEST(KernelAllocation, HotKernelsAllocateNothingPerCall) {
  std::mt19937 g(5);
  // The operator order n and the entry count nams are read only after the load, and every table
  // and buffer below is sized from them. All of that storage is taken here, outside the counted
  // calls.
  State s;
  testing::load_fock_operators(s, 2, 2);
  const int n = s.info1.nrho, nams = s.info4.nams;
  // Projected tables: the operators themselves, as complex values.
  testing::allocate_projected(s);
  auto& m = s.matmod;
  for (int io = 1; io <= 2; ++io)
    for (int is = 1; is <= 2; ++is) {
      // Each (orbital, spin) pair gets the same length nams, because the projected lists are
      // element by element copies of the unprojected ones.
      m.nnz_ams(io, is) = nams;
      for (int k = 1; k <= nams; ++k) {
        m.row_ams(k, io, is) = m.rowams(k, io, is);
        m.col_ams(k, io, is) = m.colams(k, io, is);
        m.cval_ams(k, io, is) = m.valams(k, io, is);
      }
    }
  // Compressed-row copies.
  auto& sp = s.sparsemod;
  // Each (orbital, spin) pair has its own slice: nams values, nams column indices and n + 1 row
  // pointers.
  sp.ams_spa.allocate(nams, 2, 2);
  sp.ja_spa.allocate(nams, 2, 2);
  sp.ia_spa.allocate(n + 1, 2, 2);
  // A nonzero return ends the test here, before a kernel could run on a half-filled compressed-row
  // table.
  for (int io = 1; io <= 2; ++io)
    for (int is = 1; is <= 2; ++is)
      ASSERT_EQ(dense_to_csr(n, n, m.amsall.ptr(1, 1, io, is), n, nams, sp.ams_spa.ptr(1, io, is),
                             sp.ja_spa.ptr(1, io, is), sp.ia_spa.ptr(1, io, is)),
                0);
  // Allocated ahead of the counted calls; the third extent is the same 2 that liouamsmat_omp gets
  // as its last argument below.
  s.tmpmatmod.side.t_thread.allocate(n, n, 2);

  // The values left in c, cl and the work arrays by one kernel are simply met by the next. That
  // does no harm here, since the kernel loop checks allocation counts and no results.
  Dense b = random_dense(n, n, g), c = random_dense(n, n, g), w1(n), w2(n);
  std::vector<double> d1(n * n), d2(n * n), d3(n * n), d4(n * n);
  const CooList bl = random_list(n, n, 0.4, g), cl0 = random_list(n, n, 0.5, g),
                al = random_list(n, n, 0.3, g);
  // The list targets need writable storage, so they get a copy while bl and al stay const.
  CooList cl = cl0;
  // Scratch for coordinate lists with room for n*n entries, which is as many as a full n by n
  // matrix can have.
  std::vector<cplx> wv(n * n);
  std::vector<int32_t> wr(n * n), wc(n * n);
  // A superoperator list: rho -> H rho for a random H.
  const int n2 = n * n;
  const Dense h = random_dense(n, n, g);
  std::vector<cplx> L(static_cast<size_t>(n2) * n2);
  zhil2liou('L', 'N', n, h.data(), n, L.data(), n2);
  // Left multiplication by H couples an element of rho only to the n elements of its own column,
  // so each of the n2 columns of L holds at most n nonzeros. For n = 16 that is 256 * 16 = 4096
  // entries instead of the 65536 of the dense form.
  std::vector<int32_t> lr(static_cast<size_t>(n2) * n), lc(lr.size());
  std::vector<cplx> lv(lr.size());
  int32_t nnzl = 0;
  // The cutoff is tiny so that the elements of h stay in the list, while the structural zeros of L
  // must go, or the list would not fit the n2 * n slots reserved above.
  zmat_dns2coo(nnzl, lr.data(), lc.data(), lv.data(), L.data(), n2, n2, n2, 1e-300);
  std::vector<int32_t> nlvrow(n2), nlvcol(n2);
  for (int q = 1; q <= n; ++q)
    for (int p = 1; p <= n; ++p) {
      // Liouville indices run down the columns of rho. For n = 4 the element p = 2, q = 3 sits in
      // slot 2 * 4 + 2 - 1 = 9, which is the 1-based index 10.
      nlvrow[(q - 1) * n + p - 1] = p;
      nlvcol[(q - 1) * n + p - 1] = q;
    }
  // alpha must not be negligible: the Liouville products only scale their target when it is below
  // 1e-32, and the loops to be measured would then be skipped.
  const cplx al1(0.3, 0.2), be1(1.0, 0.0);

  // The lambdas capture the locals of this test by reference, so the list must not outlive them.
  // Building the list may allocate, which is fine because no count is running yet.
  const std::vector<Kernel> kernels = {
      {"zamsmm1_omp",
       [&] {
         zamsmm1_omp(s, 'L', 'C', 'C', 1, 2, al1, b.data(), n, be1, c.data(), n, w1.data(), n,
                     w2.data(), n);
       }},
      {"zamsmm_coo",
       [&] {
         zamsmm_coo(s, 'R', 'N', 'C', 2, 1, al1, bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(),
                    be1, c.data(), n, w1.data(), n);
       }},
      {"zamsmm_coo_proj",
       [&] {
         zamsmm_coo_proj(s, 'L', 'C', 'N', 2, 1, al1, bl.v.data(), bl.nnz(), bl.r.data(),
                         bl.c.data(), be1, c.data(), n, w1.data(), n);
       }},
      {"zamsmm1_coo",
       [&] {
         zamsmm1_coo(s, 'L', 'N', 'N', 1, 1, al1, bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(),
                     be1, cl.v.data(), cl.nnz(), cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm1_coo_proj",
       [&] {
         zamsmm1_coo_proj(s, 'R', 'C', 'C', 1, 1, al1, bl.v.data(), bl.nnz(), bl.r.data(),
                          bl.c.data(), be1, cl.v.data(), cl.nnz(), cl.r.data(), cl.c.data(),
                          w1.data(), n);
       }},
      {"zamsmm2_coo",
       [&] {
         zamsmm2_coo(s, 'R', 'C', 'T', 2, 2, al1, b.data(), n, be1, cl.v.data(), cl.nnz(),
                     cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm2_coo_proj",
       [&] {
         zamsmm2_coo_proj(s, 'L', 'N', 'N', 2, 2, al1, b.data(), n, be1, cl.v.data(), cl.nnz(),
                          cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm_spa_omp",
       [&] {
         zamsmm_spa_omp(s, 'R', 'N', 'C', 1, 2, al1, b.data(), n, be1, c.data(), n, d1.data(), n,
                        d2.data(), n, d3.data(), n, d4.data(), n);
       }},
      {"zams_trace_ab_spa",
       [&] {
         // The trace is thrown away; the variable is there only to receive it.
         cplx tr;
         zams_trace_ab_spa(s, 'T', 1, 2, bl.nnz(), bl.v.data(), bl.r.data(), bl.c.data(), tr);
       }},
      {"zmat_zcoomm",
       [&] {
         zmat_zcoomm('R', 'T', 'C', n, al1, al.v.data(), al.r.data(), al.c.data(), al.nnz(),
                     b.data(), n, be1, c.data(), n, wv.data(), wr.data(), wc.data(), w1.data(), n,
                     w2.data(), n);
       }},
      {"zmat_zcoomm2",
       [&] {
         zmat_zcoomm2('L', 'N', 'R', n, al1, al.v.data(), al.nnz(), al.r.data(), al.c.data(),
                      bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(), be1, cl.v.data(), cl.nnz(),
                      cl.r.data(), cl.c.data(), wv.data(), wr.data(), wc.data(), wv.data(),
                      wr.data(), wc.data(), w1.data(), n);
       }},
      {"zmat_zcoomm4",
       [&] {
         zmat_zcoomm4('R', 'N', 'C', al1, al.v.data(), al.nnz(), al.r.data(), al.c.data(),
                      bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(), be1, c.data(), n, n, n,
                      wv.data(), wv.data());
       }},
      {"zmat_accu_coo2dns",
       [&] {
         zmat_accu_coo2dns('C', al1, bl.nnz(), bl.r.data(), bl.c.data(), bl.v.data(), c.data(), n);
       }},
      {"zlmat_zcoomv3",
       [&] {
         zlmat_zcoomv3('C', n, al1, nnzl, lr.data(), lc.data(), lv.data(), b.data(), n, be1,
                       c.data(), n, nlvrow.data(), nlvcol.data());
       }},
      {"zlmat_zcoomv4",
       [&] {
         zlmat_zcoomv4('N', n, al1, nnzl, lr.data(), lc.data(), lv.data(), bl.v.data(), bl.nnz(),
                       bl.r.data(), bl.c.data(), be1, c.data(), n, w1.data(), n, nlvrow.data(),
                       nlvcol.data());
       }},
      // The view forms take the operator and one ADO as views.
      {"zamsmm1_omp (view)",
       [&] {
         zamsmm1_omp(fermi_op(s, 1, 2), 'L', 'C', 'C', al1, view(b.data(), n, n), be1,
                     view(c.data(), n, n), view(w1.data(), n, n), view(w2.data(), n, n));
       }},
      {"zamsmm_coo (view)",
       [&] {
         zamsmm_coo(fermi_op_proj(s, 2, 1), 'R', 'N', 'C', al1,
                    CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()}, be1,
                    view(c.data(), n, n));
       }},
      {"zamsmm1_coo (view)",
       [&] {
         zamsmm1_coo(fermi_op(s, 1, 1), 'L', 'N', 'N', al1,
                     CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()}, be1,
                     CooView{cl.v.data(), cl.r.data(), cl.c.data(), cl.nnz()},
                     view(w1.data(), n, n));
       }},
      {"zamsmm2_coo (view)",
       [&] {
         zamsmm2_coo(fermi_op(s, 2, 2), 'R', 'C', 'T', al1, view(b.data(), n, n), be1,
                     CooView{cl.v.data(), cl.r.data(), cl.c.data(), cl.nnz()});
       }},
      {"zams_trace_ab_spa (view)",
       [&] {
         cplx tr;
         zams_trace_ab_spa(fermi_op(s, 1, 2), 'T',
                           CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()}, tr);
       }},
      {"liouamsmat (view)",
       [&] {
         // One counted call runs all four combinations of ialr and irhont, so an allocation in any
         // of them shows up under this one name.
         for (int ialr : {1, 2})
           for (int irhont : {0, 1})
             liouamsmat(fermi_op(s, 2, 2), ialr, irhont, 2, 0.7, view(b.data(), n, n), be1,
                        view(c.data(), n, n), view(w1.data(), n, n));
       }},
      {"liouamsmat_omp",
       [&] {
         for (int ialr : {1, 2})
           for (int irhont : {0, 1})
             liouamsmat_omp(s, ialr, irhont, 2, 2, 2, 0.7, b.data(), n, be1, c.data(), n, 2);
       }},
  };
  // The expectation does not stop the loop, so a single run names every kernel that allocates.
  for (const auto& k : kernels) {
    k.call();  // a thread's partner index may grow on its first use
    EXPECT_EQ(allocations(k.call), 0) << k.name;
  }
}

TEST(KernelAllocation, TfqmrLoopAllocatesNothing) {
  // A whole solve of 2 x = b, products included, with no trace channel.
  const int64_t n = 1000;
  // Nine columns of length n in one block. The right-hand side goes into the second column, at
  // offset n, and the solution is read from the first.
  std::vector<double> work(static_cast<size_t>(9 * n));
  for (int64_t i = 0; i < n; ++i) work[static_cast<size_t>(n + i)] = 1.0 + 1e-3 * i;
  int32_t info[4] = {-9999, -9999, -9999, -9999};
  int32_t maxiter = 50;
  double tol = 1e-10;
  // This call is made before counting starts, with all four info entries at -9999. Inside the
  // counted part info[0] and info[1] are set to 0 before the solve begins.
  dutfx(n, n, maxiter, work.data(), tol, info);
  const long count = allocations([&] {
    info[0] = 0;
    info[1] = 0;
    for (;;) {
      // The solver never sees the matrix. It returns with info[1] equal to 1 whenever it wants a
      // product, the loop supplies it, and the next call carries on from the state kept in work
      // and info.
      dutfx(n, n, maxiter, work.data(), tol, info);
      // Any other value ends the loop, whether the solve succeeded or not; the check of info[0]
      // after the count tells the two apart.
      if (info[1] != 1) break;
      // info[2] and info[3] are 1-based column numbers in work, naming the source and the target
      // of the product. Column 3, for example, starts at offset 2 * 1000 = 2000.
      const double* x = work.data() + (info[2] - 1) * n;
      double* y = work.data() + (info[3] - 1) * n;
      for (int64_t i = 0; i < n; ++i) y[i] = 2.0 * x[i];
    }
  });
  // The checks wait until counting is over, so nothing the test macros allocate can enter the
  // count. The first element of b is 1.0, hence the solution 1.0 / 2 = 0.5 expected below.
  EXPECT_EQ(info[0], 0);
  EXPECT_NEAR(work[0], 0.5, 1e-9);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace tirk
