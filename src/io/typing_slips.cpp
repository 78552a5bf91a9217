/*
 * Computes a weighted edit distance between two lowercased names and uses it to pick similar names
 * from a list. slip_cost fills a table of prefix costs row by row, and near_names calls it for
 * each known name and sorts the hits.
 */
#include "io/typing_slips.hpp"

#include <algorithm>

#include "io/lexer.hpp"

namespace tirk {

namespace {

bool look_alike(char a, char b) {
  auto in = [](char x, std::string_view set) { return set.find(x) != std::string_view::npos; };
  // Both characters must be in the same set: l and 1 are alike, l and 0 are not. Lowercase is
  // enough, as slip_cost lowers both names first.
  return a != b && ((in(a, "l1i") && in(b, "l1i")) || (in(a, "o0") && in(b, "o0")));
}

}  // namespace

int slip_cost(std::string_view a_in, std::string_view b_in) {
  const std::string a = lex::lowered(a_in), b = lex::lowered(b_in);
  const size_t n = a.size(), m = b.size();
  // d[i][j]: cost from the first i characters of a to the first j of b
  // (insertions, deletions, replacements and swaps of neighbours).
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = 0; i <= n; ++i) d[i][0] = 2 * static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = 2 * static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const char x = a[i - 1], y = b[j - 1];
      const int replace = x == y ? 0 : (look_alike(x, y) ? 1 : 2);
      int c = std::min({d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + replace});
      // A swap of neighbours counts as one slip: "dtos" for "dots" costs 2, where two replacements
      // would cost 4.
      if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y && x != y) c = std::min(c, d[i - 2][j - 2] + 2);
      d[i][j] = c;
    }
  return d[n][m];
}

std::vector<std::pair<int, std::string>> near_names(std::string_view name,
                                                    const std::vector<std::string_view>& known, int max_cost) {
  std::vector<std::pair<int, std::string>> hits;
  for (std::string_view k : known) {
    const int c = slip_cost(name, k);
    if (c > 0 && c <= max_cost) hits.emplace_back(c, std::string(k));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return hits;
}

}  // namespace tirk
