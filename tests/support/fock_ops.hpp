// Test fixture: the fermionic annihilation operators of the impurity in the
// Fock basis, built directly from the occupation-number rule, and loaded
// into a State the way the impurity model leaves them for the kernels; their
// dense complex form and a small impurity Hamiltonian made of them.
//
// Basis state k (1..nrho) is the occupation pattern in the bits of k-1; mode
// (orbital i, spin s) is bit (i-1)*nspin + (s-1).  a(i,s) carries the sign
// (-1)^p, p the number of occupied modes that precede (i,s) in the ordering
// (1,up), (1,down), (2,down), (2,up), (3,up), (3,down), (4,down), (4,up)
// (orbital order for a single spin).
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "module/state.hpp"
#include "support/dense_ref.hpp"

namespace tirk::testing {

// Position of mode (iorbs, ispin) in the sign ordering.
inline int fock_order(int iorbs, int ispin, int nspin) {
  if (nspin == 1) return iorbs - 1;
  const bool up_first = (iorbs % 2) == 1;  // orbitals 1, 3: up, down; 2, 4: down, up
  const int within = up_first ? (ispin - 1) : (2 - ispin);
  return 2 * (iorbs - 1) + within;
}

// Dense annihilation operator a(iorbs, ispin) as an nrho x nrho real matrix.
inline std::vector<double> fock_annihilator(int norbs, int nspin, int iorbs, int ispin) {
  const int nmode = norbs * nspin;
  const int nrho = 1 << nmode;
  std::vector<double> a(static_cast<size_t>(nrho) * nrho, 0.0);
  const int bit = (iorbs - 1) * nspin + (ispin - 1);
  const int rank = fock_order(iorbs, ispin, nspin);
  for (int k = 0; k < nrho; ++k) {
    if (!((k >> bit) & 1)) continue;
    int p = 0;
    for (int io = 1; io <= norbs; ++io)
      for (int is = 1; is <= nspin; ++is) {
        const int b = (io - 1) * nspin + (is - 1);
        if (((k >> b) & 1) && fock_order(io, is, nspin) < rank) ++p;
      }
    const int knew = k & ~(1 << bit);
    a[static_cast<size_t>(knew) + static_cast<size_t>(k) * nrho] = (p % 2) ? -1.0 : 1.0;
  }
  return a;
}

// Sets norbs, nspin, nrho and nams, and fills amsori, amsall, zamsall and the
// coordinate tables rowams, colams, valams, sgnams (column-major order).
inline void load_fock_operators(State& s, int norbs, int nspin) {
  auto& m = s.matmod;
  s.info1.norbs = norbs;
  s.info1.nspin = nspin;
  const int nrho = 1 << (norbs * nspin);
  s.info1.nrho = nrho;
  const int nams = 1 << (norbs * nspin - 1);
  s.info4.nams = nams;
  m.amsori.allocate(nrho, nrho, norbs, nspin);
  m.amsall.allocate(nrho, nrho, norbs, nspin);
  m.zamsall.allocate(nrho, nrho, norbs, nspin);
  m.rowams.allocate(nams, norbs, nspin);
  m.colams.allocate(nams, norbs, nspin);
  m.sgnams.allocate(nams, norbs, nspin);
  m.valams.allocate(nams, norbs, nspin);
  for (int io = 1; io <= norbs; ++io)
    for (int is = 1; is <= nspin; ++is) {
      const auto a = fock_annihilator(norbs, nspin, io, is);
      int k = 0;
      for (int c = 1; c <= nrho; ++c)
        for (int r = 1; r <= nrho; ++r) {
          const double v = a[static_cast<size_t>(r - 1) + static_cast<size_t>(c - 1) * nrho];
          m.amsori(r, c, io, is) = v;
          m.amsall(r, c, io, is) = v;
          m.zamsall(r, c, io, is) = v;
          if (v != 0.0) {
            ++k;
            m.rowams(k, io, is) = r;
            m.colams(k, io, is) = c;
            m.valams(k, io, is) = v;
            m.sgnams(k, io, is) = v > 0 ? 0 : 1;
          }
        }
    }
}

// Room for projected operators (row_ams, col_ams, cval_ams, nnz_ams) of the
// size of the operator tables that load_fock_operators left in s.
inline void allocate_projected(State& s) {
  auto& m = s.matmod;
  const int nams = s.info4.nams, norbs = s.info1.norbs, nspin = s.info1.nspin;
  m.row_ams.allocate(nams, norbs, nspin);
  m.col_ams.allocate(nams, norbs, nspin);
  m.cval_ams.allocate(nams, norbs, nspin);
  m.nnz_ams.allocate(norbs, nspin);
}

// a(iorbs, ispin) as a dense complex matrix.
inline Dense fock_operator(int norbs, int nspin, int iorbs, int ispin) {
  const auto a = fock_annihilator(norbs, nspin, iorbs, ispin);
  const int n = 1 << (norbs * nspin);
  Dense x(n);
  for (size_t k = 0; k < a.size(); ++k) x.a[k] = a[k];
  return x;
}

// Coefficients of a small Hubbard-like impurity: the level of mode (io, is)
// is level + level_orbital*io + level_spin*is; u is the on-site repulsion of
// the two spins (nspin 2); hop multiplies a^+(io, is) a(io+1, is), and its
// conjugate the Hermitian conjugate.
struct HubbardLike {
  double level, level_orbital, level_spin, u;
  cplx hop;
};

// The impurity Hamiltonian of those coefficients, from the Fock operators.
inline Dense fock_hamiltonian(int norbs, int nspin, const HubbardLike& c) {
  const int n = 1 << (norbs * nspin);
  Dense H(n);
  auto add = [&](const Dense& X, cplx f) {
    for (size_t k = 0; k < H.a.size(); ++k) H.a[k] += f * X.a[k];
  };
  for (int io = 1; io <= norbs; ++io) {
    std::vector<Dense> num;
    for (int is = 1; is <= nspin; ++is) {
      const Dense ai = fock_operator(norbs, nspin, io, is);
      num.push_back(mul(adjoint(ai), ai));
      add(num.back(), c.level + c.level_orbital * io + c.level_spin * is);
    }
    if (nspin == 2) add(mul(num[0], num[1]), c.u);
  }
  for (int io = 1; io < norbs; ++io)
    for (int is = 1; is <= nspin; ++is) {
      const Dense hop = mul(adjoint(fock_operator(norbs, nspin, io, is)),
                            fock_operator(norbs, nspin, io + 1, is));
      add(hop, c.hop);
      add(adjoint(hop), std::conj(c.hop));
    }
  return H;
}

}  // namespace tirk::testing
