// Pade expansion at a reference temperature T0 = rfff*T plus a fixed fit of
// Fano functions that carries the difference to the Fermi function at T.
#include "reservoir/psdfff.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// One fit per object. mp, b and anum run in parallel with nfff entries each, so entry n of all
// three describes fit term n; rfff is the ratio T0/T shared by all the terms.
struct FffTable {
  int nfff;
  double rfff;
  std::vector<int32_t> mp;
  std::vector<double> b, anum;
};

// The three fixed fits: monomial powers, weights and the numerators of the
// time scales A = numerator/(kT/hbar * rfff).
const FffTable& fff_table(int k) {
  // The tables are function-local statics, built on the first call and kept for the whole run, so
  // the returned reference stays valid.
  static const FffTable t1{5, 1000.0, {0, 0, 1, 1, 2},
                           {-0.649708, -0.521708, -0.630721, -0.826501, -0.813539},
                           {324.67, 68.0936, 8.7113, 0.784033, 1.96713}};
  static const FffTable t2{3, 100.0, {0, 1, 2}, {-0.773664, -0.821955, -0.771697},
                           {7.75799, 21.2761, 0.614312}};
  static const FffTable t3{5, 1000.0, {0, 1, 1, 1, 2},
                           {-0.779276, -0.643308, -0.815771, -0.766179, -0.800728},
                           {269.6, 28.1436, 2.61076, 0.75474, 6.3765}};
  // Every k other than 1 and 2 gives the third table. The range check on itype_fff in
  // prelude_psdfff is what keeps an unknown type from landing here.
  return k == 1 ? t1 : (k == 2 ? t2 : t3);
}

// Complex quotient scaled by the larger part of the denominator.
cplx sdiv(cplx a, cplx b) {
  const double br = b.real(), bi = b.imag();
  // Dividing by the larger part first keeps |r| <= 1, so the squares of b are never formed. For
  // 1/(3+4i): r = 0.75, d = 4 + 3*0.75 = 6.25, and the quotient is 0.12 - 0.16i.
  if (std::abs(br) >= std::abs(bi)) {
    const double r = bi / br, d = br + bi * r;
    return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
  }
  const double r = br / bi, d = bi + br * r;
  return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

// Integer power by repeated multiplication; n = 0 gives 1. It needs no complex logarithm, hence no
// choice of branch.
cplx ipow(cplx z, int n) {
  cplx r(1.0, 0.0);
  for (int i = 0; i < n; ++i) r *= z;
  return r;
}

}  // namespace

// Works in dependent stages: the table gives nfff and the powers, these give the array sizes, then
// cfff is filled, and thefff is formed from ratios of cfff. The lead temperatures, band widths and
// band centres must be final before the call, because they are folded into the stored
// coefficients.
void prelude_psdfff(State& s) {
  auto& rep = report();
  auto& m = s.matmod;
  const auto& i1 = s.info1;
  const auto& pr = s.pararead;
  const int32_t itype = s.jobinfo.itype_fff;
  if (!s.jobinfo.psdfff) {
    rep.blank();
    rep.w("prelude_psdfff: error! psdfff = ", s.jobinfo.psdfff);
    stop_run();
  }
  if (itype < 1 || itype > 3) {
    rep.blank();
    rep.w("prelude_psdfff: error! unknown itype_fff ", itype);
    stop_run();
  }
  const int nalf = i1.nalf, nspin = i1.nspin, nsgn = i1.nsgn;
  // The fit's time scales are set by the lead temperature.
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    const double kT = pr.dinvbeta[ialf - 1];
    // kT is a divisor in afff. Written as a negated comparison, the test also catches a NaN, which
    // kT <= 0 would let through.
    if (!(kT > 0.0)) {
      rep.blank();
      rep.w("prelude_psdfff: error! dinvbeta must be positive, ialf, dinvbeta ", ialf, kT);
      stop_run();
    }
    // The width W divides the band centre in dfff below, so zero must be refused here.
    if (!(pr.bandwidth[ialf - 1] > 0.0)) {
      rep.blank();
      rep.w("prelude_psdfff: error! bandwidth must be positive, ialf, bandwidth ", ialf,
            pr.bandwidth[ialf - 1]);
      stop_run();
    }
  }

  const FffTable& tab = fff_table(itype);
  m.nfff = tab.nfff;
  m.rfff = tab.rfff;
  const int nfff = m.nfff;
  request(m.mpfff, "mpfff", nfff);
  request(m.bfff, "bfff", nfff);
  request(m.afff, "afff", nfff, nalf);
  // Powers and weights are common to all leads, but the time scale A is per lead because it
  // contains that lead's kT. With table 2 and kT/hbar = 1, the first term gets A = 7.75799/100 =
  // 0.0775799.
  for (int n = 1; n <= nfff; ++n) {
    m.mpfff(n) = tab.mp[n - 1];
    m.bfff(n) = tab.b[n - 1];
    for (int ialf = 1; ialf <= nalf; ++ialf)
      m.afff(n, ialf) = tab.anum[n - 1] / (pr.dinvbeta[ialf - 1] / hbar * m.rfff);
  }

  rep.blank();
  rep.w("prelude_psdfff: parameters adopted in the FFF scheme ");
  rep.w("prelude_psdfff: itype_fff = ", itype);
  rep.w("prelude_psdfff: T0 / T = ", m.rfff, " nfff = ", m.nfff);
  rep.w("prelude_psdfff: powers of monomials: ");
  rep.f("(8(1x, I4))", m.mpfff);
  rep.w("prelude_psdfff: i, a(i,ialf), b(i) ");
  for (int n = 1; n <= nfff; ++n) {
    std::vector<double> a;
    // The report shows A/hbar, an inverse energy, while afff itself is stored as a time.
    for (int ialf = 1; ialf <= nalf; ++ialf) a.push_back(m.afff(n, ialf) / hbar);
    rep.f("(I4, 8(2x, f14.8))", n, a, m.bfff(n));
  }
  rep.flush();

  // A fit term of power p expands into p+1 monomial-exponentials, t^0 to t^p times one decay.
  // Table 1 has powers 0, 0, 1, 1, 2, hence numfff = 1+1+2+2+3 = 9 and npwfff = 3.
  int numfff = 0, npwfff = 0;
  for (int n = 1; n <= nfff; ++n) {
    numfff += m.mpfff(n) + 1;
    npwfff = std::max(npwfff, m.mpfff(n) + 1);
  }
  m.numfff = numfff;
  m.npwfff = npwfff;
  rep.blank();
  rep.w("prelude_psdfff: number of monomial-exponentials: ", numfff);
  rep.w("prelude_psdfff: highest order of monomial:       ", npwfff - 1);
  rep.flush();

  request(m.nfff1d, "nfff1d", numfff);
  request(m.mfff1d, "mfff1d", numfff);
  request(m.temfff, "temfff", nalf);
  request(m.gfff, "gfff", numfff, nalf);
  // The first dimension is sized for the highest power. A term of lower power p uses rows 1 to p+1
  // only, and the loops below keep to that bound.
  request(m.cfff, "cfff", npwfff, nfff, nspin, nalf, nsgn);
  request(m.thefff, "thefff", npwfff, nfff, nspin, nalf, nsgn);
  request(m.dfff, "dfff", nfff, nspin, nalf, nsgn);
  for (int ialf = 1; ialf <= nalf; ++ialf) m.temfff(ialf) = pr.dinvbeta[ialf - 1] * m.rfff;
  rep.w("prelude_psdfff: T0 = ", m.temfff);
  rep.flush();

  // Flattens (fit term, monomial) into one running index, where e counts the entries already
  // placed. For table 2 with powers 0, 1, 2, nfff1d becomes 1,2,2,3,3,3 and mfff1d becomes
  // 1,1,2,1,2,3.
  int e = 0;
  for (int n = 1; n <= nfff; ++n) {
    const int p = m.mpfff(n);
    if (p < 0) continue;
    for (int k = 1; k <= p + 1; ++k) {
      m.nfff1d(e + k) = n;
      m.mfff1d(e + k) = k;
    }
    e += p + 1;
  }
  if (e != numfff) {
    rep.blank();
    rep.w("prelude_psdfff: error! wrong numfff ", numfff, e);
    stop_run();
  }
  // The decay rate is 1/A, so all monomials of one fit term share the same rate.
  for (int ialf = 1; ialf <= nalf; ++ialf)
    for (int k = 1; k <= numfff; ++k) m.gfff(k, ialf) = 1.0 / m.afff(m.nfff1d(k), ialf);

  // Residues of the fit term's pole of order p+1 at -1/A, with the Lorentzian
  // band of half-width W centred at nu folded in.
  const cplx I(0.0, 1.0);
  for (int isgn = 1; isgn <= nsgn; ++isgn) {
    // The sign enters only through sg*nu. Changing isgn therefore conjugates z1, z2, P, Q and
    // every coefficient built from them, which the symmetry check further down relies on.
    const double sg = (isgn == 1) ? 1.0 : -1.0;
    for (int ialf = 1; ialf <= nalf; ++ialf) {
      const double W = pr.bandwidth[ialf - 1] / hbar;
      for (int ispin = 1; ispin <= nspin; ++ispin) {
        const double nu = pr.bcenter(ialf, ispin) / hbar;
        for (int n = 1; n <= nfff; ++n) {
          const double A = m.afff(n, ialf);
          const cplx z1 = cplx(1.0 / A + W, sg * nu);
          const cplx z2 = cplx(1.0 / A - W, sg * nu);
          // P equals (1/A + i*sg*nu)^2 - W^2 and belongs to the fit term's own pole; Q equals (W -
          // i*sg*nu)^2 - 1/A^2 and belongs to the band's pole.
          const cplx P = z1 * z2;
          const cplx Q = (-z2) * std::conj(z1);
          const double mu = sg * nu * A;
          const int p = m.mpfff(n);
          auto c = [&](int k) -> cplx& { return m.cfff(k, n, ispin, ialf, isgn); };
          // Row k holds the coefficient of t^(k-1). With nu = 0, A = 1, W = 2, P is -3: power 0
          // gives c(1) = 1/3, and power 1 gives c(1) = -1/9 and c(2) = 1/6.
          switch (p) {
            case 0:
              c(1) = sdiv(-1.0, A * P);
              break;
            case 1:
              c(1) = sdiv(-(1.0 + I * mu), A * A * A * P * P);
              c(2) = sdiv(-1.0, 2.0 * A * A * P);
              break;
            case 2: {
              const cplx br = sdiv(2.0 + I * mu, P) + sdiv(1.0, z1 * z1) + sdiv(1.0, z2 * z2);
              c(1) = -sdiv(br, 4.0 * A * A * A * P);
              const cplx a2p = A * A * P;
              c(2) = -(sdiv(1.0 + I * mu, 2.0 * a2p * a2p) + sdiv(1.0, 8.0 * A * A * P));
              c(3) = sdiv(-1.0, 8.0 * A * A * A * P);
              break;
            }
            // Closed forms exist for powers 0 to 2 only, so a table with a higher power needs its
            // own case here.
            default:
              rep.blank();
              rep.w("prelude_psdfff: error! unknown mpfff for cfff ", n, p);
              stop_run();
          }
          // The alternating sign turns (A*A*Q)^(p+1) into (1 - A^2*(W - i*sg*nu)^2)^(p+1). For nu
          // = 0, A = 1, W = 2, p = 0 this gives dfff = 1/(1 - 4) = -1/3.
          const double sign = ((p + 1) % 2 == 0) ? 1.0 : -1.0;
          m.dfff(n, ispin, ialf, isgn) =
              sign * sdiv(A * (1.0 - I * sg * nu / W), ipow(A * A * Q, p + 1));
        }
      }
    }
  }

  // Row k+1 becomes k*c(k+1)/c(k), the factor with which the time derivative of monomial k+1 feeds
  // monomial k. Row 1 has no lower partner and keeps the zero set here. With c(1) = -1/9 and c(2)
  // = 1/6, row 2 is -1.5.
  m.thefff.fill(cplx(0.0, 0.0));
  for (int isgn = 1; isgn <= nsgn; ++isgn)
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int n = 1; n <= nfff; ++n)
          for (int k = 1; k <= m.mpfff(n); ++k)
            m.thefff(k + 1, n, ispin, ialf, isgn) =
                static_cast<double>(k) *
                sdiv(m.cfff(k + 1, n, ispin, ialf, isgn), m.cfff(k, n, ispin, ialf, isgn));

  // The two signs must be complex conjugates of each other.
  if (nsgn >= 2) {
    // Starts at k = 2 because row 1 is zero for both signs.
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int n = 1; n <= nfff; ++n)
          for (int k = 2; k <= m.mpfff(n) + 1; ++k) {
            const cplx a = m.thefff(k, n, ispin, ialf, 2);
            const cplx b = std::conj(m.thefff(k, n, ispin, ialf, 1));
            if (std::abs(a - b) > 1e-12) {
              rep.blank();
              rep.w("prelude_psdfff: error! wrong symmetry with thefff ");
              rep.w(" difference ", a, b);
              rep.w(" nj, ni, ispin, ialf ", k, n, ispin, ialf);
              stop_run();
            }
          }
  }

  // cfff is the denominator of thefff, so a tiny coefficient shows up as a huge ratio. Both
  // extremes are reported and neither stops the run.
  double tmax = 0.0, cmin = 1e20;
  for (int isgn = 1; isgn <= nsgn; ++isgn)
    for (int ialf = 1; ialf <= nalf; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        for (int n = 1; n <= nfff; ++n)
          for (int k = 1; k <= m.mpfff(n) + 1; ++k) {
            tmax = std::max(tmax, std::abs(m.thefff(k, n, ispin, ialf, isgn)));
            cmin = std::min(cmin, std::abs(m.cfff(k, n, ispin, ialf, isgn)));
          }
  rep.blank();
  rep.w("prelude_psdfff: max(thefff) = ", tmax);
  if (tmax > 999999999.9999999) rep.warn("prelude_psdfff: Warning! max(thefff) is unusually large ");
  rep.w("prelude_psdfff: min(cfff)   = ", cmin);
  if (cmin < 1e-9) rep.warn("prelude_psdfff: Warning! min(cfff) is unusually small ");
  rep.flush();
}

}  // namespace tirk
