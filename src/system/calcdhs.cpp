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
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/observables.hpp"
#include "utility/amsmm.hpp"

namespace tirk {

namespace {

// dhs += c * n(i, sp): n is diagonal.
void add_number(State& s, int32_t i, int32_t sp, cplx c) {
  const auto& a = s.matmod.amsori;
  auto& d = s.matmod.dhs;
  const int32_t n = s.info1.nrho;
  for (int32_t q = 1; q <= n; ++q) {
    double x = 0.0;
    for (int32_t r = 1; r <= n; ++r) x += a(r, q, i, sp) * a(r, q, i, sp);
    if (x != 0.0) d(q, q) += c * x;
  }
}

// dhs += c * N(i), N the charge of orbital i.
void add_charge(State& s, int32_t i, cplx c) {
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) add_number(s, i, sp, c);
}

void add_spin(State& s, int k, int j, double c) {
  const cplx* p = s.matmod.sopr.ptr(1, 1, k, j);
  cplx* d = s.matmod.dhs.data();
  for (int64_t e = 0; e < s.matmod.dhs.size(); ++e) d[e] += c * p[e];
}

[[noreturn]] void bad_dfieldtype(int32_t t) {
  report().blank();
  report().w(" error! unknown dfieldtype in calcdhs", t);
  stop_run();
}

void hubbard_drive(State& s, double t) {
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
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
    for (int32_t i = 1; i <= s.info1.norbs; ++i) {
      if (i == 1) add_number(s, 1, sp, m.dedot1 * e);
      if (i == 2) add_number(s, 2, sp, m.dedot2 * e);
    }
}

void single_level(State& s, double t) {
  auto& m = s.matmod;
  if (std::abs(m.dedot) < 1e-9) return;
  double f = 0.0;
  if (m.dfieldtype == 0)
    f = m.dedot * (1.0 - std::exp(-t / m.ad));
  else if (m.dfieldtype == 1)
    f = m.dedot * std::sin(m.wd * t);
  else
    bad_dfieldtype(m.dfieldtype);
  add_number(s, 1, 1, f);
}

void two_level(State& s, double t) {
  auto& m = s.matmod;
  if (m.dfieldtype == 2) {
    add_number(s, 1, 1, m.dedot1 * std::cos(m.wdot1 * t));
    add_number(s, 2, 1, m.dedot2 * std::cos(m.wdot2 * t));
  } else if (m.dfieldtype == 4) {
    if (m.tson <= t && t < m.tsoff) {
      add_number(s, 1, 1, m.dedot1);
      add_number(s, 2, 1, m.dedot2);
    }
  }
  if (std::abs(m.pha) >= 1e-9) {
    // Level shift by the current occupations: x_k = Re Tr(n_k rho), rho = ADO 1.
    const cplx* r = ado1_dense(s, fock::tmp(s, 1));
    const int32_t n = s.info1.nrho;
    const auto& a = m.amsori;
    double x[2] = {0.0, 0.0};
    for (int32_t i = 1; i <= 2; ++i)
      for (int32_t q = 1; q <= n; ++q) {
        double nn = 0.0;
        for (int32_t rr = 1; rr <= n; ++rr) nn += a(rr, q, i, 1) * a(rr, q, i, 1);
        x[i - 1] += nn * r[(q - 1) + static_cast<int64_t>(q - 1) * n].real();
      }
    add_number(s, 1, 1, m.pha * x[0]);
    add_number(s, 2, 1, m.pha * x[1]);
  }
}

void anderson(State& s, double t) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  if (std::abs(m.egate) > 1e-12 && m.ton_gate < t && t < m.toff_gate) add_charge(s, 1, m.egate);
  if (s.hscount.itimes_dhs == 1) {
    rep.w("calcdhs: egate = ", m.egate);
    rep.flush();
  }
  if (m.gatetype == 1) {
    add_charge(s, 1, m.gpara1 + m.gpara2 * std::cos(m.gpara3 * t + m.gpara4));
  } else if (m.gatetype != 0) {
    rep.blank();
    rep.w("calcdhs: error! unknown gatetype ", m.gatetype);
    stop_run();
  }
  if (!m.lspin3d) {
    cplx q(0.0, 0.0);
    const double tupdn = eq::at(s, eq::tupdn);
    if (m.dfieldtype == 1 && std::abs(m.tflip) >= 1e-9) q = m.tflip * std::sin(m.wflip * t);
    if (m.dfieldtype == 2 && std::abs(tupdn) >= 1e-9) q = tupdn * std::cos(m.wflip * t);
    if (m.dfieldtype == 3 && std::abs(m.tflip) >= 1e-9) q = m.tflip * std::polar(1.0, m.wflip * t);
    if (q != cplx(0.0, 0.0)) {
      Z2& a1 = fock::tmp(s, 2);
      Z2& a2 = fock::tmp(s, 3);
      Z2& x = fock::tmp(s, 4);
      fock::aop(s, 1, 1, a1);
      fock::aop(s, 1, 2, a2);
      blas::zgemm('C', 'N', n, n, n, q, a1.data(), n, a2.data(), n, 0.0, x.data(), n);
      fock::add_plus_adjoint(x, m.dhs);
    }
    return;
  }
  // Level driving: the step of type 1 acts while t < wdot1.
  if (m.dfieldtype == 1) {
    if (t < m.wdot1) add_charge(s, 1, m.dedot1);
  } else if (m.dfieldtype == 2) {
    add_charge(s, 1, m.dedot1 * std::cos(m.wdot1 * t));
  }
  if (m.lbfield3d && t > 1e-12)
    for (int k = 1; k <= 3; ++k) add_spin(s, k, 1, -m.dbf3d(k, 1));
}

void two_orbital(State& s, double t) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  if (m.dfieldtype == 1 || m.dfieldtype == 2) {
    if (m.dfieldtype == 1) {
      // Steps that act while t < wdot1 (orbital 1) and t < wdot2 (orbital 2).
      if (t < m.wdot1) add_charge(s, 1, m.dedot1);
      if (t < m.wdot2) add_charge(s, 2, m.dedot2);
    } else {
      add_charge(s, 1, m.dedot1 * std::cos(m.wdot1 * t));
      add_charge(s, 2, m.dedot2 * std::cos(m.wdot2 * t));
    }
    const double th = (t > 1e-12 && std::abs(m.tdot12) > 1e-12) ? m.tdot12 : 0.0;
    Z2& a21 = fock::tmp(s, 2);
    Z2& a22 = fock::tmp(s, 3);
    Z2& y = fock::tmp(s, 4);
    fock::aop(s, 2, 1, a21);
    fock::aop(s, 2, 2, a22);
    zamsmm1(s, 'l', 'c', 'n', 1, 1, th, a21.data(), n, 0.0, y.data(), n);
    zamsmm1(s, 'l', 'c', 'n', 1, 2, th, a22.data(), n, 1.0, y.data(), n);
    fock::add_plus_adjoint(y, m.dhs);
    if (m.lspin3d && std::abs(m.jdot12) > 1e-12 && t > 1e-12) {
      Z2& w = fock::tmp(s, 5);
      for (int k = 1; k <= 3; ++k)
        blas::zgemm('N', 'N', n, n, n, 1.0, m.sopr.ptr(1, 1, k, 1), n, m.sopr.ptr(1, 1, k, 2), n,
                    k == 1 ? cplx(0.0) : cplx(1.0), w.data(), n);
      fock::axpy(m.jdot12, w, m.dhs);
    }
  }
  if (m.lspin3d && m.lbfield3d && t > 1e-12)
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 3; ++k) add_spin(s, k, j, -m.dbf3d(k, j));
}

}  // namespace

void calcdhs(State& s, double t) {
  auto& m = s.matmod;
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, n = s.info1.nrho;
  ++s.hscount.itimes_dhs;
  request(m.dhs, "dhs", n, n);
  fock::zero(m.dhs);
  if (s.eparat.fixdot) return;
  if (m.ldfield_hub) {
    hubbard_drive(s, t);
  } else if (nspin == 1 && norbs == 1) {
    single_level(s, t);
  } else if (nspin == 1 && norbs == 2) {
    two_level(s, t);
  } else if (nspin == 2 && norbs == 1) {
    anderson(s, t);
  } else if (nspin == 2 && norbs == 2) {
    two_orbital(s, t);
  }
  if (m.lbfield && nspin > 1 && !m.lspin3d) {
    const double c = 0.5 * m.dbfield * (1.0 - std::exp(-t / m.tbfield));
    for (int32_t i = 1; i <= norbs; ++i) {
      add_number(s, i, 1, -c);
      add_number(s, i, 2, c);
    }
  }
  if (s.project0.lcproj && s.project0.lprojh) {
    Z2& w = fock::tmp(s, 6);
    blas::zhemm('L', 'U', n, n, 1.0, m.cproj.data(), n, m.dhs.data(), n, 0.0, w.data(), n);
    blas::zhemm('R', 'U', n, n, 1.0, m.cproj.data(), n, w.data(), n, 0.0, m.dhs.data(), n);
  }
}

}  // namespace tirk
