// The input deck: standard input read once into memory.  Every reader of the
// deck "rewinds" by starting again from line 0 of this copy, so a deck that
// arrives through a pipe reads like a file.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirk {

// Bounds of a deck, far above any real one (a few hundred lines, some
// kilobytes): standard input that runs on (/dev/zero, `yes |`, a deck
// followed by millions of lines) is refused before it is held in memory or
// echoed into the report.
inline constexpr size_t max_deck_bytes = size_t{8} << 20;  // 8 MiB
inline constexpr size_t max_deck_lines = 100000;

// Reads the whole deck from file descriptor `fd` (standard input) into
// `text`.  Returns "" when it was read, else the reason it was not: a read
// that fails (a closed descriptor, a folder, one open for writing only)
// or a deck beyond the bounds above.
std::string read_deck(int fd, std::string& text);

class Deck {
 public:
  Deck() = default;
  static Deck from_stream(std::istream& in);
  static Deck from_string(const std::string& text);

  // Lines without their line ends ("\r\n" and "\n" both end a line); a last
  // line without a line end is a line all the same.  A UTF-8 byte-order
  // mark before the first line is not part of it.
  const std::vector<std::string>& lines() const { return lines_; }
  size_t size() const { return lines_.size(); }
  const std::string& line(size_t i) const { return lines_[i]; }  // 0-based

  // The groups the readers of this run have looked for (lower-case names),
  // so that a group of the deck that no reader took can be named at the
  // end.  Copies of a deck share the record.
  void note_sought(std::string_view group) const;
  bool was_sought(std::string_view group) const;

  // The lines some reader of this run took (the head, a group from its
  // opener to its end, the rows a group reads, a marked block), so that a
  // line no reader took can be named at the end: a group opener mistyped
  // ("& converge") or an assignment outside any group would otherwise leave
  // its value unused without a word.  0-based, `last` included.
  void note_taken(size_t first, size_t last) const;
  bool was_taken(size_t line) const;

  // True the first time a note is given for the value at (line, col): the
  // head is read more than once, and a note is worth one line.
  bool first_note(size_t line, size_t col) const;

 private:
  struct Record {
    std::set<std::string> sought;
    std::vector<char> taken;
    std::set<std::pair<size_t, size_t>> noted;
  };
  std::vector<std::string> lines_;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace tirk
