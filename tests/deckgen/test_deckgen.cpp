// deckgen end to end: each run happens in a fresh folder, and the deck is
// compared byte for byte with decks that gfortran wrote with the same formats
// (tests/deckgen/expected, made by gen_expected.f90 there).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deckgen/edit_descriptors.hpp"
#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using tirk::testing::lines_of;
using tirk::testing::slurp;

const fs::path kExpected = fs::path(TIRK_SOURCE_DIR) / "tests" / "deckgen" / "expected";

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// A scratch folder with the working folder of the run inside it; what deckgen
// prints is captured next to the working folder, not in it.
class Scratch {
 public:
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "deckgen_test_XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& work() const { return work_; }
  fs::path vin() const { return work_ / "vin.tmp"; }
  fs::path deck() const { return work_ / "input.in"; }

  struct Run {
    int status;  // exit status, or -1 if it did not exit normally
    std::string out, err;
  };

  Run run() const {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fo < 0 || fe < 0 || ::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0 || ::chdir(work_.c_str()) != 0) ::_exit(127);
      ::execl(DECKGEN_BINARY, DECKGEN_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out), slurp(err)};
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  fs::path root_, work_;
};

const std::set<std::string> kBothFiles = {"input.in", "vin.tmp"};

// Line 9 of the deck for many indices, as gfortran writes it.
std::map<int, std::string> swept_lines() {
  std::map<int, std::string> table;
  const auto lines = lines_of(slurp(kExpected / "swept_lines.txt"));
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) table[std::stoi(lines[i])] = lines[i + 1];
  return table;
}

// The deck of index n: the deck of n = 1 with its swept line replaced.
std::string expected_deck(int n) {
  const auto table = swept_lines();
  const auto it = table.find(n);
  EXPECT_NE(it, table.end()) << "no reference line for n = " << n;
  auto lines = lines_of(slurp(kExpected / "input_n1.in"));
  lines.at(8) = it == table.end() ? "" : it->second;
  std::string deck;
  for (const auto& l : lines) deck += l + "\n";
  return deck;
}

void expect_clean_success(const Scratch::Run& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// One line on standard error, a failed status, nothing on standard output.
void expect_clean_failure(const Scratch::Run& r) {
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("deckgen: error! ", 0), 0u) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

TEST(Deckgen, WritesTheDeckOfTheIndexInVinTmp) {
  const struct {
    std::string vin, deck;
  } cases[] = {
      {"1\n", "input_n1.in"},  // swept value 0
      {"3\n", "input_n3.in"},  // 1.0
      {"0\n", "input_n0.in"},  // -0.5, sign in front of the leading 0
      {"  7   2\n", "input_two_integers.in"},  // first of two integers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    Scratch s;
    put(s.vin(), c.vin);
    expect_clean_success(s.run());
    EXPECT_EQ(slurp(s.deck()), slurp(kExpected / c.deck));
    EXPECT_EQ(slurp(s.vin()), c.vin);
    EXPECT_EQ(s.listing(), kBothFiles);  // no temporary file left over
  }
}

TEST(Deckgen, SweptValueMatchesFortranOverTheIndexRange) {
  // Rounding ties of the sixth digit, the ends of the 32-bit range, negative
  // indices.  One folder for all: each run replaces the previous deck.
  Scratch s;
  for (const auto& [n, line] : swept_lines()) {
    SCOPED_TRACE("n = " + std::to_string(n));
    put(s.vin(), std::to_string(n) + "\n");
    expect_clean_success(s.run());
    EXPECT_EQ(slurp(s.deck()), expected_deck(n));
  }
}

TEST(Deckgen, ReadsTheFirstValueLikeAListDirectedRead) {
  // What gfortran's list-directed READ of one integer gives for these files.
  const struct {
    std::string vin;
    int n;
  } cases[] = {
      {"5", 5},            {"\n  \n   7 8\n", 7}, {"+5\n", 5},  {"-3\n", -3},
      {"007\n", 7},        {"3,4\n", 3},          {"9/\n", 9},  {"2*9\n", 9},
      {"\t4\n", 4},        {"5\r\n", 5},          {"4;5\n", 4}, {"3 x\n", 3},
      {"2147483647\n", 2147483647}, {"-2147483648\n", -2147483647 - 1},
      {"200000000*9\n", 9},  // the largest repeat count taken
      // Zero padding of any length.
      {std::string(100, '0') + "7\n", 7},
      {std::string("-") + std::string(100, '0') + "3\n", -3},
      {std::string("+") + std::string(70, '0') + "2147483647\n", 2147483647},
      {std::string(100, '0') + "\n", 0},
      {std::string(90, '0') + "3*" + std::string(80, '0') + "4\n", 4},
      {std::string("2*-") + std::string(80, '0') + "199\n", -199},
  };
  Scratch s;
  for (const auto& c : cases) {
    SCOPED_TRACE("vin.tmp = \"" + c.vin + "\"");
    put(s.vin(), c.vin);
    expect_clean_success(s.run());
    EXPECT_EQ(slurp(s.deck()), expected_deck(c.n));
  }
}

TEST(Deckgen, IndexFileWithoutAnIntegerFailsAndKeepsTheOldDeck) {
  const std::string old_deck = "old deck\n";
  const std::string cases[] = {
      "",            "\n\n  \n",     "3.0\n",         "1e3\n",        "abc\n",
      "5abc\n",      "'5'\n",        "-\n",           "2147483648\n", "-2147483649\n",
      std::string(100, '9') + "\n",  // far too long for any integer
      ",4\n",        "/\n",          "2*\n",          "0*5\n",        // null values, zero repeat
      "2147483648*2\n", "200000001*2\n",                           // repeat count too large
      std::string(70, '0') + "2147483648\n", std::string(100, '0') + "*5\n",
      std::string(100, '0') + "x\n",
  };
  for (const auto& vin : cases) {
    SCOPED_TRACE("vin.tmp = \"" + vin + "\"");
    Scratch s;
    put(s.vin(), vin);
    put(s.deck(), old_deck);
    const auto r = s.run();
    expect_clean_failure(r);
    EXPECT_NE(r.err.find("\"vin.tmp\""), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s.deck()), old_deck);
    EXPECT_EQ(slurp(s.vin()), vin);
    EXPECT_EQ(s.listing(), kBothFiles);
  }
}

// A repeat count that wraps in 32 bits ("2147483648*2" would be 2 copies of
// 2) is refused, as the Fortran run-time library refuses it.
TEST(Deckgen, RepeatCountTooLargeIsNamedInTheMessage) {
  Scratch s;
  put(s.vin(), "2147483648*2\n");
  const auto r = s.run();
  expect_clean_failure(r);
  EXPECT_NE(r.err.find("\"2147483648*2\", has a repeat count above 200000000"), std::string::npos) << r.err;
}

TEST(Deckgen, MissingIndexFileFailsAndLeavesAnEmptyOneBehind) {
  for (const bool old_deck_present : {false, true}) {
    SCOPED_TRACE(old_deck_present ? "with an old deck" : "without a deck");
    Scratch s;
    if (old_deck_present) put(s.deck(), "old deck\n");
    expect_clean_failure(s.run());
    ASSERT_TRUE(fs::is_regular_file(s.vin()));
    EXPECT_EQ(fs::file_size(s.vin()), 0u);
    if (old_deck_present)
      EXPECT_EQ(slurp(s.deck()), "old deck\n");
    else
      EXPECT_FALSE(fs::exists(s.deck()));

    // The empty file left behind is read again next time: still a failure
    // until the driver fills it.
    expect_clean_failure(s.run());
    put(s.vin(), "3\n");
    expect_clean_success(s.run());
    EXPECT_EQ(slurp(s.deck()), slurp(kExpected / "input_n3.in"));
  }
}

TEST(Deckgen, ASecondRunReplacesTheWholeDeckAndKeepsItsPermissions) {
  Scratch s;
  put(s.deck(), std::string(10000, 'x'));  // longer than any deck: no tail may survive
  fs::permissions(s.deck(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  put(s.vin(), "3\n");
  expect_clean_success(s.run());
  EXPECT_EQ(slurp(s.deck()), slurp(kExpected / "input_n3.in"));
  put(s.vin(), "0\n");
  expect_clean_success(s.run());
  EXPECT_EQ(slurp(s.deck()), slurp(kExpected / "input_n0.in"));
  EXPECT_EQ(fs::status(s.deck()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(s.listing(), kBothFiles);
}

TEST(Deckgen, DeckThatCannotBeWrittenFailsAndKeepsWhatWasThere) {
  {
    SCOPED_TRACE("input.in is a folder");
    Scratch s;
    put(s.vin(), "3\n");
    fs::create_directory(s.deck());
    put(s.deck() / "keep", "kept");
    const auto r = s.run();
    expect_clean_failure(r);
    EXPECT_NE(r.err.find("\"input.in\""), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s.deck() / "keep"), "kept");
    EXPECT_EQ(s.listing(), kBothFiles);  // the temporary file is gone
  }
  if (::geteuid() != 0) {  // a read-only folder does not stop root
    SCOPED_TRACE("read-only working folder");
    Scratch s;
    put(s.vin(), "3\n");
    put(s.deck(), "old deck\n");
    fs::permissions(s.work(), fs::perms::owner_read | fs::perms::owner_exec);
    expect_clean_failure(s.run());
    EXPECT_EQ(slurp(s.deck()), "old deck\n");
  }
}

TEST(Deckgen, VinTmpThatIsAFolderFails) {
  Scratch s;
  fs::create_directory(s.vin());
  expect_clean_failure(s.run());
  EXPECT_FALSE(fs::exists(s.deck()));
}

TEST(EditDescriptors, FieldsMatchFortranOutput) {
  using namespace tirk::deckgen;
  // Each expected field as gfortran writes it.
  const struct {
    std::string got, want;
  } cases[] = {
      {edit_e(14, 6, 0, 1e100), "  0.100000+101"},    // 3-digit exponent drops the E
      {edit_e(14, 6, 0, 1e-100), "  0.100000E-99"},   // exponent 0.1E-99 still fits two digits
      {edit_e(14, 6, 3, 1e-300), " 0.100000E-299"},
      {edit_e(14, 6, 2, 1e-300), "**************"},   // exponent too wide for E2
      {edit_e(13, 6, 0, -1.5), "-0.150000E+01"},
      {edit_e(12, 6, 0, -1.5), "-.150000E+01"},       // optional zero dropped to fit
      {edit_e(11, 6, 0, -1.5), "***********"},
      {edit_e(11, 6, 0, 1.5), ".150000E+01"},
      {edit_e(14, 6, 0, -0.0), " -0.000000E+00"},
      {edit_e(14, 1, 0, 0.96), "       0.1E+01"},   // rounding carries into the exponent
      {edit_e(14, 6, 0, 0.99999996), "  0.100000E+01"},
      {edit_e(16, 8, 3, 1e-6), " 0.10000000E-005"},
      {edit_f(12, 6, -0.0000001), "   -0.000000"},
      {edit_f(12, 6, 1e7), "************"},
      {edit_f(8, 6, 0.5), "0.500000"},
      {edit_f(7, 6, 0.5), ".500000"},
      {edit_f(8, 6, -0.5), "-.500000"},
      {edit_f(7, 6, -0.5), "*******"},
      {edit_i(6, 1234567), "******"},
      {edit_i(6, -12345), "-12345"},
      {edit_i(2, 0), " 0"},
      {edit_l(7, false), "      F"},
      {edit_l(1, true), "T"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // nX moves the position only: blanks appear before a later field, never at
  // the end of a record.
  EXPECT_EQ(Record().put("a").x(2).put("b").x(2).str(), "a  b");
}

}  // namespace
