/*
 * Tests for a stop file by name and, once it has ended something, unlinks it and reports whether
 * that worked. The caller polls with stop_file_found and calls stop_file_honoured after acting on
 * the file.
 */
#include "io/stop_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/report.hpp"

namespace tirk {

bool stop_file_found(const std::string& name) {
  struct stat st;
  // stat follows links, so a dangling link counts as absent, as does a name that cannot be
  // examined.
  return ::stat(name.c_str(), &st) == 0;
}

void stop_file_honoured(const std::string& name, const std::string& who, const std::string& what) {
  auto& rep = report();
  // unlink, not a recursive removal: a folder of that name is the user's
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) {
    rep.warn(who + ": " + what + " was ended by the stop file <" + name +
             ">, which is removed: a later run in this folder is not ended by it");
  } else {
    rep.warn(who + ": warning! " + what + " was ended by the stop file <" + name + ">, which cannot be removed (" +
             std::strerror(errno) + "): remove it, or the next run in this folder ends at its first step");
  }
  rep.flush();
}

}  // namespace tirk
