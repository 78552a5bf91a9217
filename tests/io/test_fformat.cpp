// Formatted and list-directed writes against the output of gfortran
// (fixtures made by tests/io/fixtures/gen_format.f90), byte for byte, and
// the stops on malformed formats and mismatched items.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::expect_stop;

// Blocks "@case <id>" ... of a fixture file, each the exact text written.
std::map<std::string, std::string> read_blocks(const std::string& name) {
  // Binary mode keeps the bytes as they are. A file that fails to open is reported here but still
  // yields an empty map, so the callers then report each of their cases as lacking a reference.
  std::ifstream in(std::string(TIRK_SOURCE_DIR) + "/tests/io/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::map<std::string, std::string> blocks;
  std::string line, id;
  while (std::getline(in, line)) {
    // rfind with start 0 can match only at the beginning of the line, so this is a prefix test;
    // the prefix has six characters, hence substr(6) for the id.
    if (line.rfind("@case ", 0) == 0) {
      id = line.substr(6);
      // Creates the entry at once, so a case that writes nothing has an empty block and is not
      // taken for a missing one.
      blocks[id];
    } else if (line == "@end") {
      // With id empty, lines between this end mark and the next case mark belong to no block.
      id.clear();
    } else if (!id.empty()) {
      // getline removed the newline; putting it back makes each record of a block end in one, as
      // format_write's output does.
      blocks[id] += line + "\n";
    }
  }
  return blocks;
}

// id is the key of the block in the fixture file, so renaming a row here needs the same change
// there.
struct FormatCase {
  std::string id;
  std::string fmt;
  OutValues values;
};

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();
// The smallest int64_t is written below as -big - 1, because negating big alone stops one short of
// it.
const int64_t big = std::numeric_limits<int64_t>::max();

// The numbers first..last as real items, divided by scale unless it is 0, which stands for no
// division: seq(1, 12, 7.0) gives 1/7, 2/7, ..., 12/7.
OutValues seq(int first, int last, double scale = 0) {
  OutValues v;
  for (int i = first; i <= last; ++i) {
    if (scale != 0)
      v.emplace_back(i / scale);
    else
      v.emplace_back(static_cast<double>(i));
  }
  return v;
}
OutValues iseq(int first, int last) {
  OutValues v;
  for (int i = first; i <= last; ++i) v.emplace_back(static_cast<int32_t>(i));
  return v;
}
// a is taken by value, so the append changes a copy; the order of the items is kept.
OutValues cat(OutValues a, const OutValues& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same table as gen_format.f90.
std::vector<FormatCase> format_cases() {
  using S = std::string;
  // Several rows turn on reversion: when items remain at the end of a format, a new record starts
  // at the last top-level group, or at the whole format if it has none. evaluatepara_16 puts 12
  // values after its text and the other 4 on a second line without the text. nested_revert takes 6
  // items in the first pass, then 5 from 2(...) and i4, then the last 4, which makes 15.
  // whole_group_revert takes 7 items in each of two passes.
  return {
      {"evaluatepara_16", "('evaluatepara: ', 12(e14.6e3, 2x))",
       out_values(1.0, -2.5, 3.14159265358979, 0.0, -1.0e-5, 6.02214076e23, 1.0e-100, -9.9999995,
                  1.5e-120, 123456.789, -0.1, 7.0e300, 2.0, -3.0, 4.5e-7, 99.99995)},
      {"evaluatepara_12", "('evaluatepara: ', 12(e14.6e3, 2x))", seq(1, 12, 7.0)},
      {"version", "(15x, 'VERSION', 2x, f8.3)", out_values(0.5)},
      {"i4_9d_1", "(I4,9D14.6)", out_values(1)},
      {"i4_9d_2", "(I4,9D14.6)", out_values(2, 0.25)},
      {"i4_9d_3", "(I4,9D14.6)", out_values(3, 0.25, -1.0e10)},
      {"i4_9d_4", "(I4,9D14.6)", out_values(4, 0.25, -1.0e10, 1.5e-120)},
      {"i4_9d_5", "(I4,9D14.6)", out_values(-999, 0.25, -1.0e10, 1.5e-120, 1.5e300)},
      {"i4_9d_revert", "(I4,9D14.6)", cat(cat(out_values(1), seq(1, 9)), out_values(2, 10.0, 11.0))},
      {"5_11x_i3_3", "(5(11X,I3))", out_values(1, 22, 333)},
      {"5_11x_i3_7", "(5(11X,I3))", out_values(1, 2, 3, 4, 5, 6, -77)},
      {"a120_short", "(A120)", out_values("short text")},
      {"a120_long", "(A120)",
       out_values(S("0123456789012345678901234567890123456789012345678901234567890123456789") +
                  "012345678901234567890123456789012345678901234567890123456789")},
      {"a_widths", "(a3, '|', a8, '|', a, '|', a)", out_values("abcdef", "xyz", "free", "")},
      {"i2i2i3_3e", "(I2, 1x, I2, 1x, I3, 1x, 3(e14.6e3, 1x))",
       out_values(1, 2, 3, 0.5, -0.0, 1.0e-200)},
      {"f_signs", "(6f8.3)", out_values(-1.5, 0.0, -0.0, -0.0004, 123.4567, -999.9996)},
      {"f_round", "(f5.2, f4.0, f4.0, f6.3, f6.3, f5.1, f5.1)",
       out_values(0.125, 2.5, 3.5, 0.0005, 0.0015, 99.95, 0.05)},
      {"f_narrow", "(f4.3, 1x, f4.3, 1x, f3.1, 1x, f2.0, 1x, f3.0, 1x, f2.0)",
       out_values(0.5, -0.5, -0.04, 0.4, -0.4, -0.4)},
      {"f_zero_width", "(f0.3, 1x, f0.0, 1x, f0.3, 1x, f0.2, 1x, i0, 1x, i0)",
       out_values(-0.5, 12.0, 0.0, -0.0, -42, 0)},
      {"e_tiny_huge", "(e14.6, e14.6e3, d14.6, d14.6, e14.6)",
       out_values(1.5e-120, 1.5e-120, 1.5e-120, 1.5e300, -1.0e-99)},
      {"e_exponent_width", "(e12.4e2, e12.4e2, e12.3e2, e10.3e1, e12.4e1)",
       out_values(1.0e-100, 1.0e-101, 1.0e-150, 1.0e-5, 1.0e10)},
      {"e_zero_lead", "(e12.6, \"|\", e11.6, \"|\", e12.6, \"|\", e13.6, \"|\", e14.6, \"|\", e14.6)",
       out_values(1.0, 1.0, -1.0, -1.0, 0.0, -0.0)},
      {"overflow", "(i2, i3, f5.2, e7.3, e9.4, i3.3)", out_values(123, -100, 1234.5, 1.0, -1.0, -7)},
      {"logical", "(L1, L3, 2x, L2)", out_values(true, false, true)},
      {"x_trailing", "(i2, 3x, i2, 2x)", out_values(1, 2)},
      {"slash", "(i3/i3//i3)", out_values(1, 2, 3)},
      {"slash_end", "(i3/)", out_values(1)},
      {"slash_10x_a", "(/10X,(A))", out_values("hello", "world")},
      {"es", "(es14.6, es14.6e3, es14.6, es10.3)", out_values(12345.0, -1.5e-120, 0.0, 9.9996e-100)},
      {"g_real", "(g12.4, g12.4, g12.4, g12.4, g12.4, g14.6, g12.4e3)",
       out_values(1.0, 0.09999, 9999.5, 0.0, 0.099999, -123.456, 1.0e-20)},
      {"g_tie", "(g15.4, g6.2, g8.2)", out_values(9.9995, 1.0, 5.5)},
      {"g_other", "(g12.4, g4.1, g8.1, g0, g0)", out_values(12, true, "abc", -5, "q")},
      {"iw_m", "(i5.3, i5.3, i6.0, i4, i3.3, i0.0)", out_values(7, -7, 0, 0, 5, 0)},
      {"int64", "(i20, 1x, i0, 1x, i21)", out_values(big, -big - 1, int64_t{123456789012})},
      {"itier", "('itier= ', I3, ' size= ', I20, 2x, f12.4)",
       out_values(3, int64_t{9876543210}, 12.5)},
      {"scale", "(1p, e14.6, f10.3, 0p, f10.3, -2p, e14.6, 2p, e14.6, 1pd14.6)",
       out_values(12345.0, 12.5, 12.5, 12345.0, 12345.0, 12345.0)},
      {"scale_g", "(1p, g14.6, g14.6, e12.4)", out_values(12345.0, 1.0e10, 0.0)},
      {"nan_inf", "(f8.3, e12.4, f5.1, e10.2, f4.1, f9.1, f10.1, f2.1)",
       out_values(nan_, -nan_, inf_, -inf_, -inf_, -inf_, inf_, inf_)},
      {"literal_quotes", "('it''s', 1x, \"say \"\"hi\"\"\", i2, 4Habcd)", out_values(5)},
      {"complex", "(2f8.3)", out_values(cplx(1.0, -2.0), cplx(3.0, 4.0))},
      {"complex_revert", "(e14.6)", out_values(cplx(1.0, 2.0))},
      {"literal_after_last", "(i3, ' abc', i3, ' def')", out_values(1)},
      {"a_i2_a", "(a, i2, a)", out_values("x", 5, "y")},
      {"mixed_i0", "(I3,1x,5(I3,1x),6(1x, f16.10),2I0)",
       out_values(1, 2, 3, 4, 5, 6, 0.1, 0.2, -0.3, 1.0 / 3.0, 2.0 / 3.0, 1.0e5, 7, -8)},
      {"a_7i10", "(a, (7i10))", cat(out_values("x"), iseq(1, 9))},
      {"three_groups", "(2(I4, 2x), 2(1x, I4, 2x), 3(I4, 2x))", iseq(1, 7)},
      {"colon", "(i3, :, ' after')", out_values(1)},
      {"2i8_2e11", "(2I8,2E11.4)", out_values(0, 0, 1.0, 1.0)},
      {"nested_revert", "(i2,2(i3,(i1,'x')),i4)", iseq(1, 15)},
      {"whole_group_revert", "(2(i2,2(i3,'x')),i4)", iseq(1, 14)},
      {"ados_smaller", "('# of ADOs smaller than ', e12.4e2, I8, ' percent ', f8.3)",
       out_values(1.0e-8, 12, 45.5)},
      {"sign_plus", "(sp, i4, f8.3, e12.4, ss, i4, sp, f10.1, s, f6.1)",
       out_values(5, 1.0, 0.0, 5, inf_, 2.0)},
      {"no_items", "(i4)", {}},
      {"literal_only", "('text only', 2x, i3, 'not written')", {}},
      {"blanks_case", "( 2 X , i 4 , F 8 . 3 )", out_values(12, 1.25)},
      {"e_rounding", "(e10.3, es10.3, e12.4, d12.4)", out_values(9.9996, 9.9996, 0.99995, 2.5e-5)},
      {"evolution_row", "(f12.6, 2x, 10(e13.4e3, 2x))", out_values(0.05, 1.0, -2.0e-3, 3.0e100, 0.0)},
  };
}

// A list-directed write has no format, so a case is just its id and its items.
struct ListCase {
  std::string id;
  OutValues values;
};

std::vector<ListCase> list_cases() {
  const int32_t i32max = std::numeric_limits<int32_t>::max();
  // Item types count here as much as values: plain int literals, int64_t, double, complex, logical
  // and text are each laid out in their own way. In boundaries, 0.09999999999999999 is the double
  // next below 0.1; in exponents, min() / 4 is a subnormal number.
  return {
      {"text_int", out_values("main: nstep_ssp = ", 42)},
      {"int_text", out_values(5, "abc")},
      {"text_double", out_values("x = ", 1.0)},
      {"doubles", out_values(1.0, 2.5, -3.0, 0.1)},
      {"text_int64", out_values("n = ", int64_t{123456789012})},
      {"int_extremes", out_values(i32max, -i32max - 1, big, -big - 1)},
      {"logicals", out_values(true, false, "q", true)},
      {"complex", out_values(cplx(1.0, -2.0), cplx(0.0, 1.0e-5))},
      {"text_complex_int", out_values("c", cplx(1.0, -2.0), 5)},
      {"negatives", out_values(-5, -2.5, -1.0e-300)},
      {"magnitudes", out_values(0.0, -0.0, 1.0e-5, 1.0e20, 123456789.0)},
      {"boundaries", out_values(0.1, 0.09999999999999999, 1.0e15, 1.0e16, 1.0e17)},
      {"exponents", out_values(1.0e-100, 1.0e100, 1.0e300, std::numeric_limits<double>::min() / 4)},
      {"thirds", out_values(0.5, 2.0 / 3.0, 1.0 / 3.0)},
      {"nan_inf", out_values(nan_, inf_, -inf_)},
      {"complex_nonfinite", out_values(cplx(-inf_, nan_), cplx(1.0e17, -0.0))},
      {"adjacent_texts", out_values("a", "b", 5, 6, "c")},
      {"empty_texts", out_values("", 5, "")},
      {"no_items", {}},
      {"long_record", iseq(1, 30)},
  };
}

// Checks both directions, so that a row without a reference and a reference without a row both
// fail. It needs only an id member of Case and so serves both tables.
template <class Case>
void expect_same_ids(const std::vector<Case>& cases, const std::map<std::string, std::string>& ref) {
  std::set<std::string> ids;
  for (const auto& c : cases) {
    // insert returns false in second when the id is already there; two rows with one id would be
    // compared with the same block.
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate case " << c.id;
    EXPECT_TRUE(ref.count(c.id)) << "no reference output for case " << c.id;
  }
  // Without this pass, a block whose row was dropped from the table would go untested unnoticed.
  for (const auto& [id, text] : ref) EXPECT_TRUE(ids.count(id)) << "reference case " << id << " not in the table";
}

TEST(FortranFormat, MatchesGfortranByteForByte) {
  auto ref = read_blocks("format_expected.txt");
  auto cases = format_cases();
  expect_same_ids(cases, ref);
  for (const auto& c : cases) {
    // expect_same_ids has already reported this id; going on would let ref[c.id] insert an empty
    // block and fail a second time.
    if (!ref.count(c.id)) continue;
    ReportCapture cap;  // a stop must not end the loop: record it and go on
    try {
      EXPECT_EQ(format_write(c.fmt, c.values), ref[c.id]) << "case " << c.id << " format " << c.fmt;
    } catch (const StopRun&) {
      ADD_FAILURE() << "case " << c.id << " stopped:" << cap.str();
    }
  }
}

TEST(FortranFormat, ParsedOnceGivesTheSameAsTheCache) {
  // A FortranFormat object, its append form and the cached write agree, and
  // a second write with the same object starts from a clean state (scale
  // factor and sign mode do not leak from one write into the next).
  for (const auto& c : format_cases()) {
    FortranFormat f(c.fmt);
    std::string first = f.write(c.values);
    std::string appended = "prefix";
    // write_to must add to what the string holds, so the prefix has to survive in front of the
    // same text that write returns.
    f.write_to(appended, c.values);
    EXPECT_EQ(appended, "prefix" + first) << c.id;
    EXPECT_EQ(f.write(c.values), first) << c.id;
  }
}

TEST(ListDirected, MatchesGfortranByteForByte) {
  auto ref = read_blocks("list_expected.txt");
  auto cases = list_cases();
  expect_same_ids(cases, ref);
  for (const auto& c : cases) {
    if (!ref.count(c.id)) continue;
    // list_directed returns the record without its final newline, while the block read from the
    // fixture ends in one.
    EXPECT_EQ(list_directed(c.values) + "\n", ref[c.id]) << "case " << c.id;
  }
}

TEST(Report, WritesThroughBothEngines) {
  ReportCapture cap;
  report().w("main: nstep_ssp = ", 42);
  // The vector is spread into single items: I4 takes 1, and the first two of the nine D14.6 take
  // 0.25 and -1.0e10. Output ends there because no item is left for the third.
  report().f("(I4,9D14.6)", 1, std::vector<double>{0.25, -1.0e10});
  report().blank();
  // The record from w begins with a blank and gives 42 a field of 12 columns; the last newline is
  // the one from blank().
  EXPECT_EQ(cap.str(), " main: nstep_ssp =           42\n   1  0.250000D+00 -0.100000D+11\n\n");
}

TEST(FortranFormat, MalformedFormatStopsNamingIt) {
  // Some rows are wrong only by a count: (I2.5) asks for 5 digits in 2 columns, (10H short)
  // announces 10 characters where 7 are left, (3(I4) lacks one closing parenthesis and the last
  // row has one too many.
  const char* bad[] = {
      "I4)",          "(I4",         "(I4,,I2)",   "(,I4)",      "(I4,)",        "(Q5)",
      "(F8)",         "(E10)",       "(F8.)",      "(I)",        "(0I4)",        "(I2.5)",
      "('abc)",       "(2'ab')",     "(L0)",       "(A0)",       "(I4) junk",    "(G10)",
      "(EN12.3)",     "(E0.3)",      "(T0)",       "(-2I4)",     "(3(I4)",       "(10H short)",
      "(B5)",         "(I4, 2(F8.3)))",
  };
  // Constructing the object is enough to stop, so the fault is found in parsing, before there are
  // items to write.
  for (const char* f : bad) expect_stop([&] { FortranFormat x(f); }, {f});
  // The 40 parentheses are balanced and I4 is valid, so depth is the only thing to refuse.
  const std::string deep = std::string(40, '(') + "I4" + std::string(40, ')');
  expect_stop([&] { FortranFormat x(deep); }, {"nested too deeply"});
  // The cached path stops too (and caches nothing for a bad format).
  expect_stop([] { format_write("(I4,,I2)", out_values(1, 2)); }, {"(I4,,I2)"});
  expect_stop([] { format_write("(I4,,I2)", out_values(1, 2)); }, {"(I4,,I2)"});
}

TEST(FortranFormat, ItemOfTheWrongTypeStopsNamingFormatAndItem) {
  // Items are counted from 1 across the whole list: I4 takes 1, the first D14.6 takes 2.0, and the
  // integer 3 meets the second D14.6 as item 3.
  expect_stop([] { format_write("(I4,9D14.6)", out_values(1, 2.0, 3)); }, {"(I4,9D14.6)", "item 3"});
  expect_stop([] { format_write("(I4)", out_values(1.5)); }, {"(I4)", "item 1", "real"});
  expect_stop([] { format_write("(F8.3)", out_values(1)); }, {"(F8.3)", "integer"});
  expect_stop([] { format_write("(A)", out_values(true)); }, {"(A)", "logical"});
  expect_stop([] { format_write("(L2)", out_values("T")); }, {"(L2)", "character"});
  // An int64_t is refused by E editing just as the int32_t above is by F editing.
  expect_stop([] { format_write("(E14.6)", out_values(int64_t{5})); }, {"(E14.6)"});
}

TEST(FortranFormat, RunTimeErrorsStop) {
  // Items left but the reverted part has no data descriptor.
  expect_stop([] { format_write("(I3, (' x'))", out_values(1, 2)); }, {"(I3, (' x'))", "item 2"});
  // No descriptor here can take an item, even on the first pass, so the write must stop rather
  // than repeat the text without end.
  expect_stop([] { format_write("('text')", out_values(1)); }, {"('text')"});
  // Scale factors outside what E editing allows.
  expect_stop([] { format_write("(E10.0)", out_values(1.0)); }, {"(E10.0)"});
  // With d digits, the scale factor k must satisfy -d < k < d + 2. Here d = 1 and k = 3 equals the
  // upper bound; in the next line d = 3 and k = -3 equals the lower one. The E10.0 above fails
  // with no scale factor set, since d = 0 and k = 0 break -d < k.
  expect_stop([] { format_write("(3P,E10.1)", out_values(1.0)); }, {"(3P,E10.1)"});
  expect_stop([] { format_write("(-3P,E12.3)", out_values(1.0)); }, {"(-3P,E12.3)"});
}

TEST(FortranFormat, ConcurrentWritesAgree) {
  // Threads fill the shared cache and write at the same time; every output
  // equals the single-threaded one.
  auto cases = format_cases();
  std::vector<std::string> want;
  // The reference comes from separate objects in a single thread, so it does not depend on the
  // cache under test.
  for (const auto& c : cases) want.push_back(FortranFormat(c.fmt).write(c.values));
  // One counter per thread: each thread touches only its own element, so the increments need no
  // lock.
  std::vector<int> bad(8, 0);
  std::vector<std::thread> th;
  // t is captured by value because the loop goes on changing it while the threads run; the rest is
  // captured by reference and outlives them, as they are joined below.
  for (int t = 0; t < 8; ++t)
    th.emplace_back([&, t] {
      for (int rep = 0; rep < 20; ++rep)
        for (size_t k = 0; k < cases.size(); ++k) {
          // Shifts the starting point by 7 cases per thread, so thread 1 begins at case 7 and
          // thread 2 at case 14, and different formats are written at the same moment.
          size_t i = (k + static_cast<size_t>(t) * 7) % cases.size();
          // Adds 0, 1 or 2 blanks after the closing parenthesis. The output must not change, but
          // the format text does, so the threads keep bringing new texts during the first three
          // rounds.
          std::string fmt = cases[i].fmt + std::string(static_cast<size_t>(rep % 3), ' ');
          if (format_write(fmt, cases[i].values) != want[i]) ++bad[t];
        }
    });
  // All threads must be joined before bad is read.
  for (auto& x : th) x.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(FortranFormat, LongRowIsLinear) {
  // A data row of many values goes through reversion record by record;
  // the result has one line per 10 values and nothing lost.
  OutValues v;
  for (int i = 0; i < 100000; ++i) v.emplace_back(i * 0.5);
  std::string s = format_write("(10(e13.4e3, 2x))", v);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 10000);
  // Each record holds ten fields of 13 + 2 columns, less the 2 blanks after the tenth value, which
  // are not written at the end of a record, plus the newline: 149 characters.
  EXPECT_EQ(s.size(), 10000u * (10 * 15 - 2 + 1));
  // 13 columns, the 2 blanks, 13 columns and one more blank make the 29 characters.
  EXPECT_EQ(s.substr(0, 29), "  0.0000E+000    0.5000E+000 ");
  // The last value is 99999 * 0.5 = 49999.5, which rounds up to 0.5000E+005 at four digits; 13
  // columns and the newline make 14.
  EXPECT_EQ(s.substr(s.size() - 14), "  0.5000E+005\n");
}

}  // namespace
}  // namespace tirk
