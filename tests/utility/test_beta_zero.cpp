// Every product kernel follows BLAS on beta = 0: the target is set, never
// read.  The hierarchy products hand reused per-thread scratch to these
// kernels as their target, so a NaN left there by an earlier product must
// not come out of the next one.  Each kernel runs twice with beta = 0, once
// on a target filled with NaN and once on a zero target (its dense work
// arrays NaN-filled too, as stale scratch would be): the two results must be
// equal and finite.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "utility/amsmm.hpp"
#include "utility/coo.hpp"
#include "utility/liouville.hpp"
#include "utility/liouville_bicg.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {
namespace {

using testing::CooList;
using testing::Dense;
using testing::random_dense;
using testing::random_list;

// NaN survives multiplication by zero, so a kernel that computes beta * C with beta = 0, instead
// of setting C, leaves NaN in its result and is caught by the checks at the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the kernel table. The target is counted in doubles rather than in elements so that
// the real and the complex kernels share one interface: a complex target of m elements takes 2 *
// m, a real one takes m.
struct Case {
  std::string name;
  size_t ndouble;                        // size of the target in doubles
  std::function<void(double* c)> call;   // runs the kernel with beta = 0 into c
};

// The setup builds each input in the forms the kernels accept (dense, coordinate list, compressed
// rows), then a table of closures over those inputs is run by one loop. A new kernel needs one
// more table row, plus refilling in restale if it brings new work arrays.
TEST(BetaZero, NoKernelReadsItsTarget) {
  std::mt19937 g(11);
  State s;
  testing::load_fock_operators(s, 2, 1);
  testing::allocate_projected(s);
  const int n = s.info1.nrho, nams = s.info4.nams;
  auto& m = s.matmod;
  // Fills the second set of lists (row_ams, col_ams, cval_ams) from the first, with the full count
  // nams, so both sets describe the same operator for io = 1 and 2.
  for (int io = 1; io <= 2; ++io) {
    m.nnz_ams(io, 1) = nams;
    for (int k = 1; k <= nams; ++k) {
      m.row_ams(k, io, 1) = m.rowams(k, io, 1);
      m.col_ams(k, io, 1) = m.colams(k, io, 1);
      m.cval_ams(k, io, 1) = m.valams(k, io, 1);
    }
  }
  auto& sp = s.sparsemod;
  // Per operator, nams values with their columns, and n + 1 row starts, the last of which marks
  // the end of row n. The conversion returns 0 when everything fits; the test stops otherwise,
  // since the compressed operators would be incomplete.
  sp.ams_spa.allocate(nams, 2, 1);
  sp.ja_spa.allocate(nams, 2, 1);
  sp.ia_spa.allocate(n + 1, 2, 1);
  for (int io = 1; io <= 2; ++io)
    ASSERT_EQ(dense_to_csr(n, n, m.amsall.ptr(1, 1, io, 1), n, nams, sp.ams_spa.ptr(1, io, 1),
                           sp.ja_spa.ptr(1, io, 1), sp.ia_spa.ptr(1, io, 1)),
              0);
  s.tmpmatmod.side.t_thread.allocate(n, n, 1);

  // These inputs come from one generator in sequence, so an extra draw placed before or between
  // them changes the matrices that follow.
  const Dense b = random_dense(n, n, g), h = random_dense(n, n, g);
  const CooList al = random_list(n, n, 0.4, g), bl = random_list(n, n, 0.4, g),
                cl = random_list(n, n, 0.5, g);
  // Length of a target stored as a list. The pattern of cl fixes which positions such a target
  // has; its values serve just as input to zmat_add_coo.
  const int32_t nc = cl.nnz();
  // Real parts of b and al, in the same layout and order, as inputs for the real kernels coo_dmm
  // and csr_dmm.
  std::vector<double> rb(static_cast<size_t>(n) * n), rval(al.v.size());
  for (size_t k = 0; k < rb.size(); ++k) rb[k] = b.a[k].real();
  for (size_t k = 0; k < rval.size(); ++k) rval[k] = al.v[k].real();
  // Row starts and row ends, both 1-based, with the end one past the last entry. The fill value 1
  // matters for rowb[0], which the loops below never write.
  std::vector<int32_t> rowb(static_cast<size_t>(n) + 1, 1), rowe(static_cast<size_t>(n), 1);
  {
    // Compressed rows of al (rows in order of the list's rows).
    std::vector<int32_t> cnt(static_cast<size_t>(n), 0);
    for (int32_t r : al.r) ++cnt[static_cast<size_t>(r - 1)];
    // Running sum of the row counts. Counts 2, 0, 1 give starts 1, 3, 3, 4 and then ends 3, 3, 4,
    // so an empty row has equal start and end.
    for (int r = 1; r <= n; ++r) rowb[static_cast<size_t>(r)] = rowb[static_cast<size_t>(r - 1)] + cnt[static_cast<size_t>(r - 1)];
    for (int r = 0; r < n; ++r) rowe[static_cast<size_t>(r)] = rowb[static_cast<size_t>(r + 1)];
  }
  std::vector<double> csrv(al.v.size());
  std::vector<int32_t> csrc(al.v.size());
  {
    // Next free slot of each row, starting at the row's start; the final element of rowb is left
    // out because it belongs to no row.
    std::vector<int32_t> pos(rowb.begin(), rowb.end() - 1);
    for (size_t k = 0; k < al.v.size(); ++k) {
      // Takes the slot and advances it, so entries of one row keep their list order. A row
      // starting at 3 puts its first entry in slot 3 and its second in slot 4; p is 1-based, hence
      // the p - 1 below.
      const int32_t p = pos[static_cast<size_t>(al.r[k] - 1)]++;
      csrv[static_cast<size_t>(p - 1)] = rval[k];
      csrc[static_cast<size_t>(p - 1)] = al.c[k];
    }
  }
  const int n2 = n * n;
  std::vector<cplx> L(static_cast<size_t>(n2) * n2);
  zhil2liou('L', 'N', n, h.data(), n, L.data(), n2);
  // Sized for a full n2 by n2 matrix, because the number of entries is known only after the
  // conversion.
  std::vector<int32_t> lr(static_cast<size_t>(n2) * n2), lc(lr.size());
  std::vector<cplx> lv(lr.size());
  int32_t nnzl = 0;
  // A threshold of 0 would list the zeros of L too; 1e-300 leaves them out and still keeps values
  // of ordinary size.
  zmat_dns2coo(nnzl, lr.data(), lc.data(), lv.data(), L.data(), n2, n2, n2, 1e-300);
  std::vector<int32_t> nlvrow(static_cast<size_t>(n2)), nlvcol(static_cast<size_t>(n2));
  for (int q = 1; q <= n; ++q)
    for (int p = 1; p <= n; ++p) {
      // Maps a 0-based place in the column-stacked matrix to its 1-based row and column. With n =
      // 4, q = 2 and p = 3 the place is 6, which maps to row 3, column 2.
      nlvrow[static_cast<size_t>((q - 1) * n + p - 1)] = p;
      nlvcol[static_cast<size_t>((q - 1) * n + p - 1)] = q;
    }

  // Stale scratch: dense work matrices full of NaN.
  auto nan_dense = [&] { return Dense(n, n, 0, cplx(kNaN, kNaN)); };
  Dense w1 = nan_dense(), w2 = nan_dense();
  std::vector<double> d1(static_cast<size_t>(n2), kNaN), d2(d1), d3(d1), d4(d1);
  std::vector<cplx> wv(static_cast<size_t>(n2), cplx(kNaN, kNaN));
  // Integer work cannot hold NaN, so these two arrays are not refilled between runs.
  std::vector<int32_t> wr(static_cast<size_t>(n2)), wc(static_cast<size_t>(n2));
  // Must run before each of the two calls. The first call leaves finite numbers in the work
  // arrays, and without a refill the second would start from different scratch than the first.
  auto restale = [&] {
    std::fill(w1.a.begin(), w1.a.end(), cplx(kNaN, kNaN));
    std::fill(w2.a.begin(), w2.a.end(), cplx(kNaN, kNaN));
    for (auto* d : {&d1, &d2, &d3, &d4}) std::fill(d->begin(), d->end(), kNaN);
    std::fill(wv.begin(), wv.end(), cplx(kNaN, kNaN));
  };

  const cplx alpha(0.7, -0.4), z(0.0, 0.0);
  // Target sizes in doubles: a complex element counts twice, whether the target is an n by n
  // matrix or a list of nc values.
  const size_t dense = 2 * static_cast<size_t>(n2), list = 2 * static_cast<size_t>(nc);
  // A std::complex<double> is a real part followed by an imaginary part, so the double buffer can
  // be handed to the complex kernels as it is.
  auto C = [](double* c) { return reinterpret_cast<cplx*>(c); };
  // The closures capture by reference and run later, in the loop below, so the inputs and work
  // arrays must stay alive and unresized until then.
  const std::vector<Case> cases = {
      // coordinate-form products
      {"zmat_zcoomm L", dense,
       [&](double* c) {
         zmat_zcoomm('L', 'C', 'T', n, alpha, al.v.data(), al.r.data(), al.c.data(), al.nnz(),
                     b.data(), n, z, C(c), n, wv.data(), wr.data(), wc.data(), w1.data(), n,
                     w2.data(), n);
       }},
      {"zmat_zcoomm R empty", dense,
       [&](double* c) {
         // With no entries in A there is nothing to add, yet the target still has to be written:
         // an early return that leaves C alone would hand the NaN back.
         zmat_zcoomm('R', 'N', 'N', n, alpha, al.v.data(), al.r.data(), al.c.data(), 0, b.data(),
                     n, z, C(c), n, wv.data(), wr.data(), wc.data(), w1.data(), n, w2.data(), n);
       }},
      {"zmat_zcoomm1", list,
       [&](double* c) {
         zmat_zcoomm1('L', 'N', 'C', n, alpha, al.v.data(), al.nnz(), al.r.data(), al.c.data(),
                      b.data(), n, z, C(c), nc, cl.r.data(), cl.c.data(), wv.data(), wr.data(),
                      wc.data());
       }},
      {"zmat_zcoomm2", list,
       [&](double* c) {
         zmat_zcoomm2('L', 'N', 'R', n, alpha, al.v.data(), al.nnz(), al.r.data(), al.c.data(),
                      bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(), z, C(c), nc, cl.r.data(),
                      cl.c.data(), wv.data(), wr.data(), wc.data(), wv.data(), wr.data(),
                      wc.data(), w1.data(), n);
       }},
      {"zmat_zcoomm3", dense,
       [&](double* c) {
         zmat_zcoomm3(alpha, al.v.data(), al.nnz(), al.r.data(), al.c.data(), bl.v.data(),
                      bl.nnz(), bl.r.data(), bl.c.data(), z, C(c), n, n);
       }},
      {"zmat_zcoomm4", dense,
       [&](double* c) {
         zmat_zcoomm4('R', 'N', 'C', alpha, al.v.data(), al.nnz(), al.r.data(), al.c.data(),
                      bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(), z, C(c), n, n, n,
                      wv.data(), wv.data());
       }},
      {"zmat_add_coo", list,
       [&](double* c) { zmat_add_coo('R', nc, alpha, cl.v.data(), z, C(c)); }},
      // the small sparse BLAS
      {"coo_zmm", dense,
       [&](double* c) {
         coo_zmm('C', n, n, n, alpha, al.v.data(), al.r.data(), al.c.data(), al.nnz(), b.data(),
                 n, z, C(c), n);
       }},
      {"coo_zmm_right", dense,
       [&](double* c) {
         coo_zmm_right('N', n, n, n, alpha, al.v.data(), al.r.data(), al.c.data(), al.nnz(),
                       b.data(), n, z, C(c), n);
       }},
      {"coo_dmm", static_cast<size_t>(n2),
       [&](double* c) {
         // The target is real here, so c is passed without the complex cast and holds n2 doubles.
         coo_dmm('T', n, n, n, 0.5, rval.data(), al.r.data(), al.c.data(), al.nnz(), rb.data(),
                 n, 0.0, c, n);
       }},
      {"csr_dmm", static_cast<size_t>(n2),
       [&](double* c) {
         // Row starts and row ends go in as separate arrays, so the extra last element of rowb is
         // not needed by this call.
         csr_dmm('N', n, n, n, 0.5, csrv.data(), csrc.data(), rowb.data(), rowe.data(),
                 rb.data(), n, 0.0, c, n);
       }},
      {"scale_block", dense, [&](double* c) { scale_block(n, n, z, C(c), n); }},
      {"scale_list", list, [&](double* c) { scale_list(nc, z, C(c)); }},
      // operator products
      {"zamsmm1", dense,
       [&](double* c) { zamsmm1(s, 'R', 'C', 'N', 2, 1, alpha, b.data(), n, z, C(c), n); }},
      {"zamsmm1_omp", dense,
       [&](double* c) {
         zamsmm1_omp(s, 'L', 'N', 'C', 1, 1, alpha, b.data(), n, z, C(c), n, w1.data(), n,
                     w2.data(), n);
       }},
      {"zamsmm1_omp R", dense,
       [&](double* c) {
         zamsmm1_omp(s, 'R', 'C', 'N', 2, 1, alpha, b.data(), n, z, C(c), n, w1.data(), n,
                     w2.data(), n);
       }},
      {"zamsmm1_proj", dense,
       [&](double* c) { zamsmm1_proj(s, 'L', 'C', 'C', 1, 1, alpha, b.data(), n, z, C(c), n); }},
      {"zamsmm_coo", dense,
       [&](double* c) {
         zamsmm_coo(s, 'R', 'N', 'C', 2, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                    bl.c.data(), z, C(c), n, w1.data(), n);
       }},
      {"zamsmm_coo empty", dense,
       [&](double* c) {
         zamsmm_coo(s, 'L', 'N', 'N', 1, 1, alpha, bl.v.data(), 0, bl.r.data(), bl.c.data(), z,
                    C(c), n, w1.data(), n);
       }},
      {"zamsmm_coo_proj", dense,
       [&](double* c) {
         zamsmm_coo_proj(s, 'L', 'C', 'N', 2, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                         bl.c.data(), z, C(c), n, w1.data(), n);
       }},
      {"zamsmm1_coo", list,
       [&](double* c) {
         zamsmm1_coo(s, 'L', 'N', 'N', 1, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                     bl.c.data(), z, C(c), nc, cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm1_coo empty", list,
       [&](double* c) {
         zamsmm1_coo(s, 'R', 'N', 'N', 1, 1, alpha, bl.v.data(), 0, bl.r.data(), bl.c.data(), z,
                     C(c), nc, cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm1_coo_proj", list,
       [&](double* c) {
         zamsmm1_coo_proj(s, 'R', 'C', 'C', 2, 1, alpha, bl.v.data(), bl.nnz(), bl.r.data(),
                          bl.c.data(), z, C(c), nc, cl.r.data(), cl.c.data(), w1.data(), n);
       }},
      {"zamsmm2_coo", list,
       [&](double* c) {
         zamsmm2_coo(s, 'R', 'C', 'T', 2, 1, alpha, b.data(), n, z, C(c), nc, cl.r.data(),
                     cl.c.data(), w1.data(), n);
       }},
      {"zamsmm2_coo_proj", list,
       [&](double* c) {
         zamsmm2_coo_proj(s, 'L', 'N', 'N', 1, 1, alpha, b.data(), n, z, C(c), nc, cl.r.data(),
                          cl.c.data(), w1.data(), n);
       }},
      {"zamsmm", dense,
       [&](double* c) { zamsmm(s, 'L', 'C', 'N', 1, 1, alpha, b.data(), n, z, C(c), n); }},
      {"zamsmm_spa_omp", dense,
       [&](double* c) {
         // The one entry that works in the real arrays d1 to d4.
         zamsmm_spa_omp(s, 'R', 'N', 'C', 2, 1, alpha, b.data(), n, z, C(c), n, d1.data(), n,
                        d2.data(), n, d3.data(), n, d4.data(), n);
       }},
      // Liouville-space products
      {"zlmat_zcoomv1", dense,
       [&](double* c) {
         zlmat_zcoomv1('C', n, alpha, L.data(), n2, bl.v.data(), bl.nnz(), bl.r.data(),
                       bl.c.data(), z, C(c), n, wv.data());
       }},
      {"zlmat_zcoomv2", dense,
       [&](double* c) { zlmat_zcoomv2('T', n, alpha, L.data(), n2, b.data(), n, z, C(c), n); }},
      {"zlmat_zcoomv3", dense,
       [&](double* c) {
         // Takes L as a list, with nlvrow and nlvcol to turn its row and column numbers back into
         // matrix positions.
         zlmat_zcoomv3('R', n, alpha, nnzl, lr.data(), lc.data(), lv.data(), b.data(), n, z,
                       C(c), n, nlvrow.data(), nlvcol.data());
       }},
      {"zlmat_zcoomv4", dense,
       [&](double* c) {
         zlmat_zcoomv4('N', n, alpha, nnzl, lr.data(), lc.data(), lv.data(), bl.v.data(),
                       bl.nnz(), bl.r.data(), bl.c.data(), z, C(c), n, w1.data(), n,
                       nlvrow.data(), nlvcol.data());
       }},
      {"zscale_block", dense, [&](double* c) { zscale_block(n, z, C(c), n); }},
      {"liouamsmat_omp", dense,
       [&](double* c) {
         liouamsmat_omp(s, 2, 1, 1, 1, 2, 0.3, b.data(), n, z, C(c), n, 1);
       }},
      {"liouamsmat", dense,
       [&](double* c) { liouamsmat(s, 1, 0, 2, 1, 1, 0.3, b.data(), n, z, C(c), n); }},
      {"lioumatmat", dense,
       [&](double* c) { lioumatmat(1, 1, 0, 0, n, h.data(), n, b.data(), n, z, C(c), n); }},
      {"liouzhemm", dense,
       [&](double* c) {
         liouzhemm(2, 1, alpha, n, h.data(), n, b.data(), n, z, C(c), n, w1.data(), n);
       }},
  };

  for (const auto& k : cases) {
    // Fresh buffers for each kernel, so nothing is carried over from the kernel before it.
    std::vector<double> from_nan(k.ndouble, kNaN), from_zero(k.ndouble, 0.0);
    restale();
    k.call(from_nan.data());
    restale();
    k.call(from_zero.data());
    bool finite = true, same = true;
    for (size_t i = 0; i < k.ndouble; ++i) {
      // Checking one result for finiteness is enough, because the comparison below ties the other
      // one to it.
      finite = finite && std::isfinite(from_nan[i]);
      // Exact comparison is intended: both runs do the same arithmetic on the same inputs, so no
      // rounding difference is allowed for. A NaN also fails here, as it equals nothing.
      same = same && from_nan[i] == from_zero[i];
    }
    // These are EXPECT checks, so one failing kernel does not keep the rest of the table from
    // running.
    EXPECT_TRUE(finite) << k.name << ": a NaN in C came through";
    EXPECT_TRUE(same) << k.name << ": the result depends on what C held";
  }
}

}  // namespace
}  // namespace tirk
