#include "sparse/perturb.hpp"

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "sparse/state_pattern.hpp"
#include "sparse/storage.hpp"
#include "sparse/store.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

[[noreturn]] void stop_with(std::initializer_list<std::string> lines) {
  auto& rep = report();
  rep.blank();
  for (const std::string& l : lines) rep.w(l);
  stop_run();
}

// One of the two files: header tested, length against the present pattern
// (values = the count of complex values it must hold), values read into v
// and tested.  `tiers` is the per-tier count sum the job expects, tested
// for the state file only (< 0: not tested).
void read_per(State& s, const char* name, int64_t values, int64_t tiers, cplx* v) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const int64_t nunk = s.info3.nunk;
  const std::string who = "initialize_ssp: ", file = std::string("<") + name + "> ";
  const std::string problem = input_file_problem(name);
  if (!problem.empty()) stop_with({who + "error! ", who + "file " + file + "cannot be read: " + problem});
  const int64_t have = file_bytes(name);
  if (have < 28) stop_with({who + "error! " + file + "is shorter than its header "});
  StreamReader r(name);
  int32_t h[5];
  int64_t nsaved = 0;
  r.read(std::span<int32_t>(h, 5), nsaved);
  const int32_t now[5] = {i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf};
  if (!std::equal(h, h + 5, now)) {
    rep.w(who + "error input file " + file);
    rep.w(std::span<const int32_t>(h, 5));
    rep.w(std::span<const int32_t>(now, 5));
    stop_run();
  }
  if (tiers >= 0) {
    if (s.sparsemod.iread_spa == 1)
      stop_with({who + "error! ", who + "iread_spa = 1 found ", who + "sparsity pattern must be identical "});
    if (tiers != nunk || nsaved != nunk) {
      rep.w(who + "error! incompatible " + file);
      rep.w(tiers, nsaved, nunk);
      stop_run();
    }
  } else if (nsaved != nunk) {
    rep.w(who + "error! incompatible " + file);
    rep.w(nsaved, nunk);
    stop_run();
  }
  // The values stand by position: the file must be the one of this pattern.
  const int64_t want = 28 + 16 * values;
  if (have != want) {
    rep.blank();
    rep.w(who + "error! " + file + "does not fit the present pattern ");
    rep.w(who + "bytes in the file, bytes the pattern needs ", have, want);
    // what its sidecar tells of the cause: a file copied over this one, or
    // one saved on another pattern
    const SavedPattern saved = read_state_pattern(name);
    if (saved.stale) rep.w(stale_pattern_line("initialize_ssp", name));
    else if (saved.usable && !saved.fits(s, s.adiabatic1.ntot, present_pattern(s.sparsemod, nunk)))
      rep.w(other_pattern_line("initialize_ssp", name));
    stop_run();
  }
  // (a damaged file fails the length and value tests with their own, more
  // telling lines before its sidecar is found not to belong to it)
  if (values > 0) r.read(std::span<cplx>(v, static_cast<size_t>(values)));
  r.close();
  if (!all_finite(v, values)) stop_with({who + "error! " + file + "holds values that are not finite "});
  require_state_pattern(s, "initialize_ssp", name, s.adiabatic1.ntot);
  rep.w(who + file + "read successfully ");
}

void write_per(const State& s, const char* name, const cplx* v, int64_t values) {
  if (!all_finite(v, values)) {
    report().blank();
    report().w(std::string("error! <") + name + "> not written: values that are not finite ");
    stop_run();
  }
  const Info1& i1 = s.info1;
  SafeReplace out(name);
  {
    StreamWriter w(out.temp());
    w.write(i1.norbs, i1.nspin, i1.ncor, s.adiabatic1.ntot, i1.nalf, s.info3.nunk);
    if (values > 0) w.write(std::span<const cplx>(v, static_cast<size_t>(values)));
    w.close();
  }
  out.commit();
  write_state_pattern(s, name, s.adiabatic1.ntot);
}

}  // namespace

void initialize_ssp(State& s, const L1& ncount_tier) {
  namespace fs = std::filesystem;
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  Matmod& m = s.matmod;
  const std::string who = "initialize_ssp: ";
  const bool step2 = s.perturb.nstep_ssp == 2;
  if (!s.perturb.lssp) stop_with({who + "error! ", who + "lssp=F found, wrong entry "});
  if (!s.jobinfo.lsparse) stop_with({who + "lssp=T & lsparse=F found ", who + "code not ready yet "});
  if (!fs::exists(kRhoPer)) stop_with({who + "error! ", who + "file <rho_spa.per> does not exist! "});
  if (step2) {
    if (!fs::exists(kRhsPer)) stop_with({who + "error! ", who + "file <rhs_spa.per> does not exist! "});
    request(sp.rhs_spa, "rhs_spa", sp.lunk_spa + 1);
  }
  const int32_t n = s.info1.nrho;
  request(m.rsdm, "rsdm", s.info1.norbs, s.info1.norbs, s.info1.nspin);
  request(m.hs, "hs", n, n);
  request(m.rhosys, "rhosys", n, n);

  int64_t tiers = 0;
  for (int32_t t = 1; t <= s.adiabatic1.ntot; ++t) tiers += ncount_tier(t);
  read_per(s, kRhoPer, sp.lunk_spa, tiers, sp.rho_spa.data());
  rep.flush();

  refresh_rhosys(s);
  rep.blank();
  rep.w(who + "rhosys after read");
  rep.flush();
  {
    std::vector<double> work(static_cast<size_t>(n) * n);
    cmatout(n, n, m.rhosys.data(), work.data());
  }

  if (step2) {
    read_per(s, kRhsPer, sp.lunk_spa + 1, -1, sp.rhs_spa.data());
    double sum = 0.0;
    for (int64_t k = 1; k <= sp.lunk_spa + 1; ++k) sum += std::norm(sp.rhs_spa(k));
    rep.w(who + "norm of rhs_spa: ", std::sqrt(sum));
    rep.flush();
  }
  // hs is left as it is (see initialize1_spa).
}

void write_rho_spa_per(const State& s) { write_per(s, kRhoPer, s.sparsemod.rho_spa.data(), s.sparsemod.lunk_spa); }

void write_rhs_spa_per(const State& s, const cplx* v) { write_per(s, kRhsPer, v, s.sparsemod.lunk_spa + 1); }

}  // namespace tirk
