/*
 * Sends each state operation to its sparse or dense routine according to jobinfo.lsparse, read
 * anew at every call, so the flag must agree with the store that is actually allocated.
 */
#include "sparse/storage.hpp"

#include "hierarchy/checks.hpp"
#include "hierarchy/initialize.hpp"
#include "sparse/checks.hpp"
#include "sparse/initial.hpp"

namespace tirk {

void initialize1(State& s) {
  if (s.jobinfo.lsparse) return initialize1_spa(s);
  initialize1_dense(s);
}

void initialize2(State& s, const L1& nado_tier) {
  if (s.jobinfo.lsparse) return initialize2_spa(s, nado_tier);
  initialize2_dense(s, nado_tier);
}

void refresh_rhosys(State& s) {
  if (s.jobinfo.lsparse) return refresh_rhosys_spa(s);
  refresh_rhosys_dense(s);
}

void checkrho(State& s) {
  if (s.jobinfo.lsparse) return checkrho_spa(s);
  checkrho_dense(s);
}

}  // namespace tirk
