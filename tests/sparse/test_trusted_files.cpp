// The files of sparse storage that a later run trusts, through the program:
// the pattern caches (content checked against the checksums of their
// sidecar; a folder, FIFO or dangling link at a cache name left alone) and
// the sparse states, tapes and perturbation files, which hold their values
// by position and are read only onto the pattern they were saved on.  Each
// case runs tirk in a folder of its own inside a parent holding one more
// file, and checks the exact line and status, the files that were there
// (unchanged byte for byte unless the case rewrites them), the results
// against a fresh build, and that nothing outside the folder was touched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

using Files = std::map<std::string, std::string>;

// An Anderson impurity under a bias in sparse storage, ntier 2; `init`,
// `tmax` and extra groups vary.
std::string deck(int init, const std::string& groups = "", int ntier = 2, const std::string& para1 = "") {
  return std::to_string(init) + "\n" + std::to_string(ntier) +
         "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n0.02\n0.01\n"
         "&jobinfo psdjob = T lsparse = T /\n&para1 eup = -0.6 edown = -1.2 uu = 2.0 " + para1 + " /\n"
         "&converge crit = 1e-10 /\n" + groups + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}
// The doubly occupied state projected out: a smaller pattern.
const std::string kProject = "&project lproj = T nproji = 1 nprojf = 3 /\n";
const std::string kTapes = "&resume lresume = T nresume = 1 /\n";

int run_in(const fs::path& dir) {
  const std::string line = "cd '" + dir.string() + "' && env OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive timeout 60 '" +
                           std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt";
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The files of a finished run of `deck`, made once per deck.
const Files& made_by(const std::string& d) {
  static std::map<std::string, Files> made;
  auto it = made.find(d);
  if (it != made.end()) return it->second;
  const fs::path dir = testing::fresh_dir("trusted-base");
  write_file(dir / "deck", d);
  EXPECT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  Files f = testing::regular_files_of(dir);
  for (const char* drop : {"deck", "stdout.txt", "stderr.txt", "tirk.lock"}) f.erase(drop);
  fs::remove_all(dir);
  return made[d] = f;
}

struct Case {
  std::string name;
  std::string deck;
  // files of finished runs the folder starts with: (deck, names; empty: all)
  std::vector<std::pair<std::string, std::vector<std::string>>> from;
  std::function<void(const fs::path&)> prepare;  // done before the run
  int status;
  std::vector<std::string> lines;        // whole lines the report must hold
  std::set<std::string> rewritten = {};  // files the run may change ("*": any)
  std::function<void(const fs::path&, const std::string&)> after = nullptr;  // further checks (folder, report)
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const fs::path parent = testing::fresh_dir("trusted");
  const fs::path dir = parent / "run";
  fs::create_directory(dir);
  write_file(parent / "outside.txt", "not the run's\n");
  for (const auto& [d, names] : c.from)
    for (const auto& [name, bytes] : made_by(d))
      if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) write_file(dir / name, bytes);
  write_file(dir / "deck", c.deck);
  if (c.prepare) c.prepare(dir);
  const Files before = testing::regular_files_of(dir);

  const int status = run_in(dir);
  const std::string out = read_file(dir / "stdout.txt");
  EXPECT_EQ(status, c.status) << out << read_file(dir / "stderr.txt");
  const auto l = lines_of(out);
  for (const auto& want : c.lines)
    EXPECT_TRUE(std::find(l.begin(), l.end(), want) != l.end()) << "missing line [" << want << "]\n" << out;

  const Files now = testing::regular_files_of(dir);
  if (!c.rewritten.count("*"))
    for (const auto& [name, bytes] : before)
      if (!c.rewritten.count(name)) {
        auto it = now.find(name);
        EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
      }
  for (const auto& [name, bytes] : now) EXPECT_EQ(name.find(".new."), std::string::npos) << "temporary left: " << name;
  EXPECT_EQ(read_file(parent / "outside.txt"), "not the run's\n");
  std::set<std::string> in_parent;
  for (const auto& e : fs::directory_iterator(parent)) in_parent.insert(e.path().filename().string());
  EXPECT_EQ(in_parent, (std::set<std::string>{"outside.txt", "run"}));
  if (c.after) c.after(dir, out);
  fs::remove_all(parent);
}

template <class T>
T get(const std::string& f, size_t at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof(T));
  return v;
}
template <class T>
void put(std::string& f, size_t at, T v) {
  std::memcpy(f.data() + at, &v, sizeof(T));
}

void edit(const fs::path& p, const std::function<void(std::string&)>& change) {
  std::string f = read_file(p);
  change(f);
  write_file(p, f);
}

// In "sparse_info.data" (or its "_td" twin, `head` bytes of header): the
// last element of the first ADO above ADO 1 with elements moved to another
// row of its column, or to the next column, so that its list stays in
// column-major order and in range.  The index file gives the ADO's place.
void move_one_pair(const fs::path& dir, const char* index, const char* info, size_t index_head, size_t info_head,
                   int32_t nrho) {
  const std::string idx = read_file(dir / index);
  const int32_t n = get<int32_t>(idx, index_head - 4);
  const int64_t nunk = static_cast<int64_t>(idx.size() - index_head - 24 * static_cast<size_t>(n)) / 12;
  const size_t counts = index_head + 24 * static_cast<size_t>(n);
  edit(dir / info, [&](std::string& f) {
    for (int64_t j = 2; j <= nunk; ++j) {
      const int32_t nnz = get<int32_t>(idx, counts + 12 * static_cast<size_t>(j - 1));
      const int64_t at = get<int64_t>(idx, counts + 12 * static_cast<size_t>(j - 1) + 4);
      if (nnz < 1) continue;
      const size_t last = info_head + 8 * static_cast<size_t>(at + nnz - 2);
      const int32_t r = get<int32_t>(f, last), c = get<int32_t>(f, last + 4);
      if (r < nrho) {
        put(f, last, r + 1);
      } else if (c < nrho) {
        put(f, last, int32_t{1});
        put(f, last + 4, c + 1);
      } else {
        continue;
      }
      return;
    }
    ADD_FAILURE() << "no element to move";
  });
}

std::string cache_warning(const char* who, const std::string& file, const std::string& digest) {
  return " " + std::string(who) + ": warning! <" + file + "> differs from its checksum in <" + digest +
         ">: the sparse pattern is computed afresh ";
}
std::string name_warning(const char* who, const std::string& file) {
  return " " + std::string(who) + ": warning! <" + file + "> is not a regular file: the sparse pattern is computed "
         "and not cached ";
}

const std::vector<std::string> kPlainPair = {"sparse_index.data", "sparse_info.data", "sparse_index.digest"};
const std::vector<std::string> kTdPair = {"sparse_index_td.data", "sparse_info_td.data", "sparse_index_td.digest"};

TEST(TrustedFiles, ACacheWhoseContentDiffersFromItsChecksumIsRebuilt) {
  const std::string st = deck(2);
  // A time evolution whose spin flip enlarges the pattern: the store is
  // laid out again from the evolution's pair.
  const std::string td =
      deck(4, "&spin3d lspin3d = F /\n&dfield1 dfieldtype = 1 tflip = 0.2 wflip = 0.5 /\n", 2, "fixdot = F");
  const Files& fresh_st = made_by(st);
  const Files& fresh_td = made_by(td);
  auto same_as_fresh = [](const Files& fresh, std::vector<std::string> names) {
    return [&fresh, names](const fs::path& d, const std::string&) {
      for (const auto& n : names) EXPECT_TRUE(read_file(d / n) == fresh.at(n)) << n << " differs from a fresh build's";
    };
  };
  std::vector<std::string> st_results = kPlainPair, td_results = kTdPair;
  st_results.push_back("rho_spa.st");
  td_results.insert(td_results.end(), {"rho_spa_td.sav", "curr.data"});
  const std::vector<Case> cases = {
      {"a pair moved within an ADO", st, {{st, kPlainPair}},
       [](const fs::path& d) { move_one_pair(d, "sparse_index.data", "sparse_info.data", 84, 36, 4); }, 0,
       {cache_warning("prelude_spa", "sparse_info.data", "sparse_index.digest")}, {"sparse_info.data",
       "sparse_index.digest"}, same_as_fresh(fresh_st, st_results)},
      {"a value of the stored reference changed", st, {{st, kPlainPair}},
       [](const fs::path& d) { edit(d / "sparse_index.data", [](std::string& f) { put(f, 84 + 8, 2 * get<double>(f, 84 + 8)); }); },
       0, {cache_warning("prelude_spa", "sparse_index.data", "sparse_index.digest")},
       {"sparse_index.data", "sparse_index.digest"}, same_as_fresh(fresh_st, st_results)},
      {"a sidecar of the earlier layout, without checksums", st, {{st, kPlainPair}},
       [](const fs::path& d) { edit(d / "sparse_index.digest", [](std::string& f) { f[7] = 'R'; f.resize(32); }); },
       0, {" prelude_spa: <sparse_index.data> and <sparse_info.data> rejected: the couplings of this job differ from "
           "those of <sparse_index.digest> "},
       {"sparse_index.digest"}, same_as_fresh(fresh_st, st_results)},
      {"a pair moved in the evolution's pair", td, {{td, kPlainPair}, {td, kTdPair}},
       [](const fs::path& d) { move_one_pair(d, "sparse_index_td.data", "sparse_info_td.data", 44, 24, 4); }, 0,
       {cache_warning("prelude_td_spa", "sparse_info_td.data", "sparse_index_td.digest")},
       {"sparse_info_td.data", "sparse_index_td.digest"}, same_as_fresh(fresh_td, td_results)},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(TrustedFiles, ANameThatIsNoFileIsLeftAloneAndTheRunGoesOn) {
  const std::string st = deck(2);
  const std::string td = deck(4);
  const Files& fresh = made_by(st);
  auto results_fresh = [&fresh](const fs::path& d, const std::string&) {
    EXPECT_TRUE(read_file(d / "rho_spa.st") == fresh.at("rho_spa.st"));
  };
  auto fifo = [](const char* name) {
    return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0); };
  };
  const std::vector<Case> cases = {
      {"folder at the info file", st, {}, [](const fs::path& d) { fs::create_directory(d / "sparse_info.data"); }, 0,
       {name_warning("prelude_spa", "sparse_info.data")}, {},
       [&](const fs::path& d, const std::string& out) {
         EXPECT_TRUE(fs::is_directory(d / "sparse_info.data"));
         EXPECT_FALSE(fs::exists(d / "sparse_index.data"));
         results_fresh(d, out);
       }},
      {"FIFO at the index file", st, {}, fifo("sparse_index.data"), 0,
       {name_warning("prelude_spa", "sparse_index.data")}, {},
       [&](const fs::path& d, const std::string& out) {
         EXPECT_TRUE(fs::is_fifo(d / "sparse_index.data"));
         results_fresh(d, out);
       }},
      {"dangling link at the sidecar", st, {},
       [](const fs::path& d) { fs::create_symlink("nowhere/at/all", d / "sparse_index.digest"); }, 0,
       {name_warning("prelude_spa", "sparse_index.digest")}, {},
       [&](const fs::path& d, const std::string& out) {
         EXPECT_TRUE(fs::is_symlink(d / "sparse_index.digest"));
         results_fresh(d, out);
       }},
      {"folder at the evolution's pair, a cache of the stationary pair there", td, {{td, kPlainPair}},
       [](const fs::path& d) { fs::create_directory(d / "sparse_info_td.data"); }, 0,
       {name_warning("prelude_td_spa", "sparse_info_td.data")}, {},
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_directory(d / "sparse_info_td.data"));
         EXPECT_FALSE(fs::exists(d / "sparse_index_td.data"));
         EXPECT_TRUE(fs::exists(d / "rho_spa_td.sav"));
       }},
  };
  for (const Case& c : cases) run_case(c);
}

// The sidecar of a state file with one tier's checksum changed: a file of
// the same length saved on another pattern.
void other_pattern_in_sidecar(const fs::path& side) {
  edit(side, [](std::string& f) { f[f.size() - 1] = static_cast<char>(f[f.size() - 1] ^ 0x5a); });
}

TEST(TrustedFiles, ASparseStateIsReadOnlyOntoThePatternItWasSavedOn) {
  const std::string st = deck(2);
  const std::string deeper_other = deck(2, kProject, 3);
  const std::string tapes = deck(4, kTapes);
  const std::vector<std::string> state = {"rho_spa.sav", "rho_spa.sav.pattern"};
  auto refused = [](const char* who, const std::string& file) {
    return " " + std::string(who) + ": error! <" + file + "> was saved on another sparse pattern (see <" + file +
           ".pattern>) ";
  };
  auto unchecked = [](const std::string& why) {
    return " initialize2_spa: warning! " + why + ": the sparse pattern of <rho_spa.sav> cannot be checked ";
  };
  const std::vector<Case> cases = {
      {"a deeper state on another pattern, init 1", deck(1), {{deeper_other, state}}, nullptr, 1,
       {refused("initialize2_spa", "rho_spa.sav")}},
      {"a deeper state on another pattern, init 3", deck(3), {{deeper_other, state}}, nullptr, 1,
       {refused("initialize2_spa", "rho_spa.sav")}},
      {"the state of the same pattern", deck(1), {{st, state}}, nullptr, 0,
       {"  <rho_spa.sav> read successfully                "}, {"*"},
       [&](const fs::path&, const std::string& out) {
         EXPECT_EQ(out.find("cannot be checked"), std::string::npos) << out;
       }},
      {"a state of an earlier build, without its sidecar", deck(1), {{st, {"rho_spa.sav"}}}, nullptr, 0,
       {unchecked("no <rho_spa.sav.pattern> beside <rho_spa.sav>")}, {"*"}},
      // the state was replaced: read by position, its values could land anywhere
      {"another state written over rho_spa.sav, the old sidecar left", deck(1), {{st, state}},
       [](const fs::path& d) { edit(d / "rho_spa.sav", [](std::string& f) { f[28] = static_cast<char>(f[28] ^ 1); }); },
       1,
       {" initialize2_spa: error! <rho_spa.sav.pattern> was written for another <rho_spa.sav>: the state was "
        "replaced without its own sidecar; copy that file's \".pattern\" beside it, or remove "
        "<rho_spa.sav.pattern> to read an older state unchecked "}},
      {"a tape saved on another pattern", deck(6), {{tapes, {"TAPE_1001.resume", "TAPE_1001.resume.pattern"}}},
       [](const fs::path& d) {
         fs::rename(d / "TAPE_1001.resume", d / "TAPE.resume");
         fs::rename(d / "TAPE_1001.resume.pattern", d / "TAPE.resume.pattern");
         other_pattern_in_sidecar(d / "TAPE.resume.pattern");
       },
       1, {refused("resumejob", "TAPE.resume")}},
      {"a perturbation start saved on another pattern", deck(2, "&perturb lssp = T nstep_ssp = 1 /\n"),
       {{st, {"rho_spa.st", "rho_spa.st.pattern"}}},
       [](const fs::path& d) {
         fs::rename(d / "rho_spa.st", d / "rho_spa.per");
         fs::rename(d / "rho_spa.st.pattern", d / "rho_spa.per.pattern");
         other_pattern_in_sidecar(d / "rho_spa.per.pattern");
       },
       1, {refused("initialize_ssp", "rho_spa.per")}},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
}  // namespace tirk
