/*
 * Takes coupling matrices from the deck in two steps: the group's flags give the layout and the
 * line where the numbers start, then each call on a reader placed there consumes one lead's
 * matrix.
 */
#include "reservoir/linewidth_read.hpp"

#include <vector>

#include "io/namelist.hpp"

namespace tirk {

size_t read_coupling_group(State& s) {
  s.coupling = Coupling{};
  Coupling& c = s.coupling;
  Namelist nl("coupling");
  nl.key("readcp", c.readcp).key("readmat", c.readmat).key("lrcmplx", c.lrcmplx);
  nl.read(s.deck);
  return nl.next_line();
}

int read_linewidth_matrix(ListReader& in, int norbs, bool readmat, bool lrcmplx, D2& re, D2& im) {
  const int nper = lrcmplx ? 2 : 1;
  if (readmat) {
    std::vector<double> v(static_cast<size_t>(nper * norbs));
    for (int i = 1; i <= norbs; ++i) {
      // Rows before the failed one are already stored in re and im.
      if (!in.try_read(v.data(), static_cast<int64_t>(v.size()))) return i;
      for (int j = 1; j <= norbs; ++j) {
        re(i, j) = v[static_cast<size_t>(j - 1)];
        if (lrcmplx) im(i, j) = v[static_cast<size_t>(norbs + j - 1)];
      }
    }
    return 0;
  }
  const int n2 = norbs * norbs;
  std::vector<double> v(static_cast<size_t>(nper * n2));
  if (!in.try_read(v.data(), static_cast<int64_t>(v.size()))) return -1;
  for (int j = 1; j <= norbs; ++j)
    for (int i = 1; i <= norbs; ++i) {
      // For norbs = 2, element (1,2) has p = 2; its imaginary part sits at 4 + 2 = 6.
      const size_t p = static_cast<size_t>(i - 1 + norbs * (j - 1));
      re(i, j) = v[p];
      if (lrcmplx) im(i, j) = v[static_cast<size_t>(n2) + p];
    }
  return 0;
}

}  // namespace tirk
