// The stop files a user creates to end a run in order ("stoptd", "stopcf",
// and "stopst", which ends a stationary solve):
// tested by existence at every step, and acting once.  The run that honours
// one removes it and says so on standard error, so that the next run in the
// folder (a run continued from the tape the stop wrote, say) is not ended
// at its first step by a file that has done its work.
//
//   if (stop_file_found("stoptd")) { ...write the tape...; stop_file_honoured("stoptd", "main"); break; }
#pragma once

#include <string>

namespace tirk {

// Whether a file (or anything else) of that name is in the working folder.
bool stop_file_found(const std::string& name);

// Removes the stop file that has ended the run and says so (report and
// standard error, `who` the routine that honoured it); a file that cannot
// be removed is named with the reason and what it does to the next run.
// `what` is what the file ended ("the run", or "the solve" of a stationary
// solver, after which the run reports the state it reached).
void stop_file_honoured(const std::string& name, const std::string& who, const std::string& what = "the run");

}  // namespace tirk
