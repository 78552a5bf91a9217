// The namelist groups a deck carries, against the groups tirk reads.
//
// A group that no reader looks for is skipped in silence by the readers (a
// deck may carry groups of other programs), so a misspelt name ("&paral",
// "&unit") would leave its values unused without a word.  These warnings
// name such groups: before the job, every group that no reader of tirk
// knows (and the group of tirk one typing slip away, when there is one) and
// every repeated group (only its first copy is read); at the end of the
// run, every group of tirk that this job did not read, and every line that
// no reader took (a group opener mistyped, "& converge", or an assignment
// outside any group would otherwise be skipped in silence).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/deck.hpp"

namespace tirk {

// One group opener of the deck ("&name" or "$name", group closers left out).
struct DeckGroup {
  std::string name;     // lower case
  std::string written;  // as written, with its "&" or "$"
  size_t line = 0;      // 0-based
};

// Every group opener of the deck in order, found where the readers look for
// them (after a blank, a separator or at the start of a line, outside
// comments).
std::vector<DeckGroup> groups_of(const Deck& deck);

// The groups some reader of tirk reads (lower case).
const std::vector<std::string_view>& tirk_groups();

// The groups of tirk one typing slip (io/typing_slips.hpp) away from
// `name`, the likeliest first (a look-alike character: l and 1, o and 0).
std::vector<std::string> near_groups(std::string_view name);

// The warning lines of a deck's groups that tirk does not know or reads only
// once; empty for a deck whose groups are all tirk's and distinct.
std::vector<std::string> foreign_group_warnings(const Deck& deck);

// The warning lines of the groups of tirk in the deck that no reader of this
// run looked for.
std::vector<std::string> unread_group_warnings(const Deck& deck);

// The warning lines of the deck lines that no reader of this run took
// (Deck::note_taken): every line that is not blank, not a comment line
// ("!" first), not in the head, a group or the rows and blocks a reader
// read.  A group no reader took (named by the warnings above) and the lines
// after it up to the next line taken or group are its own, not named again.
// Decided at the end of the run, when every reader has run.
std::vector<std::string> untaken_line_warnings(const Deck& deck);

// Each prints its lines to the report (and standard error).
void warn_foreign_groups(const Deck& deck);
void warn_unread_groups(const Deck& deck);
void warn_untaken_lines(const Deck& deck);

}  // namespace tirk
