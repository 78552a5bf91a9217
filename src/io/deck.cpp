#include "io/deck.hpp"

#include <istream>
#include <iterator>

#include "io/lexer.hpp"

namespace tirk {

Deck Deck::from_stream(std::istream& in) {
  // Read everything in one go: standard input may be a pipe, which cannot
  // be rewound, so every reader works on this copy instead.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return from_string(text);
}

Deck Deck::from_string(const std::string& text) {
  Deck d;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    size_t stop = end;
    if (stop > begin && text[stop - 1] == '\r') --stop;  // a DOS line end
    d.lines_.emplace_back(text, begin, stop - begin);
    begin = end + 1;
  }
  return d;
}

void Deck::note_sought(std::string_view group) const { sought_->insert(lex::lowered(group)); }

bool Deck::was_sought(std::string_view group) const { return sought_->count(lex::lowered(group)) > 0; }

}  // namespace tirk
