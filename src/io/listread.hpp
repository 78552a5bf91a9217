// List-directed reads of the deck head and of the rows that follow groups.
//
// Each read starts on a new line and takes values separated by blanks,
// commas or line ends, as many lines as its values need; what is left of its
// last line is skipped.  Repeat counts (3*1.0), null values (an empty field
// between commas leaves the variable unchanged), a slash (ends the read,
// leaving the rest unchanged), logicals, complex (re, im), quoted strings
// and Fortran exponents (1.d-3) are understood.
//
//   ListReader in(deck, 0);
//   in.read("init", init);                    // one value
//   in.read("bandwidth", bw.data(), nalf);    // n values of one item
//
// A value written "4,4" is two values, as a list reads it; where the read
// then leaves a value over on its last line and the decimal reading "4.4"
// fits the line exactly, it is refused as a decimal comma ("write 4.4").
// A read that took such a value as two notes it (report and standard
// error) once, and every read that succeeds marks its lines as taken
// (Deck::note_taken).
//
// read() stops the run with a read error naming the item and the deck line
// when the input ends or a value cannot be read as its type; try_read()
// returns false instead and leaves the position after the failed read
// (error() and error_line() then say why and where).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/array.hpp"
#include "io/deck.hpp"

namespace tirk {

class ListReader {
 public:
  ListReader(const Deck& deck, size_t first_line) : deck_(&deck), line_(first_line) {}

  void read(std::string_view item, bool* v, int64_t n);
  void read(std::string_view item, int32_t* v, int64_t n);
  void read(std::string_view item, int64_t* v, int64_t n);
  void read(std::string_view item, double* v, int64_t n);
  void read(std::string_view item, cplx* v, int64_t n);
  void read(std::string_view item, std::string* v, int64_t n);

  bool try_read(bool* v, int64_t n);
  bool try_read(int32_t* v, int64_t n);
  bool try_read(int64_t* v, int64_t n);
  bool try_read(double* v, int64_t n);
  bool try_read(cplx* v, int64_t n);

  template <class T>
  void read(std::string_view item, T& v) {
    read(item, &v, 1);
  }

  // A reader that probes the deck (another reading of the head, to find
  // where a value is missing) or reads a text other than the deck: its
  // reads mark no line as taken and give no note.
  ListReader& quiet() {
    quiet_ = true;
    return *this;
  }

  // The item a try_read() reads, for its note.
  ListReader& named(std::string_view item) {
    item_ = item;
    return *this;
  }

  // 0-based index of the line where the next read begins.
  size_t line() const { return line_; }
  void seek(size_t line) { line_ = line; }

  // Why the last try_read() failed, and the 0-based deck line and column
  // of the item that failed (the column is npos when the input ended).
  const std::string& error() const { return error_; }
  size_t error_line() const { return error_line_; }
  size_t error_col() const { return error_col_; }
  // The reason as a line says it: "deck line 17: <why>".
  std::string failure() const { return "deck line " + std::to_string(error_line_ + 1) + ": " + error_; }
  // After a try_read() that succeeded: the column where it stopped on the
  // last line it read (the rest of that line is skipped).
  size_t end_col() const { return end_col_; }

 private:
  template <class T, class Conv>
  bool attempt(T* v, int64_t n, Conv conv);
  template <class T, class Conv>
  void take(std::string_view item, T* v, int64_t n, Conv conv);

  const Deck* deck_;
  size_t line_;
  bool quiet_ = false;
  std::string item_;
  std::string error_;
  size_t error_line_ = 0, error_col_ = 0, end_col_ = 0;
};

}  // namespace tirk
