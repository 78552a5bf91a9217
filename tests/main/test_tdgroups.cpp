// Groups and checks of the time-evolution set-up, the groups of the end of
// the run, the refusal of jobs this build does not have, and the end report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "io/report.hpp"
#include "main/endrun.hpp"
#include "main/tdgroups.hpp"
#include "main/unbuilt.hpp"
#include "support/report_lines.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::expect_refusals;
using testing::lines_of;
using testing::Refusal;

std::unique_ptr<State> td_state(const std::string& deck = "") {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string("0\n" + deck);
  s->info1.ntier = 3;
  s->info1.nalf = 2;
  s->info1.nspin = 2;
  s->info2.dt = 0.01;
  s->info2.tmax = 1.0;
  s->resume.lresume = true;
  s->resume.nresume = 500;
  s->matmod.nfirst.allocate(3);
  s->matmod.nlast.allocate(3);
  const int64_t first[] = {1, 2, 10}, last[] = {1, 9, 30};
  for (int t = 1; t <= 3; ++t) {
    s->matmod.nfirst(t) = first[t - 1];
    s->matmod.nlast(t) = last[t - 1];
  }
  return s;
}

TEST(TimeEvolutionSetup, StepsThatNeverEndOrDivideByZeroAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto with = [](auto change) {
    auto s = td_state();
    change(*s);
    return std::shared_ptr<State>(std::move(s));
  };
  std::vector<Refusal> table;
  for (double dt : {0.0, -0.01, nan, inf}) {
    auto s = with([&](State& x) { x.info2.dt = dt; });
    table.push_back({"dt", [s] { check_td_steps(*s); },
                     "\n" + list_directed(out_values("main: error! time step dt must be positive and finite, dt = ", dt)) + "\n"});
  }
  for (double tmax : {nan, inf}) {
    auto s = with([&](State& x) { x.info2.tmax = tmax; });
    table.push_back({"tmax", [s] { check_td_steps(*s); },
                     "\n" + list_directed(out_values("main: error! end time tmax must be finite, tmax = ", tmax)) + "\n"});
  }
  // an end before the first step (one step would still be taken), a step
  // that does not move t at tmax, a step count past the limit
  for (auto [tmax, dt] : {std::pair{-1.0, 0.01}, std::pair{0.0, 0.01}, std::pair{0.005, 0.01}}) {
    auto s = with([&](State& x) {
      x.info2.tmax = tmax;
      x.info2.dt = dt;
    });
    table.push_back({"tmax below dt", [s] { check_td_steps(*s); },
                     "\n" + list_directed(out_values("main: error! end time tmax must be at least one time step dt, tmax, dt = ", tmax, dt)) + "\n"});
  }
  for (auto [tmax, dt] : {std::pair{1.0, 1e-20}, std::pair{1e10, 1e-3}, std::pair{1.0, 9.9e-9}}) {
    auto s = with([&](State& x) {
      x.info2.tmax = tmax;
      x.info2.dt = dt;
    });
    table.push_back({"steps", [s] { check_td_steps(*s); },
                     "\n" + list_directed(out_values("main: error! tmax / dt exceeds the limit of ", max_td_steps, " time steps, tmax, dt = ", tmax, dt)) + "\n"});
  }
  {
    auto s = with([](State& x) { x.resume.nresume = 0; });
    table.push_back({"nresume", [s] { check_td_steps(*s); },
                     "\n main: error! nresume must be at least 1 with lresume = T, nresume =            0\n"});
  }
  {
    auto s = std::shared_ptr<State>(td_state("&localtemp linfcom = T, nstep_loc = 0 /\n"));
    table.push_back({"nstep_loc", [s] { read_localtemp(*s); },
                     "\n main: information compressibility is to be calculated \n"
                     "\n main: error! nstep_loc must be at least 1 with linfcom = T, nstep_loc =            0\n"});
  }
  expect_refusals(table);

  // what stays allowed: tmax of exactly one step, half the most steps,
  // nresume 0 without tapes
  auto s = td_state();
  s->info2.tmax = 0.01;
  s->resume.lresume = false;
  s->resume.nresume = 0;
  {
    ReportCapture cap;
    check_td_steps(*s);
    EXPECT_EQ(cap.str(), "");
  }
  s->info2.tmax = 1.0;
  s->info2.dt = 2e-8;
  s->resume.nresume = 0;
  ReportCapture cap;
  check_td_steps(*s);
  EXPECT_EQ(cap.str(), "");
}

TEST(TimeEvolutionSetup, GroupRefusalsPrintTheirLines) {
  auto deltav_equi = std::shared_ptr<State>(td_state("&deltav ldeltav = T /\n0.1 0.1\n0.2 0.2\n"));
  deltav_equi->matmod.lequileads = true;
  auto deltav_short = std::shared_ptr<State>(td_state("&deltav ldeltav = T /\n0.1 0.1\n"));
  auto pulse = std::shared_ptr<State>(td_state());
  pulse->matmod.ldeltav = true;
  pulse->matmod.fieldtype = -1;
  auto tier = std::shared_ptr<State>(td_state());
  tier->debug.lchkado = true;
  tier->debug.itierchk = 4;
  auto beyond = std::shared_ptr<State>(td_state());
  beyond->debug.lchkado = true;
  beyond->debug.itierchk = 2;
  beyond->debug.inumchk = 8;
  auto negative = std::shared_ptr<State>(td_state());
  negative->debug.lchkado = true;
  negative->debug.itierchk = 3;
  negative->debug.inumchk = -1;
  auto method = std::shared_ptr<State>(td_state());
  method->matmod.tdmethod = 2;
  auto cheb_sparse = std::shared_ptr<State>(td_state());
  cheb_sparse->matmod.tdmethod = 1;
  cheb_sparse->jobinfo.lsparse = true;
  auto cheb_field = std::shared_ptr<State>(td_state());
  cheb_field->matmod.tdmethod = 1;
  cheb_field->matmod.fieldtype = 1;
  auto cheb_tchar = std::shared_ptr<State>(td_state());
  cheb_tchar->matmod.tdmethod = 1;
  cheb_tchar->matmod.tchar.allocate(2, 2);
  cheb_tchar->matmod.tchar(2, 1) = 0.5;
  cheb_tchar->matmod.tchar(1, 2) = 0.25;  // lead 1 comes first
  const std::string cheb = "\n  Chebyshev expansion algorithm is employed for time evolution \n"
                           "  (for step and delta function voltages) \n";
  expect_refusals({
      {"deltav with lequileads", [=] { read_deltav(*deltav_equi); },
       "\n main: error! deltav is not ready for lequileads = TRUE \n"},
      {"deltav pulse", [=] { check_deltav_field(*pulse); },
       "\n main: error! fieldtype cannnot be -1 if ldeltav = TRUE \n"},
      {"itierchk", [=] { check_chkado(*tier); },
       "\n  A check for ADO is required for tier:            4\n  error itierchk            4           3\n"},
      {"inumchk beyond", [=] { check_chkado(*beyond); },
       "\n  A check for ADO is required for tier:            2\n" +
           list_directed(out_values(" #ADO : ", int64_t{10})) + "\n" +
           list_directed(out_values(" error inumchk ", int64_t{10}, int64_t{9})) + "\n"},
      {"inumchk negative", [=] { check_chkado(*negative); },
       "\n  A check for ADO is required for tier:            3\n" +
           list_directed(out_values(" #ADO : ", int64_t{9})) + "\n" +
           list_directed(out_values(" error inumchk ", int64_t{9}, int64_t{30})) + "\n"},
      {"tdmethod", [=] { check_tdmethod(*method); }, "\n  error! unknown tdmethod           2\n"},
      {"chebyshev sparse", [=] { check_tdmethod(*cheb_sparse); },
       cheb + "\n main: Chebyshev propagator in sparse mode not available yet \n main: Abort ... \n"},
      {"chebyshev field", [=] { check_tdmethod(*cheb_field); },
       cheb + "  error! applied voltage not compatible with Chebyshev method            1\n"},
      {"chebyshev tchar", [=] { check_tdmethod(*cheb_tchar); },
       cheb + " tirk: tchar ~ 0 is required for fieldtype=0 and Chebyshev method\n" +
           list_directed(out_values("tirk: ialf = ", 1, " ispin = ", 2, " tchar = ", 0.25)) + "\n"},
  });
  // too few amplitude rows: a read error
  EXPECT_THROW(
      {
        ReportCapture cap;
        read_deltav(*deltav_short);
      },
      StopRun);
}

TEST(TimeEvolutionSetup, GroupsTakeTheirDefaultsAndValues) {
  auto s = td_state("&deltav ldeltav = T /\n0.658211928 -1.316423856\n0 0.329105964\n"
                    "&td4ground ltd4gr = T, jconvg = 0.5 /\n&tdjob tdmethod = 1 /\n");
  ReportCapture cap;
  read_deltav(*s);
  EXPECT_NEAR(s->matmod.deltav_amps(1, 1), 1.0, 1e-15);
  EXPECT_NEAR(s->matmod.deltav_amps(1, 2), -2.0, 1e-15);
  EXPECT_NEAR(s->matmod.deltav_amps(2, 2), 0.5, 1e-15);
  read_td4ground(*s);
  EXPECT_EQ(s->matmod.jconvg, 0.5);
  EXPECT_EQ(s->matmod.tref, 5.0);
  read_tdjob(*s);
  EXPECT_EQ(s->matmod.tdmethod, 1);
  read_localtemp(*s);
  EXPECT_FALSE(s->matmod.linfcom);
  EXPECT_EQ(s->matmod.nstep_loc, 10);
  read_inifield(*s);
  EXPECT_FALSE(s->inifield.lfld);
  const auto l = lines_of(cap.str());
  EXPECT_EQ(l[1], " main: delta voltage is applied as a perturbation ");
  EXPECT_NE(cap.str().find(" tirk: use time propagation to solve ground state \n"), std::string::npos);
}

TEST(UnbuiltParts, DecksAskingForThemAreRefusedWithOneLine) {
  struct Case {
    const char* what;
    std::string deck;
    int32_t init;
    std::string line;
  } cases[] = {
      {"sparse", "&method methodss = 1 /\n", 3,
       "sparse storage of the ADOs (lsparse = T) with a stationary solver other than TFQMR or Jacobi (methodss = 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n" + c.deck);
    if (std::string(c.what) == "sparse") s->jobinfo.lsparse = true;
    const std::string out = testing::stop_report([&] { refuse_unbuilt(*s, c.init); });
    EXPECT_EQ(out, "\n main: error! " + c.line + " is not available yet \n");
  }
  // the correlation functions run in sparse storage after every job
  for (int32_t init : {0, 2, 3, 4, 5}) {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n&dos ldos = T lfreq_dos = F /\n");
    s->jobinfo.lsparse = true;
    refuse_unbuilt(*s, init);
  }
  // the steady-state perturbation job runs in sparse storage
  {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n");
    s->jobinfo.lsparse = true;
    refuse_unbuilt(*s, 7);
  }
  // the adiabatic stationary solve, time evolution and perturbation job
  // pass, and so does the check run that ends after the adiabatic set-up,
  // whatever its job, and the correlation functions after them in the
  // frequency mode; their time mode is refused with the group, before the
  // job
  for (const auto& [init, check] : {std::pair{2, false}, std::pair{3, false}, std::pair{0, false},
                                    std::pair{1, false}, std::pair{4, false}, std::pair{5, false},
                                    std::pair{6, false}, std::pair{7, false}, std::pair{7, true}}) {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string(check ? "0\n" : "0\n&dos ldos = T /\n");
    s->adiabatic.lad = s->jobinfo.lsparse = true;
    s->adiabatic.lcheck_ad = check;
    refuse_unbuilt(*s, init);
    if (check) continue;
    s->deck = Deck::from_string("0\n&dos ldos = T lfreq_dos = F /\n");
    EXPECT_EQ(testing::stop_report([&] { refuse_unbuilt(*s, init); }),
              "\n corrfunc: lad=T and lfreq_dos=F found \n corrfunc: code unavailable yet        \n");
  }
  // a heat_bath group with the bath off changes nothing
  {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n&heat_bath lhb = F, npade_hb = 3 /\n");
    refuse_unbuilt(*s, 2);
  }
  // the bath on: a steady state passes, a time evolution would leave it out
  {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n $HEAT_BATH lhb = T $end\n");
    refuse_unbuilt(*s, 2);
    EXPECT_EQ(testing::stop_report([&] { refuse_unbuilt(*s, 4); }),
              "\n main: error! the heat bath (lhb = T) is not in the time evolution: init = 4 would propagate "
              "without it \n");
  }
  // sparse storage runs every job of the RK4 propagator
  for (int32_t init : {0, 1, 4, 5, 6}) {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n&jobinfo lsparse = T /\n");
    s->jobinfo.lsparse = true;
    refuse_unbuilt(*s, init);
  }
  // solvers are looked at only when a stationary solve runs
  for (int32_t init : {1, 4, 6}) {
    auto s = std::make_unique<State>();
    s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
    s->deck = Deck::from_string("0\n&method methodss = 0 /\n");
    refuse_unbuilt(*s, init);
  }
  // the Jacobi and BiCG solvers are built (BiCG refuses sparse storage
  // itself, with its own line, when the stationary block runs)
  for (const char* m : {"4", "0"})
    for (int32_t init : {0, 2, 3, 5}) {
      auto s = std::make_unique<State>();
      s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
      s->deck = Deck::from_string(std::string("0\n&method methodss = ") + m + " /\n");
      refuse_unbuilt(*s, init);
      if (std::string(m) == "0" && (init == 2 || init == 3)) {
        s->jobinfo.lsparse = true;
        refuse_unbuilt(*s, init);
      }
    }
  auto s = std::make_unique<State>();
  s->info1.norbs = s->info1.nspin = 1;  // the orbital and spin of group dos
  s->deck = Deck::from_string("0\n&method methodss = 0 /\n&resume icont = 1 /\n");
  s->resume.icont = 1;
  refuse_unbuilt(*s, 0);  // a continued time evolution skips its equilibrium solve
}

TEST(EndOfRun, DosDefaultsAndTheEndReport) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string("0\n&dos freq_dos = 0.5, maxit_dos = 20 /\n");
  EXPECT_FALSE(read_dos(*s));
  EXPECT_EQ(s->dos.freq_dos, 0.5);
  EXPECT_EQ(s->dos.maxit_dos, 20);
  EXPECT_EQ(s->dos.dt_dos, 0.02);
  EXPECT_TRUE(s->dos.lfreq_dos);

  s->matmod.rho.allocate(2, 2, 2);
  s->info2.mem_general = 1.5;
  ReportCapture cap;
  end_report(*s, DateTime{2026, 3, 7, 9, 5, 2, 0});
  EXPECT_FALSE(s->matmod.rho.allocated());
  const auto l = lines_of(cap.str());
  ASSERT_GE(l.size(), 16u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "  calculation done!             ");
  EXPECT_EQ(l[2], list_directed(out_values(" cpu time for time evolution   ", 0.0)));
  EXPECT_EQ(l[3].rfind("  cpu time (overall)            ", 0), 0u);
  const std::string tail = cap.str().substr(cap.str().find("\n\n    general memory") + 2);
  EXPECT_EQ(tail, list_directed(out_values("   general memory cost estimated ", 1.5, " MB ")) + "\n" +
                      list_directed(out_values("       rk4 memory cost estimated ", 0.0, " MB ")) + "\n" +
                      list_directed(out_values("      bicg memory cost estimated ", 0.0, " MB ")) + "\n" +
                      list_directed(out_values("     tfqmr memory cost estimated ", 0.0, " MB ")) + "\n" +
                      list_directed(out_values("    jacobi memory cost estimated ", 0.0, " MB ")) + "\n" +
                      list_directed(out_values("   corrfun memory cost estimated ", 0.0, " MB ")) + "\n" +
                      "\n\n Job finished on \n 07/03/2026  09:05:02\n\n");
}

}  // namespace
}  // namespace tirk
