// The system Hamiltonian hs of the impurity (internal frequency units: every
// deck energy divided by hbar), built by calchs from the Hamiltonian file,
// the term list of the deck, the Hubbard model or one fixed small model
// chosen by (nspin, norbs); each model has a builder of its own that adds
// its terms to hs, which the driver has cleared.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "io/namelist.hpp"
#include "module/state.hpp"

namespace tirk {

// rho1 is read only by the Hartree-Fock mean field of the Hubbard model, and
// not under lfixhs: the one build then takes the mean field of the model
// start (system/model_start.hpp), whatever the caller passes.
void calchs(State& s, const Z2& rho1);
// The line after a solver's refusal of lhf: what the refusal means for the
// run and the way on (without lhubbard no mean field is built, yet the key
// still makes the solvers refuse).  frozen_ok: the solver takes a mean
// field frozen by lfixhs.
std::string hf_refusal_advice(const State& s, bool frozen_ok);
// "ham_sys.data": nrho, then Re(hs) in deck energy units, row by row.
void outputhamsys(State& s);

// Model builders (hs cleared by the driver).
void genhs(State& s);                          // term list of the "hsys" block
void hamil_hubbard(State& s, const cplx* rho);  // Hubbard chain, any size
void hamil_level(State& s);                     // nspin 1, norbs 1: para2
void hamil_twolevel(State& s);                  // nspin 1, norbs 2: para3
void hamil_threelevel(State& s);                // nspin 1, norbs 3: sys3level
void hamil_anderson(State& s);                  // nspin 2, norbs 1: para1
void hamil_twoorb(State& s);                    // nspin 2, norbs 2: para4
void hamil_multiorb(State& s);                  // nspin 2, norbs 3, 4: para5

namespace hsdetail {
// Resets the listed engyqd fields to 0 and fixdot to true, then reads the
// group (keys named like the fields, plus fixdot); returns the reader, which
// knows the keys the deck gives.
Namelist read_model_group(State& s, std::string_view group,
                          std::initializer_list<std::pair<const char*, int>> fields);
// On the first build of hs: one line "calchs: warning! key <k> of group
// <group> is not used: <why> " for each of `keys` that the deck gives in the
// group, where a switch makes the model leave it out (a value the user set
// would otherwise vanish without a word).
void warn_unused(const State& s, const Namelist& nl, std::initializer_list<const char*> keys,
                 std::string_view why);
// The reason of the keys that need the spin operators.
inline constexpr std::string_view no_spin_ops = "lspin3d = F (group spin3d): the spin operators are not built";
// Spin operator S_k(j) as a Z2.
void sop(const State& s, int k, int j, Z2& out);
// Stops with "calchs: error! check Hermicity fails <which> " and the
// deviation when M is not Hermitian.
void hermiticity_guard(const Z2& M, int which);
// Exchange announcement of J_ij (value as read).
void announce_exchange(int i, int j, double jij);
}  // namespace hsdetail

}  // namespace tirk
