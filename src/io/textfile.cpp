#include "io/textfile.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"

namespace tirk {

TextWriter::~TextWriter() {
  if (fp_) std::fclose(fp_);  // an unwinding run: nothing more to report
}

TextWriter::TextWriter(TextWriter&& o) noexcept
    : fp_(std::exchange(o.fp_, nullptr)), name_(std::move(o.name_)), buf_(std::move(o.buf_)) {}

TextWriter& TextWriter::operator=(TextWriter&& o) noexcept {
  if (this != &o) {
    if (fp_) std::fclose(fp_);
    fp_ = std::exchange(o.fp_, nullptr);
    name_ = std::move(o.name_);
    buf_ = std::move(o.buf_);
  }
  return *this;
}

void TextWriter::open(std::string name, bool append) {
  if (fp_) close();
  name_ = std::move(name);
  std::string why;
  const int fd = open_output_file(name_, append, why);
  if (fd < 0) fail("cannot open file for writing", why);
  fp_ = ::fdopen(fd, append ? "a" : "w");
  if (!fp_) {
    const int e = errno;
    ::close(fd);
    fail("cannot open file for writing", std::strerror(e));
  }
}

void TextWriter::fail(const char* what) { fail(what, std::strerror(errno)); }

void TextWriter::fail(const char* what, const std::string& why) {
  report().w("error! ", std::string(what), ": ", name_, " (", why, ")");
  if (fp_) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  stop_run();
}

void TextWriter::put(std::string_view s) {
  if (!fp_) fail("file is not open");
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), fp_) != s.size()) fail("writing file failed");
}

void TextWriter::line(std::string_view s) {
  put(s);
  put("\n");
}

void TextWriter::flush() {
  if (fp_ && std::fflush(fp_) != 0) fail("writing file failed");
}

void TextWriter::close() {
  if (!fp_) return;
  const bool bad = std::fflush(fp_) != 0 || std::ferror(fp_);
  const int rc = std::fclose(fp_);
  fp_ = nullptr;
  if (bad || rc != 0) fail("writing file failed");
}

}  // namespace tirk
