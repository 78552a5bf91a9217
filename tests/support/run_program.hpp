// Runs a program of this project in a fresh temporary folder, with a given
// standard input, and collects what it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tirk::testing {

struct RunResult {
  int status = -1;      // exit status
  std::string out;      // standard output
  std::string err;      // standard error
  std::filesystem::path dir;  // the folder it ran in (kept until the program ends)
};

// The folders made by fresh_dir, removed when the test program ends (by the
// process that made them, not by a forked child), so that a run of the suite
// leaves nothing in the temporary folder.  TIRK_KEEP_TEST_DIRS keeps them for
// inspection.
class MadeDirs {
 public:
  void add(const std::filesystem::path& p) { dirs_.push_back(p); }
  ~MadeDirs() {
    if (getpid() != owner_ || std::getenv("TIRK_KEEP_TEST_DIRS") != nullptr) return;
    for (const auto& p : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  }

 private:
  pid_t owner_ = getpid();
  std::vector<std::filesystem::path> dirs_;
};

inline MadeDirs& made_dirs() {
  static MadeDirs dirs;
  return dirs;
}

inline std::filesystem::path fresh_dir(const std::string& tag) {
  std::string templ = (std::filesystem::temp_directory_path() / ("tirk-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* d = mkdtemp(buf.data());
  if (d == nullptr) return std::filesystem::path();
  made_dirs().add(d);
  return std::filesystem::path(d);
}

// Runs the body of a test in a fresh scratch folder (for code that reads
// or writes files in the working directory).
class ScratchDir {
 public:
  ScratchDir() : old_(std::filesystem::current_path()), dir_(fresh_dir("scratch")) {
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
};

// Names in `dir` of the temporaries a save writes beside its target
// ("<target>.new.<pid>.<n>"): none may be left once the save is over.
inline std::vector<std::string> temporaries_in(const std::filesystem::path& dir = ".") {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".new.") != std::string::npos) v.push_back(n);
  }
  return v;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The regular files of a folder (links and other kinds are not followed).
inline std::map<std::string, std::string> regular_files_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> f;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (!e.is_symlink() && e.is_regular_file()) f[e.path().filename().string()] = read_file(e.path());
  return f;
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Runs `binary` in the folder `dir` (run_in; files of earlier runs there
// stay) or in a fresh folder (run_program) with `input` on standard input.  With
// `pipe` the input comes through a pipe, otherwise from a redirected file.
// Files named in `files` (name, contents) are written into the folder first.
inline RunResult run_in(const std::filesystem::path& dir, const std::string& binary, const std::string& input,
                        bool pipe = false, const std::string& env = "OMP_NUM_THREADS=1",
                        const std::vector<std::pair<std::string, std::string>>& files = {}) {
  RunResult r;
  r.dir = dir;
  write_file(r.dir / "stdin.txt", input);
  for (const auto& [name, text] : files) write_file(r.dir / name, text);
  std::string cmd = "cd '" + r.dir.string() + "' && ";
  if (pipe)
    cmd += "cat stdin.txt | env " + env + " '" + binary + "' > stdout.txt 2> stderr.txt";
  else
    cmd += "env " + env + " '" + binary + "' < stdin.txt > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(r.dir / "stdout.txt");
  r.err = read_file(r.dir / "stderr.txt");
  return r;
}

inline RunResult run_program(const std::string& binary, const std::string& input,
                             bool pipe = false, const std::string& env = "OMP_NUM_THREADS=1",
                             const std::vector<std::pair<std::string, std::string>>& files = {}) {
  return run_in(fresh_dir("run"), binary, input, pipe, env, files);
}

}  // namespace tirk::testing
