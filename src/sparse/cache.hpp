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
// sidecar "sparse_index.digest" covers what the header does not and the
// pattern depends on: the coupling table (hierarchy, screened and filtered entries), which
// lead couplings vanish and which orbitals each drawer probes, the
// threshold and the projected operators; and checksums of the three blocks
// (reference triples, count/start pairs, row/column pairs), so that a
// block changed in a way the structural checks cannot see is found
// ("TIRKSPA2" (8 bytes), digest u64, nunk i8, lunk_spa i8, 3 x u64).
//
// A pair is used only when header, flags, projection record, digest and
// lengths match and the pattern read passes the structural checks (counts,
// start chain, sum, coordinates, order, ADO 1 and the ADOs that must be
// empty); anything else, a short or unreadable file included, is reported
// and the pattern is computed afresh; a block that differs from its
// checksum is reported by a warning naming its file, and the pair is
// rebuilt and rewritten.  A folder, FIFO or dangling link at one of the
// three names is left alone: a warning, and the run goes on without the
// cache.  Every file is written to a temporary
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

// The pairs: the one of the stationary and general jobs and the one of a
// time evolution ("sparse_index_td.data": ntier ncor norbs nspin nalf
// numfff 6 x i4; nunk i8; offcor lequileads 2 x l4; n i4; n triples of the
// time-evolution reference; N pairs; length 44 + 24n + 12N.
// "sparse_info_td.data": nunk i8; the two flags; K i8; K pairs; length
// 24 + 8K.  Sidecar "sparse_index_td.digest").  Same rules for both.
//
// The pair of the correlation functions' pattern: "sparse_index_cf.data":
// ntier ncor norbs nspin nalf numfff ntot ndrawer_slow ncor_slow iorbs_dos
// ispin_dos 11 x i4; nunk i8; offcor lequileads lsimple lscreen 4 x l4; n
// i4; n triples of its reference; N pairs (nnzcf_spa, indcf_spa); length
// 72 + 24n + 12N.  "sparse_info_cf.data": nunk i8; the four flags;
// lunkcf_spa i8; its (row, column) pairs; length 32 + 8K.  Sidecar
// "sparse_index_cf.digest".  Only a pair of the identical reference is
// used.
struct CacheKind {
  const char* who;  // prefix of the lines
  const char* index;
  const char* info;
  const char* digest;
  bool td;
  bool cf = false;
  bool plain() const { return !td && !cf; }
};
extern const CacheKind kPlainCache, kTdCache, kCfCache;

// Byte lengths of the pair for n reference elements, N ADOs, K elements.
int64_t cache_index_bytes(const CacheKind& kind, int64_t n, int64_t nunk);
int64_t cache_info_bytes(const CacheKind& kind, int64_t lunk);
inline int64_t sparse_index_bytes(int64_t n, int64_t nunk) { return cache_index_bytes(kPlainCache, n, nunk); }
inline int64_t sparse_info_bytes(int64_t lunk) { return cache_info_bytes(kPlainCache, lunk); }

// The checksum the sidecar keeps of a block of the pair (the reference
// triples as stored, at offset 32 of the sidecar).
uint64_t cache_block_sum(const void* p, size_t n);

// Digest of what the pattern depends on beyond the header.
uint64_t sparse_digest(const State& s, const Reference& ref);

// The cache as the builder reads it: opened and its header records tested
// before the reference matrix is built (with the messages of each failed
// test), the rest read afterwards.
class SparseCache {
 public:
  explicit SparseCache(const CacheKind& kind = kPlainCache);
  ~SparseCache();
  // Probes the pair; true when both exist and their header records fit.
  bool open(const State& s);
  // Lengths, digest and the stored reference matrix against ref.e: 2 when
  // the patterns are identical, 1 when the stored one is strictly contained
  // in the present one (the plain and time-evolution pairs), else 0 and
  // the pair closed.
  // The files stay open at the pattern unless 0.
  int32_t compare(const State& s, const Reference& ref);
  // After compare() gave 2: the pattern into the store (released first;
  // the correlation functions' pattern for their pair), checked; false
  // (store released, the pair reported) when it fails.
  bool load_present(State& s, const Reference& ref);
  // compare(), then the pattern into the store (identical reference
  // pattern: returns 2) or into the older-pattern arrays (contained:
  // returns 1), or rejects the pair (returns 0, store and older arrays
  // released).  nnz_spa(1) of a computed ADO 1 is not needed.
  int32_t read(State& s, const Reference& ref);

 private:
  struct Files;
  const char* content_differs(const Files& f, int64_t nunk, int64_t lunk, const int32_t* nnz, const int64_t* ind,
                              const int32_t* row, const int32_t* col) const;
  CacheKind kind_;
  std::unique_ptr<Files> f_;
};

// Writes the pair and the digest from the store (and the builder's
// reference matrix in coordinate form).
void write_sparse_cache(const State& s, const Reference& ref, const CacheKind& kind = kPlainCache);

}  // namespace tirk
