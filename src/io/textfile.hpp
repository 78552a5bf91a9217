// A formatted (text) data file written line by line, the way the report
// writes standard output:
//
//   TextWriter curr("curr.data");          // created or emptied
//   curr.f("(f12.6, 2x, 30(e15.6e3, 2x))", t, row);
//   curr.w("# comment", x);                // list-directed line
//   curr.close();
//
// Every failure (open, write, flush, close) prints a line naming the file and
// stops the run: a data file is never silently short.  The file is opened by
// open_output_file (io/savefile.hpp): never written through a link at its
// name, and a FIFO or folder there is refused, not waited on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "io/fformat.hpp"
#include "io/values.hpp"

namespace tirk {

class TextWriter {
 public:
  TextWriter() = default;
  explicit TextWriter(std::string name, bool append = false) { open(std::move(name), append); }
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  TextWriter(TextWriter&& o) noexcept;
  TextWriter& operator=(TextWriter&& o) noexcept;

  // Creates the file (emptied) or, with append, opens it for appending.
  void open(std::string name, bool append = false);
  // Opens the file keeping its first `keep` bytes (the rows of an earlier
  // run) and appends after them; with keep = 0 as open().  The kept bytes
  // replace the file whole, through a synced temporary (SafeReplace): a run
  // killed meanwhile leaves the earlier file as it was.
  void open_keeping(std::string name, int64_t keep);
  bool is_open() const { return fp_ != nullptr; }
  const std::string& name() const { return name_; }

  template <class... A>
  void f(std::string_view fmt, const A&... a) {
    buf_.clear();
    format_write_to(buf_, fmt, out_values(a...));
    put(buf_);
  }
  template <class... A>
  void w(const A&... a) {
    buf_ = list_directed(out_values(a...));
    buf_ += '\n';
    put(buf_);
  }
  void line(std::string_view s);
  void flush();
  // Flushes and syncs the file to disk: the rows a restart tape stands for
  // are on disk before the tape is.
  void sync();
  void close();

 private:
  void put(std::string_view s);
  [[noreturn]] void fail(const char* what);
  [[noreturn]] void fail(const char* what, const std::string& why);
  std::FILE* fp_ = nullptr;
  std::string name_;
  std::string buf_;
};

}  // namespace tirk
