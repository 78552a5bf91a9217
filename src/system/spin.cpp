/*
 * Builds the spin operators of each orbital as matrices in the many-body space, checks their
 * algebra, and evaluates spin expectation values from a density matrix. buildspin3d has to run
 * first: it fills sopr, which the three calc functions read, and it loads the magnetic field and
 * zero-field constants used by the Hamiltonians. The calc functions take operators from sopr,
 * project them when lcproj is set, and finish with a trace against rho. They share the scratch
 * matrices in tmpmatmod.spin, so two calls on one State must not overlap.
 */
#include "system/spin.hpp"

#include <cmath>
#include <string>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "system/fockmat.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Finds the marker line in the deck and reads the field from the lines after it. The first match
// wins, and only the first 120 characters of a line are searched. A missing marker or a failed
// read stops the run.
void read_field_block(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t norbs = s.info1.norbs;
  const auto& lines = s.deck.lines();
  size_t k = 0;
  for (; k < lines.size(); ++k)
    if (lines[k].substr(0, 120).find("3d magnetic field") != std::string::npos) break;
  if (k == lines.size()) {
    rep.w("buildspin3d: error! no line with <3d magnetic field> found in the deck ");
    stop_run();
  }
  s.deck.note_taken(k, k);  // the marker line; its rows are taken by their reads
  request(m.dbf3d, "dbf3d", 3, norbs);
  ListReader in(s.deck, k + 1);
  if (!m.lbsite) {
    double b[3];
    if (!in.try_read(b, 3)) {
      rep.w("buildspin3d: error reading 3d magnetic field! ");
      stop_run();
    }
    // A homogeneous field is one row of three numbers, copied to each orbital so that later code
    // can index dbf3d(c, j) the same way in both modes.
    for (int32_t j = 1; j <= norbs; ++j)
      for (int c = 1; c <= 3; ++c) m.dbf3d(c, j) = b[c - 1];
  } else {
    // The first index runs fastest in memory, so each row of three numbers goes straight into
    // column j.
    for (int32_t j = 1; j <= norbs; ++j)
      if (!in.try_read(m.dbf3d.ptr(1, j), 3)) {
        rep.w("buildspin3d: error reading 3d magnetic field for iorbs = ", j);
        stop_run();
      }
  }
  // The stored field is in units of 1/hbar, like the other Hamiltonian parameters; the printout
  // multiplies by hbar to show the deck values again.
  for (auto& x : m.dbf3d) x /= hbar;
  rep.blank();
  if (!m.lbsite) {
    rep.w("buildspin3d: homogeneous magnetic field in (x,y,z) direction");
    rep.w("buildspin3d: H = -[dbf3d(1)*Sx + dbf3d(2)*Sy + dbf3d(3)*Sz] ");
    rep.f("(3(e15.6e3, 2x))", m.dbf3d(1, 1) * hbar, m.dbf3d(2, 1) * hbar, m.dbf3d(3, 1) * hbar);
  } else {
    rep.w("buildspin3d: site-specific magnetic field in (x,y,z) direction");
    rep.w("buildspin3d: H(i) = -[dbf3d(1,i)*Sx(i) + dbf3d(2,i)*Sy(i) +   ");
    rep.w("buildspin3d:                             dbf3d(3,i)*Sz(i)]    ");
    for (int32_t j = 1; j <= norbs; ++j)
      rep.f("(I3, 1x, 3(e15.6e3, 2x))", j, m.dbf3d(1, j) * hbar, m.dbf3d(2, j) * hbar,
            m.dbf3d(3, j) * hbar);
  }
  rep.flush();
}

// Converts the nine constants in place, so a second call without fresh input would divide by hbar
// twice. Sets whose sum of squares, after the division, is not above 1e-12 are left out of the
// printout but are still converted.
void zfs_lines(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  double* d[9] = {&m.d_xx, &m.d_yy, &m.d_zz, &m.d_xx_1, &m.d_yy_1, &m.d_zz_1,
                  &m.d_xx_2, &m.d_yy_2, &m.d_zz_2};
  for (auto* p : d) *p /= hbar;
  rep.blank();
  rep.w("buildspin3d: zero field splitting activated           ");
  rep.w("buildspin3d: H = Dxx * Sx^2 + Dyy * Sy^2 + Dzz * Sz^2 ");
  const char* sfx[3] = {"", "_1", "_2"};
  for (int c = 0; c < 3; ++c) {
    const double a = *d[3 * c], b = *d[3 * c + 1], e = *d[3 * c + 2];
    if (!(a * a + b * b + e * e > 1e-12)) continue;
    rep.w(std::string("buildspin3d: Dxx") + sfx[c] + " = ", a * hbar);
    rep.w(std::string("buildspin3d: Dyy") + sfx[c] + " = ", b * hbar);
    rep.w(std::string("buildspin3d: Dzz") + sfx[c] + " = ", e * hbar);
  }
  rep.flush();
}

// X := cproj X cproj in place (work w).
void project(State& s, Z2& x, Z2& w) {
  const int32_t n = s.info1.nrho;
  const cplx* p = s.matmod.cproj.data();
  // zhemm reads only the upper triangle of cproj, which therefore has to be Hermitian; x may be
  // any matrix. The product cannot be written over its own input, so the left product goes to w
  // and the right one comes back to x.
  blas::zhemm('L', 'U', n, n, 1.0, p, n, x.data(), n, 0.0, w.data(), n);
  blas::zhemm('R', 'U', n, n, 1.0, p, n, w.data(), n, 0.0, x.data(), n);
}

// The spin operator S_k(j), projected when the projector is built.
void spin_component(State& s, int k, int32_t j, Z2& out, Z2& w) {
  const int32_t n = s.info1.nrho;
  const cplx* p = s.matmod.sopr.ptr(1, 1, k, j);
  // Work on a copy: project overwrites its argument, and sopr must stay unprojected for later
  // calls.
  std::copy(p, p + static_cast<int64_t>(n) * n, out.data());
  if (s.projector.lcproj) project(s, out, w);
}

// Forms the full product in w and sums the real part of its diagonal. w is overwritten, so it must
// be a different matrix from x and rho.
double re_trace_product(State& s, const Z2& x, const Z2& rho, Z2& w) {
  const int32_t n = s.info1.nrho;
  blas::zgemm('N', 'N', n, n, n, 1.0, x.data(), n, rho.data(), n, 0.0, w.data(), n);
  double t = 0.0;
  for (int32_t k = 1; k <= n; ++k) t += w(k, k).real();
  return t;
}

}  // namespace

// Fills sopr from the annihilation operators and stops the run if a commutator fails, before the
// field and splitting input is read. Needs amsall to be ready and two spin states.
void buildspin3d(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  if (!m.lspin3d || nspin != 2) {
    rep.w("buildspin3d: error entrance, lspin3d, nspin ", m.lspin3d, nspin);
    // The spin switches default to a deck of two spin states; name every one
    // a spinless deck has to turn off, so that it does not stop again at the
    // next of them.
    if (m.lspin3d)
      rep.w(std::string("buildspin3d: a deck of nspin = 1 sets lspin3d = F in &spin3d") +
            (s.jobinfo.lanahs ? " and lanahs = F in &jobinfo (both need two spin states)"
                              : " (the spin operators need two spin states)"));
    stop_run();
  }
  request(m.pauli, "pauli", 2, 2, 3);
  m.pauli.fill(cplx(0.0, 0.0));
  // The factor 1/2 is already inside these matrices, so the operators have spin 1/2 eigenvalues
  // and the commutators below need no extra factor.
  m.pauli(1, 2, 1) = 0.5;
  m.pauli(2, 1, 1) = 0.5;
  m.pauli(1, 2, 2) = cplx(0.0, -0.5);
  m.pauli(2, 1, 2) = cplx(0.0, 0.5);
  m.pauli(1, 1, 3) = 0.5;
  m.pauli(2, 2, 3) = -0.5;
  request(m.sopr, "sopr", n, n, 3, norbs);
  SpinWork& sw = s.tmpmatmod.spin;
  Z2& c1 = fock::sized(sw.acc, n);
  Z2& c2 = fock::sized(sw.x, n);
  Z2& c3 = fock::sized(sw.y, n);
  for (int32_t j = 1; j <= norbs; ++j)
    for (int k = 1; k <= 3; ++k) {
      fock::zero(c1);
      for (int s1 = 1; s1 <= 2; ++s1)
        for (int s2 = 1; s2 <= 2; ++s2) {
          const cplx pk = m.pauli(s1, s2, k);
          // Zero entries are skipped, which leaves two matrix products for each component instead
          // of four. For k = 3 these are (1, 1) and (2, 2).
          if (std::abs(pk) < 1e-12) continue;
          const double* a1 = m.amsall.ptr(1, 1, j, s1);
          const double* a2 = m.amsall.ptr(1, 1, j, s2);
          // The annihilation operators are real; they are widened to complex here for the complex
          // product.
          for (int64_t e = 0; e < static_cast<int64_t>(n) * n; ++e) {
            c2.data()[e] = a1[e];
            c3.data()[e] = a2[e];
          }
          // Adds pauli(s1, s2, k) * a(s1)^H * a(s2) to c1, which is why c1 is cleared for each
          // pair of orbital and component.
          fock::gemm('C', 'N', pk, c2, c3, 1.0, c1);
        }
      std::copy(c1.begin(), c1.end(), m.sopr.ptr(1, 1, k, j));
    }
  // [S_a, S_b] = i S_c for the cyclic triples.
  const int cyc[3][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}};
  const char* names[3] = {"[Sx, Sy] = iSz", "[Sy, Sz] = iSx", "[Sz, Sx] = iSy"};
  for (int32_t j = 1; j <= norbs; ++j)
    for (int t = 0; t < 3; ++t) {
      const cplx* A = m.sopr.ptr(1, 1, cyc[t][0], j);
      const cplx* B = m.sopr.ptr(1, 1, cyc[t][1], j);
      const cplx* C = m.sopr.ptr(1, 1, cyc[t][2], j);
      // c1 becomes AB, then AB - BA, then AB - BA - iC, which should vanish. The second product
      // must keep beta = 1 so that the first one survives.
      blas::zgemm('N', 'N', n, n, n, 1.0, A, n, B, n, 0.0, c1.data(), n);
      blas::zgemm('N', 'N', n, n, n, -1.0, B, n, A, n, 1.0, c1.data(), n);
      for (int64_t e = 0; e < static_cast<int64_t>(n) * n; ++e)
        c1.data()[e] -= cplx(0.0, 1.0) * C[e];
      double d = 0.0;
      cmaxmat(n, n, c1.data(), n, d);
      if (d >= 1e-12) {
        rep.w(std::string("buildspin3d: error! ") + names[t] + " violated for iorbs = ", j);
        rep.w("buildspin3d: largest deviation = ", d);
        stop_run();
      }
    }
  rep.w("buildspin3d: spin operator constructed and verified ");
  rep.flush();
  if (m.lbfield3d) read_field_block(s);
  if (m.lzfs) zfs_lines(s);
  request(m.sdot, "sdot", 3, norbs);
}

// Each component overwrites x and w before its trace, so nothing carries over between passes and
// s3 must hold three values.
void calcspinmoment(State& s, int32_t iorbs, double* s3, const Z2& rho) {
  const int32_t n = s.info1.nrho;
  Z2& x = fock::sized(s.tmpmatmod.spin.x, n);
  Z2& w = fock::sized(s.tmpmatmod.spin.w, n);
  for (int k = 1; k <= 3; ++k) {
    spin_component(s, k, iorbs, x, w);
    s3[k - 1] = re_trace_product(s, x, rho, w);
  }
}

void calcspinproduct(State& s, int32_t i, int32_t j, double& v, const Z2& rho) {
  const int32_t n = s.info1.nrho;
  SpinWork& sw = s.tmpmatmod.spin;
  Z2& x = fock::sized(sw.x, n);
  Z2& y = fock::sized(sw.y, n);
  Z2& w = fock::sized(sw.w, n);
  Z2& acc = fock::sized(sw.acc, n);
  // The three component products are summed in acc and traced once at the end. Each factor is
  // projected on its own, so with P = cproj the terms are P S P P S P. For i = j the result is the
  // squared spin of one orbital, 3/4 if it holds one electron and no projector is set.
  fock::zero(acc);
  for (int k = 1; k <= 3; ++k) {
    spin_component(s, k, i, x, w);
    spin_component(s, k, j, y, w);
    blas::zgemm('N', 'N', n, n, n, 1.0, x.data(), n, y.data(), n, 1.0, acc.data(), n);
  }
  v = re_trace_product(s, acc, rho, w);
}

void calctotalspin2(State& s, double* s2, const Z2& rho) {
  const int32_t n = s.info1.nrho, norbs = s.info1.norbs;
  SpinWork& sw = s.tmpmatmod.spin;
  Z2& t = fock::sized(sw.x, n);
  Z2& t2 = fock::sized(sw.y, n);
  Z2& w = fock::sized(sw.w, n);
  for (int k = 1; k <= 3; ++k) {
    fock::zero(t);
    for (int32_t j = 1; j <= norbs; ++j) {
      const cplx* p = s.matmod.sopr.ptr(1, 1, k, j);
      // The orbitals are summed before squaring so that the cross terms are kept. For a singlet of
      // two singly occupied orbitals each component is 1/4 + 1/4 - 1/2 = 0; squaring orbital by
      // orbital would give 1/2.
      for (int64_t e = 0; e < static_cast<int64_t>(n) * n; ++e) t.data()[e] += p[e];
    }
    if (s.projector.lcproj) project(s, t, w);
    blas::zgemm('N', 'N', n, n, n, 1.0, t.data(), n, t.data(), n, 0.0, t2.data(), n);
    s2[k - 1] = re_trace_product(s, t2, rho, w);
  }
}

}  // namespace tirk
