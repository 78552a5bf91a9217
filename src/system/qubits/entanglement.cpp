/*
 * Turns the density matrix of a two-orbital impurity into a number for the entanglement of its two
 * spins, by two separate routes. calcc12 combines the spin correlation from calcspinproduct with
 * the weight of the singly occupied sector, so buildspin3d must have built the spin operators
 * first. calcc12p cuts a 4 x 4 block out of rho and hands it to calcconcurr, which works from
 * eigenvalues. Both routes return zero instead of a negative value.
 */
#include "system/qubits/entanglement.hpp"

#include <cmath>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "system/fockmat.hpp"
#include "system/spin.hpp"
#include "utility/utils.hpp"
#include "utility/zeigen.hpp"

namespace tirk {

void calcc12(State& s, double& v, const Z2& rho) {
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  if (!s.matmod.lspin3d || norbs != 2 || nspin != 2) {
    report().w("calcc12: error entrance, lspin3d, norbs, nspin ", s.matmod.lspin3d, norbs, nspin);
    stop_run();
  }
  double s12 = 0.0;
  calcspinproduct(s, 1, 2, s12, rho);
  // Projector on single occupancy of each orbital: nu + nd - 2 nu nd (diagonal).
  const auto& a = s.matmod.amsori;
  double p11 = 0.0;
  for (int32_t q = 1; q <= n; ++q) {
    double pq = 1.0;
    for (int32_t j = 1; j <= 2; ++j) {
      double nu = 0.0, nd = 0.0;
      for (int32_t r = 1; r <= n; ++r) {
        // The column sum of squares is the diagonal element (q, q) of a^T a, the occupation of
        // state q. With occupations 0 or 1 the factor below gives 1 + 0 - 0 = 1 for one electron
        // and 1 + 1 - 2 = 0 for two.
        nu += a(r, q, j, 1) * a(r, q, j, 1);
        nd += a(r, q, j, 2) * a(r, q, j, 2);
      }
      pq *= nu + nd - 2.0 * nu * nd;
    }
    p11 += pq * rho(q, q).real();
  }
  // No weight in the singly occupied sector: no pair of spin qubits.
  if (p11 == 0.0) {
    v = 0.0;
    return;
  }
  // Dividing by p11 normalises the correlation to the singly occupied sector. With p11 = 1 a
  // singlet has s12 = -3/4 and gives 1; a triplet has s12 = 1/4 and gives -1, which is cut to 0.
  const double c12 = -0.5 - 2.0 * s12 / p11;
  v = c12 <= 0.0 ? 0.0 : c12;
}

void calcc12p(State& s, double& v, const Z2& rho) {
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin;
  if (norbs != 2 || nspin != 2) {
    report().w("calc12p: error entrance, norbs, nspin ", norbs, nspin);
    stop_run();
  }
  // These are 1-based state indices. The block is not divided by its trace, so the concurrence
  // scales with the weight of these four states.
  const int st[4] = {6, 7, 10, 11};
  cplx b[16];
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 4; ++k) b[k + 4 * l] = rho(st[k], st[l]);
  calcconcurr(4, b, v);
}

void calcconcurr(int32_t n, const cplx* rho4, double& conc) {
  const size_t nn = static_cast<size_t>(n) * n;
  // F = sigma_y x sigma_y: -1 at (1,4), (4,1); +1 at (2,3), (3,2).
  std::vector<double> f(nn, 0.0);
  auto F = [&](int i, int j) -> double& { return f[(i - 1) + static_cast<size_t>(j - 1) * n]; };
  if (n == 4) {
    F(1, 4) = -1;
    F(4, 1) = -1;
    F(2, 3) = 1;
    F(3, 2) = 1;
  }
  auto R = [&](int i, int j) { return rho4[(i - 1) + static_cast<size_t>(j - 1) * n]; };
  // rt = F conj(rho) F;  r = rho rt.
  std::vector<cplx> t(nn), rt(nn);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx x = 0;
      for (int k = 1; k <= n; ++k) x += std::conj(R(i, k)) * F(k, j);
      t[(i - 1) + static_cast<size_t>(j - 1) * n] = x;
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx x = 0;
      for (int k = 1; k <= n; ++k) x += F(i, k) * t[(k - 1) + static_cast<size_t>(j - 1) * n];
      rt[(i - 1) + static_cast<size_t>(j - 1) * n] = x;
    }
  std::vector<double> ar(nn), ai(nn), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx x = 0;
      for (int k = 1; k <= n; ++k) x += R(i, k) * rt[(k - 1) + static_cast<size_t>(j - 1) * n];
      ar[(i - 1) + static_cast<size_t>(j - 1) * n] = x.real();
      ai[(i - 1) + static_cast<size_t>(j - 1) * n] = x.imag();
    }
  int32_t ierr = 0;
  // The product is not Hermitian in general, hence the general complex solver, called without
  // eigenvectors. For a positive semidefinite rho the exact eigenvalues are real and non-negative.
  cg(n, n, ar.data(), ai.data(), wr.data(), wi.data(), 0, nullptr, nullptr, ierr);
  for (int i = 1; i <= n; ++i)
    if (wr[static_cast<size_t>(i - 1)] < 0.0) {
      report().w("calcconcurr: warning! negative eigenvalue found ", i, wr[static_cast<size_t>(i - 1)]);
      wr[static_cast<size_t>(i - 1)] = 0.0;
    }
  // The largest root is taken from the last place, so the order must be ascending. For rho = I/4
  // all roots are 1/4, and 1/4 - 3/4 < 0 gives 0.
  piksrt(n, wr.data());
  for (auto& x : wr) x = std::sqrt(x);
  double c = wr[static_cast<size_t>(n - 1)];
  for (int i = 0; i < n - 1; ++i) c -= wr[static_cast<size_t>(i)];
  conc = c <= 0.0 ? 0.0 : c;
}

}  // namespace tirk
