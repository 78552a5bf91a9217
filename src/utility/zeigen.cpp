/*
 * Computes eigenvalues and, on request, eigenvectors of a general complex matrix held as separate
 * real and imaginary arrays. cg runs the steps in a fixed order: cbal permutes and scales, corth
 * reduces to Hessenberg form, comqr or comqr2 runs the QR iteration in comqr_core, and cbabk2
 * carries the vectors back to the original matrix. The steps overwrite the same arrays, and low,
 * igh, scale and the reflector data from the early steps are needed by the later ones. A nonzero
 * ierr reports a refused dimension or an iteration that ran out of steps. eigenvalue_cg offers the
 * eigenvalue-only path for an array of cplx.
 */
#include "utility/zeigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tirk {

// Sums and updates are written term by term, left to right (s = s + a + b,
// not s += a + b), so that the rounding is that of the published routines.

namespace {

// 1-based element (i, j) of a column-major matrix with leading dimension nm.
struct M {
  double* a;
  int64_t nm;
  // The 64-bit nm makes the offset a 64-bit product. The operator is const yet gives a writable
  // reference, because M only points at storage owned by the caller.
  double& operator()(int32_t i, int32_t j) const { return a[(j - 1) * nm + (i - 1)]; }
};

}  // namespace

// Gives sqrt(a*a + b*b) without squaring the operands themselves, so large or tiny values do not
// overflow or underflow on the way.
double pythag(double a, double b) {
  // The iteration below never ends for a NaN operand, and for two infinite
  // ones it would produce NaN; both are settled first.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  double p = std::max(std::abs(a), std::abs(b));
  if (p == 0.0) return 0.0;
  if (std::isinf(p)) return p;
  // r is the squared ratio of the smaller to the larger operand, so it starts in 0..1, and p grows
  // towards the result as r shrinks. For 3 and 4, r starts at 0.5625 and p goes 4, 4.9863, 5.0000.
  double r = std::min(std::abs(a), std::abs(b)) / p;
  r = r * r;
  for (;;) {
    const double t = 4.0 + r;
    // The loop ends once r is too small to change 4.0, when a further correction would no longer
    // matter.
    if (t == 4.0) break;
    const double s = r / t;
    const double u = 1.0 + 2.0 * s;
    p = u * p;
    r = (s / u) * (s / u) * r;
  }
  return p;
}

// Dividing everything by |br| + |bi| first keeps the squares of the divisor in range. The divisor
// must not be zero. (1 + 2i) / (3 + 4i) scales by 7 and gives 0.44 + 0.08i.
void cdiv(double ar, double ai, double br, double bi, double& cr, double& ci) {
  double s = std::abs(br) + std::abs(bi);
  const double ars = ar / s, ais = ai / s, brs = br / s, bis = bi / s;
  s = brs * brs + bis * bis;
  cr = (ars * brs + ais * bis) / s;
  ci = (ais * brs - ars * bis) / s;
}

// Returns the root with a nonnegative real part. The larger component comes from a sum of
// nonnegative terms, free of cancellation, and the other follows from ti = 2 * yr * yi. For -3 +
// 4i, s = 2, so yi = 2 and yr = 1.
void csroot(double xr, double xi, double& yr, double& yi) {
  const double tr = xr, ti = xi;
  // Every branch below is taken for a number; a NaN operand gives NaN.
  yr = yi = std::numeric_limits<double>::quiet_NaN();
  double s = std::sqrt(0.5 * (pythag(tr, ti) + std::abs(tr)));
  if (tr >= 0.0) yr = s;
  // The sign goes to the imaginary part only, so this has to follow the assignment of yr.
  if (ti < 0.0) s = -s;
  if (tr <= 0.0) yi = s;
  if (tr < 0.0) yr = 0.5 * (ti / yi);
  if (tr > 0.0) yi = 0.5 * (ti / yr);
}

void cbal(int32_t nm, int32_t n, double* arp, double* aip, int32_t& low, int32_t& igh,
          double* scale) {
  const M ar{arp, nm}, ai{aip, nm};
  constexpr double radix = 16.0;
  constexpr double b2 = radix * radix;
  // k and l bound the block still to be treated. On return scale has two meanings: exchange
  // partners outside low..igh, scaling factors inside.
  int32_t k = 1, l = n;

  // Exchange row and column j with m, recorded in scale(m).
  auto exchange = [&](int32_t j, int32_t m) {
    // Recorded even when j equals m, so that cbabk2 reads "no exchange" there.
    scale[m - 1] = j;
    if (j == m) return;
    // Below row l both columns are already zero, and left of column k both rows are zero, so the
    // shortened ranges still make a full similarity exchange.
    for (int32_t i = 1; i <= l; ++i) {
      std::swap(ar(i, j), ar(i, m));
      std::swap(ai(i, j), ai(i, m));
    }
    for (int32_t i = k; i <= n; ++i) {
      std::swap(ar(j, i), ar(m, i));
      std::swap(ai(j, i), ai(m, i));
    }
  };

  // Rows with no off-diagonal element isolate an eigenvalue: push them down.
  bool found = true;
  // Each find restarts the search: with l reduced, a row that was not isolated before may have
  // become so.
  while (found) {
    found = false;
    for (int32_t j = l; j >= 1; --j) {
      bool zero = true;
      for (int32_t i = 1; i <= l && zero; ++i) {
        if (i == j) continue;
        if (ar(j, i) != 0.0 || ai(j, i) != 0.0) zero = false;
      }
      if (zero) {
        exchange(j, l);
        // The last remaining row is isolated as well, so the matrix is triangular up to the
        // exchanges and there is nothing to scale.
        if (l == 1) {
          low = k;
          igh = l;
          return;
        }
        --l;
        found = true;
        break;
      }
    }
  }
  // Columns with no off-diagonal element: push them left.
  found = true;
  while (found) {
    found = false;
    for (int32_t j = k; j <= l; ++j) {
      bool zero = true;
      for (int32_t i = k; i <= l && zero; ++i) {
        if (i == j) continue;
        if (ar(i, j) != 0.0 || ai(i, j) != 0.0) zero = false;
      }
      if (zero) {
        exchange(j, k);
        ++k;
        found = true;
        break;
      }
    }
  }

  // This waits for the exchanges to finish, since only then is it settled which entries of scale
  // hold partners.
  for (int32_t i = k; i <= l; ++i) scale[i - 1] = 1.0;
  // Scale rows and columns by powers of the radix until their norms balance.
  bool noconv = true;
  while (noconv) {
    noconv = false;
    for (int32_t i = k; i <= l; ++i) {
      double c = 0.0, r = 0.0;
      for (int32_t j = k; j <= l; ++j) {
        // The diagonal is left out because the scaling does not change it.
        if (j == i) continue;
        c = c + std::abs(ar(j, i)) + std::abs(ai(j, i));
        r = r + std::abs(ar(i, j)) + std::abs(ai(i, j));
      }
      // A zero sum would keep one of the two loops below running forever, as multiplying or
      // dividing it never moves it past its limit.
      if (c == 0.0 || r == 0.0) continue;
      // A NaN or infinite sum cannot be balanced (the loops below would not
      // end); the row is left as it is.
      if (!std::isfinite(c) || !std::isfinite(r)) continue;
      // Powers of 16 change only the exponent of a binary number, so the scaling adds no rounding
      // error short of overflow or underflow. With c = 1 and r = 512, one step gives f = 16: the
      // column sum becomes 16 and the row sum 32.
      double g = r / radix;
      double f = 1.0;
      const double s = c + r;
      while (c < g) {
        f *= radix;
        c *= b2;
      }
      g = r * radix;
      while (c >= g) {
        f /= radix;
        c /= b2;
      }
      // c has been multiplied by f squared, so (c + r) / f is the new sum of both norms. In the
      // example it is 48 against 513. A gain of five percent or less is not worth a step, which
      // also lets the outer loop settle.
      if ((c + r) / f >= 0.95 * s) continue;
      g = 1.0 / f;
      scale[i - 1] *= f;
      noconv = true;
      // Row i is divided by f and column i multiplied by it, a similarity that keeps the
      // eigenvalues.
      for (int32_t j = k; j <= n; ++j) {
        ar(i, j) *= g;
        ai(i, j) *= g;
      }
      for (int32_t j = 1; j <= l; ++j) {
        ar(j, i) *= f;
        ai(j, i) *= f;
      }
    }
  }
  low = k;
  igh = l;
}

void corth(int32_t nm, int32_t n, int32_t low, int32_t igh, double* arp, double* aip,
           double* ortrp, double* ortip) {
  const M ar{arp, nm}, ai{aip, nm};
  auto ortr = [&](int32_t i) -> double& { return ortrp[i - 1]; };
  auto orti = [&](int32_t i) -> double& { return ortip[i - 1]; };
  // Step m clears column m-1 below row m with a Householder reflection built from the vector u in
  // ortr, orti.
  for (int32_t m = low + 1; m <= igh - 1; ++m) {
    double h = 0.0;
    // These zeros remain if the column is already clear, and comqr2 takes them as the sign to skip
    // this step.
    ortr(m) = 0.0;
    orti(m) = 0.0;
    double scale = 0.0;
    // Dividing by this sum keeps the squares in h from overflowing or underflowing.
    for (int32_t i = m; i <= igh; ++i)
      scale = scale + std::abs(ar(i, m - 1)) + std::abs(ai(i, m - 1));
    if (scale == 0.0) continue;
    for (int32_t i = igh; i >= m; --i) {
      ortr(i) = ar(i, m - 1) / scale;
      orti(i) = ai(i, m - 1) / scale;
      h = h + ortr(i) * ortr(i) + orti(i) * orti(i);
    }
    double g = std::sqrt(h);
    const double f = pythag(ortr(m), orti(m));
    // With a zero leading element there is no phase to keep, so u(m) becomes g itself. In both
    // branches h ends as half the squared length of u, which makes I - u u^H / h a reflection.
    if (f == 0.0) {
      ortr(m) = g;
      ar(m, m - 1) = scale;
    } else {
      h += f * g;
      g /= f;
      ortr(m) *= 1.0 + g;
      orti(m) *= 1.0 + g;
    }
    // (I - u u^H / h) * A on columns m..n.
    for (int32_t j = m; j <= n; ++j) {
      double fr = 0.0, fi = 0.0;
      for (int32_t i = igh; i >= m; --i) {
        // fr + i fi is u^H times column j; the conjugate of u explains the signs.
        fr = fr + ortr(i) * ar(i, j) + orti(i) * ai(i, j);
        fi = fi + ortr(i) * ai(i, j) - orti(i) * ar(i, j);
      }
      fr /= h;
      fi /= h;
      for (int32_t i = m; i <= igh; ++i) {
        ar(i, j) = ar(i, j) - fr * ortr(i) + fi * orti(i);
        ai(i, j) = ai(i, j) - fr * orti(i) - fi * ortr(i);
      }
    }
    // A * (I - u u^H / h) on rows 1..igh.
    for (int32_t i = 1; i <= igh; ++i) {
      double fr = 0.0, fi = 0.0;
      for (int32_t j = igh; j >= m; --j) {
        fr = fr + ortr(j) * ar(i, j) - orti(j) * ai(i, j);
        fi = fi + ortr(j) * ai(i, j) + orti(j) * ar(i, j);
      }
      fr /= h;
      fi /= h;
      for (int32_t j = m; j <= igh; ++j) {
        ar(i, j) = ar(i, j) - fr * ortr(j) - fi * orti(j);
        ai(i, j) = ai(i, j) + fr * orti(j) - fi * ortr(j);
      }
    }
    // u(m) returns to the scale of the entries left untouched below the subdiagonal in column m-1,
    // as comqr2 rebuilds the vector from both.
    ortr(m) *= scale;
    orti(m) *= scale;
    // A column part (3, 4) leaves -5 here: g has become 5/3, and 3 * -5/3 = -5.
    ar(m, m - 1) *= -g;
    ai(m, m - 1) *= -g;
  }
}

namespace {

// The shifted QR iteration shared by comqr and comqr2.  With vectors, every
// transformation is applied to the whole matrix and accumulated into z;
// without, only to the active block.
void comqr_core(int32_t nm, int32_t n, int32_t low, int32_t igh, const M& hr, const M& hi,
                double* wrp, double* wip, const M* zr, const M* zi, int32_t& ierr) {
  const bool vec = zr != nullptr;
  auto wr = [&](int32_t i) -> double& { return wrp[i - 1]; };
  auto wi = [&](int32_t i) -> double& { return wip[i - 1]; };

  // Make the subdiagonal real by a diagonal unitary similarity.
  if ((vec && igh - low - 1 >= 0) || (!vec && low != igh)) {
    for (int32_t i = low + 1; i <= igh; ++i) {
      // Column i of a Hessenberg matrix ends at row i + 1, so the column update can stop there.
      const int32_t ll = std::min(i + 1, igh);
      // The iteration reads the subdiagonal from hr alone and reuses hi(i, i-1) to store sines, so
      // the imaginary parts have to be removed first.
      if (hi(i, i - 1) == 0.0) continue;
      const double norm = pythag(hr(i, i - 1), hi(i, i - 1));
      const double yr = hr(i, i - 1) / norm;
      const double yi = hi(i, i - 1) / norm;
      hr(i, i - 1) = norm;
      hi(i, i - 1) = 0.0;
      for (int32_t j = i; j <= (vec ? n : igh); ++j) {
        const double si = yr * hi(i, j) - yi * hr(i, j);
        hr(i, j) = yr * hr(i, j) + yi * hi(i, j);
        hi(i, j) = si;
      }
      // This also turns the phase of element (i+1, i), which the next pass makes real; the rows
      // therefore have to be taken in ascending order.
      for (int32_t j = (vec ? 1 : low); j <= ll; ++j) {
        const double si = yr * hi(j, i) + yi * hr(j, i);
        hr(j, i) = yr * hr(j, i) - yi * hi(j, i);
        hi(j, i) = si;
      }
      if (vec) {
        for (int32_t j = low; j <= igh; ++j) {
          const double si = yr * (*zi)(j, i) + yi * (*zr)(j, i);
          (*zr)(j, i) = yr * (*zr)(j, i) - yi * (*zi)(j, i);
          (*zi)(j, i) = si;
        }
      }
    }
  }
  // Eigenvalues isolated by the balancing.
  for (int32_t i = 1; i <= n; ++i) {
    if (i >= low && i <= igh) continue;
    wr(i) = hr(i, i);
    wi(i) = hi(i, i);
  }

  // Roots are found from the bottom up. tr and ti add up the shifts taken off the diagonal so far,
  // and itn is one budget for all roots together, not for each.
  int32_t en = igh;
  double tr = 0.0, ti = 0.0;
  int32_t itn = 30 * n;
  while (en >= low) {
    int32_t its = 0;
    const int32_t enm1 = en - 1;
    for (;;) {
      // Look for a single negligible subdiagonal element.
      int32_t l = en;
      for (; l > low; --l) {
        const double tst1 = std::abs(hr(l - 1, l - 1)) + std::abs(hi(l - 1, l - 1)) +
                            std::abs(hr(l, l)) + std::abs(hi(l, l));
        // The element is negligible when adding it no longer changes the sum of its diagonal
        // neighbours, which ties the test to machine precision. If none is, l ends at low.
        const double tst2 = tst1 + std::abs(hr(l, l - 1));
        if (tst2 == tst1) break;
      }
      if (l == en) break;  // a root found
      if (itn == 0) {
        // Roots en+1..n are already stored at this point; lower entries of wr and wi may hold
        // rotation data.
        ierr = en;
        return;
      }
      double sr, si;
      if (its == 10 || its == 20) {
        // Exceptional shift.  For en = 2 the second term would lie outside
        // the matrix; it is taken as 0 there.
        sr = std::abs(hr(en, enm1)) + (en - 2 >= 1 ? std::abs(hr(enm1, en - 2)) : 0.0);
        si = 0.0;
      } else {
        // The shift is the eigenvalue of the trailing 2 x 2 block nearer to its last diagonal
        // element. For rows (5, 2) and (2, 2), half the difference is 1.5, the root is 2.5 and the
        // shift is 2 - 4/4 = 1; the other eigenvalue is 6.
        sr = hr(en, en);
        si = hi(en, en);
        const double xr = hr(enm1, en) * hr(en, enm1);
        const double xi = hi(enm1, en) * hr(en, enm1);
        if (xr != 0.0 || xi != 0.0) {
          const double yr = (hr(enm1, enm1) - sr) / 2.0;
          const double yi = (hi(enm1, enm1) - si) / 2.0;
          double zzr, zzi;
          csroot(yr * yr - yi * yi + xr, 2.0 * yr * yi + xi, zzr, zzi);
          // Pointing the root the same way as yr + i yi makes the divisor the larger of the two
          // choices, which avoids cancellation and selects the nearer eigenvalue.
          if (yr * zzr + yi * zzi < 0.0) {
            zzr = -zzr;
            zzi = -zzi;
          }
          double xxr, xxi;
          cdiv(xr, xi, yr + zzr, yi + zzi, xxr, xxi);
          sr -= xxr;
          si -= xxi;
        }
      }
      // The shift covers low..en and not just l..en, because the one running total tr, ti is later
      // added back to every root still to be found.
      for (int32_t i = low; i <= en; ++i) {
        hr(i, i) -= sr;
        hi(i, i) -= si;
      }
      tr += sr;
      ti += si;
      ++its;
      --itn;

      // Reduce to triangle (rows).
      const int32_t lp1 = l + 1;
      // With vectors the whole upper triangle must stay consistent for the back substitution;
      // without them the active block is enough.
      const int32_t jend = vec ? n : en;
      for (int32_t i = lp1; i <= en; ++i) {
        const double s = hr(i, i - 1);
        hr(i, i - 1) = 0.0;
        const double norm = pythag(pythag(hr(i - 1, i - 1), hi(i - 1, i - 1)), s);
        const double xr = hr(i - 1, i - 1) / norm;
        // wr and wi serve as scratch for the rotation cosines and hi(i, i-1) for the sine, until
        // the column pass below has used them.
        wr(i - 1) = xr;
        const double xi = hi(i - 1, i - 1) / norm;
        wi(i - 1) = xi;
        hr(i - 1, i - 1) = norm;
        hi(i - 1, i - 1) = 0.0;
        hi(i, i - 1) = s / norm;
        for (int32_t j = i; j <= jend; ++j) {
          const double yr = hr(i - 1, j), yi = hi(i - 1, j);
          const double zzr = hr(i, j), zzi = hi(i, j);
          hr(i - 1, j) = xr * yr + xi * yi + hi(i, i - 1) * zzr;
          hi(i - 1, j) = xr * yi - xi * yr + hi(i, i - 1) * zzi;
          hr(i, j) = xr * zzr - xi * zzi - hi(i, i - 1) * yr;
          hi(i, j) = xr * zzi + xi * zzr - hi(i, i - 1) * yi;
        }
      }
      // The last diagonal element is made real too; sr and si keep its phase for the matching
      // column update further down.
      si = hi(en, en);
      if (si != 0.0) {
        const double norm = pythag(hr(en, en), si);
        sr = hr(en, en) / norm;
        si /= norm;
        hr(en, en) = norm;
        hi(en, en) = 0.0;
        if (vec) {
          for (int32_t j = en + 1; j <= n; ++j) {
            const double yr = hr(en, j), yi = hi(en, j);
            hr(en, j) = sr * yr + si * yi;
            hi(en, j) = sr * yi - si * yr;
          }
        }
      }
      // Inverse operation (columns).
      const int32_t istart = vec ? 1 : l;
      for (int32_t j = lp1; j <= en; ++j) {
        const double xr = wr(j - 1), xi = wi(j - 1);
        for (int32_t i = istart; i <= j; ++i) {
          const double yr = hr(i, j - 1);
          double yi = 0.0;
          const double zzr = hr(i, j), zzi = hi(i, j);
          // On the diagonal row the place hi(j, j-1) holds the sine, not an imaginary part, so yi
          // stays 0 and nothing is stored there.
          if (i != j) {
            yi = hi(i, j - 1);
            hi(i, j - 1) = xr * yi + xi * yr + hi(j, j - 1) * zzi;
          }
          hr(i, j - 1) = xr * yr - xi * yi + hi(j, j - 1) * zzr;
          hr(i, j) = xr * zzr + xi * zzi - hi(j, j - 1) * yr;
          hi(i, j) = xr * zzi - xi * zzr - hi(j, j - 1) * yi;
        }
        if (vec) {
          for (int32_t i = low; i <= igh; ++i) {
            const double yr = (*zr)(i, j - 1), yi = (*zi)(i, j - 1);
            const double zzr = (*zr)(i, j), zzi = (*zi)(i, j);
            (*zr)(i, j - 1) = xr * yr - xi * yi + hi(j, j - 1) * zzr;
            (*zi)(i, j - 1) = xr * yi + xi * yr + hi(j, j - 1) * zzi;
            (*zr)(i, j) = xr * zzr + xi * zzi - hi(j, j - 1) * yr;
            (*zi)(i, j) = xr * zzi - xi * zzr - hi(j, j - 1) * yi;
          }
        }
      }
      // This completes the similarity begun with row en; leaving it out would change the
      // eigenvalues.
      if (si != 0.0) {
        for (int32_t i = istart; i <= en; ++i) {
          const double yr = hr(i, en), yi = hi(i, en);
          hr(i, en) = sr * yr - si * yi;
          hi(i, en) = sr * yi + si * yr;
        }
        if (vec) {
          for (int32_t i = low; i <= igh; ++i) {
            const double yr = (*zr)(i, en), yi = (*zi)(i, en);
            (*zr)(i, en) = sr * yr - si * yi;
            (*zi)(i, en) = sr * yi + si * yr;
          }
        }
      }
    }
    // A root found: undo the accumulated shift.
    if (vec) {
      // The diagonal itself is restored here as well, because comqr2 takes its norm from the
      // finished triangle.
      hr(en, en) += tr;
      hi(en, en) += ti;
      wr(en) = hr(en, en);
      wi(en) = hi(en, en);
    } else {
      wr(en) = hr(en, en) + tr;
      wi(en) = hi(en, en) + ti;
    }
    en = enm1;
  }
}

}  // namespace

void comqr(int32_t nm, int32_t n, int32_t low, int32_t igh, double* hrp, double* hip, double* wr,
           double* wi, int32_t& ierr) {
  ierr = 0;
  // The null vector pointers select the eigenvalue-only path, which confines the updates to the
  // active block.
  comqr_core(nm, n, low, igh, M{hrp, nm}, M{hip, nm}, wr, wi, nullptr, nullptr, ierr);
}

void comqr2(int32_t nm, int32_t n, int32_t low, int32_t igh, double* ortrp, double* ortip,
            double* hrp, double* hip, double* wrp, double* wip, double* zrp, double* zip,
            int32_t& ierr) {
  const M hr{hrp, nm}, hi{hip, nm}, zr{zrp, nm}, zi{zip, nm};
  auto ortr = [&](int32_t i) -> double& { return ortrp[i - 1]; };
  auto orti = [&](int32_t i) -> double& { return ortip[i - 1]; };
  auto wr = [&](int32_t i) -> double& { return wrp[i - 1]; };
  auto wi = [&](int32_t i) -> double& { return wip[i - 1]; };
  ierr = 0;

  for (int32_t j = 1; j <= n; ++j) {
    for (int32_t i = 1; i <= n; ++i) {
      zr(i, j) = 0.0;
      zi(i, j) = 0.0;
    }
    zr(j, j) = 1.0;
  }
  // The unitary matrix of the Hessenberg reduction, from the reflectors that
  // corth left in ortr, orti and below the subdiagonal.
  const int32_t iend = igh - low - 1;
  // Applying the reflectors from the last to the first means that z still equals the identity
  // outside rows and columns i..igh, so the inner loops can start at i.
  for (int32_t i = igh - 1; i >= low + 1 && iend > 0; --i) {
    if (ortr(i) == 0.0 && orti(i) == 0.0) continue;
    if (hr(i, i - 1) == 0.0 && hi(i, i - 1) == 0.0) continue;
    // norm is the negative of the h formed in corth.
    const double norm = hr(i, i - 1) * ortr(i) + hi(i, i - 1) * orti(i);
    // The rest of the vector is still in column i-1 below the subdiagonal; only its element i was
    // stored by corth.
    for (int32_t k = i + 1; k <= igh; ++k) {
      ortr(k) = hr(k, i - 1);
      orti(k) = hi(k, i - 1);
    }
    for (int32_t j = i; j <= igh; ++j) {
      double sr = 0.0, si = 0.0;
      for (int32_t k = i; k <= igh; ++k) {
        sr = sr + ortr(k) * zr(k, j) + orti(k) * zi(k, j);
        si = si + ortr(k) * zi(k, j) - orti(k) * zr(k, j);
      }
      sr /= norm;
      si /= norm;
      for (int32_t k = i; k <= igh; ++k) {
        // The update is added, not subtracted, since norm carries the negative sign.
        zr(k, j) = zr(k, j) + sr * ortr(k) - si * orti(k);
        zi(k, j) = zi(k, j) + sr * orti(k) + si * ortr(k);
      }
    }
  }

  comqr_core(nm, n, low, igh, hr, hi, wrp, wip, &zr, &zi, ierr);
  if (ierr != 0) return;

  // Back substitution for the eigenvectors of the triangular form.
  double norm = 0.0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i; j <= n; ++j) norm = std::max(norm, std::abs(hr(i, j)) + std::abs(hi(i, j)));
  // For a zero triangle the columns of z are eigenvectors already, so nothing remains to be
  // solved.
  if (n == 1 || norm == 0.0) return;

  // Column en of the triangle is replaced by its eigenvector. Going downwards is needed because
  // each solve still reads the untouched columns to its left.
  for (int32_t en = n; en >= 2; --en) {
    const double xr = wr(en), xi = wi(en);
    hr(en, en) = 1.0;
    hi(en, en) = 0.0;
    for (int32_t i = en - 1; i >= 1; --i) {
      double zzr = 0.0, zzi = 0.0;
      // hr(i, en) is still the triangle's own element here; it is overwritten only after the sum
      // is complete.
      for (int32_t j = i + 1; j <= en; ++j) {
        zzr = zzr + hr(i, j) * hr(j, en) - hi(i, j) * hi(j, en);
        zzi = zzi + hr(i, j) * hi(j, en) + hi(i, j) * hr(j, en);
      }
      double yr = xr - wr(i);
      const double yi = xi - wi(i);
      if (yr == 0.0 && yi == 0.0) {
        // Equal eigenvalues: a divisor just below the resolution of norm.
        yr = norm;
        do {
          yr *= 0.01;
        } while (norm + yr > norm);
      }
      cdiv(zzr, zzi, yr, yi, hr(i, en), hi(i, en));
      // Overflow control.
      const double t = std::abs(hr(i, en)) + std::abs(hi(i, en));
      if (t == 0.0) continue;
      // The test holds until t is so large that its reciprocal vanishes in the sum: 1e6 passes,
      // 1e9 does not. The part computed so far is then divided by t, which is allowed because an
      // eigenvector is free up to a factor.
      if (t + 1.0 / t > t) continue;
      for (int32_t j = i; j <= en; ++j) {
        hr(j, en) /= t;
        hi(j, en) /= t;
      }
    }
  }
  // Vectors of the isolated roots: the part of the triangle right of the
  // diagonal.  The diagonal stays as the identity left it (1 for an isolated
  // root): the back substitution set the diagonal of the triangle to 1 only
  // from the second root on, and the first holds the root itself.
  for (int32_t i = 1; i <= n - 1; ++i) {
    if (i >= low && i <= igh) continue;
    for (int32_t j = i + 1; j <= n; ++j) {
      zr(i, j) = hr(i, j);
      zi(i, j) = hi(i, j);
    }
  }
  // Multiply by the transformation matrix.
  for (int32_t j = n; j >= low; --j) {
    const int32_t m = std::min(j, igh);
    for (int32_t i = low; i <= igh; ++i) {
      double zzr = 0.0, zzi = 0.0;
      for (int32_t k = low; k <= m; ++k) {
        zzr = zzr + zr(i, k) * hr(k, j) - zi(i, k) * hi(k, j);
        zzi = zzi + zr(i, k) * hi(k, j) + zi(i, k) * hr(k, j);
      }
      zr(i, j) = zzr;
      zi(i, j) = zzi;
    }
  }
}

void cbabk2(int32_t nm, int32_t n, int32_t low, int32_t igh, const double* scale, int32_t m,
            double* zrp, double* zip) {
  if (m == 0) return;
  const M zr{zrp, nm}, zi{zip, nm};
  if (igh != low) {
    // The scaling is undone before the exchanges, the reverse of the order in cbal.
    for (int32_t i = low; i <= igh; ++i) {
      const double s = scale[i - 1];
      for (int32_t j = 1; j <= m; ++j) {
        zr(i, j) *= s;
        zi(i, j) *= s;
      }
    }
  }
  for (int32_t ii = 1; ii <= n; ++ii) {
    int32_t i = ii;
    if (i >= low && i <= igh) continue;
    // The exchanges are undone in reverse: first low-1 down to 1, then igh+1 up to n. With low =
    // 4, ii = 1, 2, 3 become i = 3, 2, 1.
    if (i < low) i = low - ii;
    // Outside low..igh, scale holds a row number stored as a double, so the conversion is exact.
    const int32_t k = static_cast<int32_t>(scale[i - 1]);
    if (k == i) continue;
    for (int32_t j = 1; j <= m; ++j) {
      std::swap(zr(i, j), zr(k, j));
      std::swap(zi(i, j), zi(k, j));
    }
  }
}

void cg(int32_t nm, int32_t n, double* ar, double* ai, double* wr, double* wi, int32_t matz,
        double* zr, double* zi, int32_t& ierr) {
  if (n > nm) {
    // Unlike the root index set by the iteration, this value marks a refused dimension, and no
    // array has been touched.
    ierr = 10 * n;
    return;
  }
  const size_t nn = static_cast<size_t>(std::max(n, 1));
  std::vector<double> scale(nn), ortr(nn), orti(nn);
  int32_t low = 0, igh = 0;
  cbal(nm, n, ar, ai, low, igh, scale.data());
  corth(nm, n, low, igh, ar, ai, ortr.data(), orti.data());
  if (matz == 0) {
    comqr(nm, n, low, igh, ar, ai, wr, wi, ierr);
    return;
  }
  comqr2(nm, n, low, igh, ortr.data(), orti.data(), ar, ai, wr, wi, zr, zi, ierr);
  // Without convergence there are no finished vectors, so the back transformation is left out.
  if (ierr != 0) return;
  cbabk2(nm, n, low, igh, scale.data(), n, zr, zi);
}

void eigenvalue_cg(int32_t n, const cplx* a, cplx* w) {
  const size_t nn = static_cast<size_t>(std::max(n, 0)) * std::max(n, 0);
  std::vector<double> ar(nn), ai(nn);
  // cg destroys its input, so it works on split copies and a stays as it was.
  for (size_t k = 0; k < nn; ++k) {
    ar[k] = a[k].real();
    ai[k] = a[k].imag();
  }
  const size_t nv = static_cast<size_t>(std::max(n, 1));
  std::vector<double> wr(nv), wi(nv);
  int32_t ierr = 0;
  // With matz = 0 the vector arrays are not accessed, so null pointers are enough.
  cg(n, n, ar.data(), ai.data(), wr.data(), wi.data(), 0, nullptr, nullptr, ierr);
  for (int32_t j = 0; j < n; ++j) w[j] = cplx(wr[j], wi[j]);
}

}  // namespace tirk
