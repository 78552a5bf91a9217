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

namespace {

// The last line of a group that opens at (g.line, after its name): the line
// of its "/", "&end" or "$end" (strings and comments skipped), of the next
// group opener, or the deck's last line.
size_t group_end(const Deck& deck, const DeckGroup& g) {
  const size_t open = deck.line(g.line).find(g.written);
  size_t i = open == std::string::npos ? deck.line(g.line).size() : open + g.written.size();
  char quote = 0;
  for (size_t l = g.line; l < deck.size(); ++l, i = 0) {
    const std::string& s = deck.line(l);
    for (; i < s.size(); ++i) {
      const char ch = s[i];
      if (quote) {
        if (ch == quote) quote = 0;
        continue;
      }
      if (ch == '\'' || ch == '"') quote = ch;
      else if (ch == '!') break;
      else if (ch == '/') return l;
      else if ((ch == '&' || ch == '$') && i + 1 < s.size() && lex::is_alpha(static_cast<unsigned char>(s[i + 1])))
        return l;  // "&end", "$end", or the next group: this one ends here
    }
  }
  return deck.size() - 1;
}

// The line shown in a warning: trimmed, and cut to 60 characters.
std::string shown_line(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\f\v");
  const size_t b = s.find_last_not_of(" \t\r\f\v");
  std::string t = s.substr(a, b - a + 1);
  if (t.size() > 60) t = t.substr(0, 57) + "...";
  return t;
}

// What the line probably is, for the warning: "" when nothing tells.
std::string what_line(const Deck& deck, size_t l) {
  const std::string& s = deck.line(l);
  const size_t a = s.find_first_not_of(" \t\r\f\v");
  const char mark = s[a];
  if (mark == '&' || mark == '$') {
    size_t j = a + 1;
    while (j < s.size() && lex::is_blank(static_cast<unsigned char>(s[j]))) ++j;
    size_t e = j;
    while (e < s.size() && lex::is_name_char(static_cast<unsigned char>(s[e]))) ++e;
    if (j > a + 1 && e > j && lex::is_alpha(static_cast<unsigned char>(s[j])))
      return "; a group name follows its " + std::string(1, mark) + " without a blank (" + std::string(1, mark) +
             s.substr(j, e - j) + "), so no group opens here";
    return "";
  }
  if (lex::at_assignment(lex::Cursor(deck, l, a)))
    return "; an assignment is read only inside its group (&group key = value /)";
  return "";
}

}  // namespace

std::vector<std::string> untaken_line_warnings(const Deck& deck) {
  std::vector<char> own(deck.size(), 0);  // lines of groups no reader took
  std::vector<char> opener(deck.size(), 0);
  const std::vector<DeckGroup> groups = groups_of(deck);
  for (const DeckGroup& g : groups) opener[g.line] = 1;
  for (const DeckGroup& g : groups) {
    if (deck.was_taken(g.line)) continue;
    size_t l = g.line;
    const size_t end = group_end(deck, g);
    for (; l <= end; ++l) own[l] = 1;
    // its rows, had a reader taken it
    for (; l < deck.size() && !deck.was_taken(l) && !opener[l]; ++l) own[l] = 1;
  }
  std::vector<std::string> lines;
  for (size_t l = 0; l < deck.size(); ++l) {
    const std::string& s = deck.line(l);
    const size_t a = s.find_first_not_of(" \t\r\f\v");
    if (a == std::string::npos || s[a] == '!' || deck.was_taken(l) || own[l]) continue;
    lines.push_back("tirk: warning! " + group_at_line(l) + " (" + shown_line(s) +
                    ") is read by no reader of tirk: it lies outside the deck head, the groups and the rows "
                    "they read, and took no effect" +
                    what_line(deck, l) + " ");
  }
  return lines;
}

namespace {

// The warning lines of a check, in the report and on standard error.
void warn_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  report().blank();
  for (const auto& l : lines) report().warn(l);
  report().flush();
}

}  // namespace

void warn_foreign_groups(const Deck& deck) { warn_lines(foreign_group_warnings(deck)); }

void warn_unread_groups(const Deck& deck) { warn_lines(unread_group_warnings(deck)); }

void warn_untaken_lines(const Deck& deck) { warn_lines(untaken_line_warnings(deck)); }

}  // namespace tirk
