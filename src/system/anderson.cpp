// Single-orbital Anderson impurity with spin: levels, on-site repulsion,
// spin-flip hopping and a static spin field; with the Kondo-temperature
// estimates and the renormalised level.
#include <cmath>
#include <limits>
#include <string>

#include "io/report.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

namespace {

constexpr double pi = 3.14159265358979323846;
// Pi squared over 16, the constant of the additional exponent in the Kondo estimates.
constexpr double pi2_16 = 0.6168502750680849;

}  // namespace

// Works in deck units first, for the Kondo estimates and the printout, then divides the parameters
// by hbar in place and adds the operator terms to m.hs. The terms accumulate on what m.hs already
// holds.
void hamil_anderson(State& s) {
  using namespace eq;
  auto& m = s.matmod;
  auto& rep = report();
  const Namelist nl =
      hsdetail::read_model_group(s, "para1",
                                 {{"eup", eup}, {"edown", edown}, {"uu", uu}, {"tupdn", tupdn},
                                  {"gx1", gx1}, {"gy1", gy1}, {"gz1", gz1}});
  if (!m.lspin3d) hsdetail::warn_unused(s, nl, {"gx1", "gy1", "gz1"}, hsdetail::no_spin_ops);
  // Saved before the division by hbar further down, so these copies stay in deck units.
  s.eparas.eup0 = at(s, eup);
  s.eparas.edown0 = at(s, edown);
  s.eparas.uu0 = at(s, uu);

  // Kondo quantities from the deck values.
  const double gam = m.dlwidth.allocated() ? std::max(m.dlwidth(1, 1), m.dlwidth(1, 2)) : 0.0;
  // delta is half the larger of the two widths, and zero when no widths are allocated; eps is the
  // lower of the two spin levels.
  const double delta = gam / 2.0, U = at(s, uu), eps = std::min(at(s, eup), at(s, edown));
  const double pref = std::sqrt(U * delta / 2.0);
  const double tsym = pref * std::exp(pi * delta / (2.0 * U) - pi * U / (8.0 * delta));
  const double tba = pref * std::exp(pi * eps * (eps + U) / (2.0 * U * delta));
  const double x = -pi * eps * (eps + U) / (2.0 * U * delta);
  // At the symmetric point eps = -U/2, x becomes pi U / (8 delta) and pi2_16 / x becomes pi delta
  // / (2U), so tba2 agrees with tsym there.
  const double tba2 = pref * std::exp(-x + pi2_16 / x);
  const double dev = eps + U / 2.0;
  // em and ep reduce to eps and eps + U, the distances that set the coupling rhoj. For eps = -1, U
  // = 2 and delta = 0.2 they are -1 and 1, and rhoj is about 0.255.
  const double em = dev - U / 2.0, ep = dev + U / 2.0;
  const double rhoj = (2.0 * delta / pi) * (1.0 / std::abs(em) + 1.0 / std::abs(ep));
  const double th = 0.182 * U * std::sqrt(rhoj) * std::exp(-1.0 / rhoj);
  s.eparas.tkondo = th * std::exp(pi2_16 * rhoj);

  // Renormalised level: eps* = eps - (Delta/pi) ln(-U/eps*).
  double estar = eps;
  // Fixed-point iteration from the bare level. With eps = -1, U = 2 and delta/pi = 0.1 the first
  // steps give -1.0693 and -1.0626. If the logarithm's argument turns negative the result is NaN,
  // the comparison stays false, and found is still false after 1000 passes.
  bool found = false;
  for (int it = 0; it < 1000; ++it) {
    const double next = eps - (delta / pi) * std::log(-U / estar);
    const bool done = std::abs(next - estar) <= 1e-4;
    estar = next;
    if (done) {
      found = true;
      break;
    }
  }
  double tasym = 0.0;
  if (found) {
    // k measures the asymmetry: it vanishes when eps and eps + U are equally far from zero, and rj
    // is then rhoj.
    const double k = (delta / (2.0 * pi)) * (1.0 / std::abs(eps) - 1.0 / std::abs(eps + U));
    const double rj = rhoj / (1.0 + (pi * k) * (pi * k));
    tasym = 0.182 * std::abs(estar) * std::sqrt(rj) * std::exp(-1.0 / rj);
  }

  // An estimate that the parameters leave without a value (a level at -0,
  // U = 0, no coupling) is said to be undefined rather than printed as
  // Infinity or NaN.
  auto estimate = [&rep](const std::string& label, double v) {
    if (std::isfinite(v))
      rep.w(label, v);
    else
      rep.w(label + "undefined");
  };
  if (m.lprths) {
    rep.blank();
    rep.w(" parameters for Hamiltonian ");
    rep.f("('   eup = ', f14.8, 2x, ' edown = ', f14.8, 2x, ' U = ', f14.8, 2x)", at(s, eup),
          at(s, edown), at(s, uu));
    if (std::abs(at(s, tupdn)) >= 1e-9)
      rep.f("(' tupdn = ', f14.8, 2x, ' spin-flip mechanism is invoked ')", at(s, tupdn));
    rep.blank();
    estimate(" Bethe Ansatz Kondo temperature, T_K (energy unit) = ", tba);
    estimate("   With the additional exponent, T_K (energy unit) = ", tba2);
    // The symmetric formula holds only with both levels at -U/2, such as eup = edown = -1 with U =
    // 2, so it is printed only then.
    if (std::abs(2.0 * at(s, eup) + U) <= 1e-12 && std::abs(2.0 * at(s, edown) + U) <= 1e-12) {
      rep.blank();
      estimate(" Symmetric Anderson Kondo temperature              = ", tsym);
    }
    rep.flush();
    rep.blank();
    estimate(" Haldane's expression for Kondo temperature        = ", th);
    estimate("   With the additional exponent, T_K (energy unit) = ", s.eparas.tkondo);
    rep.flush();
    estimate("calchs: deviation from p-h symmetry = ", dev / U);
    if (found) {
      estimate("calchs: renormalized dot energy = ", estar);
      rep.blank();
      estimate(" Asymmetric Anderson Kondo temperature             = ", tasym);
      rep.flush();
    } else {
      rep.w("calchs: failed to find renormalized edot ");
    }
  }

  // Must stay after the estimates and the printout, which need deck units.
  for (int f : {uu, eup, edown, tupdn}) at(s, f) /= hbar;
  Z2 nu, nd, au, ad, x2;
  fock::nop(s, 1, 1, nu);
  fock::nop(s, 1, 2, nd);
  fock::aop(s, 1, 1, au);
  fock::aop(s, 1, 2, ad);
  fock::ensure(x2, s.info1.nrho);
  fock::axpy(at(s, eup), nu, m.hs);
  fock::axpy(at(s, edown), nd, m.hs);
  fock::gemm('N', 'N', at(s, uu), nu, nd, 1.0, m.hs);
  // x2 receives only one direction of the spin flip; adding it together with its adjoint keeps
  // m.hs Hermitian.
  fock::gemm('C', 'N', at(s, tupdn), au, ad, 0.0, x2);
  fock::add_plus_adjoint(x2, m.hs);

  if (m.lspin3d &&
      (std::abs(at(s, gx1)) > 1e-12 || std::abs(at(s, gy1)) > 1e-12 || std::abs(at(s, gz1)) > 1e-12)) {
    // The field is divided by hbar only inside this branch, which is why the printout below
    // multiplies it back.
    for (int f : {gx1, gy1, gz1}) at(s, f) /= hbar;
    Z2 sk;
    const struct { int f, k; } terms[3] = {{gz1, 3}, {gx1, 1}, {gy1, 2}};
    for (const auto& t : terms) {
      // Components at or below the threshold are skipped one by one, so a field along z alone
      // builds a single spin operator. In terms, k is 1, 2, 3 for x, y, z.
      if (!(std::abs(at(s, t.f)) > 1e-12)) continue;
      hsdetail::sop(s, t.k, 1, sk);
      fock::axpy(at(s, t.f), sk, m.hs);
    }
    if (m.lprths) {
      rep.w("calchs: spin-field interaction (gx*Sx + gy*Sy + gz*Sz) included ");
      rep.f("(' gx = ', f14.8, 2x, ' gy = ', f14.8, 2x, ' gz = ', f14.8, 2x)", at(s, gx1) * hbar,
            at(s, gy1) * hbar, at(s, gz1) * hbar);
    }
  }
}

}  // namespace tirk
