// The jobs of tirk run end to end: a biased level propagated in time, a run
// stopped by "stoptd" and continued from its tape, the job selector's paths
// and refusals, and the files a run leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/fformat.hpp"
#include "io/values.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::run_program;
using testing::RunResult;

std::string deck(const std::string& name) {
  return read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks" / name);
}

// The deck with its line `n` (0-based) replaced.
std::string with_head(std::string d, int n, const std::string& value) {
  auto l = lines_of(d);
  l[n] = value;
  std::string r;
  for (const auto& x : l) r += x + "\n";
  return r;
}

std::string replace(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return d.replace(at, from.size(), to);
}

std::vector<std::vector<double>> rows(const std::string& text) {
  std::vector<std::vector<double>> r;
  for (const auto& l : lines_of(text)) {
    std::istringstream in(l);
    std::vector<double> v;
    for (std::string x; in >> x;) v.push_back(std::strtod(x.c_str(), nullptr));  // "Infinity" too
    if (!v.empty()) r.push_back(v);
  }
  return r;
}

std::string td_end_line() { return " tirk: system Hamiltonian written to <hamil_sys.data> "; }

// Lines of `out` contain `want` in order.
void expect_in_order(const std::string& out, const std::vector<std::string>& want) {
  const auto l = lines_of(out);
  size_t at = 0;
  for (const auto& w : want) {
    while (at < l.size() && l[at] != w) ++at;
    ASSERT_LT(at, l.size()) << "missing in order: [" << w << "]\n" << out;
    ++at;
  }
}

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// The passes of the time loop: t = 0, dt, ... while t < tmax, t summed as
// the loop sums it.
std::vector<double> pass_times(double dt, double tmax) {
  std::vector<double> t;
  double x = 0.0;
  do {
    t.push_back(x);
    x += dt;
  } while (x < tmax);
  return t;
}

TEST(TirkJobs, BiasedLevelPropagatesFromEmptyAndConservesCharge) {
  const auto r = run_program(TIRK_BINARY, deck("level_bias_rk4.in"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto times = pass_times(0.01, 0.3);
  const auto curr = rows(read_file(r.dir / "curr.data"));
  const auto popu = rows(read_file(r.dir / "popu.data"));
  ASSERT_EQ(curr.size(), times.size());
  ASSERT_EQ(popu.size(), times.size());
  for (size_t k = 0; k < times.size(); ++k) {
    // curr: t, sh(1), sh(2), jL, jR, jL + jR, occ; popu: t, sh(1), sh(2), occ
    ASSERT_EQ(curr[k].size(), 7u);
    ASSERT_EQ(popu[k].size(), 4u);
    EXPECT_NEAR(curr[k][0], times[k], 5e-5);
    if (k > 0) {  // the bias is on from the first step
      EXPECT_DOUBLE_EQ(curr[k][1], 0.5);
      EXPECT_DOUBLE_EQ(curr[k][2], -0.5);
    }
    EXPECT_NEAR(curr[k][5], curr[k][3] + curr[k][4], 1e-5 * (std::abs(curr[k][3]) + std::abs(curr[k][4])) + 1e-300);
    EXPECT_EQ(curr[k][6], popu[k][3]);
  }
  // the row of t = 0 belongs to the empty level, before the first step
  EXPECT_EQ(curr[0][6], 0.0);
  EXPECT_GT(curr.back()[6], 0.05);
  EXPECT_LT(curr.back()[6], 0.95);
  // Charge conservation: the level fills as fast as particles leave the
  // leads, dN/dt = (jL + jR) / (pA per particle per ps), currents counted
  // from the leads into the level.  N(t + h) - N(t - h) against Simpson's
  // rule over the printed currents.
  double worst = 0.0, scale = 0.0;
  for (size_t k = 1; k + 1 < curr.size(); ++k) {
    const double dn = curr[k + 1][6] - curr[k - 1][6];
    const double h = curr[k + 1][0] - curr[k][0];
    const double flow = h / 3.0 * (curr[k - 1][5] + 4.0 * curr[k][5] + curr[k + 1][5]) / 160217.7;
    worst = std::max(worst, std::abs(dn - flow));
    scale = std::max(scale, std::abs(dn));
  }
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst, 3e-4 * scale);

  // the end of the run
  const auto l = lines_of(r.out);
  size_t tdiv = 0;
  while (tdiv < l.size() && l[tdiv].rfind(" TDIV  ", 0) != 0) ++tdiv;
  ASSERT_LT(tdiv, l.size()) << r.out;
  std::istringstream in(l[tdiv].substr(7));
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 5u);  // t, two shifts, two currents
  EXPECT_GE(v[0], 0.3);
  EXPECT_DOUBLE_EQ(v[1], 0.5);
  EXPECT_TRUE(has_line(r.out, " tirk: system Hamiltonian written to <hamil_sys.data> "));
  EXPECT_TRUE(has_line(r.out, "  calculation done!             "));
  EXPECT_TRUE(has_line(r.out, " Job finished on ")) << r.out;
  EXPECT_FALSE(has_line(r.out, " main: the run ends after the hierarchy sizes: the hierarchy set-up is not available yet"));
  // the saved state after a time evolution: 4+20+4, 4+8+4, nunk ADO records of 4 + 64 + 4
  const auto size = fs::file_size(r.dir / "variables_td.sav");
  EXPECT_EQ((size - 44) % 72, 0u);
  EXPECT_EQ(fs::file_size(r.dir / "hamil_sys.data"), 4u + 64u + 4u);
  EXPECT_TRUE(fs::exists(r.dir / "indextable.sav"));
  EXPECT_TRUE(fs::exists(r.dir / "TAPE_1000.resume"));
  // one tape (pass 0) and its row of the reduced density matrix: upper
  // triangle by columns, real then imaginary parts, of the empty level
  const auto rt = rows(read_file(r.dir / "rhotime.data"));
  ASSERT_EQ(rt.size(), 1u);
  EXPECT_EQ(rt[0], (std::vector<double>{0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_file(r.dir / "rhodiag.data"), "");  // two leads
  fs::remove_all(r.dir);
}

// Runs tirk in the background in `dir`; returns once it has ended.
int run_in(const fs::path& dir, const std::string& input, bool stop_after_rows) {
  testing::write_file(dir / "stdin.txt", input);
  const std::string cmd = "cd '" + dir.string() + "' && (env OMP_NUM_THREADS=1 '" + TIRK_BINARY +
                          "' < stdin.txt > stdout.txt 2> stderr.txt; echo $? > status.txt) &";
  if (std::system(cmd.c_str()) != 0) return -1;
  bool stopped = !stop_after_rows;
  for (int i = 0; i < 60000; ++i) {
    if (fs::exists(dir / "status.txt") && !read_file(dir / "status.txt").empty()) break;
    if (!stopped && fs::exists(dir / "curr.data") && lines_of(read_file(dir / "curr.data")).size() >= 20) {
      std::ofstream(dir / "stoptd").put('\n');
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::atoi(read_file(dir / "status.txt").c_str());
}

TEST(TirkJobs, StoppedRunContinuedFromItsTapeRepeatsTheUninterruptedRows) {
  // A long run, stopped by "stoptd" once it has written 20 rows.
  const std::string base = deck("level_bias_rk4.in");
  const fs::path a = testing::fresh_dir("stop");
  ASSERT_EQ(run_in(a, with_head(base, 10, "1000.0") + "&resume nresume = 7 /\n", true), 0)
      << read_file(a / "stdout.txt");
  const std::string out_a = read_file(a / "stdout.txt");
  ASSERT_TRUE(has_line(out_a, " main: file <stoptd> detected, calculation terminates ")) << out_a;
  // the tape of the stop is the last one written
  const size_t at = out_a.rfind(" resumejob: Resume file updated at tt = ");
  ASSERT_NE(at, std::string::npos);
  const double t_stop = std::strtod(out_a.c_str() + at + 41, nullptr);
  const auto rows_a = lines_of(read_file(a / "curr.data"));
  ASSERT_GE(rows_a.size(), 20u);
  // the tape of the stop: the latest time on any tape (it may have replaced
  // the periodic tape of its interval)
  std::string tape;
  double t_tape = -1.0;
  for (const auto& e : fs::directory_iterator(a)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("TAPE_", 0) != 0) continue;
    double tt = 0;
    std::memcpy(&tt, read_file(e.path()).data(), 8);
    if (tt > t_tape) {
      t_tape = tt;
      tape = n;
    }
  }
  EXPECT_EQ(t_tape, t_stop);
  ASSERT_FALSE(tape.empty());

  // Continue from that tape to a little beyond it, and run the same end
  // uninterrupted.
  const double tmax = t_stop + 0.1;
  std::ostringstream tm;
  tm.precision(17);
  tm << tmax;
  const fs::path b = testing::fresh_dir("cont");
  fs::copy_file(a / tape, b / "TAPE.resume");
  ASSERT_EQ(run_in(b, with_head(base, 10, tm.str()) + "&resume icont = 1, nresume = 7 /\n", false), 0)
      << read_file(b / "stdout.txt");
  EXPECT_TRUE(has_line(read_file(b / "stdout.txt"), "  resume a previous time-dependent job "));
  const fs::path c = testing::fresh_dir("whole");
  ASSERT_EQ(run_in(c, with_head(base, 10, tm.str()) + "&resume nresume = 7 /\n", false), 0);

  const auto rows_b = lines_of(read_file(b / "curr.data"));
  const auto rows_c = lines_of(read_file(c / "curr.data"));
  ASSERT_GE(rows_b.size(), 5u);
  ASSERT_GT(rows_c.size(), rows_b.size());
  const size_t first = rows_c.size() - rows_b.size();
  for (size_t k = 0; k < rows_b.size(); ++k) EXPECT_EQ(rows_b[k], rows_c[first + k]) << k;
  const auto popu_b = lines_of(read_file(b / "popu.data"));
  const auto popu_c = lines_of(read_file(c / "popu.data"));
  for (size_t k = 0; k < popu_b.size(); ++k) EXPECT_EQ(popu_b[k], popu_c[first + k]) << k;
  // the stopped run's rows end where the continued run's begin
  EXPECT_EQ(rows_a.size(), first);
  for (size_t k = 0; k < first; ++k) EXPECT_EQ(rows_a[k], rows_c[k]) << k;
  for (const auto& d : {a, b, c}) fs::remove_all(d);
}

TEST(TirkJobs, RefusedTimeEvolutionLeavesEarlierResultsUntouched) {
  const std::string d = deck("level_bias_rk4.in");
  const std::vector<std::pair<std::string, std::string>> old = {{"curr.data", "earlier results\n"}};
  struct Case {
    const char* what;
    std::string deck;
    std::string last;
  } cases[] = {
      {"dt = 0", with_head(d, 11, "0.0"),
       list_directed(out_values("main: error! time step dt must be positive and finite, dt = ", 0.0))},
      {"pulse with deltav",
       replace(d, "&field fieldtype = 0 /", "&field fieldtype = -1 /") + "&deltav ldeltav = T /\n0.1\n0.1\n",
       " main: error! fieldtype cannnot be -1 if ldeltav = TRUE "},
      {"nresume = 0", d + "&resume nresume = 0 /\n",
       " main: error! nresume must be at least 1 with lresume = T, nresume =            0"},
      {"tape missing", d + "&resume icont = 1 /\n", " resumejob: error! TAPE.resume does not exist! "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1", old);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(lines_of(r.out).back(), c.last) << r.out;
    EXPECT_EQ(read_file(r.dir / "curr.data"), "earlier results\n");
    fs::remove_all(r.dir);
  }
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

// The deck of the biased level with another job selector and extra groups.
std::string level_deck(int init, const std::string& extra = "") {
  std::string d = deck("level_bias_rk4.in");
  d = with_head(d, 0, std::to_string(init));
  return d + extra;
}

struct JobCase {
  const char* what;
  std::string deck;
  std::vector<std::pair<std::string, std::string>> files;  // present before the run
  int status;
  std::vector<std::string> lines;  // in this order in the report
  std::vector<std::string> made;   // files the run leaves
};

TEST(TirkJobs, EveryJobSelectorRunsItsPathOrStopsWithItsLines) {
  // A saved state (same layout after a time evolution) and a tape of this
  // hierarchy, from a run of its own.
  const auto taped = run_program(TIRK_BINARY, level_deck(4));
  ASSERT_EQ(taped.status, 0) << taped.out;
  const std::string sav = read_file(taped.dir / "variables_td.sav");
  const std::string tape = read_file(taped.dir / "TAPE_1000.resume");
  const std::string field = "&dfield2 dfieldtype = 1, dedot = 0.1 /\n";
  const std::string td_end = " tirk: system Hamiltonian written to <hamil_sys.data> ";
  const std::string done = "  calculation done!             ";

  const std::vector<JobCase> cases = {
      {"init 0", level_deck(0), {}, 0,
       {"  initialization done ", "  solve linear problem for ground state, and use it ",
        "  as initial state for subsequent td propagation.   ", "  steady state parameters  ",
        "   equilibrium reduce density matrix rho ", td_end, done},
       {"variables.gr", "variables_td.sav"}},
      {"init 0 continuing without a tape", level_deck(0, "&resume icont = 1 /\n"), {}, 1,
       {"  initialization done ", "  resume a previous time-dependent job ",
        " resumejob: error! TAPE.resume does not exist! "},
       {}},
      {"init 1", level_deck(1), {{"variables.sav", sav}}, 0,
       {"  initialization done                               ",
        "  do not solve linear problem, td propagation is    ",
        "  carried out straightforwardly.                    ", td_end, done},
       {"variables_td.sav"}},
      {"init 1 without a saved state", level_deck(1), {}, 1,
       {" initialize2: error! cannot read <variables.sav> (No such file or directory)"}, {}},
      {"init 5 without a saved state", level_deck(5), {}, 1,
       {" initialize2: error! cannot read <variables.sav> (No such file or directory)"}, {}},
      {"init 2", level_deck(2), {}, 0,
       {"  initialization done                               ",
        "  solve linear problem for steady state, no td job! ", "  steady state parameters  ",
        "  steady-state reduce density matrix rho ", done},
       {"variables.st", "variables.sav"}},
      {"init 2 under a driving field", level_deck(2, field), {}, 1,
       {"  solve linear problem for steady state, no td job! ", "",
        "  error! dfieldtype!=0 used!            1", "  no steady state exists under this field "},
       {}},
      {"init 3 without a saved state", level_deck(3), {}, 0,
       {"  initialization done                               ", "  steady state parameters  ", done},
       {"variables.st", "variables.sav"}},
      {"init 3 from the saved state", level_deck(3), {{"variables.sav", sav}}, 0,
       {"  initialization done                               ", "  steady state parameters  ", done},
       {"variables.st"}},
      {"init 3 under a driving field", level_deck(3, field), {}, 1,
       {"  initialization done                               ", "",
        "  error! dfieldtype!=0 used!            1", "  no steady state exists under this field "},
       {}},
      {"init 4", level_deck(4), {}, 0,
       {"  initialization done                               ",
        "  try to solve steady state via td propagation.     ", td_end, done},
       {"variables_td.sav"}},
      {"init 5", level_deck(5), {{"variables.sav", sav}}, 0,
       {"  initialization done                               ",
        "  solve linear problem for ground state, and use it ", "  steady state parameters  ", td_end,
        done},
       {"variables.gr", "variables_td.sav"}},
      {"init 6 without a tape", level_deck(6), {}, 1,
       {" main: error! cannot find <TAPE.resume>, abort ...  "}, {}},
      {"init 6", level_deck(6), {{"TAPE.resume", tape}}, 0,
       {" main: <TAPE.resume> read successfully              ", done},
       {"variables.sav"}},
      {"init 7 in dense storage", level_deck(2, "&perturb lssp = T, nstep_ssp = 1 /\n"), {}, 1,
       {" main: set init = 7 ", "", " initialize_ssp: lssp=T & lsparse=F found ",
        " initialize_ssp: code not ready yet "},
       {}},
      {"init 8", level_deck(8), {}, 1,
       {"  anti-commutation relation check pass! ", " main: error! unknown init =            8"},
       {}},
      {"unknown solver", level_deck(2, "&method methodss = 1 /\n"), {}, 1,
       {"  steady state parameters  ", "",
        " tirk: error! unknown steady-state option, methodss =            1"},
       {}},
      {"unknown solver never looked at", level_deck(1, "&method methodss = 1 /\n"),
       {{"variables.sav", sav}}, 0, {done}, {}},
      {"BiCG", level_deck(2, "&method methodss = 0 /\n"), {}, 0,
       {"  steady state parameters  ", " solvebicg: steady state solved by BICG method ",
        "  steady-state reduce density matrix rho ", done},
       {"variables.st"}},
      {"Jacobi", level_deck(3, "&method methodss = 4 /\n"), {}, 0,
       {"  steady state parameters  ", "  steady-state reduce density matrix rho ", done},
       {"variables.st", "variables.jac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1", c.files);
    EXPECT_EQ(r.status, c.status) << r.out;
    expect_in_order(r.out, c.lines);
    if (c.status != 0) {
      EXPECT_EQ(lines_of(r.out).back(), c.lines.back());
      EXPECT_FALSE(fs::exists(r.dir / "curr.data"));
    }
    for (const auto& f : c.made) EXPECT_TRUE(fs::exists(r.dir / f)) << f;
    if (std::string(c.what) == "init 2") {
      EXPECT_EQ(read_file(r.dir / "variables.st"), read_file(r.dir / "variables.sav"));
    }
    if (std::string(c.what) == "init 6") {
      // no solve, no propagation: the saved state holds the tape's ADOs
      const std::string out = read_file(r.dir / "variables.sav");
      const size_t nunk = (out.size() - 44) / 72;
      ASSERT_EQ(tape.size(), 44 + nunk * 64);
      for (size_t j = 0; j < nunk; ++j)
        EXPECT_EQ(out.substr(44 + j * 72 + 4, 64), tape.substr(44 + j * 64, 64)) << j;
      EXPECT_FALSE(fs::exists(r.dir / "curr.data"));
    }
    fs::remove_all(r.dir);
  }
  fs::remove_all(taped.dir);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, ChebyshevPropagatorAgreesWithRk4) {
  const auto rk = run_program(TIRK_BINARY, deck("level_bias_rk4.in"));
  const auto ch = run_program(TIRK_BINARY, deck("level_bias_rk4.in") + "&tdjob tdmethod = 1 /\n");
  ASSERT_EQ(rk.status, 0) << rk.out;
  ASSERT_EQ(ch.status, 0) << ch.out;
  EXPECT_TRUE(has_line(ch.out, "  Chebyshev expansion algorithm is employed for time evolution "));
  EXPECT_TRUE(has_line(ch.out, " tirk: system Hamiltonian written to <hamil_sys.data> "));
  const auto a = rows(read_file(rk.dir / "curr.data"));
  const auto b = rows(read_file(ch.dir / "curr.data"));
  // rows of equal time: the lead shifts agree, at t = 0 too (0 there: the
  // bias is switched on at 0+, and the row of t = 0 is the state before);
  // after the first steps the currents and occupation agree
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a[0][0], 0.0);
  EXPECT_EQ(b[0][0], 0.0);
  int matched = 0;
  for (const auto& ra : a) {
    for (const auto& rb : b) {
      if (std::abs(ra[0] - rb[0]) > 1e-7) continue;
      for (int c : {1, 2}) EXPECT_EQ(rb[c], ra[c]) << ra[0] << " column " << c;
      if (ra[0] < 0.05) continue;
      ++matched;
      for (int c : {3, 4, 5}) EXPECT_NEAR(rb[c], ra[c], 2e-3 * std::abs(ra[c])) << ra[0] << " column " << c;
      EXPECT_NEAR(rb[6], ra[6], 2e-3 * ra[6]) << ra[0];
    }
  }
  EXPECT_GE(matched, 20);
  fs::remove_all(rk.dir);
  fs::remove_all(ch.dir);
}

TEST(TirkJobs, SettledCurrentsEndThePropagationOfTd4ground) {
  // no bias: the currents that fill the level die away
  const std::string d = replace(deck("level_bias_rk4.in"), "0.5 -0.5        ! bias", "0.0 0.0         ! bias");
  {
    const auto r = run_program(TIRK_BINARY, d + "&td4ground ltd4gr = T, jconvg = 1e9, tref = 0.055 /\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // tested from the third pass on and once t > tref: passes 0..6, ended at t = 0.06
    EXPECT_EQ(rows(read_file(r.dir / "curr.data")).size(), 7u);
    const auto l = lines_of(r.out);
    size_t n = 0;
    for (const auto& x : l) n += x.rfind(" td4gr", 0) == 0;
    EXPECT_EQ(n, 1u);
    expect_in_order(r.out, {" tirk: use time propagation to solve ground state ", "",
                            " tirk: convergence criterion for current achieved for td4ground", td_end_line(),
                            "  calculation done!             "});
    fs::remove_all(r.dir);
  }
  {
    const auto r = run_program(TIRK_BINARY, d + "&td4ground ltd4gr = T, jconvg = 1e-30, tref = 0.2 /\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto c = rows(read_file(r.dir / "curr.data"));
    EXPECT_EQ(c.size(), pass_times(0.01, 0.3).size());
    size_t n = 0;
    for (const auto& x : lines_of(r.out)) n += x.rfind(" td4gr", 0) == 0;
    size_t later = 0;  // passes whose time, as the loop sums it, is beyond tref
    for (double t : pass_times(0.01, 0.3)) later += t > 0.2;
    EXPECT_EQ(n, later);
    fs::remove_all(r.dir);
  }
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, SpinfulImpurityWritesEveryFileItsSwitchesAskFor) {
  const auto r = run_program(TIRK_BINARY, deck("anderson_td_files.in"));
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t n = pass_times(0.01, 0.05).size();
  const auto curr = rows(read_file(r.dir / "curr.data"));
  const auto popu = rows(read_file(r.dir / "popu.data"));
  const auto diag = rows(read_file(r.dir / "rhodiag.data"));
  const auto ado = rows(read_file(r.dir / "ado.data"));
  const auto pocc = rows(read_file(r.dir / "poccdetail.data"));
  const auto chi = rows(read_file(r.dir / "chi_loc.data"));
  const auto sdot = rows(read_file(r.dir / "sdot1.data"));
  const auto engy = rows(read_file(r.dir / "engy.data"));
  for (const auto* f : {&curr, &popu, &diag, &ado, &pocc, &chi, &sdot, &engy}) ASSERT_EQ(f->size(), n);
  EXPECT_FALSE(fs::exists(r.dir / "sdot2.data"));
  for (size_t k = 0; k < n; ++k) {
    ASSERT_EQ(curr[k].size(), 7u);  // t, sh, j up, j down, jL, j up - j down, occ
    ASSERT_EQ(popu[k].size(), 5u);  // t, sh, occ up, occ down, occ
    ASSERT_EQ(diag[k].size(), 5u);  // t and the four populations
    ASSERT_EQ(ado[k].size(), 33u);  // t, 16 real and 16 imaginary parts
    ASSERT_EQ(pocc[k].size(), 3u);
    ASSERT_EQ(chi[k].size(), 4u);
    ASSERT_EQ(sdot[k].size(), 4u);
    ASSERT_EQ(engy[k].size(), 4u);
    EXPECT_NEAR(curr[k][4], curr[k][2] + curr[k][3], 1e-5 * std::abs(curr[k][4]) + 1e-300);
    EXPECT_NEAR(curr[k][6], popu[k][4], 1e-6);
    // the trace of the reduced density matrix after every step
    EXPECT_NEAR(diag[k][1] + diag[k][2] + diag[k][3] + diag[k][4], 1.0, 1e-5);
    // <Sz> of the state at t is half the difference of the spin occupations
    EXPECT_NEAR(chi[k][2], 0.5 * (popu[k][2] - popu[k][3]), 1e-6);
    // <Sz> of the state after the step, from the spin operators
    if (k + 1 < n) {
      EXPECT_NEAR(sdot[k][3], chi[k + 1][2], 1e-6);
    }
    // occupations after the step are those before the next one
    if (k + 1 < n) {
      EXPECT_NEAR(pocc[k][1], popu[k + 1][2], 1e-6);
      EXPECT_NEAR(pocc[k][2], popu[k + 1][3], 1e-6);
    }
    // the field ramp dbfield (1 - exp(-t / tbfield)), as a frequency
    EXPECT_NEAR(chi[k][1], 0.1 / 0.658211928 * (1 - std::exp(-curr[k][0] / 0.02)), 1e-5);
  }
  fs::remove_all(r.dir);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, StopFileAtTheStartTakesNoStepAndEndsTheRunInOrder) {
  const auto r = run_program(TIRK_BINARY, deck("level_bias_rk4.in"), false, "OMP_NUM_THREADS=1",
                             {{"stoptd", ""}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(r.dir / "curr.data"), "");
  // the tape of t = 0, twice under one name (the periodic one and the stop's)
  size_t tapes = 0, at = 0;
  while ((at = r.out.find(" resumejob: Resume file updated at tt = ", at)) != std::string::npos) {
    ++tapes;
    ++at;
  }
  EXPECT_EQ(tapes, 2u);
  EXPECT_TRUE(fs::exists(r.dir / "TAPE_1000.resume"));
  expect_in_order(r.out, {" main: file <stoptd> detected, calculation terminates ", td_end_line(), "",
                          "  calculation done!             "});
  EXPECT_NE(r.out.find(" TDIV      0.000000E+000"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(r.dir / "variables_td.sav"));
  // the file has acted: removed, and named on standard error
  EXPECT_FALSE(fs::exists(r.dir / "stoptd"));
  EXPECT_NE(r.err.find("tirk: main: the run was ended by the stop file <stoptd>, which is removed: a later run in "
                       "this folder is not ended by it"),
            std::string::npos)
      << r.err;
  fs::remove_all(r.dir);
}

TEST(TirkJobs, ChebyshevStoppedByTheStopFileReportsTheTimeReached) {
  // The Chebyshev propagator looks for the file after each step: one step
  // is taken, its tape written, and the final line gives that time, not tmax.
  const auto r = run_program(TIRK_BINARY, deck("level_bias_rk4.in") + "&tdjob tdmethod = 1 /\n", false,
                             "OMP_NUM_THREADS=1", {{"stoptd", ""}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, "  STOPTD detected, calculation terminates ")) << r.out;
  EXPECT_NE(r.out.find(" TDIV      0.100000E-001"), std::string::npos) << r.out;
  const std::string tape = read_file(r.dir / "TAPE_1000.resume");
  ASSERT_GE(tape.size(), 8u);
  double tt;
  std::memcpy(&tt, tape.data(), 8);
  EXPECT_NEAR(tt, 0.01, 1e-9);
  fs::remove_all(r.dir);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, PropagationSettlesOnTheStationarySolution) {
  // The biased level propagated for 10 ps (many decay times of the level)
  // and the steady state solved directly: same currents and occupation.
  const std::string d = with_head(deck("level_bias_rk4.in"), 10, "10.0");
  const auto td = run_program(TIRK_BINARY, d);
  const auto st = run_program(TIRK_BINARY, with_head(d, 0, "2"));
  ASSERT_EQ(td.status, 0) << td.out;
  ASSERT_EQ(st.status, 0) << st.out;
  const auto last = rows(read_file(td.dir / "curr.data")).back();
  std::vector<double> iv;
  for (const auto& l : lines_of(st.out)) {
    if (l.rfind(" IVOUTPUT", 0) != 0) continue;
    std::istringstream in(l.substr(9));
    for (double x; in >> x;) iv.push_back(x);
  }
  // IVOUTPUT: iterations, level energy, occupation, jL, jR
  ASSERT_EQ(iv.size(), 5u) << st.out;
  EXPECT_NEAR(last[6], iv[2], 1e-5);
  EXPECT_NEAR(last[3], iv[3], 1e-4 * std::abs(iv[3]));
  EXPECT_NEAR(last[4], iv[4], 1e-4 * std::abs(iv[4]));
  EXPECT_NEAR(last[3], -last[4], 1e-4 * std::abs(last[3]));  // what enters leaves
  // the saved stationary state and its copy at the end of the run agree
  EXPECT_EQ(read_file(st.dir / "variables.st"), read_file(st.dir / "variables.sav"));
  fs::remove_all(td.dir);
  fs::remove_all(st.dir);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, RelativeUnitsAndTheLocalTemperatureProbe) {
  const auto r = run_program(TIRK_BINARY, deck("level_bias_rk4.in") +
                                              "&localtemp linfcom = T, nstep_loc = 3 /\n&units runits = 1 /\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto curr = rows(read_file(r.dir / "curr.data"));
  const auto popu = rows(read_file(r.dir / "popu.data"));
  const auto probe = rows(read_file(r.dir / "local_temp.data"));
  ASSERT_EQ(curr.size(), popu.size());
  // time in units of the summed lead linewidths (0.5 + 0.5 meV, as a frequency)
  const double g = 1.0 / 0.658211928;
  for (size_t k = 0; k < curr.size(); ++k) EXPECT_NEAR(curr[k][0], g * popu[k][0], 1e-4);
  // the probe runs on every third pass
  ASSERT_EQ(probe.size(), (popu.size() + 2) / 3);
  for (size_t k = 0; k < probe.size(); ++k) {
    EXPECT_EQ(probe[k].size(), 5u);
    EXPECT_EQ(probe[k][0], popu[3 * k][0]);
  }
  fs::remove_all(r.dir);
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TirkJobs, ExcitationsAtTheStartTime) {
  const std::string d = deck("level_bias_rk4.in");
  {
    const auto r = run_program(TIRK_BINARY, d + "&deltav ldeltav = T /\n0.1\n-0.1\n");
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in_order(r.out, {" main: delta voltage is applied as a perturbation ",
                            " main: amplitude, amps(nspin, malf) ",
                            // stored as frequencies, printed back in meV
                            list_directed(out_values(0.1 / 0.658211928 * 0.658211928,
                                                     -0.1 / 0.658211928 * 0.658211928)),
                            "  initial rho    0.0000000000000000     ",
                            td_end_line()});
    fs::remove_all(r.dir);
  }
  {
    const auto r = run_program(TIRK_BINARY, replace(d, "&field fieldtype = 0 /", "&field fieldtype = -1 /"));
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in_order(r.out, {"  a delta-function-type voltage pulse is applied to the lead ",
                            "  initial rho    0.0000000000000000     ", td_end_line()});
    fs::remove_all(r.dir);
  }
}

}  // namespace
}  // namespace tirk
