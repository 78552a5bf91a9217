// Fit of the odd part of the Fermi function, weighted by the Lorentzian
// band, by a sum of Lorentzian-odd terms:
//
//   -tanh(r u/2) / (2 (1 + u^2))  ~  (2/5) sum_m b_m u / (a_m^2 + u^2)
//
// with u = energy / W.  In time this is h(s) ~ sum_m b_m e^{-a_m s}, the
// imaginary part of the scaled correlation function (see exact.hpp).  The
// amplitudes sum to zero (the correlation function is real at s = 0).
// Rates a_m by Levenberg-Marquardt on a map that keeps them ordered, apart
// and below a cap; amplitudes by linear least squares for given rates
// (variable projection).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace psf_fit {

// Largest rate allowed, in units of W/hbar: 100 in the tables' unit W/5
// (gamar >= -100), about the fastest mode of the two tables carried as
// given.  Faster modes would buy little accuracy and make the hierarchy
// stiff.
constexpr double kMaxRate = 100.0 * 0.658211928 / 5.0;
// Smallest ratio of two neighbouring rates.
constexpr double kMinRatio = 1.6;

struct Fit {
  std::vector<double> a, b;  // rates (descending) and amplitudes
  double rms = 0.0;
};

inline double target(double r, double u) { return -std::tanh(0.5 * r * u) / (2.0 * (1.0 + u * u)); }

inline double model(const std::vector<double>& a, const std::vector<double>& b, double u) {
  double v = 0.0;
  for (size_t m = 0; m < a.size(); ++m) v += 0.4 * b[m] * u / (a[m] * a[m] + u * u);
  return v;
}

// Least squares min |A x - y| by Householder QR (A is n x p, column-major).
inline std::vector<double> lstsq(std::vector<double> A, std::vector<double> y, int n, int p) {
  for (int k = 0; k < p; ++k) {
    double norm = 0.0;
    for (int i = k; i < n; ++i) norm += A[i + n * k] * A[i + n * k];
    norm = std::sqrt(norm);
    if (norm == 0.0) continue;
    const double alpha = (A[k + n * k] > 0) ? -norm : norm;
    std::vector<double> v(n, 0.0);
    for (int i = k; i < n; ++i) v[i] = A[i + n * k];
    v[k] -= alpha;
    double vn = 0.0;
    for (int i = k; i < n; ++i) vn += v[i] * v[i];
    if (vn == 0.0) continue;
    for (int j = k; j < p; ++j) {
      double d = 0.0;
      for (int i = k; i < n; ++i) d += v[i] * A[i + n * j];
      d = 2.0 * d / vn;
      for (int i = k; i < n; ++i) A[i + n * j] -= d * v[i];
    }
    double d = 0.0;
    for (int i = k; i < n; ++i) d += v[i] * y[i];
    d = 2.0 * d / vn;
    for (int i = k; i < n; ++i) y[i] -= d * v[i];
  }
  std::vector<double> x(p, 0.0);
  for (int k = p - 1; k >= 0; --k) {
    double sum = y[k];
    for (int j = k + 1; j < p; ++j) sum -= A[k + n * j] * x[j];
    x[k] = (A[k + n * k] != 0.0) ? sum / A[k + n * k] : 0.0;
  }
  return x;
}

class Fitter {
 public:
  Fitter(double r, int nterm, double umax = 2e3, double ridge = 0.0)
      : r_(r), p_(nterm), ridge_(ridge) {
    // Sample points: logarithmic in u from far inside the Fermi step to far
    // outside the band, with a weight that keeps every decade equal.
    const double umin = 1e-3 / r;
    const int npts = 1200;
    for (int i = 0; i < npts; ++i) {
      const double u = umin * std::pow(umax / umin, static_cast<double>(i) / (npts - 1));
      u_.push_back(u);
      y_.push_back(target(r, u));
    }
  }

  // Amplitudes for given rates, with sum b = 0; returns residual vector.
  // Amplitudes for given rates (sum b = 0, a small ridge on every b keeps
  // them modest); returns the residuals, the ridge rows included.
  std::vector<double> residual(const std::vector<double>& a, std::vector<double>* bout) const {
    const int n = static_cast<int>(u_.size()), q = p_ - 1, rows = n + p_;
    const double sl = std::sqrt(ridge_);
    std::vector<double> A(static_cast<size_t>(rows) * q, 0.0), y(rows, 0.0);
    auto phi = [&](int m, double u) { return 0.4 * u / (a[m] * a[m] + u * u); };
    for (int i = 0; i < n; ++i) {
      y[i] = y_[i];
      for (int m = 0; m < q; ++m) A[i + rows * m] = phi(m, u_[i]) - phi(p_ - 1, u_[i]);
    }
    for (int m = 0; m < q; ++m) {
      A[n + m + rows * m] = sl;
      A[n + q + rows * m] = -sl;
    }
    std::vector<double> x = lstsq(A, y, rows, q);
    std::vector<double> b(x);
    double last = 0.0;
    for (double v : x) last -= v;
    b.push_back(last);
    std::vector<double> res(rows);
    for (int i = 0; i < n; ++i) res[i] = model(a, b, u_[i]) - y_[i];
    for (int m = 0; m < p_; ++m) res[n + m] = sl * b[m];
    if (bout) *bout = b;
    return res;
  }

  static double norm2(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return s;
  }

  Fit run(std::vector<double> a0) const {
    // Rates from the fastest down: log a_p = log amax - e^{theta_p}, and
    // log a_m = log a_{m+1} - log rho - e^{theta_m}.  Every rate stays below
    // the cap and apart from its neighbours by at least the factor rho, so
    // no two modes can merge into a pair with large cancelling amplitudes.
    std::vector<double> a0s(a0);
    std::sort(a0s.begin(), a0s.end());
    std::vector<double> th(p_);
    {
      double la = std::log(kMaxRate);  // log of the rate above, the cap first
      for (int m = p_ - 1; m >= 0; --m) {
        const double step = (m == p_ - 1) ? 0.0 : std::log(kMinRatio);
        const double gap = la - step - std::log(a0s[m]);
        th[m] = std::log(std::max(gap, 1e-3));
        la -= step + std::exp(th[m]);
      }
    }
    auto rates = [&](const std::vector<double>& t) {
      std::vector<double> a(p_);
      double la = std::log(kMaxRate) - std::exp(t[p_ - 1]);
      a[p_ - 1] = std::exp(la);
      for (int m = p_ - 2; m >= 0; --m) {
        la -= std::log(kMinRatio) + std::exp(t[m]);
        a[m] = std::exp(la);
      }
      return a;
    };
    std::vector<double> res = residual(rates(th), nullptr);
    double f = norm2(res);
    double lambda = 1e-3;
    const int n = static_cast<int>(res.size());
    for (int it = 0; it < 400; ++it) {
      // Jacobian by central differences.
      std::vector<double> J(static_cast<size_t>(n) * p_);
      for (int m = 0; m < p_; ++m) {
        std::vector<double> tp = th, tm = th;
        const double h = 1e-6;
        tp[m] += h;
        tm[m] -= h;
        const auto rp = residual(rates(tp), nullptr), rm = residual(rates(tm), nullptr);
        for (int i = 0; i < n; ++i) J[i + n * m] = (rp[i] - rm[i]) / (2 * h);
      }
      bool improved = false;
      for (int tries = 0; tries < 20; ++tries) {
        // Solve (J; sqrt(lambda) D) dx = (-res; 0) by least squares.
        std::vector<double> Aug(static_cast<size_t>(n + p_) * p_, 0.0), rhs(n + p_, 0.0);
        for (int m = 0; m < p_; ++m) {
          double dm = 0.0;
          for (int i = 0; i < n; ++i) {
            Aug[i + (n + p_) * m] = J[i + n * m];
            dm += J[i + n * m] * J[i + n * m];
          }
          Aug[n + m + (n + p_) * m] = std::sqrt(lambda * std::max(dm, 1e-30));
        }
        for (int i = 0; i < n; ++i) rhs[i] = -res[i];
        const auto dx = lstsq(Aug, rhs, n + p_, p_);
        std::vector<double> tn = th;
        for (int m = 0; m < p_; ++m) tn[m] += std::clamp(dx[m], -2.0, 2.0);
        const auto rn = residual(rates(tn), nullptr);
        const double fn = norm2(rn);
        if (fn < f && std::isfinite(fn)) {
          const double rel = (f - fn) / f;
          th = tn;
          res = rn;
          f = fn;
          lambda = std::max(lambda / 5.0, 1e-12);
          improved = true;
          if (rel < 1e-12) it = 1000;
          break;
        }
        lambda *= 8.0;
      }
      if (!improved) break;
    }
    Fit out;
    out.a = rates(th);
    residual(out.a, &out.b);
    // Order by decreasing rate.
    std::vector<size_t> idx(p_);
    for (int m = 0; m < p_; ++m) idx[m] = m;
    std::sort(idx.begin(), idx.end(), [&](size_t i, size_t j) { return out.a[i] > out.a[j]; });
    Fit sorted;
    for (size_t i : idx) {
      sorted.a.push_back(out.a[i]);
      sorted.b.push_back(out.b[i]);
    }
    sorted.rms = std::sqrt(f / u_.size());
    return sorted;
  }

  // Largest error on a fine grid u in (0, umax].
  double max_error(const Fit& f, double umax = 50.0) const {
    double e = 0.0;
    for (int i = 1; i <= 200000; ++i) {
      const double u = (i <= 100000) ? (20.0 / r_) * i / 100000.0
                                     : 20.0 / r_ + (umax - 20.0 / r_) * (i - 100000) / 100000.0;
      e = std::max(e, std::abs(model(f.a, f.b, u) - target(r_, u)));
    }
    return e;
  }

 private:
  double r_;
  int p_;
  double ridge_;
  std::vector<double> u_, y_;
};

}  // namespace psf_fit
