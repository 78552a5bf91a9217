#include "base/lines.hpp"

#include <cstddef>
#include <cstdio>
#include <iostream>

#include "base/stop.hpp"

namespace tirk {

LineWriter::LineWriter() : os_(&std::cout) {}

void LineWriter::line(std::string_view s) {
  // The line and its newline under one lock: no other thread's line can
  // come in between.
  std::lock_guard<std::mutex> lock(mu_);
  os_->write(s.data(), static_cast<std::streamsize>(s.size()));
  os_->put('\n');
  keep(s);
}

void LineWriter::text(std::string_view s) {
  std::lock_guard<std::mutex> lock(mu_);
  os_->write(s.data(), static_cast<std::streamsize>(s.size()));
  while (!s.empty()) {
    const size_t end = s.find('\n');
    keep(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
  }
}

namespace {

// Lines kept for the reason of a stop: enough for any stop's block (a few
// lines, a matrix printed with it), few enough that keeping them costs
// nothing beside writing them.
constexpr size_t kRecentLines = 256;
// The most lines a stop repeats on standard error: its first line, then
// the last lines of its block.
constexpr size_t kStopLines = 12;

std::string trimmed(const std::string& l) {
  const size_t a = l.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return l.substr(a, l.find_last_not_of(' ') - a + 1);
}

bool says(const std::string& l, const char* word) {
  std::string low = l;
  for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return low.find(word) != std::string::npos;
}

}  // namespace

void LineWriter::keep(std::string_view s) {
  recent_.emplace_back(s);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  if (since_flush_ < kRecentLines) ++since_flush_;
}

std::vector<std::string> LineWriter::closing_lines() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  const size_t n = recent_.size();
  // The lines written since the last flush, [first, end), with the empty
  // lines at the end left out.
  const size_t first = n - since_flush_;
  size_t end = n;
  while (end > first && trimmed(recent_[end - 1]).empty()) --end;
  // The stop's block: the lines after the last empty one, from its first
  // line that says "error" when one does.  A block that does not, after an
  // empty line inside the stop's lines, belongs to the "error!" line before
  // it: the block begins at the first "error!" line of the lines that hold
  // it.
  size_t from = end;
  while (from > first && !trimmed(recent_[from - 1]).empty()) --from;
  size_t start = from;
  while (start < end && !says(recent_[start], "error")) ++start;
  bool anchored = start < end;
  if (!anchored) {
    start = from;
    size_t k = from;
    while (k > first && !says(recent_[k - 1], "error!")) --k;
    if (k > first) {
      // k - 1 says "error!": go back to the first "error!" of its lines
      size_t head = k - 1;
      while (head > first && !trimmed(recent_[head - 1]).empty()) --head;
      while (!says(recent_[head], "error!")) ++head;
      start = head;
      anchored = true;
    }
  }
  std::vector<std::string> block;
  for (size_t k = start; k < end; ++k) {
    std::string t = trimmed(recent_[k]);
    if (!t.empty()) block.push_back(std::move(t));
  }
  if (block.size() <= kStopLines) {
    out = std::move(block);
  } else if (anchored) {
    // a long block: its error line, then its end, which says what to do
    out.push_back(block.front());
    const size_t tail = kStopLines - 2;
    out.push_back("... " + std::to_string(block.size() - 1 - tail) + " lines of the report left out ...");
    out.insert(out.end(), block.end() - static_cast<std::ptrdiff_t>(tail), block.end());
  } else {
    out.assign(block.end() - static_cast<std::ptrdiff_t>(kStopLines), block.end());
  }
  for (size_t k = n; out.empty() && k > 0; --k) {
    std::string t = trimmed(recent_[k - 1]);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool LineWriter::to_standard_output() {
  std::lock_guard<std::mutex> lock(mu_);
  return os_ == &std::cout;
}

void LineWriter::flush() {
  bool newly_failed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    os_->flush();
    since_flush_ = 0;
    if (!*os_ && !failed_) failed_ = newly_failed = true;
  }
  // A report that cannot be written (a full device, a closed pipe) is a
  // failed run: said on standard error, the one channel left, once.
  if (newly_failed) {
    std::fputs("tirk: error! the report cannot be written to its output; the run stops\n", stderr);
    stop_run(1);
  }
}

bool LineWriter::failed() {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_ || !*os_;
}

std::ostream& LineWriter::stream() {
  std::lock_guard<std::mutex> lock(mu_);
  return *os_;
}

std::ostream* LineWriter::redirect(std::ostream* os) {
  std::lock_guard<std::mutex> lock(mu_);
  std::ostream* prev = os_;
  os_ = os;
  return prev;
}

LineWriter& line_writer() {
  static LineWriter w;
  return w;
}

}  // namespace tirk
