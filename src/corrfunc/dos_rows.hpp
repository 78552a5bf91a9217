// The rows of "dos.data" that a time-mode run continued from its tape
// ("TAPE.resume_cf", `icont_cf` = 1) keeps of the earlier run: the series
// is one function of time from t = 0, and a Fourier transform of the rows
// from the tape's time alone misses its start (the sum rule R(0) = 1 among
// them).
#pragma once

#include <string>
#include <vector>

namespace tirk {

struct EarlierDosRows {
  std::vector<std::string> lines;  // the rows kept, as written
  double last = 0.0;               // the time of the last row kept
  std::string problem;             // why the rows kept do not reach the tape's time from t = 0 ("" when they do)
};

// The rows of the text file `path` before the tape's time t0 (those from t0
// on are written again by the continued run): each of `columns` numbers,
// times increasing from 0 in steps of about `dt`.  The rows are taken up to
// the first one that is not such a row; `problem` then says what is amiss
// (also when the file cannot be read, or holds no row before t0).
EarlierDosRows earlier_dos_rows(const std::string& path, double t0, double dt, int columns);

}  // namespace tirk
