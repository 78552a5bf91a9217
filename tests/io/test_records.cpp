// Unformatted sequential and stream files: round trips, byte-exact agreement
// with files gfortran wrote (tests/io/fixtures/gen_records.f90,
// gen_subrecords.f90), and the stops on broken files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "base/stop.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "support/report_lines.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::expect_stop;
using testing::slurp;
using testing::stop_report;

// The path is built from TIRK_SOURCE_DIR, so a fixture is found whatever folder the tests are
// started in.
std::string fixture(const std::string& name) {
  return std::string(TIRK_SOURCE_DIR) + "/tests/io/fixtures/" + name;
}

// Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
// statement, so the file is complete on return. An existing file is replaced, which lets a loop
// reuse one name.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a folder of its own under the system's temporary folder. The process number and
// the test's name are both in the folder's name, so tests run side by side do not touch each
// other's files.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tirk_records_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Also clears the links and FIFOs that some tests make; remove_all deletes a link itself, not
  // what it points to.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(Records, SequentialRoundTripOfEveryItemKind) {
  ZMat rho;
  rho.allocate(3, 2);
  // Indices start at 1: rho(2, 1) is (2.5, -1e-300). An imaginary part this small would become
  // zero if it passed through single precision, and the exact comparison below would show it.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) rho(i, j) = cplx(i + 0.5, -j * 1e-300);
  bool mask[5] = {false, true, false, false, true};
  std::vector<int8_t> small{-1, 2, 127};
  std::vector<double> v{1.0, -0.0, 1e308};
  const std::string text = "tirk";
  {
    SeqWriter w(path("a.sav"));
    w.record(int32_t{4}, int32_t{2}, int64_t{-7}, 2.5, cplx(1, -1), true, false);
    w.record(rho);
    // Mixes containers, views and text in one record. Its bytes are 24 for v, 16 for the last two
    // values of v, 20 for five logicals of 4 bytes, 3 for small and 4 for the text: 67 in all.
    w.record(v, std::span<const double>(v).subspan(1), std::span<const bool>(mask), small, text);
    w.record();
    w.close();
  }
  // Framing: 4 + payload + 4 per record.
  const int64_t p1 = 4 + 4 + 8 + 8 + 16 + 4 + 4, p2 = 16 * 6, p3 = 24 + 16 + 20 + 3 + 4;
  // The payloads are 48, 96, 67 and 0 bytes, and four records carry 8 bytes of counts each, so 243
  // bytes are expected. The empty record still takes its two counts.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path("a.sav"))), p1 + p2 + p3 + 4 * 8);

  SeqReader r(path("a.sav"));
  // Asking for the length does not consume the record: the read that follows still gets record 1.
  EXPECT_EQ(r.next_length(), p1);
  int32_t a = 0, b = 0;
  int64_t c = 0;
  double d = 0;
  cplx z;
  // The logicals start as the opposite of what the file holds, so one that the read leaves
  // untouched fails the checks.
  bool t = false, f = true;
  r.record(a, b, c, d, z, t, f);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -7);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(z, cplx(1, -1));
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  ZMat back;
  // The target must have its shape before the read, because the bytes a read expects are counted
  // from the sizes of its arguments. The vectors and the string below are sized beforehand for the
  // same reason.
  back.allocate(3, 2);
  r.record(back);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(back(i, j), rho(i, j));
  std::vector<double> v1(3), v2(2);
  bool m2[5] = {true, true, true, true, true};
  std::vector<int8_t> s2(3);
  std::string t2(4, ' ');
  r.record(v1, std::span<double>(v2), std::span<bool>(m2), s2, t2);
  EXPECT_EQ(v1, v);
  EXPECT_EQ(v2[1], 1e308);
  // -0.0 compares equal to 0.0, so the comparison of v1 with v cannot show a lost sign; the sign
  // bit has to be looked at separately.
  EXPECT_TRUE(std::signbit(v2[0]));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m2[i], mask[i]) << i;
  EXPECT_EQ(s2, small);
  EXPECT_EQ(t2, text);
  // The empty record is still ahead here, and it counts as a record: the end is reached after it
  // is read. From then on the length is -1, which no record can have.
  EXPECT_FALSE(r.at_end());
  r.record();
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.next_length(), -1);
}

TEST_F(Records, SequentialMatchesGfortranBytes) {
  // Read what gfortran wrote, then write the same records and get the same
  // file back, byte for byte.
  const std::string ref = fixture("seq_gfortran.bin");
  SeqReader r(ref);
  int32_t n = 0, k = 0;
  int64_t big = 0;
  bool yes = false, no = true;
  double x = 0;
  std::vector<double> a(3);
  ZVec z;
  z.allocate(2);
  // The records carry lengths but no types, so the arguments must follow the order and the sizes
  // of the Fortran write statements: 4, 24, 32, 28 and 0 bytes.
  r.record(n);
  r.record(a);
  r.record(z);
  r.record(k, big, yes, no, x);
  r.record();
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(n, 42);
  EXPECT_EQ(a, (std::vector<double>{1.5, -2.25, 1.0e-300}));
  EXPECT_EQ(z(1), cplx(1.0, -1.0));
  EXPECT_EQ(z(2), cplx(0.5, 2.0));
  EXPECT_EQ(k, 3);
  EXPECT_EQ(big, 9876543210);
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  EXPECT_EQ(x, 0.1);

  SeqWriter w(path("mine.bin"));
  w.record(n);
  w.record(a);
  w.record(z);
  w.record(k, big, yes, no, x);
  w.record();
  // The file must be closed before it is compared, or bytes still in the buffer would be missing
  // from it.
  w.close();
  EXPECT_EQ(slurp(path("mine.bin")), slurp(ref));
}

TEST_F(Records, SubrecordsMatchGfortranFraming) {
  // Records split in subrecords of at most 8 bytes, as gfortran splits
  // records over 2 GiB; the split falls inside a logical and a double.
  const std::string ref = fixture("seq_subrecords_gfortran.bin");
  SeqReader r(ref);
  std::vector<int32_t> five(5), four(4);
  int32_t nine = 0;
  bool l1 = false, l2 = true, l3 = false;
  double x = 0;
  // The length is that of the whole record, 8 + 8 + 4 = 20 bytes, not that of its first subrecord.
  EXPECT_EQ(r.next_length(), 20);
  r.record(five);
  r.skip();
  // The number is that of the record to be read next, counted from 1; a skipped record counts like
  // one that was read.
  EXPECT_EQ(r.record_number(), 3);
  EXPECT_EQ(r.next_length(), 16);
  r.record(four);
  r.record(l1, l2, l3, x);
  r.record();
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(five, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(four, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(l1 && !l2 && l3);
  EXPECT_EQ(x, 2.5);

  SeqReader again(ref);
  // One skip passes all three subrecords of record 1, so the next read starts at record 2.
  again.skip();
  again.record(nine);
  EXPECT_EQ(nine, 9);

  SeqWriter w(path("mine.bin"));
  // The limit is set before the first record so that it holds for the whole file. The 20 bytes of
  // five become 8, 8 and 4, while nine fits in one piece.
  w.set_max_subrecord(8);
  w.record(five);
  w.record(nine);
  w.record(four);
  w.record(l1, l2, l3, x);
  w.record();
  w.close();
  EXPECT_EQ(slurp(path("mine.bin")), slurp(ref));
}

TEST_F(Records, StreamRoundTripAndGfortranBytes) {
  const std::string ref = fixture("stream_gfortran.bin");
  StreamReader r(ref);
  // A stream file has no counts around its data, so its size is the plain sum of the items: 64
  // bytes.
  EXPECT_EQ(r.size(), 4 + 24 + 32 + 4);
  int32_t n = 0;
  DVec a;
  a.allocate(3);
  std::vector<cplx> z(2);
  bool t = false;
  r.read(n, a);
  // Positions count from 0: after 4 bytes for n and 24 for a, the next byte is number 28.
  EXPECT_EQ(r.tell(), 28);
  r.read(z, t);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(n, 7);
  EXPECT_EQ(a(3), 1.0e-300);
  EXPECT_EQ(z[0], cplx(1.0, -1.0));
  EXPECT_TRUE(t);
  // Going back works after the end was reached. Byte 4 is where a begins, just after n, so the
  // next double is its first value, 1.5.
  r.seek(4);
  double first = 0;
  r.read(first);
  EXPECT_EQ(first, 1.5);

  {
    StreamWriter w(path("mine.bin"));
    w.write(n, a);
    w.write(z);
    // The first writer closes before the second opens the same file, so the logical is appended
    // after all the earlier bytes.
    w.close();
    StreamWriter more(path("mine.bin"), /*append=*/true);
    more.write(t);
  }  // the destructor closes
  EXPECT_EQ(slurp(path("mine.bin")), slurp(ref));
}

TEST_F(Records, UnopenableFilesStop) {
  expect_stop([&] { SeqReader r(path("missing.sav")); }, {path("missing.sav"), "cannot be opened"});
  expect_stop([&] { StreamReader r(path("missing.sav")); }, {path("missing.sav")});
  // A writer creates its file but not the folders above it, so a missing folder is what makes the
  // open fail here.
  expect_stop([&] { SeqWriter w(path("no/such/dir/x.sav")); }, {"no/such/dir/x.sav"});
  expect_stop([&] { StreamWriter w(path("no/such/dir/x.sav")); }, {"no/such/dir/x.sav"});
}

TEST_F(Records, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  // A FIFO without a writer would block an ordinary open for ever.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_directory(path("folder"));
  spit(path("plain"), "x");
  fs::create_symlink(path("plain"), path("link"));
  struct Case {
    std::string file, why;
  } cases[] = {
      {path("fifo"), "it is a FIFO, not a regular file"},
      {path("folder"), "it is a directory, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {path("missing"), "No such file or directory"},
      {path("plain"), ""},
      {path("link"), ""},  // a link to a regular file is read through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The reason is asked for directly first, with an empty string for a file that can be read.
    // Both readers must then put the same reason in their own message.
    EXPECT_EQ(input_file_problem(c.file), c.why);
    if (c.why.empty()) continue;
    expect_stop([&] { SeqReader r(c.file); }, {c.file + ": cannot be opened for reading (" + c.why + ")"});
    expect_stop([&] { StreamReader r(c.file); }, {c.file + ": cannot be opened for reading (" + c.why + ")"});
  }
}

TEST_F(Records, WritersNeverWriteThroughALink) {
  // Comparing the contents at the end also catches an open that empties the target before anything
  // is written.
  spit(path("target"), "keep");
  fs::create_symlink(path("target"), path("link"));
  expect_stop([&] { SeqWriter w(path("link")); }, {path("link"), "cannot be opened for writing"});
  expect_stop([&] { StreamWriter w(path("link"), true); }, {path("link"), "cannot be opened for writing"});
  EXPECT_EQ(slurp(path("target")), "keep");
}

TEST_F(Records, NonFiniteValuesAreFoundAndRefusedNamingTheFile) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<cplx> v;
    // Index from 0 of the first value with a part that is infinite or not a number, or -1 if there
    // is none, as for an empty list.
    int64_t first;
  } cases[] = {
      {{}, -1},
      {{{1, 2}, {-3, 1e308}}, -1},
      {{{1, 2}, {nan, 0}}, 1},
      {{{1, -inf}, {nan, 0}}, 0},
      {{{0, 0}, {0, 0}, {1, nan}}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_nonfinite(c.v), c.first);
    if (c.first < 0) {
      ReportCapture cap;
      require_finite("state.sav", c.v);
      EXPECT_EQ(cap.str(), "");
    } else {
      // The message counts values from 1 while the index counts from 0: the last case has index 2
      // and is reported as value 3.
      EXPECT_EQ(stop_report([&] { require_finite("state.sav", c.v); }),
                " tirk: file state.sav: value " + std::to_string(c.first + 1) +
                    " is not a finite number; the file is refused\n");
    }
  }
}

TEST_F(Records, FailedWriteStops) {
  // /dev/full takes the open but refuses the data at the flush.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  expect_stop(
      [] {
        SeqWriter w("/dev/full");
        // This record takes 4 + 8 + 4 = 16 bytes, few enough to wait in the buffer, so the failure
        // comes out at the close.
        w.record(1.0);
        w.close();
      },
      {"/dev/full"});
  expect_stop(
      [] {
        StreamWriter w("/dev/full");
        std::vector<double> big(1 << 18);  // more than the buffer: fails in the write
        w.write(big);
        w.close();
      },
      {"/dev/full"});
}

TEST_F(Records, BrokenSequentialFilesStopNamingTheFile) {
  {
    SeqWriter w(path("good.sav"));
    w.record(int32_t{1}, 2.0);  // 4 + 12 + 4 = 20 bytes
    w.record(int32_t{3});
  }
  const std::string good = slurp(path("good.sav"));
  // The cuts and changed bytes below rely on this layout: count in bytes 0 to 3, data in 4 to 15,
  // trailing count in 16 to 19, then the 12 bytes of record 2.
  ASSERT_EQ(good.size(), 20u + 12u);

  struct Broken {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string bad_trail = good;
  bad_trail[16] = 13;  // trailing count of record 1
  std::string bad_lead = good;
  bad_lead[0] = static_cast<char>(0xff);  // leading count 255 instead of 12
  // The cuts leave 6 of the 12 data bytes, 2 of the 4 bytes of the trailing count, and 2 of the
  // leading one. For the false leading count the record's number is required, not a particular
  // wording.
  const Broken cases[] = {
      {"data cut", good.substr(0, 10), "truncated"},
      {"trailing count cut", good.substr(0, 18), "truncated"},
      {"leading count cut", good.substr(0, 2), "truncated"},
      {"trailing count differs", bad_trail, "corrupted"},
      {"leading count corrupted", bad_lead, "record 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(path("bad.sav"), c.bytes);
    expect_stop(
        [&] {
          SeqReader r(path("bad.sav"));
          int32_t i = 0;
          double d = 0;
          r.record(i, d);
        },
        {path("bad.sav"), c.message});
  }
}

TEST_F(Records, LengthMismatchStops) {
  {
    SeqWriter w(path("a.sav"));
    w.record(int32_t{1}, 2.0);
    w.record(int32_t{3});
  }
  int32_t i = 0;
  int64_t j = 0;
  double d = 0;
  // Fewer bytes, more bytes, same count but the second record.
  expect_stop([&] { SeqReader(path("a.sav")).record(i); }, {path("a.sav"), "record 1", "12", "4"});
  // 4 + 8 + 4 = 16 bytes are asked of a record that holds 12.
  expect_stop([&] { SeqReader(path("a.sav")).record(i, d, i); }, {path("a.sav"), "16"});
  expect_stop(
      [&] {
        SeqReader r(path("a.sav"));
        // Reading record 1 correctly first shows that the message names the record that failed,
        // not the first one.
        r.record(i, d);
        r.record(j);
      },
      {"record 2", "holds 4 bytes", "expects 8"});
  // An array that was never allocated reads nothing: a mismatch, not silence.
  expect_stop(
      [&] {
        DVec unset;
        SeqReader(path("a.sav")).record(i, unset);
      },
      {"record 1"});
  // Past the last record.
  expect_stop(
      [&] {
        SeqReader r(path("a.sav"));
        r.skip();
        r.skip();
        r.record(i);
      },
      {"record 3", "end of file"});
}

TEST_F(Records, LengthMismatchAcrossSubrecordsStops) {
  {
    SeqWriter w(path("s.sav"));
    w.set_max_subrecord(8);
    w.record(std::vector<int32_t>{1, 2, 3, 4, 5});
  }
  std::vector<int32_t> four(4), six(6);
  // Four integers use up the first two subrecords exactly, so the mismatch shows only because the
  // record goes on after them. Six ask for 24 bytes and meet the end of the record at 20.
  expect_stop([&] { SeqReader(path("s.sav")).record(four); }, {"more than the 16 bytes"});
  expect_stop([&] { SeqReader(path("s.sav")).record(six); }, {"holds 20 bytes", "expects 24"});
  // A middle trailing count that disagrees with its leading count.
  std::string bytes = slurp(path("s.sav"));
  // The first subrecord has its leading count in bytes 0 to 3 and its data in 4 to 11, so byte 12
  // is the low byte of its trailing count, 8, which becomes 9.
  bytes[12] = 9;
  spit(path("s.sav"), bytes);
  std::vector<int32_t> five(5);
  expect_stop([&] { SeqReader(path("s.sav")).record(five); }, {"corrupted"});
}

TEST_F(Records, StreamReadPastTheEndStops) {
  {
    StreamWriter w(path("s.bin"));
    w.write(int32_t{5}, 1.0);
  }
  StreamReader r(path("s.bin"));
  int32_t n = 0;
  std::vector<double> two(2);
  r.read(n);
  // After n, 8 of the file's 12 bytes are left and two doubles need 16. The message gives the size
  // asked for, the position it starts from and the size of the whole file.
  expect_stop([&] { r.read(two); }, {path("s.bin"), "16 bytes from byte 4", "holds 12"});
}

}  // namespace
}  // namespace tirk
