// Pade poles plus Lorentzians read from "psd_lor.data": the file's layout,
// its refusals, and the accuracy of the scheme it describes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/poles.hpp"
#include "reservoir/psdlor.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

// The test body runs in a fresh folder (the file is read from the working
// directory).
class InScratch : public ::testing::Test {
 protected:
  static void put(const std::string& text) { std::ofstream("psd_lor.data") << text; }
  static void put_fixture(const char* name) {
    fs::copy_file(fs::path(TIRK_SOURCE_DIR) / "tests/reservoir/fixtures" / name, "psd_lor.data");
  }
  testing::ScratchDir scratch_;
};

State lor_state(int nalf, int nmats_deck) {
  State s;
  s.jobinfo.psdlor = true;
  s.info1.nalf = nalf;
  s.info1.nmats = nmats_deck;
  s.info1.nsgn = 2;
  return s;
}

using PsdLorFile = InScratch;

TEST_F(PsdLorFile, OneLeadFitMakesUpForTheShortPadeSet) {
  put_fixture("psd_lor_one_lead.data");
  State s = lor_state(1, 20);
  ReportCapture cap;
  prelude_psdlor(s);
  EXPECT_EQ(cap.str(), " prelude_psdlor: <psd_lor.data> read successfully! \n" +
                           ld(out_values("prelude_psdlor: Pade point number changed from ", int32_t{20})) +
                           ld(out_values("prelude_psdlor:                             to ", int32_t{2})));
  ASSERT_EQ(s.info1.nmats, 2);
  ASSERT_EQ(s.info1.nlor, 4);
  build_pole_scheme(s);

  // The fixture was fitted for W = 10, kT = 1: the band-weighted Fermi
  // function f(e) W^2/(e^2+W^2) is the Pade part plus the Lorentzians
  // sum_l c_l W^2/((e - e_l)^2 + w_l^2).
  const double W = 10.0, kT = 1.0;
  const auto& m = s.matmod;
  double err_pade = 0.0, err_scheme = 0.0;
  for (double e = -60.0; e <= 60.0; e += 0.05) {
    const double band = W * W / (e * e + W * W);
    const double exact = band / (1.0 + std::exp(e / kT));
    const double pade = band * fermifunc(s, 1, 1, cplx(e / kT, 0.0)).real();
    double lor = 0.0;
    for (int l = 1; l <= s.info1.nlor; ++l) {
      const double d = e - m.dlor_cent(l, 1), w = m.dlor_width(l, 1);
      lor += m.dlor_coef(l, 1) * W * W / (d * d + w * w);
    }
    err_pade = std::max(err_pade, std::abs(pade - exact));
    err_scheme = std::max(err_scheme, std::abs(pade + lor - exact));
  }
  EXPECT_GT(err_pade, 2e-2);
  EXPECT_LT(err_scheme, 2.5e-3);
}

TEST_F(PsdLorFile, LayoutOfTwoLeads) {
  put_fixture("psd_lor_two_leads.data");
  State s = lor_state(2, 3);
  ReportCapture cap;
  prelude_psdlor(s);
  EXPECT_EQ(s.info1.nmats, 3);
  EXPECT_EQ(s.info1.nlor, 2);
  const auto& m = s.matmod;
  const double coef[2][2] = {{0.25, -0.25}, {0.5, -0.5}}, width[2][2] = {{1.5, 1.5}, {2.5, 2.5}},
               cent[2][2] = {{2.0, -2.0}, {1.0, -1.0}};
  for (int a = 1; a <= 2; ++a)
    for (int l = 1; l <= 2; ++l) {
      EXPECT_EQ(m.dlor_coef(l, a), coef[a - 1][l - 1]);
      EXPECT_EQ(m.dlor_width(l, a), width[a - 1][l - 1]);
      EXPECT_EQ(m.dlor_cent(l, a), cent[a - 1][l - 1]);
    }
  // The same count before and after is reported all the same.
  EXPECT_NE(cap.str().find(ld(out_values("prelude_psdlor:                             to ", int32_t{3}))),
            std::string::npos);
}

TEST_F(PsdLorFile, SchemeOffOnlyWarns) {
  State s = lor_state(1, 7);
  s.jobinfo.psdlor = false;
  ReportCapture cap;
  prelude_psdlor(s);
  EXPECT_EQ(cap.str(), "\n" + ld(out_values("prelude_psdlor: Warning! error entrance, psdlor = ", false)));
  EXPECT_EQ(s.info1.nmats, 7);
  EXPECT_FALSE(s.matmod.dlor_coef.allocated());
}

TEST_F(PsdLorFile, Refusals) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::string lines;
  };
  const std::string limit = "prelude_psdlor: Error! nmats or nlor of <psd_lor.data> exceeds maxmats ";
  const std::string width = "prelude_psdlor: Error! width of a Lorentzian must be positive, ialf, j, width ";
  const std::vector<Case> cases = {
      {"no file", nullptr, "\n prelude_psdlor: Error! file <psd_lor.data> does not exist\n"},
      {"no poles", "0 3\n", ld(out_values("prelude_psdlor: Error! nmats, nlor ", int32_t{0}, int32_t{3}))},
      {"no Lorentzians", "5 0\n", ld(out_values("prelude_psdlor: Error! nmats, nlor ", int32_t{5}, int32_t{0}))},
      {"too many poles", "1201 1\n1 1 1\n",
       "\n" + ld(out_values(limit, int32_t{1201}, int32_t{1}, int32_t{1200}))},
      {"too many Lorentzians", "4 1201\n",
       "\n" + ld(out_values(limit, int32_t{4}, int32_t{1201}, int32_t{1200}))},
      {"zero width", "2 2\n1.0 0.5 0.0\n1.0 0.0 1.0\n",
       "\n" + ld(out_values(width, int32_t{1}, int32_t{2}, 0.0))},
      {"negative width", "2 1\n1.0 -0.5 0.0\n",
       "\n" + ld(out_values(width, int32_t{1}, int32_t{1}, -0.5))},
  };
  for (const Case& c : cases) {
    fs::remove("psd_lor.data");
    if (c.file) put(c.file);
    State s = lor_state(1, 10);
    ReportCapture cap;
    EXPECT_THROW(prelude_psdlor(s), StopRun) << c.name;
    EXPECT_EQ(cap.str(), c.lines) << c.name;
  }
  // A file that ends early or holds text where a number belongs ends the
  // run with a read error of the input layer.
  for (const char* bad : {"2 2\n1.0 0.5 0.0\n", "2 1\n1.0 wide 0.0\n", "two 1\n"}) {
    put(bad);
    State s = lor_state(1, 10);
    ReportCapture cap;
    EXPECT_THROW(prelude_psdlor(s), StopRun) << bad;
  }
}

}  // namespace
}  // namespace tirk
