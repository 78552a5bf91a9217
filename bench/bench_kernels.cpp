// Time per call of the fermionic operator products that every hierarchy
// product is made of, against the dense zgemm that would do the same job
// (the operator held as a dense complex matrix).
//
// nrho = 16, 64, 256 (2, 3, 4 spinful orbitals).  Operator a(1, up).  The
// coordinate-form ADO B carries the pattern of a density matrix that
// conserves N_up and N_down (block-diagonal in the particle sectors); the
// target pattern C is that of a(1,up) B, i.e. the sectors with one up
// electron less on the row side ('N'), or one more for the creation
// operator ('C').  Arguments: nrho, side (0 'L', 1 'R'), transa (0 'N',
// 1 'C').
#include <benchmark/benchmark.h>

#include <bit>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "support/fock_ops.hpp"
#include "base/blas_lapack.hpp"
#include "module/state.hpp"
#include "utility/amsmm.hpp"
#include "utility/coo.hpp"

namespace {

using tirk::cplx;
using CV = std::vector<cplx>;

struct List {
  std::vector<int32_t> r, c;
  CV v;
  int32_t nnz() const { return static_cast<int32_t>(v.size()); }
};

struct Case {
  tirk::State s;
  int n = 0;
  CV a_dense;       // a(1, up) as a dense complex matrix
  CV b, c, w1, w2;  // dense operands and work
  List b_list;      // sector-conserving ADO
  List c_list[2];   // target patterns for transa 'N' and 'C'
  List h_list;      // a Hermitian, sector-conserving "Hamiltonian" list
};

int n_up(int k) { return std::popcount(static_cast<unsigned>(k) & 0x55u); }
int n_dn(int k) { return std::popcount(static_cast<unsigned>(k) & 0xAAu); }

// Random values on the positions (i, j) whose row and column sectors differ
// by (dup, ddn), column-major.
List sector_list(int n, int dup, int ddn, std::mt19937& g) {
  std::normal_distribution<double> d;
  List l;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      if (n_up(i - 1) - n_up(j - 1) == dup && n_dn(i - 1) - n_dn(j - 1) == ddn) {
        l.r.push_back(i);
        l.c.push_back(j);
        l.v.emplace_back(d(g), d(g));
      }
  return l;
}

Case& get_case(int n) {
  static std::map<int, std::unique_ptr<Case>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Case>();
  Case& k = *slot;
  const int norbs = std::countr_zero(static_cast<unsigned>(n)) / 2;
  tirk::testing::load_fock_operators(k.s, norbs, 2);
  k.n = n;
  const size_t nn = static_cast<size_t>(n) * n;
  k.a_dense.resize(nn);
  for (size_t i = 0; i < nn; ++i) k.a_dense[i] = k.s.matmod.amsall.data()[i];  // (.,.,1,1)
  std::mt19937 g(7);
  std::normal_distribution<double> d;
  k.b.resize(nn);
  k.c.resize(nn);
  k.w1.resize(nn);
  k.w2.resize(nn);
  for (auto& x : k.b) x = cplx(d(g), d(g));
  for (auto& x : k.c) x = cplx(d(g), d(g));
  k.b_list = sector_list(n, 0, 0, g);
  k.c_list[0] = sector_list(n, -1, 0, g);
  k.c_list[1] = sector_list(n, +1, 0, g);
  k.h_list = sector_list(n, 0, 0, g);
  return k;
}

const cplx kAlpha(0.0, -1.0), kBeta(1.0, 0.0);

char side_of(const benchmark::State& st) { return st.range(1) ? 'R' : 'L'; }
char trans_of(const benchmark::State& st) { return st.range(2) ? 'C' : 'N'; }

// Dense baseline: C := alpha a B + beta C by zgemm.
void BM_zgemm(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  for (auto _ : st) {
    tirk::blas::zgemm('N', 'N', n, n, n, kAlpha, k.a_dense.data(), n, k.b.data(), n, kBeta,
                      k.c.data(), n);
    benchmark::DoNotOptimize(k.c.data());
    benchmark::ClobberMemory();
  }
}

// Dense B and C, sign pattern applied row/column-wise.
void BM_zamsmm1_omp(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  for (auto _ : st) {
    tirk::zamsmm1_omp(k.s, side_of(st), trans_of(st), 'N', 1, 1, kAlpha, k.b.data(), n, kBeta,
                      k.c.data(), n, k.w1.data(), n, k.w2.data(), n);
    benchmark::DoNotOptimize(k.c.data());
    benchmark::ClobberMemory();
  }
}

// B a coordinate list, C dense.
void BM_zamsmm_coo(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  const List& b = k.b_list;
  for (auto _ : st) {
    tirk::zamsmm_coo(k.s, side_of(st), trans_of(st), 'N', 1, 1, kAlpha, b.v.data(), b.nnz(),
                     b.r.data(), b.c.data(), kBeta, k.c.data(), n, k.w1.data(), n);
    benchmark::DoNotOptimize(k.c.data());
    benchmark::ClobberMemory();
  }
  st.counters["nnz_b"] = b.nnz();
}

// B a coordinate list, C a coordinate list on its pattern.
void BM_zamsmm1_coo(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  const List& b = k.b_list;
  List c = k.c_list[st.range(2)];
  for (auto _ : st) {
    tirk::zamsmm1_coo(k.s, side_of(st), trans_of(st), 'N', 1, 1, kAlpha, b.v.data(), b.nnz(),
                      b.r.data(), b.c.data(), kBeta, c.v.data(), c.nnz(), c.r.data(), c.c.data(),
                      k.w1.data(), n);
    benchmark::DoNotOptimize(c.v.data());
    benchmark::ClobberMemory();
  }
  st.counters["nnz_b"] = b.nnz();
  st.counters["nnz_c"] = c.nnz();
}

// B dense, only C's positions computed.
void BM_zamsmm2_coo(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  List c = k.c_list[st.range(2)];
  for (auto _ : st) {
    tirk::zamsmm2_coo(k.s, side_of(st), trans_of(st), 'N', 1, 1, kAlpha, k.b.data(), n, kBeta,
                      c.v.data(), c.nnz(), c.r.data(), c.c.data(), k.w1.data(), n);
    benchmark::DoNotOptimize(c.v.data());
    benchmark::ClobberMemory();
  }
  st.counters["nnz_c"] = c.nnz();
}

// The commutator half-products of the system term: ADO list times dense H.
void BM_zmat_zcoomm(benchmark::State& st) {
  Case& k = get_case(static_cast<int>(st.range(0)));
  const int n = k.n;
  const List& a = k.h_list;
  std::vector<int32_t> wr(a.r.size()), wc(a.r.size());
  CV wv(a.v.size());
  for (auto _ : st) {
    tirk::zmat_zcoomm(side_of(st), 'N', 'N', n, kAlpha, a.v.data(), a.r.data(), a.c.data(), a.nnz(),
                      k.b.data(), n, kBeta, k.c.data(), n, wv.data(), wr.data(), wc.data(),
                      k.w1.data(), n, k.w2.data(), n);
    benchmark::DoNotOptimize(k.c.data());
    benchmark::ClobberMemory();
  }
  st.counters["nnz_a"] = a.nnz();
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nrho"});
  for (int n : {16, 64, 256}) b->Args({n});
}

void sides_letters(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nrho", "R", "C"});
  for (int n : {16, 64, 256})
    for (int side : {0, 1})
      for (int t : {0, 1}) b->Args({n, side, t});
}

void sides_only(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nrho", "R", "C"});
  for (int n : {16, 64, 256})
    for (int side : {0, 1}) b->Args({n, side, 0});
}

}  // namespace

BENCHMARK(BM_zgemm)->Apply(sizes);
BENCHMARK(BM_zamsmm1_omp)->Apply(sides_letters);
BENCHMARK(BM_zamsmm_coo)->Apply(sides_letters);
BENCHMARK(BM_zamsmm1_coo)->Apply(sides_letters);
BENCHMARK(BM_zamsmm2_coo)->Apply(sides_letters);
BENCHMARK(BM_zmat_zcoomm)->Apply(sides_only);

BENCHMARK_MAIN();
