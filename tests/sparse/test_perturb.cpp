// The steady-state perturbation start: the two files written by the
// solver's writers and read back into the store and the right-hand side,
// and the refusal of every file that does not fit the present pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sparse/perturb.hpp"
#include "sparse/store.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "sparse/sparse_state.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::expect_stop;
using testing::level_deck;
using testing::read_file;
using testing::report_line;
using testing::ScratchDir;
using testing::sparse_state;
using testing::write_file;

std::unique_ptr<State> ssp_state(int step) {
  return sparse_state(level_deck(3, "lsparse = T", "$perturb lssp = T nstep_ssp = " + std::to_string(step) + " $end\n"));
}

// A state with distinct values and a Hermitian ADO 1 of trace 1 (the
// values need not be a physical state for the files).
void fill(State& s) {
  auto& sp = s.sparsemod;
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) sp.rho_spa(k) = cplx(0.1 * k, -0.01 * k);
  for (int64_t k = 1; k <= sp.nnz_spa(1); ++k)
    sp.rho_spa(k) = sp.irow_spa(k) == sp.icol_spa(k) ? cplx(1.0 / s.info1.nrho, 0.0) : cplx(0.0);
}

std::vector<cplx> values(const State& s) { return {s.sparsemod.rho_spa.begin(), s.sparsemod.rho_spa.end()}; }

TEST(PerturbationStart, FilesWrittenForTheSolverReadBackOnThePattern) {
  ScratchDir dir;
  auto w = ssp_state(2);
  ASSERT_EQ(w->mainvars.init, 7);
  fill(*w);
  const int64_t lunk = w->sparsemod.lunk_spa;
  write_rho_spa_per(*w);
  // A right-hand side zero but for the solver's trace row: its norm is 1.
  std::vector<cplx> rhs(static_cast<size_t>(lunk + 1), cplx(0.0));
  rhs.back() = cplx(1.0, 0.0);
  write_rhs_spa_per(*w, rhs.data());
  EXPECT_EQ(fs::file_size(kRhoPer), static_cast<uintmax_t>(28 + 16 * lunk));
  EXPECT_EQ(fs::file_size(kRhsPer), static_cast<uintmax_t>(28 + 16 * (lunk + 1)));

  auto r = ssp_state(2);
  r->sparsemod.rho_spa.fill(cplx(7.0));
  r->matmod.hs.fill(cplx(3.0));
  std::string out;
  {
    ReportCapture cap;
    initialize_ssp(*r, r->mainvars.cases);
    out = cap.str();
  }
  EXPECT_EQ(values(*r), values(*w));
  ASSERT_EQ(r->sparsemod.rhs_spa.size(), lunk + 1);
  EXPECT_EQ(r->sparsemod.rhs_spa(lunk + 1), cplx(1.0));
  for (const std::string line : {" initialize_ssp: <rho_spa.per> read successfully \n",
                                 "\n initialize_ssp: rhosys after read\n",
                                 " initialize_ssp: <rhs_spa.per> read successfully \n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_NE(out.find(report_line(false, "initialize_ssp: norm of rhs_spa: ", 1.0)), std::string::npos) << out;
  // rhosys is ADO 1; hs is left as its builder made it (the set-up of the
  // pattern built it, and under lfixhs that build is the run's Hamiltonian).
  for (int64_t k = 1; k <= r->sparsemod.nnz_spa(1); ++k)
    EXPECT_EQ(r->matmod.rhosys(r->sparsemod.irow_spa(k), r->sparsemod.icol_spa(k)), r->sparsemod.rho_spa(k));
  for (const cplx& v : r->matmod.hs) EXPECT_EQ(v, cplx(3.0));

  // Step 1 reads the state only: a missing right-hand side does not matter.
  fs::remove(kRhsPer);
  auto one = ssp_state(1);
  {
    ReportCapture cap;
    initialize_ssp(*one, one->mainvars.cases);
  }
  EXPECT_EQ(values(*one), values(*w));
  EXPECT_FALSE(one->sparsemod.rhs_spa.allocated());
  EXPECT_FALSE(fs::exists(kRhsPer));
}

TEST(PerturbationStart, FilesThatDoNotFitAreRefused) {
  ScratchDir dir;
  auto w = ssp_state(2);
  fill(*w);
  const int64_t lunk = w->sparsemod.lunk_spa;
  write_rho_spa_per(*w);
  std::vector<cplx> rhs(static_cast<size_t>(lunk + 1), cplx(0.5, 0.5));
  write_rhs_spa_per(*w, rhs.data());
  const std::string rho = read_file(kRhoPer), rh = read_file(kRhsPer);
  auto put = [](const char* name, std::string f, size_t at, const void* v, size_t n) {
    std::memcpy(f.data() + at, v, n);
    write_file(name, f);
  };
  const int32_t five = 5;
  const int64_t nunk1 = w->info3.nunk + 1;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string bytes = "initialize_ssp: bytes in the file, bytes the pattern needs ";
  struct Case {
    std::string what;
    std::function<void()> damage;
    int step;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"state one value short", [&] { write_file(kRhoPer, rho.substr(0, rho.size() - 16)); }, 1,
       {"\n initialize_ssp: error! <rho_spa.per> does not fit the present pattern \n",
        report_line(false, bytes, int64_t{28 + 16 * (lunk - 1)}, int64_t{28 + 16 * lunk})}},
      // a longer file put in its place, the sidecar of the old one left
      {"state one value long", [&] { write_file(kRhoPer, rho + std::string(16, '\0')); }, 1,
       {"initialize_ssp: error! <rho_spa.per> does not fit the present pattern ",
        " initialize_ssp: error! <rho_spa.per.pattern> was written for another <rho_spa.per>: the state was replaced "
        "without its own sidecar; copy that file's \".pattern\" beside it, or remove <rho_spa.per.pattern> to read "
        "an older state unchecked \n"}},
      {"state shorter than its header", [&] { write_file(kRhoPer, rho.substr(0, 20)); }, 1,
       {"initialize_ssp: error! <rho_spa.per> is shorter than its header "}},
      {"state of more tiers", [&] { put(kRhoPer, rho, 12, &five, 4); }, 1,
       {" initialize_ssp: error input file <rho_spa.per> \n",
        report_line(false, std::vector<int32_t>{1, 1, w->info1.ncor, 5, w->info1.nalf})}},
      {"state of another ADO count", [&] { put(kRhoPer, rho, 20, &nunk1, 8); }, 1,
       {" initialize_ssp: error! incompatible <rho_spa.per> \n"}},
      {"state holding a NaN", [&] { put(kRhoPer, rho, 28 + 16 * 2 + 8, &nan, 8); }, 1,
       {"\n initialize_ssp: error! <rho_spa.per> holds values that are not finite \n"}},
      {"right-hand side without its trailing value",
       [&] {
         write_file(kRhoPer, rho);
         write_file(kRhsPer, rh.substr(0, rh.size() - 16));
       },
       2,
       {"initialize_ssp: error! <rhs_spa.per> does not fit the present pattern ",
        report_line(false, bytes, int64_t{28 + 16 * lunk}, int64_t{28 + 16 * (lunk + 1)})}},
      {"right-hand side of another ADO count", [&] { put(kRhsPer, rh, 20, &nunk1, 8); }, 2,
       {" initialize_ssp: error! incompatible <rhs_spa.per> \n",
        report_line(false, nunk1, w->info3.nunk)}},
      {"right-hand side holding an infinity", [&] { put(kRhsPer, rh, rh.size() - 8, &inf, 8); }, 2,
       {"initialize_ssp: error! <rhs_spa.per> holds values that are not finite "}},
      {"right-hand side missing", [&] { fs::remove(kRhsPer); }, 2,
       {"\n initialize_ssp: error! \n initialize_ssp: file <rhs_spa.per> does not exist! \n"}},
      {"state missing", [&] { fs::remove(kRhoPer); }, 1,
       {"\n initialize_ssp: error! \n initialize_ssp: file <rho_spa.per> does not exist! \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    auto r = ssp_state(c.step);
    const std::string out = testing::stop_report([&] { initialize_ssp(*r, r->mainvars.cases); }, c.what);
    for (const std::string& l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
  }
  // A missing file is never created by the attempt to read it.
  EXPECT_FALSE(fs::exists(kRhoPer));

  // The job's own entry checks.
  write_file(kRhoPer, rho);
  {
    auto r = ssp_state(1);
    r->sparsemod.iread_spa = 1;
    expect_stop([&] { initialize_ssp(*r, r->mainvars.cases); },
                {"\n initialize_ssp: error! \n initialize_ssp: iread_spa = 1 found \n"
                 " initialize_ssp: sparsity pattern must be identical \n"});
  }
  {
    auto r = ssp_state(1);
    r->perturb.lssp = false;
    expect_stop([&] { initialize_ssp(*r, r->mainvars.cases); },
                {"\n initialize_ssp: error! \n initialize_ssp: lssp=F found, wrong entry \n"});
  }
  {
    auto r = ssp_state(1);
    r->jobinfo.lsparse = false;
    expect_stop([&] { initialize_ssp(*r, r->mainvars.cases); },
                {"\n initialize_ssp: lssp=T & lsparse=F found \n initialize_ssp: code not ready yet \n"});
  }
  // The writers refuse a value that is not finite and keep the old file.
  auto bad = ssp_state(1);
  fill(*bad);
  bad->sparsemod.rho_spa(bad->sparsemod.lunk_spa) = cplx(nan, 0.0);
  expect_stop([&] { write_rho_spa_per(*bad); }, {"<rho_spa.per> not written"});
  EXPECT_TRUE(read_file(kRhoPer) == rho);
}

}  // namespace
}  // namespace tirk
