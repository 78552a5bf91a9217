// Writing the deck so that a reader of "input.in" sees either the old deck or
// the whole new one: the text goes to a temporary file in the same folder,
// which is flushed to disk and then renamed over the old file.  On any
// failure the temporary file is removed and the old deck stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deckgen.hpp"

namespace tirk::deckgen {

void replace_file(const std::string& path, const std::string& text) {
  const std::string name = "\"" + path + "\"";
  std::string temp_name = path + ".XXXXXX";
  std::vector<char> templ(temp_name.begin(), temp_name.end());
  templ.push_back('\0');
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) throw Failure("cannot create a temporary file for " + name + ": " + std::strerror(errno));
  temp_name = templ.data();

  const auto give_up = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp_name.c_str());
    throw Failure("cannot write " + name + " (" + what + "): " + std::strerror(err));
  };

  // The new deck gets the permissions of the one it replaces, or those of a
  // freshly created file (mkstemp makes it private).
  mode_t mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) give_up("setting its permissions", errno);

  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up("writing " + temp_name, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) give_up("flushing " + temp_name, errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp_name.c_str());
    throw Failure("cannot write " + name + " (closing " + temp_name + "): " + std::strerror(err));
  }
  if (::rename(temp_name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_name.c_str());
    throw Failure("cannot write " + name + " (renaming " + temp_name + " to it): " + std::strerror(err));
  }
}

}  // namespace tirk::deckgen
