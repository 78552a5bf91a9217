// Values of the sparse store: the fresh initial state on a pattern that may
// lack what is asked, the restart from a saved state (same, deeper, older
// pattern; files that do not fit), and the hand-over of the dense routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "main/initstate.hpp"
#include "main/savestate.hpp"
#include "sparse/initial.hpp"
#include "sparse/storage.hpp"
#include "sparse/store.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "sparse/sparse_state.hpp"

namespace tirk {
namespace {

using testing::expect_stop;
using testing::report_line;
using testing::ScratchDir;
using Rc = std::pair<int32_t, int32_t>;

// A state with a hand-made pattern: ADOs with the given elements, tiers of
// the given sizes (their sum is the number of ADOs).
std::unique_ptr<State> hand_state(int32_t norbs, int32_t nspin, const std::vector<std::vector<Rc>>& ados,
                                  const std::vector<int64_t>& per_tier, const std::string& deck = "") {
  // The state is built in the order its parts depend on each other: sizes first, then tier bounds,
  // then the pattern, which is checked at the end. The ADO and tier sizes are not compared with
  // each other, so the caller must pass tier sizes that add up to ados.size().
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  s->jobinfo.lsparse = true;
  auto& i1 = s->info1;
  i1.norbs = norbs;
  i1.nspin = nspin;
  i1.nrho = 1;
  // One factor 2 * nspin per orbital: one orbital with two spins gives 4 states, two such orbitals
  // give 16, and one spinless orbital gives 2.
  for (int k = 0; k < norbs; ++k) i1.nrho *= 2 * nspin;
  i1.ncor = 3;
  i1.nalf = 2;
  i1.ntier = static_cast<int32_t>(per_tier.size());
  s->adiabatic1.ntot = i1.ntier;
  s->info3.nunk = static_cast<int64_t>(ados.size());
  auto& m = s->matmod;
  m.nfirst.allocate(i1.ntier);
  m.nlast.allocate(i1.ntier);
  int64_t first = 1;
  // Bounds are 1-based and inclusive, so an empty tier gets nlast = nfirst - 1. Sizes {1, 1, 0}
  // give tier 3 the bounds 3 and 2.
  for (int32_t t = 1; t <= i1.ntier; ++t) {
    m.nfirst(t) = first;
    m.nlast(t) = first + per_tier[static_cast<size_t>(t - 1)] - 1;
    first += per_tier[static_cast<size_t>(t - 1)];
  }
  auto& sp = s->sparsemod;
  allocate_pattern_index(sp, s->info3.nunk);
  // The element total is needed before the row, column and value arrays can be allocated; they are
  // filled in a second pass.
  int64_t lunk = 0;
  for (const auto& a : ados) lunk += static_cast<int64_t>(a.size());
  sp.lunk_spa = lunk;
  sp.irow_spa.allocate(lunk);
  sp.icol_spa.allocate(lunk);
  sp.rho_spa.allocate(lunk);
  int64_t k = 1;
  for (size_t j = 0; j < ados.size(); ++j) {
    // The start is recorded even for an ADO without elements, which then shares it with the next
    // ADO. Sizes 4, 2, 0, 1, 1 give the starts 1, 5, 7, 7, 8.
    sp.ind_spa(static_cast<int64_t>(j) + 1) = k;
    sp.nnz_spa(static_cast<int64_t>(j) + 1) = static_cast<int32_t>(ados[j].size());
    for (const auto& [r, c] : ados[j]) {
      sp.irow_spa(k) = r;
      sp.icol_spa(k) = c;
      ++k;
    }
  }
  // An empty string means the pattern is accepted. A bad hand-made pattern is reported here, and
  // not only through some odd value later in the test.
  EXPECT_EQ(check_pattern(present_pattern(sp, s->info3.nunk), i1.nrho), "");
  return s;
}

// The whole matrix, or its diagonal, column-major.
std::vector<Rc> full(int32_t n, const std::vector<Rc>& drop = {}) {
  std::vector<Rc> v;
  // The column loop is the outer one because the elements of an ADO are listed column by column;
  // (2,1) therefore comes before (1,2).
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r)
      if (std::find(drop.begin(), drop.end(), Rc{r, c}) == drop.end()) v.push_back({r, c});
  return v;
}
std::vector<Rc> diagonal(int32_t n, const std::vector<Rc>& drop = {}) {
  std::vector<Rc> v;
  for (int32_t i = 1; i <= n; ++i)
    if (std::find(drop.begin(), drop.end(), Rc{i, i}) == drop.end()) v.push_back({i, i});
  return v;
}

// Counts of ADOs per tier as a 1-based array, the form in which the restart routines take them.
L1 tier_counts(std::initializer_list<int64_t> c) {
  L1 v;
  v.allocate(static_cast<int64_t>(c.size()));
  int64_t t = 1;
  for (int64_t x : c) v(t++) = x;
  return v;
}

// The stored value at (r, c) of ADO j, with 1-based indices. An element outside the pattern gives
// NaN, which equals nothing, so an expectation on a missing element fails and cannot pass as a
// zero.
cplx element(const State& s, int64_t j, int32_t r, int32_t c) {
  const CooCView a = ado_coo(s.sparsemod, j);
  for (int32_t k = 0; k < a.nnz; ++k)
    if (a.row[k] == r && a.col[k] == c) return a.val[k];
  return cplx(std::nan(""), 0.0);
}

// Sums just the diagonal elements the pattern holds; a missing one adds nothing, so a pattern
// without the occupied state shows up as trace zero.
cplx trace1(const State& s) {
  cplx t(0.0);
  const CooCView a = ado_coo(s.sparsemod, 1);
  for (int32_t k = 0; k < a.nnz; ++k)
    if (a.row[k] == a.col[k]) t += a.val[k];
  return t;
}

// Each case lists the report lines that must and must not appear and the elements of ADO 1
// afterwards. With two orbitals of four states, index 7 = 4 * 1 + 3 and 10 = 4 * 2 + 2 pair unlike
// singly occupied states, as the singlet needs, while 6 = 4 * 1 + 2 and 11 = 4 * 2 + 3 pair like
// ones for the triplet.
TEST(SparseInitialState, WhatThePatternHoldsIsSetAndCounted) {
  struct Case {
    const char* what;
    int32_t norbs, nspin, iguess;
    std::vector<Rc> ado1;
    std::vector<std::string> present, absent;
    std::vector<std::pair<Rc, cplx>> values;
  };
  const std::string singlet = "initialize1_spa: initial rho is set to singlet state (S=0) ";
  const std::vector<Case> cases = {
      {"default state", 1, 2, 0, full(4), {"initialize1_spa: nonzero diagonal elements in rhosys "}, {"Warning"},
       {{{4, 4}, 1.0}, {{1, 1}, 0.0}, {{1, 4}, 0.0}}},
      {"singlet, full pattern", 2, 2, 1, full(16), {singlet}, {"Warning"},
       {{{7, 7}, 0.5}, {{7, 10}, -0.5}, {{10, 7}, -0.5}, {{10, 10}, 0.5}, {{16, 16}, 0.0}}},
      // The mirror of a missing upper element cannot stay: ADO 1 is made
      // Hermitian from its upper triangle.
      {"singlet without (7,10)", 2, 2, 1, full(16, {{7, 10}}),
       {report_line(false, "initialize1_spa: Warning! iguess, ncount ", 1, 3)}, {singlet},
       {{{7, 7}, 0.5}, {{10, 7}, 0.0}, {{10, 10}, 0.5}}},
      {"triplet Ms = 1, 1 and -1 mixed", 2, 2, 5, diagonal(16),
       {"initialize1_spa: Ms=1,-1 are mixed at the level of density matrix   "}, {"Warning"},
       {{{6, 6}, 0.5}, {{11, 11}, 0.5}}},
      {"iguess ignored for one orbital", 1, 2, 3, diagonal(4), {}, {"triplet", "Warning"}, {{{4, 4}, 1.0}}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The second ADO has one element and forms a tier of its own, so that the clearing of the
    // higher tiers can be seen.
    auto s = hand_state(c.norbs, c.nspin, {c.ado1, {{1, 2}}}, {1, 1});
    s->guess0.iguess = c.iguess;
    // A value no start produces: an element the routine forgets to set or to clear keeps 3 + 3i
    // and fails the checks below.
    s->sparsemod.rho_spa.fill(cplx(3.0, 3.0));
    ReportCapture cap;
    initialize1_spa(*s);
    const std::string out = cap.str();
    for (const auto& l : c.present) EXPECT_NE(out.find(l), std::string::npos) << c.what << ": " << l << "\n" << out;
    for (const auto& l : c.absent) EXPECT_EQ(out.find(l), std::string::npos) << c.what << ": " << l << "\n" << out;
    for (const auto& [rc, v] : c.values) EXPECT_EQ(element(*s, 1, rc.first, rc.second), v) << c.what;
    // The trace is 1 even where the pattern lacks (7,10), since only off-diagonal elements are
    // lost there: 0.5 + 0.5 stay on the diagonal.
    EXPECT_EQ(trace1(*s), cplx(1.0, 0.0)) << c.what;
    EXPECT_EQ(element(*s, 2, 1, 2), cplx(0.0, 0.0)) << c.what;  // every higher ADO zero
    EXPECT_TRUE(s->matmod.rsdm.allocated());
  }
}

// Both patterns are diagonal and lack just the element that carries the state, so no element asked
// for is found. The call itself only warns; the stop comes from the separate trace check.
TEST(SparseInitialState, AStateThePatternCannotHoldIsRefused) {
  // The spin state or the default state of the fully occupied level falls
  // outside the pattern: nothing is set, and a reduced density matrix of
  // trace zero is no start.
  struct Case {
    const char* what;
    int32_t norbs, iguess;
    std::vector<Rc> ado1;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"default without (4,4)", 1, 0, diagonal(4, {{4, 4}}),
       report_line(false, "initialize1_spa: Warning! elements asked for, elements in the pattern ", int64_t{1},
                   int64_t{0})},
      {"triplet Ms = 1 without (6,6)", 2, 3, diagonal(16, {{6, 6}}),
       report_line(false, "initialize1_spa: Warning! iguess, ncount ", 3, 0)},
  };
  for (const auto& c : cases) {
    auto s = hand_state(c.norbs, 2, {c.ado1}, {1});
    s->guess0.iguess = c.iguess;
    std::string out;
    {
      // The capture is confined to this block so that it has ended before stop_report collects the
      // output of the next call.
      ReportCapture cap;
      initialize1_spa(*s);
      out = cap.str();
    }
    EXPECT_NE(out.find(c.warning), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(out.find("initial rho is set to triplet"), std::string::npos) << c.what;
    // the start stays zero until the Hamiltonian's analysis; if it is still
    // zero then, the run ends
    out = testing::stop_report([&] { require_start_trace_spa(*s); }, c.what);
    EXPECT_NE(out.find("initialize1_spa: error! the initial rho has zero trace on the sparse pattern "),
              std::string::npos)
        << c.what;
  }
  // The pattern is full here, so the stop can come only from the unknown iguess and not from a
  // missing element.
  auto s = hand_state(2, 2, {full(16)}, {1});
  s->guess0.iguess = 7;
  expect_stop([&] { initialize1_spa(*s); }, {report_line(false, "initialize1_spa: error! unknown iguess = ", 7)});
}

TEST(SparseInitialState, RandomAndDeckStates) {
  ScratchDir dir;
  {
    // Random: the stored diagonal takes 1/nrho; a missing one is reported.
    auto s = hand_state(1, 2, {full(4, {{3, 3}})}, {1});
    // iguess = 2 is set as well, to show that the random start takes precedence: the diagonal
    // below is 1/4 and no spin state appears.
    s->guess0.grandom = true;
    s->guess0.iguess = 2;
    ReportCapture cap;
    initialize1_spa(*s);
    // Four diagonal elements are asked for and three are stored, (3,3) being dropped from the
    // pattern.
    EXPECT_NE(cap.str().find(report_line(false, "initialize1_spa: Warning! elements asked for, elements in the pattern ",
                                         int64_t{4}, int64_t{3})),
              std::string::npos)
        << cap.str();
    EXPECT_EQ(element(*s, 1, 1, 1), cplx(0.25, 0.0));
    // The random off-diagonal elements must come in conjugate pairs. The check after this one
    // rules out that the pair agrees merely because both are zero.
    EXPECT_EQ(element(*s, 1, 2, 1), std::conj(element(*s, 1, 1, 2)));
    EXPECT_NE(element(*s, 1, 1, 2), cplx(0.0, 0.0));
    EXPECT_FALSE(std::filesystem::exists("rhoini.data"));
  }
  {
    // The diagonal from the deck; a short row leaves the rest zero.
    auto s = hand_state(1, 2, {full(4)}, {1}, "&readini lreadini = T /\n0.1 0.2 0.7\n");
    // The row has three numbers for four states, so state 4 is the one left at zero; the trace is
    // still 0.1 + 0.2 + 0.7 = 1.
    ReportCapture cap;
    initialize1_spa(*s);
    EXPECT_NE(cap.str().find(report_line(false, "initialize1_spa: read rhodiag from input file", 1)),
              std::string::npos);
    EXPECT_EQ(element(*s, 1, 3, 3), cplx(0.7, 0.0));
    EXPECT_EQ(element(*s, 1, 4, 4), cplx(0.0, 0.0));
  }
  {
    // A matrix from "rhoini.data"; its off-diagonal element has no place in
    // a diagonal pattern.
    Z2 x;
    // The matrix is Hermitian with trace 1, hence a valid density matrix; what is tested is only
    // how much of it the pattern can take.
    x.allocate(2, 2);
    x(1, 1) = 0.3;
    x(2, 2) = 0.7;
    x(1, 2) = cplx(0.1, 0.2);
    x(2, 1) = cplx(0.1, -0.2);
    SeqWriter w("rhoini.data");
    w.record(int32_t{4});
    w.record(x);
    // Closed before the start is built, so that the whole file is on disk when it is read.
    w.close();
    auto s = hand_state(1, 1, {diagonal(2)}, {1}, "&readini lreadini = T lreadfile = T /\n");
    ReportCapture cap;
    initialize1_spa(*s);
    // All four matrix elements count as asked for, and the diagonal pattern holds two. The loss is
    // a warning and not a stop, because the diagonal is complete.
    EXPECT_NE(cap.str().find(report_line(false, "initialize1_spa: Warning! elements asked for, elements in the pattern ",
                                         int64_t{4}, int64_t{2})),
              std::string::npos)
        << cap.str();
    EXPECT_EQ(element(*s, 1, 2, 2), cplx(0.7, 0.0));
  }
  {
    // A missing "rhoini.data" is reported, not created.
    std::filesystem::remove("rhoini.data");
    // The same deck as in the block before; only the file is gone, so the stop is due to that
    // alone.
    auto s = hand_state(1, 1, {diagonal(2)}, {1}, "&readini lreadini = T lreadfile = T /\n");
    expect_stop([&] { initialize1_spa(*s); }, {"initialize1_spa: error! <rhoini.data> not found "});
    EXPECT_FALSE(std::filesystem::exists("rhoini.data"));
  }
}

// A sparse saved state of the given ADOs and values, in the saved layout.
void save(State& s, const std::string& name) {
  // Element k gets k - 0.5k i, so a value read back tells which position it was saved from. The
  // values the state held before are overwritten.
  for (int64_t k = 1; k <= s.sparsemod.lunk_spa; ++k) s.sparsemod.rho_spa(k) = cplx(k, -0.5 * k);
  write_state_sparse(s, name);
}

TEST(SparseRestart, SavedStatesReadBackOnTheirPattern) {
  ScratchDir dir;
  // Five ADOs with 4 + 2 + 0 + 1 + 1 = 8 elements in tiers of 1, 2 and 2. The empty third ADO
  // checks that the positions after it do not slip.
  const std::vector<std::vector<Rc>> ados = {diagonal(4), {{1, 2}, {3, 4}}, {}, {{2, 1}}, {{1, 3}}};
  auto a = hand_state(1, 2, ados, {1, 2, 2});
  save(*a, "rho_spa.sav");
  // A 28-byte header and 16 bytes per complex value; the pattern itself is not in the file, which
  // is why a restart needs a matching one in memory.
  EXPECT_EQ(testing::read_file("rho_spa.sav").size(), 28u + 16u * 8u);
  {
    auto b = hand_state(1, 2, ados, {1, 2, 2});
    // Filled with a value that is not in the file, so that an element the restart skips is
    // noticed.
    b->sparsemod.rho_spa.fill(cplx(9.0, 9.0));
    const L1 counts = tier_counts({1, 2, 2});
    ReportCapture quiet;
    initialize2(*b, counts);  // hands over to the sparse restart
    for (int64_t k = 1; k <= 8; ++k) EXPECT_EQ(b->sparsemod.rho_spa(k), a->sparsemod.rho_spa(k)) << k;
  }
  {
    // A deeper hierarchy from a shallower save: the added tier starts at 0.
    auto two = hand_state(1, 2, {diagonal(4), {{1, 2}, {3, 4}}, {}}, {1, 2});
    // Replaces the file with a save of two tiers and 4 + 2 = 6 elements. The target has 8, so
    // positions 7 and 8 belong to the added tier and must change from 9 + 9i to zero.
    save(*two, "rho_spa.sav");
    auto b = hand_state(1, 2, ados, {1, 2, 2});
    b->sparsemod.rho_spa.fill(cplx(9.0, 9.0));
    const L1 counts = tier_counts({1, 2, 2});
    ReportCapture quiet;
    initialize2_spa(*b, counts);
    for (int64_t k = 1; k <= 6; ++k) EXPECT_EQ(b->sparsemod.rho_spa(k), cplx(k, -0.5 * k)) << k;
    EXPECT_EQ(b->sparsemod.rho_spa(7), cplx(0.0, 0.0));
    EXPECT_EQ(b->sparsemod.rho_spa(8), cplx(0.0, 0.0));
  }
  {
    // Added tiers that hold no ADO: nothing lies past the last ADO.
    auto two = hand_state(1, 2, {diagonal(4), {{1, 2}}}, {1, 1});
    save(*two, "rho_spa.sav");
    // Tier 3 has the bounds 3 and 2 while only two ADOs exist. Looking up the start of ADO 3 to
    // clear the added tier would go past the index, so the empty tier has to be skipped.
    auto b = hand_state(1, 2, {diagonal(4), {{1, 2}}}, {1, 1, 0});
    const L1 counts = tier_counts({1, 1, 0});
    ReportCapture quiet;
    initialize2_spa(*b, counts);
    EXPECT_EQ(b->sparsemod.rho_spa(5), cplx(5.0, -2.5));
  }
}

TEST(SparseRestart, FilesThatDoNotFitAreRefused) {
  ScratchDir dir;
  const std::vector<std::vector<Rc>> ados = {diagonal(4), {{1, 2}, {3, 4}}};
  const L1 counts = tier_counts({1, 1});
  // Each refusal gets a fresh state of 4 + 2 = 6 elements, so nothing a stopped restart has
  // changed reaches the next check.
  auto present = [&] {
    auto b = hand_state(1, 2, ados, {1, 1});
    b->sparsemod.rho_spa.fill(cplx(9.0, 9.0));
    return b;
  };
  // Saved on another pattern of the same hierarchy: one element more.
  auto other = hand_state(1, 2, {diagonal(4), {{2, 1}, {1, 2}, {3, 4}}}, {1, 1});
  // Seven elements make 28 + 16 * 7 = 140 bytes against the 124 that the present pattern needs. As
  // the file holds no pattern, its size is what gives the mismatch away.
  save(*other, "rho_spa.sav");
  {
    auto b = present();
    expect_stop([&] { initialize2_spa(*b, counts); },
                {"initialize2_spa: error! <rho_spa.sav> does not fit the present pattern ",
                 report_line(false, "initialize2_spa: bytes in the file, bytes the pattern needs ", int64_t{28 + 16 * 7},
                             int64_t{28 + 16 * 6})});
  }
  // A value that is not a number.
  auto same = hand_state(1, 2, ados, {1, 1});
  save(*same, "rho_spa.sav");
  {
    std::string f = testing::read_file("rho_spa.sav");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Overwrites the real part of the fifth value, the first element of ADO 2. The length stays
    // right, so the size check passes and the value check has to catch it.
    std::memcpy(f.data() + 28 + 16 * 4, &nan, 8);
    testing::write_file("rho_spa.sav", f);
    auto b = present();
    expect_stop([&] { initialize2_spa(*b, counts); },
                {"initialize2_spa: error! <rho_spa.sav> holds values that are not finite "});
  }
  // A save of one tier, and a missing file.
  {
    std::string f = testing::read_file("rho_spa.sav");
    const int32_t one = 1;
    // The four bytes at offset 12 of the header hold the number of tiers. The NaN from the
    // previous block is still in the file, so the expected report also shows that the header is
    // judged before the values.
    std::memcpy(f.data() + 12, &one, 4);
    testing::write_file("rho_spa.sav", f);
    auto b = present();
    expect_stop([&] { initialize2_spa(*b, counts); },
                {report_line(true, "initialize2_spa: error input file <rho_spa.sav> ")});
  }
  std::filesystem::remove("rho_spa.sav");
  auto b = present();
  expect_stop([&] { initialize2_spa(*b, counts); }, {"initialize2_spa: error! <rho_spa.sav> not found "});
  // The failed attempt to read must not leave an empty file behind, which a later restart would
  // find.
  EXPECT_FALSE(std::filesystem::exists("rho_spa.sav"));
}

TEST(SparseRestart, AStateOfTheOlderPatternIsCarriedOver) {
  ScratchDir dir;
  // The older pattern has 2 + 1 + 0 = 3 elements and the present one 2 + 2 + 1 = 5, so the saved
  // values cannot be copied by position; they have to be matched by ADO, row and column.
  const std::vector<std::vector<Rc>> older = {{{1, 1}, {2, 2}}, {{1, 2}}, {}};
  auto old = hand_state(1, 1, older, {1, 2});
  save(*old, "rho_spa.sav");
  auto b = hand_state(1, 1, {diagonal(2), {{2, 1}, {1, 2}}, {{2, 1}}}, {1, 2});
  auto& sp = b->sparsemod;
  // iread_spa = 1 with the arrays ending in 0 describes the pattern the file was saved on. They
  // must be complete before initialize2_spa is called, since the file holds values alone.
  sp.iread_spa = 1;
  sp.lunk_spa0 = 3;
  sp.nnz_spa0.allocate(3);
  sp.ind_spa0.allocate(3);
  sp.irow_spa0.allocate(3);
  sp.icol_spa0.allocate(3);
  const int32_t nnz0[3] = {2, 1, 0};
  // The third ADO is empty, and its start 4 lies one past the last of the three elements; it must
  // not be read as an element.
  const int64_t ind0[3] = {1, 3, 4};
  const int32_t r0[3] = {1, 2, 1}, c0[3] = {1, 2, 2};
  for (int k = 0; k < 3; ++k) {
    sp.nnz_spa0(k + 1) = nnz0[k];
    sp.ind_spa0(k + 1) = ind0[k];
    sp.irow_spa0(k + 1) = r0[k];
    sp.icol_spa0(k + 1) = c0[k];
  }
  const L1 counts = tier_counts({1, 2});
  ReportCapture quiet;
  initialize2_spa(*b, counts);
  EXPECT_EQ(element(*b, 1, 1, 1), cplx(1.0, -0.5));
  EXPECT_EQ(element(*b, 1, 2, 2), cplx(2.0, -1.0));
  // The third saved value, 3 - 1.5i, moves to position 4: in the present pattern (2,1) of ADO 2
  // comes first and takes position 3.
  EXPECT_EQ(element(*b, 2, 1, 2), cplx(3.0, -1.5));
  EXPECT_EQ(element(*b, 2, 2, 1), cplx(0.0, 0.0));  // not in the older pattern
  EXPECT_EQ(element(*b, 3, 2, 1), cplx(0.0, 0.0));
  // The arrays of the older pattern are released once the values are carried over.
  EXPECT_FALSE(sp.nnz_spa0.allocated());
  EXPECT_FALSE(sp.irow_spa0.allocated());
}

TEST(SparseSetUp, TheMainProgramsInitialStatesHandOverToTheSparseOnes) {
  // init 2: the fresh state of the set-up; init 3 with "rho_spa.sav": the
  // saved state, on the pattern read back from the cache pair.
  ScratchDir dir;
  std::string deck = testing::anderson_deck(3, "lsparse = T lanahs = F");
  // The scratch directory has to outlive both set-ups, because the second one reads the pattern
  // files this one leaves there.
  auto s = testing::sparse_state(deck);
  {
    ReportCapture cap;
    initial_state(*s);
    // Called after initial_state, which provides the start; the closing report line and rhosys are
    // checked only after both.
    system_hamiltonian(*s);
    EXPECT_NE(cap.str().find(" initialization done "), std::string::npos) << cap.str();
  }
  const auto& m = s->matmod;
  EXPECT_EQ(m.rhosys(4, 4), cplx(1.0, 0.0));  // the doubly occupied level
  EXPECT_EQ(m.rhosys(1, 1), cplx(0.0, 0.0));
  auto& sp = s->sparsemod;
  // Distinct values, unlike those of the fresh state, so that the restart below cannot pass by
  // building a fresh start again.
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) sp.rho_spa(k) = cplx(1e-3 * k, 1e-4 * k);
  write_state_sparse(*s, "rho_spa.sav");
  // The first character of the deck is the init number; changing it alone keeps the system, and
  // with it the pattern, the same.
  deck[0] = '3';
  auto r = testing::sparse_state(deck);
  // The value 2 marks a pattern read back from the cache, in contrast to the 1 used for an older
  // pattern that needs carrying over.
  EXPECT_EQ(r->sparsemod.iread_spa, 2);
  {
    ReportCapture cap;
    initial_state(*r);
    EXPECT_NE(cap.str().find(" <rho_spa.sav> read successfully "), std::string::npos) << cap.str();
  }
  EXPECT_TRUE(r->rand0.lreadi);
  // sp still refers to the first state, so this compares the restarted values with those that were
  // saved, element by element.
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) EXPECT_EQ(r->sparsemod.rho_spa(k), sp.rho_spa(k)) << k;
}

}  // namespace
}  // namespace tirk
