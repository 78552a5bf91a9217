/*
 * Wraps a stdio stream so that an error found while opening, writing, flushing, syncing or closing
 * ends the run. Text passes through put, and errors go to fail, which reports them, drops the
 * stream and calls stop_run. A null fp_ means that no file is open; the destructor, the moves and
 * close depend on that.
 */
#include "io/textfile.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "io/records.hpp"
#include "io/savefile.hpp"

namespace tirk {

TextWriter::~TextWriter() {
  if (fp_) std::fclose(fp_);  // an unwinding run: nothing more to report
}

// exchange leaves the source without a stream, so its destructor does not close the same file
// again.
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
  // Closed before name_ changes, so that a failure here names the old file.
  if (fp_) close();
  name_ = std::move(name);
  std::string why;
  const int fd = open_output_file(name_, append, why);
  if (fd < 0) fail("cannot open file for writing", why);
  fp_ = ::fdopen(fd, append ? "a" : "w");
  if (!fp_) {
    // Saved at once, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    fail("cannot open file for writing", std::strerror(e));
  }
}

namespace {
constexpr const char* kKeepFailed = "cannot keep the rows of the earlier run, the file is left as it was";
}  // namespace

void TextWriter::open_keeping(std::string name, int64_t keep) {
  if (keep <= 0) {
    open(std::move(name));
    return;
  }
  if (fp_) close();
  name_ = std::move(name);
  {
    SafeReplace out(name_);
    std::string why;
    std::FILE* in = open_regular_input(name_, why);
    if (!in) fail(kKeepFailed, why);
    std::FILE* to = std::fopen(out.temp().c_str(), "wb");
    if (!to) {
      const int e = errno;
      std::fclose(in);
      fail(kKeepFailed, std::strerror(e));
    }
    std::vector<char> buf(1 << 16);
    int64_t left = keep;
    int e = 0;  // the error that ended the copy
    while (left > 0 && e == 0) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      const size_t got = std::fread(buf.data(), 1, want, in);
      if (got != want)
        e = std::ferror(in) ? errno : EIO;  // shorter than it was a moment ago
      else if (std::fwrite(buf.data(), 1, got, to) != got)
        e = errno;
      left -= static_cast<int64_t>(got);
    }
    std::fclose(in);
    // fclose writes out what stdio still holds, so a full disk may show only here. It has to come
    // before commit, which puts the copy in the target's place; an earlier error is kept as the
    // reason.
    if (std::fclose(to) != 0 && e == 0) e = errno;
    if (e != 0) fail(kKeepFailed, std::strerror(e));
    out.commit();
  }
  // The rename has put a new file at this name, so it is opened afresh, in append mode to write
  // after the kept bytes.
  open(name_, true);
}

void TextWriter::sync() {
  flush();
  // EINVAL and EROFS come from files that do not support syncing, such as pipes and some devices,
  // and are not treated as failures.
  if (fp_ && ::fsync(::fileno(fp_)) != 0 && errno != EINVAL && errno != EROFS) fail("syncing file failed");
}

// The reason is taken from errno before the report's own output can change it.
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
  // ferror catches an earlier write error that this flush need not show again. The stream is
  // closed in either case, and fp_ cleared before fail can run.
  const bool bad = std::fflush(fp_) != 0 || std::ferror(fp_);
  const int rc = std::fclose(fp_);
  fp_ = nullptr;
  if (bad || rc != 0) fail("writing file failed");
}

}  // namespace tirk
