#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::same;
using testing::sections;
using testing::slurp;

const std::string kFixtures = std::string(TIRK_SOURCE_DIR) + "/tests/io/fixtures/";

// "key v1 v2 ..." -> the values as text.
std::vector<std::string> fields(const std::string& line, const std::string& key) {
  std::istringstream ls(line);
  std::string k, t;
  ls >> k;
  EXPECT_EQ(k, key) << line;
  std::vector<std::string> v;
  while (ls >> t) v.push_back(t);
  return v;
}

void expect_reals(const std::string& line, const std::string& key, const std::vector<double>& have) {
  const auto f = fields(line, key);
  ASSERT_EQ(f.size(), have.size()) << line;
  for (size_t k = 0; k < f.size(); ++k)
    EXPECT_TRUE(same(have[k], std::strtod(f[k].c_str(), nullptr))) << key << " " << k << ": " << have[k]
                                                                   << " vs " << f[k];
}

void expect_ints(const std::string& line, const std::string& key, const std::vector<int64_t>& have) {
  const auto f = fields(line, key);
  ASSERT_EQ(f.size(), have.size()) << line;
  for (size_t k = 0; k < f.size(); ++k) EXPECT_EQ(have[k], std::stoll(f[k])) << key << " " << k;
}

void expect_logs(const std::string& line, const std::string& key, const std::vector<bool>& have) {
  const auto f = fields(line, key);
  ASSERT_EQ(f.size(), have.size()) << line;
  for (size_t k = 0; k < f.size(); ++k) EXPECT_EQ(have[k], f[k] == "T") << key << " " << k;
}

void expect_status(const std::string& line, const std::string& key, bool ok) {
  const auto f = fields(line, key);
  ASSERT_EQ(f.size(), 1u) << line;
  EXPECT_EQ(ok, f[0] == "ok") << line;
}

// The same sequence of reads as the reference program: one integer, three
// reals, two integers, two logicals, a complex, a string, a 64-bit integer,
// each read starting on a new line.
TEST(ListReader, AgreesWithFortranReferenceReads) {
  const auto cases = sections(slurp(kFixtures + "namelist_list_cases.txt"));
  const auto refs = sections(slurp(kFixtures + "namelist_list_ref.out"));
  ASSERT_EQ(cases.size(), refs.size());
  ASSERT_GT(cases.size(), 15u);
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& [name, text] = cases[n];
    ASSERT_EQ(name, refs[n].first);
    SCOPED_TRACE("case " + name + "\n" + text);
    const auto ref = lines_of(refs[n].second);
    ASSERT_EQ(ref.size(), 14u);
    const Deck d = Deck::from_string(text);
    ListReader in(d, 0);
    ReportCapture cap;

    int32_t nn = -1, k[2] = {-1, -1};
    double r[3] = {-1, -1, -1};
    bool lg[2] = {false, false};
    cplx z(-1, -1);
    std::string s = "dflt";
    int64_t j8 = -1;

    expect_status(ref[0], "n", in.try_read(&nn, 1));
    expect_ints(ref[1], "n", {nn});
    expect_status(ref[2], "r", in.try_read(r, 3));
    expect_reals(ref[3], "r", {r[0], r[1], r[2]});
    expect_status(ref[4], "k", in.try_read(k, 2));
    expect_ints(ref[5], "k", {k[0], k[1]});
    expect_status(ref[6], "lg", in.try_read(lg, 2));
    expect_logs(ref[7], "lg", {lg[0], lg[1]});
    expect_status(ref[8], "z", in.try_read(&z, 1));
    expect_reals(ref[9], "z", {z.real(), z.imag()});
    bool s_ok = true;
    try {
      in.read("s", &s, 1);
    } catch (const StopRun&) {
      s_ok = false;
    }
    expect_status(ref[10], "s", s_ok);
    const size_t b = ref[11].find('['), e = ref[11].rfind(']');
    EXPECT_EQ(s, ref[11].substr(b + 1, e - b - 1));
    expect_status(ref[12], "j8", in.try_read(&j8, 1));
    expect_ints(ref[13], "j8", {j8});
  }
}

// Each token read as one value of each type, against the reference.
TEST(ListReader, AgreesWithFortranOnSingleValues) {
  const auto tokens = lines_of(slurp(kFixtures + "namelist_tokens.txt"));
  const auto ref = lines_of(slurp(kFixtures + "namelist_tokens_ref.out"));
  size_t at = 0, seen = 0;
  auto next = [&]() -> const std::string& {
    EXPECT_LT(at, ref.size());
    return ref[at++];
  };
  for (const std::string& tok : tokens) {
    if (tok.empty()) continue;
    SCOPED_TRACE("token [" + tok + "]");
    ASSERT_EQ(next(), "token [" + tok + "]");
    ++seen;
    const Deck d = Deck::from_string(tok);
    auto status = [&](const char* key, bool ok) {
      const std::string& line = next();
      expect_status(line, key, ok);
      return line.substr(line.find(' ') + 1) == "ok";
    };
    {
      int32_t v = -1;
      ListReader in(d, 0);
      if (status("int32", in.try_read(&v, 1))) expect_ints(next(), "int32", {v});
    }
    {
      int64_t v = -1;
      ListReader in(d, 0);
      if (status("int64", in.try_read(&v, 1))) expect_ints(next(), "int64", {v});
    }
    // Where the Fortran library reads an infinity or a NaN, this reader
    // refuses it: no deck value may be non-finite.
    auto non_finite_ref = [&]() {
      if (at + 1 >= ref.size() || ref[at].substr(ref[at].find(' ') + 1) != "ok") return false;
      const std::string& v = ref[at + 1];
      return v.find("Infinity") != std::string::npos || v.find("NaN") != std::string::npos;
    };
    {
      double v = -1;
      ListReader in(d, 0);
      if (non_finite_ref()) {
        EXPECT_FALSE(in.try_read(&v, 1));
        at += 2;
      } else if (status("real", in.try_read(&v, 1))) {
        expect_reals(next(), "real", {v});
      }
    }
    {
      bool v = false;
      ListReader in(d, 0);
      if (status("logical", in.try_read(&v, 1))) expect_logs(next(), "logical", {v});
    }
    {
      cplx v(-1, -1);
      ListReader in(d, 0);
      if (non_finite_ref()) {
        EXPECT_FALSE(in.try_read(&v, 1));
        at += 2;
      } else if (status("complex", in.try_read(&v, 1))) {
        expect_reals(next(), "complex", {v.real(), v.imag()});
      }
    }
  }
  EXPECT_EQ(at, ref.size());
  EXPECT_GT(seen, 60u);
}

struct Head {
  int32_t init = -9, ntier = -9, nmats = -9, norbs = -9, nspin = -9, nalf = -9;
  double bandwidth[6] = {}, linewidth[24] = {}, dinvbeta[6] = {}, engyshift[12] = {};
  double tmax = -9, dt = -9;
};

// The twelve head items, one read each.
Head read_head(const Deck& d) {
  Head h;
  ListReader in(d, 0);
  in.read("init", h.init);
  in.read("ntier", h.ntier);
  in.read("nmats", h.nmats);
  in.read("norbs", h.norbs);
  in.read("nspin", h.nspin);
  in.read("nalf", h.nalf);
  in.read("bandwidth", h.bandwidth, h.nalf);
  in.read("linewidth", h.linewidth, h.nalf * h.norbs);
  in.read("dinvbeta", h.dinvbeta, h.nalf);
  in.read("engyshift", h.engyshift, h.nalf * h.nspin);
  in.read("tmax", h.tmax);
  in.read("dt", h.dt);
  return h;
}

TEST(ListReader, HeadItemsEachStartOnANewLine) {
  // Items spread over lines, trailing text after every item.
  const Head h = read_head(Deck::from_string(
      "2   init: steady state\n"
      "3   ntier\n"
      "100 nmats, more words\n"
      "2   norbs\n"
      "2   nspin\n"
      "2   nalf\n"
      "10.d0\n"
      "  20.0 bandwidths\n"
      "0.1, 0.2,\n"
      "\n"
      "0.3 0.4 linewidth of lead 2\n"
      "0.025 , 0.05\n"
      "0.5 0.5 -0.5 -0.5 and a comment\n"
      "1.0E2\n"
      "1.D-2 time step\n"));
  EXPECT_EQ(h.init, 2);
  EXPECT_EQ(h.nmats, 100);
  EXPECT_EQ(h.nalf, 2);
  EXPECT_EQ(h.bandwidth[0], 10.0);
  EXPECT_EQ(h.bandwidth[1], 20.0);
  EXPECT_EQ(h.linewidth[2], 0.3);
  EXPECT_EQ(h.linewidth[3], 0.4);
  EXPECT_EQ(h.dinvbeta[1], 0.05);
  EXPECT_EQ(h.engyshift[3], -0.5);
  EXPECT_EQ(h.tmax, 100.0);
  EXPECT_EQ(h.dt, 0.01);
}

TEST(ListReader, BandwidthsOnTheLeadCountLineAreSkipped) {
  // The values after nalf on its line are skipped; the bandwidths are taken
  // from the next line, and every later item shifts by one line.
  const Deck d = Deck::from_string(
      "1\n2\n10\n1\n1\n"
      "1 5.0\n"   // nalf, and the bandwidth where it is not read
      "0.3\n"     // read as the bandwidth
      "0.025\n"   // as the linewidth
      "0.0\n"     // as kT
      "1.5\n"     // as the energy shift
      "10.0\n"    // as tmax
      "0.01\n");  // as dt
  const Head h = read_head(d);
  EXPECT_EQ(h.nalf, 1);
  EXPECT_EQ(h.bandwidth[0], 0.3);
  EXPECT_EQ(h.linewidth[0], 0.025);
  EXPECT_EQ(h.dinvbeta[0], 0.0);
  EXPECT_EQ(h.engyshift[0], 1.5);
  EXPECT_EQ(h.tmax, 10.0);
  EXPECT_EQ(h.dt, 0.01);

  // One line shorter deck: the same misreading runs out of input at dt.
  const Deck short_deck = Deck::from_string("1\n2\n10\n1\n1\n1 5.0\n0.3\n0.025\n0.0\n1.5\n10.0\n");
  ReportCapture cap;
  EXPECT_THROW(read_head(short_deck), StopRun);
  EXPECT_EQ(cap.str(), " read error in item dt, deck line 12: end of input (1 value(s) expected)\n");
}

TEST(ListReader, ReadErrorsNameItemAndLineAndStop) {
  struct Case {
    const char* deck;
    int64_t n;
    const char* message;
  };
  const Case cases[] = {
      {"1.0 x\n", 2, "read error in item bandwidth, deck line 1: unreadable value 'x' (real expected), value 2 of 2"},
      {"\n\n1.0\n\n", 2, "read error in item bandwidth, deck line 1: end of input after 1 of 2 value(s)"},
      {"1.0\n1*\n(1,2)\n", 3,
       "read error in item bandwidth, deck line 3: unreadable value '(1,2)' (real expected), value 3 of 3"},
      {"1.0 'abc\n", 2, "read error in item bandwidth, deck line 1: string not closed before the end of input"},
      {"0*1.0\n", 1, "read error in item bandwidth, deck line 1: zero repeat count '0*'"},
      {"", 1, "read error in item bandwidth, deck line 1: end of input (1 value(s) expected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    const Deck d = Deck::from_string(c.deck);
    ListReader in(d, 0);
    double v[3] = {};
    ReportCapture cap;
    EXPECT_THROW(in.read("bandwidth", v, c.n), StopRun);
    EXPECT_EQ(cap.str(), std::string(" ") + c.message + "\n");
  }
  // Integer items refuse reals; 32-bit items refuse what does not fit.
  const Deck d = Deck::from_string("1.5\n2147483648\n");
  ListReader in(d, 0);
  int32_t i = 0;
  ReportCapture cap;
  EXPECT_THROW(in.read("init", i), StopRun);
  EXPECT_THROW(in.read("init", i), StopRun);
  EXPECT_EQ(cap.str(),
            " read error in item init, deck line 1: unreadable value '1.5' (integer expected)\n"
            " read error in item init, deck line 2: integer '2147483648' out of range\n");
}

// A real written with a decimal comma would be two values, the first an
// integer: refused where the list reading leaves a value over on the line
// and the decimal reading fits it exactly, with the value it likely is.
// Where the list reading fits, the comma separates values (and the read
// notes it once); so do the commas of a list written without blanks.
TEST(ListReader, DecimalCommaRefusedOnlyWhereTheCountShowsIt) {
  struct Case {
    const char* text;
    std::vector<double> values;  // read, when the read succeeds
    const char* message;         // the error line otherwise
    bool noted = false;          // a read that succeeds notes a value read as two
  };
  const Case cases[] = {
      {"0,2   0,2\n", {}, "'0,2' reads as two values, 0 and 2: a decimal comma is likely; write 0.2"},
      {"0.25 -1,5e-3\n", {}, "'-1,5e-3' reads as two values, -1 and 5e-3: a decimal comma is likely; write -1.5e-3"},
      {"0.2, 0.2\n", {0.2, 0.2}, ""},
      {"0.2 ,0.2\n", {0.2, 0.2}, ""},
      {"0.4,0.4\n", {0.4, 0.4}, ""},
      {"0,0,0\n", {0, 0, 0}, ""},
      {"1.0 2*0,5\n", {}, "'0,5' reads as two values, 0 and 5: a decimal comma is likely; write 0.5"},
      {"1.0 2,3*0.5\n", {1.0, 2.0, 0.5, 0.5, 0.5}, ""},
      {"4,4\n", {4.0, 4.0}, "", true},
      {"4,4.0\n", {4.0, 4.0}, ""},  // "4.4.0" is no number
      {"1,1 -1,-1   ! shifts\n", {1.0, 1.0, -1.0, -1.0}, "", true},
      {"0,5 0,5 0,5\n", {0.0, 5.0, 0.0, 5.0}, "", true},  // neither reading fits the line: a list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Deck d = Deck::from_string(c.text);
    const int64_t n = c.values.empty() ? 2 : static_cast<int64_t>(c.values.size());
    std::vector<double> v(static_cast<size_t>(n), -1.0);
    ReportCapture cap;
    ListReader in(d, 0);
    if (c.values.empty()) {
      EXPECT_THROW(in.read("linewidth", v.data(), n), StopRun);
      EXPECT_EQ(cap.str(), std::string(" read error in item linewidth, deck line 1: ") + c.message + "\n");
    } else {
      in.read("linewidth", v.data(), n);
      EXPECT_EQ(v, c.values);
      // the note comes once, however often the line is read
      ListReader again(d, 0);
      again.read("linewidth", v.data(), n);
      const auto lines = testing::lines_of(cap.str());
      ASSERT_EQ(lines.size(), c.noted ? 1u : 0u) << cap.str();
      if (c.noted) EXPECT_EQ(lines[0].rfind(" tirk: note! deck line 1, item linewidth: '", 0), 0u) << lines[0];
    }
  }
  // integers have no decimal comma: "1,2" is two of them
  const Deck d = Deck::from_string("1,2\n");
  ListReader in(d, 0);
  int32_t k[2] = {};
  in.read("sizes", k, 2);
  EXPECT_EQ(k[0], 1);
  EXPECT_EQ(k[1], 2);
}

TEST(ListReader, PositionAfterEachKindOfRead) {
  const Deck d = Deck::from_string(
      "1 2 3 rest\n"     // 0: 2 values, rest skipped
      "4\n"              // 1
      "\n"               // 2: blank, skipped while values remain
      "5 / 99\n"         // 3: slash ends the read
      "x 7\n"            // 4: unreadable
      "8 'a\n"           // 5..6: a string over two lines
      "b' 9\n"           // 6
      "10\n");           // 7
  ListReader in(d, 0);
  int32_t a[3] = {0, 0, 0};
  ASSERT_TRUE(in.try_read(a, 2));
  EXPECT_EQ(in.line(), 1u);
  ASSERT_TRUE(in.try_read(a, 3));  // 4, then 5, then "/" leaves a[2]
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[1], 5);
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(in.line(), 4u);
  EXPECT_FALSE(in.try_read(a, 1));  // the failed read leaves the line behind
  EXPECT_EQ(in.line(), 5u);
  std::string s[2];
  int32_t k = 0;
  in.read("s", s, 2);
  EXPECT_EQ(s[0], "8");
  EXPECT_EQ(s[1], "ab");
  EXPECT_EQ(in.line(), 7u);
  in.seek(6);
  EXPECT_FALSE(in.try_read(&k, 1));  // "b'" is no integer
  ASSERT_TRUE(in.try_read(&k, 1));
  EXPECT_EQ(k, 10);
  EXPECT_EQ(in.line(), 8u);
  EXPECT_FALSE(in.try_read(&k, 1));  // past the end
  EXPECT_EQ(in.line(), 8u);
  EXPECT_EQ(k, 10);
}

TEST(ListReader, EmptyReadTakesOneLine) {
  const Deck d = Deck::from_string("skip me\n3\n");
  ListReader in(d, 0);
  double none[1];
  ASSERT_TRUE(in.try_read(none, 0));
  EXPECT_EQ(in.line(), 1u);
  int32_t k = 0;
  in.read("k", k);
  EXPECT_EQ(k, 3);
  EXPECT_FALSE(in.try_read(none, 0));  // at the end of input, even an empty read fails
}

}  // namespace
}  // namespace tirk
