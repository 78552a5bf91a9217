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
// A cache whose reader checks its contents (and rebuilds what does not
// match) is replaced the same way without the syncs (Sync::cache): a sync
// cost a few ms of every run, and a cache torn by a crash is only rebuilt.
#pragma once

#include <cstdint>
#include <string>

namespace tirk {

class SafeReplace {
 public:
  enum class Sync { durable, cache };
  explicit SafeReplace(std::string target, Sync sync = Sync::durable);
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
  Sync sync_ = Sync::durable;
};

// Size of a file in bytes, or -1 when it cannot be examined.
int64_t file_bytes(const std::string& path);

// Whether `path` is absent or a regular file (a link to one included): a name
// that holds a folder, a FIFO, a device or a dangling link can be neither read
// as a file nor replaced by one.
bool absent_or_regular(const std::string& path);

// What a writer does with a symbolic link at the name of its file.
enum class LinkAtName { replace, refuse };

// Opens a result file that is written in place (time series, tables,
// scratch) and returns a descriptor open for writing, or -1 with the reason
// in `why`.  Nothing is ever written through a symbolic link at the name:
// with LinkAtName::replace the link is replaced by a fresh file, as a saved
// file replaces it (when appending it is refused all the same, since the
// contents to append to are elsewhere); with LinkAtName::refuse it is
// refused.  A regular file that other names share (a hard link, perhaps
// outside the folder) is replaced rather than emptied.  A FIFO, folder or
// socket at the name is refused without waiting for a reader.  A plain file
// is emptied (or appended to); a device such as /dev/null is written as it is.
int open_output_file(const std::string& path, bool append, std::string& why,
                     LinkAtName link = LinkAtName::replace);

// The same for a writer that opens its file by name afterwards (a
// std::ofstream): leaves an empty regular file of its own at `path`, or
// returns false with the reason in `why`.
bool make_output_file(const std::string& path, std::string& why);

}  // namespace tirk
