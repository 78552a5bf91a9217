// Driving fields of the impurity: level pulses of the Hubbard chain, level
// shifts of the single and double dots, gate voltage and spin flips of the
// Anderson impurity, switched hopping and exchange of the two-orbital model,
// the 3-D field switched on after the start and a Zeeman field along z.
#include "system/calcdhs.hpp"

#include <cmath>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "reservoir/engyshift.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/observables.hpp"
#include "utility/amsmm.hpp"

namespace tirk {

namespace {

// Where the terms go.  At one time: dhs gains each term's value.  Over all
// times (the envelope): each term that is nonzero at some time adds the
// moduli of its elements, scaled by a bound of its time profile, so that no
// two terms can cancel and no time window hides a term.
struct Sink {
  Z2& d;
  bool env;
  // A term gated by a time window: on inside the window, always in the envelope.
  bool when(bool now) const { return env || now; }
  // A time profile: its value now, or its bound in the envelope.
  double amp(double now, double bound) const { return env ? std::abs(bound) : now; }
  void add(int64_t k, cplx v) { d.data()[k] += env ? cplx(std::abs(v), 0.0) : v; }
  void add(int32_t r, int32_t c, cplx v) { add((r - 1) + static_cast<int64_t>(c - 1) * d.extent(1), v); }
  // d += x + x^H.
  void add_herm(const Z2& x) {
    if (!env) {
      fock::add_plus_adjoint(x, d);
      return;
    }
    const int32_t n = static_cast<int32_t>(d.extent(1));
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) d(r, c) += std::abs(x(r, c)) + std::abs(x(c, r));
  }
};

// d += c * n(i, sp): n is diagonal.
void add_number(State& s, Sink& k, int32_t i, int32_t sp, cplx c) {
  const auto& a = s.matmod.amsori;
  const int32_t n = s.info1.nrho;
  for (int32_t q = 1; q <= n; ++q) {
    double x = 0.0;
    for (int32_t r = 1; r <= n; ++r) x += a(r, q, i, sp) * a(r, q, i, sp);
    if (x != 0.0) k.add(q, q, c * x);
  }
}

// d += c * N(i), N the charge of orbital i.
void add_charge(State& s, Sink& k, int32_t i, cplx c) {
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) add_number(s, k, i, sp, c);
}

void add_spin(State& s, Sink& k, int comp, int j, double c) {
  const cplx* p = s.matmod.sopr.ptr(1, 1, comp, j);
  for (int64_t e = 0; e < k.d.size(); ++e) k.add(e, c * p[e]);
}

[[noreturn]] void bad_dfieldtype(int32_t t) {
  report().blank();
  report().w(" error! unknown dfieldtype in calcdhs", t);
  stop_run();
}

void hubbard_drive(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  if (m.dfieldtype != 1) {
    report().w("calcdhs: error! unknown dfieldtype = ", m.dfieldtype);
    report().w("calcdhs:        for Hubbard system   ");
    stop_run();
  }
  double e;
  if (t < m.tson)
    e = std::exp(-m.gamadot * t);
  else if (t < m.tsoff)
    e = -std::exp(-m.gamadot * (t - m.tson));
  else
    e = std::exp(-m.gamadot * (t - m.tsoff));
  e = k.amp(e, 1.0);
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
    for (int32_t i = 1; i <= s.info1.norbs; ++i) {
      if (i == 1) add_number(s, k, 1, sp, m.dedot1 * e);
      if (i == 2) add_number(s, k, 2, sp, m.dedot2 * e);
    }
}

void single_level(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  if (std::abs(m.dedot) < 1e-9) return;
  double f = 0.0;
  if (m.dfieldtype == 0)
    f = m.dedot * (1.0 - std::exp(-t / m.ad));
  else if (m.dfieldtype == 1)
    f = m.dedot * std::sin(m.wd * t);
  else
    bad_dfieldtype(m.dfieldtype);
  add_number(s, k, 1, 1, k.amp(f, m.dedot));
}

void two_level(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  if (m.dfieldtype == 2) {
    add_number(s, k, 1, 1, k.amp(m.dedot1 * std::cos(m.wdot1 * t), m.dedot1));
    add_number(s, k, 2, 1, k.amp(m.dedot2 * std::cos(m.wdot2 * t), m.dedot2));
  } else if (m.dfieldtype == 4) {
    if (k.when(m.tson <= t && t < m.tsoff)) {
      add_number(s, k, 1, 1, m.dedot1);
      add_number(s, k, 2, 1, m.dedot2);
    }
  }
  if (std::abs(m.pha) >= 1e-9) {
    // Level shift by the current occupations: x_k = Re Tr(n_k rho), rho = ADO 1
    // (an occupation, at most 1).
    double x[2] = {1.0, 1.0};
    if (!k.env) {
      const cplx* r = ado1_dense(s, s.tmpmatmod.drive.rho1);
      const int32_t n = s.info1.nrho;
      const auto& a = m.amsori;
      x[0] = x[1] = 0.0;
      for (int32_t i = 1; i <= 2; ++i)
        for (int32_t q = 1; q <= n; ++q) {
          double nn = 0.0;
          for (int32_t rr = 1; rr <= n; ++rr) nn += a(rr, q, i, 1) * a(rr, q, i, 1);
          x[i - 1] += nn * r[(q - 1) + static_cast<int64_t>(q - 1) * n].real();
        }
    }
    add_number(s, k, 1, 1, m.pha * x[0]);
    add_number(s, k, 2, 1, m.pha * x[1]);
  }
}

void anderson(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  if (std::abs(m.egate) > 1e-12 && k.when(m.ton_gate < t && t < m.toff_gate)) add_charge(s, k, 1, m.egate);
  if (!k.env && s.hscount.itimes_dhs == 1) {
    rep.w("calcdhs: egate = ", m.egate);
    rep.flush();
  }
  if (m.gatetype == 1) {
    add_charge(s, k, 1,
               k.amp(m.gpara1 + m.gpara2 * std::cos(m.gpara3 * t + m.gpara4),
                     std::abs(m.gpara1) + std::abs(m.gpara2)));
  } else if (m.gatetype != 0) {
    rep.blank();
    rep.w("calcdhs: error! unknown gatetype ", m.gatetype);
    stop_run();
  }
  if (!m.lspin3d) {
    cplx q(0.0, 0.0);
    const double tupdn = eq::at(s, eq::tupdn);
    if (m.dfieldtype == 1 && std::abs(m.tflip) >= 1e-9) q = k.amp(m.tflip * std::sin(m.wflip * t), m.tflip);
    if (m.dfieldtype == 2 && std::abs(tupdn) >= 1e-9) q = k.amp(tupdn * std::cos(m.wflip * t), tupdn);
    if (m.dfieldtype == 3 && std::abs(m.tflip) >= 1e-9)
      q = k.env ? cplx(std::abs(m.tflip), 0.0) : m.tflip * std::polar(1.0, m.wflip * t);
    if (q != cplx(0.0, 0.0)) {
      DriveWork& dw = s.tmpmatmod.drive;
      Z2& a1 = fock::sized(dw.op1, n);
      Z2& a2 = fock::sized(dw.op2, n);
      Z2& x = fock::sized(dw.term, n);
      fock::aop(s, 1, 1, a1);
      fock::aop(s, 1, 2, a2);
      blas::zgemm('C', 'N', n, n, n, q, a1.data(), n, a2.data(), n, 0.0, x.data(), n);
      k.add_herm(x);
    }
    return;
  }
  // Level driving: the step of type 1 acts while t < wdot1.
  if (m.dfieldtype == 1) {
    if (k.when(t < m.wdot1)) add_charge(s, k, 1, m.dedot1);
  } else if (m.dfieldtype == 2) {
    add_charge(s, k, 1, k.amp(m.dedot1 * std::cos(m.wdot1 * t), m.dedot1));
  }
  if (m.lbfield3d && k.when(t > 1e-12))
    for (int c = 1; c <= 3; ++c) add_spin(s, k, c, 1, -m.dbf3d(c, 1));
}

void two_orbital(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  if (m.dfieldtype == 1 || m.dfieldtype == 2) {
    if (m.dfieldtype == 1) {
      // Steps that act while t < wdot1 (orbital 1) and t < wdot2 (orbital 2).
      if (k.when(t < m.wdot1)) add_charge(s, k, 1, m.dedot1);
      if (k.when(t < m.wdot2)) add_charge(s, k, 2, m.dedot2);
    } else {
      add_charge(s, k, 1, k.amp(m.dedot1 * std::cos(m.wdot1 * t), m.dedot1));
      add_charge(s, k, 2, k.amp(m.dedot2 * std::cos(m.wdot2 * t), m.dedot2));
    }
    const double th = (k.when(t > 1e-12) && std::abs(m.tdot12) > 1e-12) ? m.tdot12 : 0.0;
    DriveWork& dw = s.tmpmatmod.drive;
    Z2& a21 = fock::sized(dw.op1, n);
    Z2& a22 = fock::sized(dw.op2, n);
    Z2& y = fock::sized(dw.term, n);
    fock::aop(s, 2, 1, a21);
    fock::aop(s, 2, 2, a22);
    zamsmm1(s, 'l', 'c', 'n', 1, 1, th, a21.data(), n, 0.0, y.data(), n);
    zamsmm1(s, 'l', 'c', 'n', 1, 2, th, a22.data(), n, 1.0, y.data(), n);
    k.add_herm(y);
    if (m.lspin3d && std::abs(m.jdot12) > 1e-12 && k.when(t > 1e-12)) {
      // S(1).S(2); in the envelope each component on its own, so that the
      // three cannot cancel.
      Z2& w = fock::sized(dw.exch, n);
      for (int c = 1; c <= 3; ++c) {
        blas::zgemm('N', 'N', n, n, n, 1.0, m.sopr.ptr(1, 1, c, 1), n, m.sopr.ptr(1, 1, c, 2), n,
                    (c == 1 || k.env) ? cplx(0.0) : cplx(1.0), w.data(), n);
        if (k.env)
          for (int64_t e = 0; e < w.size(); ++e) k.add(e, m.jdot12 * w.data()[e]);
      }
      if (!k.env) fock::axpy(m.jdot12, w, k.d);
    }
  }
  if (m.lspin3d && m.lbfield3d && k.when(t > 1e-12))
    for (int j = 1; j <= 2; ++j)
      for (int c = 1; c <= 3; ++c) add_spin(s, k, c, j, -m.dbf3d(c, j));
}

void drive(State& s, Sink& k, double t) {
  auto& m = s.matmod;
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, n = s.info1.nrho;
  if (s.eparat.fixdot) return;
  if (m.ldfield_hub) {
    hubbard_drive(s, k, t);
  } else if (nspin == 1 && norbs == 1) {
    single_level(s, k, t);
  } else if (nspin == 1 && norbs == 2) {
    two_level(s, k, t);
  } else if (nspin == 2 && norbs == 1) {
    anderson(s, k, t);
  } else if (nspin == 2 && norbs == 2) {
    two_orbital(s, k, t);
  }
  if (m.lbfield && nspin > 1 && !m.lspin3d) {
    const double c = k.amp(0.5 * m.dbfield * switch_on(t, m.tbfield), 0.5 * m.dbfield);
    for (int32_t i = 1; i <= norbs; ++i) {
      add_number(s, k, i, 1, -c);
      add_number(s, k, i, 2, c);
    }
  }
  if (s.projector.lcproj && s.projector.lprojh) {
    Z2& w = fock::sized(s.tmpmatmod.drive.proj, n);
    if (!k.env) {
      blas::zhemm('L', 'U', n, n, 1.0, m.cproj.data(), n, k.d.data(), n, 0.0, w.data(), n);
      blas::zhemm('R', 'U', n, n, 1.0, m.cproj.data(), n, w.data(), n, 0.0, k.d.data(), n);
      return;
    }
    // |P| d |P|: every product of nonnegative numbers, nothing cancels.
    Z2& p = fock::sized(s.tmpmatmod.drive.absproj, n);
    for (int64_t e = 0; e < p.size(); ++e) p.data()[e] = std::abs(m.cproj.data()[e]);
    blas::zgemm('N', 'N', n, n, n, 1.0, p.data(), n, k.d.data(), n, 0.0, w.data(), n);
    blas::zgemm('N', 'N', n, n, n, 1.0, w.data(), n, p.data(), n, 0.0, k.d.data(), n);
  }
}

}  // namespace

void calcdhs(State& s, double t) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  ++s.hscount.itimes_dhs;
  request(m.dhs, "dhs", n, n);
  fock::zero(m.dhs);
  Sink k{m.dhs, false};
  drive(s, k, t);
}

void dhs_envelope(State& s, Z2& out) {
  const int32_t n = s.info1.nrho;
  out.deallocate();
  out.allocate(n, n);
  Sink k{out, true};
  drive(s, k, 0.0);
}

}  // namespace tirk
