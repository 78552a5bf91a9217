// The view forms of the operator kernels: the operator as a FermiOp and one
// ADO as a view give the same results as the forms that read the state, on
// any slice of a store and any leading dimension, and touch nothing else.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/view.hpp"
#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/amsmm.hpp"
#include "utility/amstrace.hpp"
#include "utility/fermiop.hpp"
#include "utility/liouville_bicg.hpp"

namespace tirk {
namespace {

using testing::CooList;
using testing::Dense;
using testing::random_dense;
using testing::random_list;

// Two orbitals, one spin, the projected tables filled with the operators
// times a complex phase (so that sign pattern and projected forms differ).
void fixture(State& s) {
  // Must come first: the loop below reads the operator tables and nams that it sets up.
  testing::load_fock_operators(s, 2, 1);
  testing::allocate_projected(s);
  auto& m = s.matmod;
  const int nams = s.info4.nams;
  // Fills the row, column and value tables read by the projected forms. The factor is 0.6 + 0.8i
  // for orbital 1 and 0.6 + 1.6i for orbital 2, so a mixed-up orbital or a lost conjugation
  // changes the results.
  for (int io = 1; io <= 2; ++io) {
    m.nnz_ams(io, 1) = nams;
    for (int k = 1; k <= nams; ++k) {
      m.row_ams(k, io, 1) = m.rowams(k, io, 1);
      m.col_ams(k, io, 1) = m.colams(k, io, 1);
      m.cval_ams(k, io, 1) = m.valams(k, io, 1) * cplx(0.6, 0.8 * io);
    }
  }
  // Scratch in the state, one n by n slice for each of the two threads.
  s.tmpmatmod.side.t_thread.allocate(s.info1.nrho, s.info1.nrho, 2);
}

// A store of `count` blocks of order n with leading dimension ld, random.
Array<cplx, 3> store(int n, int ld, int count, std::mt19937& g) {
  std::normal_distribution<double> d;
  Array<cplx, 3> a;
  a.allocate(ld, n, count);
  // The padding rows are filled as well, so reading them by mistake gives wrong numbers and
  // writing to them can be noticed.
  for (auto& x : a) x = cplx(d(g), d(g));
  return a;
}

TEST(ViewForms, AgreeWithTheStateFormsOnAnyAdoOfAPaddedStore) {
  // A fixed seed makes the data repeatable from run to run.
  std::mt19937 g(17);
  State s;
  fixture(s);
  // A leading dimension larger than the order: code that takes one for the other goes wrong.
  const int n = s.info1.nrho, ld = n + 3;
  const cplx alpha(0.4, -1.1), beta(0.3, 0.5);
  const CooList bl = random_list(n, n, 0.4, g), cl = random_list(n, n, 0.5, g);
  const Array<cplx, 3> bstore = store(n, ld, 3, g);
  // The middle of three blocks, counted from 1, so an offset error in either direction lands on
  // other random data.
  const ZCView b = ado(bstore, 2);
  // The same block without padding, for the state forms, which are called with leading dimension
  // n.
  Dense bpacked(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) bpacked(i, j) = b(i, j);
  // The common start value of the dense targets. Since beta is not zero it enters the results, so
  // it has to be restored before each form.
  const Dense c0 = random_dense(n, n, g);

  for (const bool proj : {false, true})
    for (const int io : {1, 2})
      for (const char side : {'L', 'R'})
        for (const char ta : {'N', 'C'}) {
          const std::string what = std::string(proj ? "proj " : "sign ") + side + ta +
                                   std::to_string(io);
          // The one operator object replaces the arguments s, io and the spin index, and selects
          // between the sign pattern and the projected tables.
          const FermiOp a = proj ? fermi_op_proj(s, io, 1) : fermi_op(s, io, 1);
          // Dense target: ADO 2 of a padded store; its neighbours and the
          // padding rows must stay as they were.
          Array<cplx, 3> cstore = store(n, ld, 3, g);
          for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) cstore(i, j, 2) = c0(i, j);
          // A deep copy taken after c0 is in place. It stays valid for all the dense forms below,
          // since they may change nothing but the n by n part of block 2.
          const Array<cplx, 3> before = cstore.clone();
          auto untouched_outside = [&] {
            for (int k = 1; k <= 3; ++k)
              for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= ld; ++i)
                  if (k != 2 || i > n) {
                    ASSERT_EQ(cstore(i, j, k), before(i, j, k)) << what;
                  }
          };
          auto same_as = [&](const Dense& ref, const std::string& name) {
            for (int j = 1; j <= n; ++j)
              for (int i = 1; i <= n; ++i)
                ASSERT_EQ(cstore(i, j, 2), ref(i, j)) << name << " " << what;
            untouched_outside();
          };

          // This comparison is made for the sign pattern alone. Each form gets work arrays of its
          // own, so neither can profit from what the other left behind.
          if (!proj) {
            Dense ref = c0, w1(n), w2(n), v1(n), v2(n);
            zamsmm1_omp(s, side, ta, 'C', io, 1, alpha, bpacked.data(), n, beta, ref.data(), n,
                        w1.data(), n, w2.data(), n);
            zamsmm1_omp(a, side, ta, 'C', alpha, b, beta, ado(cstore, 2), view(v1.data(), n, n),
                        view(v2.data(), n, n));
            same_as(ref, "zamsmm1_omp");
          }
          {
            // The previous form has overwritten the target.
            for (int j = 1; j <= n; ++j)
              for (int i = 1; i <= n; ++i) cstore(i, j, 2) = c0(i, j);
            Dense ref = c0;
            if (proj)
              zamsmm_coo_proj(s, side, ta, 'N', io, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                              bl.c.data(), beta, ref.data(), n, nullptr, n);
            else
              zamsmm_coo(s, side, ta, 'N', io, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                         bl.c.data(), beta, ref.data(), n, nullptr, n);
            zamsmm_coo(a, side, ta, 'N', alpha, CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()},
                       beta, ado(cstore, 2));
            same_as(ref, "zamsmm_coo");
          }
          {
            // List targets.
            std::vector<cplx> ref = cl.v, got = cl.v;
            Dense w(n), v(n);
            if (proj)
              zamsmm1_coo_proj(s, side, ta, 'C', io, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                               bl.c.data(), beta, ref.data(), cl.nnz(), cl.r.data(), cl.c.data(),
                               w.data(), n);
            else
              zamsmm1_coo(s, side, ta, 'C', io, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                          bl.c.data(), beta, ref.data(), cl.nnz(), cl.r.data(), cl.c.data(),
                          w.data(), n);
            zamsmm1_coo(a, side, ta, 'C', alpha, CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()},
                        beta, CooView{got.data(), cl.r.data(), cl.c.data(), cl.nnz()},
                        view(v.data(), n, n));
            EXPECT_EQ(got, ref) << "zamsmm1_coo " << what;
            // Back to the start values, as zamsmm1_coo has changed both lists.
            ref = cl.v;
            got = cl.v;
            if (proj)
              zamsmm2_coo_proj(s, side, ta, 'T', io, 1, alpha, bpacked.data(), n, beta, ref.data(),
                               cl.nnz(), cl.r.data(), cl.c.data(), nullptr, n);
            else
              zamsmm2_coo(s, side, ta, 'T', io, 1, alpha, bpacked.data(), n, beta, ref.data(),
                          cl.nnz(), cl.r.data(), cl.c.data(), nullptr, n);
            zamsmm2_coo(a, side, ta, 'T', alpha, b, beta,
                        CooView{got.data(), cl.r.data(), cl.c.data(), cl.nnz()});
            EXPECT_EQ(got, ref) << "zamsmm2_coo " << what;
          }
          {
            // Traces.
            cplx ref, got;
            // The trace takes 'N' or 'T', so the 'C' runs are used for the transposed case.
            const char tb = ta == 'N' ? 'N' : 'T';
            if (proj)
              zams_trace_ab_proj(s, tb, io, 1, bpacked.data(), n, ref);
            else
              zams_trace_ab(s, tb, io, 1, bpacked.data(), n, ref);
            zams_trace_ab(a, tb, b, got);
            EXPECT_EQ(got, ref) << "zams_trace_ab " << what;
            if (proj)
              zams_trace_ab_spa_proj(s, tb, io, 1, bl.nnz(), bl.v.data(), bl.r.data(), bl.c.data(), ref);
            else
              zams_trace_ab_spa(s, tb, io, 1, bl.nnz(), bl.v.data(), bl.r.data(), bl.c.data(), ref);
            zams_trace_ab_spa(a, tb, CooCView{bl.v.data(), bl.r.data(), bl.c.data(), bl.nnz()}, got);
            EXPECT_EQ(got, ref) << "zams_trace_ab_spa " << what;
          }
          if (!proj) {
            // The side products: per-thread work of the caller, not the state.
            const int ialr = side == 'L' ? 1 : 2, irhont = ta == 'N' ? 0 : 1;
            for (int j = 1; j <= n; ++j)
              for (int i = 1; i <= n; ++i) cstore(i, j, 2) = c0(i, j);
            Dense ref = c0;
            liouamsmat_omp(s, ialr, irhont, io, 1, io, 0.7, bpacked.data(), n, beta, ref.data(), n, 2);
            // The work matrix has a padding row and starts at 9 + 9i, so a routine that counted on
            // zeroed or tightly packed work would give a different result.
            Dense t(n + 1, n, 0, cplx(9.0, 9.0));
            liouamsmat(a, ialr, irhont, io, 0.7, b, beta, ado(cstore, 2), view(t.data(), n, n + 1));
            same_as(ref, "liouamsmat");
          }
        }
}

TEST(ViewForms, OperandsOfAnotherOrderStop) {
  State s;
  fixture(s);
  const int n = s.info1.nrho;
  // The operator and the target have order n, while b and both work views have order n + 1.
  Dense b(n + 1), c(n), w(n + 1);
  const FermiOp a = fermi_op(s, 1, 1);
  const std::string out = testing::stop_report([&] {
    zamsmm1_omp(a, 'L', 'N', 'N', 1.0, view(b.data(), n + 1, n + 1), 0.0, view(c.data(), n, n),
                view(w.data(), n + 1, n + 1), view(w.data(), n + 1, n + 1));
  });
  // Just the start of the message is looked for; the dimensions printed after it are left open.
  EXPECT_NE(out.find("zamsmm1_omp: error matrix dimension"), std::string::npos) << out;
}

TEST(Views, ZgemmOnPaddedAdosMatchesTheSchoolbookProduct) {
  std::mt19937 g(3);
  // Order and leading dimension differ, and blocks 2, 1 and 2 are used, so both the stride and the
  // block offset are exercised.
  const int n = 5, ld = 8;
  const Array<cplx, 3> a = store(n, ld, 2, g), b = store(n, ld, 2, g);
  Array<cplx, 3> c = store(n, ld, 2, g);
  // Needed twice: for the beta term of the expected product and to see that padding and block 1
  // are unchanged.
  const Array<cplx, 3> c0 = c.clone();
  const cplx alpha(0.5, 0.25), beta(-1.0, 0.5);
  blas::zgemm('C', 'N', alpha, ado(a, 2), ado(b, 1), beta, ado(c, 2));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= ld; ++i) {
      // Padding rows must be exactly as before; they have no counterpart in the product.
      if (i > n) {
        EXPECT_EQ(c(i, j, 2), c0(i, j, 2));
        continue;
      }
      cplx r = beta * c0(i, j, 2);
      // 'C' on the first factor means conjugate and transpose, hence conj(a(k,i)) with the row
      // index running.
      for (int k = 1; k <= n; ++k) r += alpha * std::conj(a(k, i, 2)) * b(k, j, 1);
      // A tolerance is used here because the library may add the terms in another order, which
      // changes the last bits.
      EXPECT_NEAR(std::abs(c(i, j, 2) - r), 0.0, 1e-13);
      EXPECT_EQ(c(i, j, 1), c0(i, j, 1));
    }
}

}  // namespace
}  // namespace tirk
