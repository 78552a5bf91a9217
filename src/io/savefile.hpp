// Replacing a file that holds results (saved states, restart tapes): the new
// contents go to a temporary file beside the target, created under a fresh
// name that no file or link had (so nothing outside the folder can be
// written through it), which is synced to disk and renamed over the target
// only once every byte has been written and the file closed; the folder is
// synced after the rename.  A run that fails or is killed while it writes
// leaves the previous file as it was.
//
//   SafeReplace out("variables.sav");
//   SeqWriter w(out.temp());   ... w.close();
//   out.commit();
//
// A failure (sync, rename) prints a line naming the file and stops the run;
// a SafeReplace that is destroyed without commit() removes its temporary.
#pragma once

#include <cstdint>
#include <string>

namespace tirk {

class SafeReplace {
 public:
  explicit SafeReplace(std::string target);
  ~SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  const std::string& target() const { return target_; }
  const std::string& temp() const { return temp_; }
  // Syncs the temporary and renames it over the target.
  void commit();

 private:
  std::string target_, temp_;
  bool done_ = false;
};

// Size of a file in bytes, or -1 when it cannot be examined.
int64_t file_bytes(const std::string& path);

}  // namespace tirk
