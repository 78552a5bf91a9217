#include "utility/tfqmr.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "base/blas_lapack.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Default state behind the forms without a state argument.
TfqmrState& default_tfqmr() {
  static TfqmrState st;
  return st;
}

void trace_to(const TfqmrState& S, int32_t unit, int32_t n, int32_t m, double unrm, double resn) {
  if (unit == 0) return;
  if (unit == 6) {
    report().f("(2I8,2E11.4)", n, m, unrm, resn);
    return;
  }
  auto it = S.channels.find(unit);
  if (it != S.channels.end() && it->second)
    *it->second << format_write("(2I8,2E11.4)", out_values(n, m, unrm, resn));
}

DrandnState& default_drandn() {
  static DrandnState g;
  return g;
}

}  // namespace

void TfqmrState::attach_channel(int32_t unit, std::ostream* os) {
  if (os)
    channels[unit] = os;
  else
    channels.erase(unit);
}

void tfqmr_attach_channel(int32_t unit, std::ostream* os) {
  default_tfqmr().attach_channel(unit, os);
}

void dutfx(int64_t ndim, int64_t nlen, int32_t& maxiter, double* work, double& tol,
           int32_t* info) {
  dutfx(default_tfqmr(), ndim, nlen, maxiter, work, tol, info);
}

void drandn(int64_t n, double* x, int32_t seed) { drandn(default_drandn(), n, x, seed); }

// ---------------------------------------------------------------- kernels

namespace {

// z := a*x + b*y over one stretch, the loop chosen by the exact factors: no
// multiplications by 0, 1, -1 and no reads of a vector whose factor is 0
// (so z may hold NaN there).
void axpby_run(int64_t n, double* z, double a, const double* x, double b, const double* y) {
  if (a == 0.0) {
    if (b == 0.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = 0.0;
    } else if (b == 1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = y[i];
    } else if (b == -1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = -y[i];
    } else {
      for (int64_t i = 0; i < n; ++i) z[i] = b * y[i];
    }
  } else if (a == 1.0) {
    if (b == 0.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = x[i];
    } else if (b == 1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = x[i] + y[i];
    } else if (b == -1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = x[i] - y[i];
    } else {
      for (int64_t i = 0; i < n; ++i) z[i] = x[i] + b * y[i];
    }
  } else if (a == -1.0) {
    if (b == 0.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = -x[i];
    } else if (b == 1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = y[i] - x[i];
    } else if (b == -1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = -x[i] - y[i];
    } else {
      for (int64_t i = 0; i < n; ++i) z[i] = b * y[i] - x[i];
    }
  } else {
    if (b == 0.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = a * x[i];
    } else if (b == 1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = a * x[i] + y[i];
    } else if (b == -1.0) {
      for (int64_t i = 0; i < n; ++i) z[i] = a * x[i] - y[i];
    } else {
      for (int64_t i = 0; i < n; ++i) z[i] = a * x[i] + b * y[i];
    }
  }
}

// Unit-stride dot product of one stretch: the first n mod 5 products one by
// one, then groups of five, each group added left to right.
double dot_run(int64_t n, const double* x, const double* y) {
  double s = 0.0;
  const int64_t m = n % 5;
  for (int64_t i = 0; i < m; ++i) s = s + x[i] * y[i];
  if (n < 5) return s;
  for (int64_t i = m; i < n; i += 5)
    s = s + x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3] +
        x[i + 4] * y[i + 4];
  return s;
}

constexpr double cutlo = 8.232e-11, cuthi = 1.304e19;

// A norm kept as scale * sqrt(ssq); scale 0 for an all-zero stretch.
struct ScaledSum {
  double scale = 0.0, ssq = 0.0;
};

// The four-phase scaled norm of one stretch: only zeros so far; small
// elements summed scaled by the largest; mid-range elements summed as they
// are; large elements summed scaled by the largest.  Squares never under- or
// overflow.  hitest is that of the whole vector.
ScaledSum nrm_run(int64_t n, const double* x, int64_t incx, double hitest) {
  int64_t ix = incx < 0 ? (1 - n) * incx : 0;
  int phase = 1;
  double sum = 0.0, xmax = 0.0;
  for (int64_t k = 0; k < n; ++k, ix += incx) {
    const double v = x[ix];
    const double a = std::abs(v);
    switch (phase) {
      case 1:
        if (v == 0.0) continue;
        if (a > cutlo) {
          phase = 3;
          break;
        }
        xmax = a;
        sum = 1.0;
        phase = 2;
        continue;
      case 2:
        if (a > cutlo) {
          sum = sum * xmax * xmax;
          phase = 3;
          break;
        }
        [[fallthrough]];
      case 4:
        if (a <= xmax) {
          const double r = v / xmax;
          sum = sum + r * r;
        } else {
          const double r = xmax / v;  // squared before it scales the sum
          sum = 1.0 + sum * (r * r);
          xmax = a;
        }
        continue;
      default:
        break;
    }
    // Phase 3 (also entered from phases 1 and 2 with this element).
    if (a < hitest) {
      sum += v * v;
    } else {
      sum = (sum / v) / v;
      xmax = a;
      sum += 1.0;
      phase = 4;
    }
  }
  if (phase == 3) return {1.0, sum};
  return {xmax, sum};
}

double nrm_value(const ScaledSum& s) { return s.scale * std::sqrt(s.ssq); }

// Adds the stretch b to the running norm acc, rescaling to the larger scale.
void nrm_join(ScaledSum& acc, const ScaledSum& b) {
  if (b.scale == 0.0) return;
  if (acc.scale == 0.0) {
    acc = b;
  } else if (acc.scale >= b.scale) {
    const double r = b.scale / acc.scale;
    acc.ssq = acc.ssq + b.ssq * (r * r);
  } else {
    const double r = acc.scale / b.scale;
    acc.ssq = b.ssq + acc.ssq * (r * r);
    acc.scale = b.scale;
  }
}

double nrm_hitest(int64_t n) { return cuthi / static_cast<double>(static_cast<float>(n)); }

// Runs body(k, begin, length) for every block k, shared among threads as p
// says; returns after every block is done (a barrier in a team).
template <class Body>
void for_blocks(const VecPar& p, int64_t n, const VecBlocks& bl, Body&& body) {
  auto one = [&](int64_t k) {
    const int64_t lo = k * bl.size;
    body(k, lo, std::min(bl.size, n - lo));
  };
  if (p.in_team()) {
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < bl.count; ++k) one(k);
    return;
  }
  const int nt = bl.count > 1 && !omp_in_parallel() ? std::min<int64_t>(vec_threads(n), bl.count) : 1;
  if (nt <= 1) {
    for (int64_t k = 0; k < bl.count; ++k) one(k);
    return;
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt)
  for (int64_t k = 0; k < bl.count; ++k) one(k);
}

}  // namespace

VecBlocks vec_blocks(int64_t n) {
  VecBlocks b;
  if (n <= 0) return b;
  b.size = std::max(vec_min_block, (n + vec_max_blocks - 1) / vec_max_blocks);
  b.size = (b.size + 7) / 8 * 8;
  b.count = (n + b.size - 1) / b.size;
  return b;
}

int vec_threads(int64_t n) {
  // About 64k doubles per thread: a pass over them takes tens of
  // microseconds, more than waking a sleeping thread costs.
  constexpr int64_t per_thread = 65536;
  const int64_t want = std::max<int64_t>(1, n / per_thread);
  return static_cast<int>(std::min<int64_t>(want, omp_get_max_threads()));
}

void daxpby(VecPar& p, int64_t n, double* z, double a, const double* x, double b, const double* y) {
  if (n < 1) return;
  const VecBlocks bl = vec_blocks(n);
  for_blocks(p, n, bl, [&](int64_t, int64_t lo, int64_t len) {
    axpby_run(len, z + lo, a, a == 0.0 ? x : x + lo, b, b == 0.0 ? y : y + lo);
  });
}

double ddot_long(VecPar& p, int64_t n, const double* x, const double* y) {
  if (n <= 0) return 0.0;
  const VecBlocks bl = vec_blocks(n);
  if (bl.count == 1 && !p.in_team()) return dot_run(n, x, y);
  double own[vec_max_blocks];
  double* part = p.in_team() ? p.next_part() : own;
  for_blocks(p, n, bl, [&](int64_t k, int64_t lo, int64_t len) { part[k] = dot_run(len, x + lo, y + lo); });
  double s = part[0];
  for (int64_t k = 1; k < bl.count; ++k) s = s + part[k];
  return s;
}

double dnrm2_long(VecPar& p, int64_t n, const double* x) {
  if (n <= 0) return 0.0;
  const VecBlocks bl = vec_blocks(n);
  const double hitest = nrm_hitest(n);
  if (bl.count == 1 && !p.in_team()) return nrm_value(nrm_run(n, x, 1, hitest));
  double own[2 * vec_max_blocks];
  double* part = p.in_team() ? p.next_part() : own;
  for_blocks(p, n, bl, [&](int64_t k, int64_t lo, int64_t len) {
    const ScaledSum s = nrm_run(len, x + lo, 1, hitest);
    part[2 * k] = s.scale;
    part[2 * k + 1] = s.ssq;
  });
  ScaledSum acc;
  for (int64_t k = 0; k < bl.count; ++k) nrm_join(acc, {part[2 * k], part[2 * k + 1]});
  return nrm_value(acc);
}

void daxpby(int64_t n, double* z, double a, const double* x, double b, const double* y) {
  VecPar own;
  daxpby(own, n, z, a, x, b, y);
}

double ddot_long(int64_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
  if (n <= 0) return 0.0;
  if (incx == 1 && incy == 1) {
    VecPar own;
    return ddot_long(own, n, x, y);
  }
  double s = 0.0;
  int64_t ix = incx < 0 ? (1 - n) * incx : 0;
  int64_t iy = incy < 0 ? (1 - n) * incy : 0;
  for (int64_t i = 0; i < n; ++i) {
    s = s + x[ix] * y[iy];
    ix += incx;
    iy += incy;
  }
  return s;
}

double ddotlong(int64_t n, const double* x, const double* y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s = s + x[i] * y[i];
  return s;
}

double cdotlong(int64_t n, const std::complex<double>* x, const std::complex<double>* y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s = (s + x[i].real() * y[i].real()) + x[i].imag() * y[i].imag();
  return s;
}

double dnrm2_long(int64_t n, const double* x, int32_t incx) {
  if (n <= 0) return 0.0;
  if (incx == 1) {
    VecPar own;
    return dnrm2_long(own, n, x);
  }
  return nrm_value(nrm_run(n, x, incx, nrm_hitest(n)));
}

void drandn(DrandnState& g, int64_t n, double* x, int32_t seed) {
  constexpr int32_t a = 536870917;   // 2^29 + 5
  constexpr int32_t m = 2147483647;  // 2^31 - 1
  if (seed > 0) g.state = seed | 1;
  for (int64_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(g.state) / 2147483647.0;
    // 32-bit wrapped product, remainder with the sign of the dividend.
    const int32_t prod =
        static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(g.state));
    const int32_t r = prod % m;
    g.state = r < 0 ? -r : r;
  }
}

// ---------------------------------------------------------------- dutfx

namespace {

// One reverse-communication call on the scalars R.  S supplies the trace
// channels and the shadow-vector generator; writer: this thread writes the
// trace lines and fills the shadow vector (in a team, the others wait for
// it at a barrier).
void dutfx_step(TfqmrRecord& R, TfqmrState& S, bool writer, VecPar& p, int64_t ndim, int64_t nlen,
                int32_t& maxiter, double* work, double& tol, int32_t* info) {
  auto col = [&](int k) { return work + (k - 1) * ndim; };
  double* const x = col(1);
  double* const b = col(2);
  double* const rt = col(3);
  double* const v = col(4);
  double* const w = col(5);
  double* const y = col(6);
  double* const d = col(7);
  double* const ay = col(8);
  double* const t = col(9);

  auto trace_line = [&](int32_t n, int32_t m, double unrm, double resn) {
    if (!writer) return;
    trace_to(S, R.vf, n, m, unrm, resn);
    trace_to(S, R.tf, n, m, unrm, resn);
  };
  auto finish = [&](int32_t status) {
    R.ierr = status;
    maxiter = R.n;
    R.retlbl = 0;
    info[0] = status;
    info[1] = 0;
  };
  auto ask = [&](int32_t src, int32_t dst, int32_t label) {
    info[1] = 1;
    info[2] = src;
    info[3] = dst;
    R.retlbl = label;
  };
  // The quasi-residual update of the two half-steps.
  auto update_iterate = [&]() {
    const double q = std::pow(dnrm2_long(p, nlen, w), 2);
    R.var = q / R.tau;
    R.cos = 1.0 / (1.0 + R.var);
    R.tau = q * R.cos;
    R.eta = R.cos * R.alpha;
    daxpby(p, nlen, x, 1.0, x, R.eta, d);
  };
  auto true_residual = [&]() {
    daxpby(p, nlen, t, 1.0, b, -1.0, t);
    R.resn = dnrm2_long(p, nlen, t) / R.r0;
    R.uchk = R.resn;
  };

  if (info[0] == -9999 && info[1] == -9999) {
    if (info[2] == -9999 && info[3] == -9999) {
      R.retlbl = 0;
      return;
    }
    info[1] = 0;
    finish(1);
    return;
  }

  const int32_t r = info[1];
  info[1] = 0;
  int32_t label;
  if (r == 0) {
    R.n = 0;
    if (R.retlbl != 0) {
      finish(1);
      return;
    }
    label = 0;
  } else if (r == 1 && (R.retlbl == 30 || R.retlbl == 40 || R.retlbl == 60 || R.retlbl == 70)) {
    label = R.retlbl;
  } else {
    finish(1);
    return;
  }

  // The resume points are entered by jumping into the iteration below.
  switch (label) {
    case 0:
      goto start;
    case 30:
      goto resume30;
    case 40:
      goto resume40;
    case 60:
      goto resume60;
    case 70:
      goto resume70;
  }

start : {
  if (ndim < 1 || nlen < 1 || maxiter < 1 || nlen > ndim) {
    finish(2);
    return;
  }
  const int32_t word = info[0] < 0 ? 0 : info[0];
  R.vf = word % 100;
  R.tf = (word % 10000) / 100;
  R.tres = (word % 100000) / 10000;
  const int32_t keep = word / 100000;
  if (tol <= 0.0) tol = std::sqrt(blas::dlamch('E'));
  trace_line(0, 0, 1.0, 1.0);
  daxpby(p, nlen, w, 1.0, b, 0.0, b);
  daxpby(p, nlen, x, 0.0, x, 0.0, x);
  R.r0 = dnrm2_long(p, nlen, w);
  if (tol >= 1.0 || R.r0 == 0.0) {
    finish(0);
    return;
  }
  // The generator is sequential: one thread fills the shadow vector.
  if (keep == 0 && writer) drandn(S.rand, nlen, rt, 1);
  if (keep == 0 && p.in_team()) {
#pragma omp barrier
  }
  R.n = 1;
  R.resn = 1.0;
  R.rho = 1.0;
  R.var = 0.0;
  R.eta = 0.0;
  R.tau = R.r0 * R.r0;
  daxpby(p, nlen, ay, 0.0, ay, 0.0, ay);
  daxpby(p, nlen, v, 0.0, v, 0.0, v);
  daxpby(p, nlen, y, 0.0, y, 0.0, y);
}

iterate : {
  const double dot = ddot_long(p, nlen, rt, w);
  R.beta = dot / R.rho;
  R.rho = dot;
  daxpby(p, nlen, v, R.beta, v, 1.0, ay);
  daxpby(p, nlen, y, 1.0, w, R.beta, y);
  ask(6, 9, 30);
  return;
}

resume30 : {
  daxpby(p, nlen, v, R.beta, v, 1.0, t);
  const double sigma = ddot_long(p, nlen, rt, v);
  if (sigma == 0.0 || R.rho == 0.0) {
    finish(8);
    return;
  }
  R.alpha = R.rho / sigma;
  daxpby(p, nlen, d, 1.0, y, R.var * R.eta / R.alpha, d);
  daxpby(p, nlen, w, 1.0, w, -R.alpha, t);
  update_iterate();
  R.unrm = std::sqrt(2.0 * R.n * R.tau) / R.r0;
  R.uchk = R.unrm;
  if (R.tres != 0 || R.unrm / tol <= 10.0) {
    ask(1, 9, 40);
    return;
  }
  goto check_odd;
}

resume40:
  true_residual();

check_odd:
  trace_line(R.n, 2 * R.n - 1, R.unrm, R.resn);
  if (R.resn <= tol) {
    finish(0);
    return;
  }
  if (R.unrm < R.uchk / 100.0) {
    finish(4);
    return;
  }
  daxpby(p, nlen, y, 1.0, y, -R.alpha, v);
  daxpby(p, nlen, d, 1.0, y, R.var * R.cos, d);
  ask(6, 8, 60);
  return;

resume60:
  daxpby(p, nlen, w, 1.0, w, -R.alpha, ay);
  update_iterate();
  R.unrm = std::sqrt((2.0 * R.n + 1.0) * R.tau) / R.r0;
  R.uchk = R.unrm;
  if (R.tres != 0 || R.unrm / tol <= 10.0 || R.n >= maxiter) {
    ask(1, 9, 70);
    return;
  }
  goto check_even;

resume70:
  true_residual();

check_even:
  trace_line(R.n, 2 * R.n, R.unrm, R.resn);
  if (R.resn <= tol) {
    finish(0);
    return;
  }
  if (R.unrm < R.uchk / 100.0) {
    finish(4);
    return;
  }
  if (R.n >= maxiter) {
    finish(4);
    return;
  }
  R.n = R.n + 1;
  goto iterate;
}

}  // namespace

void dutfx(TfqmrState& S, int64_t ndim, int64_t nlen, int32_t& maxiter, double* work,
           double& tol, int32_t* info) {
  if (S.par.in_team()) {
    // Every thread of the team drives its own copy: the scalars come out
    // the same on each, since every sum is known to all threads.
    dutfx_step(S, S, omp_get_thread_num() == 0, S.par, ndim, nlen, maxiter, work, tol, info);
    return;
  }
  const int nt = vec_blocks(nlen).count > 1 && !omp_in_parallel() ? vec_threads(nlen) : 1;
  if (nt <= 1) {
    dutfx_step(S, S, true, S.par, ndim, nlen, maxiter, work, tol, info);
    return;
  }
  // One parallel region for all the vector work of this call; thread 0
  // works on the caller's state and arguments, the others on copies taken
  // before it.
  VecShared shared;
  const TfqmrRecord R0 = S;
  const int32_t maxiter0 = maxiter;
  const double tol0 = tol;
  const int32_t info0[4] = {info[0], info[1], info[2], info[3]};
#pragma omp parallel num_threads(nt)
  {
    VecPar p = VecPar::team(&shared);
    if (omp_get_thread_num() == 0) {
      dutfx_step(S, S, true, p, ndim, nlen, maxiter, work, tol, info);
    } else {
      TfqmrRecord R = R0;
      int32_t mi = maxiter0;
      double tl = tol0;
      int32_t inf[4] = {info0[0], info0[1], info0[2], info0[3]};
      dutfx_step(R, S, false, p, ndim, nlen, mi, work, tl, inf);
    }
  }
}

}  // namespace tirk
