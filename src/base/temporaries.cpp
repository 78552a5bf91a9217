#include "base/temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iterator>
#include <string_view>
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

// The value of a number written as std::to_string writes it (digits, no
// sign, no leading zero), or -1 for any other text or a value above `top`.
long long decimal(const std::string& text, long long top) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return -1;
  long long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    v = 10 * v + (c - '0');
    if (v > top) return -1;
  }
  return v;
}

// The largest process id the system hands out (one below pid_max); below
// the kernel's own ceiling when pid_max cannot be read.
long long largest_pid() {
  static const long long top = [] {
    long long v = -1;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
      if (std::fscanf(f, "%lld", &v) != 1) v = -1;
      std::fclose(f);
    }
    return (v > 1 && v <= (1ll << 22) ? v : (1ll << 22)) - 1;
  }();
  return top;
}

// The files saved through a temporary, by their exact names.
constexpr const char* kSavedFiles[] = {
    // saved states
    "variables.sav", "variables.gr", "variables.st", "variables_td.sav", "rho_spa.sav", "rho_spa.gr",
    "rho_spa.st", "rho_spa_td.sav", "rho_hb.data", "indextable.sav", "hamil_sys.data",
    // solver checkpoints, perturbation files, correlation-function solutions and tape
    "variables.jac", "rho_spa.jac", "rho_spa.chk", "rho_spa.per", "rhs_spa.per", "rho1_spa_cf.sav",
    "rho2_spa_cf.sav", "TAPE.resume_cf",
    // caches of the coupling table and of the sparse patterns
    "coefindex.data", "auxindex.data", "oprindex.data", "coefindex.digest", "sparse_index.data",
    "sparse_info.data", "sparse_index.digest", "sparse_index_td.data", "sparse_info_td.data",
    "sparse_index_td.digest", "sparse_index_cf.data", "sparse_info_cf.data", "sparse_index_cf.digest",
    // time series whose earlier rows a continued run keeps (copied to a
    // temporary and renamed over the file before the run appends its own)
    "curr.data", "popu.data", "engy.data", "rhodiag.data", "poccdetail.data", "rhotime.data", "chi_loc.data",
    "sdot1.data", "sdot2.data", "spin_ddot.data", "ado.data", "local_temp.data", "dos.data"};

// "TAPE_<n>.resume": the tape's number as the writer prints an int32.
bool tape_name(const std::string& name) {
  constexpr std::string_view head = "TAPE_", tail = ".resume";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string n = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (n[0] != '-') return decimal(n, INT_MAX) >= 0;
  return decimal(n.substr(1), 1ll + INT_MAX) > 0;  // "-0" is no number it prints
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

bool saved_file_name(const std::string& name) {
  constexpr std::string_view side = ".pattern";
  const bool sidecar = name.size() > side.size() && name.compare(name.size() - side.size(), side.size(), side) == 0;
  const std::string file = sidecar ? name.substr(0, name.size() - side.size()) : name;
  return tape_name(file) || std::find(std::begin(kSavedFiles), std::end(kSavedFiles), file) != std::end(kSavedFiles);
}

long temporary_owner(const std::string& name) {
  const size_t last = name.rfind('.');
  if (last == std::string::npos || last == 0) return 0;
  const size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos || before < 4) return 0;
  // ".new" right before the pid, and the name of a saved file before that
  if (name.compare(before - 4, 5, kMark) != 0 || !saved_file_name(name.substr(0, before - 4))) return 0;
  const long long pid = decimal(name.substr(before + 1, last - before - 1), largest_pid());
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
  const uid_t me = ::geteuid();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const long pid = temporary_owner(name);
    if (pid == 0 || process_alive(pid)) continue;
    // A saver's temporary is a regular file it created itself, under this
    // name alone: a link, a file of another user or one that another name
    // shares is someone else's.
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != me || st.st_nlink != 1)
      continue;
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
