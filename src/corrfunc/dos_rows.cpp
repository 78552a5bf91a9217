/*
 * Reads the earlier series line by line, turns each non-blank line into numbers and keeps its text
 * while the times rise from 0 and stay below the tape's time. Reading ends at the first row that
 * fails a check or reaches that time. Only a series that passed every row check is then tested for
 * a gap before the tape.
 */
#include "corrfunc/dos_rows.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "io/records.hpp"

namespace tirk {

namespace {

// Half the last digit of a row's time (F12.6): two times closer than this
// are the same time.
constexpr double kTimeDigit = 5e-7;

std::string text_of(double x) {
  std::ostringstream o;
  o << x;
  return o.str();
}

// The numbers of a row, or none when a field is not a number.
std::vector<double> numbers_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    // One bad field empties the whole row, so the caller's column count rejects it.
    if (end == w.c_str() || *end != '\0' || !std::isfinite(x)) return {};
    v.push_back(x);
  }
  return v;
}

}  // namespace

EarlierDosRows earlier_dos_rows(const std::string& path, double t0, double dt, int columns) {
  EarlierDosRows r;
  std::string why;
  std::FILE* f = open_regular_input(path, why);
  if (!f) {
    r.problem = "it cannot be read: " + why;
    return r;
  }
  std::string line;
  int64_t number = 0;
  auto stop_at = [&](const std::string& what) { r.problem = "row " + std::to_string(number) + " " + what; };
  for (int c; r.problem.empty();) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still handled; the next pass then ends here.
    if (c == EOF && line.empty()) break;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++number;
    const std::vector<double> v = numbers_of(line);
    // Checked before the time, so even the row that ends the reading must be well formed.
    if (static_cast<int>(v.size()) != columns) {
      stop_at("is not a row of this job's " + std::to_string(columns) + " numbers");
      break;
    }
    const double t = v[0];
    if (t >= t0 - kTimeDigit) break;  // written again from the tape on
    if (r.lines.empty() && std::abs(t) > kTimeDigit) stop_at("is at t = " + text_of(t) + ", not at 0");
    else if (!r.lines.empty() && !(t > r.last + kTimeDigit)) stop_at("does not follow the time of the row before it");
    if (!r.problem.empty()) break;
    r.lines.push_back(line);
    r.last = t;
  }
  std::fclose(f);
  if (!r.problem.empty()) return r;
  // With t0 = 1 and dt = 0.1 the limit is 0.85: a last row at 0.9 passes, one at 0.8 does not.
  if (r.lines.empty())
    r.problem = "it holds no row before the tape's time";
  else if (r.last < t0 - 1.5 * dt)
    r.problem = "its rows end at t = " + text_of(r.last) + ", more than a step before the tape's time";
  return r;
}

}  // namespace tirk
