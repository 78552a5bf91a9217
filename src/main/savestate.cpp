#include "main/savestate.hpp"

#include <span>

#include "base/stop.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "main/savefile.hpp"

namespace tirk {

namespace {

int64_t nrho2(const State& s) { return static_cast<int64_t>(s.info1.nrho) * s.info1.nrho; }

std::span<const cplx> ado(const State& s, int64_t j) {
  return {s.matmod.rho.ptr(1, 1, j), static_cast<size_t>(nrho2(s))};
}

int64_t stored_values(const State& s) {
  const auto& sp = s.sparsemod;
  int64_t n = 0;
  for (int64_t j = 1; j <= s.info3.nunk; ++j) n += sp.nnz_spa(j);
  return n;
}

template <class... V>
[[noreturn]] void refuse(const std::string& who, const std::string& name, const std::string& why,
                         const V&... values) {
  auto& rep = report();
  rep.blank();
  rep.w(who + ": error! incompatible <" + name + "> ");
  rep.w(who + ": " + why, values...);
  stop_run();
}

void check_length(const std::string& who, const std::string& name, int64_t want) {
  const int64_t have = file_bytes(name);
  if (have < 0) {
    report().blank();
    report().w(who + ": error! cannot read <" + name + "> ");
    stop_run();
  }
  if (have != want) refuse(who, name, "bytes in the file, bytes of the layout ", have, want);
}

}  // namespace

int64_t state_dense_bytes(const State& s) {
  return (4 + 20 + 4) + (4 + 8 + 4) + s.info3.nunk * (8 + 16 * nrho2(s));
}
int64_t state_sparse_bytes(const State& s) { return 28 + 16 * stored_values(s); }
int64_t rho_hb_bytes(const State& s) {
  return 40 + 16 * nrho2(s) * s.info3.nunk * s.hbmod.nbath_hb;
}
int64_t indextable_bytes(const State& s) { return 8 + 4 * s.info3.lindex; }

void write_state_dense(const State& s, const std::string& name) {
  const auto& i1 = s.info1;
  SafeReplace out(name);
  {
    SeqWriter w(out.temp());
    w.record(i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf);
    w.record(s.info3.nunk);
    for (int64_t j = 1; j <= s.info3.nunk; ++j) w.record(ado(s, j));
    w.close();
  }
  out.commit();
}

void write_state_sparse(const State& s, const std::string& name) {
  const auto& i1 = s.info1;
  const auto& sp = s.sparsemod;
  SafeReplace out(name);
  {
    StreamWriter w(out.temp());
    w.write(i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf, s.info3.nunk);
    for (int64_t j = 1; j <= s.info3.nunk; ++j) {
      const int32_t n = sp.nnz_spa(j);
      if (n > 0) w.write(std::span<const cplx>(sp.rho_spa.ptr(sp.ind_spa(j)), static_cast<size_t>(n)));
    }
    w.close();
  }
  out.commit();
}

void write_rho_hb(const State& s) {
  const auto& i1 = s.info1;
  const auto& hb = s.hbmod;
  SafeReplace out("rho_hb.data");
  {
    StreamWriter w(out.temp());
    w.write(i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf, hb.nmode_hb, hb.ncor_hb, hb.nbath_hb,
            s.info3.nunk);
    w.write(std::span<const cplx>(hb.rho_hb.data(),
                                  static_cast<size_t>(nrho2(s) * s.info3.nunk * hb.nbath_hb)));
    w.close();
  }
  out.commit();
}

void write_indextable(const State& s) {
  SafeReplace out("indextable.sav");
  {
    StreamWriter w(out.temp());
    w.write(s.info3.lindex,
            std::span<const int32_t>(s.matmod.indextable.data(), static_cast<size_t>(s.info3.lindex)));
    w.close();
  }
  out.commit();
}

void write_hamil_sys(const State& s) {
  SafeReplace out("hamil_sys.data");
  {
    SeqWriter w(out.temp());
    w.record(s.matmod.hs);
    w.close();
  }
  out.commit();
}

void read_state_dense(State& s, const std::string& name, const std::string& who) {
  const auto& i1 = s.info1;
  check_length(who, name, state_dense_bytes(s));
  SeqReader r(name);
  int32_t h[5];
  r.record(std::span<int32_t>(h, 5));
  const int32_t cur[5] = {i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf};
  for (int k = 0; k < 5; ++k)
    if (h[k] != cur[k]) refuse(who, name, "header word, value read, value of this run ", k + 1, h[k], cur[k]);
  int64_t nunk = 0;
  r.record(nunk);
  if (nunk != s.info3.nunk) refuse(who, name, "nunk read, nunk of this run ", nunk, s.info3.nunk);
  for (int64_t j = 1; j <= s.info3.nunk; ++j)
    r.record(std::span<cplx>(s.matmod.rho.ptr(1, 1, j), static_cast<size_t>(nrho2(s))));
  r.close();
}

void read_state_sparse(State& s, const std::string& name, const std::string& who) {
  const auto& i1 = s.info1;
  auto& sp = s.sparsemod;
  check_length(who, name, state_sparse_bytes(s));
  StreamReader r(name);
  int32_t h[5];
  int64_t nunk = 0;
  r.read(std::span<int32_t>(h, 5), nunk);
  const int32_t cur[5] = {i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf};
  for (int k = 0; k < 5; ++k)
    if (h[k] != cur[k]) refuse(who, name, "header word, value read, value of this run ", k + 1, h[k], cur[k]);
  if (nunk != s.info3.nunk) refuse(who, name, "nunk read, nunk of this run ", nunk, s.info3.nunk);
  for (int64_t j = 1; j <= s.info3.nunk; ++j) {
    const int32_t n = sp.nnz_spa(j);
    if (n > 0) r.read(std::span<cplx>(sp.rho_spa.ptr(sp.ind_spa(j)), static_cast<size_t>(n)));
  }
  r.close();
}

void save_end_files(const State& s) {
  write_indextable(s);
  const bool td = s.flagflow.itdprop == 1;
  if (s.jobtype.lsparse) {
    write_state_sparse(s, td ? "rho_spa_td.sav" : "rho_spa.sav");
  } else {
    write_state_dense(s, td ? "variables_td.sav" : "variables.sav");
    if (s.hbmod.lhb) write_rho_hb(s);
  }
}

}  // namespace tirk
