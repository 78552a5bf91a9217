/*
 * Keeps a computed sparse pattern on disk between runs and decides whether a stored one may be
 * used again. Data sit in an index file (header, reference matrix, counts and starts) and an info
 * file (row and column pairs), tied together by a digest sidecar. Reading goes through open,
 * compare and a load step that share the two open streams in f_; each stage continues where the
 * previous one stopped, so their order is fixed. Any doubt ends in a rejection and a fresh
 * computation rather than a stopped run. The writer removes the sidecar first and writes it last,
 * so an interrupted write leaves a pair that is not accepted.
 */
#include "sparse/cache.hpp"


#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "base/alloc.hpp"
#include "base/fnv.hpp"
#include "hierarchy/coefindex.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "sparse/store.hpp"
#include "utility/coo.hpp"

namespace tirk {

namespace {

// The sidecar's layout: magic, digest, nunk, lunk_spa, then the checksums of
// the reference triples, of the (count, start) pairs and of the (row,
// column) pairs.  A sidecar of the earlier layout (magic "TIRKSPAR",
// without the checksums) does not match and the pair is rebuilt once.
constexpr char kMagic[8] = {'T', 'I', 'R', 'K', 'S', 'P', 'A', '2'};
// Bounds the buffers whatever the pattern's size: 65536 pairs take 786432 bytes for 12-byte count
// records and 524288 bytes for coordinates.
constexpr int64_t kChunk = 1 << 16;  // pairs per read or write buffer

// Checksum of the cached blocks, bytes taken eight at a time: a pattern
// runs to gigabytes, and a moved element that keeps its list ordered and
// in range passes every structural test.
struct PatternSum : WordSum {
  PatternSum() : WordSum(0x243f6a8885a308d3ull) {}
};

}  // namespace

// Used on the reference triples as they were read; the writer sums the same 24-byte records, so
// the two results agree only if the byte layout stays the same on both sides.
uint64_t cache_block_sum(const void* p, size_t n) {
  PatternSum w;
  w.bytes(p, n);
  return w.h;
}

namespace {

// Sums the two arrays one after the other as they lie in memory, not interleaved as in the file.
// Loader and writer both call this, so either can check the arrays without keeping file buffers.
uint64_t counts_sum(int64_t nunk, const int32_t* nnz, const int64_t* ind) {
  PatternSum w;
  w.bytes(nnz, static_cast<size_t>(nunk) * 4);
  w.bytes(ind, static_cast<size_t>(nunk) * 8);
  return w.h;
}

uint64_t coords_sum(int64_t lunk, const int32_t* row, const int32_t* col) {
  PatternSum w;
  w.bytes(row, static_cast<size_t>(lunk) * 4);
  w.bytes(col, static_cast<size_t>(lunk) * 4);
  return w.h;
}

// The first name of the pair and its sidecar that is not usable, or null.
const char* unusable_cache_name(const CacheKind& kind) {
  // An absent file counts as usable, because the writer can create it.
  for (const char* name : {kind.index, kind.info, kind.digest})
    if (!absent_or_regular(name)) return name;
  return nullptr;
}

// A binary file read without stopping the run: a short read or an error
// makes good() false, and the caller rejects the file.
class Soft {
 public:
  // only a regular file: a FIFO at the name would block the open for ever
  explicit Soft(const char* name) {
    // The reason for a failed open is dropped here; the caller sees only that good() is false.
    std::string why;
    f_ = open_regular_input(name, why);
  }
  ~Soft() {
    if (f_) std::fclose(f_);
  }
  // A copy would close the same FILE twice.
  Soft(const Soft&) = delete;
  Soft& operator=(const Soft&) = delete;
  bool good() const { return f_ != nullptr && ok_; }
  // Failure is sticky: after one short read every later read returns false without touching the
  // file, so callers can chain reads and test once. A request for zero bytes succeeds on a good
  // file.
  bool raw(void* p, size_t n) {
    if (!good()) return false;
    if (n > 0 && std::fread(p, 1, n, f_) != n) ok_ = false;
    return ok_;
  }
  template <class T>
  bool get(T& v) {
    return raw(&v, sizeof(T));
  }
  // Flags are stored as 4-byte words, any nonzero value meaning true; the byte counts in
  // cache_index_bytes rely on that width. On failure b is left as it was.
  bool logical(bool& b) {
    int32_t w = 0;
    if (!get(w)) return false;
    b = w != 0;
    return true;
  }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

// The default counts describe the plain pair, nine words and five flags; present_header changes
// them for the other kinds. The arrays are sized for the largest case, eleven words and five
// flags.
struct Header {
  int nwords = 9, nflags = 5;
  int32_t words[11] = {};
  int64_t nunk = 0;
  bool flags[5] = {};
  bool lprocc = false;
  int32_t proj[3] = {};  // nproji, nprojf, nprocc
};

// The pair of a time evolution has the first six header words, the first
// two flags and no projection record.
Header present_header(const State& s, const CacheKind& kind) {
  Header h;
  if (kind.td) {
    h.nwords = 6;
    h.nflags = 2;
  } else if (kind.cf) {
    h.nwords = 11;
    h.nflags = 4;
  }
  const Info1& i1 = s.info1;
  // The order here is the order in the file. Each kind stores a leading part of the list, so
  // inserting an entry in the middle changes the layout of every kind that reaches that far.
  const int32_t w[11] = {i1.ntier,           i1.ncor, i1.norbs, i1.nspin, i1.nalf, s.matmod.numfff,
                         s.adiabatic1.ntot, s.matmod.ndrawer_slow, s.adiabatic1.ncor_slow,
                         s.dos.iorbs_dos, s.dos.ispin_dos};
  std::copy(w, w + h.nwords, h.words);
  h.nunk = s.info3.nunk;
  const bool f[5] = {s.bathcorr.offcor, s.matmod.lequileads, s.jobinfo.lsimple, s.jobinfo.lscreen,
                     s.project.lproj};
  std::copy(f, f + h.nflags, h.flags);
  h.lprocc = s.project.lprocc;
  h.proj[0] = s.project.nproji;
  h.proj[1] = s.project.nprojf;
  h.proj[2] = s.project.nprocc;
  return h;
}

// The number of flags comes from h, so the caller must pass a copy of the present header rather
// than a fresh one. Both files carry this record, nunk first.
bool read_flags(Soft& f, Header& h) {
  if (!f.get(h.nunk)) return false;
  for (int k = 0; k < h.nflags; ++k)
    if (!f.logical(h.flags[k])) return false;
  return true;
}

bool same_flags(const Header& a, const Header& h) {
  if (a.nunk != h.nunk) return false;
  for (int k = 0; k < h.nflags; ++k)
    if (a.flags[k] != h.flags[k]) return false;
  return true;
}

std::string pair_name(const CacheKind& kind) {
  return std::string("<") + kind.index + "> and <" + kind.info + "> ";
}

void abort_reading(const CacheKind& kind) { report().w(std::string(kind.who) + ": abort reading "); }

void rejected(const CacheKind& kind, const std::string& why) {
  auto& rep = report();
  rep.blank();
  rep.w(std::string(kind.who) + ": " + pair_name(kind) + "rejected: " + why);
  abort_reading(kind);
}

// Content that its checksum in the sidecar does not confirm: the pair is
// rebuilt and rewritten.
void checksum_differs(const CacheKind& kind, const char* file) {
  auto& rep = report();
  rep.blank();
  rep.w(std::string(kind.who) + ": warning! <" + file + "> differs from its checksum in <" + kind.digest +
        ">: the sparse pattern is computed afresh ");
  abort_reading(kind);
}

// Reads N (count i4, start i8) pairs.
bool read_counts(Soft& f, int64_t nunk, int32_t* nnz, int64_t* ind) {
  // Records are packed to 12 bytes without padding, so the 8-byte start lies at offset 4 and is
  // copied with memcpy instead of being read through a misaligned pointer. For nunk = 70000 the
  // loop reads 65536 records, then 4464.
  std::vector<unsigned char> buf(static_cast<size_t>(kChunk) * 12);
  for (int64_t j0 = 0; j0 < nunk; j0 += kChunk) {
    const int64_t nb = std::min(kChunk, nunk - j0);
    if (!f.raw(buf.data(), static_cast<size_t>(nb) * 12)) return false;
    for (int64_t k = 0; k < nb; ++k) {
      std::memcpy(nnz + j0 + k, buf.data() + 12 * k, 4);
      std::memcpy(ind + j0 + k, buf.data() + 12 * k + 4, 8);
    }
  }
  return true;
}

// Reads K (row i4, column i4) pairs.
bool read_coords(Soft& f, int64_t lunk, int32_t* row, int32_t* col) {
  // Both members are 4-byte integers, so the buffer can be read directly as integers, row at even
  // and column at odd positions.
  std::vector<int32_t> buf(static_cast<size_t>(kChunk) * 2);
  for (int64_t k0 = 0; k0 < lunk; k0 += kChunk) {
    const int64_t nb = std::min(kChunk, lunk - k0);
    if (!f.raw(buf.data(), static_cast<size_t>(nb) * 8)) return false;
    for (int64_t k = 0; k < nb; ++k) {
      row[k0 + k] = buf[static_cast<size_t>(2 * k)];
      col[k0 + k] = buf[static_cast<size_t>(2 * k + 1)];
    }
  }
  return true;
}

void release_older(Sparsemod& sp) {
  sp.nnz_spa0.deallocate();
  sp.ind_spa0.deallocate();
  sp.irow_spa0.deallocate();
  sp.icol_spa0.deallocate();
  sp.lunk_spa0 = 0;
}

// Facts of a cached present pattern that the job fixes cheaply: ADO 1 is
// exactly the elements of E above the threshold, and every ADO with a drawer
// that does not couple is empty.
// (ADO 1 of the correlation functions' pattern comes from the operator of
// the job and weights drawn at random; only the second fact is tested
// there.)
std::string check_job_facts(const State& s, const Reference& ref, const PatternArrays& p, bool ado1) {
  const Matmod& m = s.matmod;
  const int32_t n = s.info1.nrho;
  const I1& nnz = *p.nnz;
  int32_t k = 0;
  if (ado1) {
    // Walks the reference column by column with rows innermost, and the stored elements must come
    // in that same order. The test of k against nnz(1) comes first, so a list that is too short is
    // reported before anything is read past its end.
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r)
        if (std::abs(ref.e(r, c)) > ref.thr) {
          if (k >= nnz(1) || (*p.irow)(k + 1) != r || (*p.icol)(k + 1) != c)
            return "ADO 1 differs from the reference matrix";
          ++k;
        }
    // Catches the opposite case, where the stored list has elements left over after the last one
    // of the reference.
    if (k != nnz(1)) return "ADO 1 differs from the reference matrix";
  }
  for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t)
    for (int64_t j = m.nfirst(t); j <= m.nlast(t); ++j) {
      // An empty ADO satisfies the rule whatever its drawers, which spares the drawer lookup.
      if (nnz(j) == 0) continue;
      const int32_t* dr = ado_drawers(s, j, t);
      // An ADO of tier t has t - 1 drawers, and one of them at or below the threshold is enough to
      // contradict stored elements.
      for (int32_t q = 0; q < t - 1; ++q)
        if (ref.magnitude(s, m.morbs(dr[q]), m.ilead(dr[q])) <= ref.thr)
          return "ADO " + std::to_string(j) + " holds elements but has an uncoupled drawer";
    }
  return {};
}

}  // namespace

const CacheKind kPlainCache{"prelude_spa", kSparseIndex, kSparseInfo, kSparseDigest, false};
const CacheKind kTdCache{"prelude_td_spa", "sparse_index_td.data", "sparse_info_td.data", "sparse_index_td.digest",
                         true};
const CacheKind kCfCache{"prelude_cf_spa", "sparse_index_cf.data", "sparse_info_cf.data", "sparse_index_cf.digest",
                         false, true};

// The constants are the fixed part of each layout. The plain file has 36 bytes of words, 8 for
// nunk, 20 of flags, 16 of projection record and 4 for the reference count, 84 in all. The td file
// gives 24 + 8 + 8 + 4 = 44 and the cf file 44 + 8 + 16 + 4 = 72. Each reference triple adds 24
// bytes and each count record 12, so a change in the writer must be repeated here.
int64_t cache_index_bytes(const CacheKind& kind, int64_t n, int64_t nunk) {
  return (kind.td ? 44 : kind.cf ? 72 : 84) + 24 * n + 12 * nunk;
}
// Fixed part: nunk, the flags and lunk, which is 8 + 20 + 8 = 36 for the plain file; each
// coordinate pair adds 8.
int64_t cache_info_bytes(const CacheKind& kind, int64_t lunk) {
  return (kind.td ? 24 : kind.cf ? 32 : 36) + 8 * lunk;
}

// Fingerprint of the inputs that shape the pattern, recomputed on reading and compared with the
// sidecar. Anything new that can change which elements are kept has to be added here, or an
// outdated pattern would be accepted.
uint64_t sparse_digest(const State& s, const Reference& ref) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  Fnv1a f;
  f.put(int32_t{1});  // layout version of the pattern
  f.put(coef_digest(s));
  f.put(i1.nrho);
  f.put(std::bit_cast<uint64_t>(ref.thr));
  const bool flags[] = {s.project.lprams, s.bathcorr.offcor, s.jobinfo.psdfff};
  for (bool b : flags) f.put(static_cast<int32_t>(b));
  for (int32_t a = 1; a <= i1.nalf; ++a)
    for (int32_t i = 1; i <= i1.norbs; ++i) {
      // Only the outcome of the threshold test is added here, not the coupling strength itself.
      f.put(static_cast<int32_t>(ref.magnitude(s, i, a) > ref.thr));
      for (int32_t o = 1; o <= i1.norbs; ++o) f.put(static_cast<int32_t>(ref.probes(s, i, o, a)));
    }
  if (s.project.lprams)
    for (int32_t q = 1; q <= i1.nspin; ++q)
      for (int32_t o = 1; o <= i1.norbs; ++o) {
        const int32_t nz = m.nnz_ams(o, q);
        // Putting the length before the elements keeps different splits of the same numbers over
        // neighbouring lists from giving the same byte sequence.
        f.put(nz);
        for (int32_t e = 1; e <= nz; ++e) {
          f.put(m.row_ams(e, o, q));
          f.put(m.col_ams(e, o, q));
        }
      }
  return f.h;
}

// The state carried between the reading stages: the streams remember their positions, while lunk
// and the checksums are filled in by compare. Destroying the object closes both files.
struct SparseCache::Files {
  explicit Files(const CacheKind& k) : index(k.index), info(k.info) {}
  Soft index;
  Soft info;
  int64_t lunk = -1;
  uint64_t counts = 0, coords = 0;  // checksums from the sidecar
};

// The file whose pattern block its checksum does not confirm, or null.
const char* SparseCache::content_differs(const Files& f, int64_t nunk, int64_t lunk, const int32_t* nnz,
                                         const int64_t* ind, const int32_t* row, const int32_t* col) const {
  // Only the first mismatch is reported, counts before coordinates; one is enough to discard the
  // pair.
  if (counts_sum(nunk, nnz, ind) != f.counts) return kind_.index;
  if (coords_sum(lunk, row, col) != f.coords) return kind_.info;
  return nullptr;
}

SparseCache::SparseCache(const CacheKind& kind) : kind_(kind) {}
// Defined here, after Files is complete, because the unique_ptr member needs the full type to
// delete it.
SparseCache::~SparseCache() = default;

// Checks the headers of both files against the present job. On true, f_ holds the open pair, with
// the index stream just before the reference count and the info stream just before lunk, which is
// where compare starts.
bool SparseCache::open(const State& s) {
  namespace fs = std::filesystem;
  auto& rep = report();
  const CacheKind& k = kind_;
  const std::string who = std::string(k.who) + ": ";
  if (const char* bad = unusable_cache_name(k)) {
    rep.blank();
    rep.w(who + "warning! <" + bad + "> is not a regular file: the sparse pattern is computed and not cached ");
    return false;
  }
  // Having no pair yet is the ordinary first run, so this returns without a message.
  if (!fs::exists(k.index) || !fs::exists(k.info)) return false;
  rep.blank();
  rep.w(who + pair_name(k) + "found ");
  rep.w(who + "start reading ");
  f_ = std::make_unique<Files>(k);
  const Header now = present_header(s, k);
  // Copied from the present header to inherit the number of words and flags to read; the stored
  // values then replace the copied ones.
  Header st = now;
  bool ok = true;
  for (int q = 0; q < st.nwords; ++q) ok = ok && f_->index.get(st.words[q]);
  const std::string idx = std::string("<") + k.index + "> ", inf = std::string("<") + k.info + "> ";
  if (!ok) {
    rejected(k, idx + "ends early or cannot be read");
    f_.reset();
    return false;
  }
  if (!std::equal(st.words, st.words + st.nwords, now.words)) {
    rep.blank();
    rep.w(who + idx + (!k.plain() ? "incompatible with present job " : "incompatible -- 1 "));
    abort_reading(k);
    rep.w(std::span<const int32_t>(st.words, static_cast<size_t>(st.nwords)));
    rep.w(std::span<const int32_t>(now.words, static_cast<size_t>(now.nwords)));
    f_.reset();
    return false;
  }
  // The projection record is read even when the job uses no projection, since the stream must move
  // past it to reach the reference count.
  if (!read_flags(f_->index, st) ||
      (k.plain() && (!f_->index.logical(st.lprocc) || !f_->index.get(st.proj[0]) || !f_->index.get(st.proj[1]) ||
                 !f_->index.get(st.proj[2])))) {
    rejected(k, idx + "ends early or cannot be read");
    f_.reset();
    return false;
  }
  // A flag record that differs: the message, both records, reading off.
  auto flags_differ = [&](const std::string& line, const Header& stored) {
    rep.w(line);
    abort_reading(k);
    for (const Header* x : {&stored, &now}) {
      if (k.td)
        rep.w(x->nunk, x->flags[0], x->flags[1]);
      else if (k.cf)
        rep.w(x->nunk, x->flags[0], x->flags[1], x->flags[2], x->flags[3]);
      else
        rep.w(x->nunk, x->flags[0], x->flags[1], x->flags[2], x->flags[3], x->flags[4]);
    }
    f_.reset();
    return false;
  };
  if (!same_flags(st, now))
    return flags_differ(who + idx + (!k.plain() ? "incompatible with present job " : "incompatible -- 2 "), st);
  // Which numbers must agree depends on lprocc: with it set only nprocc counts, otherwise both
  // nproji and nprojf. Without lproj the record has no influence.
  if (k.plain() && s.project.lproj) {
    const bool fits = st.lprocc == now.lprocc &&
                      (now.lprocc ? st.proj[2] == now.proj[2]
                                  : st.proj[0] == now.proj[0] && st.proj[1] == now.proj[1]);
    if (!fits) {
      rep.w(who + idx + "incompatible -- 3 ");
      abort_reading(k);
      rep.w(st.lprocc, st.proj[0], st.proj[1], st.proj[2]);
      rep.w(now.lprocc, now.proj[0], now.proj[1], now.proj[2]);
      f_.reset();
      return false;
    }
  }
  // The info file repeats nunk and the flags, so an info file left by a different job is noticed
  // before its coordinates are used.
  Header si = now;
  if (!read_flags(f_->info, si)) {
    rejected(k, inf + "ends early or cannot be read");
    f_.reset();
    return false;
  }
  if (!same_flags(si, now))
    return flags_differ(who + inf + (!k.plain() ? "incompatible with present job " : "incompatible -- 1 "), si);
  return true;
}

// Returns 0 if the pair is of no use, 2 if the stored reference has the present sparsity, and 1 if
// one contains the other without being equal. On a nonzero result the streams stand at the start
// of the count and coordinate blocks, ready for loading.
int32_t SparseCache::compare(const State& s, const Reference& ref) {
  auto& rep = report();
  const CacheKind& k = kind_;
  const int32_t n = s.info1.nrho;
  const int64_t n2 = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;
  if (!f_) return 0;
  // An empty reason means that the message has already been given or that none is wanted; the
  // files are closed in either case.
  auto drop = [&](const std::string& why) {
    if (!why.empty()) rejected(k, why);
    f_.reset();
    return 0;
  };

  int32_t nstored = 0;
  int64_t lunk = -1;
  uint64_t refsum = 0;
  if (!f_->index.get(nstored) || !f_->info.get(lunk)) return drop("a file ends early or cannot be read");
  // Bounding the count by nrho^2 comes before the buffer of 24 bytes per element is sized from it.
  if (nstored < 1 || nstored > n2) {
    rep.w(std::string(k.who) + (k.cf ? ": error nnzcf_hsys read from <" : ": error nnz_hsys read from <") + k.index +
              "> ",
          nstored);
    abort_reading(k);
    return drop("");
  }
  // Comparing lengths before any allocation keeps a damaged count from asking for huge arrays. A
  // plain pair with 2 reference elements and nunk = 10 must have an index file of 84 + 48 + 120 =
  // 252 bytes.
  if (lunk < 0 || file_bytes(k.index) != cache_index_bytes(k, nstored, nunk) ||
      file_bytes(k.info) != cache_info_bytes(k, lunk))
    return drop("file lengths differ from the lengths their counts give");
  {
    // A missing sidecar, a different magic and a changed digest all end in the same rejection. The
    // inner block closes the sidecar as soon as it has been read.
    Soft dg(k.digest);
    char magic[8];
    uint64_t digest = 0;
    int64_t dn = -1, dl = -1;
    if (!dg.raw(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !dg.get(digest) || !dg.get(dn) ||
        !dg.get(dl) || !dg.get(refsum) || !dg.get(f_->counts) || !dg.get(f_->coords) ||
        digest != sparse_digest(s, ref) || dn != nunk || dl != lunk)
      return drop(std::string("the couplings of this job differ from those of <") + k.digest + "> ");
  }
  f_->lunk = lunk;

  // The stored reference matrix against the present one.
  Z2 stored;
  stored.allocate(n, n);
  std::vector<unsigned char> t;  // the triples as stored
  {
    t.resize(static_cast<size_t>(nstored) * 24);
    if (!f_->index.raw(t.data(), t.size()))
      return drop(std::string("<") + k.index + "> ends early or cannot be read");
    for (int32_t q = 0; q < nstored; ++q) {
      int32_t r = 0, c = 0;
      double v[2];
      std::memcpy(&r, t.data() + 24 * q, 4);
      std::memcpy(&c, t.data() + 24 * q + 4, 4);
      std::memcpy(v, t.data() + 24 * q + 8, 16);
      // Has to precede the assignment, which uses r and c directly as indices into an nrho by nrho
      // matrix.
      if (r < 1 || r > n || c < 1 || c > n) return drop("reference element outside 1..nrho");
      stored(r, c) = cplx(v[0], v[1]);
    }
  }
  int32_t same = 0, contained = 0, na = 0, nb = 0;
  zmat_comp_sparsity(stored.data(), n, n, n, ref.e.data(), n, n, n, same, contained, na, nb, ref.thr);
  // The correlation-function pair must match exactly, and the td pair is held to the same rule
  // just below but without a message. Only the plain pair can therefore lead to a result of 1.
  if (contained != 1 || (na != nb && k.cf)) {
    if (!k.td) {
      rep.w(std::string(k.who) + ": incompatible <" + k.index + "> ");
      abort_reading(k);
    }
    return drop("");
  }
  if (na != nb && k.td) return drop("");
  // A reference that would be used must be the one written.
  if (cache_block_sum(t.data(), t.size()) != refsum) {
    checksum_differs(k, k.index);
    return drop("");
  }
  return na == nb ? 2 : 1;
}

bool SparseCache::load_present(State& s, const Reference& ref) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  const int64_t nunk = s.info3.nunk;
  if (!f_) return false;
  // Moving the files out of f_ closes them on every return path and makes a second load fail at
  // once instead of reading from a spent stream.
  std::unique_ptr<Files> files = std::move(f_);
  const int64_t lunk = files->lunk;
  const PatternArrays p = kind_.cf ? cf_store_arrays(sp) : ado_store_arrays(sp);
  // The old pattern is released before the new arrays are requested, so the two are not held in
  // memory together.
  release_pattern(p);
  *p.lunk = lunk;
  p.nnz->allocate(nunk);
  p.ind->allocate(nunk);
  request(*p.irow, std::string("irow") + p.name, lunk);
  request(*p.icol, std::string("icol") + p.name, lunk);
  allocate_pattern_values(p);
  std::string why;
  if (!read_counts(files->index, nunk, p.nnz->data(), p.ind->data()) ||
      !read_coords(files->info, lunk, p.irow->data(), p.icol->data()))
    why = "a file ends early or cannot be read";
  // The order matters: check_job_facts uses the counts and coordinates as indices, so it runs only
  // after the structural check has passed. The checksum comes last, and each step is skipped once
  // a reason has been found.
  if (why.empty())
    why = check_pattern(PatternView{nunk, lunk, p.nnz->data(), p.ind->data(), p.irow->data(), p.icol->data()},
                        s.info1.nrho);
  if (why.empty()) why = check_job_facts(s, ref, p, !kind_.cf);
  // What passes the structural tests must still be what was written.
  const char* differs = nullptr;
  if (why.empty()) differs = content_differs(*files, nunk, lunk, p.nnz->data(), p.ind->data(), p.irow->data(),
                                             p.icol->data());
  // Releasing the arrays on failure leaves no partly read pattern in the store when the caller
  // goes on to compute one.
  if (differs) {
    release_pattern(p);
    checksum_differs(kind_, differs);
    return false;
  }
  if (!why.empty()) {
    release_pattern(p);
    rejected(kind_, why);
    return false;
  }
  rep.w(std::string(kind_.who) + ": " + pair_name(kind_) + "read successfully");
  return true;
}

int32_t SparseCache::read(State& s, const Reference& ref) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  const int64_t nunk = s.info3.nunk;
  const int32_t found = compare(s, ref);
  if (found == 0) return 0;
  // A pair that matched but failed while loading becomes 0, so the caller treats it like an absent
  // one.
  if (found == 2) return load_present(s, ref) ? 2 : 0;

  std::unique_ptr<Files> files = std::move(f_);
  const int64_t lunk = files->lunk;
  // A pattern that is merely related goes to the separate spa0 arrays and leaves the present store
  // untouched.
  release_older(sp);
  sp.lunk_spa0 = lunk;
  sp.nnz_spa0.allocate(nunk);
  sp.ind_spa0.allocate(nunk);
  request(sp.irow_spa0, "irow_spa0", lunk);
  request(sp.icol_spa0, "icol_spa0", lunk);
  std::string why;
  if (!read_counts(files->index, nunk, sp.nnz_spa0.data(), sp.ind_spa0.data()) ||
      !read_coords(files->info, lunk, sp.irow_spa0.data(), sp.icol_spa0.data()))
    why = "a file ends early or cannot be read";
  // The job facts are not tested here, because this pattern belongs to a different reference
  // matrix and ADO 1 would be expected to differ.
  if (why.empty()) why = check_pattern(older_pattern(sp, nunk), s.info1.nrho);
  const char* differs = nullptr;
  if (why.empty()) differs = content_differs(*files, nunk, lunk, sp.nnz_spa0.data(), sp.ind_spa0.data(),
                                             sp.irow_spa0.data(), sp.icol_spa0.data());
  if (differs) {
    release_older(sp);
    checksum_differs(kind_, differs);
    return 0;
  }
  if (!why.empty()) {
    release_older(sp);
    rejected(kind_, why);
    return 0;
  }
  rep.w("prelude_spa: <sparse_index.data> and <sparse_info.data> read successfully ");
  rep.w("prelude_spa: but the information cannot be used straightforwardly         ");
  return 1;
}

// Writes the fields in exactly the order in which open, compare and the block readers take them;
// the two sides have to be changed together.
void write_sparse_cache(const State& s, const Reference& ref, const CacheKind& kind) {
  namespace fs = std::filesystem;
  const Sparsemod& sp = s.sparsemod;
  const int64_t nunk = s.info3.nunk;
  const Header h = present_header(s, kind);
  // The reference matrix of this builder in coordinate form, and the
  // pattern it keeps.
  const int32_t nref = kind.td ? sp.nnztd_hsys : kind.cf ? sp.nnzcf_hsys : sp.nnz_hsys;
  const I1& rref = kind.td ? sp.irowtd_hsys : kind.cf ? sp.irowcf_hsys : sp.irow_hsys;
  const I1& cref = kind.td ? sp.icoltd_hsys : kind.cf ? sp.icolcf_hsys : sp.icol_hsys;
  const Z1& vref = kind.td ? sp.cvaltd_hsys : kind.cf ? sp.cvalcf_hsys : sp.cval_hsys;
  const PatternView pv = kind.cf ? cf_pattern_view(sp, nunk) : present_pattern(sp, nunk);
  const int64_t lunk = pv.lunk;
  // A name the cache cannot take (reported by the reader) is left alone.
  if (unusable_cache_name(kind)) return;
  std::error_code ec;
  // From here until the new sidecar is committed, the pair cannot pass compare. The error code
  // overload is used so that an absent sidecar does not throw.
  fs::remove(kind.digest, ec);
  PatternSum refsum;
  {
    // Output goes to a temporary name and takes the real one at commit(), after the stream has
    // been closed.
    SafeReplace out(kind.index);
    StreamWriter w(out.temp());
    w.write(std::span<const int32_t>(h.words, static_cast<size_t>(h.nwords)), h.nunk);
    for (int q = 0; q < h.nflags; ++q) w.write(h.flags[q]);
    if (kind.plain()) w.write(h.lprocc, h.proj[0], h.proj[1], h.proj[2]);
    w.write(nref);
    // Room for at least one record keeps the buffer nonempty when nref is 0; the spans below still
    // use nref itself, so nothing extra is written.
    std::vector<unsigned char> buf(static_cast<size_t>(std::max<int32_t>(nref, 1)) * 24);
    for (int32_t k = 1; k <= nref; ++k) {
      unsigned char* p = buf.data() + 24 * (k - 1);
      std::memcpy(p, &rref(k), 4);
      std::memcpy(p + 4, &cref(k), 4);
      std::memcpy(p + 8, &vref(k), 16);
    }
    w.write(std::span<const unsigned char>(buf.data(), static_cast<size_t>(nref) * 24));
    refsum.bytes(buf.data(), static_cast<size_t>(nref) * 24);
    std::vector<unsigned char> pb(static_cast<size_t>(kChunk) * 12);
    // j0 counts from 1 while the view's pointers start at 0, hence the -1 in the offsets. For nunk
    // = 65537 the second pass starts at j0 = 65537 and writes a single record.
    for (int64_t j0 = 1; j0 <= nunk; j0 += kChunk) {
      const int64_t nb = std::min(kChunk, nunk - j0 + 1);
      for (int64_t k = 0; k < nb; ++k) {
        std::memcpy(pb.data() + 12 * k, pv.nnz + (j0 + k - 1), 4);
        std::memcpy(pb.data() + 12 * k + 4, pv.ind + (j0 + k - 1), 8);
      }
      w.write(std::span<const unsigned char>(pb.data(), static_cast<size_t>(nb) * 12));
    }
    w.close();
    out.commit();
  }
  {
    SafeReplace out(kind.info);
    StreamWriter w(out.temp());
    w.write(h.nunk);
    for (int q = 0; q < h.nflags; ++q) w.write(h.flags[q]);
    w.write(lunk);
    std::vector<int32_t> cb(static_cast<size_t>(kChunk) * 2);
    // With lunk = 0 the loop does not run and the file ends after its header, which agrees with
    // cache_info_bytes.
    for (int64_t k0 = 1; k0 <= lunk; k0 += kChunk) {
      const int64_t nb = std::min(kChunk, lunk - k0 + 1);
      for (int64_t k = 0; k < nb; ++k) {
        cb[static_cast<size_t>(2 * k)] = pv.irow[k0 + k - 1];
        cb[static_cast<size_t>(2 * k + 1)] = pv.icol[k0 + k - 1];
      }
      w.write(std::span<const int32_t>(cb.data(), static_cast<size_t>(nb) * 2));
    }
    w.close();
    out.commit();
  }
  {
    SafeReplace out(kind.digest);
    StreamWriter w(out.temp());
    // Magic and six 8-byte values, 56 bytes in the order compare reads them. The last two sums are
    // taken from the arrays in memory, so a later load checks what reached the disk against what
    // was computed.
    w.write(std::span<const char>(kMagic, 8), sparse_digest(s, ref), nunk, lunk, refsum.h,
            counts_sum(nunk, pv.nnz, pv.ind), coords_sum(lunk, pv.irow, pv.icol));
    w.close();
    out.commit();
  }
}

}  // namespace tirk
