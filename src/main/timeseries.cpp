#include "main/timeseries.hpp"

#include <algorithm>
#include <cmath>

#include "reservoir/engyshift.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk {

void lead_shift_table(const State& s, double t, TdPass& p) {
  for (auto& row : p.sh) row.fill(0.0);
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) p.sh[l - 1][k - 1] = getengyshift(s, t, l, k) * hbar;
}

void td_factors(const State& s, double& tf, double& jf) {
  tf = 1.0;
  jf = 1.0;
  if (s.units.runits != 1) return;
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
  std::vector<double> v{p.t};
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) v.push_back(p.sh[l - 1][k - 1]);
  for (int l = 1; l <= s.info1.nalf; ++l)
    for (int k = 1; k <= s.info1.nspin; ++k) v.push_back(s.matmod.jt(l, k));
  return v;
}

void td_row(TextWriter& f, double t, const std::vector<double>& v) { f.f(td_row_format, t, v); }

void TdFiles::open(const State& s) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  curr.open("curr.data");
  popu.open("popu.data");
  engy.open("engy.data");
  rhodiag.open("rhodiag.data");
  rhotime.open("rhotime.data");
  poccdetail.open("poccdetail.data");
  if (m.lbfield && i1.nspin > 1) chi_loc.open("chi_loc.data");
  if (m.lspin3d) sdot1.open("sdot1.data");
  if (m.lspin3d && i1.norbs == 2 && i1.nspin == 2) {
    sdot2.open("sdot2.data");
    spin_ddot.open("spin_ddot.data");
  }
  if (s.debug.lchkado) ado.open("ado.data");
  if (m.linfcom) local_temp.open("local_temp.data");
}

void TdFiles::flush_pass() {
  for (TextWriter* f : {&curr, &popu, &engy, &rhodiag, &poccdetail, &ado, &sdot1, &sdot2, &spin_ddot})
    if (f->is_open()) f->flush();
}

void TdFiles::close_all() {
  for (TextWriter* f : {&curr, &popu, &engy, &rhodiag, &rhotime, &poccdetail, &chi_loc, &sdot1,
                        &sdot2, &spin_ddot, &ado, &local_temp})
    if (f->is_open()) f->close();
}

}  // namespace tirk
