// The bosonic store's restart file: round trips through the run's own
// writer, saves of other depths, and the files that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "heat_bath/store.hpp"
#include "main/savestate.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

// One spinless orbital (nrho 2), two leads, ncor 2: the tiers hold 1, 4 and
// 6 ADOs (the counts only matter through their sums); two bosonic indices.
std::unique_ptr<State> bath_run(int ntier, int nbath = 2) {
  auto s = std::make_unique<State>();
  auto& i1 = s->info1;
  i1.norbs = 1;
  i1.nspin = 1;
  i1.nrho = 2;
  i1.ncor = 2;
  i1.nalf = 2;
  i1.ntier = ntier;
  const int64_t counts[] = {1, 4, 6, 4};
  s->mainvars.cases.allocate(ntier);
  int64_t nunk = 0;
  for (int t = 1; t <= ntier; ++t) nunk += s->mainvars.cases(t) = counts[t - 1];
  s->info3.nunk = nunk;
  auto& hb = s->hbmod;
  hb.lhb = true;
  hb.nmode_hb = 1;
  hb.ncor_hb = 9;
  hb.nbath_hb = nbath;
  return s;
}

// A saved run whose store holds value(i, j, k, b) everywhere.
cplx value(int i, int j, int64_t k, int b) { return cplx(i + 10.0 * j + 100.0 * k, -1000.0 * b - 0.125 * k); }

void save_run(State& s) {
  allocate_rho_hb(s);
  auto& r = s.hbmod.rho_hb;
  for (int b = 1; b <= s.hbmod.nbath_hb; ++b)
    for (int64_t k = 1; k <= s.info3.nunk; ++k)
      for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i) r(i, j, k, b) = value(i, j, k, b);
  write_rho_hb(s);
}

std::string restore(State& s) {
  ReportCapture cap;
  restore_rho_hb(s, s.mainvars.cases);
  return cap.str();
}

TEST(BathRestart, SameDeeperAndShallowerSaves) {
  testing::ScratchDir dir;
  for (int saved : {2, 3}) {
    for (int now : {2, 3}) {
      SCOPED_TRACE(std::to_string(saved) + " tiers saved, " + std::to_string(now) + " now");
      auto w = bath_run(saved);
      save_run(*w);
      auto s = bath_run(now);
      const std::string out = restore(*s);
      EXPECT_EQ(out, "\n initialize2: <rho_hb.data>   read successfully \n");
      const auto& r = s->hbmod.rho_hb;
      for (int b = 1; b <= 2; ++b)
        for (int64_t k = 1; k <= s->info3.nunk; ++k)
          for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 2; ++i) {
              // every bosonic index from its own blocks; ADOs of added
              // tiers start at zero
              const cplx want = k <= w->info3.nunk ? value(i, j, k, b) : cplx(0.0, 0.0);
              ASSERT_EQ(r(i, j, k, b), want) << b << " " << k;
            }
      EXPECT_DOUBLE_EQ(s->info2.mem_hb, 16.0 * 4 * s->info3.nunk * 2 / 1048576.0);
    }
  }
}

// Overwrites bytes of a file at an offset.
template <class T>
void patch(const std::string& name, int64_t offset, T v) {
  std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(BathRestart, FilesThatDoNotFitAreRefused) {
  testing::ScratchDir dir;
  const auto saved = [](int ntier, int nbath = 2) {
    auto w = bath_run(ntier, nbath);
    save_run(*w);
  };
  const auto run = [] {
    auto s = bath_run(3);
    restore_rho_hb(*s, s->mainvars.cases);
  };
  const int64_t full = 40 + 16 * 4 * 11 * 2;

  saved(3);
  patch("rho_hb.data", 4, int32_t{2});  // nspin
  EXPECT_EQ(testing::stop_report(run), "\n initialize2: error! wrong input file <rho_hb.data> 1 \n" +
                                           testing::report_line(false, 1, 1, 2, 3, 2) +
                                           testing::report_line(false, 1, 2, 2, 3, 2));
  saved(3);
  patch("rho_hb.data", 12, int32_t{1});  // one saved tier
  EXPECT_NE(testing::stop_report(run).find("wrong input file <rho_hb.data> 1 "), std::string::npos);

  saved(3, 4);  // another bath
  EXPECT_EQ(testing::stop_report(run), "\n initialize2: error! wrong input file <rho_hb.data> 2 \n" +
                                           testing::report_line(false, 1, 9, 2) +
                                           testing::report_line(false, 1, 9, 4));

  // a shallower save whose tiers hold other ADOs: T, ntier, S, N
  saved(2);
  patch("rho_hb.data", 32, int64_t{4});
  EXPECT_EQ(testing::stop_report(run), "\n initialize2: error! incompatible <rho_hb.data> \n" +
                                           testing::report_line(false, 2, 3, int64_t{5}, int64_t{4}));

  // cut short, or longer than its header says: nothing is read shifted
  for (int64_t len : {full - 16, full + 8}) {
    saved(3);
    fs::resize_file("rho_hb.data", static_cast<uintmax_t>(len));
    EXPECT_EQ(testing::stop_report(run),
              "\n initialize2: error! incompatible <rho_hb.data> \n" +
                  testing::report_line(false, "initialize2: bytes in the file, bytes of the layout ", len, full));
  }
  // a count of ADOs no file can hold
  saved(3);
  patch("rho_hb.data", 32, int64_t{1} << 60);
  EXPECT_EQ(testing::stop_report(run),
            "\n initialize2: error! incompatible <rho_hb.data> \n" +
                testing::report_line(false, "initialize2: number of ADOs in the file, bytes in the file ",
                                     int64_t{1} << 60, full));
  saved(3);
  fs::resize_file("rho_hb.data", 20);
  EXPECT_NE(testing::stop_report(run).find("bytes of its header "), std::string::npos);

  // a value that is not finite, named with its place
  saved(3);
  patch("rho_hb.data", 40 + 16 * 4 * (11 + 2) + 8, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(testing::stop_report(run),
            "\n" + testing::report_line(false, "initialize2: error! value not finite in <rho_hb.data>, bosonic index, ADO ",
                                        2, int64_t{3}));

  fs::remove("rho_hb.data");
  EXPECT_NE(testing::stop_report(run).find("rho_hb.data"), std::string::npos);
}

}  // namespace
}  // namespace tirk
