// Correlation and spectral functions of one impurity orbital and spin,
// computed from the state of the whole hierarchy at the end of the run.
//
// A correlation function starts from an odd operator B (the annihilation
// operator a of the orbital, or its conjugate a^H) applied to every ADO and
// follows the hierarchy's generator in its anticommutator form.  The start
// B rho is carried as a pair of sets with the Hermitian pair structure of
// the store, h = B rho + rho B^H and a = -i (B rho - rho B^H), so that
// B rho = (h + i a) / 2 (heom/corrfunc_policy.hpp).
//
// Frequency mode: two linear solves (L +- i w) X = -B rho at one frequency
// give the lesser and greater parts of the spectral function, the retarded
// Green's function, the interaction self-energy and the current spectra of
// the leads ("CORRFUNC_" lines).  Time mode: the pairs propagated by RK4,
// one row per step on standard output and "dos.data", with the checkpoint
// "TAPE.resume_cf" and the stop file "stopcf".
#pragma once

#include <cstdint>
#include <memory>

#include "assembly/job_operator.hpp"
#include "module/state.hpp"
#include "stationary/solve_result.hpp"
#include "utility/real_operator.hpp"

namespace tirk {

// Group resumedos (time mode): icont_cf, lresume_cf, nresume_cf; a
// non-positive checkpoint interval with lresume_cf is refused.  The read
// before the run (before_run) also names the keys lresume_cf = F leaves
// out, and refuses a continuation whose tape is missing or unreadable.
void read_resumedos(State& s, bool before_run = false);

// Stops the run when "TAPE.resume_cf" is missing or cannot be read.
void check_resume_cf_tape();

// Group dos as read: the limits of the mode it asks for, each refused with
// one line naming its key (status 1) before any file of the job is opened.
// Time mode: dt_dos positive and finite, tmax_dos finite and at least one
// step, at most cf_max_steps steps.  Frequency mode: maxit_dos at least 2,
// crit_dos positive and finite.
inline constexpr int64_t cf_max_steps = 100000000;
void check_dos(const State& s);
void check_dos_steps(const State& s);

// The job (group dos already read into corrfuncmod).  A frequency solve
// that ends above crit_dos makes the run end with exit status 2
// (conclude_cf).
void corrfunc(State& s);

// The correlation-function product as a solver sees it: real vectors of
// size() = 4 nrho^2 nunk (dense storage) or 4 lunkcf_spa (sparse storage,
// on the correlation functions' pattern), the h set in the first half and
// the a set in the second, each complex number as two reals.  Built in
// serial code from the generator g (H and lead shifts) and the frequency
// term: wh xa added to the h result and wa xh to the a result; apply() may
// then be called from serial code or by every thread of a team together.
class CorrProduct final : public RealOperator {
 public:
  CorrProduct(State& s, const heom::Generator& g, double wh, double wa);
  int64_t size() const override { return sparse_ ? 4 * lunk_ : 4 * nn_ * nunk_; }
  void apply(const double* x, double* y) override;
  bool team() const override { return true; }

 private:
  State& s_;
  std::shared_ptr<heom::Operator> op_;
  heom::Generator g_;
  double wh_, wa_;
  int64_t nn_, nunk_;
  bool sparse_;
  int64_t lunk_;
};

// The generator of the correlation functions: H' = hs + dhs as they are,
// and the lead shifts of the state's time: at infinite time with
// igroundsteady = 1, at tnow with igroundsteady = 2, none with 0.
void corrfunc_generator(const State& s, heom::Generator& g);

// Hamiltonian of the job: hs from ADO 1 of the state, dhs by igroundsteady
// (0: none; 1: at infinite time; 2: at tnow, the time of the state).
void corrfunc_hamiltonian(State& s, const char* who);

// Eigen-data of the commutator with H' = hs + dhs for the terminal-tier
// truncation (ltrun_der): the virtual pairs of the tier above the last.
void prelude_cf_trun(State& s);

// One frequency solve: B from a (isgnb = 2) or a^H (isgnb = 1) applied to
// the state, frequency sign +i w (isgnw = 1) or -i w (isgnw = 2).  Returns
// in x1h, x1a (nrho x nrho) ADO 1 of the solution pair.  In sparse storage
// (solve_cf_tfqmr_spa) every solution is kept in "rho1_spa_cf.sav" (B from
// a^H) or "rho2_spa_cf.sav" (B from a): int64 n = 4 lunkcf_spa, then the n
// reals of the pair (stream file, replaced only once complete), and with
// lread_dos a file of the same length starts the next solve.  Returns how
// the solve ended: error the true residual of the solution handed on, crit
// crit_dos, kept which state that is; the solve decides nothing.
SolveResult solve_cf_tfqmr(State& s, int32_t isgnb, int32_t isgnw, Z2& x1h, Z2& x1a);
// What follows a frequency solve, decided from its result alone: above
// crit_dos a warning and mainvars.unconverged (the run goes on to its report
// and files, then ends with exit status 2).
void conclude_cf(State& s, const SolveResult& r);

// Time mode: the start pairs (and the checkpoint with icont_cf = 1), then
// RK4 steps to tmax_dos, one row per step.
void initialize_cf(State& s, double& t);
void corrfunc_time(State& s);
// The checkpoint "TAPE.resume_cf": iop 2 writes it at time t, iop 1 reads
// it and returns its time.
void resume_cf(State& s, double& t, int32_t iop);

// Allocation and release of the job's arrays.
void allocate_cf(State& s);
void free_cf(State& s);

}  // namespace tirk
