// The block-Jacobi solve in sparse storage: its sweep against the dense
// sweep on the pattern, the solved state against the dense TFQMR and dense
// Jacobi solves from any start (screenings included), its checkpoint
// "rho_spa.jac", its refusals, and whole runs through the binary.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "io/records.hpp"
#include "io/report.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/jacobi_dense.hpp"
#include "stationary/jacobi_sparse.hpp"
#include "stationary/sparse_problem.hpp"
#include "stationary/stat_state.hpp"
#include "support/file_limit.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/ivoutput.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::report_line;

// A spinless level between two leads (bias 0.5).
std::string level_deck(int ntier) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n6\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// An Anderson impurity between two leads under a bias of 0.6 (levels eup,
// edown, repulsion uu); `jobinfo` adds keys, `groups` whole groups.
std::string anderson_deck(int ntier, double eup, double edown, const std::string& jobinfo = "",
                          const std::string& groups = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n2\n2\n4.0 4.0\n0.4 0.4\n0.6 0.6\n0.3 0.3 -0.3 -0.3\n2.0\n0.01\n"
    << "&jobinfo psdjob = T " << jobinfo << " /\n"
    << "&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n"
    << "&para1 eup = " << eup << " edown = " << edown << " uu = 2.0 /\n" << groups;
  return d.str();
}

std::string sparse(const std::string& deck) {
  return std::regex_replace(deck, std::regex("psdjob = T"), "psdjob = T lsparse = T",
                            std::regex_constants::format_first_only);
}

const char* const kOmit = "&omitado lomit = T dfact_omit = 0.05 /\n";

struct Values {
  std::vector<double> currents, occupations;
};

Values values(State& s) {
  const auto o = testing::observe(s);
  return {{o.j11, o.j21, o.j12, o.j22}, {o.nup, o.ndn}};
}

void expect_same(const Values& a, const Values& b, const std::string& what) {
  for (size_t k = 0; k < b.currents.size(); ++k)
    EXPECT_LE(std::abs(a.currents[k] - b.currents[k]), 1e-9 * std::abs(b.currents[k]) + 1e-14)
        << what << " current " << k << ": " << a.currents[k] << " vs " << b.currents[k];
  for (size_t k = 0; k < b.occupations.size(); ++k)
    EXPECT_LE(std::abs(a.occupations[k] - b.occupations[k]), 1e-10)
        << what << " occupation " << k << ": " << a.occupations[k] << " vs " << b.occupations[k];
}

std::vector<cplx> random_values(int64_t size, uint64_t seed, double scale) {
  std::vector<cplx> x(static_cast<size_t>(size));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  for (auto& v : x) v = cplx(u(g), u(g));
  return x;
}

SolveResult jacobi_solve(State& s, double crit) {
  s.converge.maxit0 = 40000;
  s.converge.crit = crit;
  ReportCapture quiet;
  int32_t ierr = -1;
  JacobiWork w = allocate_jacobi(s, ierr);
  const SolveResult r = s.jobinfo.lsparse ? solve_jacobi_sparse(s, w) : solve_jacobi_dense(s, w);
  free_jacobi(s, w);
  return r;
}

// The sparse sweep is the dense sweep with every right-hand side and every
// result cut to the ADO's pattern; the patterns of the store are closed
// under the commutator, so on an argument that lives on the pattern the
// sparse sweep gives the dense sweep's values there.  One thread or three:
// the same bits.
TEST(JacobiSparseSweep, IsTheDenseSweepOnThePattern) {
  const std::string decks[] = {level_deck(3), anderson_deck(3, -0.7, -0.3),
                               anderson_deck(4, -0.7, -0.3, "", kOmit),
                               anderson_deck(3, -1.0, -1.0, "lscreen = T")};
  for (const auto& deck : decks) {
    SCOPED_TRACE(deck);
    testing::ScratchDir dir;
    auto s = testing::state_from_deck(sparse(deck));
    auto d = testing::state_from_deck(deck);
    ASSERT_TRUE(s->jobinfo.lsparse);
    ASSERT_EQ(s->info3.nunk, d->info3.nunk);
    {
      ReportCapture quiet;
      prelude_jacobi(*s);
      prelude_jacobi(*d);
    }
    const int64_t lunk = s->sparsemod.lunk_spa;
    const std::vector<cplx> x = random_values(lunk, 3, 1.0);
    // the same argument densely (zero outside the patterns)
    const SparseAdosC xs = store_view(*s, x.data());
    const int64_t nn = static_cast<int64_t>(xs.n) * xs.n;
    std::vector<cplx> xd(static_cast<size_t>(nn * xs.nunk)), yd(xd.size());
    for (int64_t p = 1; p <= xs.nunk; ++p) xs.expand(p, xd.data() + (p - 1) * nn);
    calc_ax_jacobi_omp(*d, d->info1.nrho, xd.data(), yd.data());
    std::vector<cplx> want(static_cast<size_t>(lunk));
    for (int64_t p = 1; p <= xs.nunk; ++p) xs.gather(p, yd.data() + (p - 1) * nn, want.data());

    std::vector<cplx> bits[2];
    const int threads[2] = {1, 3};
    for (int k = 0; k < 2; ++k) {
      s->matmod_omp.nthreads_omp = threads[k];
      bits[k].assign(static_cast<size_t>(lunk + 1), cplx(7.0, -7.0));
      ReportCapture quiet;
      calc_ax_jacobi_spa_omp(*s, lunk, x.data(), bits[k].data());
    }
    double diff = 0.0, big = 0.0;
    for (int64_t k = 0; k < lunk; ++k) {
      diff = std::max(diff, std::abs(bits[0][static_cast<size_t>(k)] - want[static_cast<size_t>(k)]));
      big = std::max(big, std::abs(want[static_cast<size_t>(k)]));
    }
    EXPECT_LT(diff, 1e-12 * big) << diff;
    // the entry after the store is left alone
    EXPECT_EQ(bits[0][static_cast<size_t>(lunk)], cplx(7.0, -7.0));
    EXPECT_EQ(std::memcmp(bits[0].data(), bits[1].data(), bits[0].size() * sizeof(cplx)), 0);
    s->matmod_omp.nthreads_omp = 2;
  }
}

TEST(JacobiSparseSweep, RefusesAWrongLengthADenseRunAndAMissingSetUp) {
  testing::ScratchDir dir;
  auto s = testing::state_from_deck(sparse(level_deck(2)));
  const int64_t lunk = s->sparsemod.lunk_spa;
  std::vector<cplx> x(static_cast<size_t>(lunk + 1)), y(x.size());
  EXPECT_NE(testing::stop_report([&] { calc_ax_jacobi_spa_omp(*s, lunk, x.data(), y.data()); })
                .find("calc_ax_jacobi_spa_omp called before prelude_jacobi"),
            std::string::npos);
  {
    ReportCapture quiet;
    prelude_jacobi(*s);
  }
  EXPECT_EQ(testing::stop_report([&] { calc_ax_jacobi_spa_omp(*s, lunk + 1, x.data(), y.data()); }),
            report_line(true, "calc_ax_jacobi_spa_omp: error dimension, ldim != lunk_spa ", lunk + 1, lunk));
  s->jobinfo.lsparse = false;
  EXPECT_EQ(testing::stop_report([&] { calc_ax_jacobi_spa_omp(*s, lunk, x.data(), y.data()); }),
            report_line(true, "calc_ax_jacobi_spa_omp: error entry, lsparse = ", false));
}

// The sparse Jacobi solve reaches the dense TFQMR and dense Jacobi states:
// currents to 1e-9 relative, occupations to 1e-10, at crit 1e-12, from the
// initial state and from random values in every ADO (ADO 1 included, so
// the start is not even normalised: the trace row sets it).
TEST(JacobiSparseSolve, SameCurrentsAndOccupationsAsTheDenseSolvesFromAnyStart) {
  struct Case {
    const char* what;
    std::string deck;
  };
  const Case cases[] = {
      {"level ntier 3", level_deck(3)},
      {"level ntier 4", level_deck(4)},
      {"zeeman-split Anderson", anderson_deck(3, -0.7, -0.3)},
      {"particle-hole symmetric Anderson", anderson_deck(3, -1.0, -1.0)},
      {"zeeman lomit ntier 4", anderson_deck(4, -0.7, -0.3, "", kOmit)},
      {"zeeman lscreen", anderson_deck(3, -0.7, -0.3, "lscreen = T")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    auto ref = testing::state_from_deck(c.deck);
    testing::stationary_solve(*ref, 1e-12);
    const Values want = values(*ref);
    {
      auto dj = testing::state_from_deck(c.deck);
      const SolveResult r = jacobi_solve(*dj, 1e-12);
      EXPECT_EQ(r.info, SolveInfo::converged);
      expect_same(values(*dj), want, "dense Jacobi");
    }
    for (const bool random : {false, true}) {
      SCOPED_TRACE(random ? "random start" : "initial state");
      auto s = testing::state_from_deck(sparse(c.deck));
      if (random) {
        const std::vector<cplx> r = random_values(s->sparsemod.lunk_spa, 9, 0.3);
        std::copy(r.begin(), r.end(), s->sparsemod.rho_spa.data());
      }
      const SolveResult r = jacobi_solve(*s, 1e-12);
      EXPECT_EQ(r.info, SolveInfo::converged) << r.iterations << " " << r.error;
      EXPECT_LE(r.error, 1e-12);
      expect_same(values(*s), want, "sparse Jacobi");
    }
  }
}

// "rho_spa.jac": the stored values of every ADO after the head, read
// through the pattern of the store.
std::vector<cplx> read_sparse_checkpoint(const fs::path& file, const State& s) {
  StreamReader r(file.string());
  int32_t h[5];
  int64_t nunk = 0;
  r.read(h[0], h[1], h[2], h[3], h[4], nunk);
  EXPECT_EQ(h[0], s.info1.norbs);
  EXPECT_EQ(h[1], s.info1.nspin);
  EXPECT_EQ(h[2], s.info1.ncor);
  EXPECT_EQ(h[3], s.info1.ntier);
  EXPECT_EQ(h[4], s.info1.nalf);
  EXPECT_EQ(nunk, s.info3.nunk);
  std::vector<cplx> v(static_cast<size_t>(s.sparsemod.lunk_spa));
  std::span<cplx> all(v.data(), v.size());
  r.read(all);
  EXPECT_TRUE(r.at_end());
  return v;
}

TEST(JacobiSparseCheckpoint, StopFileEndsTheSolveWithAUsableCheckpoint) {
  testing::ScratchDir dir;
  const std::string deck = sparse(anderson_deck(3, -0.7, -0.3));
  auto s = testing::state_from_deck(deck);
  testing::write_file("stopst", "");
  s->converge.maxit0 = 40000;
  s->converge.crit = 1e-12;
  ReportCapture cap;
  int32_t ierr = -1;
  JacobiWork w = allocate_jacobi(*s, ierr);
  const SolveResult r = solve_jacobi_sparse(*s, w);
  const std::string out = cap.str();
  EXPECT_EQ(r.info, SolveInfo::stopped);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_NE(out.find(report_line(false, "solve_jacobi: file stopst detected, exit from JACOBI solver") +
                     report_line(false, "solve_jacobi: JACOBI stopped after", 0, " iterations")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n solve_jacobi: final norm "), std::string::npos);
  EXPECT_NE(out.find(" IVOUTPUT "), std::string::npos);
  // The checkpoint is the iterate after one sweep (its residual beat the
  // start's), which the store also holds now; ADO 1 of unit trace.
  ASSERT_TRUE(fs::exists("rho_spa.jac"));
  EXPECT_TRUE(testing::temporaries_in().empty());
  const std::vector<cplx> saved = read_sparse_checkpoint("rho_spa.jac", *s);
  EXPECT_EQ(std::memcmp(saved.data(), s->sparsemod.rho_spa.data(), saved.size() * sizeof(cplx)), 0);
  const SparseAdosC v = store_view(*s, saved.data());
  cplx tr(0.0, 0.0);
  for (int64_t k = v.start(1); k < v.start(1) + v.count(1); ++k)
    if (v.irow[k] == v.icol[k]) tr += v.val[k];
  EXPECT_NEAR(std::abs(tr - 1.0), 0.0, 1e-14);
  free_jacobi(*s, w);

  // From it the solve goes on to the criterion.
  fs::remove("stopst");
  const SolveResult again = jacobi_solve(*s, 1e-12);
  EXPECT_EQ(again.info, SolveInfo::converged);
  auto ref = testing::state_from_deck(anderson_deck(3, -0.7, -0.3));
  testing::stationary_solve(*ref, 1e-12);
  expect_same(values(*s), values(*ref), "continued");
}

TEST(JacobiSparseCheckpoint, FailedWriteKeepsThePreviousFile) {
  testing::ScratchDir dir;
  auto s = testing::state_from_deck(sparse(anderson_deck(3, -0.7, -0.3)));
  const int64_t lunk = s->sparsemod.lunk_spa;
  const std::vector<cplx> first = random_values(lunk, 1, 1.0), second = random_values(lunk, 2, 1.0);
  {
    ReportCapture quiet;
    write_sparse_jacobi_checkpoint(*s, first.data());
  }
  const std::string before = testing::read_file("rho_spa.jac");
  ASSERT_EQ(static_cast<int64_t>(before.size()), 28 + 16 * lunk);
  ReportCapture cap;
  {
    testing::FileSizeLimit limit(before.size() / 2);
    write_sparse_jacobi_checkpoint(*s, second.data());  // no stop
  }
  EXPECT_NE(cap.str().find("solve_jacobi: warning! checkpoint <rho_spa.jac> not written, the previous file is kept"),
            std::string::npos)
      << cap.str();
  EXPECT_EQ(testing::read_file("rho_spa.jac"), before);
  EXPECT_TRUE(testing::temporaries_in().empty());
}

// ------------------------------------------------------------ whole runs

std::string example(const std::string& name) {
  return testing::read_file(fs::path(TIRK_SOURCE_DIR) / "examples" / name);
}

std::string replace(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

using testing::ivoutput;

bool has_line(const std::string& out, const std::string& start) {
  return ("\n" + out).find("\n" + start) != std::string::npos;
}

const char* const kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

TEST(JacobiSparseRun, ExampleDeckGivesTheDenseTfqmrSteadyStateAndAStopFileAUsableCheckpoint) {
  const std::string jac = replace(example("anderson_sparse_jacobi.in"), "crit = 1e-10", "crit = 1e-12");
  const std::string qmr = replace(replace(jac, "methodss = 4", "methodss = 2"), "lsparse = T", "lsparse = F");
  const auto rq = testing::run_program(TIRK_BINARY, qmr, false, kEnv);
  const auto rj = testing::run_program(TIRK_BINARY, jac, false, kEnv);
  ASSERT_EQ(rq.status, 0) << rq.out;
  ASSERT_EQ(rj.status, 0) << rj.out;
  EXPECT_TRUE(has_line(rj.out, " calc_ax_jacobi_spa_omp: first entry")) << rj.out;
  EXPECT_TRUE(has_line(rj.out, " solve_jacobi: JACOBI converged after")) << rj.out;
  const auto vq = ivoutput(rq.out), vj = ivoutput(rj.out);
  ASSERT_EQ(vq.size(), vj.size());
  ASSERT_GE(vq.size(), 4u) << rq.out;
  // the first number counts the solver's own steps
  for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vj[k], vq[k], 1e-8 * std::abs(vq[k]) + 1e-12) << k;
  EXPECT_TRUE(fs::exists(rj.dir / "rho_spa.jac"));
  EXPECT_TRUE(fs::exists(rj.dir / "rho_spa.st"));

  // A stop file ends the sweeps at their first test, above crit: status 2,
  // and the checkpoint is a sparse saved state from which a run (init 3,
  // the pattern files of the first run beside it) goes on.
  const auto rs = testing::run_program(TIRK_BINARY, jac, false, kEnv, {{"stopst", ""}});
  EXPECT_EQ(rs.status, 2) << rs.out;
  EXPECT_TRUE(has_line(rs.out, " solve_jacobi: file stopst detected, exit from JACOBI solver")) << rs.out;
  EXPECT_TRUE(has_line(rs.out, " solve_jacobi: JACOBI stopped after")) << rs.out;
  ASSERT_TRUE(fs::exists(rs.dir / "rho_spa.jac"));
  std::vector<std::pair<std::string, std::string>> files = {
      {"rho_spa.sav", testing::read_file(rs.dir / "rho_spa.jac")}};
  for (const char* f : {"sparse_index.data", "sparse_info.data"})
    if (fs::exists(rs.dir / f)) files.push_back({f, testing::read_file(rs.dir / f)});
  const auto rc = testing::run_program(TIRK_BINARY, replace(jac, "2                       ! init", "3                       ! init"),
                                       false, kEnv, files);
  EXPECT_EQ(rc.status, 0) << rc.out;
  EXPECT_TRUE(has_line(rc.out, " solve_jacobi: JACOBI converged after")) << rc.out;
  const auto vc = ivoutput(rc.out);
  ASSERT_EQ(vc.size(), vq.size());
  for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vc[k], vq[k], 1e-8 * std::abs(vq[k]) + 1e-12) << k;
}

// Two spinful orbitals with hopping and an off-diagonal coupling matrix
// (nrho 16), three PFD poles, screened bath modes: a hierarchy small enough
// that the sweep runs on one thread, whose block solves (products with the
// Liouvillian's eigenvectors, themselves from a library diagonalisation)
// then met a threaded library.  `jobinfo` adds the storage keys.
std::string two_orbitals(const std::string& jobinfo) {
  return "2\n2\n3\n2\n2\n2\n4.0 4.0\n0.3 0.4 0.3 0.4\n0.5 0.5\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
         "&jobinfo psdjob = F pfdjob = T " + jobinfo + " /\n"
         "&bathcorr offcor = T /\n&coupling readcp = T readmat = T /\n0.3 0.1\n0.1 0.4\n0.3 0.1\n0.1 0.4\n"
         "&para4 e1up = -1.42 e1down = -1.42 e2up = -1.43 e2down = -1.43 uu1 = 0.51 uu2 = 2.05 "
         "u12 = 0.36 t12 = 0.1 /\n"
         "&method methodss = 4 /\n&converge crit = 1e-9, maxit0 = 2000 /\n&field fieldtype = 0 /\n"
         "0.0 0.0 0.0 0.0\n";
}

// The solve's part of a report: from its first line to the line before its
// time (every sweep, the residuals, the final norm and the steady-state
// results).
std::string solve_lines(const std::string& out) {
  const size_t a = out.find(" solve_jacobi: entering solve_jacobi");
  const size_t e = out.find(" solve_jacobi: leaving solve_jacobi");
  if (a == std::string::npos || e == std::string::npos || e < a) return "";
  return out.substr(a, e - a);
}

// The first line where b differs from a, both shown.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(ia, la)), hb = static_cast<bool>(std::getline(ib, lb));
    if (!ha && !hb) return "";
    if (ha != hb || la != lb)
      return "solve line " + std::to_string(n) + ":\n  " + (ha ? la : "(none)") + "\n  " + (hb ? lb : "(none)");
  }
}

TEST(JacobiRunThreads, AnyThreadCountGivesTheSameBitsInSparseAndDenseStorage) {
  const struct {
    const char* what;
    std::string deck;
    std::vector<int> threads;
    const char* checkpoint;
    const char* state;
  } cases[] = {
      {"sparse", two_orbitals("lsparse = T lscreen = T"), {1, 2, 4, 8}, "rho_spa.jac", "rho_spa.st"},
      {"dense", two_orbitals("lscreen = T"), {1, 4}, "variables.jac", "variables.st"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string lines, jac, st;
    for (const int nt : c.threads) {
      SCOPED_TRACE(nt);
      const auto r = testing::run_program(TIRK_BINARY, c.deck, false,
                                          "OMP_NUM_THREADS=" + std::to_string(nt) + " OMP_WAIT_POLICY=passive");
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_TRUE(has_line(r.out, " solve_jacobi: JACOBI converged after")) << r.out;
      const std::string l = solve_lines(r.out);
      ASSERT_NE(l.find(" IVOUTPUT "), std::string::npos) << r.out;
      if (lines.empty()) {
        lines = l;
        jac = testing::read_file(r.dir / c.checkpoint);
        st = testing::read_file(r.dir / c.state);
        ASSERT_FALSE(jac.empty());
        ASSERT_FALSE(st.empty());
        continue;
      }
      EXPECT_TRUE(l == lines) << first_difference(lines, l);
      EXPECT_TRUE(testing::read_file(r.dir / c.checkpoint) == jac) << c.checkpoint;
      EXPECT_TRUE(testing::read_file(r.dir / c.state) == st) << c.state;
    }
  }
}

// The modes the Jacobi solver does not serve are refused before any solve,
// in sparse storage as in dense.
TEST(JacobiSparseRun, RefusedModesEndWithTheirLines) {
  const std::string jac = example("anderson_sparse_jacobi.in");
  struct Case {
    const char* what;
    std::string deck, line;
  } cases[] = {
      {"lfilter", jac + "&filter lfilter = T nfilter_count = 1 nfilter_long = 1 /\n",
       " main: error! for lfilter=T, only methodss=2 available now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = testing::run_program(TIRK_BINARY, c.deck, false, kEnv);
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    EXPECT_FALSE(has_line(r.out, " solve_jacobi: entering solve_jacobi")) << r.out;
  }
}

}  // namespace
}  // namespace tirk
