// Saved states and the other end-of-run files, in their byte layouts (the
// dense state "D" and the index table "I" in hierarchy/state_file.hpp, whose
// declarations come with this header):
//
//  S  sparse state ("rho_spa.sav", ".gr", ".st", "rho_spa_td.sav"), stream:
//     norbs, nspin, ncor, ntot, nalf int32; nunk int64; then the stored
//     values of every ADO that has any, in storage order (no pattern; the
//     sidecar "<name>.pattern" of sparse/state_pattern.hpp records it).
//  H  heat-bath ADOs ("rho_hb.data"), stream: norbs, nspin, ncor, ntier,
//     nalf, nmode_hb, ncor_hb, nbath_hb int32; nunk int64; rho_hb in
//     storage order (bath index outer, ADO inner).
//  M  Hamiltonian ("hamil_sys.data"), unformatted sequential: one record
//     of hs, column by column.
//
// Every writer replaces its file only once the new one is complete (a failed
// or interrupted write keeps the previous file) and refuses a state holding
// a value that is not a finite number; every reader checks the header and
// that the file's length is the one the layout gives before it reads a
// value, and refuses a value that is not a finite number.
#pragma once

#include <cstdint>
#include <string>

#include "hierarchy/state_file.hpp"
#include "module/state.hpp"

namespace tirk {

void write_state_sparse(const State& s, const std::string& name);
void write_rho_hb(const State& s);
void write_hamil_sys(const State& s);

// Bytes of each layout for the current sizes.
int64_t state_sparse_bytes(const State& s);
int64_t rho_hb_bytes(const State& s);

// The reader of sparse states, into the allocated store; a file that is not
// a regular file, of another hierarchy, of the wrong length, on another
// pattern or holding a value that is not a finite number stops the run with
// `who`: and the file named.
void read_state_sparse(State& s, const std::string& name, const std::string& who);

// The end-of-run saves: "indextable.sav", then the state of the ADOs in
// memory ("_td" names after a time evolution), then the heat-bath ADOs.
void save_end_files(const State& s);

}  // namespace tirk
