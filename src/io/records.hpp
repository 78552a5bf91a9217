// Binary files in the two layouts Fortran programs exchange:
//
//  - unformatted sequential: each record is framed by a 4-byte little-endian
//    byte count before and after it.  A record longer than 2147483639 bytes
//    is split into subrecords the way gfortran does it (a negative leading
//    count: another subrecord follows; a negative trailing count: one came
//    before), so files of any size stay readable by both.
//  - stream: raw little-endian values back to back, no framing.
//
// Items are scalars (any arithmetic type, cplx, bool) and contiguous arrays
// (Array<T,R>, std::vector<T>, std::span<T>), written raw in storage order;
// a bool is a 4-byte logical (1 or 0) in the file (arrays of them as a span
// of bool, since Array<bool> and std::vector<bool> are not contiguous); a
// std::string is its characters.  Reading fills arrays to their current size, so allocate them
// first.
//
//   SeqWriter w("variables.sav");
//   w.record(norbs, nspin, ncor, ntier, nalf);
//   w.record(rho);                       // one record of a whole array
//   w.close();
//
//   SeqReader r("variables.sav");
//   r.record(norbs, nspin, ncor, ntier, nalf);   // lengths must agree
//
// Every failure (a file that cannot be opened, a short or truncated record,
// leading and trailing counts that disagree, a record whose length differs
// from the items read, a failed write) prints a message naming the file and
// stops the run.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/array.hpp"

namespace tirk {

static_assert(std::endian::native == std::endian::little,
              "binary files are written in the machine's byte order, which must be little-endian");

// Opens an input file for reading only when it is a regular file: a FIFO,
// device or directory at the name is refused at once (never waited on).
// nullptr with the reason in `why` when it cannot be read.
std::FILE* open_regular_input(const std::string& path, std::string& why);
// Empty when `path` is a regular file that can be opened for reading, else
// what prevents it.
std::string input_file_problem(const std::string& path);

// 0-based position of the first value that is not a finite number, or -1.
int64_t first_nonfinite(std::span<const cplx> v);
// Stops the run naming the file when one of the values read from it is not
// a finite number (a damaged file, or one written by a run that diverged).
void require_finite(const std::string& path, std::span<const cplx> v);

namespace records_detail {

// One item as bytes: n elements of `size` bytes at p; `logical` marks bool
// elements, which are 4-byte integers in the file.
struct OutPiece {
  const void* p;
  size_t n;
  size_t size;
  bool logical;
  size_t bytes() const { return n * (logical ? 4 : size); }
};
struct InPiece {
  void* p;
  size_t n;
  size_t size;
  bool logical;
  size_t bytes() const { return n * (logical ? 4 : size); }
};

template <class T>
constexpr bool is_scalar_v = std::is_arithmetic_v<T> || std::is_same_v<T, cplx>;

template <class T> struct elems;  // element type of a contiguous container
template <class T, int R> struct elems<Array<T, R>> { using type = T; };
template <class T, class A> struct elems<std::vector<T, A>> { using type = T; };
template <class T, size_t N> struct elems<std::span<T, N>> { using type = std::remove_const_t<T>; };

template <class T, class = void> struct is_container : std::false_type {};
template <class T> struct is_container<T, std::void_t<typename elems<T>::type>> : std::true_type {};

template <class T> struct is_span : std::false_type {};
template <class T, size_t N> struct is_span<std::span<T, N>> : std::true_type {};

template <class C>
constexpr void check_elements() {
  using E = typename elems<C>::type;
  static_assert(!std::is_same_v<E, bool> || is_span<C>::value,
                "Array<bool> and std::vector<bool> are not contiguous: use a span of bool");
  static_assert(is_scalar_v<E>, "array elements must be numbers, cplx or bool");
}

template <class T>
OutPiece out_piece(const T& x) {
  if constexpr (is_scalar_v<T>) {
    return {&x, 1, sizeof(T), std::is_same_v<T, bool>};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return {x.data(), x.size(), 1, false};
  } else if constexpr (is_container<T>::value) {
    check_elements<T>();
    using E = typename elems<T>::type;
    return {x.data(), static_cast<size_t>(x.size()), sizeof(E), std::is_same_v<E, bool>};
  } else {
    static_assert(sizeof(T) == 0, "no binary layout for this type");
  }
}

// A read target: a variable, or a span (a view of one) even as a temporary.
template <class A>
constexpr bool readable = std::is_lvalue_reference_v<A> || is_span<std::remove_cvref_t<A>>::value;

template <class T>
InPiece in_piece(T& x) {
  if constexpr (is_scalar_v<T>) {
    return {&x, 1, sizeof(T), std::is_same_v<T, bool>};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {x.data(), x.size(), 1, false};
  } else if constexpr (is_container<T>::value) {
    check_elements<T>();
    using E = typename elems<T>::type;
    static_assert(!std::is_const_v<std::remove_pointer_t<decltype(x.data())>>, "cannot read into a const span");
    return {x.data(), static_cast<size_t>(x.size()), sizeof(E), std::is_same_v<E, bool>};
  } else {
    static_assert(sizeof(T) == 0, "no binary layout for this type");
  }
}

// An open binary file; every failure stops the run naming the file.
class File {
 public:
  File(const std::string& path, const char* mode, const char* role);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  bool is_open() const { return f_ != nullptr; }
  void write(const void* p, size_t n);
  void write_piece(const OutPiece& piece);
  // Reads n bytes; false when the file ends first (a read error stops).
  [[nodiscard]] bool read(void* p, size_t n);
  // Whether the file is positioned at its end (nothing more to read).
  bool at_end();
  int64_t tell();
  void seek(int64_t pos);
  int64_t size();
  void close();
  [[noreturn]] void fail(const std::string& why) const;

 private:
  std::string failure_line(const std::string& why) const;
  std::FILE* f_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buf_;  // the stream buffer, left uninitialised (stdio fills it)
};

}  // namespace records_detail

// Writer of an unformatted sequential file (replaced, or appended to).
class SeqWriter {
 public:
  // gfortran's largest subrecord with 4-byte counts.
  static constexpr int64_t kMaxSubrecord = 2147483639;

  explicit SeqWriter(const std::string& path, bool append = false);

  template <class... A>
  void record(const A&... items) {
    const records_detail::OutPiece pieces[] = {records_detail::out_piece(items)..., {nullptr, 0, 1, false}};
    write_record(pieces, sizeof...(A));
  }

  // Flushes and closes; a failure stops the run.  The destructor closes a
  // file still open and, as it cannot stop the run by an exception, ends
  // the process with status 1 if that close fails.
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

  // Smaller subrecords, as gfortran's -fmax-subrecord-length gives (tests).
  void set_max_subrecord(int64_t n) { max_sub_ = n; }

 private:
  void write_record(const records_detail::OutPiece* pieces, size_t count);
  records_detail::File file_;
  int64_t max_sub_ = kMaxSubrecord;
};

// Reader of an unformatted sequential file.
class SeqReader {
 public:
  explicit SeqReader(const std::string& path);

  // Reads the next record into the items; the record must hold exactly
  // their bytes.
  template <class... A>
  void record(A&&... items) {
    static_assert((records_detail::readable<A> && ...), "read into variables, not temporaries");
    const records_detail::InPiece pieces[] = {records_detail::in_piece(items)..., {nullptr, 0, 1, false}};
    read_record(pieces, sizeof...(A));
  }

  // Byte count of the next record (all its subrecords), without reading it.
  int64_t next_length();
  void skip();
  // True when every record has been read.
  bool at_end() { return file_.at_end(); }
  // 1-based number of the record the next read takes.
  int64_t record_number() const { return nrec_ + 1; }
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

 private:
  void read_record(const records_detail::InPiece* pieces, size_t count);
  int32_t read_marker(const char* which);
  records_detail::File file_;
  int64_t nrec_ = 0;
};

// Writer of a stream file: values back to back.
class StreamWriter {
 public:
  explicit StreamWriter(const std::string& path, bool append = false);

  template <class... A>
  void write(const A&... items) {
    (write_piece(records_detail::out_piece(items)), ...);
  }
  int64_t tell() { return file_.tell(); }
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

 private:
  void write_piece(const records_detail::OutPiece& p) { file_.write_piece(p); }
  records_detail::File file_;
};

// Reader of a stream file.
class StreamReader {
 public:
  explicit StreamReader(const std::string& path);

  // Reads the items in order; running past the end of the file stops the run.
  template <class... A>
  void read(A&&... items) {
    static_assert((records_detail::readable<A> && ...), "read into variables, not temporaries");
    (read_piece(records_detail::in_piece(items)), ...);
  }
  bool at_end() { return file_.at_end(); }
  int64_t tell() { return file_.tell(); }
  void seek(int64_t byte_offset) { file_.seek(byte_offset); }  // from the start of the file
  int64_t size() { return file_.size(); }
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

 private:
  void read_piece(const records_detail::InPiece& p);
  records_detail::File file_;
};

}  // namespace tirk
