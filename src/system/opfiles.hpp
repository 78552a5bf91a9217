// Text files of the operator matrices: "ams_fermion.data" (the annihilation
// operators with their fermion signs) and "ams_boson.data" (the sign-free
// occupation patterns).
#pragma once

#include "module/state.hpp"

namespace tirk {

void outputams_fermion(State& s);
void outputams_boson(State& s);

}  // namespace tirk
