#include "base/temporaries.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tirk {

namespace {

// Process-wide by nature: any thread may stop the run while another's save
// is under way.
struct Held {
  std::mutex lock;
  std::vector<std::string> paths;
};

Held& held() {
  static Held h;
  return h;
}

}  // namespace

void hold_temporary(const std::string& path) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  h.paths.push_back(path);
}

void release_temporary(const std::string& path) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = std::find(h.paths.begin(), h.paths.end(), path);
  if (it != h.paths.end()) h.paths.erase(it);
}

void remove_held_temporaries() {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.lock);
  for (const std::string& p : h.paths) ::unlink(p.c_str());
  h.paths.clear();
}

}  // namespace tirk
