// The pattern check of the correlation functions (lchkdos): run inside the
// job on the final sets it changes nothing of the results and finds the
// actual pattern inside the predicted one; on sets made by hand it names
// the elements that the rule cannot produce.
#include <gtest/gtest.h>

#include <cctype>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "corrfunc/checkdos.hpp"
#include "corrfunc/corrfunc.hpp"
#include "stationary/stat_state.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::ScratchDir;
using testing::state_from_deck;
using testing::stationary_solve;

// Anderson impurity between two biased leads.
std::string anderson(int ntier, const std::string& extra = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T $end\n$para1 eup = -0.6 edown = -0.4 uu = 1.5 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n" << extra;
  return d.str();
}

// Two spinful orbitals coupled to one lead through a full linewidth matrix.
const char* const kOffcor =
    "2\n2\n2\n2\n2\n1\n4.0\n0.3 0.4\n0.6\n0.2 0.2\n1.0\n0.01\n&jobinfo psdjob = T /\n"
    "&specfunc skipcorr = T /\n&bathcorr offcor = T /\n&coupling readcp = T readmat = T /\n"
    "0.3 0.1\n0.1 0.4\n&field fieldtype = 0 /\n0.0 0.0\n"
    "&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 u12 = 0.5 "
    "t12 = 0.0 /\n";

size_t count(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
  return n;
}

// The signs of the checked operators, in order.
std::vector<int> signs(const std::string& out) {
  std::vector<int> v;
  const std::string tag = "checkdos: isgnb, iorbsb, ispinb ";
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
    std::istringstream in(out.substr(p + tag.size(), 40));
    int sg = 0;
    in >> sg;
    v.push_back(sg);
  }
  return v;
}

std::vector<long long> numbers_after(const std::string& out, const std::string& tag) {
  std::vector<long long> v;
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
    std::istringstream in(out.substr(p + tag.size(), 40));
    long long x = -1;
    in >> x;
    v.push_back(x);
  }
  return v;
}

std::string run_job(State& s, bool lfreq, bool ljw, bool lchkdos) {
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = 1;
  s.dos.ljw_dos = ljw;
  s.dos.lfreq_dos = lfreq;
  s.dos.freq_dos = 0.3;
  s.dos.maxit_dos = 10000;
  s.dos.crit_dos = 1e-9;
  s.dos.dt_dos = 0.05;
  s.dos.tmax_dos = 0.5;
  s.debug.lchkdos = lchkdos;
  ReportCapture cap;
  corrfunc(s);
  return cap.str();
}

// The results of the job: its "CORRFUNC_" lines and the rows of the time
// mode (lines that open with a number).
std::string results(const std::string& out) {
  std::istringstream in(out);
  std::string line, r;
  while (std::getline(in, line)) {
    const size_t p = line.find_first_not_of(' ');
    const bool row = p != std::string::npos && (std::isdigit(static_cast<unsigned char>(line[p])) || line[p] == '-');
    if (row || line.find("CORRFUNC_") != std::string::npos) r += line + "\n";
  }
  return r;
}

struct JobCase {
  const char* name;
  std::string deck;
  bool lfreq, ljw;
  std::vector<int> signs;
};

TEST(CheckDos, FinalSetsOfTheJobFitThePrediction) {
  const std::vector<JobCase> cases = {
      {"frequency, both solves", anderson(3), true, true, {1, 1}},
      {"frequency, one solve", anderson(2), true, false, {2, 2}},
      {"time, both pairs", anderson(2, "$resumedos lresume_cf = F $end\n"), false, true, {2, 2, 1, 1}},
      {"offcor", kOffcor, true, true, {1, 1}},
  };
  for (const JobCase& jc : cases) {
    SCOPED_TRACE(jc.name);
    ScratchDir dir;
    auto s = state_from_deck(jc.deck);
    stationary_solve(*s);
    const std::string plain = run_job(*s, jc.lfreq, jc.ljw, false);
    // the time mode uses the ADO store as work storage: solve again
    if (!jc.lfreq) stationary_solve(*s);
    const std::string out = run_job(*s, jc.lfreq, jc.ljw, true);
    EXPECT_EQ(signs(out), jc.signs) << out;
    // the check only prints: the job's results are the same bits
    EXPECT_EQ(results(out), results(plain));
    EXPECT_GE(count(results(out), "\n"), jc.lfreq ? (jc.ljw ? 7u : 1u) : 10u);
    const size_t nblocks = jc.signs.size();
    const long long total = (s->info3.nunk - 1) * static_cast<long long>(s->info1.nrho) * s->info1.nrho;
    const auto totals = numbers_after(out, "checkdos: total ADO elements     = ");
    const auto nonzero = numbers_after(out, "checkdos: nonzero ADO elements   = ");
    ASSERT_EQ(totals.size(), nblocks);
    ASSERT_EQ(nonzero.size(), nblocks);
    for (size_t k = 0; k < nblocks; ++k) {
      EXPECT_EQ(totals[k], total);
      EXPECT_GT(nonzero[k], 0);
      EXPECT_LT(nonzero[k], total);
    }
    // every element the job produced is one the rule allows
    EXPECT_EQ(count(out, "checkdos: topology of all ADOs same as term_h "), nblocks) << out;
    EXPECT_EQ(count(out, "not compatiable"), 0u) << out;
    EXPECT_EQ(count(out, "differs from term_h"), 0u);
    const bool off = std::string(jc.name) == "offcor";
    EXPECT_EQ(count(out, "checkdos: term_r = exp(-Heff) * (B + B+) * exp(-Heff) "), off ? nblocks : 0u);
    EXPECT_EQ(count(out, "checkdos: term_r = exp(-H) * (B + B+) * exp(-H) "), off ? 0u : nblocks);
    for (const char* name : {"brhoh", "brhoa"})
      EXPECT_EQ(count(out, std::string("corrfunc: check sparsity for final ") + name + " \n"), 1u);
    EXPECT_EQ(count(out, "corrfunc: check sparsity for final bdrhoh "), nblocks == 4 ? 1u : 0u);
  }
}

// Hand-made sets on the Anderson impurity, whose sectors of fixed charge
// and spin are one state each, so that exp(-H) B exp(-H) has the pattern of
// B exactly: B + B^H (B = a_up) in ADO 1 is what the rule predicts, an
// element of even charge change is not, and one operator further (tier 2)
// the charge change is even, so an element of B's pattern there is not
// either.
TEST(CheckDos, NamesTheElementsTheRuleCannotProduce) {
  auto s = state_from_deck(anderson(2));
  stationary_solve(*s);
  const int32_t n = s->info1.nrho;
  const int64_t nunk = s->info3.nunk;
  ASSERT_EQ(n, 4);
  const int64_t second = s->matmod.nfirst(2) + 1;
  // the pattern of B + B^H
  auto b_at = [&](Z3& x, int64_t j) {
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) x(r, c, j) = s->matmod.amsori(r, c, 1, 1) + s->matmod.amsori(c, r, 1, 1);
  };
  // a position where a_up has its element
  int32_t br = 0, bc = 0;
  for (int32_t c = 1; c <= n && br == 0; ++c)
    for (int32_t r = 1; r <= n && br == 0; ++r)
      if (s->matmod.amsori(r, c, 1, 1) != 0.0) br = r, bc = c;
  struct Row {
    const char* name;
    int set;  // 0 zero, 1 B + B^H in ADO 1, 2 and (1,1) of ADO 1, 3 and B's element in a tier-2 ADO
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  const std::string differs = "checkdos: ADO # ";
  const std::vector<Row> rows = {
      {"zero set: a strict subset",
       0,
       {"checkdos: topology of rhoinp differs from term_r \n", "checkdos: rhoinp is compatiable with term_r ",
        "checkdos: topology of all ADOs same as term_h "},
       {differs, "not compatiable"}},
      {"B + B^H in ADO 1",
       1,
       {"checkdos: rhoinp has same topology as term_r ", "checkdos: topology of all ADOs same as term_h "},
       {differs, "differs from term_r"}},
      {"a diagonal element in ADO 1",
       2,
       {"checkdos: topology of rhoinp differs from term_r \n", "checkdos: rhoinp is not compatiable with term_r "},
       {differs}},
      {"an odd element in a tier-2 ADO",
       3,
       {"checkdos: rhoinp has same topology as term_r ", "checkdos: topology of some ADOs differ from term_h "},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Z3 x;
    x.allocate(n, n, nunk);
    if (r.set >= 1) b_at(x, 1);
    if (r.set == 2) x(1, 1, 1) = 0.5;
    if (r.set == 3) x(br, bc, second) = 1e-3;
    ReportCapture cap;
    checkdos(*s, 2, 1, 1, x);
    const std::string out = cap.str();
    for (const auto& l : r.lines) EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
    for (const auto& l : r.absent) EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
    // the ADO named, and only it
    EXPECT_EQ(numbers_after(out, differs), r.set == 3 ? std::vector<long long>{second} : std::vector<long long>{});
    const auto nz = numbers_after(out, "checkdos: nonzero ADO elements   = ");
    ASSERT_EQ(nz.size(), 1u);
    if (r.set == 0) {
      EXPECT_EQ(nz[0], 0);
    } else {
      EXPECT_GT(nz[0], 0);
    }
  }
}

// The check takes the head values and couplings the set-up read: it reads
// nothing of the deck again, so it gives the same report whatever the deck
// holds by then.
TEST(CheckDos, ReadsNothingOfTheDeckAgain) {
  auto s = state_from_deck(kOffcor);
  stationary_solve(*s);
  const int32_t n = s->info1.nrho;
  Z3 x;
  x.allocate(n, n, s->info3.nunk);
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r) x(r, c, 1) = s->matmod.amsori(r, c, 2, 1);
  std::string first;
  {
    ReportCapture cap;
    checkdos(*s, 2, 1, 2, x);
    first = cap.str();
  }
  s->deck = Deck::from_string("");
  ReportCapture cap;
  checkdos(*s, 2, 1, 2, x);
  EXPECT_EQ(cap.str(), first);
  EXPECT_NE(first.find("exp(-Heff)"), std::string::npos) << first;
}

}  // namespace
}  // namespace tirk
