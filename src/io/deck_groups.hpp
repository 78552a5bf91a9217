// The namelist groups a deck carries, against the groups tirk reads.
//
// A group that no reader looks for is skipped in silence by the readers (a
// deck may carry groups of other programs), so a misspelt name ("&paral",
// "&unit") would leave its values unused without a word.  These warnings
// name such groups: before the job, every group that no reader of tirk
// knows (and the group of tirk one typing slip away, when there is one) and
// every repeated group (only its first copy is read); at the end of the
// run, every group of tirk that this job did not read.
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

// Both print their lines to the report.
void warn_foreign_groups(const Deck& deck);
void warn_unread_groups(const Deck& deck);

}  // namespace tirk
