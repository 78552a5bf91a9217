// Fortran edit-descriptor formats, interpreted at run time, so that a format
// such as "(I4,9D14.6)" appears in the code exactly as the output layout is
// defined and its output matches a Fortran formatted write character for
// character.
//
// Supported: I, F, E, Ew.dEe, ES, D, G (as Fortran does for reals), L, A, Aw,
// nX, quoted literals ('...' and "..."), repeat counts, nested groups, '/',
// and format reversion when the items outnumber the descriptors.  A complex
// item takes two real descriptors (real part, then imaginary part).
// Also: Iw.m, I0, F0.d, Ew.dE0, ES, the scale factor kP, SP/SS/S, ':', Tn,
// TLn, TRn (positions as the standard defines them), nH literals; BN/BZ are
// accepted and ignored.  Blanks outside literals are insignificant and
// letters may be of either case.  Not supported
// (the run stops naming the format): EN, B/O/Z, Ew.d of zero width, G0 for
// reals.  A data item of the wrong type for its descriptor stops the run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "io/values.hpp"

namespace tirk {

class FortranFormat {
 public:
  explicit FortranFormat(std::string_view fmt);  // stops the run on a malformed format
  ~FortranFormat();
  FortranFormat(FortranFormat&&) noexcept;
  FortranFormat& operator=(FortranFormat&&) noexcept;

  // The records written by one formatted write of the items, each record
  // ended by '\n' (a write always ends at least one record).
  std::string write(const OutValues& items) const;
  // The same, appended to `out` (no temporary string per write).
  void write_to(std::string& out, const OutValues& items) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One formatted write with a format kept in a process-wide cache of parsed
// formats (the cache is filled on first use of each format text).
std::string format_write(std::string_view fmt, const OutValues& items);
void format_write_to(std::string& out, std::string_view fmt, const OutValues& items);

// list_directed (one list-directed record) is declared with the output
// values in base/outvalues.hpp.

}  // namespace tirk
