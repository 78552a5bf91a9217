// The correlation functions in sparse storage against dense storage: the
// same stationary state, solved or propagated in both storages, gives the
// same pairs over the whole hierarchy (the pattern of the correlation
// functions holds every element the dense pair reaches), for a
// non-interacting level and an Anderson impurity, with and without the
// terminal-tier truncation; the cache pair of that pattern is used when
// sound and rebuilt when damaged; and the results do not depend on the
// thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "assembly/job_operator.hpp"
#include "sparse/cf_pattern.hpp"
#include "stationary/stat_state.hpp"
#include "support/cf_job.hpp"
#include "support/run_program.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {
namespace {

using testing::cf_set_up;
using testing::ScratchDir;
using testing::state_from_deck;
using testing::stationary_solve;

// A spinless level between two biased leads.
std::string level_deck(int ntier, const std::string& jobinfo) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n8\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n"
    << "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// An Anderson impurity (U > 0) between two biased leads.
std::string anderson_deck(int ntier, const std::string& jobinfo) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$para1 eup = -0.6 edown = -0.6 uu = 1.5 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

struct Case {
  const char* name;
  std::function<std::string(const std::string&)> deck;
};

const Case kCases[] = {
    {"level", [](const std::string& j) { return level_deck(3, j); }},
    {"anderson", [](const std::string& j) { return anderson_deck(3, j); }},
    {"anderson_truncated", [](const std::string& j) { return anderson_deck(2, "ltrun_der = T " + j); }},
};

// The dense stationary state, solved, and a sparse state carrying the same
// values on its pattern (nothing of the dense state lies outside it).
struct States {
  std::unique_ptr<State> dense, sparse;
};

States solved_states(const Case& c) {
  States st;
  st.dense = state_from_deck(c.deck(""));
  st.sparse = state_from_deck(c.deck("lsparse = T"));
  stationary_solve(*st.dense);
  const State& d = *st.dense;
  Sparsemod& sp = st.sparse->sparsemod;
  const int32_t n = d.info1.nrho;
  double kept = 0.0, total = 0.0;
  for (int64_t j = 1; j <= d.info3.nunk; ++j) {
    for (int32_t q = 1; q <= n; ++q)
      for (int32_t r = 1; r <= n; ++r) total += std::norm(d.matmod.rho(r, q, j));
    for (int64_t k = sp.ind_spa(j); k < sp.ind_spa(j) + sp.nnz_spa(j); ++k) {
      sp.rho_spa(k) = d.matmod.rho(sp.irow_spa(k), sp.icol_spa(k), j);
      kept += std::norm(sp.rho_spa(k));
    }
  }
  EXPECT_LT(total - kept, 1e-24 * total) << "the stationary pattern misses part of the state";
  return st;
}

// Largest difference between a dense pair set (nrho, nrho, nunk) and a
// sparse one on the correlation functions' pattern, and the largest dense
// element outside that pattern, both relative to the largest element.
struct Agreement {
  double diff = 0.0, outside = 0.0;
};
Agreement compare_set(const State& d, const cplx* dense, const State& s, const cplx* sparse) {
  const Sparsemod& sp = s.sparsemod;
  const int32_t n = d.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  double big = 0.0, diff = 0.0, outside = 0.0;
  std::vector<char> on(static_cast<size_t>(nn));
  for (int64_t j = 1; j <= d.info3.nunk; ++j) {
    const cplx* dj = dense + (j - 1) * nn;
    std::fill(on.begin(), on.end(), 0);
    for (int64_t k = sp.indcf_spa(j); k < sp.indcf_spa(j) + sp.nnzcf_spa(j); ++k) {
      const int64_t at = (sp.irowcf_spa(k) - 1) + static_cast<int64_t>(sp.icolcf_spa(k) - 1) * n;
      on[static_cast<size_t>(at)] = 1;
      diff = std::max(diff, std::abs(sparse[k - 1] - dj[at]));
    }
    for (int64_t e = 0; e < nn; ++e) {
      big = std::max(big, std::abs(dj[e]));
      if (!on[static_cast<size_t>(e)]) outside = std::max(outside, std::abs(dj[e]));
    }
  }
  return {diff / big, outside / big};
}

class SparseAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(SparseAgreement, FrequencySolvesAndTimeRowsEqualTheDenseOnes) {
  ScratchDir dir;
  States st = solved_states(GetParam());
  State& d = *st.dense;
  State& s = *st.sparse;
  const int32_t n = d.info1.nrho;
  Z2 xh, xa, yh, ya;
  for (Z2* z : {&xh, &xa, &yh, &ya}) z->allocate(n, n);
  // E = 0 and a frequency away from the level; both solves of the job.
  for (double e : {0.0, 0.7}) {
    for (auto [isgnb, isgnw] : {std::pair{2, 2}, std::pair{1, 1}}) {
      SCOPED_TRACE("E " + std::to_string(e) + " isgnb " + std::to_string(isgnb));
      std::string out;
      {
        ReportCapture cap;
        cf_set_up(d, true, e);
        cf_set_up(s, true, e);
        solve_cf_tfqmr(d, isgnb, isgnw, xh, xa);
        solve_cf_tfqmr(s, isgnb, isgnw, yh, ya);
        out = cap.str();
      }
      EXPECT_EQ(out.find("TFQMR stopped"), std::string::npos) << out;
      EXPECT_NE(out.find("solve_cf_tfqmr_spa: TFQMR converged after"), std::string::npos);
      // the whole solution pair, h set then a set
      const cplx* dv = reinterpret_cast<const cplx*>(d.corrfuncmod.qmrvecs_cf.data());
      const cplx* sv = reinterpret_cast<const cplx*>(s.corrfuncmod.qmrvecs_cf.data());
      const int64_t dhalf = static_cast<int64_t>(n) * n * d.info3.nunk, shalf = s.sparsemod.lunkcf_spa;
      for (int set = 0; set < 2; ++set) {
        const Agreement a = compare_set(d, dv + set * dhalf, s, sv + set * shalf);
        EXPECT_LT(a.diff, 1e-9) << "set " << set;
        EXPECT_LT(a.outside, 1e-12) << "set " << set;
      }
      double m = 0.0;
      for (int64_t k = 0; k < static_cast<int64_t>(n) * n; ++k)
        m = std::max({m, std::abs(xh.data()[k] - yh.data()[k]), std::abs(xa.data()[k] - ya.data()[k])});
      EXPECT_LT(m, 1e-9);
      free_cf(d);
      free_cf(s);
    }
  }
  // Time mode: both pairs after eight RK4 steps, over the whole hierarchy
  // (steps short enough for the fastest poles: longer ones make RK4 grow
  // without bound, which the job refuses).
  {
    ReportCapture cap;
    cf_set_up(d, false, 0.0, 0.08, 0.01);
    cf_set_up(s, false, 0.0, 0.08, 0.01);
    corrfunc_time(d);
    corrfunc_time(s);
  }
  const auto& dc = d.corrfuncmod;
  const auto& sp = s.sparsemod;
  for (auto [dset, sset] : {std::pair{&dc.brhoh, &sp.brhoh_spa}, std::pair{&dc.brhoa, &sp.brhoa_spa},
                            std::pair{&dc.bdrhoh, &sp.bdrhoh_spa}, std::pair{&dc.bdrhoa, &sp.bdrhoa_spa}}) {
    const Agreement a = compare_set(d, dset->data(), s, sset->data());
    EXPECT_LT(a.diff, 1e-9);
    EXPECT_LT(a.outside, 1e-12);
  }
  free_cf(d);
  free_cf(s);
}

INSTANTIATE_TEST_SUITE_P(CorrfuncSparse, SparseAgreement, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Numbers of the tagged line of a report.
std::vector<double> tagged(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  const size_t p = out.find(tag);
  if (p == std::string::npos) return v;
  std::istringstream in(out.substr(p + 15, out.find('\n', p) - p - 15));
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// The whole job on a state solved in sparse storage prints the lines of the
// dense job; a second run at another frequency starts from the solutions
// the first one kept, and one at the same frequency needs no iteration.
TEST(CorrfuncSparseJob, LinesOfTheDenseJobAndTheSavedSolutions) {
  ScratchDir dir;
  auto d = state_from_deck(anderson_deck(3, ""));
  auto s = state_from_deck(anderson_deck(3, "lsparse = T"));
  stationary_solve(*d);
  stationary_solve(*s);
  auto job = [](State& st, double e, bool lread) {
    st.dos.iorbs_dos = 1;
    st.dos.ispin_dos = 2;
    st.dos.ljw_dos = true;
    st.dos.lfreq_dos = true;
    st.dos.lread_dos = lread;
    st.dos.freq_dos = e;
    st.dos.maxit_dos = 20000;
    st.dos.crit_dos = 1e-10;
    ReportCapture cap;
    corrfunc(st);
    return cap.str();
  };
  const std::string first = job(*s, 0.3, true);
  EXPECT_NE(first.find("solve_cf_tfqmr_spa: inquiring file <rho2_spa_cf.sav> "), std::string::npos);
  EXPECT_NE(first.find("solve_cf_tfqmr_spa: file does not exist "), std::string::npos);
  EXPECT_NE(first.find("prelude_cf_spa: leaving subroutine "), std::string::npos);
  // n = 4 lunkcf_spa (the length the pattern's cache pair records), then n reals
  const int64_t lunkcf = [] {
    const std::string b = testing::read_file("sparse_info_cf.data");
    int64_t v = 0;
    std::memcpy(&v, b.data() + 24, 8);
    return v;
  }();
  ASSERT_GT(lunkcf, 0);
  for (const char* f : {"rho1_spa_cf.sav", "rho2_spa_cf.sav"}) {
    const std::string b = testing::read_file(f);
    ASSERT_EQ(b.size(), 8 + 8 * 4 * static_cast<size_t>(lunkcf)) << f;
    int64_t m = 0;
    std::memcpy(&m, b.data(), 8);
    EXPECT_EQ(m, 4 * lunkcf) << f;
  }
  EXPECT_TRUE(testing::temporaries_in().empty());
  auto near = [](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    ASSERT_FALSE(a.empty()) << what;
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 2e-6 * std::max(1.0, std::abs(b[k]))) << what;
  };
  const std::string again = job(*s, 0.3, true);
  EXPECT_NE(again.find("solve_cf_tfqmr_spa: file loaded succesfully "), std::string::npos);
  near(tagged(again, "CORRFUNC_ AW"), tagged(first, "CORRFUNC_ AW"), "same frequency");
  const std::string moved = job(*s, -0.5, true);
  EXPECT_NE(moved.find("solve_cf_tfqmr_spa: file loaded succesfully "), std::string::npos);
  const std::string dense = job(*d, -0.5, false);
  for (const char* tag : {"CORRFUNC_ AW", "CORRFUNC_ GRW", "CORRFUNC_ GLW", "CORRFUNC_ IW"})
    near(tagged(moved, tag), tagged(dense, tag), tag);
  // A saved file of another length is reported and not used.
  {
    std::ofstream f("rho2_spa_cf.sav", std::ios::binary | std::ios::trunc);
    const int64_t m = 12;
    f.write(reinterpret_cast<const char*>(&m), 8);
  }
  const std::string bad = job(*s, -0.5, true);
  EXPECT_NE(bad.find("solve_cf_tfqmr_spa: incompatible file, abort reading "), std::string::npos);
  near(tagged(bad, "CORRFUNC_ AW"), tagged(moved, "CORRFUNC_ AW"), "solved afresh");
}

// The time mode in sparse storage: a run stopped by "stopcf" and continued
// from its tape (the pair on its pattern, one record per value) leaves the
// rows of the uninterrupted run.
TEST(CorrfuncSparseJob, TimeModeStoppedAndContinuedFromItsTape) {
  ScratchDir dir;
  const std::string base = level_deck(2, "lsparse = T");
  auto rows = [] {
    std::vector<std::string> r;
    std::istringstream in(testing::read_file("dos.data"));
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
  };
  auto run = [&](const std::string& resume) {
    auto s = state_from_deck(base);
    stationary_solve(*s);
    s->dos.iorbs_dos = 1;
    s->dos.ispin_dos = 1;
    s->dos.ljw_dos = true;
    s->dos.lfreq_dos = false;
    s->dos.dt_dos = 0.02;
    s->dos.tmax_dos = 0.1;
    s->deck = Deck::from_string(base + resume);
    ReportCapture cap;
    corrfunc(*s);
    return cap.str();
  };
  run("$resumedos lresume_cf = F $end\n");
  const auto whole = rows();
  ASSERT_EQ(whole.size(), 5u);
  std::ofstream("stopcf").put('\n');
  const std::string stopped = run("$resumedos lresume_cf = F $end\n");
  std::filesystem::remove("stopcf");
  EXPECT_NE(stopped.find("corrfunc: STOPCF detected. calculation terminates "), std::string::npos);
  ASSERT_EQ(rows().size(), 1u);
  const std::string cont = run("$resumedos icont_cf = 1 $end\n");
  EXPECT_NE(cont.find("initialize_cf: resume from a previous td job for dos "), std::string::npos) << cont;
  EXPECT_EQ(rows(), whole);  // the stopped run's row at t = 0 kept
}

// The pattern of a sparse state as plain vectors.
struct Pattern {
  int64_t lunk = 0;
  std::vector<int32_t> nnz, row, col;
  std::vector<int64_t> ind;
  bool operator==(const Pattern&) const = default;
};
Pattern cf_pattern(const State& s) {
  const Sparsemod& sp = s.sparsemod;
  Pattern p;
  p.lunk = sp.lunkcf_spa;
  p.nnz.assign(sp.nnzcf_spa.data(), sp.nnzcf_spa.data() + s.info3.nunk);
  p.ind.assign(sp.indcf_spa.data(), sp.indcf_spa.data() + s.info3.nunk);
  p.row.assign(sp.irowcf_spa.data(), sp.irowcf_spa.data() + p.lunk);
  p.col.assign(sp.icolcf_spa.data(), sp.icolcf_spa.data() + p.lunk);
  return p;
}

std::string build_pattern(State& s, int32_t ispin = 1) {
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = ispin;
  free_cf_pattern(s.sparsemod);
  ReportCapture cap;
  prelude_cf_spa(s);
  return cap.str();
}

// Bytes of a file, changed in place.
void patch(const std::string& name, std::function<void(std::string&)> f) {
  std::string b = testing::read_file(name);
  f(b);
  std::ofstream(name, std::ios::binary | std::ios::trunc) << b;
}
template <class T>
void put(std::string& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}
template <class T>
T get(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

TEST(CorrfuncSparsePattern, CachePairUsedWhenSoundAndRebuiltWhenDamaged) {
  ScratchDir dir;
  // The second lead couples with zero linewidth: every ADO with one of its
  // drawers stays empty.
  auto s = state_from_deck(
      "2\n3\n6\n1\n1\n2\n5.0 5.0\n0.4 0.0\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
      "$jobinfo psdjob = T lanahs = F lsparse = T $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
      "$field fieldtype = 0 $end\n1.0 1.0\n");
  const std::string fresh = build_pattern(*s);
  EXPECT_EQ(fresh.find("found"), std::string::npos);
  const Pattern good = cf_pattern(*s);
  const int64_t nunk = s->info3.nunk, lunk = good.lunk;
  const int32_t nref = s->sparsemod.nnzcf_hsys;
  ASSERT_GT(lunk, good.nnz[0]);
  EXPECT_EQ(std::filesystem::file_size("sparse_index_cf.data"), static_cast<uintmax_t>(72 + 24 * nref + 12 * nunk));
  EXPECT_EQ(std::filesystem::file_size("sparse_info_cf.data"), static_cast<uintmax_t>(32 + 8 * lunk));
  EXPECT_TRUE(testing::temporaries_in().empty());
  // The pattern is that of the ADO store's builder on the operator: within
  // each ADO column-major, each element once (as every store).
  const std::string reread = build_pattern(*s);
  EXPECT_NE(reread.find("prelude_cf_spa: <sparse_index_cf.data> and <sparse_info_cf.data> read successfully"),
            std::string::npos)
      << reread;
  EXPECT_EQ(cf_pattern(*s), good);

  // An empty ADO (it holds a drawer of the uncoupled lead) and the place of
  // its first element in the chain.
  int64_t empty = -1;
  for (int64_t j = 2; j <= nunk && empty < 0; ++j)
    if (good.nnz[j - 1] == 0 && j < nunk && good.nnz[j] > 0) empty = j;
  ASSERT_GT(empty, 0);
  const size_t counts = 72 + 24 * static_cast<size_t>(nref);  // first (nnz, ind) pair
  struct Damage {
    const char* what;
    std::function<void()> apply;
    const char* line;
  };
  const Damage damages[] = {
      {"info file cut short", [] { patch("sparse_info_cf.data", [](std::string& b) { b.resize(b.size() - 8); }); },
       "rejected: file lengths differ"},
      {"row outside 1..nrho",
       [] { patch("sparse_info_cf.data", [](std::string& b) { put<int32_t>(b, 32, 99); }); },
       "rejected: coordinates of ADO 1 outside 1..nrho"},
      {"elements out of column-major order",
       [&] {
         patch("sparse_info_cf.data", [&](std::string& b) {
           // the first two elements of ADO 1 exchanged
           const std::string e0 = b.substr(32, 8), e1 = b.substr(40, 8);
           b.replace(32, 8, e1);
           b.replace(40, 8, e0);
         });
       },
       "rejected: elements of ADO 1 not in column-major order"},
      {"counts that break the start chain",
       [&] {
         patch("sparse_index_cf.data", [&](std::string& b) {
           put<int32_t>(b, counts, get<int32_t>(b, counts) - 1);
         });
       },
       "rejected: start position of ADO 2 out of the chain"},
      {"an ADO with an uncoupled drawer holding an element",
       [&] {
         // one element moves from the next ADO into the empty one: counts,
         // chain, sum and order all hold
         patch("sparse_index_cf.data", [&](std::string& b) {
           const size_t at = counts + 12 * static_cast<size_t>(empty - 1);
           put<int32_t>(b, at, 1);
           put<int32_t>(b, at + 12, get<int32_t>(b, at + 12) - 1);
           put<int64_t>(b, at + 16, get<int64_t>(b, at + 16) + 1);
         });
       },
       "holds elements but has an uncoupled drawer"},
      {"header of another spin",
       [] { patch("sparse_index_cf.data", [](std::string& b) { put<int32_t>(b, 40, 2); }); },
       "prelude_cf_spa: <sparse_index_cf.data> incompatible with present job "},
      {"flags of another job",
       [] { patch("sparse_info_cf.data", [](std::string& b) { put<int32_t>(b, 8, 1); }); },
       "prelude_cf_spa: <sparse_info_cf.data> incompatible with present job "},
      {"reference count outside 1..nrho^2",
       [] { patch("sparse_index_cf.data", [](std::string& b) { put<int32_t>(b, 68, 0); }); },
       "prelude_cf_spa: error nnzcf_hsys read from <sparse_index_cf.data> "},
      {"reference of another Hamiltonian",
       [&] { patch("sparse_index_cf.data", [&](std::string& b) { put<int32_t>(b, 72, 2); }); },
       "prelude_cf_spa: incompatible <sparse_index_cf.data> "},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    dmg.apply();
    const std::string out = build_pattern(*s);
    EXPECT_NE(out.find(dmg.line), std::string::npos) << out;
    EXPECT_EQ(out.find("read successfully"), std::string::npos);
    EXPECT_EQ(cf_pattern(*s), good);
    // rewritten whole: the next build takes it
    EXPECT_NE(build_pattern(*s).find("read successfully"), std::string::npos);
    EXPECT_EQ(cf_pattern(*s), good);
  }
  // Only one file of the pair: computed afresh without a cache line.
  std::filesystem::remove("sparse_info_cf.data");
  const std::string lone = build_pattern(*s);
  EXPECT_EQ(lone.find("sparse_index_cf.data> and"), std::string::npos);
  EXPECT_EQ(cf_pattern(*s), good);
  free_cf_pattern(s->sparsemod);
}

// The sparse pair product and a whole frequency solve give the same bits on
// one thread and on several.
TEST(CorrfuncSparseThreads, OneAndSeveralThreadsGiveTheSameBits) {
  ScratchDir dir;
  auto s = state_from_deck(anderson_deck(3, "lsparse = T"), 3);
  stationary_solve(*s, 1e-10);
  const int32_t keep = s->matmod_omp.nthreads_omp;
  std::vector<std::vector<double>> products, solutions;
  for (int32_t nt : {1, 3}) {
    s->matmod_omp.nthreads_omp = nt;
    omp_set_num_threads(nt);
    ReportCapture quiet;
    cf_set_up(*s, true, 0.4);
    heom::Generator g;
    corrfunc_hamiltonian(*s, "test");
    corrfunc_generator(*s, g);
    CorrProduct p(*s, g, -0.3, 0.3);
    if (nt > 1) {
      // the several threads are really used: the product's region and the
      // solve's team (a vector longer than one block)
      EXPECT_GT(s->heom_op->threads_run(), 1);
      EXPECT_GT(p.size(), vec_min_block);
    }
    std::mt19937_64 rng(7);
    std::normal_distribution<double> nd;
    std::vector<double> x(static_cast<size_t>(p.size())), y(x.size());
    for (double& v : x) v = nd(rng);
    p.apply(x.data(), y.data());
    products.push_back(y);
    Z2 xh, xa;
    xh.allocate(s->info1.nrho, s->info1.nrho);
    xa.allocate(s->info1.nrho, s->info1.nrho);
    solve_cf_tfqmr(*s, 2, 2, xh, xa);
    const auto& q = s->corrfuncmod.qmrvecs_cf;
    solutions.emplace_back(q.data(), q.data() + p.size());
    free_cf(*s);
  }
  s->matmod_omp.nthreads_omp = keep;
  omp_set_num_threads(keep);
  EXPECT_TRUE(products[0] == products[1]);
  EXPECT_TRUE(solutions[0] == solutions[1]);
}

}  // namespace
}  // namespace tirk
