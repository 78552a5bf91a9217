// Pade poles plus fitted Lorentzians per lead, read from "psd_lor.data".
#pragma once

#include "module/state.hpp"

namespace tirk {

// Reads "psd_lor.data": replaces nmats by the file's number of Pade poles,
// sets nlor and fills dlor_coef, dlor_width, dlor_cent (nlor, nalf).
void prelude_psdlor(State& s);

}  // namespace tirk
