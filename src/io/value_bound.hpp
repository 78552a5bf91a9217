// The bound on the energies, rates and frequencies a deck gives.  A value
// beyond it is a typing error (1.7e308 for 1.7e-8, a missing exponent
// sign): divided by hbar it overflows, and the pole frequencies, the
// coefficients and the hierarchy's products of two or three such scales
// would fill the report and the data files with values that are not finite.
#pragma once

#include <string_view>

namespace tirk {

// Far beyond any physical scale in any unit of the deck (eV, meV, Hartree),
// small enough that a product of three such scales stays finite.
inline constexpr double max_deck_scale = 1e100;

// Stops the run with one line naming the key and its group (or deck item)
// when v is not finite or its magnitude exceeds max_deck_scale:
//   "<who>: error! <key> = <v> in <where> is not a finite value of magnitude at most 1e100"
void require_scale(std::string_view who, std::string_view where, std::string_view key, double v);

}  // namespace tirk
