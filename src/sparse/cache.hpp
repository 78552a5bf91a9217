// The cache pair of the sparse pattern, "sparse_index.data" and
// "sparse_info.data" (stream files, little-endian; i4/i8 integers, l4
// logicals 1/0, c16 complex as two doubles):
//
//   sparse_index.data                          sparse_info.data
//   0   ntier ncor norbs nspin nalf numfff     0   nunk            i8
//       ntot ndrawer_slow ncor_slow   9 x i4   8   offcor lequileads lsimple
//   36  nunk                          i8           lscreen lproj   5 x l4
//   44  offcor lequileads lsimple lscreen     28  lunk_spa (K)     i8
//       lproj                         5 x l4   36  K x (irow i4, icol i4)
//   64  lprocc nproji nprojf nprocc   l4,3xi4  length 36 + 8K
//   80  nnz_hsys (n)                  i4
//   84  n x (irow i4, icol i4, value c16): the reference matrix
//   84+24n  N x (nnz_spa i4, ind_spa i8)
//   length 84 + 24n + 12N
//
// The header describes the job; the reference matrix is compared with the
// present one; the pattern is the store's exactly as held in memory.  A
// sidecar "sparse_index.digest" (8 bytes "TIRKSPAR", the digest u64, nunk
// i8, lunk_spa i8) covers what the header does not and the pattern depends
// on: the coupling table (hierarchy, screened and filtered entries), which
// lead couplings vanish and which orbitals each drawer probes, the
// threshold and the projected operators.
//
// A pair is used only when header, flags, projection record, digest and
// lengths match and the pattern read passes the structural checks (counts,
// start chain, sum, coordinates, order, ADO 1 and the ADOs that must be
// empty); anything else, a short or unreadable file included, is reported
// and the pattern is computed afresh.  Every file is written to a temporary
// and renamed over its target; the digest is removed first and written
// last, so an interrupted write leaves no pair that passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/state.hpp"
#include "sparse/reference.hpp"

namespace tirk {

inline constexpr const char* kSparseIndex = "sparse_index.data";
inline constexpr const char* kSparseInfo = "sparse_info.data";
inline constexpr const char* kSparseDigest = "sparse_index.digest";

// Byte lengths of the pair for n reference elements, N ADOs, K elements.
inline int64_t sparse_index_bytes(int64_t n, int64_t nunk) { return 84 + 24 * n + 12 * nunk; }
inline int64_t sparse_info_bytes(int64_t lunk) { return 36 + 8 * lunk; }

// Digest of what the pattern depends on beyond the header.
uint64_t sparse_digest(const State& s, const Reference& ref);

// The cache as the builder reads it: opened and its header records tested
// before the reference matrix is built (with the messages of each failed
// test), the rest read afterwards.
class SparseCache {
 public:
  SparseCache();
  ~SparseCache();
  // Probes the pair; true when both exist and their header records fit.
  bool open(const State& s);
  // Reads the reference matrix and the pattern into the store (identical
  // reference pattern: returns 2) or into the older-pattern arrays
  // (contained: returns 1), or rejects the pair (returns 0, store and older
  // arrays released).  nnz_spa(1) of a computed ADO 1 is not needed.
  int32_t read(State& s, const Reference& ref);

 private:
  struct Files;
  std::unique_ptr<Files> f_;
};

// Writes the pair and the digest from the store.
void write_sparse_cache(const State& s, const Reference& ref);

}  // namespace tirk
