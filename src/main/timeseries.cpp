/*
 * Builds the rows of a time evolution's series and opens, continues, flushes and closes the files
 * that hold them. The caller fills a TdPass, and the *_values functions turn it into columns whose
 * number and order depend on nspin and nalf. The private td_file_list is the one place that
 * decides which files a run has, how wide their rows are and how often they come; open and
 * open_continued both walk it. Row widths come from the same functions that build the rows, so a
 * continued run looks for the layout that is really written.
 */
#include "main/timeseries.hpp"

#include <algorithm>
#include <cmath>

#include "io/report.hpp"
#include "io/series_rows.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/evaluatepara.hpp"
#include "td/chebyshev.hpp"

namespace tirk {

void lead_shift_table(const State& s, double t, TdPass& p) {
  // Cleared first because the loops below fill only the nalf by nspin corner, and p may still hold
  // an earlier pass.
  for (auto& row : p.sh) row.fill(0.0);
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) p.sh[l - 1][k - 1] = getengyshift(s, t, l, k) * hbar;
}

void td_factors(const State& s, double& tf, double& jf) {
  tf = 1.0;
  jf = 1.0;
  if (s.units.runits != 1) return;
  // Times are multiplied by g and currents divided by it: with g = 2, t = 3 is written as 6 and
  // the current factor is halved.
  const double g = relative_unit_linewidth(s) / hbar;
  tf = g;
  jf = 6.241507648655548e-6 / g;
}

std::vector<double> td_stdout_values(const State& s, const TdPass& p) {
  const int nspin = s.info1.nspin, nalf = s.info1.nalf;
  const auto& m = s.matmod;
  std::vector<double> v;
  if (nspin == 1) {
    if (nalf == 1) {
      v = {p.j11};
    } else if (nalf == 2) {
      v = {p.j11, p.j21, p.j11 + p.j21};
    } else {
      // TdPass carries the currents of two leads only, so from three leads on they are read from
      // the state, which must still be that of the same pass.
      for (int l = 1; l <= nalf; ++l) v.push_back(m.jleads(l));
    }
    v.push_back(p.occ1);
  } else {
    const double jl = p.j11 + p.j12, jr = p.j21 + p.j22;
    if (nalf == 1) {
      v = {p.j11, p.j12, jl};
    } else if (nalf == 2) {
      v = {jl, jr};
    } else {
      for (int l = 1; l <= nalf; ++l) {
        v.push_back(m.jt(l, 1));
        v.push_back(m.jt(l, 2));
      }
    }
    v.push_back(p.occ1);
    v.push_back(p.occ2);
  }
  v.push_back(p.cpu);
  return v;
}

// Only currents take jf; shifts and occupations go out unscaled. The number of values must depend
// on nspin and nalf alone, because td_file_list counts the columns with an empty TdPass.
std::vector<double> td_curr_values(const State& s, const TdPass& p, double jf) {
  const int nspin = s.info1.nspin, nalf = s.info1.nalf;
  const auto& m = s.matmod;
  const double jl = p.j11 + p.j12, jr = p.j21 + p.j22;
  const double occ = p.occ1 + p.occ2;
  std::vector<double> v;
  if (nspin == 1) {
    if (nalf == 1) {
      v = {p.sh[0][0], jf * jl, p.occ1};
    } else if (nalf == 2) {
      v = {p.sh[0][0], p.sh[1][0], jf * jl, jf * jr, jf * (jr + jl), p.occ1};
    } else {
      for (int l = 1; l <= nalf; ++l) v.push_back(p.sh[l - 1][0]);
      for (int l = 1; l <= nalf; ++l) v.push_back(jf * m.jleads(l));
      v.push_back(p.occ1);
    }
  } else {
    if (nalf == 1) {
      v = {p.sh[0][0], jf * p.j11, jf * p.j12, jf * jl, jf * (p.j11 - p.j12), occ};
    } else if (nalf == 2) {
      // With one or two leads only the first spin's shift gets a column; from three leads on both
      // spins do. Two spins on three leads give 6 shifts, 6 currents and 3 occupations, 15 values.
      v = {p.sh[0][0], p.sh[1][0], jf * jl, jf * jr, jf * (jr + jl), p.occ1, p.occ2, occ};
    } else {
      for (int l = 1; l <= nalf; ++l) {
        v.push_back(p.sh[l - 1][0]);
        v.push_back(p.sh[l - 1][1]);
      }
      for (int l = 1; l <= nalf; ++l) {
        v.push_back(jf * m.jt(l, 1));
        v.push_back(jf * m.jt(l, 2));
      }
      v.push_back(p.occ1);
      v.push_back(p.occ2);
      v.push_back(occ);
    }
  }
  return v;
}

std::vector<double> td_popu_values(const State& s, const TdPass& p) {
  const int nspin = s.info1.nspin, nalf = s.info1.nalf;
  std::vector<double> v;
  if (nspin == 1) {
    for (int l = 1; l <= nalf; ++l) v.push_back(p.sh[l - 1][0]);
    v.push_back(p.occ1);
  } else {
    if (nalf <= 2) {
      for (int l = 1; l <= nalf; ++l) v.push_back(p.sh[l - 1][0]);
    } else {
      for (int l = 1; l <= nalf; ++l) {
        v.push_back(p.sh[l - 1][0]);
        v.push_back(p.sh[l - 1][1]);
      }
    }
    v.push_back(p.occ1);
    v.push_back(p.occ2);
    v.push_back(p.occ1 + p.occ2);
  }
  return v;
}

std::vector<double> tdiv_values(const State& s, const TdPass& p) {
  // The time is a value here, since the leading field of tdiv_format is text. Two leads with two
  // spins give 1 + 4 + 4 = 9 values.
  std::vector<double> v{p.t};
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) v.push_back(p.sh[l - 1][k - 1]);
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) v.push_back(s.matmod.jt(l, k));
  return v;
}

void td_row(TextWriter& f, double t, const std::vector<double>& v) { f.f(td_row_format, t, v); }

namespace {

// One file of a time evolution: its writer, name, row layout, the time
// factor of its time column, and the steps between its rows (0: the run
// writes no row to it).
struct TdFile {
  TextWriter* w;
  const char* name;
  std::string_view fmt;
  int nvalues;
  double tf;
  int32_t every;
};

// The entries point into f, so the list must not outlive it. For three or more leads the column
// count also reads jleads or jt, which must therefore be set up before any file is opened.
std::vector<TdFile> td_file_list(TdFiles& f, const State& s, double tf) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const int n = i1.nrho;
  const bool rk4 = m.tdmethod == 0;
  // Files tied to pass get a row each step under RK4 and none under Chebyshev, yet they are opened
  // either way.
  const int32_t pass = rk4 ? 1 : 0;
  TdPass p;
  std::vector<TdFile> v;
  if (rk4) {
    v.push_back({&f.curr, "curr.data", td_row_format, static_cast<int>(td_curr_values(s, p, 1.0).size()), tf, 1});
    v.push_back({&f.popu, "popu.data", td_row_format, static_cast<int>(td_popu_values(s, p).size()), 1.0, 1});
  } else {
    // the Chebyshev rows: jcheby per step, at times of the step's fractions
    v.push_back({&f.curr, "curr.data", cheby_row_format, cheby_curr_values(i1), 1.0, 1});
    v.push_back({&f.popu, "popu.data", cheby_row_format, cheby_popu_values(i1), 1.0, 1});
  }
  v.push_back({&f.engy, "engy.data", td_row_format, 3, 1.0, pass});
  v.push_back({&f.rhodiag, "rhodiag.data", td_row_format, n, 1.0, i1.nalf == 1 ? pass : 0});
  v.push_back({&f.rhotime, "rhotime.data", td_row_format, n * (n + 1), 1.0,
               rk4 && s.resume.lresume ? s.resume.nresume : 0});
  v.push_back({&f.poccdetail, "poccdetail.data", td_row_format, i1.norbs * i1.nspin, 1.0, pass});
  if (m.lbfield && i1.nspin > 1) v.push_back({&f.chi_loc, "chi_loc.data", td_row_format, 3, 1.0, pass});
  if (m.lspin3d) v.push_back({&f.sdot1, "sdot1.data", td_row_format, 3, 1.0, pass});
  if (m.lspin3d && i1.norbs == 2 && i1.nspin == 2) {
    v.push_back({&f.sdot2, "sdot2.data", td_row_format, 3, 1.0, pass});
    v.push_back({&f.spin_ddot, "spin_ddot.data", td_row_format, 7, 1.0, pass});
  }
  if (s.debug.lchkado) v.push_back({&f.ado, "ado.data", td_row_format, 2 * n * n, 1.0, i1.nalf == 1 ? pass : 0});
  if (m.linfcom) v.push_back({&f.local_temp, "local_temp.data", td_row_format, 4, 1.0, rk4 ? m.nstep_loc : 0});
  return v;
}

}  // namespace

void TdFiles::open(const State& s) {
  // Only the writer and the name are used here, so the time factor passed does not matter.
  for (const TdFile& f : td_file_list(*this, s, 1.0)) f.w->open(f.name);
}

void TdFiles::open_continued(const State& s, double t_tape, double tf) {
  auto& rep = report();
  const double dt = s.info2.dt;
  bool whole = true;
  for (const TdFile& f : td_file_list(*this, s, tf)) {
    // The tape's time is put on the scale of the file's own time column, so that the cut falls at
    // the right row.
    const double t_end = f.tf * t_tape;
    // The old rows must be measured before open_keeping below, which takes the byte count to keep.
    const SeriesRows r = earlier_series_rows(f.name, f.fmt, f.nvalues, t_end);
    // the Chebyshev rows come at the fractions of a step
    const double step = f.tf * dt * f.every / (f.fmt == cheby_row_format ? s.matmod.jcheby : 1);
    // A file with every = 0 is still opened with its old rows kept, but no gap is reported. The
    // spacing for the others follows from the step: dt = 0.02 and every = 5 give 0.1, while
    // Chebyshev with dt = 0.1 and jcheby = 10 gives 0.01.
    if (f.every > 0 && warn_missing_rows("main", f.name, r, t_end, step)) whole = false;
    f.w->open_keeping(f.name, r.bytes);
  }
  // One file with missing rows is enough to drop this line; the loop still opens the rest.
  if (whole) rep.w("main: the time series keep the rows of the earlier run before the tape's time, t = ", t_tape);
  rep.flush();
}

void TdFiles::flush_pass() {
  for (TextWriter* f : {&curr, &popu, &engy, &rhodiag, &poccdetail, &ado, &sdot1, &sdot2, &spin_ddot})
    if (f->is_open()) f->flush();
}

// sync_all and close_all reach the writers through this list alone, so a new writer must be added
// here and the array size raised.
std::array<TextWriter*, 12> TdFiles::all() {
  return {&curr, &popu, &engy, &rhodiag, &rhotime, &poccdetail, &chi_loc, &sdot1, &sdot2, &spin_ddot, &ado,
          &local_temp};
}

void TdFiles::sync_all() {
  for (TextWriter* f : all())
    if (f->is_open()) f->sync();
}

void TdFiles::close_all() {
  for (TextWriter* f : all())
    if (f->is_open()) f->close();
}

}  // namespace tirk
