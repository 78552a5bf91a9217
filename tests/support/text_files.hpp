// Text of fixture files and reports: a whole file, its lines, its named
// sections; and the comparison of a value with the one a reference printed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tirk::testing {

// The whole file, byte for byte; a file that cannot be opened is a failure.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << "cannot open " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The rows of a data file as numbers (Fortran exponents read as C ones;
// lines without a number left out).
inline std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> r;
  for (std::string l : lines_of(text)) {
    for (char& ch : l)
      if (ch == 'D' || ch == 'd') ch = 'E';
    std::vector<double> v;
    const char* p = l.c_str();
    char* e = nullptr;
    for (double x = std::strtod(p, &e); e != p; x = std::strtod(p, &e)) {
      v.push_back(x);
      p = e;
    }
    if (!v.empty()) r.push_back(v);
  }
  return r;
}

// A text of named sections, each opened by a line "#### name": the (name,
// body) pairs in order.
inline std::vector<std::pair<std::string, std::string>> sections(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#### ", 0) == 0) {
      out.emplace_back(line.substr(5), "");
    } else if (!out.empty()) {
      out.back().second += line + "\n";
    }
  }
  return out;
}

// The same value: equal and of the same sign (so -0 is not 0), or both NaN.
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// The count of the report's "get_omp_env: number of threads =" line; -1
// when there is none.
inline int reported_threads(const std::string& out) {
  const std::string key = "get_omp_env: number of threads =";
  const size_t p = out.find(key);
  if (p == std::string::npos) return -1;
  std::istringstream in(out.substr(p + key.size()));
  int n = -1;
  in >> n;
  return n;
}

}  // namespace tirk::testing
