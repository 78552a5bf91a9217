// Time-dependent part of the Hamiltonian against the closed forms of each
// drive, on a table of times that includes the window edges and t = 1e-12.
#include <gtest/gtest.h>

#include <functional>

#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "system/calcdhs.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// Forms c+c for one spin orbital from fock_operator, which gets only the sizes and indices, so the
// expected matrix does not depend on the operators build_system stored in the State. Orbital and
// spin both count from 1.
Dense number(int norbs, int nspin, int i, int sp) {
  const Dense a = fock_operator(norbs, nspin, i, sp);
  return mul(adjoint(a), a);
}

// With nspin 1 the charge is just the spin-1 number, since there is no second spin channel to add.
Dense charge(int norbs, int nspin, int i) {
  Dense c = number(norbs, nspin, i, 1);
  if (nspin == 2) c = axpby(1.0, c, 1.0, number(norbs, nspin, i, 2));
  return c;
}

// Compares the whole nrho by nrho matrix, so a stray element outside the driven levels counts as
// much as a wrong amplitude. Both matrices are indexed from 1.
double diff_dhs(const State& s, const Dense& want) {
  double d = 0.0;
  const int n = s.info1.nrho;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) d = std::max(d, std::abs(s.matmod.dhs(i, j) - want(i, j)));
  return d;
}

// One drive with its expected matrix. The set function runs after build_system and before the
// first calcdhs, so it may overwrite what the set-up left. The want function must return a matrix
// of dimension 2^(norbs*nspin), because diff_dhs reads that many rows and columns.
struct DriveCase {
  const char* name;
  int norbs, nspin;
  std::function<void(State&)> set;
  std::vector<double> times;
  std::function<Dense(double)> want;
  bool spin = false;  // spin operators built
};

std::vector<DriveCase> drive_cases() {
  std::vector<DriveCase> c;
  // The same dfieldtype number selects different drives depending on the system size and on
  // ldfield_hub: 1 is this pulse here, a sine for the single level, and a level step for the
  // Anderson and two-orbital cases below.
  c.push_back({"Hubbard pulse", 2, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.ldfield_hub = true;
                 m.dfieldtype = 1;
                 m.dedot1 = 0.7;
                 m.dedot2 = -0.4;
                 m.gamadot = 0.3;
                 m.tson = 1.0;
                 m.tsoff = 2.0;
               },
               {0.0, 1e-12, 0.5, 1.0, 1.5, 2.0, 3.0},
               [](double t) {
                 // The decay restarts at each window edge and the sign is reversed inside the
                 // window. An edge belongs to the later branch: at t = 1.0 the factor is -1, so
                 // orbital 1 is shifted by -0.7, and at t = 1.5 it is -exp(-0.15) = -0.861, giving
                 // -0.602.
                 const double e = t < 1.0   ? std::exp(-0.3 * t)
                                  : t < 2.0 ? -std::exp(-0.3 * (t - 1.0))
                                            : std::exp(-0.3 * (t - 2.0));
                 return axpby(0.7 * e, charge(2, 2, 1), -0.4 * e, charge(2, 2, 2));
               }});
  // The shift starts at zero and saturates at 0.5; at t = 0.3 it is 0.5 * (1 - exp(-1.5)) = 0.388.
  // The time 1e20 stands for the saturated limit. The zero-weighted Dense(2) merely supplies the
  // second operand of axpby.
  c.push_back({"single level, exponential switch-on", 1, 1,
               [](State& s) {
                 s.matmod.dedot = 0.5;
                 s.matmod.ad = 0.2;
                 s.matmod.dfieldtype = 0;
               },
               {0.0, 1e-12, 0.3, 1e20},
               [](double t) { return axpby(0.5 * (1 - std::exp(-t / 0.2)), number(1, 1, 1, 1), 0.0, Dense(2)); }});
  c.push_back({"single level, sine", 1, 1,
               [](State& s) {
                 s.matmod.dedot = 0.5;
                 s.matmod.wd = 3.0;
                 s.matmod.dfieldtype = 1;
               },
               {0.0, 0.4, 2.0},
               [](double t) { return axpby(0.5 * std::sin(3.0 * t), number(1, 1, 1, 1), 0.0, Dense(2)); }});
  c.push_back({"two levels, step window", 2, 1,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 4;
                 m.dedot1 = 0.2;
                 m.dedot2 = 0.6;
                 m.tson = 0.5;
                 m.tsoff = 1.5;
               },
               {0.0, 0.5, 1.0, 1.5, 2.0},
               [](double t) {
                 // The window is closed at its start and open at its end, so the shift is present
                 // at t = 0.5 and gone at t = 1.5.
                 const double on = (0.5 <= t && t < 1.5) ? 1.0 : 0.0;
                 return axpby(0.2 * on, number(2, 1, 1, 1), 0.6 * on, number(2, 1, 2, 1));
               }});
  c.push_back({"two levels, shift by the current occupations", 2, 1,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 0;
                 m.pha = 0.5;
                 m.rho.allocate(4, 4, 2);
                 // The diagonal weights are 0.1, 0.2, 0.3 and 0.4 for the empty state, orbital 1,
                 // orbital 2 and both. Orbital 1 is occupied in states 2 and 4, giving 0.6, and
                 // orbital 2 in states 3 and 4, giving 0.7; pha then scales these to level shifts
                 // of 0.30 and 0.35.
                 for (int q = 1; q <= 4; ++q) m.rho(q, q, 1) = 0.1 * q;
                 m.rho(2, 3, 1) = cplx(0.05, 0.02);  // coherences do not enter
                 m.rho(3, 3, 2) = 9.0;              // nor do higher ADOs
               },
               {0.0, 3.0},
               [](double) { return axpby(0.5 * 0.6, number(2, 1, 1, 1), 0.5 * 0.7, number(2, 1, 2, 1)); }});
  // Each level has its own frequency, and both start at full amplitude, so at t = 0 the shifts are
  // 0.2 and 0.6.
  c.push_back({"two levels, cosine", 2, 1,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 2;
                 m.dedot1 = 0.2;
                 m.dedot2 = 0.6;
                 m.wdot1 = 2.0;
                 m.wdot2 = 5.0;
               },
               {0.0, 0.7},
               [](double t) {
                 return axpby(0.2 * std::cos(2.0 * t), number(2, 1, 1, 1), 0.6 * std::cos(5.0 * t),
                              number(2, 1, 2, 1));
               }});
  c.push_back({"Anderson gate window and gate voltage", 1, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.lspin3d = false;
                 m.egate = 0.9;
                 m.ton_gate = 0.1;
                 m.toff_gate = 0.2;
                 m.gatetype = 1;
                 m.gpara1 = 0.05;
                 m.gpara2 = 0.1;
                 m.gpara3 = 4.0;
                 m.gpara4 = 0.3;
               },
               {0.0, 0.1, 0.15, 0.2, 0.5},
               [](double t) {
                 // The gatetype 1 voltage is a constant plus a cosine with a phase, and it acts at
                 // all times of the table, not just inside the egate window. At t = 0.15 the total
                 // level shift is 0.9 + 0.05 + 0.1 * cos(0.9) = 1.012.
                 const double g = 0.05 + 0.1 * std::cos(4.0 * t + 0.3);
                 // Unlike the step window of the two-level case, this one excludes both edges: at
                 // t = 0.1 and t = 0.2 egate contributes nothing.
                 const double gate = (0.1 < t && t < 0.2) ? 0.9 : 0.0;
                 return axpby(gate + g, charge(1, 2, 1), 0.0, Dense(4));
               }});
  c.push_back({"Anderson cosine spin flip", 1, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.lspin3d = false;
                 m.dfieldtype = 2;
                 m.wflip = 1.7;
                 s.engyqd.p[20] = 0.25;  // tupdn
               },
               {0.0, 0.9},
               [](double t) {
                 // This product turns a down electron into an up electron. Its adjoint is added
                 // with the same real factor, which keeps the Hamiltonian Hermitian.
                 const Dense x = mul(adjoint(fock_operator(1, 2, 1, 1)), fock_operator(1, 2, 1, 2));
                 const double q = 0.25 * std::cos(1.7 * t);
                 return axpby(q, x, q, adjoint(x));
               }});
  c.push_back({"Anderson rotating spin flip", 1, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.lspin3d = false;
                 m.dfieldtype = 3;
                 m.tflip = 0.3;
                 m.wflip = 2.0;
               },
               {0.0, 0.6},
               [](double t) {
                 const Dense x = mul(adjoint(fock_operator(1, 2, 1, 1)), fock_operator(1, 2, 1, 2));
                 // The amplitude keeps its modulus 0.3 while its phase turns; at t = 0.6 it is
                 // 0.109 + 0.280i. The adjoint term therefore needs the conjugate factor to stay
                 // Hermitian.
                 const cplx q = 0.3 * std::polar(1.0, 2.0 * t);
                 return axpby(q, x, std::conj(q), adjoint(x));
               }});
  c.push_back({"two orbitals: level steps, hopping and exchange after the start", 2, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 1;
                 m.dedot1 = 0.3;
                 m.dedot2 = -0.2;
                 m.wdot1 = 1.0;
                 m.wdot2 = 2.0;
                 m.tdot12 = 0.15;
               },
               {0.0, 1e-12, 0.5, 1.0, 1.5, 2.0},
               [](double t) {
                 // For this drive wdot1 and wdot2 act as switch-off times, not frequencies. At t =
                 // 1.0 the first level is already back to zero while the second keeps -0.2 until t
                 // = 2.0.
                 Dense h = axpby(t < 1.0 ? 0.3 : 0.0, charge(2, 2, 1), t < 2.0 ? -0.2 : 0.0, charge(2, 2, 2));
                 // The coupling starts strictly after 1e-12, so the table entry t = 1e-12 itself
                 // must still give level shifts alone.
                 if (t > 1e-12)
                   for (int sp = 1; sp <= 2; ++sp) {
                     // Hopping is summed for each spin separately, so it moves an electron between
                     // orbitals without turning its spin.
                     const Dense x = mul(adjoint(fock_operator(2, 2, 1, sp)), fock_operator(2, 2, 2, sp));
                     h = axpby(1.0, h, 0.15, axpby(1.0, x, 1.0, adjoint(x)));
                   }
                 return h;
               }});
  c.push_back({"Zeeman field along z", 2, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.lspin3d = false;
                 m.lbfield = true;
                 m.dbfield = 0.4;
                 m.tbfield = 0.5;
               },
               {0.0, 0.25, 1e20},
               [](double t) {
                 // Half the field goes to each spin, with spin 1 lowered and spin 2 raised. At t =
                 // 0.25 the shift is 0.2 * (1 - exp(-0.5)) = 0.079, and it saturates at 0.2.
                 const double c = 0.5 * 0.4 * (1 - std::exp(-t / 0.5));
                 Dense h(16);
                 for (int i = 1; i <= 2; ++i)
                   h = axpby(1.0, h, 1.0, axpby(-c, number(2, 2, i, 1), c, number(2, 2, i, 2)));
                 return h;
               }});
  // Spin operators from the Fock operators: S = sum c+_s sigma_ss'/2 c_s'.
  auto spin_op = [](int norbs, int j, int k) {
    const Dense up = fock_operator(norbs, 2, j, 1), dn = fock_operator(norbs, 2, j, 2);
    // ud raises the spin and du lowers it. Their sum gives the x component and their difference,
    // with factors of i, the y component; a k other than 1 or 2 selects z.
    const Dense ud = mul(adjoint(up), dn), du = mul(adjoint(dn), up);
    if (k == 1) return axpby(0.5, ud, 0.5, du);
    if (k == 2) return axpby(cplx(0, -0.5), ud, cplx(0, 0.5), du);
    return axpby(0.5, mul(adjoint(up), up), -0.5, mul(adjoint(dn), dn));
  };
  c.push_back({"Anderson level step with a 3-D field after the start", 1, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 1;
                 m.dedot1 = 0.4;
                 m.wdot1 = 1.0;
                 m.lbfield3d = true;
                 m.dbf3d.allocate(3, 1);
                 m.dbf3d(1, 1) = 0.1;
                 m.dbf3d(2, 1) = -0.2;
                 m.dbf3d(3, 1) = 0.3;
               },
               {0.0, 1e-12, 0.5, 1.0, 2.0},
               [spin_op](double t) {
                 Dense h = axpby(t < 1.0 ? 0.4 : 0.0, charge(1, 2, 1), 0.0, Dense(4));
                 // The field enters as minus B dot S. Its z component alone puts the spin-up state
                 // at -0.3 * 0.5 = -0.15. At t = 2.0 the level step has ended and just the field
                 // remains.
                 if (t > 1e-12)
                   for (int k = 1; k <= 3; ++k)
                     h = axpby(1.0, h, -(k == 1 ? 0.1 : k == 2 ? -0.2 : 0.3), spin_op(1, 1, k));
                 return h;
               },
               true});
  c.push_back({"two orbitals: cosine levels and exchange", 2, 2,
               [](State& s) {
                 auto& m = s.matmod;
                 m.dfieldtype = 2;
                 m.dedot1 = 0.3;
                 m.dedot2 = 0.1;
                 m.wdot1 = 2.0;
                 m.wdot2 = 3.0;
                 m.jdot12 = 0.25;
               },
               {0.0, 1e-12, 0.7},
               [spin_op](double t) {
                 Dense h = axpby(0.3 * std::cos(2.0 * t), charge(2, 2, 1), 0.1 * std::cos(3.0 * t),
                                 charge(2, 2, 2));
                 // The exchange enters with a plus sign, so J = 0.25 gives the singlet -0.1875 and
                 // the triplet 0.0625. The cosine shifts are already present at t = 0, whereas the
                 // exchange waits until t exceeds 1e-12.
                 if (t > 1e-12)
                   for (int k = 1; k <= 3; ++k)
                     h = axpby(1.0, h, 0.25, mul(spin_op(2, 1, k), spin_op(2, 2, k)));
                 return h;
               },
               true});
  return c;
}

TEST(Calcdhs, ClosedFormsOnATableOfTimes) {
  for (const auto& dc : drive_cases()) {
    SCOPED_TRACE(dc.name);
    State s;
    build_system(s, dc.norbs, dc.nspin, "", dc.spin);
    // The time-dependent part must be enabled explicitly; the end of this test shows that calcdhs
    // yields zero when fixdot is true.
    s.eparat.fixdot = false;
    dc.set(s);
    ReportCapture cap;
    for (double t : dc.times) {
      calcdhs(s, t);
      EXPECT_LT(diff_dhs(s, dc.want(t)), 1e-14) << "t = " << t;
    }
    // A steady-state call in between changes nothing for the later times.
    calcdhs(s, 1e20);
    for (double t : dc.times) {
      calcdhs(s, t);
      EXPECT_LT(diff_dhs(s, dc.want(t)), 1e-14) << "after t = 1e20, t = " << t;
    }
    // No time-dependent part: dhs stays zero whatever the drive says.
    s.eparat.fixdot = true;
    calcdhs(s, 0.5);
    // The previous call can leave a nonzero matrix, as the Hubbard pulse does at t = 3.0, so an
    // exact zero shows that calcdhs clears the old result too.
    EXPECT_EQ(diff_dhs(s, Dense(s.info1.nrho)), 0.0);
  }
}

TEST(Calcdhs, ProjectedIncrement) {
  State s;
  build_system(s, 1, 1, "", false);
  s.eparat.fixdot = false;
  s.matmod.dedot = 0.5;
  // So short a switch-on time makes the exponential vanish at t = 1, leaving the full shift of 0.5
  // on the occupied state.
  s.matmod.ad = 1e-20;
  s.matmod.cproj.allocate(2, 2);
  s.matmod.cproj(1, 1) = 1.0;  // keep the empty state only
  s.projector.lcproj = true;
  // Having a projector is not enough: with lprojh off the increment keeps its 0.5, and turning it
  // on removes the element outside the kept state.
  s.projector.lprojh = false;
  calcdhs(s, 1.0);
  EXPECT_NEAR(s.matmod.dhs(2, 2).real(), 0.5, 1e-15);
  s.projector.lprojh = true;
  calcdhs(s, 1.0);
  EXPECT_EQ(s.matmod.dhs(2, 2), cplx(0.0));
}

TEST(Calcdhs, FirstAndersonCallPrintsTheGate) {
  State s;
  build_system(s, 1, 2, "", false);
  s.eparat.fixdot = false;
  s.matmod.egate = 0.25;
  ReportCapture cap;
  calcdhs(s, 0.0);
  calcdhs(s, 0.0);
  // Exact equality with one line checks that the second call on the same State is silent.
  EXPECT_EQ(cap.str(), report_line(false, "calcdhs: egate = ", 0.25));
}

TEST(Calcdhs, Refusals) {
  State s;
  build_system(s, 1, 2, "", false);
  s.eparat.fixdot = false;
  s.matmod.gatetype = 3;
  // The gate line comes first in the expected text because it is printed before gatetype is
  // checked.
  EXPECT_EQ(stop_report([&] { calcdhs(s, 0.0); }),
            report_line(false, "calcdhs: egate = ", 0.0) +
                report_line(true, "calcdhs: error! unknown gatetype ", int32_t{3}));
  State h;
  build_system(h, 2, 1, "", false);
  h.eparat.fixdot = false;
  h.matmod.ldfield_hub = true;
  // Type 2 is accepted for two levels in the cosine case above; here ldfield_hub routes it to the
  // Hubbard drives, which refuse it.
  h.matmod.dfieldtype = 2;
  EXPECT_EQ(stop_report([&] { calcdhs(h, 0.0); }),
            report_line(false, "calcdhs: error! unknown dfieldtype = ", int32_t{2}) +
                report_line(false, "calcdhs:        for Hubbard system   "));
}

}  // namespace
}  // namespace tirk
