// Hand-over of the expansion: scaling, the final coefficient table and the
// largest coefficient.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "io/fformat.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

// Checks the last steps of the expansion set-up by reading decks and inspecting the finished
// tables. The first test reads one head with and without lscale, so that the unscaled tables
// supply the expected scaled ones, and then looks for the scaled coefficients in the report. The
// second test recomputes the weights that link fitted terms from the scaled coefficients.
const std::string kQuiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";

TEST(Handover, ScaledCoefficients) {
  // The second orbital has zero linewidth, which brings the zero-coefficient case into the
  // comparison.
  const std::string head = testing::deck_head(2, 4, 2, 1, 1, "10\n0.2 0.0\n1\n0\n10\n0.01\n");
  testing::ScratchDir dir;
  auto plain = testing::read_deck(head + kQuiet);
  std::string out;
  auto scaled = testing::read_deck(head + "&jobinfo lscale=T /\n" + kQuiet, &out);
  const Info1& i1 = plain->info1;
  const Matmod& p = plain->matmod;
  const Matmod& q = scaled->matmod;
  EXPECT_FALSE(p.dbsqrt.allocated());
  double cbmax = 0.0;
  for (int isgn = 1; isgn <= 2; ++isgn)
    for (int icor = 1; icor <= i1.ncor; ++icor)
      for (int i = 1; i <= 2; ++i) {
        const cplx b = p.cb(i, 1, icor, 1, isgn), d = p.cd(i, 1, icor, 1, isgn);
        // Scaling divides cb and cd by the root of |cb|. With |cb| = 4 the scale is 2, and the
        // scaled cb has magnitude 2, the scale itself.
        const double r = std::sqrt(std::abs(b));
        EXPECT_DOUBLE_EQ(q.dbsqrt(i, 1, icor, 1, isgn), r);
        if (i == 2) {
          // The uncoupled orbital: no mode, no scale.
          EXPECT_EQ(b, cplx(0.0, 0.0));
          // The inverse is set to zero here, since 1/0 would spread infinities or NaNs into the
          // scaled tables.
          EXPECT_EQ(q.dbinvsqrt(i, 1, icor, 1, isgn), 0.0);
          EXPECT_EQ(q.cb(i, 1, icor, 1, isgn), cplx(0.0, 0.0));
          EXPECT_EQ(q.cd(i, 1, icor, 1, isgn), cplx(0.0, 0.0));
        } else {
          EXPECT_NEAR(std::abs(q.cb(i, 1, icor, 1, isgn)), r, 1e-14 * r);
          EXPECT_NEAR(std::abs(q.cd(i, 1, icor, 1, isgn) - d / r), 0.0, 1e-14 * std::abs(d) / r);
        }
        cbmax = std::max(cbmax, std::abs(q.cb(i, 1, icor, 1, isgn)));
      }
  // cbmax is the largest magnitude after scaling, not before.
  EXPECT_DOUBLE_EQ(scaled->omitado1.cbmax, cbmax);
  // The final table lists the scaled coefficients, sign, lead, term, spin
  // and orbital fastest last.
  const cplx b = q.cb(2, 1, 1, 1, 1), c = q.cb(1, 1, 3, 1, 2);
  // The arguments run opposite to the indices of cb. The line end is removed because has_lines
  // takes bare lines; the searches below add it back.
  auto row = [](int isgn, int ialf, int icor, int ispin, int o, cplx v) {
    std::string r = format_write("(5(I3, 1x), 2(f14.8, 2x))", out_values(isgn, ialf, icor, ispin, o, v.real(), v.imag()));
    r.pop_back();
    return r;
  };
  EXPECT_TRUE(testing::has_lines(out, {list_directed(out_values(" output cb parameters ")),
                                       list_directed(out_values(" isgn, ialf, icor, ispin, iorbs2, cb ")),
                                       row(1, 1, 1, 1, 1, q.cb(1, 1, 1, 1, 1))}))
      << out;
  // A zero coefficient still gets its row in the table.
  EXPECT_NE(out.find(row(1, 1, 1, 1, 2, b) + "\n"), std::string::npos);
  EXPECT_NE(out.find(row(2, 1, 3, 1, 1, c) + "\n"), std::string::npos);
}

TEST(Handover, ChainWeightsOfTheFanoTermsAreRescaled) {
  testing::ScratchDir dir;
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 4, 1, 1, 1, "10\n0.2\n1\n0\n10\n0.01\n") +
                                  "&jobinfo psdfff=T lscale=T /\n" + kQuiet,
                              &out);
  const Info1& i1 = s->info1;
  const Matmod& m = s->matmod;
  EXPECT_NE(out.find(list_directed(out_values("evaluatepara: print cb and gama (lscale = T) "))), std::string::npos);
  // A term with a power of t is tied to the term before it by
  // (m - 1) * cb(icor)/cb(icor - 1), from the scaled coefficients.
  for (int icor = i1.ndrude + i1.nmats + 1; icor <= i1.ncor; ++icor) {
    const int mp = m.mfff1d(icor - i1.ndrude - i1.nmats);
    // Power 1 starts a chain and has no predecessor, hence weight zero. The scaling changes the
    // ratio: magnitudes 16 after 4 give 4 unscaled but 4/2 = 2 scaled.
    const cplx expect = mp == 1 ? cplx(0.0, 0.0)
                                : static_cast<double>(mp - 1) * m.cb(1, 1, icor, 1, 1) / m.cb(1, 1, icor - 1, 1, 1);
    // For an expected zero the tolerance shrinks to 1e-300, which in effect demands an exact zero.
    EXPECT_NEAR(std::abs(m.ctheta(1, icor, 1, 1) - expect), 0.0, 1e-12 * std::abs(expect) + 1e-300);
  }
}

}  // namespace
}  // namespace tirk
