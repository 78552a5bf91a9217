// The stationary report: occupations, currents into each lead with their
// spin parts, energies, spin moments, local susceptibility, two-orbital
// entanglement, and the tagged lines read by scripts ("IVOUTPUT", "THERMO",
// " SM  ", " S2  ", " S12 ").  Every stationary solver ends with it.
#pragma once

#include <array>
#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Group `thermo` (key thermopower, default F), read anew on every report.
void read_thermo(State& s);

// The stationary observables the report prints, taken from the store.
// The per-lead arrays (jt, jleads, pocc, sdot) live in the state.
struct SteadyValues {
  double j11 = 0, j21 = 0, j12 = 0, j22 = 0;  // lead 1/2, spin 1/2
  double nup = 0, ndn = 0;
  double esys = 0, esb = 0, etot = 0;  // internal frequency units
  double sz = 0, sz2 = 0;              // nspin >= 2 without lspin3d
  std::array<double, 3> s2{};          // lspin3d: <Sx^2>, <Sy^2>, <Sz^2>
  std::array<double, 6> s12{};         // lspin3d: <S_i.S_j>, pairs i < j in order
  double c12 = 0, c12p = 0;            // lspin3d, two orbitals with spin
};

// Computes every value the report needs from the ADO store (dense rho).
void steady_values(State& s, SteadyValues& v);

// Prints the report of iteration count iter from the values.
void print_steady_report(State& s, int32_t iter, const SteadyValues& v);

// read_thermo + steady_values + print_steady_report.
void outsteady(State& s, int32_t iter);

}  // namespace tirk
