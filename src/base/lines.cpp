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
constexpr size_t kRecentLines = 8;
}

void LineWriter::keep(std::string_view s) {
  recent_.emplace_back(s);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  if (since_flush_ < kRecentLines) ++since_flush_;
}

std::vector<std::string> LineWriter::closing_lines() {
  std::lock_guard<std::mutex> lock(mu_);
  auto trimmed = [](const std::string& l) {
    const size_t a = l.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    return l.substr(a, l.find_last_not_of(' ') - a + 1);
  };
  std::vector<std::string> out;
  const size_t n = recent_.size();
  size_t k = n;
  while (k > n - since_flush_ && trimmed(recent_[k - 1]).empty()) --k;  // empty lines at the end
  for (; k > n - since_flush_ && out.size() < 3; --k) {
    std::string t = trimmed(recent_[k - 1]);
    if (t.empty()) break;
    out.insert(out.begin(), std::move(t));
  }
  // a block that says "error" begins where it first says so
  for (size_t i = 0; i < out.size(); ++i) {
    std::string low = out[i];
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (low.find("error") != std::string::npos) {
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  for (k = n; out.empty() && k > 0; --k) {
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
