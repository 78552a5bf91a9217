// The fermionic annihilation operators a(i,s) of the impurity in its Fock
// space, their anticommutation check, and their coordinate and
// compressed-row tables.
//
// Basis state k (1..nrho) is the occupation pattern in the bits of k-1; mode
// (orbital i, spin s) is bit (i-1)*nspin + (s-1).  Jordan-Wigner string
// order: (1,up), (1,down), (2,down), (2,up), (3,up), (3,down), (4,down),
// (4,up) (orbital order with one spin); a(i,s)[r,q] = (-1)^p with p the
// occupied modes of r that precede (i,s) in that order.  The operators are
// built from a(1,1) by exchanging neighbouring modes along the string.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Sign-free pattern of mode (iorbs, ispin) into the nrho x nrho matrix a.
void calcams(int32_t norbs, int32_t nspin, int32_t iorbs, int32_t ispin, int32_t nrho, double* a);
// Position (jrow, jcol) and sign of element (irow, icol) after the modes
// (iorbs-1, ispin) and (iorbs, ispin) are exchanged.
void swapms(int32_t nrho, int32_t norbs, int32_t nspin, int32_t irow, int32_t icol, int32_t iorbs,
            int32_t ispin, int32_t& jrow, int32_t& jcol, int32_t& isgn);
// The same for the modes (iorbs, 1) and (iorbs, 2).
void swapspin(int32_t nrho, int32_t norbs, int32_t irow, int32_t icol, int32_t iorbs,
              int32_t& jrow, int32_t& jcol, int32_t& isgn);

// Fills ams (= a(1,1)) and amsori.
void buildoperator(State& s);
// {a, b} = 0 and {a, b^T} = delta; then amsall, znms, zamsall.  ams becomes
// the identity.
void checkanticomm(State& s);
void printams(State& s, int32_t iorbs, int32_t ispin);
// nams, rowams/colams/valams/sgnams and, in sparse storage, the
// compressed-row copies ams_spa/ja_spa/ia_spa.
void arrangeoperator(State& s);

// All operators of (norbs, nspin) by the construction of buildoperator, into
// out (nrho, nrho, norbs, nspin).  `who` prefixes the count-failure message
// ("" for buildoperator).
void build_fermion_operators(int32_t norbs, int32_t nspin, int32_t nrho, D4& out,
                             const char* who);

}  // namespace tirk
