#include "base/temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

namespace tirk {

namespace {

// Process-wide by nature: any thread may stop the run while another's save
// is under way.
struct Held {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> paths;  // temporary, target
};

Held& held() {
  static Held h;
  return h;
}

constexpr const char* kMark = ".new.";

// The value of a run of decimal digits, or -1 when the text holds anything
// else (or nothing) or the value passes `top`.
long long decimal(const std::string& text, long long top) {
  if (text.empty() || text.size() > 19) return -1;
  long long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    v = 10 * v + (c - '0');
    if (v > top) return -1;
  }
  return v;
}

bool process_alive(long pid) {
  if (pid == static_cast<long>(::getpid())) return true;
  // EPERM: a process of another user has that id
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void hold_temporary(const std::string& path, const std::string& target) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  h.paths.emplace_back(path, target);
}

void release_temporary(const std::string& path) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = std::find_if(h.paths.begin(), h.paths.end(), [&](const auto& p) { return p.first == path; });
  if (it != h.paths.end()) h.paths.erase(it);
}

void remove_held_temporaries() {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  for (const auto& p : h.paths) ::unlink(p.first.c_str());
  h.paths.clear();
}

std::optional<std::string> target_of_temporary(const std::string& path) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  for (const auto& p : h.paths)
    if (p.first == path) return p.second;
  return std::nullopt;
}

std::string temporary_name(const std::string& target, long pid, unsigned long long serial) {
  return target + kMark + std::to_string(pid) + "." + std::to_string(serial);
}

long temporary_owner(const std::string& name) {
  const size_t last = name.rfind('.');
  if (last == std::string::npos || last == 0) return 0;
  const size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos || before < 4) return 0;
  // ".new" right before the pid, and a target before that
  if (name.compare(before - 4, 5, kMark) != 0 || before - 4 == 0) return 0;
  const long long pid = decimal(name.substr(before + 1, last - before - 1), INT_MAX);
  if (pid <= 0 || decimal(name.substr(last + 1), LLONG_MAX) < 0) return 0;
  return static_cast<long>(pid);
}

std::vector<std::string> remove_stale_temporaries(const std::string& folder) {
  std::vector<std::string> removed;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return removed;
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return removed;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const long pid = temporary_owner(name);
    if (pid == 0 || process_alive(pid)) continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  // unlinking a name removes that name only: a link is never followed
  for (const std::string& name : names)
    if (::unlinkat(dir, name.c_str(), 0) == 0) removed.push_back(name);
  ::closedir(d);
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace tirk
