// Operator and Hamiltonian files: layout line by line, and "hamil_sys.data"
// read back with its size checked.
#include <gtest/gtest.h>

#include "io/records.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "system/hamiltonian.hpp"
#include "system/opfiles.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

TEST(OperatorFiles, FermionFileLayout) {
  ScratchDir dir;
  struct Case {
    int norbs, nspin;
  };
  for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 2}}) {
    State s;
    build_system(s, c.norbs, c.nspin, "", false);
    outputams_fermion(s);
    const auto l = lines_of(slurp("ams_fermion.data"));
    const int n = s.info1.nrho, modes = c.norbs * c.nspin;
    // Two header lines are followed, for each orbital and spin, by two label lines and n * n
    // elements. Two spinful orbitals give 2 + 4 * (2 + 256) = 1034 lines.
    ASSERT_EQ(l.size(), static_cast<size_t>(2 + modes * (2 + n * n)));
    EXPECT_EQ(l[0], list_directed(out_values(int32_t(c.norbs))));
    EXPECT_EQ(l[1], list_directed(out_values(int32_t(c.nspin))));
    // Every element, row by row, against the operators built for the run.
    size_t k = 2;
    for (int i = 1; i <= c.norbs; ++i)
      for (int sp = 1; sp <= c.nspin; ++sp) {
        EXPECT_EQ(l[k++], list_directed(out_values(int32_t(i))));
        EXPECT_EQ(l[k++], list_directed(out_values(int32_t(sp))));
        for (int r = 1; r <= n; ++r)
          for (int q = 1; q <= n; ++q, ++k) {
            const double v = s.matmod.amsori(r, q, i, sp);
            // The text has a fixed width of eight characters, so the minus sign takes the place of
            // the leading blank.
            EXPECT_EQ(l[k], v == 0 ? " 0.00000" : v > 0 ? " 1.00000" : "-1.00000");
          }
      }
  }
  // One spinful orbital: -1 at row 2, column 4 of the spin-down block.
  State s;
  build_system(s, 1, 2, "", false);
  outputams_fermion(s);
  const auto l = lines_of(slurp("ams_fermion.data"));
  // Index 24 is reached past 2 header lines, the 18 lines of the spin-up block, 2 labels and
  // elements 1 and 2 of row 1, which leaves row 1, column 3.
  EXPECT_EQ(l[2 + 18 + 2 + 3 - 1], " 1.00000");
  // Row 2, column 4 is element (2 - 1) * 4 + 4 = 8 of the block. Its sign comes from the
  // anticommutation with the spin-up electron.
  EXPECT_EQ(l[2 + 18 + 2 + 8 - 1], "-1.00000");
}

TEST(OperatorFiles, BosonFileHasNoSigns) {
  ScratchDir dir;
  State s;
  build_system(s, 2, 2, "", false);
  outputams_boson(s);
  const auto l = lines_of(slurp("ams_boson.data"));
  ASSERT_EQ(l.size(), static_cast<size_t>(2 + 4 * (2 + 256)));
  // Unlike the fermion file, this one is written in list-directed form, so the expected text is
  // built with the same formatter.
  const std::string one = list_directed(out_values(1.0)), zero = list_directed(out_values(0.0));
  size_t k = 2;
  for (int i = 1; i <= 2; ++i)
    for (int sp = 1; sp <= 2; ++sp) {
      // Skips the orbital and spin labels, which this test does not check.
      k += 2;
      for (int r = 1; r <= 16; ++r)
        for (int q = 1; q <= 16; ++q, ++k)
          EXPECT_EQ(l[k], s.matmod.amsori(r, q, i, sp) != 0 ? one : zero);
    }
}

TEST(HamiltonianFile, ReadableFileAndItsRoundTrip) {
  ScratchDir dir;
  State s;
  build_system(s, 1, 2, "&para1 eup = 0.25, edown = -0.5, uu = 1.0 /\n", false);
  Z2 rho;
  rho.allocate(4, 4);
  {
    ReportCapture cap;
    calchs(s, rho);
  }
  outputhamsys(s);
  const auto l = lines_of(slurp("ham_sys.data"));
  // One line for the size and 16 for the elements of the 4 x 4 matrix.
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(l[0], list_directed(out_values(int32_t{4})));
  EXPECT_EQ(l[1], list_directed(out_values(0.0)));
  // Element (2,2) is number 5 counted from zero, whether the file runs by rows or by columns. The
  // file holds energies in the deck's unit, hence the factor kHbar on the internal value.
  EXPECT_EQ(l[1 + 5], list_directed(out_values(s.matmod.hs(2, 2).real() * kHbar)));
  EXPECT_NEAR(std::stod(l[1 + 5]), 0.25, 1e-15);

  // The binary Hamiltonian file is read back as it stands (lreadhs).
  {
    // This is a different file from the readable "ham_sys.data". Its record holds hs in internal
    // units, without the factor kHbar.
    SeqWriter w("hamil_sys.data");
    w.record(s.matmod.hs);
    w.close();
  }
  State r;
  // The deck names no model parameters, so the energies found in r come from the file.
  build_system(r, 1, 2, "&hamil_sys lreadhs = T /\n", false);
  ReportCapture cap;
  calchs(r, rho);
  EXPECT_NE(cap.str().find("calchs: <hamil_sys.data> read successfully"), std::string::npos);
  // The comparison is exact because the values are stored in binary and are not rescaled when
  // read.
  for (int64_t k = 0; k < 16; ++k) EXPECT_EQ(r.matmod.hs.data()[k], s.matmod.hs.data()[k]);
}

TEST(HamiltonianFile, WrongSizeOrMissingFileIsRefused) {
  ScratchDir dir;
  Z2 rho;
  rho.allocate(4, 4);
  {
    // This case has to run first, while the scratch directory has no Hamiltonian file; the next
    // block writes one.
    State r;
    build_system(r, 1, 2, "&hamil_sys lreadhs = T /\n", false);
    EXPECT_EQ(stop_report([&] { calchs(r, rho); }),
              report_line(false, "calchs: error! <hamil_sys.data> not found; lreadhs=T needs the file "));
  }
  {
    Z2 big;
    big.allocate(16, 16);  // a two-orbital Hamiltonian
    SeqWriter w("hamil_sys.data");
    w.record(big);
    // The file must be complete before calchs opens it, so the writer is closed here and not left
    // to the end of the block.
    w.close();
    State r;
    build_system(r, 1, 2, "&hamil_sys lreadhs = T /\n", false);
    EXPECT_EQ(stop_report([&] { calchs(r, rho); }),
              report_line(false, "calchs: error! <hamil_sys.data> record holds a wrong number of values ") +
                  report_line(false, "calchs: expected nrho**2 = ", int64_t{16}, " complex values, found ",
                              int64_t{256}));
  }
}

}  // namespace
}  // namespace tirk
