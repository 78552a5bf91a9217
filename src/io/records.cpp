/*
 * Opens regular files and moves Fortran-style records or raw values between them and memory.
 * Writers and readers hand over pieces, which piece_bytes and piece_fill turn into file bytes, and
 * all bytes then pass through a File that owns the stream. The sequential classes add and check
 * the byte counts around each record, while the stream classes read and write values bare.
 * Failures in File and in the readers end in File::fail, which closes the stream, reports the file
 * by name and stops the run.
 */
#include "io/records.hpp"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/stop.hpp"
#include "base/temporaries.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"

namespace tirk {

// The kind is checked with fstat on the descriptor already open, so the file tested is the file
// read, even if the name changes meanwhile. `why` is written only on failure, which
// input_file_problem relies on.
std::FILE* open_regular_input(const std::string& path, std::string& why) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // for ever; the kind of file is known only once it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode)    ? "it is a directory, not a regular file"
          : S_ISFIFO(st.st_mode) ? "it is a FIFO, not a regular file"
          : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a regular file"
                                                       : "it is not a regular file";
    ::close(fd);
    return nullptr;
  }
  // Non-blocking mode was needed only for the open; the other status flags are kept as they were.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

std::string input_file_problem(const std::string& path) {
  std::string why;
  std::FILE* f = open_regular_input(path, why);
  if (f) std::fclose(f);
  return why;
}

// A complex value counts as finite only when both parts are, so a NaN or an infinity in either one
// is found. An empty span gives -1.
int64_t first_nonfinite(std::span<const cplx> v) {
  for (size_t k = 0; k < v.size(); ++k)
    if (!std::isfinite(v[k].real()) || !std::isfinite(v[k].imag())) return static_cast<int64_t>(k);
  return -1;
}

void require_finite(const std::string& path, std::span<const cplx> v) {
  const int64_t k = first_nonfinite(v);
  if (k < 0) return;
  // The message counts values from 1, so index 0 is reported as value 1.
  report().w("tirk: file " + path + ": value " + std::to_string(k + 1) +
             " is not a finite number; the file is refused");
  stop_run();
}

namespace records_detail {

namespace {

constexpr size_t kChunk = 1024;  // logicals converted per step

// Hands the bytes of a piece to sink(ptr, n) in file layout: raw, or bool
// elements as 4-byte integers 1 / 0.
template <class Sink>
void piece_bytes(const OutPiece& piece, Sink&& sink) {
  if (!piece.logical) {
    // An empty piece never reaches the sink, so its pointer, which may be null, is not used.
    if (piece.n) sink(piece.p, piece.bytes());
    return;
  }
  const bool* b = static_cast<const bool*>(piece.p);
  int32_t tmp[kChunk];
  // Logicals go through a fixed buffer, so memory use does not grow with the array: 2500 of them
  // are handed over as 1024, 1024 and 452 words.
  for (size_t e = 0; e < piece.n; e += kChunk) {
    size_t m = std::min(kChunk, piece.n - e);
    for (size_t k = 0; k < m; ++k) tmp[k] = b[e + k] ? 1 : 0;
    sink(tmp, 4 * m);
  }
}

// Fills a piece from source(ptr, n); a logical is true when its word is
// non-zero.
template <class Source>
void piece_fill(const InPiece& piece, Source&& source) {
  if (!piece.logical) {
    if (piece.n) source(piece.p, piece.bytes());
    return;
  }
  bool* b = static_cast<bool*>(piece.p);
  int32_t tmp[kChunk];
  for (size_t e = 0; e < piece.n; e += kChunk) {
    size_t m = std::min(kChunk, piece.n - e);
    // The source must deliver all 4 * m bytes or not return, since the words are converted without
    // a further check.
    source(tmp, 4 * m);
    for (size_t k = 0; k < m; ++k) b[e + k] = tmp[k] != 0;
  }
}

}  // namespace

File::File(const std::string& path, const char* mode, const char* role) : path_(path) {
  std::string why;
  if (mode[0] == 'r') {
    f_ = open_regular_input(path, why);
  } else {
    // Never written through a link: a link left at the name would send the
    // bytes to a file outside the run's folder.  A FIFO is refused, not
    // waited on.
    const int fd = open_output_file(path, mode[0] == 'a', why, LinkAtName::refuse);
    if (fd >= 0) {
      // fdopen does not empty a file even with mode "wb"; open_output_file has already done so
      // unless appending.
      f_ = ::fdopen(fd, mode);
      if (!f_) {
        why = std::strerror(errno);
        ::close(fd);
      }
    }
  }
  // Both branches leave f_ null on failure with the reason in `why`, so this one test serves
  // reading and writing.
  if (!f_) fail(std::string("cannot be opened for ") + role + " (" + why + ")");
  // 1 MB of buffer, not zero-filled: only the pages a write reaches are
  // ever touched
  constexpr size_t kBuffer = size_t{1} << 20;
  buf_.reset(new char[kBuffer]);
  // The buffer must be set before the first transfer and must outlive the stream; the destructor
  // closes f_ in its body, before buf_ is released.
  std::setvbuf(f_, buf_.get(), _IOFBF, kBuffer);
}

File::~File() {
  if (!f_) return;
  if (std::fclose(f_) != 0) {
    // Data still buffered for this file is lost: end the run here, since a
    // destructor cannot stop it by an exception.
    report().w(failure_line(std::string("closing it failed (") + std::strerror(errno) + ")"));
    report().flush();
    // _Exit does not flush stdio buffers, so other open streams are flushed here first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

// The line of a failure: a save's temporary is named by the file it saves
// (the temporary goes with the stop, the file saved keeps its contents).
std::string File::failure_line(const std::string& why) const {
  if (const auto target = target_of_temporary(path_))
    return "tirk: file " + *target + ": " + why + "; the previous file is kept";
  return "tirk: file " + path_ + ": " + why;
}

void File::fail(const std::string& why) const {
  // Drop the file first: the run stops, and a later close of a broken file
  // must not fail again in a destructor.
  if (f_) {
    std::fclose(f_);
    // Clearing the pointer in a const method is what keeps the destructor and close() from closing
    // the stream twice.
    const_cast<File*>(this)->f_ = nullptr;
  }
  report().w(failure_line(why));
  stop_run();
}

void File::write(const void* p, size_t n) {
  if (n == 0) return;
  // Success here means only that stdio took the bytes; those still in the buffer can fail later,
  // in close() or the destructor.
  if (std::fwrite(p, 1, n, f_) != n) fail(std::string("write failed (") + std::strerror(errno) + ")");
}

void File::write_piece(const OutPiece& piece) {
  piece_bytes(piece, [&](const void* p, size_t n) { write(p, n); });
}

bool File::read(void* p, size_t n) {
  if (n == 0) return true;
  // A short count means either the end of the file or an error, and ferror tells them apart. At
  // the end, the bytes that were there have already been stored in p.
  size_t got = std::fread(p, 1, n, f_);
  if (got == n) return true;
  if (std::ferror(f_)) fail(std::string("read failed (") + std::strerror(errno) + ")");
  return false;
}

bool File::at_end() {
  // Reading one byte and pushing it back finds the end before a read fails on it; one byte of
  // pushback is always available.
  int c = std::fgetc(f_);
  if (c == EOF) {
    if (std::ferror(f_)) fail(std::string("read failed (") + std::strerror(errno) + ")");
    return true;
  }
  std::ungetc(c, f_);
  return false;
}

int64_t File::tell() {
  off_t p = ftello(f_);
  if (p < 0) fail(std::string("position unknown (") + std::strerror(errno) + ")");
  return static_cast<int64_t>(p);
}

void File::seek(int64_t pos) {
  // Moving beyond the end of the file is not an error to fseeko, so a caller that needs the bytes
  // to exist must compare with size() itself.
  if (pos < 0 || fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0)
    fail("cannot move to byte " + std::to_string(pos));
}

int64_t File::size() {
  // The position is saved and restored, so asking for the size does not disturb reading.
  int64_t here = tell();
  if (fseeko(f_, 0, SEEK_END) != 0) fail("cannot find its size");
  int64_t n = tell();
  seek(here);
  return n;
}

void File::close() {
  if (!f_) return;
  std::FILE* f = f_;
  // A stream may not be used after fclose, even a failed one, so f_ is cleared first and fail()
  // does not close it again.
  f_ = nullptr;
  if (std::fclose(f) != 0) fail(std::string("closing it failed (") + std::strerror(errno) + ")");
}

}  // namespace records_detail

using records_detail::InPiece;
using records_detail::OutPiece;

// ---------------------------------------------------------------------------
// Unformatted sequential

SeqWriter::SeqWriter(const std::string& path, bool append)
    : file_(path, append ? "ab" : "wb", "writing") {}

// The total is summed first because the leading count precedes the data. With max_sub_ = 10 and a
// record of 25 bytes, the (leading, trailing) counts are (-10, 10), (-10, -10) and (5, -5).
void SeqWriter::write_record(const OutPiece* pieces, size_t count) {
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += static_cast<int64_t>(pieces[i].bytes());
  int64_t left_total = total;  // bytes of the record not yet written
  int64_t left_sub = 0;        // bytes left in the current subrecord
  int32_t sub_len = 0;
  bool first = true;

  auto start_sub = [&] {
    sub_len = static_cast<int32_t>(std::min(left_total, max_sub_));
    int32_t lead = left_total > max_sub_ ? -sub_len : sub_len;  // negative: more follow
    file_.write(&lead, 4);
    left_sub = sub_len;
  };
  auto end_sub = [&] {
    int32_t trail = first ? sub_len : -sub_len;  // negative: one came before
    file_.write(&trail, 4);
    first = false;
  };
  // Pieces and subrecords need not end together: a piece is cut wherever the subrecord is full,
  // even inside a value, and a subrecord continues across pieces.
  auto sink = [&](const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      if (left_sub == 0) start_sub();
      size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_sub));
      file_.write(c, k);
      c += k;
      n -= k;
      left_sub -= static_cast<int64_t>(k);
      left_total -= static_cast<int64_t>(k);
      if (left_sub == 0) end_sub();
    }
  };

  // A record without bytes never calls the sink, so its two zero counts are written here.
  if (total == 0) {
    start_sub();
    end_sub();
    return;
  }
  for (size_t i = 0; i < count; ++i) records_detail::piece_bytes(pieces[i], sink);
}

SeqReader::SeqReader(const std::string& path) : file_(path, "rb", "reading") {}

int32_t SeqReader::read_marker(const char* which) {
  int32_t m = 0;
  if (!file_.read(&m, 4))
    file_.fail("record " + std::to_string(nrec_ + 1) + " is truncated (the file ends in its " + which +
               " byte count)");
  return m;
}

void SeqReader::read_record(const InPiece* pieces, size_t count) {
  const std::string rec = "record " + std::to_string(nrec_ + 1);
  int64_t expected = 0;
  for (size_t i = 0; i < count; ++i) expected += static_cast<int64_t>(pieces[i].bytes());
  if (file_.at_end()) file_.fail("no " + rec + " to read (end of file)");

  int32_t lead = read_marker("leading");
  // A non-negative first count is the whole record's length, so a mismatch is refused before any
  // item is changed. A split record shows its length only as it is read, when some items may
  // already be filled.
  if (lead >= 0 && lead != expected)
    file_.fail(rec + " holds " + std::to_string(lead) + " bytes, but the read expects " +
               std::to_string(expected));
  // The smallest 32-bit integer has no positive counterpart that a trailing count could hold, so
  // it cannot be a valid length.
  if (lead == std::numeric_limits<int32_t>::min()) file_.fail(rec + " has a corrupted byte count");
  int64_t sub_len = lead < 0 ? -static_cast<int64_t>(lead) : lead;
  int64_t left_sub = sub_len;
  int64_t seen = sub_len;  // bytes of the record met so far
  bool more = lead < 0;
  bool first = true;

  auto end_sub = [&] {
    int32_t trail = read_marker("trailing");
    // Mirrors the writer: the first subrecord's trailing count is positive, later ones are
    // negative.
    int64_t want = first ? sub_len : -sub_len;
    if (trail != want)
      file_.fail(rec + " is corrupted: its leading and trailing byte counts differ (" +
                 std::to_string(lead) + ", " + std::to_string(trail) + ")");
    first = false;
  };
  auto source = [&](void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      // The next subrecord is opened only when more bytes are wanted, so the last one's trailing
      // count is left for the end of read_record.
      if (left_sub == 0) {
        if (!more)
          file_.fail(rec + " holds " + std::to_string(seen) + " bytes, but the read expects " +
                     std::to_string(expected));
        end_sub();
        lead = read_marker("leading");
        if (lead == std::numeric_limits<int32_t>::min()) file_.fail(rec + " has a corrupted byte count");
        sub_len = lead < 0 ? -static_cast<int64_t>(lead) : lead;
        left_sub = sub_len;
        seen += sub_len;
        more = lead < 0;
        continue;
      }
      size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_sub));
      if (!file_.read(c, k)) file_.fail(rec + " is truncated (the file ends inside its data)");
      c += k;
      n -= k;
      left_sub -= static_cast<int64_t>(k);
    }
  };
  for (size_t i = 0; i < count; ++i) records_detail::piece_fill(pieces[i], source);
  // Every item is full here; bytes left over, or a subrecord still announced, mean the record is
  // longer than the items.
  if (left_sub != 0 || more)
    file_.fail(rec + " holds more than the " + std::to_string(expected) + " bytes the read expects");
  end_sub();
  ++nrec_;
}

// Adds up the subrecord lengths by hopping from count to count, then returns to the start of the
// record. -1 means the end of the file, while 0 is an empty record. Whether the counts agree is
// left to read_record and skip.
int64_t SeqReader::next_length() {
  if (file_.at_end()) return -1;
  int64_t here = file_.tell();
  int64_t total = 0;
  for (;;) {
    int32_t lead = read_marker("leading");
    int64_t len = lead < 0 ? -static_cast<int64_t>(lead) : lead;
    file_.seek(file_.tell() + len);
    read_marker("trailing");
    total += len;
    if (lead >= 0) break;
  }
  file_.seek(here);
  return total;
}

void SeqReader::skip() {
  if (file_.at_end()) file_.fail("no record " + std::to_string(nrec_ + 1) + " to skip (end of file)");
  const int64_t size = file_.size();
  bool first = true;
  for (;;) {
    int32_t lead = read_marker("leading");
    int64_t len = lead < 0 ? -static_cast<int64_t>(lead) : lead;
    // The seek would succeed past the end, so the data and the 4-byte trailing count are checked
    // against the file size first.
    if (file_.tell() + len + 4 > size)
      file_.fail("record " + std::to_string(nrec_ + 1) + " is truncated (the file ends inside its data)");
    file_.seek(file_.tell() + len);
    int32_t trail = read_marker("trailing");
    if (trail != (first ? len : -len))
      file_.fail("record " + std::to_string(nrec_ + 1) +
                 " is corrupted: its leading and trailing byte counts differ");
    first = false;
    if (lead >= 0) break;
  }
  ++nrec_;
}

// ---------------------------------------------------------------------------
// Stream

StreamWriter::StreamWriter(const std::string& path, bool append)
    : file_(path, append ? "ab" : "wb", "writing") {}

StreamReader::StreamReader(const std::string& path) : file_(path, "rb", "reading") {}

void StreamReader::read_piece(const InPiece& piece) {
  // Taken before the first byte, so the message gives the start of the piece even when a later
  // chunk of logicals runs short.
  int64_t at = file_.tell();
  records_detail::piece_fill(piece, [&](void* p, size_t n) {
    if (!file_.read(p, n))
      file_.fail("ends before the data the read expects (" + std::to_string(piece.bytes()) +
                 " bytes from byte " + std::to_string(at) + ", the file holds " +
                 std::to_string(file_.size()) + ")");
  });
}

}  // namespace tirk
