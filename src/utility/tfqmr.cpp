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

// What one pass over the blocks sums: nothing, a dot product, or a norm.
enum class PassSum { none, dot, nrm };

// The partial sum of one block: {dot, 0} or the block's {scale, ssq}.
struct PassPart {
  double a = 0.0, b = 0.0;
};

// One pass over the vector's blocks: body(lo, len) does all of its updates
// on one block while it is in cache and returns the block's partial sum.
// The blocks are those of daxpby, ddot_long and dnrm2_long, each update is
// the same axpby_run and each partial the same dot_run or nrm_run, and the
// partials are joined in block order: the results have the bits of the
// separate passes, for any thread count.
template <class Body>
double vec_pass(VecPar& p, int64_t n, PassSum kind, Body&& body) {
  const VecBlocks bl = vec_blocks(n);
  if (kind == PassSum::none) {
    for_blocks(p, n, bl, [&](int64_t, int64_t lo, int64_t len) { body(lo, len); });
    return 0.0;
  }
  if (bl.count == 1 && !p.in_team()) {
    const PassPart r = body(0, n);
    return kind == PassSum::dot ? r.a : nrm_value({r.a, r.b});
  }
  double own[2 * vec_max_blocks];
  double* part = p.in_team() ? p.next_part() : own;
  for_blocks(p, n, bl, [&](int64_t k, int64_t lo, int64_t len) {
    const PassPart r = body(lo, len);
    part[2 * k] = r.a;
    part[2 * k + 1] = r.b;
  });
  if (kind == PassSum::dot) {
    double sum = part[0];
    for (int64_t k = 1; k < bl.count; ++k) sum = sum + part[2 * k];
    return sum;
  }
  ScaledSum acc;
  for (int64_t k = 0; k < bl.count; ++k) nrm_join(acc, {part[2 * k], part[2 * k + 1]});
  return nrm_value(acc);
}

// One reverse-communication call on the scalars R.  S supplies the trace
// channels and the shadow-vector generator; writer: this thread writes the
// trace lines and fills the shadow vector (in a team, the others wait for
// it at a barrier).
//
// The vector updates that the recurrences allow to go together share one
// pass (six passes per iteration of two products instead of fourteen):
// each pass ends with a barrier in a team, and on a small hierarchy the
// barriers, not the arithmetic, set the time.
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
  const double hit = nrm_hitest(nlen);
  auto nrm_part = [&](const double* z, int64_t lo, int64_t len) {
    const ScaledSum q = nrm_run(len, z + lo, 1, hit);
    return PassPart{q.scale, q.ssq};
  };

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
  // The quasi-residual scalars of a half-step from |w|.
  auto quasi_residual = [&](double wnrm) {
    const double q = std::pow(wnrm, 2);
    R.var = q / R.tau;
    R.cos = 1.0 / (1.0 + R.var);
    R.tau = q * R.cos;
    R.eta = R.cos * R.alpha;
  };
  // x := x + eta d, alone (before a product of x or the end).
  auto advance_x = [&]() {
    vec_pass(p, nlen, PassSum::none, [&](int64_t lo, int64_t len) {
      axpby_run(len, x + lo, 1.0, x + lo, R.eta, d + lo);
      return PassPart{};
    });
  };
  // t := b - t and the relative true residual |t|/r0.
  auto true_residual = [&]() {
    const double tn = vec_pass(p, nlen, PassSum::nrm, [&](int64_t lo, int64_t len) {
      axpby_run(len, t + lo, 1.0, b + lo, -1.0, t + lo);
      return nrm_part(t, lo, len);
    });
    R.resn = tn / R.r0;
    R.uchk = R.resn;
  };
  // y := y - alpha v, d := y + var cos d (then x := x + eta d first when
  // with_x), and the product A*y of the even half-step.
  auto odd_to_even = [&](bool with_x) {
    const double c = R.var * R.cos;
    vec_pass(p, nlen, PassSum::none, [&](int64_t lo, int64_t len) {
      if (with_x) axpby_run(len, x + lo, 1.0, x + lo, R.eta, d + lo);
      axpby_run(len, y + lo, 1.0, y + lo, -R.alpha, v + lo);
      axpby_run(len, d + lo, 1.0, y + lo, c, d + lo);
      return PassPart{};
    });
    ask(6, 8, 60);
  };
  // The next iteration from rho_new = (rt, w): v := beta v + A*y,
  // y := w + beta y, and the product A*y of the odd half-step.
  auto begin_iteration = [&](double dot) {
    R.beta = dot / R.rho;
    R.rho = dot;
    vec_pass(p, nlen, PassSum::none, [&](int64_t lo, int64_t len) {
      axpby_run(len, v + lo, R.beta, v + lo, 1.0, ay + lo);
      axpby_run(len, y + lo, 1.0, w + lo, R.beta, y + lo);
      return PassPart{};
    });
    ask(6, 9, 30);
  };
  // (rt, w) for the next iteration, with x := x + eta d in the same pass
  // when with_x.
  auto next_rho = [&](bool with_x) {
    return vec_pass(p, nlen, PassSum::dot, [&](int64_t lo, int64_t len) {
      if (with_x) axpby_run(len, x + lo, 1.0, x + lo, R.eta, d + lo);
      return PassPart{dot_run(len, rt + lo, w + lo), 0.0};
    });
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

  switch (label) {
    case 0: {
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
      // w := b, x := 0, r0 = |w|
      R.r0 = vec_pass(p, nlen, PassSum::nrm, [&](int64_t lo, int64_t len) {
        axpby_run(len, w + lo, 1.0, b + lo, 0.0, b + lo);
        axpby_run(len, x + lo, 0.0, x + lo, 0.0, x + lo);
        return nrm_part(w, lo, len);
      });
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
      // A*y, v, y := 0 and (rt, w)
      const double dot = vec_pass(p, nlen, PassSum::dot, [&](int64_t lo, int64_t len) {
        axpby_run(len, ay + lo, 0.0, ay + lo, 0.0, ay + lo);
        axpby_run(len, v + lo, 0.0, v + lo, 0.0, v + lo);
        axpby_run(len, y + lo, 0.0, y + lo, 0.0, y + lo);
        return PassPart{dot_run(len, rt + lo, w + lo), 0.0};
      });
      begin_iteration(dot);
      return;
    }

    case 30: {  // t = A*y: the odd half-step
      const double sigma = vec_pass(p, nlen, PassSum::dot, [&](int64_t lo, int64_t len) {
        axpby_run(len, v + lo, R.beta, v + lo, 1.0, t + lo);
        return PassPart{dot_run(len, rt + lo, v + lo), 0.0};
      });
      if (sigma == 0.0 || R.rho == 0.0) {
        finish(8);
        return;
      }
      R.alpha = R.rho / sigma;
      const double c = R.var * R.eta / R.alpha;
      const double wn = vec_pass(p, nlen, PassSum::nrm, [&](int64_t lo, int64_t len) {
        axpby_run(len, d + lo, 1.0, y + lo, c, d + lo);
        axpby_run(len, w + lo, 1.0, w + lo, -R.alpha, t + lo);
        return nrm_part(w, lo, len);
      });
      quasi_residual(wn);
      R.unrm = std::sqrt(2.0 * R.n * R.tau) / R.r0;
      R.uchk = R.unrm;
      if (R.tres != 0 || R.unrm / tol <= 10.0) {
        advance_x();
        ask(1, 9, 40);
        return;
      }
      // Without a true residual neither test below can end the run (resn
      // is that of the last one, uchk = unrm), but they are kept whole.
      trace_line(R.n, 2 * R.n - 1, R.unrm, R.resn);
      if (R.resn <= tol || R.unrm < R.uchk / 100.0) {
        advance_x();
        finish(R.resn <= tol ? 0 : 4);
        return;
      }
      odd_to_even(true);
      return;
    }

    case 40:  // t = A*x after the odd half-step
      true_residual();
      trace_line(R.n, 2 * R.n - 1, R.unrm, R.resn);
      if (R.resn <= tol) {
        finish(0);
        return;
      }
      if (R.unrm < R.uchk / 100.0) {
        finish(4);
        return;
      }
      odd_to_even(false);
      return;

    case 60: {  // A*y of the even half-step
      const double wn = vec_pass(p, nlen, PassSum::nrm, [&](int64_t lo, int64_t len) {
        axpby_run(len, w + lo, 1.0, w + lo, -R.alpha, ay + lo);
        return nrm_part(w, lo, len);
      });
      quasi_residual(wn);
      R.unrm = std::sqrt((2.0 * R.n + 1.0) * R.tau) / R.r0;
      R.uchk = R.unrm;
      if (R.tres != 0 || R.unrm / tol <= 10.0 || R.n >= maxiter) {
        advance_x();
        ask(1, 9, 70);
        return;
      }
      trace_line(R.n, 2 * R.n, R.unrm, R.resn);
      if (R.resn <= tol || R.unrm < R.uchk / 100.0) {
        advance_x();
        finish(R.resn <= tol ? 0 : 4);
        return;
      }
      R.n = R.n + 1;
      begin_iteration(next_rho(true));
      return;
    }

    case 70:  // t = A*x after the even half-step
      true_residual();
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
      begin_iteration(next_rho(false));
      return;
  }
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
