#include "heat_bath/prelude_hb.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "heat_bath/bose.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"

namespace tirk {

namespace {

// The rows after the group: D values per read, each read on a new line.
void read_row(ListReader& in, double* v, int32_t n, const std::string& what) {
  const size_t at = in.line();
  if (!in.try_read(v, n)) {
    report().w("prelude_hb: error! cannot read the " + what + " after group heat_bath, deck line ",
               static_cast<int64_t>(at) + 1);
    stop_run();
  }
}

// Counts of the expansion terms per mode.
void set_counts(Hbmod& hb) {
  const int32_t n = hb.npade_hb, d = hb.ndrude_hb;
  hb.nk_hb = hb.np_hb = 0;
  switch (hb.itype_hb) {
    case 1:
      hb.ncor_hb = hb.nn_hb = n + d;
      break;
    case 2:
      hb.ncor_hb = hb.nn_hb = n + d;
      hb.np_hb = d;
      break;
    default:  // 3: each Einstein term gives two exponentials
      hb.ncor_hb = n + 2 * d;
      hb.nn_hb = n;
      hb.nk_hb = d;
  }
  hb.nkp_hb = hb.nn_hb + hb.np_hb + 2 * hb.nk_hb;
  hb.nbath_hb = 2 * hb.nkp_hb * hb.nmode_hb;
}

void print_model(const Hbmod& hb) {
  auto& rep = report();
  rep.w("prelude_hb: temperature of heat bath: ", hbar * hb.dinvbeta_hb);
  switch (hb.itype_hb) {
    case 1:
      rep.w("prelude_hb: the Drude model is adopted for heat bath              ");
      rep.w("prelude_hb: J(w) = sum_i Gamma_i/Omega_i * w/[1+(w/Omega_i)**2]   ");
      break;
    case 2:
      rep.w("prelude_hb: the super-Drude model is adopted for heat bath        ");
      rep.w("prelude_hb: J(w) = sum_i Gamma_i/Omega_i * w/[1+(w/Omega_i)**2]**2");
      break;
    default:
      rep.w("prelude_hb: the Einstein phonon model is adopted for heat bath    ");
      rep.w("prelude_hb: J(w) = sum_i Gamma_i/Omega_i * w *                    ");
      rep.w("prelude_hb:        { 1 / [1 + ((w - w_i)/Omega_i)**2] +           ");
      rep.w("prelude_hb:          1 / [1 + ((w + w_i)/Omega_i)**2] }           ");
  }
  rep.w("prelude_hb: [N-1/N] Pade approximation is used ");
  rep.w("prelude_hb: number of  Pade poles    ", hb.npade_hb);
  rep.w("prelude_hb: number of Drude poles    ", hb.ndrude_hb);
  rep.blank();
  rep.w("prelude_hb: system coupling Hamiltonian is n_i = sum_s a_{is}^+ a_{is}");
  rep.w("prelude_hb: number of coupling modes ", hb.nmode_hb);
  const bool einstein = hb.itype_hb == 3;
  if (einstein) {
    rep.w("prelude_hb: {Omega_i}, {w_i}, {Gamma_i} for bath spectral fnc ");
    rep.w("prelude_hb: imode, Omega_i, w_i, Gamma_i ");
  } else {
    rep.w("prelude_hb: {Omega_i} and {Gamma_i} for bath spectral function ");
    rep.w("prelude_hb: imode, Omega_i, Gamma_i ");
  }
  // The first column is the term number.
  for (int32_t i = 1; i <= hb.ndrude_hb; ++i) {
    std::vector<double> row{hbar * hb.dwidth_hb(i)};
    if (einstein) row.push_back(hbar * hb.dcenter_hb(i));
    for (int32_t m = 1; m <= hb.nmode_hb; ++m) row.push_back(hbar * hb.dcouple_hb(i, m));
    rep.f("(I3, 2x, 16(1x, f14.6))", i, row);
  }
  rep.flush();
}

// Coefficients and exponents of every mode: the residues of
// J(w) b(beta w) e^(-i w t) / pi in the lower half-plane, with the Pade form
// of b.
void build_tables(Hbmod& hb) {
  const int32_t n = hb.npade_hb, d = hb.ndrude_hb, nmode = hb.nmode_hb;
  const double kt = hb.dinvbeta_hb, beta = hb.dbeta_hb;
  const cplx I(0.0, 1.0);
  request(hb.cb_hb, "cb_hb", hb.ncor_hb, nmode);
  request(hb.cd_hb, "cd_hb", d, nmode);
  request(hb.cgamma_hb, "cgamma_hb", hb.ncor_hb, nmode);
  const auto b = [&](cplx z) { return bosefunc(n, hb.zpeta_hb, hb.zppole_hb, z); };
  for (int32_t m = 1; m <= nmode; ++m) {
    for (int32_t j = 1; j <= n; ++j) {
      const cplx w = hb.zppole_hb(j) * kt;
      hb.cb_hb(j, m) = -2.0 * I * kt * hb.zpeta_hb(j) * calc_spectral_hb(hb, hb.itype_hb, m, w);
      hb.cgamma_hb(j, m) = cplx(hb.zppole_hb(j).imag() * kt, 0.0);
    }
    for (int32_t i = 1; i <= d; ++i) {
      const double om = hb.dwidth_hb(i), wc = hb.dcenter_hb(i), g = hb.dcouple_hb(i, m);
      switch (hb.itype_hb) {
        case 1:
          hb.cb_hb(n + i, m) = -I * g * om * b(-I * beta * om);
          hb.cgamma_hb(n + i, m) = -om;
          break;
        case 2:
          // The double pole at -i Omega: a plain and a t-exponential term.
          hb.cb_hb(n + i, m) = 0.5 * beta * g * om * om * bosefunc_der(n, hb.zpeta_hb, hb.zppole_hb, -I * beta * om);
          hb.cd_hb(i, m) = -0.5 * I * g * om * om * b(-I * beta * om);
          hb.cgamma_hb(n + i, m) = -om;
          break;
        default: {
          const cplx zm(wc, -om), zp(wc, om);  // w_i - i Omega_i, w_i + i Omega_i
          hb.cb_hb(n + 2 * i - 1, m) = g * zm * b(beta * zm);
          hb.cgamma_hb(n + 2 * i - 1, m) = cplx(-om, -wc);
          hb.cb_hb(n + 2 * i, m) = -g * zp * b(-beta * zp);
          hb.cgamma_hb(n + 2 * i, m) = cplx(-om, wc);
        }
      }
    }
  }
}

void print_tables(const Hbmod& hb) {
  auto& rep = report();
  const double h2 = hbar * hbar, h3 = h2 * hbar;
  rep.blank();
  rep.w("prelude_hb: icor, cb, gamma for imode = 1");
  for (int32_t icor = 1; icor <= hb.ncor_hb; ++icor) {
    const cplx cb = hb.cb_hb(icor, 1) * h2, g = hb.cgamma_hb(icor, 1) * hbar;
    rep.f("(I4, 1x, 4(2x, f14.8))", icor, cb.real(), cb.imag(), g.real(), g.imag());
  }
  if (hb.itype_hb == 2) {
    rep.w("prelude_hb: idrude, cd for imode = 1");
    for (int32_t i = 1; i <= hb.ndrude_hb; ++i) {
      const cplx cd = hb.cd_hb(i, 1) * h3;
      rep.f("(I4, 1x, 4(2x, f14.8))", i, cd.real(), cd.imag());
    }
  }
  rep.flush();
}

}  // namespace

size_t read_heat_bath(Hbmod& hb, const Deck& deck) {
  hb.lhb = false;
  hb.lscba = false;
  hb.dinvbeta_hb = 0.1;
  hb.npade_hb = 8;
  hb.ndrude_hb = 1;
  hb.itype_hb = 1;
  Namelist nl("heat_bath");
  nl.key("lhb", hb.lhb)
      .key("lscba", hb.lscba)
      .key("dinvbeta_hb", hb.dinvbeta_hb)
      .key("npade_hb", hb.npade_hb)
      .key("ndrude_hb", hb.ndrude_hb)
      .key("itype_hb", hb.itype_hb);
  nl.read(deck);
  return nl.next_line();
}

void prelude_hb(State& s) {
  auto& rep = report();
  auto& hb = s.hbmod;
  hb.nmode_hb = s.info1.norbs;
  const size_t rows = read_heat_bath(hb, s.deck);
  if (!hb.lhb) return;
  if (s.jobinfo.lscale) {
    rep.w("prelude_hb: error! lscale=.true. unavailable for heat bath yet ");
    stop_run();
  }
  rep.blank();
  rep.w("prelude_hb: Consider a heat bath coupled to the impurity ");
  rep.flush();
  const int32_t n = hb.npade_hb, d = hb.ndrude_hb, nmode = hb.nmode_hb;
  if (d < 1 || n < 1) {
    rep.w("prelude_hb: error input! ndrude_hb, npade_hb ", d, n);
    stop_run();
  }
  // Upper bounds, checked before anything is sized by them.  The Pade form
  // of the Bose function converges exponentially in N: a few tens of poles
  // reach machine precision far beyond any bandwidth over kT a deck can
  // resolve.  Each spectral term gives at least two bosonic indices per mode,
  // each a whole copy of the hierarchy, so no solvable deck comes near 100
  // terms.  At the bounds the set-up (the eigenvalues of order 2N and the
  // quadrature check over D terms) stays well under a second.
  for (const auto& [key, value] : {std::pair{"npade_hb", n}, std::pair{"ndrude_hb", d}})
    if (value > kMaxTermsHb) {
      rep.w(std::string("prelude_hb: error input! ") + key + " must be at most " + std::to_string(kMaxTermsHb) +
                " in group heat_bath, " + key + " = ",
            value);
      stop_run();
    }
  if (hb.itype_hb < 1 || hb.itype_hb > 3) {
    rep.w("prelude_hb: error! unknown itype_hb ", hb.itype_hb);
    stop_run();
  }
  // beta = 1/kT and the decay rates Omega_i divide and damp every term: a
  // bath without temperature or with a non-decaying mode has no expansion.
  // A kT beyond every scale (1e300 for 1e-3) leaves beta below the smallest
  // double once divided by hbar, and each pole frequency at zero.
  require_scale("prelude_hb", "group heat_bath", "dinvbeta_hb", hb.dinvbeta_hb);
  if (!(hb.dinvbeta_hb > 0.0) || !std::isfinite(hb.dinvbeta_hb)) {
    rep.w("prelude_hb: error input! dinvbeta_hb must be positive ", hb.dinvbeta_hb);
    stop_run();
  }

  request(hb.dwidth_hb, "dwidth_hb", d);
  request(hb.dcenter_hb, "dcenter_hb", d);
  request(hb.dcouple_hb, "dcouple_hb", d, nmode);
  request(hb.zpeigv_hb, "zpeigv_hb", n);
  request(hb.zpeta_hb, "zpeta_hb", n);
  request(hb.zppole_hb, "zppole_hb", n);
  request(hb.qa_hb, "qa_hb", s.info1.nrho, s.info1.nrho, nmode);

  ListReader in(s.deck, rows);
  read_row(in, hb.dwidth_hb.data(), d, "widths Omega_i");
  if (hb.itype_hb == 3) read_row(in, hb.dcenter_hb.data(), d, "centres w_i");
  for (int32_t m = 1; m <= nmode; ++m)
    read_row(in, hb.dcouple_hb.ptr(1, m), d, "strengths Gamma_i of mode " + std::to_string(m));
  // The rows are energies divided by hbar as well.
  const auto row_scale = [](const char* name, int32_t i, int32_t mode, double v) {
    std::string key = name;
    key += '(';
    key += std::to_string(i);
    key += ')';
    if (mode > 0) {
      key += " of mode ";
      key += std::to_string(mode);
    }
    require_scale("prelude_hb", "the rows of group heat_bath", key, v);
  };
  for (int32_t i = 1; i <= d; ++i) {
    row_scale("Omega_i", i, 0, hb.dwidth_hb(i));
    if (hb.itype_hb == 3) row_scale("w_i", i, 0, hb.dcenter_hb(i));
    for (int32_t m = 1; m <= nmode; ++m) row_scale("Gamma_i", i, m, hb.dcouple_hb(i, m));
  }
  for (int32_t i = 1; i <= d; ++i)
    if (!(hb.dwidth_hb(i) > 0.0)) {
      rep.w("prelude_hb: error input! Omega_i must be positive, i, Omega_i ", i, hb.dwidth_hb(i));
      stop_run();
    }

  // Internal units: energies divided by hbar.
  hb.dinvbeta_hb /= hbar;
  hb.dbeta_hb = 1.0 / hb.dinvbeta_hb;
  for (int32_t i = 1; i <= d; ++i) {
    hb.dwidth_hb(i) /= hbar;
    hb.dcenter_hb(i) /= hbar;
    for (int32_t m = 1; m <= nmode; ++m) hb.dcouple_hb(i, m) /= hbar;
  }

  print_model(hb);
  zpout_psd_bose(n, hb.zpeigv_hb, hb.zpeta_hb, hb.zppole_hb);
  set_counts(hb);
  build_tables(hb);
  print_tables(hb);
  check_corr_hb(s);
}

cplx calc_spectral_hb(const Hbmod& hb, int32_t itype, int32_t imode, cplx w) {
  if (itype < 1 || itype > 3) {
    report().w("calc_spectral_hb: error! unknown itype ", itype);
    stop_run();
  }
  const cplx one(1.0, 0.0);
  cplx j(0.0, 0.0);
  for (int32_t i = 1; i <= hb.ndrude_hb; ++i) {
    const double om = hb.dwidth_hb(i), g = hb.dcouple_hb(i, imode);
    const cplx u = w / om;
    if (itype == 1) {
      j += (g / om) * w / (one + u * u);
    } else if (itype == 2) {
      const cplx q = one + u * u;
      j += (g / om) * w / (q * q);
    } else {
      const double c = hb.dcenter_hb(i);
      const cplx um = (w - c) / om, up = (w + c) / om;
      j += (g / om) * w * (one / (one + um * um) + one / (one + up * up));
    }
  }
  return j;
}

cplx corr_hb_expansion(const Hbmod& hb, int32_t imode, double t) {
  cplx c(0.0, 0.0);
  for (int32_t icor = 1; icor <= hb.ncor_hb; ++icor)
    c += hb.cb_hb(icor, imode) * std::exp(hb.cgamma_hb(icor, imode) * t);
  for (int32_t i = 1; i <= hb.np_hb; ++i)
    c += hb.cd_hb(i, imode) * t * std::exp(hb.cgamma_hb(hb.npade_hb + i, imode) * t);
  return c;
}

}  // namespace tirk
