#include "main/savestate.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "base/stop.hpp"
#include "hierarchy/state_file.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "sparse/state_pattern.hpp"

namespace tirk {

namespace {

int64_t nrho2(const State& s) { return static_cast<int64_t>(s.info1.nrho) * s.info1.nrho; }

int64_t stored_values(const State& s) {
  const auto& sp = s.sparsemod;
  int64_t n = 0;
  for (int64_t j = 1; j <= s.info3.nunk; ++j) n += sp.nnz_spa(j);
  return n;
}

}  // namespace

int64_t state_sparse_bytes(const State& s) { return 28 + 16 * stored_values(s); }
int64_t rho_hb_bytes(const State& s) {
  return 40 + 16 * nrho2(s) * s.info3.nunk * s.hbmod.nbath_hb;
}


void write_state_sparse(const State& s, const std::string& name) {
  const auto& i1 = s.info1;
  const auto& sp = s.sparsemod;
  // The ADOs follow one another in the store, an empty one taking no
  // place: their values in ADO order are the whole store, one block.
  std::span<const cplx> all(sp.rho_spa.data(), static_cast<size_t>(sp.lunk_spa));
  require_finite_state(name, all);
  SafeReplace out(name);
  {
    StreamWriter w(out.temp());
    w.write(i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf, s.info3.nunk);
    w.write(all);
    w.close();
  }
  out.commit();
  // the values stand by position: the pattern they belong to goes beside
  write_state_pattern(s, name, s.adiabatic1.ntot);
}

void write_rho_hb(const State& s) {
  const auto& i1 = s.info1;
  const auto& hb = s.hbmod;
  require_finite_state("rho_hb.data", {hb.rho_hb.data(), static_cast<size_t>(nrho2(s) * s.info3.nunk * hb.nbath_hb)});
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


void write_hamil_sys(const State& s) {
  require_finite_state("hamil_sys.data", {s.matmod.hs.data(), static_cast<size_t>(s.matmod.hs.size())});
  SafeReplace out("hamil_sys.data");
  {
    SeqWriter w(out.temp());
    w.record(s.matmod.hs);
    w.close();
  }
  out.commit();
}


void read_state_sparse(State& s, const std::string& name, const std::string& who) {
  const auto& i1 = s.info1;
  auto& sp = s.sparsemod;
  check_state_length(who, name, state_sparse_bytes(s));
  StreamReader r(name);
  int32_t h[5];
  int64_t nunk = 0;
  r.read(std::span<int32_t>(h, 5), nunk);
  const int32_t cur[5] = {i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf};
  for (int k = 0; k < 5; ++k)
    if (h[k] != cur[k]) refuse_header_word(s, who, name, k + 1, h[k], cur[k]);
  if (nunk != s.info3.nunk) refuse_state_file(who, name, "nunk read, nunk of this run ", nunk, s.info3.nunk);
  require_state_pattern(s, who, name, s.adiabatic1.ntot);
  std::span<cplx> all(sp.rho_spa.data(), static_cast<size_t>(sp.lunk_spa));
  r.read(all);
  require_finite(name, all);
  r.close();
}

void save_end_files(const State& s) {
  const bool td = s.flagflow.itdprop == 1;
  // A stationary solve that found nothing better than its start leaves the
  // saved state of an earlier run as it was, and so the index table that
  // belongs to it.
  if (!td && s.mainvars.keep_saved) return;
  write_indextable(s);
  if (s.jobinfo.lsparse) {
    write_state_sparse(s, td ? "rho_spa_td.sav" : "rho_spa.sav");
  } else {
    write_state_dense(s, td ? "variables_td.sav" : "variables.sav");
    if (s.hbmod.lhb) write_rho_hb(s);
  }
}

}  // namespace tirk
