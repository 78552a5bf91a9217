// A model key that the deck gives but a switch leaves out of the run (the
// exchange and the spin fields without the spin operators, the Hubbard
// levels of the other lspindiff) is named in one warning line; a deck that
// does not give it gets no such line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::run_program;

// One step of a time evolution from a fresh start at ntier 2 and one lead:
// the Hamiltonian is built, the run ends at once.
std::string deck(int norbs, int nspin, const std::string& groups) {
  const std::string lw = norbs == 2 ? "0.5 0.5" : "0.5";
  const std::string sh = nspin == 2 ? "0.0 0.0" : "0.0";
  return "4            ! init: fresh start, time evolution\n"
         "2            ! ntier\n"
         "2            ! nmats\n" +
         std::to_string(norbs) + "            ! norbs\n" + std::to_string(nspin) +
         "            ! nspin\n"
         "1            ! nalf\n"
         "10.0         ! band width\n" +
         lw + "      ! linewidths\n" + "0.5          ! kT\n" + sh + "      ! energy shifts\n" +
         "0.01         ! tmax\n"
         "0.01         ! dt\n"
         "&resume lresume = F /\n" +
         groups + "&field fieldtype = 0 /\n" + sh + "\n";
}

std::vector<std::string> unused_lines(const std::string& out) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string l = out.substr(at, end - at);
    if (l.find("is not used:") != std::string::npos) found.push_back(l);
    at = end + 1;
  }
  return found;
}

TEST(UnusedKeys, AKeyASwitchLeavesOutIsNamed) {
  const std::string no_spin = "&spin3d lspin3d = F /\n";
  const std::string two = "&para4 e1up = -0.5 e1down = -0.5 e2up = -0.4 e2down = -0.4 uu1 = 1.0 uu2 = 1.0 ";
  const std::string why = "lspin3d = F (group spin3d): the spin operators are not built ";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> lines;  // the warnings, in order
  };
  const std::vector<Case> cases = {
      {"j12 without the spin operators", deck(2, 2, no_spin + two + "j12 = 0.1 /\n"),
       {" calchs: warning! key j12 of group para4 is not used: " + why}},
      {"no j12 without the spin operators", deck(2, 2, no_spin + two + "/\n"), {}},
      {"j12 with the spin operators", deck(2, 2, two + "j12 = 0.1 /\n"), {}},
      {"j12 and a field, given in any case", deck(2, 2, no_spin + two + "GZ2 = 0.0 J12 = 0.1 /\n"),
       {" calchs: warning! key j12 of group para4 is not used: " + why,
        " calchs: warning! key gz2 of group para4 is not used: " + why}},
      {"a field of the Anderson impurity", deck(1, 2, no_spin + "&para1 eup = -0.5 edown = -0.5 gx1 = 0.2 /\n"),
       {" calchs: warning! key gx1 of group para1 is not used: " + why}},
      {"Hubbard levels per spin without lspindiff",
       deck(1, 2, no_spin + "&para_hubbard lhubbard = T edot = -0.5 uu = 1.0 eup = -0.4 /\n"),
       {" calchs: warning! key eup of group para_hubbard is not used: lspindiff = F: every level is at edot "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(unused_lines(r.out), c.lines);
  }
}

// Values of whole groups that a switch leaves out: the field along z
// without lbfield, the correlation function without ldos, the Hubbard
// model without lhubbard (beside the model group read instead), and the
// start of readini (or of iguess) that the eigenstate analysis replaces by
// the Boltzmann mixture.  Each is named on standard error as well, and the
// run goes on.
TEST(UnusedKeys, ValuesASwitchLeavesOutAreNamedOnStandardError) {
  const std::string anderson = "&para1 eup = -0.5 edown = -0.5 uu = 1.0 /\n";
  const std::string start = "the initial state is the Boltzmann mixture of the eigenstates of the system "
                            "Hamiltonian; set lanahs = F in &jobinfo to start from ";
  const std::string analysis = "lanahs = T and lbzman = T (groups jobinfo and guess0): " + start;
  const std::string hubbard = "lhubbard = F: the Hubbard model is not built";
  const std::string dos = "ldos = F: no correlation function is computed";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> said;  // the warnings on standard error, in order (trailing blanks trimmed)
  };
  const std::vector<Case> cases = {
      {"dbfield without lbfield", deck(1, 2, anderson + "&bfield dbfield = 0.1 /\n"),
       {"evaluatepara: warning! key dbfield of group bfield is not used: lbfield = F: no field along z is "
        "applied"}},
      {"dbfield with lbfield", deck(1, 2, anderson + "&bfield lbfield = T dbfield = 0.1 /\n"), {}},
      {"dos keys without ldos", deck(1, 2, anderson + "&dos freq_dos = 0.3 iorbs_dos = 1 /\n"),
       {"main: warning! key iorbs_dos of group dos is not used: " + dos,
        "main: warning! key freq_dos of group dos is not used: " + dos}},
      {"para_hubbard beside para1 without lhubbard",
       deck(1, 2, anderson + "&para_hubbard uu = 3.0 vcoup = 0.2 lhubbard = F /\n"),
       {"calchs: warning! key vcoup of group para_hubbard is not used: " + hubbard,
        "calchs: warning! key uu of group para_hubbard is not used: " + hubbard}},
      {"the continuation of the correlation function without lresume_cf",
       deck(1, 2, anderson + "&dos ldos = T lfreq_dos = F dt_dos = 0.01 tmax_dos = 0.02 /\n"
                             "&resumedos lresume_cf = F icont_cf = 1 /\n"),
       {"corrfunc: warning! key icont_cf of group resumedos is not used: lresume_cf = F: no tape is written every "
        "nresume_cf steps, and the run does not continue from <TAPE.resume_cf>"}},
      {"icont_cf with lresume_cf", deck(1, 2, anderson + "&dos ldos = T lfreq_dos = F dt_dos = 0.01 tmax_dos = 0.02 /\n"
                                                         "&resumedos icont_cf = 0 /\n"),
       {}},
      {"readini rows replaced by the Boltzmann start",
       deck(1, 2, anderson + "&readini lreadini = T /\n0.0 0.0 0.0 1.0\n"),
       {"analyze_hs: warning! key lreadini of group readini is not used: " + analysis + "group readini"}},
      {"readini rows without the eigenstate analysis",
       deck(1, 2, "&jobinfo lanahs = F /\n" + anderson + "&readini lreadini = T /\n0.0 0.0 0.0 1.0\n"), {}},
      {"the singlet of iguess replaced by the Boltzmann start",
       deck(2, 2, "&guess0 iguess = 1 /\n&para4 e1up = -0.5 e1down = -0.5 e2up = -0.4 e2down = -0.4 /\n"),
       {"analyze_hs: warning! key iguess of group guess0 is not used: " + analysis + "the state of iguess"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> said;
    for (const std::string& l : unused_lines(r.err)) said.push_back(l.substr(l.find(": ") + 2));
    EXPECT_EQ(said, c.said) << r.err;
  }
}

}  // namespace
}  // namespace tirk
