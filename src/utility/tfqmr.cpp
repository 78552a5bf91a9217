#include "utility/tfqmr.hpp"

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

void trace(const TfqmrState& S, int32_t n, int32_t m, double unrm, double resn) {
  trace_to(S, S.vf, n, m, unrm, resn);
  trace_to(S, S.tf, n, m, unrm, resn);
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

void daxpby(int64_t n, double* z, double a, const double* x, double b, const double* y) {
  if (n < 1) return;
  // The loop is chosen by the exact factors: no multiplications by 0, 1, -1
  // and no reads of a vector whose factor is 0 (so z may hold NaN there).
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

double ddot_long(int64_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
  double s = 0.0;
  if (n <= 0) return s;
  if (incx == 1 && incy == 1) {
    const int64_t m = n % 5;
    for (int64_t i = 0; i < m; ++i) s = s + x[i] * y[i];
    if (n < 5) return s;
    for (int64_t i = m; i < n; i += 5)
      s = s + x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3] +
          x[i + 4] * y[i + 4];
    return s;
  }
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
  // Four phases: only zeros so far; small elements summed scaled by the
  // largest; mid-range elements summed as they are; large elements summed
  // scaled by the largest.  Squares never under- or overflow.
  constexpr double cutlo = 8.232e-11, cuthi = 1.304e19;
  if (n <= 0) return 0.0;
  const double hitest = cuthi / static_cast<double>(static_cast<float>(n));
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
  if (phase == 3) return std::sqrt(sum);
  return xmax * std::sqrt(sum);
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

void dutfx(TfqmrState& S, int64_t ndim, int64_t nlen, int32_t& maxiter, double* work,
           double& tol, int32_t* info) {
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

  auto finish = [&](int32_t status) {
    S.ierr = status;
    maxiter = S.n;
    S.retlbl = 0;
    info[0] = status;
    info[1] = 0;
  };
  auto ask = [&](int32_t src, int32_t dst, int32_t label) {
    info[1] = 1;
    info[2] = src;
    info[3] = dst;
    S.retlbl = label;
  };
  // The quasi-residual update of the two half-steps.
  auto update_iterate = [&]() {
    const double q = std::pow(dnrm2_long(nlen, w, 1), 2);
    S.var = q / S.tau;
    S.cos = 1.0 / (1.0 + S.var);
    S.tau = q * S.cos;
    S.eta = S.cos * S.alpha;
    daxpby(nlen, x, 1.0, x, S.eta, d);
  };
  auto true_residual = [&]() {
    daxpby(nlen, t, 1.0, b, -1.0, t);
    S.resn = dnrm2_long(nlen, t, 1) / S.r0;
    S.uchk = S.resn;
  };

  if (info[0] == -9999 && info[1] == -9999) {
    if (info[2] == -9999 && info[3] == -9999) {
      S.retlbl = 0;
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
    S.n = 0;
    if (S.retlbl != 0) {
      finish(1);
      return;
    }
    label = 0;
  } else if (r == 1 && (S.retlbl == 30 || S.retlbl == 40 || S.retlbl == 60 || S.retlbl == 70)) {
    label = S.retlbl;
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
  S.vf = word % 100;
  S.tf = (word % 10000) / 100;
  S.tres = (word % 100000) / 10000;
  const int32_t keep = word / 100000;
  if (tol <= 0.0) tol = std::sqrt(blas::dlamch('E'));
  trace(S, 0, 0, 1.0, 1.0);
  daxpby(nlen, w, 1.0, b, 0.0, b);
  daxpby(nlen, x, 0.0, x, 0.0, x);
  S.r0 = dnrm2_long(nlen, w, 1);
  if (tol >= 1.0 || S.r0 == 0.0) {
    finish(0);
    return;
  }
  if (keep == 0) drandn(S.rand, nlen, rt, 1);
  S.n = 1;
  S.resn = 1.0;
  S.rho = 1.0;
  S.var = 0.0;
  S.eta = 0.0;
  S.tau = S.r0 * S.r0;
  daxpby(nlen, ay, 0.0, ay, 0.0, ay);
  daxpby(nlen, v, 0.0, v, 0.0, v);
  daxpby(nlen, y, 0.0, y, 0.0, y);
}

iterate : {
  const double dot = ddot_long(nlen, rt, 1, w, 1);
  S.beta = dot / S.rho;
  S.rho = dot;
  daxpby(nlen, v, S.beta, v, 1.0, ay);
  daxpby(nlen, y, 1.0, w, S.beta, y);
  ask(6, 9, 30);
  return;
}

resume30 : {
  daxpby(nlen, v, S.beta, v, 1.0, t);
  const double sigma = ddot_long(nlen, rt, 1, v, 1);
  if (sigma == 0.0 || S.rho == 0.0) {
    finish(8);
    return;
  }
  S.alpha = S.rho / sigma;
  daxpby(nlen, d, 1.0, y, S.var * S.eta / S.alpha, d);
  daxpby(nlen, w, 1.0, w, -S.alpha, t);
  update_iterate();
  S.unrm = std::sqrt(2.0 * S.n * S.tau) / S.r0;
  S.uchk = S.unrm;
  if (S.tres != 0 || S.unrm / tol <= 10.0) {
    ask(1, 9, 40);
    return;
  }
  goto check_odd;
}

resume40:
  true_residual();

check_odd:
  trace(S, S.n, 2 * S.n - 1, S.unrm, S.resn);
  if (S.resn <= tol) {
    finish(0);
    return;
  }
  if (S.unrm < S.uchk / 100.0) {
    finish(4);
    return;
  }
  daxpby(nlen, y, 1.0, y, -S.alpha, v);
  daxpby(nlen, d, 1.0, y, S.var * S.cos, d);
  ask(6, 8, 60);
  return;

resume60:
  daxpby(nlen, w, 1.0, w, -S.alpha, ay);
  update_iterate();
  S.unrm = std::sqrt((2.0 * S.n + 1.0) * S.tau) / S.r0;
  S.uchk = S.unrm;
  if (S.tres != 0 || S.unrm / tol <= 10.0 || S.n >= maxiter) {
    ask(1, 9, 70);
    return;
  }
  goto check_even;

resume70:
  true_residual();

check_even:
  trace(S, S.n, 2 * S.n, S.unrm, S.resn);
  if (S.resn <= tol) {
    finish(0);
    return;
  }
  if (S.unrm < S.uchk / 100.0) {
    finish(4);
    return;
  }
  if (S.n >= maxiter) {
    finish(4);
    return;
  }
  S.n = S.n + 1;
  goto iterate;
}

}  // namespace tirk
