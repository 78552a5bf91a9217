// The right-hand side of the hierarchy in dense and in sparse storage, for
// an Anderson impurity (nrho 4) and a spinful two-orbital impurity (nrho
// 16) at ntier 3 and 4: time per evaluation (one RK4 step takes four) with
// 1 thread and with N threads (all cores unless --threads), and the memory
// of one ADO store in each storage (the sparse one with its pattern).
//
//   bench_sparse_rhs [--quick] [--threads N]
//
// The sparse pattern follows from the conservation of charge and spin of
// the impurity: each ADO holds only the blocks its drawers can reach.  The
// sparse sweep applies the couplings to each partner's coordinate list
// (an annihilator maps a stored element to at most one element), forms the
// ADO in a dense matrix and keeps its own pattern, so it saves memory, the
// work of empty ADOs and the products with the elements a partner lacks.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "sparse/sparse_state.hpp"
#include "sparse/store.hpp"
#include "td/calcderiv.hpp"
#include "td/calcderiv_spa.hpp"
#include "td/rk4.hpp"
#include "td/td_state.hpp"

namespace {

using tirk::cplx;
using tirk::State;

// norbs 1: an Anderson impurity (nrho 4, eight Pade poles); norbs 2: a
// two-orbital impurity (nrho 16, two poles).
std::string deck(int norbs, int ntier, bool sparse) {
  std::ostringstream d;
  d << "4\n" << ntier << (norbs == 1 ? "\n8\n1\n" : "\n2\n2\n") << "2\n2\n4.0 4.0\n"
    << (norbs == 1 ? "0.5 0.5" : "0.3 0.4 0.3 0.4") << "\n0.5 0.5\n0.3 0.3 -0.3 -0.3\n1.0\n0.01\n"
    << "&jobinfo psdjob = T lanahs = F" << (sparse ? " lsparse = T" : "") << " /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  if (norbs == 1)
    d << "&para1 eup = -0.6 edown = -1.2 uu = 2.0 /\n";
  else
    d << "&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 "
         "u12 = 0.5 t12 = 0.2 /\n";
  return d.str();
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median time of f over enough calls to span `span` seconds (at least reps).
template <class F>
double timed(F f, int reps, double span) {
  const double a = now();
  int w = 0;
  while (w < 2 || now() - a < span / 3) {
    f();
    ++w;
  }
  const int r = std::max(reps, std::min(501, static_cast<int>(span / ((now() - a) / w))) | 1);
  std::vector<double> t;
  for (int k = 0; k < r; ++k) {
    const double b = now();
    f();
    t.push_back(now() - b);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int ncores = std::min(omp_get_num_procs(), 128);
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc && std::atoi(argv[a + 1]) > 0) {
      ncores = std::min(std::atoi(argv[++a]), 128);
    } else {
      std::fprintf(stderr, "usage: bench_sparse_rhs [--quick] [--threads N]\n");
      return 2;
    }
  }
  // The sparse set-up writes its pattern cache into the working folder.
  char tmpl[] = "/tmp/bench-sparse-rhs-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) {
    std::fprintf(stderr, "bench_sparse_rhs: no scratch folder\n");
    return 1;
  }
  const int reps = quick ? 3 : 7;
  const double span = quick ? 0.1 : 0.5;
  std::printf("right-hand side, dense and sparse storage, 1 and %d threads\n", ncores);
  std::printf("%-5s %-6s %-7s %8s %10s %10s %10s %9s\n", "nrho", "ntier", "storage", "nunk", "store MB",
              "t1 [ms]", "tN [ms]", "filled");
  const int runs[][2] = {{1, 3}, {1, 4}, {2, 3}, {2, 4}};  // norbs, ntier
  for (const auto& run : runs) {
    const int norbs = run[0], ntier = run[1];
    const int nrho = norbs == 1 ? 4 : 16;
    {
      State s;
      {
        tirk::ReportCapture quiet;
        tirk::testing::build_state(s, deck(norbs, ntier, false));
        int32_t istat = 0;
        tirk::allocate_rk4(s, istat);
      }
      auto& m = s.matmod;
      std::mt19937_64 g(7);
      std::normal_distribution<double> nd;
      for (int64_t k = 0; k < m.rhotmp.size(); ++k) m.rhotmp.data()[k] = cplx(nd(g), nd(g));
      auto eval = [&](int nt) {
        s.matmod_omp.nthreads_omp = nt;
        tirk::ReportCapture quiet;
        tirk::calcderiv_omp(s, 0.5);
      };
      const double t1 = timed([&] { eval(1); }, reps, span);
      const double tn = timed([&] { eval(ncores); }, reps, span);
      std::printf("%-5d %-6d %-7s %8lld %10.1f %10.3f %10.3f %9.3f\n", nrho, ntier, "dense",
                  static_cast<long long>(s.info3.nunk), static_cast<double>(m.rho.size()) * 16.0 / 1048576.0,
                  t1 * 1e3, tn * 1e3, 1.0);
      std::fflush(stdout);
    }
    {
      std::unique_ptr<State> sp;
      {
        tirk::ReportCapture quiet;
        sp = tirk::testing::sparse_state(deck(norbs, ntier, true));
        int32_t istat = 0;
        tirk::allocate_rk4(*sp, istat);
      }
      State& s = *sp;
      auto& p = s.sparsemod;
      std::mt19937_64 g(7);
      std::normal_distribution<double> nd;
      for (int64_t k = 0; k < p.lunk_spa; ++k) p.rhotmp_spa.data()[k] = cplx(nd(g), nd(g));
      auto eval = [&](int nt) {
        s.matmod_omp.nthreads_omp = nt;
        tirk::ReportCapture quiet;
        tirk::calcderiv_spa_omp(s, 0.5);
      };
      const double t1 = timed([&] { eval(1); }, reps, span);
      const double tn = timed([&] { eval(ncores); }, reps, span);
      const double full = static_cast<double>(s.info3.nunk) * nrho * nrho;
      std::printf("%-5d %-6d %-7s %8lld %10.1f %10.3f %10.3f %9.3f\n", nrho, ntier, "sparse",
                  static_cast<long long>(s.info3.nunk),
                  static_cast<double>(p.lunk_spa) * 16.0 / 1048576.0 + tirk::pattern_megabytes(s), t1 * 1e3,
                  tn * 1e3, static_cast<double>(p.lunk_spa) / full);
      std::fflush(stdout);
    }
  }
  std::printf("store MB: one ADO store (an RK4 step holds four); sparse with its pattern. "
              "filled: stored elements / nrho^2 nunk\n");
  std::error_code ec;
  std::filesystem::current_path("/tmp", ec);
  std::filesystem::remove_all(dir, ec);
  return 0;
}
