#include "io/deck_groups.hpp"

#include <algorithm>
#include <map>

#include "io/lexer.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

bool opener_may_follow(char ch) { return lex::is_blank(ch) || ch == ',' || ch == '/' || ch == ';'; }

// A look-alike pair of characters: a slip of this kind is the likeliest.
bool look_alike(char a, char b) {
  auto in = [](char x, std::string_view set) { return set.find(x) != std::string_view::npos; };
  return a != b && ((in(a, "l1i") && in(b, "l1i")) || (in(a, "o0") && in(b, "o0")));
}

// 0 when `a` and `b` are one edit apart (a look-alike replacement), 1 when
// they are one edit apart otherwise, -1 when they are not.
int one_edit(std::string_view a, std::string_view b) {
  if (a == b) return -1;
  if (a.size() == b.size()) {
    size_t first = 0;
    while (a[first] == b[first]) ++first;
    size_t last = a.size() - 1;
    while (a[last] == b[last]) --last;
    if (first == last) return look_alike(a[first], b[first]) ? 0 : 1;
    if (last == first + 1 && a[first] == b[last] && a[last] == b[first]) return 1;  // transposed
    return -1;
  }
  if (a.size() + 1 == b.size()) std::swap(a, b);
  if (a.size() != b.size() + 1) return -1;
  // a is b with one character inserted
  size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  return a.substr(i + 1) == b.substr(i) ? 1 : -1;
}

std::string group_at_line(size_t line) { return "deck line " + std::to_string(line + 1); }

}  // namespace

std::vector<DeckGroup> groups_of(const Deck& deck) {
  std::vector<DeckGroup> out;
  for (size_t l = 0; l < deck.size(); ++l) {
    const std::string& s = deck.line(l);
    for (size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      if (ch == '!') break;  // the rest of the line is a comment
      if ((ch != '&' && ch != '$') || (i > 0 && !opener_may_follow(s[i - 1]))) continue;
      if (i + 1 >= s.size() || !lex::is_alpha(static_cast<unsigned char>(s[i + 1]))) continue;
      size_t j = i + 1;
      while (j < s.size() && lex::is_name_char(static_cast<unsigned char>(s[j]))) ++j;
      std::string name = lex::lowered(std::string_view(s).substr(i + 1, j - i - 1));
      if (name != "end") out.push_back({std::move(name), s.substr(i, j - i), l});
      i = j - 1;
    }
  }
  return out;
}

const std::vector<std::string_view>& tirk_groups() {
  // Every group some reader of tirk looks for.  A test compares this list
  // with the group names in the readers' code.
  static const std::vector<std::string_view> names = {
      "adiabatic", "band",     "bathcorr",  "bfield",    "chebyshev", "combineleads", "converge",
      "coupling",  "ddots",    "debug",     "deltav",    "dfield1",   "dfield2",      "dfield3",
      "dfield4",   "dfield5",  "dfield_hubbard",         "dos",       "field",        "filter",
      "flux0",     "guess0",   "hamil_sys", "heat_bath", "inifield",  "inifield1",    "inifield2",
      "inifield3", "jacobi",   "jobinfo",   "leadpara",  "localtemp", "method",       "omitado",
      "para1",     "para2",    "para3",     "para4",     "para5",     "para_hubbard", "pcontour",
      "perturb",   "project",  "readini",   "resume",    "resumedos", "specfunc",     "spin3d",
      "sys3level", "td4ground", "tdjob",    "thermo",    "units",     "vgate",        "wgrids",
      "zfs"};
  return names;
}

std::vector<std::string> near_groups(std::string_view name) {
  const std::string n = lex::lowered(name);
  std::vector<std::pair<int, std::string>> hits;
  for (std::string_view g : tirk_groups()) {
    const int d = one_edit(n, g);
    if (d >= 0) hits.emplace_back(d, std::string(g));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& h : hits) out.push_back(std::move(h.second));
  return out;
}

std::vector<std::string> foreign_group_warnings(const Deck& deck) {
  const auto& known = tirk_groups();
  std::vector<std::string> lines;
  std::map<std::string, size_t> first;  // name -> line of its first copy
  for (const DeckGroup& g : groups_of(deck)) {
    const auto [at, fresh] = first.emplace(g.name, g.line);
    const bool ours = std::find(known.begin(), known.end(), g.name) != known.end();
    if (!fresh) {
      // a reader takes the first copy of a group; the others change nothing
      if (ours)
        lines.push_back("tirk: warning! group " + g.written + " appears again at " + group_at_line(g.line) +
                        ": only its first copy (" + group_at_line(at->second) + ") is read");
      continue;
    }
    if (ours) continue;
    std::string w = "tirk: warning! group " + g.written + " (" + group_at_line(g.line) +
                    ") is not a group of tirk and is not read";
    const std::vector<std::string> near = near_groups(g.name);
    const std::string mark(1, g.written[0]);
    if (!near.empty()) {
      // a look-alike slip names the one group; otherwise every candidate
      const bool sure = near.size() == 1 || one_edit(g.name, near[0]) == 0;
      if (sure) {
        w += "; probably " + mark + near[0] + " was meant";
      } else {
        w += "; probably one of";
        for (size_t k = 0; k < near.size(); ++k) {
          w += k ? ", " : " ";
          w += mark + near[k];
        }
        w += " was meant";
      }
    }
    lines.push_back(w);
  }
  return lines;
}

std::vector<std::string> unread_group_warnings(const Deck& deck) {
  const auto& known = tirk_groups();
  std::vector<std::string> lines;
  std::map<std::string, bool> seen;
  for (const DeckGroup& g : groups_of(deck)) {
    if (!seen.emplace(g.name, true).second) continue;
    if (std::find(known.begin(), known.end(), g.name) == known.end() || deck.was_sought(g.name)) continue;
    lines.push_back("tirk: warning! group " + g.written + " (" + group_at_line(g.line) +
                    ") was not read by this job: its values took no effect");
  }
  return lines;
}

void warn_foreign_groups(const Deck& deck) {
  const auto lines = foreign_group_warnings(deck);
  if (lines.empty()) return;
  report().blank();
  for (const auto& l : lines) report().warn(l);
  report().flush();
}

void warn_unread_groups(const Deck& deck) {
  const auto lines = unread_group_warnings(deck);
  if (lines.empty()) return;
  report().blank();
  for (const auto& l : lines) report().warn(l);
  report().flush();
}

}  // namespace tirk
