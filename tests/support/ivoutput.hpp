// The numbers of the last tagged IVOUTPUT line of a report (lead shifts,
// occupations, currents), Fortran exponents read as C ones; empty when the
// report has no such line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tirk::testing {

inline std::vector<double> ivoutput(const std::string& out) {
  std::vector<double> v;
  const size_t p = out.rfind(" IVOUTPUT ");
  if (p == std::string::npos) return v;
  std::istringstream in(out.substr(p + 10, out.find('\n', p) - p - 10));
  for (std::string t; in >> t;) {
    for (auto& ch : t)
      if (ch == 'D' || ch == 'd') ch = 'E';
    v.push_back(std::stod(t));
  }
  return v;
}

}  // namespace tirk::testing
