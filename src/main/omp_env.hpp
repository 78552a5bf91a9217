// Thread environment and the per-thread work arrays.
#pragma once

#include "module/state.hpp"

namespace tirk {

inline constexpr int maxprocs = 128;

void get_omp_env(State& s);
void allocate_tmpmem_omp(State& s);
void free_tmpmem_omp(State& s);
void allocate_tmplioumat_omp(State& s);
void free_tmplioumat_omp(State& s);
void allocate_tmpauxmat_omp(State& s);
void free_tmpauxmat_omp(State& s);

}  // namespace tirk
