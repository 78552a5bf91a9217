// Checks of what a routine reports when it stops the run: the report of a
// stop, its exact lines, the values on its message line.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "support/text_files.hpp"

namespace tirk::testing {

// Runs f, which must stop the run (`what` names the call in a failure);
// returns what it reported.
template <class F>
std::string stop_report(F&& f, const std::string& what = "") {
  ReportCapture cap;
  EXPECT_THROW(f(), StopRun) << what;
  return cap.str();
}

// Runs f, expecting a stop whose report contains every one of `parts`.
template <class F>
void expect_stop(F&& f, std::initializer_list<std::string> parts) {
  const std::string out = stop_report(f);
  for (const auto& p : parts) EXPECT_NE(out.find(p), std::string::npos) << "message: " << out;
}

// One list-directed line of the items as the report writes it, without its
// line end (a line of a run's report, to look for whole).
template <class... A>
std::string ld(const A&... a) {
  return list_directed(out_values(a...));
}

// One list-directed report line of the items, after an empty line when
// `blank`, each line with its line end.
template <class... A>
std::string report_line(bool blank, const A&... a) {
  return std::string(blank ? "\n" : "") + list_directed(out_values(a...)) + "\n";
}

// The report ends with the lines, each exactly.
inline void expect_ends_with_lines(const std::string& out, const std::vector<std::string>& lines) {
  std::string block;
  for (const auto& l : lines) block += l + "\n";
  ASSERT_GE(out.size(), block.size()) << out;
  EXPECT_EQ(out.substr(out.size() - block.size()), block) << out;
}

// A call that must stop the run after reporting exactly `expected`.
struct Refusal {
  std::string what;
  std::function<void()> call;
  std::string expected;
};

inline void expect_refusals(const std::vector<Refusal>& table) {
  for (const auto& t : table) {
    const std::string out = stop_report(t.call, t.what + " " + t.expected);
    EXPECT_EQ(out, t.expected) << t.what;
  }
}

namespace detail {

inline bool is_number(const std::string& t, double& v) {
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return !t.empty() && end && *end == '\0';
}

// Runs f, which must stop the run after (an empty line, when `blank`, and)
// one line " " + text followed by blank-separated tokens; hands the tokens
// and the line to check.
template <class Check>
void expect_message_line(const std::function<void()>& f, bool blank, const std::string& text,
                         Check check) {
  const std::string out = stop_report(f, text);
  const auto ls = lines_of(out);
  const size_t at = blank ? 1 : 0;
  ASSERT_EQ(ls.size(), at + 1) << out;
  if (blank) {
    EXPECT_EQ(ls[0], "");
  }
  const std::string& l = ls[at];
  ASSERT_EQ(l.substr(0, text.size() + 1), " " + text) << l;
  std::istringstream rest(l.substr(text.size() + 1));
  std::vector<std::string> toks;
  for (std::string t; rest >> t;) toks.push_back(t);
  check(toks, l);
}

}  // namespace detail

// f must stop after (an empty line and) the line " " + text, then the
// values: numbers compared as numbers, other tokens as text.
inline void expect_refusal(const std::function<void()>& f, bool blank, const std::string& text,
                           const std::vector<std::string>& values) {
  detail::expect_message_line(f, blank, text, [&](const std::vector<std::string>& toks,
                                                  const std::string& l) {
    ASSERT_EQ(toks.size(), values.size()) << l;
    for (size_t k = 0; k < values.size(); ++k) {
      double a, b;
      if (detail::is_number(values[k], b) && detail::is_number(toks[k], a)) {
        EXPECT_DOUBLE_EQ(a, b) << l;
      } else {
        EXPECT_EQ(toks[k], values[k]) << l;
      }
    }
  });
}

// The same with numbers that match the values to a relative 1e-6 (for
// values the routine computes, such as deviations).
inline void expect_refusal_near(const std::function<void()>& f, bool blank, const std::string& text,
                                const std::vector<double>& values) {
  detail::expect_message_line(f, blank, text, [&](const std::vector<std::string>& toks,
                                                  const std::string& l) {
    std::vector<double> got;
    for (const auto& t : toks) got.push_back(std::strtod(t.c_str(), nullptr));
    ASSERT_EQ(got.size(), values.size()) << l;
    for (size_t k = 0; k < values.size(); ++k)
      EXPECT_NEAR(got[k], values[k], 1e-6 * std::abs(values[k])) << l;
  });
}

}  // namespace tirk::testing
