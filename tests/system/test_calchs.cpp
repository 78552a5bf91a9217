// The Hamiltonian driver: parameter lines digit for digit, the switches of
// hamil_sys, the Hartree-Fock mean field, the projection and the refusals.
#include <gtest/gtest.h>

#include "support/report_lines.hpp"
#include "system/engyqd.hpp"
#include "system/hamiltonian.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// Runs calchs with a zero density matrix and returns what it printed. A mean-field build through
// this helper would thus see empty orbitals. The State keeps its Hamiltonian and switches, so
// repeated calls test what a later build does.
std::string build_report(State& s, bool print = true) {
  Z2 rho;
  rho.allocate(s.info1.nrho, s.info1.nrho);
  s.matmod.lprths = print;
  ReportCapture cap;
  calchs(s, rho);
  return cap.str();
}

// Matches a complete line, trailing blanks included, so a correct beginning is not enough. The
// leading newline also means that the first line of the output cannot be found this way.
void expect_has(const std::string& out, const std::string& line) {
  EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << "missing: [" << line << "]\n" << out;
}

TEST(Calchs, ParameterLinesOfEachModel) {
  // The lines are those that must appear for the deck; their order and any further output are not
  // checked.
  struct Case {
    int norbs, nspin;
    std::string deck;
    std::vector<std::string> lines;  // reference lines of the Fortran formats
  };
  // Numbers in the fixed formats carry eight decimals, so phi12 = 1.5707963267948966 appears as
  // 1.57079633. The sign of the exchange picks the wording: -0.3 is reported as ferromagnetic and
  // 0.5 as antiferromagnetic. The three-orbital case expects the spin-field lines even though both
  // fields are zero.
  const std::vector<Case> cases = {
      {2, 1, "&para3 engy01 = 0.1, engy02 = -0.4, u12 = 0.9, t12 = 0.3, phi12 = 1.5707963267948966 /",
       {" e01 =     0.10000000   e02 =    -0.40000000   u12 =     0.90000000   t12 =     0.30000000 "
        "phi12 =     1.57079633"}},
      {3, 1, "&sys3level engy01 = 0.2, engy02 = 0.2, engy03 = 0.2, t12 = 0.5, t23 = 0.5, t13 = 0.5 /",
       {" e01 =     0.20000000   e02 =     0.20000000   e03 =     0.20000000 t12 =     0.50000000   "
        "t23 =     0.50000000   t13 =     0.50000000"}},
      {1, 2, "&para1 eup = -0.3, edown = -0.1, uu = 1.0, tupdn = 0.05, gz1 = 0.02 /",
       {"   eup =    -0.30000000   edown =    -0.10000000   U =     1.00000000",
        " tupdn =     0.05000000   spin-flip mechanism is invoked ",
        list_directed(out_values("calchs: spin-field interaction (gx*Sx + gy*Sy + gz*Sz) included ")),
        " gx =     0.00000000   gy =     0.00000000   gz =     0.02000000"}},
      {2, 2, "&para4 e1up = -1, e1down = -1, e2up = -1, e2down = -1, u12 = 0.5, uu1 = 3, uu2 = 3, "
             "j12 = -0.3, gz1 = 0.01, gz2 = 0.02 /",
       {"  e1up =    -1.00000000   e1down =    -1.00000000   e2up =    -1.00000000   e2down =    -1.00000000",
        "   u12 =     0.50000000      t12 =     0.00000000    uu1 =     3.00000000      uu2 =     3.00000000",
        list_directed(out_values("calchs: Heisenberg coupling (J12 * S1.S2) is invoked ")),
        list_directed(out_values("calchs: ferromagnetic coupling J12 = ", -0.3)),
        list_directed(out_values("calchs: spin-field interaction (gz1 * Sz1 + gz2 * Sz2) included ")),
        "   gz1 =     0.01000000      gz2 =     0.02000000"}},
      {3, 2, "&para5 e1up = -1, e1down = -1, e2up = -1, e2down = -1, e3up = 0.3, e3down = 0.2, "
             "u12 = 0.5, t13 = 0.15, t23 = -0.1, uu1 = 1, uu2 = 1.2, uu3 = 0.7, j13 = 0.5 /",
       {"  e1up =    -1.00000000   e1down =    -1.00000000   e2up =    -1.00000000   e2down =    -1.00000000",
        "  e3up =     0.30000000   e3down =     0.20000000",
        "  u12 =     0.50000000    t13 =     0.15000000    t23 =    -0.10000000",
        "  uu1 =     1.00000000    uu2 =     1.20000000    uu3 =     0.70000000",
        list_directed(out_values("calchs: antiferromagnetic coupling J13 = ", 0.5)),
        list_directed(out_values("calchs: spin-field interaction (gz1 * Sz1 + gz2 * Sz2) included ")),
        "   gz1 =     0.00000000      gz2 =     0.00000000"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    State s;
    // The default spin3d leaves the spin operators built for the two-spin cases, which their
    // exchange and field terms need.
    build_system(s, c.norbs, c.nspin, c.deck);
    const std::string out = build_report(s);
    expect_has(out, list_directed(out_values(" parameters for Hamiltonian ")));
    for (const auto& l : c.lines) expect_has(out, l);
    expect_has(out, list_directed(out_values("calchs: real part of equilibrium Hamiltonian ")));
    // None of these decks sets fixdot, so this line also fixes its default as true.
    expect_has(out, list_directed(out_values(
                        "calchs: fixdot=TRUE The system Hamiltonian is fixed during time evolution ")));
    // calchs switches the print flag off after the first report, which keeps later builds in a run
    // quiet.
    EXPECT_FALSE(s.matmod.lprths);
    // A later build prints nothing.
    EXPECT_EQ(build_report(s, false), "");
  }
}

TEST(Calchs, KondoEstimatesOfTheAndersonImpurity) {
  State s;
  build_system(s, 1, 2, "&para1 eup = -0.5, edown = -0.5, uu = 1.0 /");
  s.matmod.dlwidth.allocate(1, 2);
  // Both spins have linewidth 0.2, and the formula below takes half of it, 0.1. With 2 * (-0.5) +
  // 1.0 = 0 the level is particle-hole symmetric, the case in which the symmetric estimate is
  // printed.
  s.matmod.dlwidth(1, 1) = s.matmod.dlwidth(1, 2) = 0.2;
  const std::string out = build_report(s);
  // Particle-hole symmetric: T_BA' equals T_sym = sqrt(U D/2) exp(pi D/2U - pi U/8D).
  const double d = 0.1, u = 1.0, pi = 3.14159265358979323846;
  // The value is sqrt(0.05) * exp(0.157 - 3.927), about 0.00516.
  const double tsym = std::sqrt(u * d / 2) * std::exp(pi * d / (2 * u) - pi * u / (8 * d));
  const auto pos = out.find(" Symmetric Anderson Kondo temperature              = ");
  ASSERT_NE(pos, std::string::npos) << out;
  // 53 is the length of the label searched for above, so the number is read from just behind the
  // equals sign; a change of the label needs a new offset. The tolerance is relative because the
  // temperature is small.
  EXPECT_NEAR(std::stod(out.substr(pos + 53)), tsym, 1e-12 * tsym);
  expect_has(out, list_directed(out_values("calchs: deviation from p-h symmetry = ", 0.0)));
  // These copies hold the deck values as given, whereas hs holds energies divided by hbar.
  EXPECT_EQ(s.eparas.eup0, -0.5);
  EXPECT_EQ(s.eparas.uu0, 1.0);
  // Zeeman-split, asymmetric level (eps = min(eup, edown) = -0.4, U = 1.2,
  // Gamma = the larger linewidth 0.3): every estimate against values worked
  // out by hand from the Bethe-Ansatz and Haldane expressions and the
  // fixed point eps* = eps - (Delta/pi) ln(-U/eps*).
  State z;
  build_system(z, 1, 2, "&para1 eup = -0.3, edown = -0.4, uu = 1.2 /");
  z.matmod.dlwidth.allocate(1, 2);
  z.matmod.dlwidth(1, 1) = 0.25;
  z.matmod.dlwidth(1, 2) = 0.3;
  const std::string oz = build_report(z);
  // Returns the number following a label, or 0 after recording a failure when the label is absent.
  // The start position matters because the additional-exponent label occurs after both the
  // Bethe-Ansatz and the Haldane estimate.
  auto after = [&](const std::string& label, size_t from = 0) {
    const auto p = oz.find(label, from);
    EXPECT_NE(p, std::string::npos) << label << "\n" << oz;
    return p == std::string::npos ? 0.0 : std::stod(oz.substr(p + label.size()));
  };
  const std::string extra = "   With the additional exponent, T_K (energy unit) = ";
  EXPECT_NEAR(after(" Bethe Ansatz Kondo temperature, T_K (energy unit) = "), 0.018379863152912977, 1e-15);
  EXPECT_NEAR(after(extra), 0.022923186401132788, 1e-15);
  EXPECT_NEAR(after(" Haldane's expression for Kondo temperature        = "), 0.0080070949355007907, 1e-15);
  // Starting at the Haldane line skips the earlier Bethe-Ansatz entry. The additional exponent
  // multiplies both estimates by the same factor, about 1.247.
  EXPECT_NEAR(after(extra, oz.find("Haldane")), 0.0099863708565730448, 1e-15);
  // Of the printed estimates, the State keeps Haldane's with the additional exponent.
  EXPECT_NEAR(z.eparas.tkondo, 0.0099863708565730448, 1e-15);
  // The numbers are (-0.4 + 1.2 / 2) / 1.2, the distance of the level from -U/2 in units of U.
  EXPECT_NEAR(after("calchs: deviation from p-h symmetry = "), 0.2 / 1.2, 1e-15);
  // This reference depends on where the iteration stops: putting it back into the fixed-point
  // equation gives about -0.447137, a change of 7e-6. A different stopping rule would therefore
  // shift the expected value, and with it the temperature checked next.
  EXPECT_NEAR(after("calchs: renormalized dot energy = "), -0.44712955664722454, 1e-13);
  EXPECT_NEAR(after(" Asymmetric Anderson Kondo temperature             = "), 0.0028984628477358196, 1e-15);
  // The search is case-sensitive, so the capital S does not match inside the Asymmetric label
  // printed for this level.
  EXPECT_EQ(oz.find("Symmetric Anderson"), std::string::npos);
  // A level above the Fermi level: the renormalised level is not found.
  State a;
  // With a positive level the logarithm of -U/eps has a negative argument, so the renormalisation
  // has no real starting point.
  build_system(a, 1, 2, "&para1 eup = 0.2, edown = 0.2, uu = 1.0 /");
  a.matmod.dlwidth.allocate(1, 2);
  a.matmod.dlwidth(1, 1) = 0.2;
  const std::string o2 = build_report(a);
  expect_has(o2, list_directed(out_values("calchs: failed to find renormalized edot ")));
  EXPECT_EQ(o2.find("Symmetric Anderson"), std::string::npos);
}

TEST(Calchs, FixedHamiltonianAndSwitchOrder) {
  State s;
  build_system(s, 1, 2, "&hamil_sys lfixhs = T /\n&para1 eup = 0.1, fixdot = F /");
  build_report(s, false);
  EXPECT_FALSE(s.eparat.fixdot);  // the model group read afterwards wins
  // A marker value that a rebuild would overwrite. It survives the second call, which shows that
  // lfixhs stops calchs from rebuilding even though fixdot ended up false.
  s.matmod.hs(1, 1) = 42.0;
  s.matmod.lprths = true;
  EXPECT_EQ(build_report(s), "");
  EXPECT_EQ(s.matmod.hs(1, 1), cplx(42.0));
  EXPECT_FALSE(s.matmod.lprths);

  // Term list and Hubbard model both asked: the term list is used.
  State t;
  build_system(t, 1, 1, "&para_hubbard lhubbard = T, edot = 5 /\n&hamil_sys lgenhs = T /\nhsys\nedot 1 1 2.0\n\n");
  build_report(t, false);
  // The term's 2.0 decides, not the Hubbard level 5: hs(2,2) = 2.0 / 0.658211928 = 3.0385.
  EXPECT_NEAR(t.matmod.hs(2, 2).real(), 2.0 / kHbar, 1e-14);
  EXPECT_EQ(t.matmod.hs(1, 1), cplx(0.0));
}

TEST(Calchs, HartreeFockMeanFieldFollowsTheDensityMatrix) {
  State s;
  build_system(s, 2, 2, "&para_hubbard lhubbard = T, lhf = T, edot = -0.2, uu = 1.5, vcoup = 0.1 /");
  Z2 rho;
  rho.allocate(16, 16);
  // Orbital 1 spin down occupied with weight 0.3 (state 3), otherwise empty.
  rho(3, 3) = 0.3;
  // The weights 0.7 and 0.3 add up to 1, so the density matrix has unit trace.
  rho(1, 1) = 0.7;
  ReportCapture cap;
  calchs(s, rho);
  // Level of orbital 1 spin up: state 2 (only that mode occupied).
  EXPECT_NEAR(s.matmod.hs(2, 2).real() * kHbar, -0.2 + 0.3 * 1.5, 1e-12);
  // An electron is shifted by the opposite spin's occupation on its own orbital. State 3 is the
  // down electron itself and sees no up electron; state 5 sits on the empty orbital 2. Both stay
  // at -0.2.
  EXPECT_NEAR(s.matmod.hs(3, 3).real() * kHbar, -0.2, 1e-12);
  EXPECT_NEAR(s.matmod.hs(5, 5).real() * kHbar, -0.2, 1e-12);
  EXPECT_LT(hermiticity_defect(s.matmod.hs), 1e-15);
  // Parameter lines on the first build although the print switch is off.
  EXPECT_EQ(cap.str().rfind(report_line(false, "calchs: Hubbard model Hamiltonian is used, parameters are "), 0), 0u);
  expect_has(cap.str(), list_directed(out_values("calchs: edot   = ", -0.2)));
  // Spin-symmetrised mean field: both spins see the average 0.15.
  State y;
  build_system(y, 2, 2,
               "&para_hubbard lhubbard = T, lhf = T, lspinsymm = T, edot = -0.2, uu = 1.5 /");
  ReportCapture c2;
  calchs(y, rho);
  // The expected 0.025 holds just level plus shift: no constant -U<n_up><n_down> is added, which
  // would otherwise lower it by 1.5 * 0.15 * 0.15 = 0.034.
  EXPECT_NEAR(y.matmod.hs(2, 2).real() * kHbar, -0.2 + 0.15 * 1.5, 1e-12);
  EXPECT_NEAR(y.matmod.hs(3, 3).real() * kHbar, -0.2 + 0.15 * 1.5, 1e-12);
  // Orbital-symmetrised: orbitals 1 and 2 share the average down occupation.
  State o;
  build_system(o, 2, 2, "&para_hubbard lhubbard = T, lhf = T, lorbsymm = T, edot = -0.2, uu = 1.5 /");
  ReportCapture c3;
  calchs(o, rho);
  // The down occupation averaged over the orbitals is (0.3 + 0) / 2 = 0.15. The spins stay
  // separate here, so up levels move on both orbitals and down levels do not.
  EXPECT_NEAR(o.matmod.hs(2, 2).real() * kHbar, -0.2 + 0.15 * 1.5, 1e-12);  // orbital 1 up
  EXPECT_NEAR(o.matmod.hs(5, 5).real() * kHbar, -0.2 + 0.15 * 1.5, 1e-12);  // orbital 2 up
  EXPECT_NEAR(o.matmod.hs(3, 3).real() * kHbar, -0.2, 1e-12);               // no up electron
}

TEST(Calchs, ProjectionOfTheHamiltonian) {
  State s;
  build_system(s, 1, 2, "&para1 eup = -0.3, edown = -0.1, uu = 1.0, tupdn = 0.2 /");
  s.matmod.cproj.allocate(4, 4);
  // The projector keeps the two singly occupied states and drops the empty and the doubly occupied
  // one.
  s.matmod.cproj(2, 2) = s.matmod.cproj(3, 3) = 1.0;
  s.projector.lcproj = s.projector.lprojh = true;
  const std::string out = build_report(s);
  expect_has(out, list_directed(out_values("calchs: projection P*H*P applied ")));
  // Without the projection this element would be (-0.3 - 0.1 + 1.0) / hbar; the spin flip between
  // the two kept states must survive unchanged.
  EXPECT_EQ(s.matmod.hs(4, 4), cplx(0.0));
  EXPECT_NEAR(s.matmod.hs(2, 3).real() * kHbar, 0.2, 1e-14);
}

TEST(Calchs, Refusals) {
  std::vector<Refusal> table;
  // Returns a closure that holds copies of its arguments, so it can sit in the table and run
  // later. Each run builds a fresh State, and no refusal can affect the next.
  auto call = [](int norbs, int nspin, std::string deck, bool spin3d = true) {
    return [=] {
      State s;
      build_system(s, norbs, nspin, deck, spin3d);
      Z2 rho;
      rho.allocate(s.info1.nrho, s.info1.nrho);
      calchs(s, rho);
    };
  };
  table.push_back({"lspindiff without two spins", call(2, 1, "&para_hubbard lhubbard = T, lspindiff = T /"),
                   report_line(false, "calchs: error! intrinsic input error for lspindiff=T case ")});
  table.push_back({"mean field with spin-dependent levels",
                   call(1, 2, "&para_hubbard lhubbard = T, lhf = T, lspindiff = T /"),
                   report_line(false, "calchs: error! lhf=T cannot be combined with lspindiff=T ") +
                       report_line(false, "calchs: the mean field puts every level at edot; drop lspindiff or lhf ")});
  table.push_back({"spin terms of three orbitals without spin operators",
                   call(3, 2, "&para5 gz1 = 0.1 /", false),
                   report_line(false, "calchs: error! z field, 3d magnetic field or zero-field splitting requested ") +
                       report_line(false, "calchs: with lspin3d=F: the spin operators are not built; set lspin3d=T ")});
  const std::string head = report_line(true, "genhs: start reading parameters for system Hamiltonian");
  // Wraps one term line into a complete term-list deck, so a case differs from the others by that
  // line and the system size.
  auto term = [&](int norbs, int nspin, const std::string& line) {
    return call(norbs, nspin, "&hamil_sys lgenhs = T /\nhsys\n" + line + "\n");
  };
  // The reader echoes the deck line padded with blanks to 120 characters before it checks the
  // numbers, so the echo stands between the heading and the error message.
  auto echo = [](const std::string& line) {
    std::string t = line;
    t.resize(120, ' ');
    return t + "\n";
  };
  struct T {
    const char* what;
    int norbs, nspin;
    std::string line, msg;
  };
  // The order of two orbital indices is checked before their range. The range cases for ecoup and
  // ucoup therefore use pairs in the right order, 2 and -1 or 3 and 0, to get past the first
  // check.
  const std::vector<T> terms = {
      {"edot spin out of range", 2, 1, "edot 2 1 0.5",
       report_line(false, "genhs: error! ispin, nspin, iorbs, norbs", 2, 1, 1, 2)},
      {"edot orbital below 1", 2, 1, "edot 1 0 0.5",
       report_line(false, "genhs: error! ispin, nspin, iorbs, norbs", 1, 1, 0, 2)},
      {"ecoup order", 2, 1, "ecoup 1 1 2 1.0",
       report_line(false, "genhs: error! iorbs > jorbs is required for ecoup", 1, 2)},
      {"ecoup index below 1", 2, 1, "ecoup 1 2 -1 1.0",
       report_line(false, "genhs: error! ispin, nspin, iorbs, jorbs, norbs", 1, 1, 2, -1, 2)},
      {"udot itype", 1, 2, "udot 2 1 1.0",
       report_line(false, "genhs: error! unknown itype (0 for Coulomb and 1 for Hubbard)", 2)},
      {"udot orbital", 1, 2, "udot 0 3 1.0", report_line(false, "genhs: error! iorbs, norbs", 3, 1)},
      {"ucoup order", 2, 2, "ucoup 0 1 2 1.0",
       report_line(false, "genhs: error! iorbs > jorbs is required for ucoup", 1, 2)},
      {"ucoup orbital", 2, 2, "ucoup 0 3 0 1.0", report_line(false, "genhs: error! iorbs, jorbs, norbs", 3, 0, 2)},
  };
  for (const auto& t : terms)
    table.push_back({t.what, term(t.norbs, t.nspin, t.line), head + echo(t.line) + t.msg});
  expect_refusals(table);
}

TEST(Calchs, TermListEndsAtAnUnreadableLineWithAWarning) {
  State s;
  // The fourth deck line lacks its value and ends the list. The valid fifth line is not read, so
  // the level stays at 2.0 instead of taking anything from the 5.0.
  build_system(s, 1, 1, "&hamil_sys lgenhs = T /\n! hsys block\nedot 1 1 2.0\nedot 1 1\nedot 1 1 5.0\n");
  const std::string out = build_report(s, false);
  expect_has(out, list_directed(out_values("genhs: warning! numbers of deck line ", int32_t{4},
                                           " cannot be read; the term list ends here ")));
  EXPECT_NEAR(s.matmod.hs(2, 2).real(), 2.0 / kHbar, 1e-14);
  // The term list of two spins: Coulomb and Hubbard forms of udot.
  State u;
  // Both udot terms act on the same orbital and add up. The Coulomb form already costs 0.5 for a
  // single electron, while the Hubbard form needs both spins; the unreadable x closes the list.
  build_system(u, 1, 2, "&hamil_sys lgenhs = T /\nhsys\nudot 0 1 1.0\nudot 1 1 0.5\nx\n");
  build_report(u, false);
  EXPECT_NEAR(u.matmod.hs(2, 2).real() * kHbar, 0.5, 1e-14);        // (U/2) N^2 at N = 1
  EXPECT_NEAR(u.matmod.hs(4, 4).real() * kHbar, 2.0 + 0.5, 1e-14);  // (U/2) 4 + U' n n
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

using namespace testing;

// Without interaction the mean field is the plain chain: levels and hopping
// through the coordinate-form products agree with the dense build.
TEST(Calchs, MeanFieldWithoutInteractionIsThePlainChain) {
  // With two spins another mode lies between equal spins of neighbouring orbitals, so hopping
  // picks up fermion signs that the single-spin run does not test.
  for (int nspin = 1; nspin <= 2; ++nspin) {
    State a, b;
    build_system(a, 3, nspin, "&para_hubbard lhubbard = T, lhf = T, edot = -0.2, vcoup = 0.35 /");
    build_system(b, 3, nspin, "&para_hubbard lhubbard = T, edot = -0.2, vcoup = 0.35 /");
    const int n = a.info1.nrho;
    Z2 rho;
    rho.allocate(n, n);
    // The density matrix is the empty state. The decks give no uu, so the two builds should differ
    // in their code path but not in their result.
    rho(1, 1) = 1.0;
    ReportCapture cap;
    calchs(a, rho);
    calchs(b, rho);
    double d = 0;
    // Walks the raw storage, which counts from 0, unlike the element access elsewhere; both
    // matrices have the same shape, so equal offsets mean equal elements.
    for (int64_t k = 0; k < a.matmod.hs.size(); ++k)
      d = std::max(d, std::abs(a.matmod.hs.data()[k] - b.matmod.hs.data()[k]));
    EXPECT_LT(d, 1e-14);
  }
}

}  // namespace
}  // namespace tirk
