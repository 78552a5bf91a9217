// Sparse states and their sidecars as a user's copies leave them, and a
// full disk under a sparse solve's checkpoint, on one and on two threads.
// A sparse state holds its values by position: read onto any pattern but
// the one it was saved on, it is a silently wrong start.  Each case runs
// tirk in a fresh folder and checks the status, the line, that the files
// already there are unchanged byte for byte, and that no temporary is left.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::rows_of;
using testing::write_file;

using Files = std::map<std::string, std::string>;

// An Anderson impurity under a bias in sparse storage; `init` and `ntier`
// vary, extra groups and keys of para1 may be added.
std::string deck(int init, int ntier, const std::string& groups = "", const std::string& para1 = "") {
  return std::to_string(init) + "\n" + std::to_string(ntier) +
         "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n0.02\n0.01\n"
         "&jobinfo psdjob = T lsparse = T /\n&para1 eup = -0.6 edown = -1.2 uu = 2.0 " + para1 + " /\n"
         "&converge crit = 1e-10 /\n" + groups + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// Runs tirk in `dir` on its "deck" with `threads` threads; `wrap` may put
// another command line around it ("{tirk}" stands for the program).
int run_in(const fs::path& dir, int threads, const std::string& wrap = "") {
  const std::string tirk = "env OMP_NUM_THREADS=" + std::to_string(threads) + " OMP_WAIT_POLICY=passive timeout 60 '" +
                           std::string(TIRK_BINARY) + "' < deck";
  std::string line = wrap.empty() ? tirk + " > stdout.txt 2> stderr.txt" : wrap;
  const size_t at = line.find("{tirk}");
  if (at != std::string::npos) line.replace(at, 6, tirk);
  const int rc = std::system(("cd '" + dir.string() + "' && " + line).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The files of a finished run of `d`, made once per deck.
const Files& made_by(const std::string& d) {
  static std::map<std::string, Files> made;
  auto it = made.find(d);
  if (it != made.end()) return it->second;
  const fs::path dir = testing::fresh_dir("sidecar-base");
  write_file(dir / "deck", d);
  EXPECT_EQ(run_in(dir, 2), 0) << read_file(dir / "stdout.txt");
  Files f = testing::regular_files_of(dir);
  for (const char* drop : {"deck", "stdout.txt", "stderr.txt", "tirk.lock"}) f.erase(drop);
  fs::remove_all(dir);
  return made[d] = f;
}

struct Case {
  std::string name;
  std::string deck;
  std::vector<std::string> from;                 // decks whose finished files the folder starts with
  std::function<void(const fs::path&)> prepare;  // done before the run
  int status;
  std::string line;                              // a whole line the report must hold
  bool keeps_files;                              // the files there stay byte for byte
  std::string wrap = "";
  std::function<void(const fs::path&)> after = nullptr;
};

void run_case(const Case& c, int threads) {
  SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " thread(s)");
  const fs::path dir = testing::fresh_dir("sidecar");
  for (const auto& d : c.from)
    for (const auto& [name, bytes] : made_by(d)) write_file(dir / name, bytes);
  write_file(dir / "deck", c.deck);
  if (c.prepare) c.prepare(dir);
  const Files before = testing::regular_files_of(dir);

  const int status = run_in(dir, threads, c.wrap);
  const std::string out = read_file(dir / "stdout.txt");
  EXPECT_EQ(status, c.status) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0) << read_file(dir / "stderr.txt");
  const auto l = lines_of(out);
  EXPECT_TRUE(std::find(l.begin(), l.end(), c.line) != l.end()) << "missing line [" << c.line << "]\n"
                                                                 << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  if (c.status == 1) {  // the reason is repeated on standard error (trailing blanks dropped)
    const std::string why = "tirk:" + c.line.substr(0, c.line.find_last_not_of(' ') + 1) + "\n";
    EXPECT_NE(read_file(dir / "stderr.txt").find(why), std::string::npos) << read_file(dir / "stderr.txt");
  }
  if (c.keeps_files) {
    const Files now = testing::regular_files_of(dir);
    for (const auto& [name, bytes] : before) {
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
    }
  }
  EXPECT_EQ(testing::temporaries_in(dir), std::vector<std::string>{});
  if (c.after) c.after(dir);
  fs::remove_all(dir);
}

// Total occupation in the first row of curr.data (its last column).
double first_occupation(const fs::path& dir) {
  const auto rows = rows_of(read_file(dir / "curr.data"));
  return rows.empty() ? -1.0 : rows.front().back();
}

TEST(HostileSidecars, AReplacedSparseStateIsRefusedOrReadOntoItsOwnPattern) {
  const std::string shallow = deck(2, 2);  // rho_spa.sav and its sidecar, ntier 2
  const std::string deeper = deck(4, 3);   // rho_spa_td.sav of a time evolution, ntier 3
  const std::string resume = deck(1, 2);   // a time evolution from rho_spa.sav
  auto copy_deeper = [&](const fs::path& d, bool sidecar) {
    write_file(d / "rho_spa.sav", made_by(deeper).at("rho_spa_td.sav"));
    if (sidecar) write_file(d / "rho_spa.sav.pattern", made_by(deeper).at("rho_spa_td.sav.pattern"));
  };
  // the deeper run's last total occupation (its state at the end)
  double deeper_end = -1.0;
  {
    const auto rows = rows_of(made_by(deeper).at("curr.data"));
    ASSERT_FALSE(rows.empty());
    deeper_end = rows.back().back();
  }
  const std::vector<Case> cases = {
      {"a deeper state copied over rho_spa.sav, the old sidecar left", resume, {shallow},
       [&](const fs::path& d) { copy_deeper(d, false); }, 1,
       " initialize2_spa: error! <rho_spa.sav.pattern> was written for another <rho_spa.sav>: the state was "
       "replaced without its own sidecar; copy that file's \".pattern\" beside it, or remove <rho_spa.sav.pattern> "
       "to read an older state unchecked ",
       true},
      {"a deeper state without any sidecar", resume, {shallow},
       [&](const fs::path& d) {
         copy_deeper(d, false);
         fs::remove(d / "rho_spa.sav.pattern");
       },
       1,
       " initialize2_spa: error! <rho_spa.sav> is longer than the present pattern and its lower tiers cannot be "
       "checked without <rho_spa.sav.pattern> ",
       true},
      // its own sidecar shows that its lower tiers lie on this pattern
      {"a deeper state copied with its own sidecar", resume, {shallow},
       [&](const fs::path& d) { copy_deeper(d, true); }, 0, "  <rho_spa.sav> read successfully                ",
       false,
       "",
       [&](const fs::path& d) {
         EXPECT_NEAR(first_occupation(d), deeper_end, 1e-3);
         EXPECT_EQ(read_file(d / "stdout.txt").find("cannot be checked"), std::string::npos);
       }},
  };
  for (const int threads : {1, 2})
    for (const auto& c : cases) run_case(c, threads);
}

// A state of the same depth saved on another pattern: the "rho_spa_td.sav"
// of an evolution whose spin flip widens the pattern, copied over
// "rho_spa.sav".  Its length does not fit this run's pattern; the refusal
// goes on to say what the sidecar beside it tells, with the way on.  The way
// on is checked on the "rho_spa_td.sav" of an evolution that keeps the
// pattern, copied the same way: refused while the old sidecar is there, read
// once its own is copied beside it, and the run then starts where that
// evolution ended.
TEST(HostileSidecars, AStateOfAnotherPatternIsRefusedWithWhatItsSidecarTells) {
  const std::string plain = deck(2, 2);  // rho_spa.sav and its sidecar
  const std::string driven = deck(4, 2, "&spin3d lspin3d = F /\n&dfield1 dfieldtype = 1 tflip = 0.2 wflip = 0.5 /\n",
                                  "fixdot = F");  // rho_spa_td.sav on a wider pattern
  const std::string undriven = deck(4, 2);        // rho_spa_td.sav on the pattern of rho_spa.sav
  const std::string resume = deck(1, 2);          // a time evolution from rho_spa.sav
  ASSERT_GT(made_by(driven).at("rho_spa_td.sav").size(), made_by(plain).at("rho_spa.sav").size());
  auto copy_td = [](const std::string& from, bool sidecar) {
    return [=](const fs::path& d) {
      write_file(d / "rho_spa.sav", made_by(from).at("rho_spa_td.sav"));
      if (sidecar) write_file(d / "rho_spa.sav.pattern", made_by(from).at("rho_spa_td.sav.pattern"));
    };
  };
  const std::string misfit = " initialize2_spa: error! <rho_spa.sav> does not fit the present pattern ";
  const std::string bytes = "initialize2_spa: bytes in the file, bytes the pattern needs";
  const std::string stale =
      " initialize2_spa: error! <rho_spa.sav.pattern> was written for another <rho_spa.sav>: the state was "
      "replaced without its own sidecar; copy that file's \".pattern\" beside it, or remove <rho_spa.sav.pattern> "
      "to read an older state unchecked ";
  const std::string other = " initialize2_spa: error! <rho_spa.sav> was saved on another sparse pattern (see "
                            "<rho_spa.sav.pattern>) ";
  // the misfit, its byte counts and then `then`, one after the other, and
  // on standard error too
  auto in_order = [=](const std::string& then) {
    return [=](const fs::path& d) {
      const auto l = lines_of(read_file(d / "stdout.txt"));
      const auto at = std::find(l.begin(), l.end(), misfit);
      ASSERT_TRUE(at != l.end() && at + 2 < l.end()) << read_file(d / "stdout.txt");
      EXPECT_NE(at[1].find(bytes), std::string::npos) << at[1];
      EXPECT_EQ(at[2], then);
      const std::string err = read_file(d / "stderr.txt");
      EXPECT_NE(err.find("tirk:" + misfit.substr(0, misfit.find_last_not_of(' ') + 1) + "\n"), std::string::npos) << err;
    };
  };
  // where the undriven evolution ended: the last row of its curr.data, one
  // step before the state it saved (the occupation moves some 2e-5 in a
  // step; the stationary state of "rho_spa.sav" is 5e-3 away)
  double td_end = -1.0;
  {
    const auto rows = rows_of(made_by(undriven).at("curr.data"));
    ASSERT_FALSE(rows.empty());
    td_end = rows.back().back();
  }
  const std::vector<Case> cases = {
      {"a driven evolution's state, the old sidecar left", resume, {plain}, copy_td(driven, false), 1, stale, true,
       "", in_order(stale)},
      {"a driven evolution's state with its own sidecar", resume, {plain}, copy_td(driven, true), 1, other, true, "",
       in_order(other)},
      {"an undriven evolution's state, the old sidecar left", resume, {plain}, copy_td(undriven, false), 1, stale,
       true},
      {"an undriven evolution's state with its own sidecar", resume, {plain}, copy_td(undriven, true), 0,
       "  <rho_spa.sav> read successfully                ", false, "",
       [&](const fs::path& d) { EXPECT_NEAR(first_occupation(d), td_end, 1e-4); }},
  };
  for (const auto& c : cases) run_case(c, 2);
}

TEST(HostileSidecars, AFullDiskUnderTheSparseCheckpointLeavesNoTemporary) {
  // ntier 4: a hierarchy whose TFQMR vector work runs in a team of threads,
  // where the stop cannot unwind.  The caches of an earlier run are there,
  // so that the checkpoint (some 290 kB) is the first file past the limit.
  const std::string solve = deck(2, 4, "&specfunc skipcorr = T /\n");
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    const fs::path dir = testing::fresh_dir("sidecar-disk");
    for (const auto& [name, bytes] : made_by(solve))
      if (name.rfind("rho_spa.chk", 0) != 0) write_file(dir / name, bytes);
    write_file(dir / "deck", solve);
    const Files before = testing::regular_files_of(dir);
    EXPECT_EQ(run_in(dir, threads,
                     "(ulimit -f 200; {tirk} 2> stderr.txt; echo $? > status.txt) | cat > stdout.txt; "
                     "exit $(cat status.txt)"),
              1);
    const std::string out = read_file(dir / "stdout.txt");
    const auto l = lines_of(out);
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& x) {
      return x.rfind(" tirk: file rho_spa.chk: ", 0) == 0 && x.find("failed (File too large)") != std::string::npos;
    })) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_EQ(testing::temporaries_in(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "rho_spa.chk"));
    const Files now = testing::regular_files_of(dir);
    for (const auto& [name, bytes] : before) {
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tirk
