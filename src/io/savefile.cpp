#include "io/savefile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The folder that holds `path` ("." for a bare name).
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a temporary beside the target under a name no other file has:
// O_EXCL refuses any existing name, a link included, so the temporary is
// always a new regular file in the target's folder.
std::string create_temporary(const std::string& target) {
  static std::atomic<uint64_t> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + ".new." + std::to_string(::getpid()) + "." +
                             std::to_string(serial.fetch_add(1));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) replace_failed(target, "no temporary file can be created beside it", errno);
  }
  replace_failed(target, "no temporary file can be created beside it", EEXIST);
}

}  // namespace

SafeReplace::SafeReplace(std::string target) : target_(std::move(target)), temp_(create_temporary(target_)) {}

SafeReplace::~SafeReplace() {
  if (!done_) ::unlink(temp_.c_str());
}

void SafeReplace::commit() {
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) replace_failed(target_, "the new contents cannot be reopened", errno);
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    replace_failed(target_, "the new contents cannot be synced to disk", e);
  }
  ::close(fd);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    replace_failed(target_, "the new contents cannot replace it", errno);
  done_ = true;
  // The rename itself is durable only once the folder is synced.
  const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

int64_t file_bytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace tirk
