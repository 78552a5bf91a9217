// Names one or two typing slips away from a name the deck misspelt, so that
// a message can say which group or key was probably meant.
//
// A slip is a character inserted, left out or replaced, or two neighbours
// swapped.  Slips are counted in halves: a look-alike replacement (l, 1
// and i; o and 0) costs 1, the likeliest slip of all, any other slip 2.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirk {

// The cost (in half slips, case ignored) of the cheapest way from `a` to
// `b`; 0 for the same name.
int slip_cost(std::string_view a, std::string_view b);

// The names of `known` other than `name` whose cost from it is at most
// `max_cost`, with their costs, the cheapest first (ties in the order of
// `known`).
std::vector<std::pair<int, std::string>> near_names(std::string_view name,
                                                    const std::vector<std::string_view>& known, int max_cost);

}  // namespace tirk
