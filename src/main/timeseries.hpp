// Time series of a time evolution: the files, which of them a run opens, and
// the columns of each row by the numbers of spins and leads.
//
// Every row is "(f12.4, 2x, 32(e15.6e3, 1x))": the time (or the scaled time
// of "curr.data"), then the values; beyond 32 values a row goes on over
// further lines without the time field.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "io/textfile.hpp"
#include "module/state.hpp"

namespace tirk {

inline constexpr std::string_view td_row_format = "(f12.4, 2x, 32(e15.6e3, 1x))";
inline constexpr std::string_view tdiv_format = "(A7, 2x, 32(e15.6e3, 1x))";

// What one pass of the time loop reports: energies, currents and
// occupations of the state at t (before the step), the CPU seconds of the
// step, and the lead shifts at t in deck energy units, sh[lead-1][spin-1].
struct TdPass {
  double t = 0;
  double e1 = 0, e2 = 0, e3 = 0;
  double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
  double occ1 = 0, occ2 = 0;
  double cpu = 0;
  std::array<std::array<double, maxspin>, maxalf> sh{};
};

// The lead shifts at t, deck energy units, zero beyond nalf and nspin.
void lead_shift_table(const State& s, double t, TdPass& p);

// Time factor and current factor of "curr.data": 1 and 1, or with runits = 1
// the sum over leads of the largest orbital linewidth (as a frequency) and
// the particle current per that frequency.
void td_factors(const State& s, double& tf, double& jf);

// The values after the time field, by (nspin, nalf); jt and jleads are read
// from the state.
std::vector<double> td_stdout_values(const State& s, const TdPass& p);
std::vector<double> td_curr_values(const State& s, const TdPass& p, double jf);
std::vector<double> td_popu_values(const State& s, const TdPass& p);
// " TDIV  " line: shifts of every lead and spin, then jt of every lead and spin.
std::vector<double> tdiv_values(const State& s, const TdPass& p);

// The time-series files of one run; each opened only when its switch asks.
struct TdFiles {
  TextWriter curr, popu, engy, rhodiag, rhotime, poccdetail, chi_loc, sdot1, sdot2, spin_ddot, ado,
      local_temp;

  // Opens (and empties) the files this run writes: the six always written,
  // then "chi_loc.data", "sdot1.data", "sdot2.data", "spin_ddot.data",
  // "ado.data", "local_temp.data" by their switches.
  void open(const State& s);
  // The same for a run continued from the tape of time t_tape: each file
  // keeps the earlier run's whole rows before that time (earlier_series_rows),
  // and a warning names the rows that are missing from a file this run
  // writes (by `tdmethod`: RK4 writes them all, Chebyshev "curr.data" and
  // "popu.data" only; tf is the time factor of the RK4 "curr.data").
  void open_continued(const State& s, double t_tape, double tf);
  // The per-pass flush ("rhotime.data" and "local_temp.data" excepted).
  void flush_pass();
  // Every open file flushed and synced: before a restart tape, so that the
  // rows it stands for are on disk before it is.
  void sync_all();
  void close_all();

 private:
  std::array<TextWriter*, 12> all();  // every writer above
};

// One row of a time series.
void td_row(TextWriter& f, double t, const std::vector<double>& v);

}  // namespace tirk
