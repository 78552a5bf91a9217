#include "io/savefile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/stop.hpp"
#include "base/temporaries.hpp"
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
#ifdef TIRK_BOUNDS_CHECK
  // The checked build (the tests) holds every saver to the list the sweep of
  // stale temporaries goes by: a file missing there would leave the
  // temporaries of killed runs in the folder for good.
  if (!saved_file_name(target.substr(target.rfind('/') + 1))) {
    report().w("tirk: error! <" + target + "> is saved through a temporary that saved_file_name does not know");
    stop_run();
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(target, ::getpid(), serial.fetch_add(1));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      hold_temporary(name, target);
      return name;
    }
    if (errno != EEXIST) replace_failed(target, "no temporary file can be created beside it", errno);
  }
  replace_failed(target, "no temporary file can be created beside it", EEXIST);
}

}  // namespace

SafeReplace::SafeReplace(std::string target, Sync sync)
    : target_(std::move(target)), temp_(create_temporary(target_)), sync_(sync) {}

SafeReplace::~SafeReplace() {
  if (!done_) ::unlink(temp_.c_str());
  release_temporary(temp_);
}

void SafeReplace::commit() {
  if (sync_ == Sync::cache) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
      replace_failed(target_, "the new contents cannot replace it", errno);
    done_ = true;
    return;
  }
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

namespace {

const char* not_writable_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory, not a regular file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return nullptr;
}

// A new regular file at `path`, which must not exist (O_EXCL: a link
// planted meanwhile is refused, not followed).
int create_fresh(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) why = std::strerror(errno);
  return fd;
}

}  // namespace

int open_output_file(const std::string& path, bool append, std::string& why, LinkAtName link) {
  // O_NONBLOCK: opening a FIFO without a reader fails at once (ENXIO)
  // instead of waiting; the file is not emptied before its kind is known.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat ls;
    const bool have = ::lstat(path.c_str(), &ls) == 0;
    if (have && S_ISLNK(ls.st_mode)) {
      if (append || link == LinkAtName::refuse) {
        why = "it is a symbolic link; a file is not written through a link";
        return -1;
      }
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = std::string("the symbolic link at its name cannot be replaced: ") + std::strerror(errno);
        return -1;
      }
      return create_fresh(path, why);
    }
    const char* kind = have ? not_writable_kind(ls.st_mode) : nullptr;
    why = kind ? kind : std::strerror(e);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (const char* kind = not_writable_kind(st.st_mode)) {  // a FIFO that has a reader
    why = kind;
    ::close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1 && !append) {
    ::close(fd);
    if (::unlink(path.c_str()) != 0) {
      why = std::string("the file shares its contents with another name and cannot be replaced: ") +
            std::strerror(errno);
      return -1;
    }
    return create_fresh(path, why);
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
      (S_ISREG(st.st_mode) && !append && ::ftruncate(fd, 0) != 0)) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool make_output_file(const std::string& path, std::string& why) {
  const int fd = open_output_file(path, false, why);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int64_t file_bytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool absent_or_regular(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

}  // namespace tirk
