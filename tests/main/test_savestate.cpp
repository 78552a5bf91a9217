// Saved states, index table and Hamiltonian file: byte sizes of their
// layouts, round trips, refusal of files of another length or hierarchy, and
// writes that fail part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "io/records.hpp"
#include "io/report.hpp"
#include "main/savestate.hpp"
#include "support/file_limit.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::read_file;
using testing::ScratchDir;
using testing::stop_report;
using testing::write_file;

// nrho = 4, three ADOs with distinct values; an index table of length 5.
std::unique_ptr<State> small_state() {
  auto s = std::make_unique<State>();
  auto& i1 = s->info1;
  i1.norbs = 1;
  i1.nspin = 2;
  i1.ncor = 2;
  i1.ntier = 2;
  i1.nalf = 1;
  i1.nrho = 4;
  s->adiabatic1.ntot = 2;
  s->info3.nunk = 3;
  s->info3.lindex = 5;
  s->matmod.rho.allocate(4, 4, 3);
  int k = 0;
  for (auto& v : s->matmod.rho) {
    // k runs from 0 to 47, so the divisor starts at 1 and no two of the 48 values are equal.
    v = cplx(k * 0.25, -1.0 / (k + 1));
    ++k;
  }
  s->matmod.indextable.allocate(7);  // longer than lindex: only lindex words go out
  for (int i = 1; i <= 7; ++i) s->matmod.indextable(i) = 10 * i;
  s->matmod.hs.allocate(4, 4);
  for (int i = 1; i <= 4; ++i) s->matmod.hs(i, i) = cplx(i, 0);
  return s;
}

TEST(SavedStates, LayoutsHaveTheirByteSizes) {
  ScratchDir dir;
  auto s = small_state();
  write_state_dense(*s, "variables.sav");
  write_indextable(*s);
  write_hamil_sys(*s);
  // records: 4+20+4, 4+8+4 and three of 4+256+4
  EXPECT_EQ(read_file("variables.sav").size(), 836u);
  EXPECT_EQ(state_dense_bytes(*s), 836);
  const std::string it = read_file("indextable.sav");
  // The index table has no record markers: 8 bytes of lindex and five 4-byte entries make 28. The
  // last word is entry 5, 10 * 5 = 50; entries 6 and 7 stay out.
  ASSERT_EQ(it.size(), 28u);
  int64_t lindex;
  int32_t words[5];
  std::memcpy(&lindex, it.data(), 8);
  std::memcpy(words, it.data() + 8, 20);
  EXPECT_EQ(lindex, 5);
  EXPECT_EQ(words[4], 50);
  EXPECT_EQ(read_file("hamil_sys.data").size(), 4u + 256u + 4u);
  // the Hamiltonian reads back as one record
  Z2 hs;
  hs.allocate(4, 4);
  SeqReader r("hamil_sys.data");
  r.record(hs);
  EXPECT_EQ(hs(3, 3), cplx(3, 0));
  EXPECT_TRUE(testing::temporaries_in().empty());
}

TEST(SavedStates, DenseStateReadsBackBitForBit) {
  ScratchDir dir;
  auto s = small_state();
  write_state_dense(*s, "variables.gr");
  // The reader is built with the same header fields, which the read compares, and only its values
  // are cleared.
  auto r = small_state();
  r->matmod.rho.fill(cplx(0, 0));
  read_state_dense(*r, "variables.gr", "test");
  EXPECT_EQ(std::memcmp(r->matmod.rho.data(), s->matmod.rho.data(), 16 * 48), 0);
}

TEST(SavedStates, SparseStateSkipsEmptyAdosAndReadsBack) {
  ScratchDir dir;
  auto s = small_state();
  auto& sp = s->sparsemod;
  sp.nnz_spa.allocate(3);
  sp.ind_spa.allocate(3);
  sp.nnz_spa(1) = 3;
  sp.nnz_spa(2) = 0;  // nothing stored: nothing written
  sp.nnz_spa(3) = 2;
  sp.ind_spa(1) = 1;  // positions, not offsets
  sp.ind_spa(2) = 4;
  // Positions count from 1. ADO 1 fills 1 to 3, and ADO 3 starts at 4. The empty ADO 2 has the
  // same position as its successor, so nnz_spa has to be consulted before ind_spa is used. The
  // counts add up to lunk_spa, 3 + 0 + 2 = 5.
  sp.ind_spa(3) = 4;
  sp.lunk_spa = 5;
  sp.rho_spa.allocate(5);
  for (int k = 1; k <= 5; ++k) sp.rho_spa(k) = cplx(k, 0.5 * k);
  write_state_sparse(*s, "rho_spa.sav");
  const std::string f = read_file("rho_spa.sav");
  // A header of 28 bytes and five values of 16 make 108. That leaves no room for nnz_spa or
  // ind_spa, so the state that reads the file must already hold them.
  ASSERT_EQ(f.size(), 28u + 16u * 5u);
  int32_t head[5];
  std::memcpy(head, f.data(), 20);
  EXPECT_EQ(head[3], 2);  // ntot
  double re;
  std::memcpy(&re, f.data() + 28 + 16 * 3, 8);
  EXPECT_EQ(re, 4.0);  // ADO 3's first value follows ADO 1's directly
  sp.rho_spa.fill(cplx(0, 0));
  read_state_sparse(*s, "rho_spa.sav", "test");
  EXPECT_EQ(sp.rho_spa(5), cplx(5, 2.5));
}

TEST(SavedStates, FilesOfAnotherLengthOrHierarchyAreRefused) {
  ScratchDir dir;
  auto s = small_state();
  write_state_dense(*s, "variables.sav");
  const std::string good = read_file("variables.sav");
  // The cases are a file without its closing marker (832 bytes), one with 8 bytes too many (844),
  // and one that breaks off inside the second record (40).
  for (const std::string& bad : {good.substr(0, good.size() - 4), good + std::string(8, '\0'),
                                 good.substr(0, 40)}) {
    write_file("variables.sav", bad);
    auto r = small_state();
    r->matmod.rho.fill(cplx(7, 7));
    // The last argument is the name of the caller, which opens the stop line.
    const std::string out = stop_report([&] { read_state_dense(*r, "variables.sav", "initialize2"); });
    EXPECT_NE(out.find("initialize2: error! incompatible <variables.sav> "), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(bad.size())), std::string::npos) << out;
    // The marker values must survive: the length is checked before anything is stored.
    for (const auto& v : r->matmod.rho) EXPECT_EQ(v, cplx(7, 7));
  }
  write_file("variables.sav", good);
  auto other = small_state();
  // ncor does not enter the file's length, so the length check passes and the header words have to
  // tell the two hierarchies apart.
  other->info1.ncor = 3;  // same length, another hierarchy
  const std::string out = stop_report([&] { read_state_dense(*other, "variables.sav", "initialize2"); });
  EXPECT_NE(out.find("incompatible <variables.sav>"), std::string::npos) << out;
}

TEST(SavedStates, FailedWriteKeepsThePreviousFile) {
  ScratchDir dir;
  auto s = small_state();
  write_state_dense(*s, "variables.sav");
  write_indextable(*s);
  const std::string before = read_file("variables.sav");
  const std::string it_before = read_file("indextable.sav");
  s->matmod.rho.fill(cplx(1, 1));
  // Raised to the full allocation of indextable, which is the most that can be written, so that a
  // replaced table differs from the old one in length.
  s->info3.lindex = 7;
  std::string out;
  {
    // The limit lies between the two files: the dense state needs 836 bytes and fails, the index
    // table needs 8 + 28 = 36 and goes through. Both calls have to stay inside this block.
    FileSizeLimit limit(300);
    out = stop_report([&] { write_state_dense(*s, "variables.sav"); });
    ReportCapture cap;
    write_indextable(*s);
  }
  EXPECT_NE(out.find("variables.sav"), std::string::npos) << out;
  EXPECT_EQ(read_file("variables.sav"), before);
  EXPECT_TRUE(testing::temporaries_in().empty());
  // the index table is small enough to fit: it was replaced
  EXPECT_EQ(read_file("indextable.sav").size(), 8u + 4u * 7u);
  EXPECT_NE(read_file("indextable.sav"), it_before);
}

TEST(SavedStates, EndFilesFollowStorageAndTimeEvolution) {
  ScratchDir dir;
  auto s = small_state();
  // itdprop picks the name of the state file: 0 gives variables.sav and 1 gives variables_td.sav,
  // so a time evolution does not overwrite the stationary state.
  s->flagflow.itdprop = 0;
  save_end_files(*s);
  EXPECT_TRUE(fs::exists("indextable.sav"));
  EXPECT_TRUE(fs::exists("variables.sav"));
  s->flagflow.itdprop = 1;
  save_end_files(*s);
  EXPECT_TRUE(fs::exists("variables_td.sav"));
  EXPECT_FALSE(fs::exists("rho_hb.data"));
  s->hbmod.lhb = true;
  s->hbmod.nbath_hb = 2;
  // The extents are nrho, nrho, nunk and nbath_hb. Their 96 values of 16 bytes follow a 40-byte
  // header, 1576 bytes in all. The file appears only once lhb is set, as the check above shows.
  s->hbmod.rho_hb.allocate(4, 4, 3, 2);
  save_end_files(*s);
  EXPECT_EQ(read_file("rho_hb.data").size(), 40u + 16u * 16u * 3u * 2u);
  EXPECT_EQ(rho_hb_bytes(*s), 40 + 16 * 16 * 3 * 2);
}

}  // namespace
}  // namespace tirk
