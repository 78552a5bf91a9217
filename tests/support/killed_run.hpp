// A run of tirk that the test ends outright (SIGKILL, as `kill -9` does) at
// a moment it chooses, and the helpers of continuing it: the newest restart
// tape of a folder and the series files to compare with an uninterrupted run.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/run_program.hpp"

namespace tirk::testing {

// Runs tirk in `dir` on its file "deck" (stdout.txt, stderr.txt there) and
// kills it once `when(dir)` holds; true when the kill found it running
// (false: it had ended first, or `when` never held within 60 s).
inline bool kill_tirk_when(const std::filesystem::path& dir, const std::function<bool(const std::filesystem::path&)>& when) {
  const std::string deck = (dir / "deck").string(), out = (dir / "stdout.txt").string(),
                    err = (dir / "stderr.txt").string();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int in = ::open(deck.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(99);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setenv("OMP_NUM_THREADS", "1", 1);
    ::execl(TIRK_BINARY, TIRK_BINARY, static_cast<char*>(nullptr));
    ::_exit(98);
  }
  bool running = true, killed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (running && std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      running = false;
      break;
    }
    if (when(dir)) {
      killed = ::kill(pid, SIGKILL) == 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
      running = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (running) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return killed;
}

// kill_tirk_when on the deck `deck`, written to `dir` as "deck"; run again,
// in the folder emptied, when the run ended before `when` held (a short run
// on a loaded machine can outpace the poll), up to five times.  True when a
// kill found the run running.
inline bool kill_tirk_when_retried(const std::filesystem::path& dir, const std::string& deck,
                                   const std::function<bool(const std::filesystem::path&)>& when) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    write_file(dir / "deck", deck);
    if (kill_tirk_when(dir, when)) return true;
  }
  return false;
}

// The number of line ends in a file (0 when it is not there).
inline size_t line_ends(const std::filesystem::path& p) {
  size_t n = 0;
  for (char c : read_file(p)) n += c == '\n';
  return n;
}

// The restart tape "TAPE_<n>.resume" of the latest time in `dir` (its first
// 8 bytes), or "" when there is none.
inline std::string newest_tape(const std::filesystem::path& dir, double* time = nullptr) {
  std::string best;
  double t_best = -1.0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("TAPE_", 0) != 0 || n.size() < 7 || n.substr(n.size() - 7) != ".resume") continue;
    const std::string bytes = read_file(e.path());
    if (bytes.size() < 8) continue;
    double t;
    std::memcpy(&t, bytes.data(), 8);
    if (t > t_best) {
      t_best = t;
      best = n;
    }
  }
  if (time) *time = t_best;
  return best;
}

// Runs tirk in `dir` on its file "deck" to its end; the exit status.
inline int run_deck_in(const std::filesystem::path& dir) {
  const std::string line = "cd '" + dir.string() + "' && timeout 120 env OMP_NUM_THREADS=1 '" +
                           std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt";
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace tirk::testing
