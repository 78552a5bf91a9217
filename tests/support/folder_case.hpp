// One run of tirk in a folder "run" of its own, inside a fresh parent that
// holds one file of its own ("outside.txt"): a run that writes through a
// link to outside its folder changes that file or leaves a new one beside
// it.  The case checks the exit status, whole lines of the report, that the
// regular files already in the folder are unchanged byte for byte (but
// those it may rewrite), and that the parent holds only what it held.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk::testing {

struct FolderCase {
  std::string name;
  std::string deck;
  std::function<void(const std::filesystem::path& dir)> prepare;  // files, links, FIFOs put there first
  int status;
  std::vector<std::string> lines;          // whole lines the report must hold
  std::set<std::string> rewritten = {};    // regular files the run may change ("*": any)
  std::function<void(const std::filesystem::path& dir, const std::string& out)> after = nullptr;
};

inline const char* kOutsideText = "not the run's\n";

inline void run_folder_case(const FolderCase& c) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(c.name);
  const fs::path parent = fresh_dir("folder-case");
  const fs::path dir = parent / "run";
  fs::create_directory(dir);
  write_file(parent / "outside.txt", kOutsideText);
  write_file(dir / "deck", c.deck);
  if (c.prepare) c.prepare(dir);
  const auto before = regular_files_of(dir);

  // A run that blocks is ended after 60 s (status 124): a failure.
  const std::string line = "cd '" + dir.string() + "' && timeout 60 env OMP_NUM_THREADS=2 '" +
                           std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt";
  const int rc = std::system(line.c_str());
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  const std::string out = read_file(dir / "stdout.txt");
  EXPECT_EQ(status, c.status) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0) << read_file(dir / "stderr.txt");
  const auto l = lines_of(out);
  for (const auto& want : c.lines)
    EXPECT_TRUE(std::find(l.begin(), l.end(), want) != l.end()) << "missing line [" << want << "]\n"
                                                                 << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  if (!c.rewritten.count("*")) {
    const auto now = regular_files_of(dir);
    for (const auto& [name, bytes] : before) {
      if (c.rewritten.count(name)) continue;
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
    }
  }
  EXPECT_EQ(read_file(parent / "outside.txt"), kOutsideText);
  std::set<std::string> in_parent;
  for (const auto& e : fs::directory_iterator(parent)) in_parent.insert(e.path().filename().string());
  EXPECT_EQ(in_parent, (std::set<std::string>{"outside.txt", "run"}));
  if (c.after) c.after(dir, out);
  fs::remove_all(parent);
}

}  // namespace tirk::testing
