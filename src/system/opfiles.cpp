/*
 * Writes the operator matrices as text, one value per line. Both writers put norbs and nspin
 * first, then for each orbital and spin its two indices and the full matrix row by row. They build
 * the matrices from the sizes in s.info1 and do not read the operators stored in s.
 */
#include "system/opfiles.hpp"

#include <string>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "system/operators.hpp"

namespace tirk {

namespace {

int32_t ipow(int32_t b, int32_t e) {
  int32_t r = 1;
  for (int32_t k = 0; k < e; ++k) r *= b;
  return r;
}

// The "(f8.5)" line of an element 0, 1 or -1.
std::string f85(double v) {
  // Trailing newlines are removed so that the caller gets only the field text.
  std::string t = format_write("(f8.5)", out_values(v));
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

}  // namespace

void outputams_fermion(State& s) {
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  D4 ops;
  ops.allocate(n, n, norbs, nspin);
  build_fermion_operators(norbs, nspin, n, ops, "outputams_fermion");
  // The elements are exactly 0, 1 or -1, so three prepared strings replace formatting each
  // element.
  const std::string zero = f85(0.0), one = f85(1.0), mone = f85(-1.0);
  TextWriter f("ams_fermion.data");
  f.w(norbs);
  f.w(nspin);
  for (int32_t i = 1; i <= norbs; ++i)
    for (int32_t sp = 1; sp <= nspin; ++sp) {
      f.w(i);
      f.w(sp);
      for (int32_t r = 1; r <= n; ++r)
        for (int32_t q = 1; q <= n; ++q) {
          const double v = ops(r, q, i, sp);
          f.line(v == 0.0 ? zero : v > 0.0 ? one : mone);
        }
    }
  f.close();
}

void outputams_boson(State& s) {
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  auto& rep = report();
  // These tests come before the writer is created, so bad sizes stop the run first.
  if (ipow(2 * nspin, norbs) != n) {
    rep.blank();
    rep.w(" error input for outputams ", norbs, nspin, n);
    stop_run();
  }
  if (nspin != 1 && nspin != 2) {
    rep.blank();
    rep.w(" error, unknown nspin input for calcams ", nspin);
    stop_run();
  }
  D2 a;
  a.allocate(n, n);
  TextWriter f("ams_boson.data");
  f.w(norbs);
  f.w(nspin);
  for (int32_t i = 1; i <= norbs; ++i)
    for (int32_t sp = 1; sp <= nspin; ++sp) {
      f.w(i);
      f.w(sp);
      // calcams clears the matrix itself, so one buffer serves all modes.
      calcams(norbs, nspin, i, sp, n, a.data());
      for (int32_t r = 1; r <= n; ++r)
        for (int32_t q = 1; q <= n; ++q) f.w(a(r, q));
    }
  f.close();
}

}  // namespace tirk
