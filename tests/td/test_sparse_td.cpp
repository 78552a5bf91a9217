// Time evolution in sparse storage: the right-hand side on the sparse store
// against the dense one, and whole runs of tirk in both storages (the time
// series, the continuation from a tape, the thread count, drives that
// widen the pattern).
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "assembly/job_operator.hpp"
#include "io/report.hpp"
#include "sparse/sparse_state.hpp"
#include "sparse/store.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "td/calcderiv_spa.hpp"

namespace tirk {
namespace {

using testing::rows_of;
using testing::read_file;
using testing::run_program;

// ---------------------------------------------------------------------------
// The sweep on the sparse store

// A random store on the pattern of s.
std::vector<cplx> random_store(const State& s, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> d;
  std::vector<cplx> x(static_cast<size_t>(s.sparsemod.lunk_spa));
  for (auto& v : x) v = cplx(d(g), d(g));
  return x;
}

// The sparse derivative is the dense derivative of the expanded store,
// element for element at the pattern (bit for bit: the same products in
// the same order), whatever the partners' patterns; the fused updates act
// on the pattern's positions; one and several threads give the same bits.
TEST(SparseDerivative, EqualsTheDenseDerivativeAtThePatternWithItsFusedUpdates) {
  const struct {
    const char* what;
    std::string deck;
  } cases[] = {
      {"Zeeman-split Anderson impurity", testing::anderson_deck(3, "lsparse = T")},
      {"level, truncated top tier", testing::level_deck(3, "lsparse = T ltrun_der = T")},
      {"multi-exponent terms (same-tier partners)",
       "2\n3\n10\n1\n1\n2\n8.0 8.0\n0.3 0.3\n0.5 0.5\n0.2 -0.2\n10.0\n0.01\n"
       "$jobinfo psdfff = T itype_fff = 2 lanahs = F lsparse = T $end\n$specfunc skipcorr = T $end\n"
       "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n$field fieldtype = 0 $end\n1.0 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    auto s = testing::sparse_state(c.deck);
    const int32_t n = s->info1.nrho;
    const int64_t nn = int64_t{n} * n, nunk = s->info3.nunk;
    const std::vector<cplx> x = random_store(*s, 7);
    const SparseAdosC xs = sparse_ados(*s, x.data());
    std::vector<cplx> ys(x.size()), yd(static_cast<size_t>(nn * nunk)), xd(yd.size());
    {
      ReportCapture quiet;
      rhs_prepare_spa(*s, 0.4, x.data());
    }
    heom::Operator& op = *s->heom_op;
    op.derivative_sparse(xs, ys.data(), nullptr);
    for (int64_t j = 1; j <= nunk; ++j) xs.expand(j, xd.data() + (j - 1) * nn);
    op.derivative(DenseAdosC(xd.data(), n, nunk), DenseAdos(yd.data(), n, nunk), nullptr);

    int64_t nonzero = 0;
    for (int64_t j = 1; j <= nunk; ++j)
      for (int64_t k = xs.start(j); k < xs.start(j) + xs.count(j); ++k) {
        const cplx want = yd[static_cast<size_t>((j - 1) * nn + (xs.irow[k] - 1) + int64_t{xs.icol[k] - 1} * n)];
        ASSERT_EQ(ys[static_cast<size_t>(k)], want) << "ADO " << j << " element " << k;
        nonzero += want != cplx(0.0, 0.0);
      }
    EXPECT_GT(nonzero, xs.lunk / 2);

    // Fused: acc += w y at every stored element, next := base + w' y.
    std::vector<cplx> acc = random_store(*s, 8), base = random_store(*s, 9), next(x.size());
    const std::vector<cplx> acc0 = acc;
    heom::Fuse f;
    f.acc = acc.data();
    f.wacc = 0.25;
    f.next = next.data();
    f.base = base.data();
    f.wnext = -0.5;
    std::vector<cplx> y2(x.size());
    op.derivative_sparse(xs, y2.data(), &f);
    EXPECT_EQ(y2, ys);
    for (size_t k = 0; k < x.size(); ++k) {
      ASSERT_EQ(acc[k], cplx(acc0[k].real() + 0.25 * ys[k].real(), acc0[k].imag() + 0.25 * ys[k].imag()));
      ASSERT_EQ(next[k], base[k] + cplx(-0.5 * ys[k].real(), -0.5 * ys[k].imag()));
    }

    // The thread count changes no bit.
    for (int32_t nt : {1, 8}) {
      s->matmod_omp.nthreads_omp = nt;
      heom::Operator& o = heom::heom_operator_any_store(*s);
      std::vector<cplx> y3(x.size()), y4(x.size());
      o.derivative_sparse(xs, y3.data(), nullptr);
      EXPECT_EQ(y3, ys) << nt << " threads";
      // a team of nt threads shares the ADOs among all of them (a small
      // sparse sweep called from serial code may take fewer)
#pragma omp parallel num_threads(nt)
      o.derivative_sparse(xs, y4.data(), nullptr);
      EXPECT_EQ(y4, ys) << "a team of " << nt;
    }
  }
}

// ---------------------------------------------------------------------------
// Whole runs


// Rows of b equal rows of a from row `from` on, each value to rel of its
// column's largest modulus.
void expect_rows_close(const std::string& a, const std::string& b, double rel, size_t from = 0,
                       const char* file = "") {
  SCOPED_TRACE(file);
  const auto ra = rows_of(a), rb = rows_of(b);
  ASSERT_GT(ra.size(), from);
  ASSERT_EQ(ra.size() - from, rb.size());
  std::vector<double> big(ra[0].size(), 0.0);
  for (const auto& r : ra)
    for (size_t c = 0; c < r.size() && c < big.size(); ++c) big[c] = std::max(big[c], std::abs(r[c]));
  for (size_t i = 0; i < rb.size(); ++i) {
    ASSERT_EQ(ra[i + from].size(), rb[i].size()) << "row " << i;
    for (size_t c = 0; c < rb[i].size(); ++c)
      ASSERT_LE(std::abs(ra[i + from][c] - rb[i][c]), rel * std::max(big[c], 1e-300))
          << "row " << i << " column " << c << ": " << ra[i + from][c] << " " << rb[i][c];
  }
}

// A biased spinless level that starts empty, and a Zeeman-split Anderson
// impurity under a bias: fresh starts of a time evolution to t = 0.3.
std::string level_run(bool sparse, const std::string& extra = "") {
  return std::string("4\n3\n4\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.3\n0.01\n") +
         "&jobinfo lanahs = F" + (sparse ? " lsparse = T" : "") + " /\n&spin3d lspin3d = F /\n" +
         "&para2 edot = 0.2 /\n&readini lreadini = T /\n1.0 0.0\n&field fieldtype = 0 /\n0.0 0.0\n" + extra;
}

std::string anderson_run(bool sparse, const std::string& extra = "") {
  return std::string("4\n3\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n0.3\n0.01\n") +
         "&jobinfo psdjob = T lanahs = F" + (sparse ? " lsparse = T" : "") + " /\n" +
         "&para1 eup = -0.6 edown = -1.2 uu = 2.0 fixdot = F /\n&spin3d lspin3d = F /\n" + extra + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// Little-endian fields of a binary file.
template <class T>
T field(const std::string& b, size_t at) {
  T v{};
  EXPECT_LE(at + sizeof(T), b.size());
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// The final states of a dense run (variables_td.sav) and a sparse run
// (rho_spa_td.sav, on the evolution's pattern from the cache pair
// "sparse_index_td.data" / "sparse_info_td.data") agree to rel of the
// largest element at every stored element, and the dense state is
// negligible wherever the pattern has no element (no coupling was lost).
void expect_same_final_state(const std::filesystem::path& dense, const std::filesystem::path& sparse,
                             int32_t n, double rel) {
  const std::string d = read_file(dense / "variables_td.sav");
  const std::string v = read_file(sparse / "rho_spa_td.sav");
  const std::string index = read_file(sparse / "sparse_index_td.data");
  const std::string info = read_file(sparse / "sparse_info_td.data");
  const int64_t nn = int64_t{n} * n;
  const int64_t nunk = field<int64_t>(index, 24);
  ASSERT_EQ(field<int64_t>(d, 32), nunk);
  ASSERT_EQ(static_cast<int64_t>(d.size()), 44 + nunk * (8 + 16 * nn));
  auto dense_at = [&](int64_t j, int64_t e) {
    const size_t at = static_cast<size_t>(44 + (j - 1) * (8 + 16 * nn) + 4 + 16 * e);
    return cplx(field<double>(d, at), field<double>(d, at + 8));
  };
  double big = 0.0;
  for (int64_t j = 1; j <= nunk; ++j)
    for (int64_t e = 0; e < nn; ++e) big = std::max(big, std::abs(dense_at(j, e)));
  const int32_t nref = field<int32_t>(index, 40);
  const size_t pairs = static_cast<size_t>(44 + 24 * int64_t{nref});
  const int64_t lunk = field<int64_t>(info, 16);
  ASSERT_EQ(static_cast<int64_t>(v.size()), 28 + 16 * lunk);
  double worst_in = 0.0, worst_out = 0.0;
  std::vector<char> stored(static_cast<size_t>(nn));
  for (int64_t j = 1; j <= nunk; ++j) {
    const int32_t cnt = field<int32_t>(index, pairs + 12 * static_cast<size_t>(j - 1));
    const int64_t ind = field<int64_t>(index, pairs + 12 * static_cast<size_t>(j - 1) + 4);
    std::fill(stored.begin(), stored.end(), 0);
    for (int64_t k = ind - 1; k < ind - 1 + cnt; ++k) {
      const int32_t r = field<int32_t>(info, 24 + 8 * static_cast<size_t>(k));
      const int32_t c = field<int32_t>(info, 28 + 8 * static_cast<size_t>(k));
      const int64_t e = (r - 1) + int64_t{c - 1} * n;
      stored[static_cast<size_t>(e)] = 1;
      const size_t at = static_cast<size_t>(28 + 16 * k);
      worst_in = std::max(worst_in, std::abs(cplx(field<double>(v, at), field<double>(v, at + 8)) - dense_at(j, e)));
    }
    for (int64_t e = 0; e < nn; ++e)
      if (!stored[static_cast<size_t>(e)]) worst_out = std::max(worst_out, std::abs(dense_at(j, e)));
  }
  EXPECT_LE(worst_in, rel * big);
  EXPECT_LE(worst_out, rel * big);
}

const std::string kWidens = "prelude_td_spa: change of sparsity of Hamiltonian is detected ";

TEST(SparseTimeEvolution, TimeSeriesEqualTheDenseRunsThroughPulsesAndWidenedPatterns) {
  const std::string example = read_file(std::string(TIRK_SOURCE_DIR) + "/examples/anderson_sparse_td.in");
  auto without = [](std::string d, const std::string& key) {
    const size_t at = d.find(key);
    EXPECT_NE(at, std::string::npos);
    return d.erase(at, key.size());
  };
  const struct {
    const char* what;
    std::string dense, sparse;
    bool widens;
    int32_t nrho;
  } cases[] = {
      {"biased level from the empty state", level_run(false), level_run(true), false, 2},
      {"Zeeman-split Anderson impurity", anderson_run(false), anderson_run(true), false, 4},
      // on only for 0.05 < t < 0.15: zero at t = 1 and at late times
      {"gate pulse inside the run", anderson_run(false, "&dfield5 egate = 1.5 ton_gate = 0.05 toff_gate = 0.15 /\n"),
       anderson_run(true, "&dfield5 egate = 1.5 ton_gate = 0.05 toff_gate = 0.15 /\n"), false, 4},
      // a spin-flip field couples the two spin states the static H keeps apart
      {"spin-flip field", anderson_run(false, "&dfield1 dfieldtype = 1 tflip = 0.3 wflip = 20.0 /\n"),
       anderson_run(true, "&dfield1 dfieldtype = 1 tflip = 0.3 wflip = 20.0 /\n"), true, 4},
      {"example deck", without(example, " lsparse = T"), example, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = run_program(TIRK_BINARY, c.dense, false, "OMP_NUM_THREADS=2");
    const auto s = run_program(TIRK_BINARY, c.sparse, false, "OMP_NUM_THREADS=2");
    ASSERT_EQ(d.status, 0) << d.out;
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("calcderiv_spa_omp: first entry "), std::string::npos);
    EXPECT_EQ(s.out.find(kWidens) != std::string::npos, c.widens);
    for (const char* f : {"curr.data", "popu.data"})
      expect_rows_close(read_file(d.dir / f), read_file(s.dir / f), 1e-12, 0, f);
    expect_same_final_state(d.dir, s.dir, c.nrho, 1e-12);
  }
}

TEST(SparseTimeEvolution, GatePulseChangesTheRowsOnlyInsideItsWindow) {
  // The pulse really acts: without it the rows agree up to t = 0.05 and
  // differ after it.
  const auto plain = run_program(TIRK_BINARY, anderson_run(true), false, "OMP_NUM_THREADS=2");
  const auto gated = run_program(
      TIRK_BINARY, anderson_run(true, "&dfield5 egate = 1.5 ton_gate = 0.05 toff_gate = 0.15 /\n"), false,
      "OMP_NUM_THREADS=2");
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(gated.status, 0);
  const auto a = rows_of(read_file(plain.dir / "popu.data")), b = rows_of(read_file(gated.dir / "popu.data"));
  ASSERT_EQ(a.size(), b.size());
  double before = 0.0, after = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t c = 1; c < a[i].size(); ++c)
      (a[i][0] < 0.05 ? before : after) = std::max(a[i][0] < 0.05 ? before : after, std::abs(a[i][c] - b[i][c]));
  EXPECT_EQ(before, 0.0);
  EXPECT_GT(after, 1e-4);
}

TEST(SparseTimeEvolution, ContinuationFromATapeRepeatsTheUninterruptedRows) {
  const std::string tapes = "&resume nresume = 10 /\n";
  const auto whole = run_program(TIRK_BINARY, anderson_run(true, tapes), false, "OMP_NUM_THREADS=2");
  ASSERT_EQ(whole.status, 0) << whole.out;
  const std::string tape = read_file(whole.dir / "TAPE_1001.resume");
  ASSERT_FALSE(tape.empty());
  const auto cont = run_program(TIRK_BINARY, anderson_run(true, "&resume icont = 1 nresume = 10 /\n"), false,
                                "OMP_NUM_THREADS=2", {{"TAPE.resume", tape}});
  ASSERT_EQ(cont.status, 0) << cont.out;
  EXPECT_NE(cont.out.find(" resume a previous time-dependent job "), std::string::npos);
  // the tape holds step 10 (t = 0.1): the rows from there on, bit for bit
  for (const char* f : {"curr.data", "popu.data"})
    expect_rows_close(read_file(whole.dir / f), read_file(cont.dir / f), 0.0, 10, f);
  EXPECT_EQ(read_file(whole.dir / "rho_spa_td.sav"), read_file(cont.dir / "rho_spa_td.sav"));
}

TEST(SparseTimeEvolution, OneAndEightThreadsWriteTheSameBits) {
  const std::string deck = anderson_run(true, "&dfield1 dfieldtype = 1 tflip = 0.3 wflip = 20.0 /\n");
  const auto one = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=1");
  const auto eight = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=8");
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(eight.status, 0);
  for (const char* f : {"curr.data", "popu.data", "rho_spa_td.sav", "TAPE_1000.resume"}) {
    const std::string a = read_file(one.dir / f);
    EXPECT_FALSE(a.empty()) << f;
    EXPECT_EQ(a, read_file(eight.dir / f)) << f;
  }
}

TEST(SparseTimeEvolution, ChebyshevAndTheSystemKickStillRefuseSparseStorage) {
  const struct {
    const char* what;
    std::string extra;
    const char* line;
  } cases[] = {
      {"Chebyshev", "&tdjob tdmethod = 1 /\n", "main: Chebyshev propagator in sparse mode not available yet "},
      {"system kick", "&inifield lfld = T /\n", "modinisystem: error! not yet available in sparse mode "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, anderson_run(true, c.extra));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tirk
