// Fermionic operators: the sign rule against an independent builder, the
// canonical anticommutators, the coordinate and compressed-row tables, and
// the refusals of the builders.
#include <gtest/gtest.h>

#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

TEST(FermionOperators, MatchOccupationSignRuleAndAnticommute) {
  for (int nspin = 1; nspin <= 2; ++nspin)
    for (int norbs = 1; norbs <= 4; ++norbs) {
      SCOPED_TRACE("norbs " + std::to_string(norbs) + " nspin " + std::to_string(nspin));
      State s;
      // Must be set before the build: the compressed rows checked below are not allocated in a
      // dense-mode run.
      s.jobinfo.lsparse = true;
      build_system(s, norbs, nspin, "", false);
      const int n = s.info1.nrho;
      const auto& m = s.matmod;
      // An annihilator has one nonzero element for each state in which its level is filled, which
      // is half of all the states.
      EXPECT_EQ(s.info4.nams, n / 2);
      std::vector<Dense> a;
      for (int i = 1; i <= norbs; ++i)
        for (int sp = 1; sp <= nspin; ++sp) {
          const auto ref = fock_annihilator(norbs, nspin, i, sp);
          double diff = 0.0;
          for (int c = 1; c <= n; ++c)
            for (int r = 1; r <= n; ++r)
              diff = std::max(diff, std::abs(m.amsori(r, c, i, sp) -
                                             ref[(r - 1) + static_cast<size_t>(c - 1) * n]));
          // The elements are 0, 1 or -1, so no tolerance is needed.
          EXPECT_EQ(diff, 0.0) << "a(" << i << "," << sp << ")";
          a.push_back(fock_operator(norbs, nspin, i, sp));
          // Coordinate table: column-major scan of the nonzeros.
          int k = 0;
          // The scan fixes the order of the table as well as its contents: k advances by column,
          // then by row, and must end at nams.
          for (int c = 1; c <= n; ++c)
            for (int r = 1; r <= n; ++r) {
              const double v = ref[(r - 1) + static_cast<size_t>(c - 1) * n];
              if (v == 0.0) continue;
              ++k;
              ASSERT_EQ(m.rowams(k, i, sp), r);
              ASSERT_EQ(m.colams(k, i, sp), c);
              ASSERT_EQ(m.valams(k, i, sp), v);
              ASSERT_EQ(m.sgnams(k, i, sp), v < 0 ? 1 : 0);
            }
          EXPECT_EQ(k, s.info4.nams);
          // Compressed rows give back the dense operator.
          const auto& sp_ = s.sparsemod;
          // Row r owns entries ia_spa(r) to ia_spa(r + 1) - 1, and an empty row repeats the
          // pointer. For one level, with its single element at (1, 2), the pointers are 1, 2, 2.
          EXPECT_EQ(sp_.ia_spa(1, i, sp), 1);
          EXPECT_EQ(sp_.ia_spa(n + 1, i, sp), s.info4.nams + 1);
          std::vector<double> back(static_cast<size_t>(n) * n, 0.0);
          for (int r = 1; r <= n; ++r)
            for (int e = sp_.ia_spa(r, i, sp); e < sp_.ia_spa(r + 1, i, sp); ++e)
              back[(r - 1) + static_cast<size_t>(sp_.ja_spa(e, i, sp) - 1) * n] = sp_.ams_spa(e, i, sp);
          EXPECT_EQ(back, ref);
          // Number operator and complex copy.
          for (int q = 1; q <= n; ++q)
            EXPECT_EQ(m.znms(q, q, i, sp).real(), ((q - 1) >> ((i - 1) * nspin + sp - 1)) & 1);
        }
      // {a_x, a_y} = 0 and {a_x, a_y^+} = delta_xy, from the reference matrices.
      if (norbs * nspin <= 6)
        for (size_t x = 0; x < a.size(); ++x)
          for (size_t y = 0; y < a.size(); ++y) {
            // These products are limited to six levels, that is n = 64. The case x = y is
            // included: there the first sum is twice the square of a[x], which must vanish, and
            // the second must be the identity.
            const Dense aa = axpby(1.0, mul(a[x], a[y]), 1.0, mul(a[y], a[x]));
            EXPECT_EQ(max_diff(aa, Dense(n)), 0.0);
            const Dense ad = axpby(1.0, mul(a[x], adjoint(a[y])), 1.0, mul(adjoint(a[y]), a[x]));
            EXPECT_EQ(max_diff(ad, x == y ? identity(n) : Dense(n)), 0.0);
          }
    }
}

TEST(FermionOperators, SpotValuesAndCoordinateTable) {
  State s1;
  build_system(s1, 1, 1, "", false);
  EXPECT_EQ(s1.matmod.rowams(1, 1, 1), 1);
  EXPECT_EQ(s1.matmod.colams(1, 1, 1), 2);
  EXPECT_EQ(s1.matmod.valams(1, 1, 1), 1.0);

  State s2;
  build_system(s2, 1, 2, "", false);
  // Spin 2 is bit 1, so the operator takes column 3 to row 1 and column 4 to row 2. Column 4 has
  // both spins filled and carries the minus sign.
  EXPECT_EQ(s2.matmod.amsori(1, 3, 1, 2), 1.0);
  EXPECT_EQ(s2.matmod.amsori(2, 4, 1, 2), -1.0);

  State s;
  build_system(s, 2, 2, "", false);
  const auto& m = s.matmod;
  EXPECT_EQ(m.amsori(1, 5, 2, 1), 1.0);
  EXPECT_EQ(m.amsori(2, 6, 2, 1), -1.0);
  EXPECT_EQ(m.amsori(3, 7, 2, 1), -1.0);
  EXPECT_EQ(m.amsori(4, 8, 2, 1), 1.0);
  // In column 13 both spins of orbital 2 are filled and orbital 1 is empty. Removing spin 1 gives
  // -1 here, while removing spin 2 from the same column gives +1 below, so the sign is not just
  // the parity of the lower bits.
  EXPECT_EQ(m.amsori(9, 13, 2, 1), -1.0);
  EXPECT_EQ(m.amsori(1, 9, 2, 2), 1.0);
  EXPECT_EQ(m.amsori(5, 13, 2, 2), 1.0);
  // These are the columns with bit 2 of q - 1 set, and each row is its column less 4.
  const int cols[8] = {5, 6, 7, 8, 13, 14, 15, 16}, rows[8] = {1, 2, 3, 4, 9, 10, 11, 12};
  const double vals[8] = {1, -1, -1, 1, -1, 1, 1, -1};
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(m.colams(k, 2, 1), cols[k - 1]);
    EXPECT_EQ(m.rowams(k, 2, 1), rows[k - 1]);
    EXPECT_EQ(m.valams(k, 2, 1), vals[k - 1]);
    EXPECT_EQ(m.sgnams(k, 2, 1), vals[k - 1] < 0 ? 1 : 0);
  }
  // Dense-mode runs keep no compressed rows.
  EXPECT_FALSE(s.sparsemod.ia_spa.allocated());
}

TEST(FermionOperators, ReportLines) {
  State s;
  s.deck = Deck::from_string("");
  s.info1.norbs = 1;
  s.info1.nspin = 2;
  s.info1.nrho = 4;
  ReportCapture cap;
  // The order matters, since the check and the tables both read the operators built first.
  // Comparing the whole capture also shows that buildoperator prints nothing here; the count 2 is
  // half of nrho.
  buildoperator(s);
  checkanticomm(s);
  arrangeoperator(s);
  EXPECT_EQ(cap.str(), report_line(true, " anti-commutation relation check pass! ") +
                           report_line(true, "arrangeoperator: # of nonzero element in c_ms : ",
                                       int32_t{2}));
}

TEST(FermionOperators, Refusals) {
  std::vector<double> a(16);
  // Two orbitals with two spins need 16 states, so a dimension of 8 is refused. The second call
  // has a matching dimension of 4 but asks for spin 3 of 2.
  EXPECT_EQ(stop_report([&] { calcams(2, 2, 1, 1, 8, a.data()); }),
            report_line(true, " error input for calcams ", int32_t{2}, int32_t{2}, int32_t{8}));
  EXPECT_EQ(stop_report([&] { calcams(1, 2, 1, 3, 4, a.data()); }),
            report_line(true, " error, invalid spin index in calcams ", int32_t{2}, int32_t{3}));
  // A broken operator ({a, a+} = 1 - 0.75 on the empty state) fails the
  // check with each operator shown after its line.
  State s;
  build_system(s, 2, 1, "", false);
  // The altered element enters the anticommutator squared, as 0.25 where 1 is due, and the report
  // gives the size of the difference, 0.75.
  s.matmod.amsori(1, 2, 1, 1) = 0.5;
  const std::string out = stop_report([&] { checkanticomm(s); });
  // Searching backwards from position 0 can match only at the start, so this tests the first two
  // lines and leaves the rest of the output free.
  EXPECT_EQ(out.rfind(report_line(true, " error! {c1, c2+} ", 0.75) +
                          report_line(false, " 1 => iorbs = ", int32_t{1}, " ispin = ", int32_t{1}),
                      0),
            0u)
      << out;
  EXPECT_NE(out.find(" iorbs = "), std::string::npos);
}

}  // namespace
}  // namespace tirk
