// Observables of the reduced density matrix (ADO 1) and of the tier-2 ADOs:
// lead currents, energies, occupations and the single-particle density
// matrix.  They run at every time step and every solver report: they work
// in their own matrices (tmpmatmod.obs) and the operator-product scratch,
// allocate nothing once those exist, and must not run concurrently.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Currents into each lead and spin (jt, jleads); returns jt(1,1), jt(2,1),
// jt(1,2), jt(2,2).  j21 and j22 are written only with two leads or more.
void calcj(State& s, double& j11, double& j21, double& j12, double& j22);
// System energy Tr(H rho), system-bath coupling energy, their sum.
void calcenergy(State& s, double& e1, double& e2, double& e3);
// Occupations of every orbital for spin 1 (occup) and spin 2 (occdn) and
// their totals; occdn untouched with one spin.
void calcocc(State& s, double& nup, double& ndn, cplx* occup, cplx* occdn);
// pocc(i, s) = <n(i, s)>.
void calcocc_detail(State& s);
// rsdm(i, j, s) = <a+(j,s) a(i,s)> of rho1 (leading dimension n), made
// Hermitian per spin.
void calc_rsdm(State& s, const cplx* rho1, int32_t n, int32_t norbs, int32_t nspin, Z3& rsdm);

// ADO 1 of the store in use as a dense nrho x nrho matrix: the dense store's
// own slice, or, in sparse storage, its coordinate block expanded into work.
const cplx* ado1_dense(State& s, Z2& work);

}  // namespace tirk
