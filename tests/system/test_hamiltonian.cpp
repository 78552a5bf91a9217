// System Hamiltonians of every model against physics they must obey:
// Hermiticity, particle-number conservation, and spectra computed here from
// the model's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/report_lines.hpp"
#include "system/hamiltonian.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// Both functions may be null. Without prepare no switch is set, and without check the model is
// tested only for Hermiticity and particle-number conservation.
struct ModelCase {
  const char* name;
  int norbs, nspin;
  std::string deck;
  std::function<void(State&)> prepare;  // switches before the operators are built
  std::function<void(const Z2&)> check;  // physics of hs (internal units)
};

// The density matrix passed to calchs is zero, so the result depends on the deck and the switches
// alone. The caller gets a clone, separate from the matrix held in the state.
Z2 build_hs(State& s) {
  Z2 rho;
  rho.allocate(s.info1.nrho, s.info1.nrho);
  ReportCapture cap;
  calchs(s, rho);
  return s.matmod.hs.clone();
}

// Expected energies are written in the deck's unit, as in the decks themselves, and divided by
// kHbar to match hs.
std::vector<double> scaled(std::vector<double> v) {
  for (auto& x : v) x /= kHbar;
  return v;
}

// Every sum of a subset of the one-particle levels: the spectrum of a
// non-interacting Fock space.
std::vector<double> free_spectrum(const std::vector<double>& eps) {
  std::vector<double> out;
  // Bit k of mask says whether level k is filled, so n levels give 2^n energies, starting with 0
  // for the empty state. They come in mask order, not sorted.
  for (unsigned mask = 0; mask < (1u << eps.size()); ++mask) {
    double e = 0.0;
    for (size_t k = 0; k < eps.size(); ++k)
      if (mask >> k & 1) e += eps[k];
    out.push_back(e);
  }
  return out;
}

// State numbers count from 1, as in hs. The eigenvalues of the block belong to the full spectrum
// only if its states do not couple to states left out.
Z2 block(const Z2& h, std::initializer_list<int> states) {
  std::vector<int> idx(states);
  Z2 b;
  b.allocate(idx.size(), idx.size());
  for (size_t j = 0; j < idx.size(); ++j)
    for (size_t i = 0; i < idx.size(); ++i) b(i + 1, j + 1) = h(idx[i], idx[j]);
  return b;
}

const double pi = 3.14159265358979323846;

std::vector<ModelCase> model_cases() {
  std::vector<ModelCase> c;
  c.push_back({"single level", 1, 1, "&para2 edot = 0.7 /", nullptr, [](const Z2& h) {
                 expect_spectrum(eigenvalues(h), scaled({0.0, 0.7}));
               }});
  c.push_back({"two levels with phase hopping", 2, 1,
               "&para3 engy01 = 0.1, engy02 = -0.4, u12 = 0.9, t12 = 0.3, phi12 = 1.5707963267948966 /",
               nullptr, [](const Z2& h) {
                 // one-particle block [[e1, t e^{i phi}], [t e^{-i phi}, e2]]
                 const double e1 = 0.1, e2 = -0.4, t = 0.3, u = 0.9;
                 // The phase of the hopping drops out of the spectrum, so only t enters. Here m =
                 // -0.15 and r = 0.3905, which puts the one-particle levels at -0.5405 and 0.2405.
                 const double m = (e1 + e2) / 2, r = std::hypot((e1 - e2) / 2, t);
                 expect_spectrum(eigenvalues(h), scaled({0.0, m - r, m + r, e1 + e2 + u}));
               }});
  // The levels are 0.2 + 1.0 = 1.2 and 0.2 - 0.5 = -0.3 twice. On a ring of three the sign of the
  // hopping matters: the opposite sign would give -0.8 and 0.7 twice, so this case also fixes the
  // sign.
  c.push_back({"three levels", 3, 1,
               "&sys3level engy01 = 0.2, engy02 = 0.2, engy03 = 0.2, t12 = 0.5, t23 = 0.5, "
               "t13 = 0.5 /",
               nullptr, [](const Z2& h) {
                 // ring of three equal hoppings: e + 2t, e - t (twice)
                 expect_spectrum(eigenvalues(h), scaled(free_spectrum({1.2, -0.3, -0.3})));
               }});
  c.push_back({"Anderson impurity", 1, 2, "&para1 eup = -0.3, edown = -0.2, uu = 1.1 /", nullptr,
               [](const Z2& h) {
                 expect_spectrum(eigenvalues(h), scaled({0.0, -0.3, -0.2, -0.3 - 0.2 + 1.1}));
               }});
  c.push_back({"Anderson impurity with spin flip and spin field", 1, 2,
               "&para1 eup = -0.3, edown = -0.2, uu = 1.1, tupdn = 0.05, gz1 = 0.02 /", nullptr,
               [](const Z2& h) {
                 // singly occupied: [[eup + gz/2, t], [t, edown - gz/2]]
                 const double a = -0.3 + 0.01, b = -0.2 - 0.01, t = 0.05;
                 // With a = -0.29 and b = -0.21 the pair lies at -0.25 -+ 0.064, that is -0.314
                 // and -0.186.
                 const double m = (a + b) / 2, r = std::hypot((a - b) / 2, t);
                 expect_spectrum(sector_eigenvalues(h, 1), scaled({m - r, m + r}));
                 // The spins cancel in the doubly occupied state, so neither the field nor the
                 // flip acts: -0.3 - 0.2 + 1.1 = 0.6.
                 expect_spectrum(sector_eigenvalues(h, 2), scaled({0.6}));
               }});
  c.push_back({"Hubbard chain without interaction", 3, 2,
               "&para_hubbard lhubbard = T, edot = -0.1, vcoup = 0.4 /", nullptr, [](const Z2& h) {
                 // An open chain of three sites has the levels -0.1 + 0.8 cos(k pi / 4), about
                 // 0.466, -0.1 and -0.666. Each appears once per spin, so the six levels give all
                 // 64 energies.
                 std::vector<double> eps;
                 for (int sp = 0; sp < 2; ++sp)
                   for (int k = 1; k <= 3; ++k) eps.push_back(-0.1 + 2 * 0.4 * std::cos(k * pi / 4));
                 expect_spectrum(eigenvalues(h), scaled(free_spectrum(eps)), 1e-9);
               }});
  c.push_back({"two-site Hubbard at half filling", 2, 2,
               "&para_hubbard lhubbard = T, edot = -0.5, vcoup = 0.3, uu = 1.0 /", nullptr,
               [](const Z2& h) {
                 const double e = -0.5, t = 0.3, u = 1.0;
                 const auto w = sector_eigenvalues(h, 2);
                 // Only the lowest two-electron energy is compared, so w must be in ascending
                 // order. With these numbers it is -1 + (1 - 1.562) / 2 = -1.281.
                 EXPECT_NEAR(w[0] * kHbar, 2 * e + (u - std::sqrt(u * u + 16 * t * t)) / 2, 1e-12);
               }});
  c.push_back({"Hubbard levels per spin", 1, 2,
               "&para_hubbard lhubbard = T, lspindiff = T, eup = 0.1, edown = 0.3, uu = 2.0 /",
               nullptr, [](const Z2& h) {
                 expect_spectrum(eigenvalues(h), scaled({0.0, 0.1, 0.3, 2.4}));
               }});
  c.push_back({"two orbitals: singlet-triplet splitting", 2, 2,
               "&para4 e1up = -1, e1down = -1, e2up = -1, e2down = -1, uu1 = 3, uu2 = 3, "
               "u12 = 0.5, j12 = 0.2 /",
               nullptr, [](const Z2& h) {
                 // The four states have one electron in each orbital, so base is the two levels
                 // plus u12. The exchange j12 S1.S2 then adds -3/4 * 0.2 = -0.15 for the singlet
                 // and 1/4 * 0.2 = 0.05 for each triplet state.
                 const double base = -2 + 0.5;
                 expect_spectrum(eigenvalues(block(h, {6, 7, 10, 11})),
                                 scaled({base - 0.15, base + 0.05, base + 0.05, base + 0.05}));
               }});
  // The check covers only the size of the one-electron sector, two orbitals times two spins.
  // Hermiticity itself is tested for each model in ModelTable.
  c.push_back({"two orbitals: hopping keeps Hermiticity", 2, 2,
               "&para4 e1up = 0.1, e2down = -0.2, t12 = 0.35, u12 = 0.4, gx1 = 0.03, gy2 = 0.02 /",
               nullptr, [](const Z2& h) {
                 // one electron: levels of the hopping pair per spin plus spin fields
                 EXPECT_EQ(sector_eigenvalues(h, 1).size(), 4u);
               }});
  c.push_back({"two orbitals: Zeeman splitting of a 3-D field", 2, 2,
               "3d magnetic field\n 0.3, -0.4, 1.2\n",
               [](State& s) { s.matmod.lbfield3d = true; },
               [](const Z2& h) {
                 // The field has length sqrt(1.69) = 1.3, so a single spin shifts by 0.65 up or
                 // down whatever the direction of the field.
                 const double b = std::sqrt(0.09 + 0.16 + 1.44) / 2;  // |B|/2 per single spin
                 std::vector<double> want;
                 // Here q counts from 0 and holds two bits per orbital. Empty (0) and doubly
                 // occupied (3) orbitals have no spin and add nothing; two spins along the field
                 // give -1.3.
                 for (int q = 0; q < 16; ++q) {
                   double e = 0;
                   for (int o = 0; o < 2; ++o) {
                     const int occ = (q >> (2 * o)) & 3;
                     if (occ == 1) e -= b;  // up along the field
                     if (occ == 2) e += b;
                   }
                   want.push_back(e);
                 }
                 expect_spectrum(eigenvalues(h), scaled(want));
               }});
  c.push_back({"two orbitals: zero-field splitting of the S = 1 triplet", 2, 2, "",
               [](State& s) {
                 s.matmod.lzfs = true;
                 s.matmod.d_xx = 0.1;
                 s.matmod.d_yy = -0.25;
                 s.matmod.d_zz = 0.4;
               },
               [](const Z2& h) {
                 // For S = 1 each Cartesian state has zero square for one spin component and 1 for
                 // the other two, so its energy is the sum of two of the constants: 0.15, 0.5 and
                 // -0.15. The singlet stays at 0.
                 const double dx = 0.1, dy = -0.25, dz = 0.4;
                 expect_spectrum(eigenvalues(block(h, {6, 7, 10, 11})),
                                 scaled({0.0, dy + dz, dx + dz, dx + dy}));
               }});
  // No closed form is given for this mix of hopping, exchange and fields, so only the general
  // checks apply.
  c.push_back({"three orbitals", 3, 2,
               "&para5 e1up = -0.2, e2up = 0.1, e3up = 0.3, e1down = -0.1, e3down = 0.2, u12 = 0.5, "
               "uu1 = 1, uu2 = 1.2, uu3 = 0.7, t13 = 0.15, t23 = -0.1, j13 = 0.5, j23 = -0.2, "
               "gz1 = 0.01, gz2 = 0.02 /",
               nullptr, nullptr});
  c.push_back({"four orbitals: zero-field splitting of the second centre", 4, 2,
               "&para5 gz2 = 0.3 /",
               [](State& s) {
                 s.matmod.lzfs = true;
                 s.matmod.d_zz_2 = 0.2;
               },
               [](const Z2& h) {
                 // gz2 (Sz3 + Sz4) + dzz2 (Sz3 + Sz4)^2: diagonal in the basis
                 double dev = 0;
                 // State numbers start at 1, hence q - 1 before the bits are taken; o = 2 and 3
                 // pick the third and fourth orbitals. State 81 has both of them spin up, so m = 1
                 // and the energy is 0.3 + 0.2 = 0.5.
                 for (int q = 1; q <= 256; ++q) {
                   double m = 0;
                   for (int o = 2; o < 4; ++o) {
                     const int occ = ((q - 1) >> (2 * o)) & 3;
                     m += occ == 1 ? 0.5 : occ == 2 ? -0.5 : 0.0;
                   }
                   dev = std::max(dev, std::abs(h(q, q).real() * kHbar - (0.3 * m + 0.2 * m * m)));
                 }
                 EXPECT_LT(dev, 1e-12);
               }});
  // In the edot lines the first index runs over the two spins and the second over the three
  // orbitals. Commas and blanks are mixed as separators on purpose of the same list, and both must
  // be accepted.
  c.push_back({"term list", 3, 2,
               "$hamil_sys lgenhs = T $end\n hsys terms follow\n edot 1 1 -0.1\n edot 2 1 -0.1\n"
               " edot 1 2 -0.1\n edot 2 2 -0.1\n edot 1, 3, -0.1\n edot 2 3 -0.1\n ecoup 1 2 1 0.4\n"
               " ecoup 2 2 1 0.4\n ecoup 1 3 2 0.4\n ecoup 2 3 2 0.4\n udot 1 1 1.3\n udot 1 2 1.3\n"
               " udot 1 3 1.3\n end\n",
               nullptr, [](const Z2& h) {
                 // the same chain from the Hubbard builder
                 State r;
                 build_system(r, 3, 2, "&para_hubbard lhubbard = T, edot = -0.1, vcoup = 0.4, "
                                       "uu = 1.3 /");
                 const Z2 ref = build_hs(r);
                 double d = 0;
                 // Comparing element by element is stricter than comparing spectra, since it also
                 // catches a wrong hopping sign or order of states. Both matrices are in internal
                 // units, so nothing is scaled.
                 for (int64_t k = 0; k < ref.size(); ++k) d = std::max(d, std::abs(ref.data()[k] - h.data()[k]));
                 EXPECT_LT(d, 1e-13);
               }});
  return c;
}

TEST(SystemHamiltonian, ModelTable) {
  for (const auto& mc : model_cases()) {
    SCOPED_TRACE(mc.name);
    State s;
    s.deck = Deck::from_string(mc.deck);
    // The switches must be set before build_system, because the operators are built there.
    if (mc.prepare) mc.prepare(s);
    build_system(s, mc.norbs, mc.nspin, mc.deck, true);
    const Z2 h = build_hs(s);
    EXPECT_LT(hermiticity_defect(h), 1e-14);
    // Elements between states of different particle number must be exactly zero, so no rounding is
    // allowed for, unlike in the Hermiticity test.
    EXPECT_EQ(number_mixing(h), 0.0);
    if (mc.check) mc.check(h);
  }
}

}  // namespace
}  // namespace tirk
