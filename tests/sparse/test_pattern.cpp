// The sparse pattern: the store's layout, the report of the set-up, the
// physics check that the pattern holds every element of the dense
// stationary state, and the cache pair (sizes, reuse, rejection of caches
// of other couplings and of damaged ones).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hierarchy/coefwalk.hpp"
#include "io/savefile.hpp"
#include "sparse/cache.hpp"
#include "sparse/prelude.hpp"
#include "sparse/store.hpp"
#include "stationary/stat_state.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "sparse/sparse_state.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::anderson_deck;
using testing::level_deck;
using testing::read_file;
using testing::ScratchDir;
using testing::sparse_state;
using testing::write_file;

// The pattern of a store, for comparisons.
struct Pattern {
  std::vector<int32_t> nnz, row, col;
  std::vector<int64_t> ind;
  bool operator==(const Pattern&) const = default;
};
Pattern pattern_of(const State& s) {
  const auto& sp = s.sparsemod;
  Pattern p;
  p.nnz.assign(sp.nnz_spa.begin(), sp.nnz_spa.end());
  p.ind.assign(sp.ind_spa.begin(), sp.ind_spa.end());
  p.row.assign(sp.irow_spa.begin(), sp.irow_spa.end());
  p.col.assign(sp.icol_spa.begin(), sp.icol_spa.end());
  return p;
}

bool in_pattern(const State& s, int64_t j, int32_t r, int32_t c) {
  const CooCView a = ado_coo(s.sparsemod, j);
  for (int32_t k = 0; k < a.nnz; ++k)
    if (a.row[k] == r && a.col[k] == c) return true;
  return false;
}

TEST(SparsePattern, StoreLayoutReportAndCacheSizes) {
  ScratchDir dir;
  std::string out;
  auto s = sparse_state(anderson_deck(3, "lsparse = T"), &out);
  const auto& sp = s->sparsemod;
  const int32_t n = s->info1.nrho;
  EXPECT_EQ(check_pattern(present_pattern(sp, s->info3.nunk), n), "");
  EXPECT_EQ(sp.iread_spa, 0);
  EXPECT_EQ(sp.rho_spa.size(), sp.lunk_spa);
  // The Anderson Hamiltonian is diagonal in the occupation basis: so are E
  // and the reduced density matrix's pattern.
  EXPECT_EQ(sp.nnz_hsys, n);
  ASSERT_EQ(sp.nnz_spa(1), n);
  for (int32_t k = 1; k <= n; ++k) {
    EXPECT_EQ(sp.irow_spa(k), k);
    EXPECT_EQ(sp.icol_spa(k), k);
  }
  // A tier-2 ADO holds a(d) rho or rho a(d): off-diagonal, never the whole
  // matrix; the pattern is much smaller than the dense store.
  EXPECT_LT(sp.lunk_spa, static_cast<int64_t>(n) * n * s->info3.nunk / 3);
  for (const std::string line :
       {"main:   SPARSE MODE is turned on  ", "prelude_spa: nnz_hsys = ", "prelude_spa: nnz(rhosys) = ",
        "prelude_spa: running through all the tiers ", "itier=   2 size= ", "itier=   3 size= ",
        "prelude_spa: nonzero variables       = ", "prelude_spa: leaving subroutine "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("prelude_spa: <sparse_index.data> and <sparse_info.data> found "), std::string::npos);
  EXPECT_NE(out.find(testing::report_line(false, "prelude_spa: nonzero variables       = ", sp.lunk_spa)),
            std::string::npos);
  // The pair has the lengths its layout gives, and no temporary is left.
  EXPECT_EQ(file_bytes(kSparseIndex), sparse_index_bytes(sp.nnz_hsys, s->info3.nunk));
  EXPECT_EQ(file_bytes(kSparseInfo), sparse_info_bytes(sp.lunk_spa));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  // The info file holds the coordinates exactly as the store.
  const std::string info = read_file(kSparseInfo);
  for (int64_t k : {int64_t{1}, sp.lunk_spa}) {
    int32_t rc[2];
    std::memcpy(rc, info.data() + 36 + 8 * (k - 1), 8);
    EXPECT_EQ(rc[0], sp.irow_spa(k));
    EXPECT_EQ(rc[1], sp.icol_spa(k));
  }
}

// A level with the Fano-fitted scheme, whose multi-exponent terms couple
// ADOs of one tier.
std::string fff_deck(const std::string& jobinfo) {
  return "2\n3\n10\n1\n1\n2\n8.0 8.0\n0.3 0.3\n0.5 0.5\n0.2 -0.2\n10.0\n0.01\n"
         "$jobinfo psdfff = T itype_fff = 2 lanahs = F " +
         jobinfo +
         " $end\n$specfunc skipcorr = T $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
         "$field fieldtype = 0 $end\n1.0 1.0\n";
}

TEST(SparsePattern, HoldsEveryElementOfTheDenseStationaryState) {
  // The pattern is found before the job from the structure alone; a solve
  // must never need an element it lacks.  The dense stationary state of the
  // same deck shows which elements matter.
  struct Case {
    const char* what;
    std::string dense, sparse;
  };
  const std::string omit = "$omitado lomit = T dfact_omit = 0.05 $end\n";
  const std::string filt = "$filter lfilter = T nfilter_count = 1 nfilter_long = 2 $end\n";
  const std::vector<Case> cases = {
      {"level, ntier 3", level_deck(3), level_deck(3, "lsparse = T")},
      {"Anderson, ntier 3", anderson_deck(3), anderson_deck(3, "lsparse = T")},
      {"Anderson, screened ADOs", anderson_deck(3, "", omit), anderson_deck(3, "lsparse = T", omit)},
      {"Anderson, filtered top tier", anderson_deck(3, "", filt), anderson_deck(3, "lsparse = T", filt)},
      {"level, terminal-tier truncation", level_deck(3, "ltrun_der = T"), level_deck(3, "ltrun_der = T lsparse = T")},
      {"level, multi-exponent terms", fff_deck(""), fff_deck("lsparse = T")},
  };
  for (const auto& c : cases) {
    auto d = testing::state_from_deck(c.dense);
    testing::stationary_solve(*d, 1e-11);
    ScratchDir dir;
    auto s = sparse_state(c.sparse);
    ASSERT_EQ(s->info3.nunk, d->info3.nunk) << c.what;
    const int32_t n = s->info1.nrho;
    int64_t missing = 0;
    std::vector<int64_t> big(static_cast<size_t>(s->adiabatic1.ntot) + 1, 0);
    for (int32_t t = 1; t <= s->adiabatic1.ntot; ++t)
      for (int64_t j = s->matmod.nfirst(t); j <= s->matmod.nlast(t); ++j)
        for (int32_t q = 1; q <= n; ++q)
          for (int32_t r = 1; r <= n; ++r)
            if (std::abs(d->matmod.rho(r, q, j)) > 1e-12) {
              ++big[static_cast<size_t>(t)];
              if (!in_pattern(*s, j, r, q)) {
                ++missing;
                ADD_FAILURE() << c.what << ": ADO " << j << " element " << r << "," << q << " = "
                              << d->matmod.rho(r, q, j);
              }
            }
    EXPECT_EQ(missing, 0) << c.what;
    for (int32_t t = 1; t <= s->adiabatic1.ntot; ++t)  // the state is not trivial
      EXPECT_GT(big[static_cast<size_t>(t)], 0) << c.what << ", tier " << t;
  }
}

TEST(SparsePattern, AnUncoupledLeadEmptiesEveryAdoOfItsDrawers) {
  ScratchDir dir;
  auto s = sparse_state(anderson_deck(3, "lsparse = T", "", 0.0));
  const auto& m = s->matmod;
  const auto& sp = s->sparsemod;
  int64_t empty = 0, full = 0;
  for (int32_t t = 2; t <= 3; ++t)
    for (int64_t j = m.nfirst(t); j <= m.nlast(t); ++j) {
      const int32_t* dr = ado_drawers(*s, j, t);
      bool lead2 = false;
      for (int32_t k = 0; k < t - 1; ++k) lead2 = lead2 || m.ilead(dr[k]) == 2;
      if (lead2) {
        EXPECT_EQ(sp.nnz_spa(j), 0) << j;
        if (j < s->info3.nunk) {
          EXPECT_EQ(sp.ind_spa(j), sp.ind_spa(j + 1)) << j;
        }
        ++empty;
      } else {
        full += sp.nnz_spa(j) > 0;
      }
    }
  EXPECT_GT(empty, 0);
  EXPECT_GT(full, 0);
}

TEST(SparseCache, SecondSetUpReadsThePairAndGetsTheSameStore) {
  ScratchDir dir;
  const std::string deck = anderson_deck(3, "lsparse = T");
  auto a = sparse_state(deck);
  const std::string index = read_file(kSparseIndex), info = read_file(kSparseInfo);
  std::string out;
  auto b = sparse_state(deck, &out);
  EXPECT_EQ(b->sparsemod.iread_spa, 2);
  EXPECT_TRUE(pattern_of(*a) == pattern_of(*b));
  EXPECT_EQ(b->sparsemod.lunk_spa, a->sparsemod.lunk_spa);
  EXPECT_EQ(b->sparsemod.rho_spa.size(), a->sparsemod.lunk_spa);
  EXPECT_NE(out.find("prelude_spa: <sparse_index.data> and <sparse_info.data> read successfully"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("itier= "), std::string::npos) << out;
  EXPECT_EQ(read_file(kSparseIndex), index);
  EXPECT_EQ(read_file(kSparseInfo), info);
}

TEST(SparseCache, APairOfOtherCouplingsIsRecomputed) {
  // Same sizes, flags and reference matrix; only a linewidth differs.  The
  // pair of the deck with lead 2 uncoupled holds no element for any ADO of
  // lead 2: taken for the coupled deck it would drop all of them.
  ScratchDir dir;
  auto zero = sparse_state(anderson_deck(3, "lsparse = T", "", 0.0));
  std::string out;
  auto s = sparse_state(anderson_deck(3, "lsparse = T", "", 0.5), &out);
  EXPECT_EQ(s->sparsemod.iread_spa, 0);
  EXPECT_NE(out.find("rejected"), std::string::npos) << out;
  EXPECT_GT(s->sparsemod.lunk_spa, zero->sparsemod.lunk_spa);
  Pattern fresh;
  {
    ScratchDir other;
    fresh = pattern_of(*sparse_state(anderson_deck(3, "lsparse = T", "", 0.5)));
  }
  EXPECT_TRUE(pattern_of(*s) == fresh);
  // and the pair now is the coupled deck's: a third set-up reads it
  auto again = sparse_state(anderson_deck(3, "lsparse = T", "", 0.5));
  EXPECT_EQ(again->sparsemod.iread_spa, 2);
}

TEST(SparseCache, DamagedOrForeignPairsAreRecomputed) {
  ScratchDir dir;
  const std::string deck = anderson_deck(3, "lsparse = T");
  auto good = sparse_state(deck);
  const Pattern want = pattern_of(*good);
  const int64_t nunk = good->info3.nunk;
  const int32_t nh = good->sparsemod.nnz_hsys;
  const std::string index = read_file(kSparseIndex), info = read_file(kSparseInfo),
                    digest = read_file(kSparseDigest);
  // ADO 2 is the first of tier 2; its first element's coordinates.
  const int64_t at2 = good->sparsemod.ind_spa(2);
  ASSERT_GE(good->sparsemod.nnz_spa(2), 2);
  auto poke32 = [](std::string f, size_t off, int32_t v) {
    std::memcpy(f.data() + off, &v, 4);
    return f;
  };
  const size_t counts = 84 + 24 * static_cast<size_t>(nh);
  std::string swapped = info;
  std::swap_ranges(swapped.begin() + static_cast<long>(36 + 8 * (at2 - 1)),
                   swapped.begin() + static_cast<long>(36 + 8 * at2), swapped.begin() + static_cast<long>(36 + 8 * at2));
  struct Case {
    const char* what;
    std::string index, info, digest;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"index file cut short", index.substr(0, index.size() - 12), info, digest, "rejected"},
      {"info file cut short", index, info.substr(0, info.size() - 8), digest, "rejected"},
      {"index file in its header", index.substr(0, 30), info, digest, "rejected"},
      {"digest missing", index, info, "", "rejected"},
      {"row outside the matrix", index, poke32(info, 36 + 8 * (at2 - 1), 99), digest, "rejected"},
      {"start positions out of their chain", poke32(index, counts + 12 * 2 + 4, static_cast<int32_t>(good->sparsemod.ind_spa(3) + 1)), info, digest, "rejected"},
      {"counts moved between ADOs", poke32(poke32(index, counts + 12, good->sparsemod.nnz_spa(2) + 1),
                                          counts + 12 * 2, good->sparsemod.nnz_spa(3) - 1),
       info, digest, "rejected"},
      {"elements out of order", index, swapped, digest, "rejected"},
      {"another ntier", poke32(index, 0, 4), info, digest, "prelude_spa: <sparse_index.data> incompatible -- 1 "},
      {"another nunk in the info file", index, poke32(info, 0, static_cast<int32_t>(nunk + 1)), digest,
       "prelude_spa: <sparse_info.data> incompatible -- 1 "},
  };
  for (const auto& c : cases) {
    write_file(kSparseIndex, c.index);
    write_file(kSparseInfo, c.info);
    std::error_code ec;
    fs::remove(kSparseDigest, ec);
    if (!c.digest.empty()) write_file(kSparseDigest, c.digest);
    std::string out;
    auto s = sparse_state(deck, &out);
    EXPECT_EQ(s->sparsemod.iread_spa, 0) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    EXPECT_NE(out.find("prelude_spa: abort reading "), std::string::npos) << c.what;
    EXPECT_TRUE(pattern_of(*s) == want) << c.what;
    EXPECT_EQ(read_file(kSparseIndex), index) << c.what;
    EXPECT_EQ(read_file(kSparseInfo), info) << c.what;
  }
  // Only one file of the pair: no message at all, both written.
  fs::remove(kSparseInfo);
  std::string out;
  auto s = sparse_state(deck, &out);
  EXPECT_EQ(out.find("sparse_index.data> and <sparse_info.data> found"), std::string::npos);
  EXPECT_EQ(read_file(kSparseInfo), info);
}

TEST(SparseCache, AContainedReferencePatternIsKeptAsTheOlderPattern) {
  // A cached reference matrix with fewer elements than the present one:
  // the older pattern is kept (for a saved state written on it) and the
  // pattern is computed afresh.
  ScratchDir dir;
  const std::string deck = level_deck(3, "lsparse = T");
  auto a = sparse_state(deck);
  ASSERT_EQ(a->sparsemod.nnz_hsys, 2);
  // Drop the reference's second element from the cached pair: the stored
  // pattern is then a strict subset of the present one.
  std::string index = read_file(kSparseIndex);
  const int32_t one = 1;
  std::memcpy(index.data() + 80, &one, 4);
  index.erase(84 + 24, 24);
  write_file(kSparseIndex, index);
  // The digest records the length of the pair it belongs to, not the
  // reference matrix, so it still fits; the checksum of the stored
  // reference is made the shortened one's, as its writer would have.
  std::string digest = read_file(kSparseDigest);
  const uint64_t refsum = cache_block_sum(index.data() + 84, 24);
  std::memcpy(digest.data() + 32, &refsum, 8);
  write_file(kSparseDigest, digest);
  std::string out;
  auto b = sparse_state(deck, &out);
  EXPECT_EQ(b->sparsemod.iread_spa, 1) << out;
  EXPECT_NE(out.find("prelude_spa: but the information cannot be used straightforwardly         "),
            std::string::npos);
  EXPECT_EQ(b->sparsemod.lunk_spa0, a->sparsemod.lunk_spa);
  EXPECT_TRUE(pattern_of(*b) == pattern_of(*a));
  EXPECT_EQ(check_pattern(older_pattern(b->sparsemod, b->info3.nunk), b->info1.nrho), "");
}

TEST(SparsePattern, TheProjectorConfinesThePatternAndKeysTheCache) {
  // H = diag(0, -0.6, -1.2, 0.2) (meV): the three lowest eigenstates are the
  // states 3, 2 and 1; the doubly occupied state 4 is projected out.
  ScratchDir dir;
  auto project = [](int nprojf) {
    return "$project lproj = T nproji = 1 nprojf = " + std::to_string(nprojf) + " $end\n";
  };
  std::string out;
  auto s = sparse_state(anderson_deck(3, "lsparse = T", project(3)), &out);
  const auto& sp = s->sparsemod;
  EXPECT_NE(out.find("prelude_spa: projected system Hamiltonian "), std::string::npos);
  EXPECT_EQ(check_pattern(present_pattern(sp, s->info3.nunk), s->info1.nrho), "");
  ASSERT_EQ(sp.nnz_spa(1), 3);
  for (int32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(sp.irow_spa(k), k);
    EXPECT_EQ(sp.icol_spa(k), k);
  }
  // no ADO holds an element of the projected-out state
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) {
    EXPECT_NE(sp.irow_spa(k), 4) << k;
    EXPECT_NE(sp.icol_spa(k), 4) << k;
  }
  auto again = sparse_state(anderson_deck(3, "lsparse = T", project(3)));
  EXPECT_EQ(again->sparsemod.iread_spa, 2);
  auto other = sparse_state(anderson_deck(3, "lsparse = T", project(2)), &out);
  EXPECT_EQ(other->sparsemod.iread_spa, 0);
  EXPECT_NE(out.find("prelude_spa: <sparse_index.data> incompatible -- 3 "), std::string::npos) << out;
}

TEST(SparsePattern, RefusedOutsideSparseStorage) {
  State s;
  testing::expect_stop([&] { prelude_spa(s); },
                       {testing::report_line(true, "prelude_spa: error entrance, lsparse = ", false)});
}

}  // namespace
}  // namespace tirk
