// Decks a careless or hostile user may write: counts at the ends of the
// 32-bit range, non-finite reals, rows promised but not given.  Each must end
// the run with its message and status 1, before anything is sized from the
// bad value, and never with a wrapped size, an endless loop or NaN in the
// report.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "module/state.hpp"
#include "reservoir/evaluatepara.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

using testing::ld;

// The literal 2147483648 does not fit a 32-bit int, so negating it directly would not give an int
// expression; subtracting 1 from -2147483647 stays in range at every step.
constexpr int32_t kIntMin = -2147483647 - 1;
constexpr int32_t kIntMax = 2147483647;

// A two-lead single level in quantum-dot units; the head items by line.
struct Input {
  std::vector<std::string> head = {"2",         "3",         "10",        "1",
                                   "2",         "2",         "10.0 10.0", "0.1 0.1",
                                   "0.1 0.1",   "0.25 0.25 -0.25 -0.25",  "10.0", "0.01"};
  std::string jobinfo = "&jobinfo psdjob = T /\n";
  // The group and the row of values that follows it travel together, so a test that replaces the
  // group must supply its rows too. The default row has four values, one for each of two leads and
  // two spins.
  std::string field = "&field fieldtype = 0 /\n0 0 0 0\n";
  std::string groups;

  // Replaces a whole head line, so an item with several values needs all of them in v. The index
  // counts from 0 and must be below 12. Returning the object lets calls be chained on a temporary
  // up to text().
  Input& set(size_t item, const std::string& v) {
    head[item] = v;
    return *this;
  }
  Input& job(const std::string& g) {
    jobinfo = g;
    return *this;
  }
  // Appends where job and fields replace: groups appear in the deck in the order of the calls. The
  // caller supplies the closing newline and any data rows the group needs.
  Input& with(const std::string& g) {
    groups += g;
    return *this;
  }
  Input& fields(const std::string& f) {
    field = f;
    return *this;
  }
  std::string text() const {
    std::string d;
    for (const auto& l : head) d += l + "\n";
    // The units group is fixed here, so a one-line jobinfo keeps the deck lines of all later
    // groups unchanged. A jobinfo of two lines would shift every expected line number by one.
    return d + jobinfo + "&units funits = 1 /\n" + groups + field;
  }
};

// 1-based deck line of the first line that holds `what`.
int line_of(const std::string& deck, const std::string& what) {
  const auto lines = testing::lines_of(deck);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(what) != std::string::npos) return static_cast<int>(i) + 1;
  // The failure is recorded without ending the test. The 0 returned is no 1-based line, so a
  // message built from it cannot match a real one by chance.
  ADD_FAILURE() << "no line holds " << what;
  return 0;
}

// The deck read as the main program reads it, up to the hierarchy sizes.
struct Reading {
  bool stopped = false;
  int status = 0;
  std::string out;
  // Kept on the heap and handed back to the test even after a stop, so that the test can ask which
  // tables were allocated at the moment of refusal.
  std::unique_ptr<State> s;
};

Reading read_as_main(const std::string& deck) {
  Reading r;
  r.s = std::make_unique<State>();
  r.s->deck = tirk::Deck::from_string(deck);
  State& s = *r.s;
  // Declared outside the try block so that the text reported before a stop is still there to be
  // copied into r.out once the exception has been caught.
  ReportCapture cap;
  try {
    // The steps share the one state and run in a fixed order. The first to throw StopRun ends the
    // sequence, so a table that a later step would allocate stays unallocated. Any other exception
    // type passes through and fails the test.
    read_jobinfo(s);
    resolve_pole_scheme(s);
    check_jobinfo(s);
    read_units(s);
    read_resume(s);
    read_adiabatic(s);
    read_perturb(s);
    read_omitado(s);
    evaluatepara(s);
    hierarchy_summary(s);
  } catch (const StopRun& e) {
    r.stopped = true;
    r.status = e.status;
  }
  r.out = cap.str();
  return r;
}

// tirk on the deck in a fresh folder with two threads.  Outside the
// AddressSanitizer build (which reserves a vast shadow) the address space is
// capped at 4 GB, so a request of gigabytes fails loudly instead of paging.
testing::RunResult run_capped(const std::string& deck) {
  testing::RunResult r;
  r.dir = testing::fresh_dir("hostile");
  testing::write_file(r.dir / "stdin.txt", deck);
  // The parts are joined by &&, so the program does not start if the change of folder or the
  // memory limit fails. The single quotes keep a path with blanks in one piece.
  std::string cmd = "cd '" + r.dir.string() + "' && ";
#if !defined(__SANITIZE_ADDRESS__)
  // The shell counts this limit in units of 1024 bytes: 4194304 x 1024 is 4 GiB. It binds the
  // shell started for this command and its children, not the test process itself.
  cmd += "ulimit -v 4194304 && ";
#endif
  cmd += "OMP_NUM_THREADS=2 '" + std::string(TIRK_BINARY) + "' < stdin.txt > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  // A shell ended by a signal has no exit status and is given -1, which cannot be mistaken for the
  // status 1 that an orderly refusal must return.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = testing::read_file(r.dir / "stdout.txt");
  r.err = testing::read_file(r.dir / "stderr.txt");
  return r;
}

struct Refusal {
  std::string name;
  std::string deck;
  // Must hold at least one line, and the last must not be blank: the test that runs the program
  // takes that line as the reason repeated on standard error.
  std::vector<std::string> tail;  // the last lines of the report, exactly
};

// Each deck found by fuzzing the reader, run as a user runs it.
TEST(HostileDecks, RefusedWithTheirMessageAndStatusOne) {
  const std::string lsimple = "&jobinfo psdjob = T lsimple = T /\n";
  const std::string mfd = "&jobinfo psdjob = F mfdjob = T /\n";
  const std::string ntier_rule = ld(
      " ntier (item 2 of the deck head) must be at least 2: tiers count from 0, the reduced density matrix, "
      "and the auxiliary density operators start at tier 1 ");
  const std::string bad_range =
      ld(" error! plotting range beyond the I4 columns of cwreal.data and cwimag.data, |index| <= ", 9999);
  std::vector<Refusal> cases = {
      // Sizes from deck counts: refused before any arithmetic or allocation.
      {"ntier at the lowest integer", Input().set(1, "-2147483648").text(),
       {"", ld(" error! no auxiliary term is allowed ", kIntMin), ld(" namely, no balls available.         "), ntier_rule}},
      {"ntier at the lowest integer, tier limit of lsimple", Input().set(1, "-2147483648").job(lsimple).text(),
       {"", ld(" error! no auxiliary term is allowed ", kIntMin), ld(" namely, no balls available.         "), ntier_rule}},
      {"nwocc at the largest integer", Input().job(mfd).with("&wgrids nwocc = 2147483647 /\n").text(),
       {"", ld(" error input! nwfermi, nwocc, nwvir : ", 1, kIntMax, 1)}},
      {"nwocc of 2^28", Input().job(mfd).with("&wgrids nwocc = 268435456 /\n").text(),
       {"", ld(" error input! nwfermi, nwocc, nwvir : ", 1, 268435456, 1)}},
      {"nwfermi whose eight points wrap to 16", Input().job(mfd).with("&wgrids nwfermi = 536870912 /\n").text(),
       {"", ld(" error input! nwfermi, nwocc, nwvir : ", 536870912, 1, 1)}},
      {"nxpmax at the largest integer", Input().with("&pcontour lpcontour = T nxpmax = 2147483647 /\n").text(),
       {"", bad_range, ld(" nxpmin, nxpmax, nypmin, nypmax ", -200, kIntMax, 0, 50)}},
      {"nypmax at the largest integer", Input().with("&pcontour lpcontour = T nypmax = 2147483647 /\n").text(),
       {"", bad_range, ld(" nxpmin, nxpmax, nypmin, nypmax ", -200, 200, 0, kIntMax)}},
      {"nxpmin below -9999", Input().with("&pcontour lpcontour = T nxpmin = -10000 /\n").text(),
       {"", bad_range, ld(" nxpmin, nxpmax, nypmin, nypmax ", -10000, 200, 0, 50)}},
      {"nband at the largest integer with one row",
       Input().with("&band lband = T nband = 2147483647 /\n1.0 2.0 0.0\n").text(),
       {ld("evaluatepara: error! nband > maxband found ", kIntMax, maxband)}},
      {"nband at its limit with one row", Input().with("&band lband = T nband = 1200 /\n1.0 2.0 0.0\n").text(),
       {ld("evaluatapara: error reading band data, lband_same = ", true)}},
      // Rows of the field group.
      {"tchar row NaN", Input().fields("&field fieldtype = 0 /\n0 NaN 0 0\n").text(),
       {ld("evaluatepara: error reading tchar from input "),
        ld("evaluatepara: reading the row of switch-on times tchar (4 values, one per lead and spin) after group "
           "&field (which ends on deck line 15), the read reached deck line 16 (non-finite value 'NaN' (a finite "
           "real expected), value 2 of 4): the deck must hold there a line of 4 values ")}},
      {"period row Inf", Input().fields("&field fieldtype = 1 lreadomega = F /\n1 1 Inf 1\n").text(),
       {ld("evaluatepara: error when reading tchar "),
        ld("evaluatepara: reading the row of periods tchar (4 values, one per lead and spin) after group &field "
           "(which ends on deck line 15), the read reached deck line 16 (non-finite value 'Inf' (a finite real "
           "expected), value 3 of 4): the deck must hold there a line of 4 values ")}},
      {"frequency row NaN", Input().fields("&field fieldtype = 1 /\nNaN 1 1 1\n").text(),
       {ld("evaluatepara: error when reading omegas "),
        ld("evaluatepara: reading the row of angular frequencies omegas (4 values, one per lead and spin) after "
           "group &field (which ends on deck line 15), the read reached deck line 16 (non-finite value 'NaN' (a "
           "finite real expected), value 1 of 4): the deck must hold there a line of 4 values ")}},
      {"DC row NaN", Input().fields("&field fieldtype = 1 leshift_dc = T /\n1 1 1 1\n0 0 0 NaN\n").text(),
       {ld("evaluatepara: error when reading amps_dc "),
        ld("evaluatepara: reading the row of dc amplitudes amps_dc (4 values, one per lead and spin) after group "
           "&field (which ends on deck line 15), the read reached deck line 17 (non-finite value 'NaN' (a finite "
           "real expected), value 4 of 4): the deck must hold there a line of 4 values ")}},
  };
  // Non-finite head items and keys, named in the message.
  cases.push_back({"engyshift NaN", Input().set(9, "0.25 0.25 -0.25 NaN").text(),
                   {ld("read error in item engyshift, deck line 10: non-finite value 'NaN' (a finite real "
                       "expected), value 4 of 4")}});
  cases.push_back({"tmax NaN", Input().set(10, "NaN").text(),
                   {ld("read error in item tmax, deck line 11: non-finite value 'NaN' (a finite real expected)")}});
  // Written in lower case here: the message must quote the value as the deck spells it, not in a
  // normalised form.
  cases.push_back({"dt NaN", Input().set(11, "nan").text(),
                   {ld("read error in item dt, deck line 12: non-finite value 'nan' (a finite real expected)")}});
  cases.push_back({"tour NaN", Input().with("&pcontour lpcontour = T tour = NaN /\n").text(),
                   {ld("read error in group pcontour, deck line 15: key 'tour': non-finite value 'NaN' (a finite "
                       "real expected)")}});
  {
    const std::string d = Input().with("&pcontour lpcontour = T dpgrid = Inf /\n").text();
    cases.push_back({"dpgrid Inf", d,
                     {ld("read error in group pcontour, deck line 15: key 'dpgrid': non-finite value 'Inf' (a "
                         "finite real expected)")}});
  }
  {
    const std::string d = Input().with("&dfield_hubbard tsoff = NaN /\n").text();
    cases.push_back({"tsoff NaN", d,
                     {ld("read error in group dfield_hubbard, deck line 15: key 'tsoff': non-finite value 'NaN' "
                         "(a finite real expected)")}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_capped(c.deck);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // the reason, the report's last line, is repeated on standard error
    const std::string& why = c.tail.back();
    // The report line carries leading and trailing blanks that standard error omits. For " abc " a
    // is 1 and b is 3, so b - a + 1 keeps the three letters.
    const size_t a = why.find_first_not_of(' '), b = why.find_last_not_of(' ');
    const std::string said = "tirk: " + why.substr(a, b - a + 1) + "\n";
    // Sizes are unsigned, so the subtraction below would wrap to a huge offset on a shorter output
    // and substr would throw. The assertion ends the test first, showing what was written.
    ASSERT_GE(r.err.size(), said.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << r.err;
    std::string expect;
    for (const auto& l : c.tail) expect += l + "\n";
    ASSERT_GE(r.out.size(), expect.size()) << r.out;
    // Only the end of the report is compared, exactly. This leaves the earlier text free but
    // proves that nothing was printed after the refusal.
    EXPECT_EQ(r.out.substr(r.out.size() - expect.size()), expect) << r.out;
    // Decks that contain the word themselves are left out, because their refusal quotes it. For
    // the others, such as those with bad counts or Inf, it must not appear anywhere in the report.
    if (c.deck.find("NaN") == std::string::npos && c.deck.find("nan") == std::string::npos) {
      EXPECT_EQ(r.out.find("NaN"), std::string::npos) << "NaN in the report";
    }
    // No plot files were begun.
    EXPECT_FALSE(fs::exists(r.dir / "cwreal.data"));
    EXPECT_FALSE(fs::exists(r.dir / "cwimag.data"));
    // The overload taking an error code does not throw, so a folder that cannot be removed does
    // not fail the test. A failed assertion above leaves before this point, and the folder then
    // stays on disk.
    std::error_code ec;
    fs::remove_all(r.dir, ec);
  }
}

// What the refusals leave unallocated: nothing is sized from a count that is
// refused, and the band tables are sized only once their rows are read.
TEST(HostileDecks, NothingIsSizedFromARefusedCount) {
  testing::ScratchDir dir;
  {
    const auto r = read_as_main(Input().with("&band lband = T nband = 2147483647 /\n1.0 2.0 0.0\n").text());
    EXPECT_TRUE(r.stopped);
    // All three band tables are checked, since each would be sized from the same refused nband.
    EXPECT_FALSE(r.s->matmod.band_coef.allocated());
    EXPECT_FALSE(r.s->matmod.band_width.allocated());
    EXPECT_FALSE(r.s->matmod.band_cent.allocated());
  }
  {
    // Three rows of the six that two leads and two spins need.
    const auto r = read_as_main(
        Input().with("&band lband = T nband = 1 lband_same = F /\n1 2 0\n1 2 0\n1 2 0\n").text());
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(testing::has_lines(r.out, {ld("evaluatapara: error reading band data, lband_same = ", false)}))
        << r.out;
    // Here the count itself is acceptable and it is the rows that run out. The table must still be
    // unallocated, which shows that reading comes before sizing.
    EXPECT_FALSE(r.s->matmod.band_coef.allocated());
  }
  // Each of the three counts is made too large in turn while the other two keep their defaults, so
  // a check that covered only one or two of them would be noticed.
  for (const char* g : {"&wgrids nwocc = 268435456 /\n", "&wgrids nwfermi = 536870912 /\n",
                        "&wgrids nwvir = 2147483647 /\n"}) {
    SCOPED_TRACE(g);
    const auto r = read_as_main(Input().job("&jobinfo psdjob = F mfdjob = T /\n").with(g).text());
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.s->matmod.wl0.allocated());
    EXPECT_FALSE(r.s->matmod.wkln.allocated());
    EXPECT_FALSE(r.s->matmod.spectral.allocated());
  }
}

// The band rows, read before the tables are sized, land where the echo
// shows them: lead by lead, spin within lead, band fastest.
TEST(HostileDecks, BandRowsReadFirstLandInTheirPlaces) {
  testing::ScratchDir dir;
  // Two bands, two spins and two leads need 2 x 2 x 2 = 8 rows. Row k holds k, k and 0.1 k, so any
  // value found in a table tells which row it came from.
  const auto r = read_as_main(Input()
                                  .with("&band lband = T nband = 2 lband_same = F /\n"
                                        "1 1 0.1\n2 2 0.2\n3 3 0.3\n4 4 0.4\n5 5 0.5\n6 6 0.6\n7 7 0.7\n8 8 0.8\n")
                                  .text());
  // An assertion rather than an expectation, because the loops below index tables that a stopped
  // reading may not have allocated.
  ASSERT_FALSE(r.stopped) << r.out;
  const auto& m = r.s->matmod;
  int k = 1;
  // The loops follow the order of the rows, and k advances only with the innermost one. Lead 2,
  // spin 1, band 2 is reached at k = 6, so the sixth row must be there.
  for (int ialf = 1; ialf <= 2; ++ialf)
    for (int ispin = 1; ispin <= 2; ++ispin)
      for (int iband = 1; iband <= 2; ++iband, ++k) {
        EXPECT_EQ(m.band_coef(iband, ispin, ialf), k);
        // Widths and centres are stored divided by hbar, so they are multiplied back before the
        // comparison and allowed a rounding error. The weight above is compared exactly because it
        // is stored as read.
        EXPECT_NEAR(m.band_width(iband, ispin, ialf) * testing::kHbar, k, 1e-12);
        EXPECT_NEAR(m.band_cent(iband, ispin, ialf) * testing::kHbar, 0.1 * k, 1e-12);
      }
}

// NaN and infinities in every real head item: refused by name.
TEST(HostileDecks, NonFiniteHeadItemsRefusedByName) {
  testing::ScratchDir dir;
  struct Item {
    // Counts from 0 as the head entries do; the deck line in the message is one more.
    size_t line;
    const char* name;
    int count;  // values the item takes (two leads, one orbital, two spins)
  };
  const Item items[] = {{6, "bandwidth", 2}, {7, "linewidth", 2}, {8, "dinvbeta", 2},
                        {9, "engyshift", 4}, {10, "tmax", 1},     {11, "dt", 1}};
  for (const auto& it : items)
    for (const std::string v : {"NaN", "Inf", "-Infinity", "1d400"}) {
      SCOPED_TRACE(std::string(it.name) + " = " + v);
      std::string values;
      // Fills all places but the last with good numbers, so the bad value comes last. For
      // engyshift the line becomes "1.0 1.0 1.0 NaN" and the message must say value 4 of 4.
      for (int k = 1; k < it.count; ++k) values += "1.0 ";
      const auto r = read_as_main(Input().set(it.line, values + v).text());
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.status, 1);
      std::string msg = "read error in item " + std::string(it.name) + ", deck line " +
                        std::to_string(it.line + 1) + ": non-finite value '" + v + "' (a finite real expected)";
      // An item with a single value, such as tmax or dt, is reported without a position.
      if (it.count > 1) msg += ", value " + std::to_string(it.count) + " of " + std::to_string(it.count);
      EXPECT_TRUE(testing::has_lines(r.out, {ld(msg)})) << r.out;
    }
}

// A sample of the real keys of every group the deck reader reads, and of the
// rows after groups: a NaN or an infinity is refused, naming group and key.
TEST(HostileDecks, NonFiniteGroupKeysRefusedByName) {
  testing::ScratchDir dir;
  struct Key {
    const char* group;
    const char* key;
    int nspin, norbs;
    // Either deck text placed ahead of the group under test, or the word mfd, which is a marker
    // for switching the jobinfo group and never enters the deck.
    std::string extra;  // what the group needs to be read
  };
  const Key keys[] = {
      {"omitado", "dfact_omit", 2, 1, ""},
      {"adiabatic", "dgama_slow", 2, 1, ""},
      {"adiabatic", "dratio_fast", 2, 1, ""},
      {"flux0", "aoffl", 2, 1, ""},
      {"flux0", "phinu", 2, 1, ""},
      {"specfunc", "egaul", 2, 1, ""},
      {"wgrids", "wmin", 2, 1, "mfd"},
      {"wgrids", "ebreak", 2, 1, "mfd"},
      {"pcontour", "tour", 2, 1, ""},
      {"field", "t_off", 2, 1, ""},
      {"zfs", "d_xx", 2, 1, ""},
      {"dfield_hubbard", "gamadot", 2, 1, ""},
      {"vgate", "gpara1", 2, 1, ""},
      {"dfield5", "egate", 2, 1, ""},
      {"dfield1", "wflip", 2, 1, "&spin3d lspin3d = F /\n"},
      {"dfield2", "ad", 1, 1, ""},
      {"dfield4", "pha", 1, 2, ""},
      {"dfield3", "jdot12", 2, 2, ""},
      {"bfield", "dbfield", 2, 1, ""},
  };
  for (const auto& k : keys)
    for (const std::string v : {"NaN", "+Inf"}) {
      SCOPED_TRACE(std::string(k.group) + " " + k.key + " = " + v);
      // A new deck for each value, since the setters change the object in place and groups from
      // the previous round would otherwise remain.
      Input d;
      // Changing the orbital or spin count changes how many values other lines need. The
      // linewidths take leads x orbitals, the energy shifts and the field row leads x spins. All
      // are adjusted together, so that the reading gets as far as the key under test.
      d.set(3, std::to_string(k.norbs)).set(4, std::to_string(k.nspin));
      d.set(7, k.norbs == 2 ? "0.1 0.1 0.1 0.1" : "0.1 0.1");
      d.set(9, k.nspin == 2 ? "0.25 0.25 -0.25 -0.25" : "0.25 -0.25");
      d.fields(k.nspin == 2 ? "&field fieldtype = 0 /\n0 0 0 0\n" : "&field fieldtype = 0 /\n0 0\n");
      if (k.extra == "mfd")
        d.job("&jobinfo psdjob = F mfdjob = T /\n");
      else
        d.with(k.extra);
      const std::string g = std::string("&") + k.group + " " + k.key + " = " + v + " /\n";
      d.with(g);
      const std::string text = d.text();
      const auto r = read_as_main(text);
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.status, 1);
      // The deck line is looked up rather than fixed at 15, because a group placed ahead moves the
      // tested one down. The search text drops the final newline, which the split lines do not
      // contain.
      const std::string msg = "read error in group " + std::string(k.group) + ", deck line " +
                              std::to_string(line_of(text, g.substr(0, g.size() - 1))) + ": key '" + k.key +
                              "': non-finite value '" + v + "' (a finite real expected)";
      EXPECT_TRUE(testing::has_lines(r.out, {ld(msg)})) << r.out;
    }

  // Groups that later stages of the run read.
  for (const char* g : {"&guess0 toldeg = NaN /\n", "&debug dchkbig = NaN /\n"}) {
    SCOPED_TRACE(g);
    const std::string text = Input().with(g).text();
    // Takes the text between the ampersand and the first blank: in "&guess0 toldeg = NaN /" the
    // blank is at position 7, which leaves the six letters of guess0.
    const std::string group = std::string(g).substr(1, std::string(g).find(' ') - 1);
    // The key starts after the ampersand, the group name and a blank. For guess0 that is position
    // 8, and " =" is found at 14, so 14 - 6 - 2 gives the six letters of toldeg.
    const std::string key = std::string(g).substr(group.size() + 2, std::string(g).find(" =") - group.size() - 2);
    auto s = std::make_unique<State>();
    s->deck = tirk::Deck::from_string(text);
    ReportCapture cap;
    try {
      // These two readers are not among the steps of read_as_main, so they are called directly on
      // a state that holds nothing but the deck.
      if (group == "guess0")
        read_guess0(*s, 2);
      else
        read_debug(*s);
      // Reached only if the reader returns normally, so a reader that accepts the value cannot
      // pass unnoticed.
      ADD_FAILURE() << "not refused";
    } catch (const StopRun& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_TRUE(testing::has_lines(
        cap.str(), {ld("read error in group " + group + ", deck line 15: key '" + key +
                       "': non-finite value 'NaN' (a finite real expected)")}))
        << cap.str();
  }

  // Rows after groups: each row's own message.
  const Refusal rows[] = {
      {"band row", Input().with("&band lband = T nband = 1 /\n1.0 NaN 0.0\n").text(),
       {ld("evaluatapara: error reading band data, lband_same = ", true)}},
      {"coupling row", Input().set(3, "2").set(7, "0.1 0.1 0.1 0.1")
                           .with("&bathcorr offcor = T /\n&coupling readcp = T readmat = T /\n0.1 0.0\n0.0 Inf\n")
                           .text(),
       {ld("evaluatepara: error reading linewidth, ialf = ", 1, " iorbs = ", 2)}},
      {"band centres", Input().with("&leadpara lread_bcenter = T /\n0 0 NaN 0\n").text(),
       {ld("read error in item bcenter, deck line 16: non-finite value 'NaN' (a finite real expected), value 3 of "
           "4")}},
      {"pulse row", Input().fields("&field fieldtype = 2 /\n0 0 0 0\npulsed_energy_shift 1 1\n0.0 1.0 NaN\n").text(),
       {ld("getengyshift: error! missing or unreadable pulse (start, end, amplitude)"),
        ld("getengyshift: ialf, pulse = ", 1, 1)}},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    const auto r = read_as_main(c.deck);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    // The lines are looked for within the captured report, without requiring them to be its end as
    // the full program runs do.
    EXPECT_TRUE(testing::has_lines(r.out, c.tail)) << r.out;
  }
}

// A lead without coupling leaves every pole weight and the correlation
// function zero: the share of each pole and the discrepancy of the
// expansion are shown as 0, not as 0/0.
TEST(HostileDecks, ZeroLinewidthShowsNoImpactRatherThanNaN) {
  testing::ScratchDir dir;
  Input d;
  // Both leads get a zero linewidth, so every sum that the shares are divided by vanishes.
  d.set(2, "4").set(7, "0.0 0.0");
  const auto r = read_as_main(d.text());
  EXPECT_FALSE(r.stopped) << r.out;
  size_t shown = 0;
  for (const auto& l : testing::lines_of(r.out))
    if (l.find(" impact %") != std::string::npos) {
      ++shown;
      // Compares the last eight characters, a number with three decimals padded on the left. The
      // line is known to hold the nine characters of " impact %", so the subtraction cannot wrap.
      EXPECT_EQ(l.substr(l.size() - 8), "   0.000") << l;
    }
  // Without this count the loop would also pass on a report that shows no such line at all.
  EXPECT_EQ(shown, 4u);
  EXPECT_TRUE(testing::has_lines(r.out, {"relative discrepancy to exact corrfunc      0.000   %"})) << r.out;
  EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tirk
