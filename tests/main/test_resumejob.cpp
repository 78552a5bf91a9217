// Restart tapes: names, byte layout, round trips, refused tapes, the tier
// report and a write that fails part-way.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "main/resumejob.hpp"
#include "support/file_limit.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::lines_of;
using testing::read_file;
using testing::ScratchDir;
using testing::stop_report;
using testing::write_file;

// A dense hierarchy of nrho = 2 with tiers of 1, 2 and 3 ADOs, filled with
// distinct values.
std::unique_ptr<State> dense_state() {
  auto s = std::make_unique<State>();
  auto& i1 = s->info1;
  i1.ntier = 3;
  i1.norbs = 1;
  i1.nspin = 1;
  i1.ncor = 2;
  i1.nalf = 1;
  i1.nrho = 2;
  s->matmod.numfff = 0;
  s->info3.nunk = 6;
  s->info2.dt = 0.1;
  s->resume.nresume = 500;
  auto& m = s->matmod;
  m.nfirst.allocate(3);
  m.nlast.allocate(3);
  // Bounds are 1-based and inclusive: tier 1 holds ADO 1, tier 2 holds 2 and 3, tier 3 holds 4 to
  // 6. The last bound, nunk and the third extent of rho have to stay equal, here 6.
  const int64_t first[] = {1, 2, 4}, last[] = {1, 3, 6};
  for (int t = 1; t <= 3; ++t) {
    m.nfirst(t) = first[t - 1];
    m.nlast(t) = last[t - 1];
  }
  m.rho.allocate(2, 2, 6);
  int k = 0;
  for (auto& v : m.rho) {
    // k runs from 0 to 23, so the divisor is at least 3 and no real part occurs twice. A value
    // read back into the wrong place therefore shows up in a comparison.
    v = cplx(0.5 * k - 1.0, 1.0 / (k + 3));
    ++k;
  }
  return s;
}

// The number is 1000 plus the whole tape intervals in tt, an interval being dt * nresume. With dt
// 0.01 and nresume 5 it is 0.05, so 0.35 gives 7 and TAPE_1007, while 49.9 / 50 = 0.998 still
// gives TAPE_1000. The case of -0.5 lies at -5 intervals but expects 996: this fits an allowance
// added before the truncation, which leaves -4.
TEST(RestartTape, NameCountsTapeIntervalsFromOneThousand) {
  auto s = dense_state();
  struct Case {
    double tt, dt;
    int nresume;
    const char* name;
  } cases[] = {
      {0.0, 0.1, 500, "TAPE_1000.resume"},
      {50.0, 0.1, 500, "TAPE_1001.resume"},
      {50.0 - 5e-10, 0.1, 500, "TAPE_1001.resume"},  // within the rounding allowance
      {49.9, 0.1, 500, "TAPE_1000.resume"},
      {0.35, 0.01, 5, "TAPE_1007.resume"},
      {-0.5, 0.1, 1, "TAPE_996.resume"},  // truncated toward zero
  };
  for (const auto& c : cases) {
    s->info2.dt = c.dt;
    s->resume.nresume = c.nresume;
    EXPECT_EQ(resume_tape_name(*s, c.tt), c.name) << c.tt;
  }
  // a step or an interval that cannot number a tape is refused, not divided by
  for (auto [dt, nres] : {std::pair{0.0, 500}, std::pair{0.1, 0}, std::pair{-0.1, 5}}) {
    s->info2.dt = dt;
    s->resume.nresume = nres;
    // The pairs cover a zero step, a zero interval and a negative step. Each has to end in a stop,
    // whose text stop_report hands back, so no name is ever returned and the result is cast away.
    const std::string out = stop_report([&] { (void)resume_tape_name(*s, 1.0); });
    EXPECT_NE(out.find("resumejob: error! no tape name for tt = "), std::string::npos) << out;
  }
}

TEST(RestartTape, DenseTapeHasItsLayoutAndReadsBackBitForBit) {
  ScratchDir dir;
  auto s = dense_state();
  double tt = 50.0;
  std::string out;
  {
    ReportCapture cap;
    // The last argument selects the direction: 2 writes the tape and 1 reads it. The time goes out
    // with the tape on a write and is overwritten from it on a read. Here 50.0 is one interval of
    // 0.1 * 500, hence the name TAPE_1001.
    resumejob(*s, tt, 2);
    out = cap.str();
  }
  const std::string tape = read_file("TAPE_1001.resume");
  // The header takes 8 bytes of time, six 4-byte words, 8 bytes of nunk and a 4-byte flag, 44 in
  // all. The values add 16 bytes for each of the 4 elements of 6 ADOs, 384, so the tape has 428
  // bytes. There are no record markers between them.
  ASSERT_EQ(tape.size(), 44u + 16u * 4u * 6u);
  EXPECT_EQ(resume_tape_bytes(*s), 44 + 16 * 4 * 6);
  EXPECT_TRUE(testing::temporaries_in().empty());
  // header fields at their offsets
  double t0;
  int32_t ints[6];
  int64_t nunk;
  int32_t lhb;
  // The fields are copied out with memcpy because the tape is packed: the values start at byte 44,
  // which is no multiple of 8, so a cast pointer could be misaligned.
  std::memcpy(&t0, tape.data(), 8);
  std::memcpy(ints, tape.data() + 8, 24);
  std::memcpy(&nunk, tape.data() + 32, 8);
  std::memcpy(&lhb, tape.data() + 40, 4);
  EXPECT_EQ(t0, 50.0);
  // Word 0 is ntier. Words 1, 2 and 4 are all 1 in this state, so an exchange among them would
  // pass unnoticed here; give them different values when the order of the header matters.
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], 1);
  EXPECT_EQ(ints[2], 1);
  EXPECT_EQ(ints[3], 2);
  EXPECT_EQ(ints[4], 1);
  EXPECT_EQ(ints[5], 0);
  EXPECT_EQ(nunk, 6);
  EXPECT_EQ(lhb, 0);
  // ADO 3, element (2, 1): value number 4*2 + 1 of the store
  double re, im;
  // The first index runs fastest: ADO 3 starts after 8 values and row 2 of column 1 is one
  // further. Its real part is at byte 44 + 144 = 188 and its imaginary part 8 bytes later.
  std::memcpy(&re, tape.data() + 44 + 16 * 9, 8);
  std::memcpy(&im, tape.data() + 44 + 16 * 9 + 8, 8);
  EXPECT_EQ(cplx(re, im), s->matmod.rho(2, 1, 3));

  const auto l = lines_of(out);
  // A write reports an empty line, the update line and one line for each of the three tiers.
  ASSERT_EQ(l.size(), 5u) << out;
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1].rfind(" resumejob: Resume file updated at tt = ", 0), 0u) << l[1];

  // read it back as "TAPE.resume" into a cleared store
  fs::copy_file("TAPE_1001.resume", "TAPE.resume");
  auto r = dense_state();
  // The reading state needs the same header fields as the writing one, so it is built alike.
  // Clearing its store and starting t1 at -1 makes sure that what is compared below came from the
  // tape.
  r->matmod.rho.fill(cplx(0, 0));
  double t1 = -1;
  {
    ReportCapture cap;
    resumejob(*r, t1, 1);
    EXPECT_EQ(lines_of(cap.str()).size(), 3u) << cap.str();  // the tier report
  }
  EXPECT_EQ(t1, 50.0);
  // The 24 values are compared as bytes, since == would take 0.0 and -0.0 for equal.
  ASSERT_EQ(std::memcmp(r->matmod.rho.data(), s->matmod.rho.data(), 16 * 24), 0);
}

TEST(RestartTape, TierReportNamesTheLargestElementLastOfEqualOnes) {
  auto s = dense_state();
  auto& rho = s->matmod.rho;
  rho.fill(cplx(0, 0));
  rho(1, 1, 1) = cplx(3, 4);    // tier 1: modulus 5
  rho(2, 2, 2) = cplx(0, -2);   // tier 2: two elements of modulus 2
  rho(1, 2, 3) = cplx(2, 0);    //         the later one (ADO 3) is reported
  // tier 3 all zero: its last element wins with modulus 0
  ReportCapture cap;
  resume_tier_report(*s);
  const auto l = lines_of(cap.str());
  ASSERT_EQ(l.size(), 3u);
  // The columns are the ADO that holds the largest element, the tier less one, and the modulus.
  // Tier 2 names ADO 3 and not 2, so an equal modulus must replace the earlier find.
  EXPECT_EQ(l[0], "             1             0      0.5000000E+001");
  EXPECT_EQ(l[1], "             3             1      0.2000000E+001");
  EXPECT_EQ(l[2], "             6             2      0.0000000E+000");
  // a tier without ADOs
  s->matmod.nfirst(3) = 7;
  s->matmod.nlast(3) = 6;
  cap.clear();
  resume_tier_report(*s);
  // First bound 7 above last bound 6 makes tier 3 empty. It still gets its line, with -1 and -8 in
  // place of the ADO and tier numbers, so the report keeps one line per tier.
  EXPECT_EQ(lines_of(cap.str())[2], "            -1            -8      0.0000000E+000");
}

TEST(RestartTape, SparseAndHeatBathHeadersAddTheirWords) {
  ScratchDir dir;
  auto s = dense_state();
  s->jobinfo.lsparse = true;
  s->sparsemod.lunk_spa = 7;
  s->sparsemod.rho_spa.allocate(7);
  for (int k = 1; k <= 7; ++k) s->sparsemod.rho_spa(k) = cplx(k, -k);
  double tt = 0.0;
  {
    ReportCapture cap;
    resumejob(*s, tt, 2);
    EXPECT_EQ(lines_of(cap.str()).size(), 2u);  // no tier report in sparse storage
  }
  // Sparse storage puts the 8-byte count lunk_spa after the 44 common bytes. The values then
  // follow that count, 7 here, and not nunk: 52 + 112 = 164 bytes.
  EXPECT_EQ(read_file("TAPE_1000.resume").size(), 52u + 16u * 7u);
  s->hbmod.lhb = true;
  s->hbmod.npade_hb = 3;
  s->hbmod.ndrude_hb = 1;
  s->hbmod.nmode_hb = 1;
  s->hbmod.itype_hb = 2;
  {
    ReportCapture cap;
    resumejob(*s, tt, 2);
  }
  const std::string tape = read_file("TAPE_1000.resume");
  // The four heat-bath words take bytes 44 to 59, ahead of the sparse count, which moves from byte
  // 44 to byte 60. tt is still 0, so this write replaced the tape of the same name.
  ASSERT_EQ(tape.size(), 68u + 16u * 7u);
  int32_t hbw[4];
  int64_t lunk;
  std::memcpy(hbw, tape.data() + 44, 16);
  std::memcpy(&lunk, tape.data() + 60, 8);
  EXPECT_EQ(hbw[0], 3);
  EXPECT_EQ(hbw[3], 2);
  EXPECT_EQ(lunk, 7);
  fs::rename("TAPE_1000.resume", "TAPE.resume");
  s->sparsemod.rho_spa.fill(cplx(0, 0));
  double t1 = 1;
  {
    ReportCapture cap;
    resumejob(*s, t1, 1);
  }
  EXPECT_EQ(t1, 0.0);
  EXPECT_EQ(s->sparsemod.rho_spa(7), cplx(7, -7));
}

TEST(RestartTape, ForeignCutOrPaddedTapesAreRefusedBeforeAnyValue) {
  ScratchDir dir;
  auto s = dense_state();
  double tt = 0.0;
  {
    ReportCapture cap;
    resumejob(*s, tt, 2);
  }
  const std::string good = read_file("TAPE_1000.resume");
  // Puts the given bytes in place as TAPE.resume, fills the store with a marker value and returns
  // the text of the stop. A marker that changed would mean that values were read before the header
  // and the length had been checked.
  auto refused = [&](const std::string& tape, State& st) {
    write_file("TAPE.resume", tape);
    st.matmod.rho.fill(cplx(9, 9));
    double t = 0;
    const std::string out = stop_report([&] { resumejob(st, t, 1); });
    for (const auto& v : st.matmod.rho) EXPECT_EQ(v, cplx(9, 9));  // store untouched
    return out;
  };
  {
    auto other = dense_state();
    other->info1.ntier = 4;
    // The first row holds the six words of the tape, the second those of the state. The later
    // messages keep this order, tape first: 6 against 5 ADOs, then F against T.
    EXPECT_EQ(refused(good, *other),
              "\n resumejob: error! bad TAPE.resume to read 1! \n"
              "           3           1           1           2           1           0\n"
              "           4           1           1           2           1           0\n");
  }
  {
    auto other = dense_state();
    other->info3.nunk = 5;
    EXPECT_EQ(refused(good, *other),
              "\n resumejob: error! bad TAPE.resume to read 2! \n"
              "                    6                    5\n");
  }
  {
    auto other = dense_state();
    other->hbmod.lhb = true;
    EXPECT_EQ(refused(good, *other), "\n resumejob: error! bad TAPE.resume to read 3! \n F T\n");
  }
  for (const std::string& bad : {good.substr(0, good.size() - 16), good + std::string(16, '\0'),
                                 good.substr(0, good.size() - 1)}) {
    // The three tapes are one complex value short, one value too long and one byte short. Their
    // headers are intact, so only the comparison with the file's length can refuse them.
    const std::string out = refused(bad, *s);
    EXPECT_NE(out.find("resumejob: error! TAPE.resume does not hold the ADOs its header announces"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(std::to_string(bad.size())), std::string::npos) << out;
  }
  EXPECT_NE(refused(good.substr(0, 20), *s).find("TAPE.resume is too short for its header"),
            std::string::npos);

  fs::remove("TAPE.resume");
  double t = 0;
  EXPECT_EQ(stop_report([&] { resumejob(*s, t, 1); }),
            "\n resumejob: error! TAPE.resume does not exist! \n");
  // TAPE.resume is gone at this point, yet the complaint is about the selector and not about the
  // file.
  EXPECT_EQ(stop_report([&] { resumejob(*s, t, 3); }),
            "\n resumejob: error! unknown iop =            3\n");
}

TEST(RestartTape, FailedWriteKeepsThePreviousTape) {
  ScratchDir dir;
  auto s = dense_state();
  double tt = 0.0;
  {
    ReportCapture cap;
    resumejob(*s, tt, 2);
  }
  const std::string before = read_file("TAPE_1000.resume");
  s->matmod.rho.fill(cplx(1, 1));
  std::string out;
  {
    // The tape needs 428 bytes, so a limit of 100 makes the write fail part-way. The block ends
    // the life of the limit before the files are compared. The store was refilled first, so that
    // even a partly replaced tape would differ from the one kept.
    FileSizeLimit limit(100);
    out = stop_report([&] { resumejob(*s, tt, 2); });
  }
  EXPECT_NE(out.find("TAPE_1000.resume"), std::string::npos) << out;
  EXPECT_EQ(read_file("TAPE_1000.resume"), before);
  EXPECT_TRUE(testing::temporaries_in().empty());
}

}  // namespace
}  // namespace tirk
