// The TFQMR kernel does its vector updates in few passes over the vector:
// the iterates, residuals and statuses must be those of the same
// recurrences done one vector operation at a time, bit for bit, on both
// half-steps, with and without the true residual, to convergence and to
// the iteration limit.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "utility/tfqmr.hpp"

namespace tirk {
namespace {

using Apply = std::function<void(const double*, double*)>;

// The initial values -1 and 0 are overwritten on both paths; x is compared byte by byte.
struct Outcome {
  int32_t status = -1, iterations = 0;
  std::vector<double> x;
};

// The recurrences of the kernel, one long-vector call per operation, in the
// order the kernel's iteration defines them.
Outcome one_operation_at_a_time(int64_t n, const Apply& a, const std::vector<double>& bvec, double tol,
                                int32_t maxiter, bool tres) {
  std::vector<double> x(n), b = bvec, rt(n), v(n), w(n), y(n), d(n, 0.0), ay(n), t(n);
  Outcome out;
  // The start vector is zero, so the first residual is b itself.
  daxpby(n, w.data(), 1.0, b.data(), 0.0, b.data());
  daxpby(n, x.data(), 0.0, x.data(), 0.0, x.data());
  const double r0 = dnrm2_long(n, w.data(), 1);
  // The shadow residual comes from a default DrandnState, so its sequence must match the one the
  // kernel draws or no later bit would agree.
  DrandnState g;
  drandn(g, n, rt.data(), 1);
  int32_t it = 1;
  // With rho = 1 the first beta is just dot, which does no harm because v, y and ay start at zero.
  // resn = 1 cannot pass a tol below 1 until a true residual has been computed.
  double resn = 1.0, rho = 1.0, var = 0.0, eta = 0.0, tau = r0 * r0, alpha = 0.0, cs = 0.0;
  daxpby(n, ay.data(), 0.0, ay.data(), 0.0, ay.data());
  daxpby(n, v.data(), 0.0, v.data(), 0.0, v.data());
  daxpby(n, y.data(), 0.0, y.data(), 0.0, y.data());
  // Shared by both half-steps: it updates the residual w, then the quasi-residual tau, then x
  // along d, so d must be ready before the call. If q equals tau, var is 1, cs is 0.5 and tau
  // halves.
  auto half_step = [&](const double* prod) {
    daxpby(n, w.data(), 1.0, w.data(), -alpha, prod);
    const double q = std::pow(dnrm2_long(n, w.data(), 1), 2);
    var = q / tau;
    cs = 1.0 / (1.0 + var);
    tau = q * cs;
    eta = cs * alpha;
    daxpby(n, x.data(), 1.0, x.data(), eta, d.data());
  };
  auto true_residual = [&](double& uchk) {
    a(x.data(), t.data());
    daxpby(n, t.data(), 1.0, b.data(), -1.0, t.data());
    resn = dnrm2_long(n, t.data(), 1) / r0;
    uchk = resn;
  };
  auto done = [&](int32_t status) {
    out.status = status;
    out.iterations = it;
    out.x = x;
    return out;
  };
  for (;;) {
    const double dot = ddot_long(n, rt.data(), 1, w.data(), 1);
    const double beta = dot / rho;
    rho = dot;
    // v is updated in two parts, here with the old product ay and after the operator call with the
    // new product t, giving t + beta * (ay + beta * v).
    daxpby(n, v.data(), beta, v.data(), 1.0, ay.data());
    daxpby(n, y.data(), 1.0, w.data(), beta, y.data());
    a(y.data(), t.data());
    daxpby(n, v.data(), beta, v.data(), 1.0, t.data());
    const double sigma = ddot_long(n, rt.data(), 1, v.data(), 1);
    // Tested before the division by sigma; a zero rho would also spoil the next beta.
    if (sigma == 0.0 || rho == 0.0) return done(8);
    alpha = rho / sigma;
    // var and eta still belong to the previous half-step, while alpha is already the new one.
    daxpby(n, d.data(), 1.0, y.data(), var * eta / alpha, d.data());
    half_step(t.data());
    // An estimate of the relative residual from tau, with factor 2 * it here and 2 * it + 1 in the
    // second half-step: 2 and 3 for it = 1.
    double unrm = std::sqrt(2.0 * it * tau) / r0, uchk = unrm;
    // The extra operator call is made once the estimate is within ten times tol. Otherwise uchk
    // stays equal to unrm and the test for status 4 cannot fire.
    if (tres || unrm / tol <= 10.0) true_residual(uchk);
    if (resn <= tol) return done(0);
    if (unrm < uchk / 100.0) return done(4);
    daxpby(n, y.data(), 1.0, y.data(), -alpha, v.data());
    // alpha has not changed since eta = cs * alpha, so var * eta / alpha reduces to var * cs; the
    // shorter form matters for the bits.
    daxpby(n, d.data(), 1.0, y.data(), var * cs, d.data());
    a(y.data(), ay.data());
    half_step(ay.data());
    unrm = std::sqrt((2.0 * it + 1.0) * tau) / r0;
    uchk = unrm;
    // At the iteration limit the true residual is forced, so that status 0 or 4 rests on a fresh
    // value.
    if (tres || unrm / tol <= 10.0 || it >= maxiter) true_residual(uchk);
    if (resn <= tol) return done(0);
    if (unrm < uchk / 100.0 || it >= maxiter) return done(4);
    ++it;
  }
}

Outcome kernel(int64_t n, const Apply& a, const std::vector<double>& b, double tol, int32_t maxiter, bool tres) {
  // Nine columns of length n: the solution is read from the first and the right-hand side goes
  // into the second.
  std::vector<double> work(static_cast<size_t>(9 * n), 0.0);
  std::memcpy(work.data() + n, b.data(), static_cast<size_t>(n) * sizeof(double));
  TfqmrState st;
  int32_t info[4] = {tres ? 10000 : 0, 0, 0, 0};
  for (;;) {
    dutfx(st, n, n, maxiter, work.data(), tol, info);
    // Reverse communication: while info[1] is 1 the kernel wants a product, from the column
    // numbered info[2] into the column numbered info[3], both counted from 1.
    if (info[1] != 1) break;
    a(work.data() + (info[2] - 1) * n, work.data() + (info[3] - 1) * n);
  }
  Outcome out;
  out.status = info[0];
  // The test compares this with the reference's count, so dutfx has to leave the iteration reached
  // in maxiter.
  out.iterations = maxiter;
  out.x.assign(work.begin(), work.begin() + n);
  return out;
}

// A non-symmetric banded operator; shift sets how quickly TFQMR converges.
Apply banded(int64_t n, double shift) {
  return [n, shift](const double* x, double* y) {
    for (int64_t i = 0; i < n; ++i) {
      double s = shift * x[i];
      if (i + 1 < n) s += 1.25 * x[i + 1];
      if (i > 0) s -= 0.5 * x[i - 1];
      if (i + 11 < n) s += 0.3 * x[i + 11];
      y[i] = s;
    }
  };
}

TEST(TfqmrPasses, SameBitsAsOneOperationAtATime) {
  struct Case {
    const char* name;
    int64_t n;
    double shift, tol;
    int32_t maxiter;
    bool tres;
  };
  // Lengths of one block and of several (the last one short).
  const Case cases[] = {
      {"converges, one block", 5000, 3.0, 1e-10, 200, false},
      {"converges, blocks", 3 * vec_min_block + 77, 3.0, 1e-10, 200, false},
      {"true residual every half-step", 3 * vec_min_block + 77, 3.0, 1e-10, 200, true},
      {"iteration limit", 2 * vec_min_block + 5, 1.6, 1e-14, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<double> b(static_cast<size_t>(c.n));
    for (int64_t i = 0; i < c.n; ++i) b[static_cast<size_t>(i)] = 1.0 + std::sin(0.37 * static_cast<double>(i));
    const Apply a = banded(c.n, c.shift);
    // Computed once, outside the thread loop, so the kernel's bits must not depend on its thread
    // count.
    const Outcome ref = one_operation_at_a_time(c.n, a, b, c.tol, c.maxiter, c.tres);
    for (int nt : {1, 3}) {
      const int keep = omp_get_max_threads();
      omp_set_num_threads(nt);
      const Outcome got = kernel(c.n, a, b, c.tol, c.maxiter, c.tres);
      omp_set_num_threads(keep);
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      EXPECT_EQ(got.status, ref.status);
      EXPECT_EQ(got.iterations, ref.iterations);
      ASSERT_EQ(got.x.size(), ref.x.size());
      // Comparing bytes also tells 0.0 from -0.0, which == would not.
      EXPECT_EQ(std::memcmp(got.x.data(), ref.x.data(), got.x.size() * sizeof(double)), 0);
    }
    // Two runs that fail alike would also agree, so the reference must really converge, or really
    // stop at the limit.
    if (std::string(c.name) != "iteration limit") EXPECT_EQ(ref.status, 0) << c.name;
    else EXPECT_EQ(ref.status, 4);
  }
}

}  // namespace
}  // namespace tirk
