// Helpers of the hierarchy tests: a real state built from a small deck, the
// hierarchy set up on it, and independent references (brute-force drawer
// lists, permutation parities).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "hierarchy/coefindex.hpp"
#include "hierarchy/coefwalk.hpp"
#include "hierarchy/indextable.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "module/state.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk::testing {

struct Sizes {
  int ntier = 3, nmats = 2, norbs = 1, nspin = 1, nalf = 1;
};

// A deck of the given sizes (PSD scheme, nmats terms per lead), the job
// switches in `jobkeys` and further groups appended.
inline std::string hier_deck(const Sizes& z, const std::string& jobkeys = "",
                             const std::string& groups = "") {
  auto rep = [](int n, const std::string& v) {
    std::string s;
    for (int k = 0; k < n; ++k) s += (k ? " " : "") + v;
    return s + "\n";
  };
  std::string lw;
  for (int a = 0; a < z.nalf; ++a)
    for (int o = 0; o < z.norbs; ++o) {
      if (!lw.empty()) lw += ' ';
      lw += std::to_string(0.1 + 0.05 * (a + 2 * o));
    }
  std::string d = "2\n" + std::to_string(z.ntier) + "\n" + std::to_string(z.nmats) + "\n" +
                  std::to_string(z.norbs) + "\n" + std::to_string(z.nspin) + "\n" +
                  std::to_string(z.nalf) + "\n" + rep(z.nalf, "10") + lw + "\n" + rep(z.nalf, "1") +
                  rep(z.nalf * z.nspin, "0") + "10\n0.01\n";
  d += "&jobinfo psdjob=T " + jobkeys + " /\n&specfunc skipcorr=T /\n&field fieldtype=-1 /\n" +
       groups;
  return d;
}

// The state after the deck reader (job switches, omitado, expansion).
inline std::unique_ptr<State> deck_state(const std::string& deck) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ReportCapture quiet;
  try {
    read_jobinfo(*s);
    resolve_pole_scheme(*s);
    check_jobinfo(*s);
    read_units(*s);
    read_resume(*s);
    read_adiabatic(*s);
    read_perturb(*s);
    read_omitado(*s);
    evaluatepara(*s);
  } catch (const StopRun&) {
    ADD_FAILURE() << "deck reader stopped:\n" << quiet.str();
  }
  return s;
}

// Index table set-up on a state whose deck has been read.
struct Hier {
  std::unique_ptr<State> s;
  L1 nado, nset;  // per-tier counts as enumerated and screened
  L1 est;         // the estimates
  std::string out;
};

inline void setup_indextable(Hier& h) {
  if (::testing::Test::HasFailure()) return;  // the deck reader stopped
  ReportCapture cap;
  try {
    hierarchy_estimate(*h.s, h.nado, h.nset);
    h.est.copy_from(h.nado);
    allocate_indextable(*h.s);
    read_filter(*h.s);
    build_indextable(*h.s, h.nado, h.nset);
  } catch (const StopRun&) {
    ADD_FAILURE() << "hierarchy set-up stopped:\n" << cap.str();
  }
  h.out = cap.str();
}

inline Hier make_hier(const std::string& deck) {
  Hier h;
  h.s = deck_state(deck);
  setup_indextable(h);
  return h;
}

// Records of tier t as vectors.
inline std::vector<std::vector<int32_t>> tier_records(const State& s, int t) {
  std::vector<std::vector<int32_t>> r;
  for (int64_t i = s.matmod.nfirst(t); i <= s.matmod.nlast(t); ++i) {
    const int32_t* d = ado_drawers(s, i, t);
    r.emplace_back(d, d + (t - 1));
  }
  return r;
}

// Parity of sorting a list of distinct values: (-1)^inversions.
inline int inversion_parity(const std::vector<int32_t>& v) {
  int inv = 0;
  for (size_t a = 0; a < v.size(); ++a)
    for (size_t b = a + 1; b < v.size(); ++b) inv += v[a] > v[b] ? 1 : 0;
  return inv % 2 ? -1 : 1;
}

// Conjugate form of a drawer list: each drawer to the other sign, sorted.
inline std::vector<int32_t> conj_list(const State& s, std::vector<int32_t> v) {
  const int half = s.info1.ndrawer / 2;
  for (auto& d : v) d = d <= half ? d + half : d - half;
  std::reverse(v.begin(), v.end());
  return v;  // unsorted: the caller sorts (and takes the parity first)
}

inline bool distinct(const std::vector<int32_t>& v) {
  for (size_t k = 1; k < v.size(); ++k)
    if (v[k] == v[k - 1]) return false;
  return true;
}

// Builds the coupling table in the current directory; the report returned.
inline std::string build_table(State& s) {
  ReportCapture cap;
  try {
    buildcoefindex(s);
  } catch (const StopRun&) {
    ADD_FAILURE() << "buildcoefindex stopped:\n" << cap.str();
  }
  return cap.str();
}

}  // namespace tirk::testing
