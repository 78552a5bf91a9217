// Eigenstates of the system Hamiltonian: the report table, and the initial
// reduced density matrix as a Boltzmann mixture or as a chosen eigenstate
// averaged with its degenerate partners.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "base/blas_lapack.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "system/eigen.hpp"
#include "system/fockmat.hpp"
#include "system/spin.hpp"
#include "utility/amsmm.hpp"
#include "utility/coo.hpp"
#include "utility/utils.hpp"

namespace tirk {

// Adds up, per spin, the trace of a-dagger a dm over the orbitals: the first product puts the
// orbital's operator in front of dm, the second its conjugate transpose. occ must hold nspin
// values; w1 and w2 are n by n scratch, overwritten for each orbital because the products run with
// a factor 0.0 on their target.
void getocc(State& s, double* occ, const cplx* dm, Z2& w1, Z2& w2) {
  const int32_t n = s.info1.nrho;
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) occ[sp - 1] = 0.0;
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
    for (int32_t i = 1; i <= s.info1.norbs; ++i) {
      zamsmm1(s, 'l', 'n', 'n', i, sp, 1.0, dm, n, 0.0, w1.data(), n);
      zamsmm1(s, 'l', 'c', 'n', i, sp, 1.0, w1.data(), n, 0.0, w2.data(), n);
      for (int32_t k = 1; k <= n; ++k) occ[sp - 1] += w2(k, k).real();
    }
}

namespace {

// w counts from 0 and v from 1: the vector of w[k - 1] is column k of v.
struct Eigen {
  std::vector<double> w;
  Z2 v;
};

// Hermitian eigen-decomposition (ascending); status of the solver.
int diagonalise(const Z2& h, Eigen& e) {
  // zheev overwrites its matrix with the eigenvectors, so it is given a copy and h stays intact.
  // The workspace length n * n always covers the 2n - 1 that zheev needs, as the difference is (n
  // - 1) squared: n = 2 gives 4 against 3.
  const int n = static_cast<int>(h.extent(1));
  e.v.copy_from(h);
  e.w.assign(static_cast<size_t>(n), 0.0);
  std::vector<cplx> work(static_cast<size_t>(n) * n + 1);
  std::vector<double> rwork(static_cast<size_t>(std::max(1, 3 * n - 2)));
  return blas::zheev('V', 'U', n, e.v.data(), n, e.w.data(), work.data(),
                     std::max(1, n * n), rwork.data());
}

// Adds p times the outer product of column k with its conjugate. q is accumulated and not cleared,
// so the caller zeroes it first; with normalised vectors each call raises the trace of q by p.
void add_projector(const Z2& v, int32_t k, double p, Z2& q) {
  const int64_t n = v.extent(1);
  for (int64_t c = 1; c <= n; ++c)
    for (int64_t r = 1; r <= n; ++r) q(r, c) += p * v(r, k) * std::conj(v(c, k));
}

bool in_projector(const State& s, int32_t k) {
  for (int32_t j = 1; j <= s.matmod.nstate_proj; ++j)
    if (s.matmod.istate_proj(j) == k) return true;
  return false;
}

// rhosys := ADO 1 of the store in use (the sparse block expanded).
void refresh_rhosys_copy(State& s) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  fock::ensure(m.rhosys, n);
  if (!s.jobinfo.lsparse) {
    std::copy_n(m.rho.ptr(1, 1, 1), static_cast<int64_t>(n) * n, m.rhosys.ptr(1, 1));
    return;
  }
  // The block of ADO 1 starts at ind_spa(1) in the shared index and value arrays and has
  // nnz_spa(1) entries.
  const auto& sp = s.sparsemod;
  const int64_t at = sp.ind_spa(1);
  zmat_coo2dns(sp.nnz_spa(1), sp.irow_spa.ptr(at), sp.icol_spa.ptr(at), sp.rho_spa.ptr(at),
               m.rhosys.data(), n, n, n);
}

}  // namespace

// Prints the eigenstate table, then builds a density matrix in q from projectors on chosen
// eigenstates, checks it and writes it over ADO 1. Without lbzman or lhseig it ends after the
// table and the density matrix stays as it was. Energies are multiplied by hbar wherever they are
// printed, weighted or compared with a tolerance.
void analyze_hs(State& s, const Z2& h) {
  auto& m = s.matmod;
  auto& rep = report();
  auto& r0 = s.rand0;
  auto& g = s.guess0;
  if (!s.jobinfo.lanahs) {
    rep.w("analyze_hs: error! wrong entry. lanahs=F found ", s.jobinfo.lanahs);
    stop_run();
  }
  const int32_t n = s.info1.nrho, norbs = s.info1.norbs, nspin = s.info1.nspin;
  Z2 q, w1, w2;
  q.allocate(n, n);
  w1.allocate(n, n);
  w2.allocate(n, n);
  int32_t lherm = 0;
  double dev = 0.0;
  // This has to come before the diagonalisation: zheev is called with 'U' and reads the upper
  // triangle alone, so a mismatch in the lower one would pass unnoticed.
  checkhermicity(h.data(), n, q.data(), n, lherm, dev);
  if (lherm == 0) {
    rep.w("analyze_hs: error! check Hermicity fails 1 ", dev);
    stop_run();
  }
  // The table below stores two occupations per state, which fits exactly two spins.
  if (nspin != 2) {
    rep.w("analyze_hs: error! code only works for nspin=2 ", nspin);
    rep.w("analyze_hs: a deck of nspin = 1 sets lanahs = F in &jobinfo ");
    stop_run();
  }
  Eigen e;
  const int info = diagonalise(h, e);
  if (info != 0) {
    rep.w("analyze_hs: error! diagonalization failed 1 ", info);
    stop_run();
  }
  const bool spin = m.lspin3d;
  std::vector<double> occ(2 * static_cast<size_t>(n)), sz(static_cast<size_t>(n)),
      s2(static_cast<size_t>(n)), s12(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    fock::zero(q);
    // The projector on state k serves as the density matrix of that pure state, so the traces
    // taken with it are its expectation values. The pair of occupations goes to 2(k - 1): state 3
    // fills occ[4] and occ[5].
    add_projector(e.v, k, 1.0, q);
    getocc(s, &occ[2 * static_cast<size_t>(k - 1)], q.data(), w1, w2);
    if (spin) {
      double mom[3], tot = 0.0, t2[3];
      for (int32_t i = 1; i <= norbs; ++i) {
        calcspinmoment(s, i, mom, q);
        tot += mom[2];
      }
      sz[static_cast<size_t>(k - 1)] = tot;
      calctotalspin2(s, t2, q);
      s2[static_cast<size_t>(k - 1)] = t2[0] + t2[1] + t2[2];
      if (norbs == 2) calcspinproduct(s, 1, 2, s12[static_cast<size_t>(k - 1)], q);
    }
  }
  rep.blank();
  rep.w("analyze_hs: analyze all eigenstates of system Hamiltonian ");
  if (!spin)
    rep.w(" nk    eig      occ_u    occ_d     occ ");
  else if (norbs != 2)
    rep.w(" nk    eig      occ_u    occ_d     occ    <Sz>    <S^2> ");
  else
    rep.w(" nk    eig      occ_u    occ_d     occ    <Sz>    <S^2>    <S1*S2> ");
  // The repeat count 7 is an upper bound: a row passes 3, 5 or 6 values after the energy.
  const char* fmt = "(I4, 1x, f10.4, 1x, 7(f7.3, 1x))";
  for (int32_t k = 1; k <= n; ++k) {
    const size_t j = static_cast<size_t>(k - 1);
    const double ou = occ[2 * j], od = occ[2 * j + 1], eg = e.w[j] * hbar;
    if (!spin)
      rep.f(fmt, k, eg, ou, od, ou + od);
    else if (norbs != 2)
      rep.f(fmt, k, eg, ou, od, ou + od, sz[j], s2[j]);
    else
      rep.f(fmt, k, eg, ou, od, ou + od, sz[j], s2[j], s12[j]);
  }
  rep.flush();
  // Clearing both flags leads to the early return below, so the table is still printed but the
  // density matrix is not replaced.
  if (r0.lreadi) {
    g.lbzman = false;
    g.lhseig = false;
    rep.blank();
    rep.w("analyze_hs: lreadi=T found ");
    rep.w("analyze_hs: override lbzman and lhseig ");
    rep.flush();
  }
  const bool proj = s.project.lproj;
  fock::zero(q);
  if (g.lbzman) {
    rep.blank();
    rep.w("analyze_hs: lanahs=T and lbzman=T found ");
    rep.w("analyze_hs: use Boltzmann distribution to populate states ");
    rep.w("analyze_hs: set lhseig = F ");
    rep.flush();
    g.lhseig = false;
    std::vector<int32_t> cand;
    if (proj)
      for (int32_t j = 1; j <= m.nstate_proj; ++j) cand.push_back(m.istate_proj(j));
    else
      for (int32_t k = 1; k <= n; ++k) cand.push_back(k);
    // Subtracting e0 keeps the exponentials in range when energies are large; the common factor
    // cancels in the division by z. Without a projector e0 is the lowest level, as the eigenvalues
    // ascend. Two levels whose gap gives an exponent of -1 get weights 1 and 0.368, z = 1.368, and
    // populations 0.731 and 0.269.
    const double e0 = e.w[static_cast<size_t>(cand[0] - 1)];
    for (int32_t k : cand)
      add_projector(e.v, k, std::exp(-m.dbeta(1) * (e.w[static_cast<size_t>(k - 1)] - e0) * hbar), q);
    double z = 0.0;
    for (int32_t k = 1; k <= n; ++k) z += q(k, k).real();
    for (auto& x : q) x /= z;
  } else if (g.lhseig) {
    rep.blank();
    rep.w("analyze_hs: lanahs=T and lhseig=T found ");
    const int32_t nh = g.nhseig;
    // nh counts from 1 and indexes both the eigenvalues and the columns below, so it is checked
    // before use.
    if (nh < 1 || nh > n) {
      rep.w("analyze_hs: error! wrong nhseig = ", nh);
      stop_run();
    }
    rep.w("analyze_hs: use eigenstate No. ", nh, " of system Hamiltonian ");
    rep.w("            to build initial reduced density matrix ");
    rep.flush();
    if (proj && !in_projector(s, nh)) {
      rep.w("analyze_hs: error! nhseig outside range of projector ");
      rep.w("analyze_hs: nhseig, istate_proj ");
      rep.w(nh, m.istate_proj);
      stop_run();
    }
    if (g.lhsdeg) {
      rep.w("analyze_hs: consider degeneracy of system Hamiltonian ");
      if (s.guess0.toldeg < 0.0) {
        rep.w("analyze_hs: error! wrong toldeg = ", s.guess0.toldeg);
        stop_run();
      }
      rep.w("analyze_hs: tolerance for degeneracy is toldeg = ", s.guess0.toldeg);
      rep.flush();
    }
    add_projector(e.v, nh, 1.0, q);
    // count includes nh itself, which the loop skips so that it is not added twice. Distance is
    // measured from nh and not from state to state: with levels 0, 0.8 and 1.6, toldeg = 1 and nh
    // = 1, state 2 is adopted and state 3 is not, and each adopted state gets weight 1/2. A toldeg
    // of 0 still adopts exactly equal levels.
    int32_t count = 1;
    rep.blank();
    rep.w("analyze_hs: orbital No. ", nh, " adopted ");
    rep.flush();
    if (g.lhsdeg)
      for (int32_t l = 1; l <= n; ++l) {
        if (l == nh) continue;
        if (std::abs(e.w[static_cast<size_t>(l - 1)] - e.w[static_cast<size_t>(nh - 1)]) * hbar <=
                s.guess0.toldeg &&
            (!proj || in_projector(s, l))) {
          add_projector(e.v, l, 1.0, q);
          ++count;
          rep.w("analyze_hs: orbital No. ", l, " adopted ");
          rep.flush();
        }
      }
    for (auto& x : q) x /= static_cast<double>(count);
  } else {
    return;
  }
  // Both checks run before the store is touched, so a failed one stops the run with the old
  // density matrix in place. w1 is free to be scratch here, as the table is done.
  checkhermicity(q.data(), n, w1.data(), n, lherm, dev);
  if (lherm == 0) {
    rep.w("analyze_hs: error! cmat2 not Hermitian ");
    stop_run();
  }
  double tr = 0.0;
  for (int32_t k = 1; k <= n; ++k) tr += q(k, k).real();
  if (std::abs(tr - 1.0) > 1e-12) {
    rep.w("analyze_hs: error! trace(cmat2)=1 not satisfied ", tr);
    stop_run();
  }
  // The start the deck asked for is replaced here: say so, or the rows of
  // readini (or the state iguess chose) would vanish without a word.
  {
    // The text ends in "start from " on purpose: each warning below appends the start that was
    // replaced.
    const std::string why =
        std::string(g.lbzman ? "lanahs = T and lbzman = T" : "lanahs = T and lhseig = T") +
        " (groups jobinfo and guess0): the initial state is " +
        (g.lbzman ? "the Boltzmann mixture of the eigenstates" : "an eigenstate") +
        " of the system Hamiltonian; set lanahs = F in &jobinfo to start from ";
    if (m.lreadini) rep.warn(unused_key_warning("analyze_hs", "lreadini", "readini", why + "group readini"));
    if (norbs == 2 && nspin == 2 && g.iguess != 0)
      rep.warn(unused_key_warning("analyze_hs", "iguess", "guess0", why + "the state of iguess"));
  }
  if (!s.jobinfo.lsparse) {
    std::copy(q.begin(), q.end(), m.rho.ptr(1, 1, 1));
    rep.w("analyze_hs: rho updated ");
  } else {
    auto& sp = s.sparsemod;
    const int64_t at = sp.ind_spa(1);
    // Values go only to the positions already in the sparse pattern of the block; the pattern
    // itself is not changed.
    for (int64_t k = at; k < at + sp.nnz_spa(1); ++k) sp.rho_spa(k) = q(sp.irow_spa(k), sp.icol_spa(k));
    rep.w("analyze_hs: rho_spa updated ");
  }
  rep.flush();
  // Has to follow the update above, since it copies from the store and not from q.
  refresh_rhosys_copy(s);
}

}  // namespace tirk
