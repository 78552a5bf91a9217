#include "base/stop.hpp"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/lines.hpp"
#include "base/temporaries.hpp"

namespace tirk {

namespace {

// Standard output and standard error are one file (a terminal, or
// "> out 2>&1"): the reason is on it already.
bool same_output() {
  struct stat o {}, e {};
  if (::fstat(1, &o) != 0 || ::fstat(2, &e) != 0) return false;
  return o.st_dev == e.st_dev && o.st_ino == e.st_ino;
}

// The text of one report line, trimmed of its blanks, after "tirk: ".
void add_line(std::string& text, std::string_view l) {
  const size_t a = l.find_first_not_of(' ');
  if (a == std::string_view::npos) return;
  l = l.substr(a, l.find_last_not_of(' ') - a + 1);
  if (l.rfind("tirk:", 0) != 0) text += "tirk: ";
  text += l;
  text += '\n';
}

bool terminal_apart() {
  return !line_writer().failed() && line_writer().to_standard_output() && !same_output();
}

void put_stderr(const std::string& text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// A run whose report goes to a file still shows on the terminal why it
// stopped: the lines that explain the stop, repeated on standard error.
void repeat_on_stderr(const std::vector<std::string>& why) {
  if (why.empty() || !terminal_apart()) return;
  std::string text;
  for (const std::string& l : why) add_line(text, l);
  put_stderr(text);
}

}  // namespace

void repeat_on_terminal(std::string_view text) {
  if (!terminal_apart()) return;
  std::string out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    add_line(out, text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  put_stderr(out);
}

void stop_run(int status) {
  // Status 2 (an unconverged point) is a finished run: its report says so.
  const std::vector<std::string> why = status == 1 ? line_writer().closing_lines() : std::vector<std::string>();
  line_writer().flush();
  repeat_on_stderr(why);
  if (omp_in_parallel()) {
    remove_held_temporaries();  // no destructor runs past _Exit
    std::fflush(nullptr);
    std::_Exit(status);
  }
  throw StopRun(status);
}

}  // namespace tirk
