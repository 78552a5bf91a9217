/*
 * Replaces a file whole or not at all: the caller writes and closes the new contents under the
 * target's name plus ".new", then commit() syncs them and renames them over the target.
 */
#include "main/savefile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

[[noreturn]] void replace_failed(const std::string& target, const char* what, int err) {
  report().w("tirk: file ", target, ": ", std::string(what), " (", std::string(std::strerror(err)),
             "); the previous file is kept");
  stop_run();
}

}  // namespace

SafeReplace::SafeReplace(std::string target) : target_(std::move(target)), temp_(target_ + ".new") {}

// Without a completed commit the temporary goes and the target is untouched.
SafeReplace::~SafeReplace() {
  if (!done_) std::remove(temp_.c_str());
}

void SafeReplace::commit() {
  const int fd = ::open(temp_.c_str(), O_RDONLY);
  if (fd < 0) replace_failed(target_, "the new contents cannot be reopened", errno);
  // Synced before the rename, or a crash could leave the target's name on contents not yet on
  // disk.
  if (::fsync(fd) != 0) {
    // Saved first, because close() may change errno.
    const int e = errno;
    ::close(fd);
    replace_failed(target_, "the new contents cannot be synced to disk", e);
  }
  ::close(fd);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    replace_failed(target_, "the new contents cannot replace it", errno);
  done_ = true;
}

int64_t file_bytes(const std::string& path) {
  struct stat st;
  // A failed stat gives -1, which no real length can be; an empty file gives 0.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace tirk
