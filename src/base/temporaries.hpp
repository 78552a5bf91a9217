// The temporaries that saves have open beside their targets.  A save
// removes its own when it fails, as its stack unwinds; a stop inside an
// OpenMP parallel region ends the process at once, with no unwinding, and
// removes the ones still held here instead, so that a failed save leaves
// nothing behind on any thread count.  A run killed outright (kill -9, a
// power cut) leaves its temporaries; the next run in the folder removes
// them (remove_stale_temporaries).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tirk {

// `path` is the temporary of a save of `target`.
void hold_temporary(const std::string& path, const std::string& target);
void release_temporary(const std::string& path);
// Unlinks every temporary still held (the process is about to end).
void remove_held_temporaries();
// The file a held temporary is saving, for messages: a failed write names
// the file the user knows, not the temporary that is removed with it.
std::optional<std::string> target_of_temporary(const std::string& path);

// The name of the temporary a save of `target` creates by process `pid`:
// "<target>.new.<pid>.<serial>".
std::string temporary_name(const std::string& target, long pid, unsigned long long serial);

// Whether `name` is one of the files this program saves through a
// temporary: the saved states, checkpoints and perturbation files, the
// restart tapes ("TAPE_<n>.resume", "TAPE.resume_cf"), the caches of the
// coupling table and of the sparse patterns with their digests, and the
// ".pattern" sidecar of any of them.  A new saved file is added here, or
// the temporaries a killed run leaves of it stay in the folder.
bool saved_file_name(const std::string& name);

// The process that made a temporary of a save of this program, or 0 for
// any other name: a saved file's name, ".new.", the process id and a
// serial, both as the saver writes them (decimal, no sign, no leading
// zero), the id one the system can hand out (below its pid_max).
long temporary_owner(const std::string& name);

// Removes from `folder` the temporaries of saves whose process is gone:
// names of temporary_owner's form, regular files of this user that no
// other name shares (a saver never links its temporary).  Anything else is
// left, and nothing is followed.  Returns the names removed.  Called by a
// run once it holds its folder's lock, so no run of its own kind writes
// there.
std::vector<std::string> remove_stale_temporaries(const std::string& folder = ".");

}  // namespace tirk
