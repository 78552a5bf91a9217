// The initial ADO store: the default, the spin-state guesses, the random
// start and the reads of group readini; the restart from "variables.sav"
// for the same, a shallower and a deeper hierarchy; the refusals.
#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "sparse/storage.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::Hier;
using testing::Sizes;

// The third index of rho numbers the ADOs from 1, so this sums the diagonal of the first one
// alone, the density matrix whose trace a normalised start sets to 1.
cplx trace1(const State& s) {
  cplx t = 0;
  for (int i = 1; i <= s.info1.nrho; ++i) t += s.matmod.rho(i, i, 1);
  return t;
}

// Largest modulus over ADOs 2 to nunk. A result of exactly 0 means that the start filled nothing
// beyond ADO 1; a store with one ADO also gives 0.
double max_higher(const State& s) {
  double a = 0;
  for (int64_t k = 2; k <= s.info3.nunk; ++k)
    for (int j = 1; j <= s.info1.nrho; ++j)
      for (int i = 1; i <= s.info1.nrho; ++i) a = std::max(a, std::abs(s.matmod.rho(i, j, k)));
  return a;
}

// Runs initialize1 on a hierarchy of the deck; the report through *out.
std::unique_ptr<State> start(const std::string& deck, std::function<void(State&)> tweak,
                             std::string* out = nullptr, bool expect_stop = false) {
  Hier h = testing::make_hier(deck);
  // The tweak acts after make_hier has returned and before initialize1, so it can set switches
  // that only the start has to see. A null tweak is skipped.
  if (tweak) tweak(*h.s);
  ReportCapture cap;
  bool stopped = false;
  try {
    initialize1(*h.s);
  } catch (const StopRun&) {
    stopped = true;
  }
  // The check works both ways: an unexpected stop fails, and so does a refusal that does not come.
  // The state is handed back in either case.
  EXPECT_EQ(stopped, expect_stop) << cap.str();
  if (out) *out = cap.str();
  return std::move(h.s);
}

// The default start puts the whole weight on the last diagonal element, (nrho, nrho), and leaves
// the rest of ADO 1 and the higher ADOs at zero.
TEST(Initialize, DefaultStateAndRefresh) {
  auto s = start(testing::hier_deck({3, 2, 1, 2, 1}), nullptr);
  const int nrho = s->info1.nrho;
  EXPECT_EQ(s->matmod.rho(nrho, nrho, 1), cplx(1.0, 0.0));
  EXPECT_EQ(trace1(*s), cplx(1.0, 0.0));
  double off = 0;
  for (int j = 1; j <= nrho; ++j)
    for (int i = 1; i <= nrho; ++i)
      if (i != nrho || j != nrho) off = std::max(off, std::abs(s->matmod.rho(i, j, 1)));
  EXPECT_EQ(off, 0.0);
  EXPECT_EQ(max_higher(*s), 0.0);
  // Only (1,2) is changed, to a complex value, while (2,1) stays zero. A transposed, conjugated or
  // stale copy in rhosys would therefore differ from rho.
  s->matmod.rho(1, 2, 1) = cplx(0.25, -0.5);
  refresh_rhosys(*s);
  for (int j = 1; j <= nrho; ++j)
    for (int i = 1; i <= nrho; ++i) EXPECT_EQ(s->matmod.rhosys(i, j), s->matmod.rho(i, j, 1));
}

TEST(Initialize, SpinStateGuesses) {
  // One guess with the non-zero elements it must give, as (row, column, value) counted from 1, and
  // its report line without the leading blank.
  struct G {
    int iguess;
    std::vector<std::tuple<int, int, double>> elements;
    std::string line;
  };
  const std::vector<G> table = {
      {-1, {{1, 1, 1.0}}, "initialize1: initial rho is set to empty state "},
      {1, {{7, 7, 0.5}, {10, 10, 0.5}, {7, 10, -0.5}, {10, 7, -0.5}}, "initialize1: initial rho is set to singlet state (S=0) "},
      {2, {{7, 7, 0.5}, {10, 10, 0.5}, {7, 10, 0.5}, {10, 7, 0.5}}, "initialize1: initial rho is set to triplet state (S=1, Ms=0) "},
      {3, {{6, 6, 1.0}}, "initialize1: initial rho is set to triplet state (S=1, Ms=1) "},
      {4, {{11, 11, 1.0}}, "initialize1: initial rho is set to triplet state (S=1, Ms=-1) "},
      {5, {{6, 6, 0.5}, {11, 11, 0.5}}, "initialize1: Ms=1, -1 are mixed at the level of density matrix  "},
      {6, {{6, 6, 0.5}, {11, 11, 0.5}, {6, 11, 0.5}, {11, 6, 0.5}}, "initialize1: Ms=1, -1 are mixed at the level of wavefunction    "},
  };
  for (const auto& g : table) {
    SCOPED_TRACE("iguess " + std::to_string(g.iguess));
    std::string out;
    auto s = start(testing::hier_deck({2, 1, 2, 2, 1}), [&](State& st) { st.guess0.iguess = g.iguess; }, &out);
    // The leading blank and the newline belong to the searched text, so the trailing blanks of
    // each line are checked as well.
    EXPECT_NE(out.find(" " + g.line + "\n"), std::string::npos) << out;
    EXPECT_EQ(trace1(*s), cplx(1.0, 0.0));
    double rest = 0;
    // Two orbitals with two spins give 16 states. Elements missing from the table are expected to
    // be exactly zero, so a stray coherence fails as surely as a wrong population.
    for (int j = 1; j <= 16; ++j)
      for (int i = 1; i <= 16; ++i) {
        double want = 0;
        for (const auto& [a, b, v] : g.elements)
          if (a == i && b == j) want = v;
        EXPECT_EQ(s->matmod.rho(i, j, 1), cplx(want, 0.0)) << i << "," << j;
        if (want == 0) rest = std::max(rest, std::abs(s->matmod.rho(i, j, 1)));
      }
    EXPECT_EQ(rest, 0.0);
  }
  // Other models ignore iguess; an unknown guess is refused.
  std::string out;
  // With one orbital, iguess = 3 falls through to the default start: the weight sits on the last
  // of 4 states and no guess line is reported.
  auto one = start(testing::hier_deck({2, 1, 1, 2, 1}), [](State& st) { st.guess0.iguess = 3; }, &out);
  EXPECT_EQ(one->matmod.rho(4, 4, 1), cplx(1.0, 0.0));
  EXPECT_EQ(out.find("initial rho is set"), std::string::npos);
  start(testing::hier_deck({2, 1, 2, 2, 1}), [](State& st) { st.guess0.iguess = 7; }, &out, true);
  EXPECT_NE(out.find(" initialize1: error! unknown iguess =            7"), std::string::npos) << out;
}

TEST(Initialize, RandomStartIsWrittenAndReadBack) {
  // Both runs below use the relative name rhoini.data, so one scratch directory has to span the
  // write and the read back.
  testing::ScratchDir dir;
  std::string out;
  auto s = start(testing::hier_deck({2, 1, 2, 1, 1}), [](State& st) { st.guess0.grandom = true; }, &out);
  const int nrho = s->info1.nrho;
  EXPECT_NEAR(trace1(*s).real(), 1.0, 1e-14);
  // The diagonal is exactly 1/nrho, so the randomness lies in the off-diagonal elements alone and
  // the trace stays 1 whatever is drawn.
  for (int i = 1; i <= nrho; ++i) EXPECT_EQ(s->matmod.rho(i, i, 1), cplx(1.0 / nrho, 0.0));
  for (int j = 1; j <= nrho; ++j)
    for (int i = 1; i <= nrho; ++i) EXPECT_EQ(s->matmod.rho(i, j, 1), std::conj(s->matmod.rho(j, i, 1)));
  // Without this check a purely diagonal matrix would pass the hermiticity test above.
  EXPECT_GT(std::abs(s->matmod.rho(1, 2, 1)), 0.0);
  EXPECT_NE(out.find(" initialize1: initial rho written to <rhoini.data> "), std::string::npos);
  // record 1: nrho^2; record 2: ADO 1
  SeqReader r("rhoini.data");
  int32_t n2 = 0;
  r.record(n2);
  EXPECT_EQ(n2, nrho * nrho);
  // A later run starts from the file.
  auto t = start(testing::hier_deck({2, 1, 2, 1, 1}, "", "&readini lreadini=T lreadfile=T lreadmat=T /\n"), nullptr, &out);
  EXPECT_NE(out.find(" initialize1: initial rho read from <rhoini.data> "), std::string::npos);
  // Exact equality is meant here: the values come back from the file bit for bit, with no
  // rescaling. The file supplies ADO 1 only, so the higher ADOs must be zero.
  for (int j = 1; j <= nrho; ++j)
    for (int i = 1; i <= nrho; ++i) EXPECT_EQ(t->matmod.rho(i, j, 1), s->matmod.rho(i, j, 1));
  EXPECT_EQ(max_higher(*t), 0.0);
}

TEST(Initialize, DeckRowsAfterGroupReadini) {
  // The diagonal, used as given (no normalisation).
  auto d = start(testing::hier_deck({2, 1, 1, 2, 1}, "", "&readini lreadini=T /\n0.1 0.2\n0.3 0.9\n"), nullptr);
  EXPECT_EQ(d->matmod.rho(1, 1, 1), cplx(0.1, 0.0));
  EXPECT_EQ(d->matmod.rho(4, 4, 1), cplx(0.9, 0.0));
  EXPECT_EQ(d->matmod.rho(1, 2, 1), cplx(0.0, 0.0));
  EXPECT_EQ(max_higher(*d), 0.0);
  // The matrix, column-major: value k is element (i, j) with k = i + nrho (j - 1).
  const std::string re = "0.5 0.1 0 0  0.1 0.5 0 0  0 0 0 0  0 0 0 0\n";
  const std::string im = "0 -0.2 0 0  0.2 0 0 0  0 0 0 0  0 0 0 0\n";
  std::string out;
  auto m = start(testing::hier_deck({2, 1, 1, 2, 1}, "", "&readini lreadini=T lreadmat=T /\n" + re + im), nullptr, &out);
  // Value 2 is element (2,1) and value 5 = 1 + 4 (2 - 1) is element (1,2). Their imaginary parts
  // have opposite signs, so a row-major read would swap them and fail although the matrix would
  // still be hermitian.
  EXPECT_EQ(m->matmod.rho(2, 1, 1), cplx(0.1, -0.2));
  EXPECT_EQ(m->matmod.rho(1, 2, 1), cplx(0.1, 0.2));
  EXPECT_NE(out.find(" initialize1: rho read from input file in matrix form "), std::string::npos);
}

TEST(Initialize, Refusals) {
  testing::ScratchDir dir;
  struct R {
    std::string groups;
    std::function<void(State&)> tweak;
    std::string line;
  };
  // nrho is 4 here, so a diagonal needs 4 values and each matrix part 16; the short lists stop
  // within the part that their line names. In the last case value 2 sets (2,1) to 0.5 while value
  // 5 leaves (1,2) at 0, which breaks hermiticity.
  const std::vector<R> cases = {
      {"&readini lreadini=T lreadfile=T /\n", [](State& s) { s.guess0.grandom = true; },
       " initialize1: error! grandom=T together with lreadini=T and lreadfile=T "},
      {"&readini lreadini=T /\n0.5\n", nullptr, " initialize1: error reading diagonal of rho "},
      {"&readini lreadini=T lreadmat=T /\n1 2 3\n", nullptr, " initialize1: error reading real part of rho "},
      {"&readini lreadini=T lreadmat=T /\n1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0\n", nullptr,
       " initialize1: error reading imag part of rho "},
      {"&readini lreadini=T lreadmat=T /\n1 0.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", nullptr,
       " initialize1: error! rho is not hermitian "},
  };
  for (const auto& c : cases) {
    std::string out;
    start(testing::hier_deck({2, 1, 1, 2, 1}, "", c.groups), c.tweak, &out, true);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
  // A file for another impurity.
  {
    // The size record says 9, as for a 3 by 3 matrix, while this deck needs 4 * 4 = 16. The report
    // must show both numbers, the file's first.
    SeqWriter w("rhoini.data");
    w.record(int32_t{9});
    w.close();
  }
  std::string out;
  start(testing::hier_deck({2, 1, 1, 2, 1}, "", "&readini lreadini=T lreadfile=T /\n"), nullptr, &out, true);
  EXPECT_NE(out.find(" initialize1: error read from <rhoini.data> \n           9          16\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- restart

void save(const State& s) {
  // The record order and integer widths are the layout that initialize2 reads: the five sizes, the
  // ADO count, then one record of nrho * nrho values for each ADO. The span relies on the elements
  // of an ADO being contiguous.
  SeqWriter w("variables.sav");
  w.record(s.info1.norbs, s.info1.nspin, s.info1.ncor, s.info1.ntier, s.info1.nalf);
  w.record(s.info3.nunk);
  const int64_t n2 = static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
  for (int64_t k = 1; k <= s.info3.nunk; ++k)
    w.record(std::span<const cplx>(s.matmod.rho.ptr(1, 1, k), static_cast<size_t>(n2)));
  w.close();
}

Hier filled(const Sizes& z, const std::string& keys = "") {
  Hier h = testing::make_hier(testing::hier_deck(z, keys));
  ReportCapture q;
  initialize1(*h.s);
  // The fixed seed makes the fill repeatable. The values are neither hermitian nor normalised, so
  // a restart that restores them exactly cannot have adjusted them.
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto& v : h.s->matmod.rho) v = cplx(u(g), u(g));
  return h;
}

TEST(Restart, SameShallowerAndDeeperSaves) {
  testing::ScratchDir dir;
  const Sizes base{3, 2, 1, 2, 1};
  // The save is rewritten in each round and always has 3 tiers; only the depth of the reading
  // hierarchy changes.
  for (int tnew : {3, 4, 2}) {
    SCOPED_TRACE("saved 3 tiers, reading " + std::to_string(tnew));
    Hier old = filled(base);
    save(*old.s);
    Sizes z = base;
    z.ntier = tnew;
    Hier h = testing::make_hier(testing::hier_deck(z));
    // A marker value in hs shows later whether initialize2 has touched it.
    h.s->matmod.hs.allocate(4, 4);
    h.s->matmod.hs(1, 1) = 3.0;
    ReportCapture cap;
    try {
      initialize2(*h.s, h.nado);
    } catch (const StopRun&) {
      ADD_FAILURE() << cap.str();
      // A refused restart is recorded as a failure, and the remaining depths are still tried.
      continue;
    }
    EXPECT_NE(cap.str().find(" initialize2: <variables.sav> read successfully "), std::string::npos);
    // ADOs are numbered tier by tier, so hierarchies of different depth agree on the numbers of
    // their shared tiers. A deeper reader must find zeros past this count, and a shallower one
    // drops the surplus of the save.
    const int64_t common = std::min(old.s->info3.nunk, h.s->info3.nunk);
    const State& a = *old.s;
    const State& b = *h.s;
    for (int64_t k = 1; k <= b.info3.nunk; ++k)
      for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 4; ++i)
          ASSERT_EQ(b.matmod.rho(i, j, k), k <= common ? a.matmod.rho(i, j, k) : cplx(0.0, 0.0))
              << "ADO " << k;
    // hs is left as its builder made it (a build before the start is set
    // stays the Hamiltonian under lfixhs)
    EXPECT_EQ(b.matmod.hs(1, 1), cplx(3.0, 0.0));
  }
}

TEST(Restart, Refusals) {
  testing::ScratchDir dir;
  const Sizes base{3, 2, 1, 2, 1};
  // Each call reads whatever variables.sav was written last, so the blocks that write the file and
  // the calls that follow them must keep their order.
  auto refused = [&](const Sizes& z, const std::string& keys, const std::string& line) {
    Hier h = testing::make_hier(testing::hier_deck(z, keys));
    ReportCapture cap;
    EXPECT_THROW(initialize2(*h.s, h.nado), StopRun);
    EXPECT_NE(cap.str().find(line), std::string::npos) << cap.str();
  };
  // other impurity
  {
    Hier old = filled(base);
    save(*old.s);
  }
  // Two orbitals with one spin also give 4 states, as one orbital with two spins does. The matrix
  // size alone would not tell them apart, so the sizes in the first record must be compared.
  refused({3, 2, 2, 1, 1}, "", " error input file <variables.sav> ");
  // a one-tier save
  {
    SeqWriter w("variables.sav");
    w.record(int32_t{1}, int32_t{2}, int32_t{3}, int32_t{1}, int32_t{1});
    w.record(int64_t{1});
    w.close();
  }
  {
    Hier probe = testing::make_hier(testing::hier_deck(base));
    SeqWriter w("variables.sav");
    // The sizes come from a built state, ncor included, so the tier count of 1 is what sets this
    // header apart from the reader's.
    w.record(probe.s->info1.norbs, probe.s->info1.nspin, probe.s->info1.ncor, int32_t{1}, probe.s->info1.nalf);
    w.record(int64_t{1});
    w.close();
  }
  refused(base, "", " error input file <variables.sav> ");
  // a shallower save whose tiers hold other ADOs (screened differently)
  {
    // lsimple drops lists that repeat an operator, such as drawers (1,1), from tier 3 on. The five
    // saved sizes do not record that switch; the difference shows in the ADO count, which no
    // longer fits the first 3 tiers of the unscreened 4-tier reader.
    Hier old = filled({3, 2, 1, 2, 1}, "lsimple=T");
    save(*old.s);
  }
  refused({4, 2, 1, 2, 1}, "", " initialize2: error! incompatible <variables.sav> ");
}

}  // namespace
}  // namespace tirk
