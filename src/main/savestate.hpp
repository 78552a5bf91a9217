// Saved states and the other end-of-run files, in their byte layouts:
//
//  D  dense state ("variables.sav", ".gr", ".st", "variables_td.sav"),
//     unformatted sequential: record (norbs, nspin, ncor, ntier, nalf) int32;
//     record nunk int64; one record per ADO of nrho*nrho complex values,
//     column by column.
//  S  sparse state ("rho_spa.sav", ".gr", ".st", "rho_spa_td.sav"), stream:
//     norbs, nspin, ncor, ntot, nalf int32; nunk int64; then the stored
//     values of every ADO that has any, in storage order (no pattern; the
//     sidecar "<name>.pattern" of sparse/state_pattern.hpp records it).
//  H  heat-bath ADOs ("rho_hb.data"), stream: norbs, nspin, ncor, ntier,
//     nalf, nmode_hb, ncor_hb, nbath_hb int32; nunk int64; rho_hb in
//     storage order (bath index outer, ADO inner).
//  I  index table ("indextable.sav"), stream: lindex int64, then
//     indextable(1..lindex) int32.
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

#include "module/state.hpp"

namespace tirk {

void write_state_dense(const State& s, const std::string& name);
void write_state_sparse(const State& s, const std::string& name);
void write_rho_hb(const State& s);
void write_indextable(const State& s);
void write_hamil_sys(const State& s);

// Bytes of each layout for the current sizes.
int64_t state_dense_bytes(const State& s);
int64_t state_sparse_bytes(const State& s);
int64_t rho_hb_bytes(const State& s);
int64_t indextable_bytes(const State& s);

// Readers into the allocated stores; a file that is not a regular file, of
// another hierarchy, of the wrong length or holding a value that is not a
// finite number stops the run with `who`: and the file named.  The one
// reader of every dense saved state: with `tiers` (the ADO count of each tier
// of this run) a state of another number of tiers is read into the first
// tiers (a state of fewer tiers leaves the ADOs of the added ones as they
// are), and the saved "indextable.sav" must agree with this run's index
// table over those tiers; without, the file must hold exactly this
// hierarchy.
void read_state_dense(State& s, const std::string& name, const std::string& who,
                      const L1* tiers = nullptr);
void read_state_sparse(State& s, const std::string& name, const std::string& who);

// The end-of-run saves: "indextable.sav", then the state of the ADOs in
// memory ("_td" names after a time evolution), then the heat-bath ADOs.
void save_end_files(const State& s);

}  // namespace tirk
