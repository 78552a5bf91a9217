#include "io/deck.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <vector>

#include "io/lexer.hpp"

namespace tirk {

std::string read_deck(int fd, std::string& text) {
  const std::string too_long = "the input deck on standard input is longer than " + std::to_string(max_deck_bytes) +
                               " bytes, the most a deck may hold";
  const std::string too_many = "the input deck on standard input has more than " + std::to_string(max_deck_lines) +
                               " lines, the most a deck may hold";
  text.clear();
  size_t lines = 0;
  // on the heap: a stack limit of 64 KiB (ulimit -s) is a stack that holds
  // no such buffer, and the run ended in a segmentation fault before its
  // deck was read
  std::vector<char> chunk(65536);
  char* const buf = chunk.data();
  for (;;) {
    // never more than one byte past the bound is held
    const size_t want = std::min(chunk.size(), max_deck_bytes + 1 - text.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a non-blocking descriptor: wait for it
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0)
      return std::string("the input deck cannot be read from standard input (") + std::strerror(errno) + ")";
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    lines += static_cast<size_t>(std::count(buf, buf + n, '\n'));
    if (text.size() > max_deck_bytes) return too_long;
    if (lines > max_deck_lines) return too_many;
  }
  // a last line without a line end is a line all the same
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines > max_deck_lines ? too_many : "";
}

Deck Deck::from_stream(std::istream& in) {
  // Read everything in one go: standard input may be a pipe, which cannot
  // be rewound, so every reader works on this copy instead.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return from_string(text);
}

Deck Deck::from_string(const std::string& text) {
  Deck d;
  // A UTF-8 byte-order mark, which some editors put before the first line:
  // invisible in the deck, it is no part of the first value.
  size_t begin = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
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

void Deck::note_sought(std::string_view group) const { record_->sought.insert(lex::lowered(group)); }

bool Deck::was_sought(std::string_view group) const { return record_->sought.count(lex::lowered(group)) > 0; }

void Deck::note_taken(size_t first, size_t last) const {
  auto& t = record_->taken;
  if (t.size() < lines_.size()) t.resize(lines_.size(), 0);
  for (size_t l = first; l <= last && l < lines_.size(); ++l) t[l] = 1;
}

bool Deck::was_taken(size_t line) const { return line < record_->taken.size() && record_->taken[line] != 0; }

bool Deck::first_note(size_t line, size_t col) const { return record_->noted.emplace(line, col).second; }

}  // namespace tirk
