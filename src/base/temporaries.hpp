// The temporaries that saves have open beside their targets.  A save
// removes its own when it fails, as its stack unwinds; a stop inside an
// OpenMP parallel region ends the process at once, with no unwinding, and
// removes the ones still held here instead, so that a failed save leaves
// nothing behind on any thread count.
#pragma once

#include <string>

namespace tirk {

void hold_temporary(const std::string& path);
void release_temporary(const std::string& path);
// Unlinks every temporary still held (the process is about to end).
void remove_held_temporaries();

}  // namespace tirk
