/*
 * Writes the starting density matrix into the caller's array: it is cleared first, then a few
 * elements are set so that the trace is 1. Without two spinful orbitals, or with iguess 0, the
 * last diagonal element is set; otherwise iguess selects a state by fixed indices of the 16-state
 * basis.
 */
#include "system/model_start.hpp"

#include <algorithm>
#include <cstdint>

namespace tirk {

std::optional<std::vector<std::string>> model_start(const State& s, cplx* a) {
  const int32_t nrho = s.info1.nrho;
  std::fill_n(a, static_cast<int64_t>(nrho) * nrho, cplx(0.0, 0.0));
  auto at = [&](int32_t i, int32_t j) -> cplx& { return a[(i - 1) + static_cast<int64_t>(nrho) * (j - 1)]; };
  const int32_t iguess = s.guess0.iguess;
  using Lines = std::vector<std::string>;
  const bool spin_states = s.info1.norbs == 2 && s.info1.nspin == 2 && iguess != 0;
  if (!spin_states || iguess < -1 || iguess > 6) {
    at(nrho, nrho) = 1.0;
    if (spin_states) return std::nullopt;
    return Lines{};
  }
  const std::string pre = "initialize1: initial rho is set to ";
  switch (iguess) {
    case -1:
      at(1, 1) = 1.0;
      return Lines{pre + "empty state "};
    case 1:
      // The negative off-diagonal elements make this the projector on (|7> - |10>)/sqrt(2); the
      // next case differs from it only in their sign.
      at(7, 7) = at(10, 10) = 0.5;
      at(7, 10) = at(10, 7) = -0.5;
      return Lines{pre + "singlet state (S=0) "};
    case 2:
      at(7, 7) = at(10, 10) = at(7, 10) = at(10, 7) = 0.5;
      return Lines{pre + "triplet state (S=1, Ms=0) "};
    case 3:
      at(6, 6) = 1.0;
      return Lines{pre + "triplet state (S=1, Ms=1) "};
    case 4:
      at(11, 11) = 1.0;
      return Lines{pre + "triplet state (S=1, Ms=-1) "};
    case 5:
      // Without off-diagonal elements this is an equal mixture, with Tr(rho^2) = 0.5. The last
      // case adds them and is the pure state (|6> + |11>)/sqrt(2), with Tr(rho^2) = 1.
      at(6, 6) = at(11, 11) = 0.5;
      return Lines{pre + "triplet state (S=1, Ms=1,-1) ",
                   "initialize1: Ms=1, -1 are mixed at the level of density matrix  "};
    default:  // 6
      at(6, 6) = at(11, 11) = at(6, 11) = at(11, 6) = 0.5;
      return Lines{pre + "triplet state (S=1, Ms=1,-1) ",
                   "initialize1: Ms=1, -1 are mixed at the level of wavefunction    "};
  }
}

}  // namespace tirk
