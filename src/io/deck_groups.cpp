#include "io/deck_groups.hpp"

#include <algorithm>
#include <map>

#include "io/lexer.hpp"
#include "io/report.hpp"
#include "io/typing_slips.hpp"

namespace tirk {

namespace {

bool opener_may_follow(char ch) { return lex::is_blank(ch) || ch == ',' || ch == '/' || ch == ';'; }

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
  std::vector<std::string> out;
  for (auto& h : near_names(name, tirk_groups(), 2)) out.push_back(std::move(h.second));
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
    const auto near = near_names(g.name, known, 2);
    const std::string mark(1, g.written[0]);
    if (!near.empty()) {
      // a look-alike slip names the one group; otherwise every candidate
      const bool sure = near.size() == 1 || near[0].first == 1;
      if (sure) {
        w += "; probably " + mark + near[0].second + " was meant";
      } else {
        w += "; probably one of";
        for (size_t k = 0; k < near.size(); ++k) {
          w += k ? ", " : " ";
          w += mark + near[k].second;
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
