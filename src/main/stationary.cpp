#include "main/stationary.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/checks.hpp"
#include "hierarchy/initialize.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "main/savestate.hpp"
#include "reservoir/corrcheck.hpp"
#include "sparse/checks.hpp"
#include "sparse/storage.hpp"
#include "stationary/bicg_product.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "system/opfiles.hpp"
#include "td/physical_range.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// What follows a solve, decided here alone from its result: a state above
// crit lets the run go on and end with status 2.  The solvers hand on their
// best iterate (true residual) when the last was worse, or the start when no
// iterate beat it; then nothing replaces the saved states of earlier runs.
// One line says which.
void conclude(State& s, const SolveResult& r) {
  if (r.within_crit()) return;
  s.mainvars.unconverged = true;
  report().blank();
  report().warn("main: warning! the stationary solve ended above crit: residual, crit ", r.error, r.crit);
  if (r.kept == KeptState::start) {
    s.mainvars.keep_saved = true;
    report().warn("main: no iterate beat the start: the start is kept, the saved states are not replaced ");
  } else if (r.kept == KeptState::best) {
    report().warn("main: the best iterate of the solve is kept and saved ");
  }
  report().warn("main: the run ends with exit status 2 ");
}

// The stationary solvers by methodss.  Each entry builds its operator,
// settings and workspace from the run's state, solves, leaves the state it
// reached in the store and returns the result.  A new solver is one file in
// stationary/ with such an entry, and one line in this table.
struct StationarySolver {
  int32_t methodss;
  SolveResult (*solve)(State&);
  const char* cpu_line = nullptr;  // the CPU time of the solve, after its outcome
};
constexpr StationarySolver stationary_solvers[] = {
    // refuses sparse storage, the adiabatic mode and a mean field rebuilt
    // from the state, each with its line; ends on the limit, stopst or a
    // breakdown
    {0, solve_bicg_dense},
    {2, solve_tfqmr_job, "main: CPU time for TFQMR solver "},
    // refuses the adiabatic mode, lssp, the heat bath, Hartree-Fock and the
    // terminal-tier truncation
    {4, solve_jacobi_job},
};

void solve(State& s) {
  const int32_t methodss = s.method.methodss;
  for (const StationarySolver& k : stationary_solvers) {
    if (k.methodss != methodss) continue;
    const double c0 = cpu_time();
    conclude(s, k.solve(s));
    if (k.cpu_line) {
      report().blank();
      report().w(k.cpu_line, cpu_time() - c0);
      report().flush();
    }
    return;
  }
  report().blank();
  report().w("tirk: error! unknown steady-state option, methodss = ", methodss);
  stop_run();
}

}  // namespace

void read_converge_group(State& s) {
  s.converge = Converge{};
  Namelist nl("converge");
  nl.key("maxit0", s.converge.maxit0).key("crit", s.converge.crit).key("ltrend", s.converge.ltrend);
  nl.read(s.deck);
  auto& rep = report();
  // At most one cycle gives the iteration no step to take, and a criterion
  // that is not positive can never be met.
  if (s.converge.maxit0 <= 1) {
    rep.blank();
    rep.w("main: error! maxit0 must be at least 2 in group converge, maxit0 = ", s.converge.maxit0);
    stop_run();
  }
  if (!(s.converge.crit > 0.0) || !std::isfinite(s.converge.crit)) {
    rep.blank();
    rep.w("main: error! crit must be positive and finite in group converge, crit = ", s.converge.crit);
    stop_run();
  }
  // Every stationary solver (TFQMR, BiCG, Jacobi) measures the residual of
  // the equations whose only right-hand side is the trace row, of norm 1:
  // crit is relative to it, and the zero state already has residual 1, so
  // a criterion of 1 or more accepts an error as large as the whole
  // right-hand side.
  if (s.converge.crit >= 1.0) {
    rep.blank();
    rep.w("main: error! crit must be below 1 in group converge (the zero state has residual 1), crit = ",
          s.converge.crit);
    stop_run();
  }
}

void read_converge(State& s) {
  read_converge_group(s);
  auto& rep = report();
  rep.blank();
  rep.w(" steady state parameters  ");
  rep.w(" maximal cycles allowed : ", s.converge.maxit0);
  rep.w(" convergence criteria   : ", s.converge.crit);
}

// A stationary state whose reduced density matrix is out of the physical
// range (a probability below 0, beyond the tolerance of the time
// evolution's check) is an artefact of the truncated hierarchy, not a
// result, however well the solve converged: say so on standard error, with
// what to change.  With the filter of the top tier on (lfilter), the
// couplings it drops are the usual cause.
void warn_physical_range(const State& s) {
  if (!s.matmod.amsori.allocated()) return;
  RangeCheck check(s);
  const RangeExcess r = check.measure(s.matmod.rhosys.data());
  if (!r.outside) return;
  auto& rep = report();
  rep.blank();
  rep.warn("main: warning! the stationary reduced density matrix leaves the physical range: smallest "
           "eigenvalue / trace ",
           r.eig_min);
  if (r.excess != 0.0) rep.warn("main: occupation / trace of orbital, spin ", r.occ, r.iorbs, r.ispin);
  if (s.filter.lfilter)
    rep.warn("main: the filter of the top tier (lfilter = T, nfilter_count = " +
             std::to_string(s.filter.nfilter_count) + ") drops couplings this state needs at ntier = " +
             std::to_string(s.info1.ntier) + ": raise ntier, or leave the filter off (lfilter = F) ");
  else
    rep.warn("main: the hierarchy is truncated too low for this coupling, or a lead's pole expansion is off (a "
             "warning above): raise ntier, or check the poles ");
  rep.flush();
}

void print_rsdm(State& s, const char* title) {
  auto& m = s.matmod;
  auto& rep = report();
  // From rhosys, which every storage mode keeps as the reduced density
  // matrix (refreshed: the eigen-analysis may have replaced ADO 1).
  refresh_rhosys(s);
  calc_rsdm(s, m.rhosys.data(), s.info1.nrho, s.info1.norbs, s.info1.nspin, m.rsdm);
  rep.blank();
  rep.w(title);
  std::vector<double> work(static_cast<size_t>(s.info1.norbs) * s.info1.norbs);
  for (int32_t k = 1; k <= s.info1.nspin; ++k) {
    rep.w("tirk: ispin = ", k);
    cmatout(s.info1.norbs, s.info1.norbs, m.rsdm.ptr(1, 1, k), work.data());
  }
}

void stationary_block(State& s) {
  auto& rep = report();
  auto& m = s.matmod;
  const int32_t igs = s.flagflow.igroundsteady;
  const bool runs = igs <= 1 && !(s.mainvars.init == 0 && s.resume.icont == 1);
  if (runs) {
    read_converge(s);
    solve(s);
    rep.blank();
    rep.w(igs == 0 ? "  equilibrium reduce density matrix rho " : " steady-state reduce density matrix rho ");
    refresh_rhosys(s);
    std::vector<double> work(static_cast<size_t>(s.info1.nrho) * s.info1.nrho);
    cmatout(s.info1.nrho, s.info1.nrho, m.rhosys.data(), work.data());
    checkrho(s);
    warn_physical_range(s);
    // with the start kept the saved states of earlier runs stay
    const bool save = !s.mainvars.keep_saved;
    if (s.jobinfo.lsparse) {
      if (save) write_state_sparse(s, igs == 0 ? "rho_spa.gr" : "rho_spa.st");
    } else {
      if (s.debug.lchksparse) checkado(s);
      if (save) write_state_dense(s, igs == 0 ? "variables.gr" : "variables.st");
    }
  }
  if (m.lhf) print_rsdm(s, "tirk: rsdm before time evolution ");
  if (s.debug.loutput) {
    outputhamsys(s);
    outputcorr(s);
    outputams_fermion(s);
    if (s.flagflow.itdprop == 0) outputnnz(s);
    rep.blank();
    rep.w("main: output to files finished");
    rep.blank();
  }
}

}  // namespace tirk
