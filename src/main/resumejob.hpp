// Restart tape of a time evolution: the time and every ADO, written under a
// name numbered by the time step ("TAPE_1000.resume", ...) and read back from
// "TAPE.resume", which the user makes by copying the tape to continue from.
//
// Layout (stream, little-endian, no framing): tt (double); ntier, norbs,
// nspin, ncor, nalf, numfff (int32); nunk (int64); lhb (4-byte logical);
// with lhb npade_hb, ndrude_hb, nmode_hb, itype_hb (int32); in sparse
// storage lunk_spa (int64); then the ADO values (complex): the sparse store
// in its order, or the nunk dense ADOs column by column, ADO 1 first.
#pragma once

#include <cstdint>
#include <string>

#include "module/state.hpp"

namespace tirk {

// iop 2 writes the tape of time tt; iop 1 reads "TAPE.resume" into the ADO
// store and its time into tt.
void resumejob(State& s, double& tt, int32_t iop);

// The name a tape of time tt is written under.
std::string resume_tape_name(const State& s, double tt);
// Bytes of a tape of the current hierarchy.
int64_t resume_tape_bytes(const State& s);
// Largest element of every tier of the dense store, one line per tier.
void resume_tier_report(const State& s);

}  // namespace tirk
