// Driver of the system Hamiltonian: switches, the Hamiltonian file, model
// dispatch, projection and the report.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "io/textfile.hpp"
#include "io/value_bound.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"
#include "system/model_start.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace hsdetail {

Namelist read_model_group(State& s, std::string_view group,
                          std::initializer_list<std::pair<const char*, int>> fields) {
  Namelist nl(group);
  for (const auto& [name, f] : fields) {
    eq::at(s, f) = 0.0;
    nl.key(name, eq::at(s, f));
  }
  s.eparat.fixdot = true;
  nl.key("fixdot", s.eparat.fixdot);
  // Without its group the model runs with every level energy and
  // interaction at 0: a result of another impurity than the one meant, and
  // nothing else in the run shows it.  Said once, on the first build.
  if (!nl.read(s.deck) && s.hscount.itimes <= 1) {
    report().blank();
    report().warn("calchs: warning! the deck has no group &" + std::string(group) +
                  " (the level energies and interactions of this model): its defaults are used, every one of them 0 ");
    report().flush();
  }
  // every model parameter is an energy that is divided by hbar
  const std::string where = "group " + std::string(group);
  for (const auto& [name, f] : fields) require_scale("calchs", where, name, eq::at(s, f));
  return nl;
}

void warn_unused(const State& s, const Namelist& nl, std::initializer_list<const char*> keys,
                 std::string_view why) {
  // hs is rebuilt during a time evolution: say it once, at the first build.
  if (s.hscount.itimes != 1) return;
  nl.warn_unused("calchs", std::vector<std::string>(keys.begin(), keys.end()), why);
}

void sop(const State& s, int k, int j, Z2& out) {
  const int32_t n = s.info1.nrho;
  fock::ensure(out, n);
  const cplx* p = s.matmod.sopr.ptr(1, 1, k, j);
  std::copy(p, p + static_cast<int64_t>(n) * n, out.data());
}

void hermiticity_guard(const Z2& M, int which) {
  const int32_t n = static_cast<int32_t>(M.extent(1));
  Z2 w;
  w.allocate(n, n);
  int32_t lherm = 0;
  double dev = 0.0;
  checkhermicity(M.data(), n, w.data(), n, lherm, dev);
  if (lherm == 0) {
    report().w("calchs: error! check Hermicity fails " + std::to_string(which) + " ", dev);
    stop_run();
  }
}

void announce_exchange(int i, int j, double jij) {
  if (!(std::abs(jij) > 1e-12)) return;
  const std::string ij = std::to_string(i) + std::to_string(j);
  auto& rep = report();
  rep.w("calchs: Heisenberg coupling (J" + ij + " * S" + std::to_string(i) + ".S" +
        std::to_string(j) + ") is invoked ");
  if (jij > 0)
    rep.w("calchs: antiferromagnetic coupling J" + ij + " = ", jij);
  else
    rep.w("calchs: ferromagnetic coupling J" + ij + " = ", jij);
}

}  // namespace hsdetail

namespace {

// hs from "hamil_sys.data": one record of exactly nrho^2 complex values.
void read_hamil_file(State& s) {
  const std::string name = "hamil_sys.data";
  auto& rep = report();
  const int64_t n = s.info1.nrho;
  const int64_t want = n * n;
  // Missing, or not a regular file (a FIFO is refused, never waited on).
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
    rep.w("calchs: error! <hamil_sys.data> not found; lreadhs=T needs the file ");
    stop_run();
  }
  if (const std::string why = input_file_problem(name); !why.empty()) {
    rep.w("calchs: error! cannot read <hamil_sys.data> (" + why + ")");
    stop_run();
  }
  SeqReader r(name);
  const int64_t bytes = r.next_length();
  if (bytes != want * static_cast<int64_t>(sizeof(cplx))) {
    rep.w("calchs: error! <hamil_sys.data> record holds a wrong number of values ");
    rep.w("calchs: expected nrho**2 = ", want, " complex values, found ",
          bytes / static_cast<int64_t>(sizeof(cplx)));
    stop_run();
  }
  r.record(s.matmod.hs);
  // The file is that one record: anything after it is not a Hamiltonian
  // this run wrote.
  const bool more = !r.at_end();
  r.close();
  if (more) {
    rep.w("calchs: error! <hamil_sys.data> holds bytes after its record, bytes in the file = ", file_bytes(name));
    stop_run();
  }
  require_finite(name, {s.matmod.hs.data(), static_cast<size_t>(want)});
}

Namelist read_para_hubbard(State& s) {
  auto& m = s.matmod;
  m.lhubbard = false;
  m.lhf = false;
  m.lspinsymm = false;
  m.lorbsymm = false;
  m.lspindiff = false;
  m.vcoup = 0.0;
  eq::at(s, eq::edot) = 0.0;
  eq::at(s, eq::uu) = 0.0;
  eq::at(s, eq::eup) = 0.0;
  eq::at(s, eq::edown) = 0.0;
  s.eparat.fixdot = true;
  Namelist nl("para_hubbard");
  nl.key("lhubbard", m.lhubbard)
      .key("edot", eq::at(s, eq::edot))
      .key("vcoup", m.vcoup)
      .key("uu", eq::at(s, eq::uu))
      .key("lhf", m.lhf)
      .key("lspinsymm", m.lspinsymm)
      .key("lorbsymm", m.lorbsymm)
      .key("lspindiff", m.lspindiff)
      .key("eup", eq::at(s, eq::eup))
      .key("edown", eq::at(s, eq::edown))
      .key("fixdot", s.eparat.fixdot);
  nl.read(s.deck);
  for (const auto& [name, v] : {std::pair<const char*, double>{"edot", eq::at(s, eq::edot)}, {"vcoup", m.vcoup},
                                {"uu", eq::at(s, eq::uu)}, {"eup", eq::at(s, eq::eup)},
                                {"edown", eq::at(s, eq::edown)}})
    require_scale("calchs", "group para_hubbard", name, v);
  return nl;
}

void project_hs(State& s) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  Z2 w;
  w.allocate(n, n);
  blas::zhemm('L', 'U', n, n, 1.0, m.cproj.data(), n, m.hs.data(), n, 0.0, w.data(), n);
  blas::zhemm('R', 'U', n, n, 1.0, m.cproj.data(), n, w.data(), n, 0.0, m.hs.data(), n);
}

}  // namespace

void calchs(State& s, const Z2& rho1) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, n = s.info1.nrho;
  request(m.hs, "hs", n, n);
  const bool first = ++s.hscount.itimes == 1;
  if (!first && m.lfixhs) {
    m.lprths = false;
    return;
  }
  bool from_file = false;
  if (first) {
    const Namelist hub = read_para_hubbard(s);
    if (m.lhubbard && m.lspindiff && (nspin != 2 || m.lspinsymm)) {
      rep.w("calchs: error! intrinsic input error for lspindiff=T case ");
      stop_run();
    }
    if (m.lhubbard && m.lhf && m.lspindiff) {
      rep.w("calchs: error! lhf=T cannot be combined with lspindiff=T ");
      rep.w("calchs: the mean field puts every level at edot; drop lspindiff or lhf ");
      stop_run();
    }
    m.lreadhs = m.lfixhs = m.lgenhs = false;
    Namelist nl("hamil_sys");
    nl.key("lreadhs", m.lreadhs).key("lfixhs", m.lfixhs).key("lgenhs", m.lgenhs);
    nl.read(s.deck);
    if (m.lfixhs) s.eparat.fixdot = true;
    // Without lhubbard the group's values reach no model: the levels and U it
    // shares with para1 are reset by that group's reader, and fixdot by the
    // reader of every model group (none for a Hamiltonian from the file or
    // the term list, nor for four spinless orbitals).
    if (!m.lhubbard) {
      std::vector<std::string> keys = hub.given_keys();
      std::erase(keys, "lhubbard");
      // lhf = T reaches no model either, but the run still takes it: the
      // stationary solvers refuse it (without lfixhs), and a time evolution
      // rebuilds hs at every step.  Not "not used", then.
      if (m.lhf) {
        std::erase(keys, "lhf");
        rep.warn("calchs: warning! key lhf of group para_hubbard builds no mean field: lhubbard = F: the Hubbard "
                 "model is not built; the run still takes lhf = T (a stationary solve refuses it without lfixhs = T, "
                 "block Jacobi always; a time evolution rebuilds hs at every step): drop lhf ");
      }
      const bool model_group_read = !m.lreadhs && !m.lgenhs && !(nspin == 1 && norbs == 4);
      if (!model_group_read) std::erase(keys, "fixdot");
      hub.warn_unused("calchs", keys, "lhubbard = F: the Hubbard model is not built");
    }
    // The Hubbard levels: edot for every spin, or eup and edown with lspindiff.
    if (m.lhubbard && !m.lreadhs && !m.lgenhs) {
      if (m.lspindiff)
        hsdetail::warn_unused(s, hub, {"edot"}, "lspindiff = T: the levels are eup and edown");
      else
        hsdetail::warn_unused(s, hub, {"eup", "edown"}, "lspindiff = F: every level is at edot");
    }
    if (m.lreadhs) {
      read_hamil_file(s);
      rep.w("calchs: <hamil_sys.data> read successfully");
      from_file = true;
    }
  }
  // lhf with lfixhs: the mean field of this, the one build, is that of the
  // model start, whoever makes the build (the projector's set-up, the sparse
  // pattern's, the main program's) and whatever the run then starts from (a
  // saved state, a tape, the rows of readini, a random draw).  Taken from the
  // start, the model would change with it: a converged state continued from
  // its saved file would meet another Hamiltonian than the one it solves.
  Z2 frozen_start;
  const Z2* mean_field_rho = &rho1;
  if (m.lhf && m.lfixhs) {
    frozen_start.allocate(n, n);
    // Also under init 3, where the fresh start that refuses it is not made.
    if (!model_start(s, frozen_start.data())) {
      rep.w("calchs: error! unknown iguess = ", s.guess0.iguess);
      rep.w("calchs: iguess names the state the mean field of lhf is frozen at (lfixhs) ");
      stop_run();
    }
    mean_field_rho = &frozen_start;
  }
  if (!from_file) {
    fock::zero(m.hs);
    if (m.lgenhs)
      genhs(s);
    else if (m.lhubbard)
      hamil_hubbard(s, mean_field_rho->data());
    else if (nspin == 1 && norbs == 1)
      hamil_level(s);
    else if (nspin == 1 && norbs == 2)
      hamil_twolevel(s);
    else if (nspin == 1 && norbs == 3)
      hamil_threelevel(s);
    else if (nspin == 2 && norbs == 1)
      hamil_anderson(s);
    else if (nspin == 2 && norbs == 2)
      hamil_twoorb(s);
    else if (nspin == 2 && (norbs == 3 || norbs == 4))
      hamil_multiorb(s);
  }
  if (s.projector.lcproj && s.projector.lprojh) {
    project_hs(s);
    if (m.lprths) {
      rep.w("calchs: projection P*H*P applied ");
      rep.flush();
    }
  }
  if (m.lprths && !m.lhf) {
    D2 r;
    r.allocate(n, n);
    for (int64_t k = 0; k < r.size(); ++k) r.data()[k] = m.hs.data()[k].real() * hbar;
    rep.blank();
    rep.w("calchs: real part of equilibrium Hamiltonian ");
    amatout(n, n, r.data());
    if (s.eparat.fixdot)
      rep.w("calchs: fixdot=TRUE The system Hamiltonian is fixed during time evolution ");
  }
  rep.flush();
  m.lprths = false;
}

std::string hf_refusal_advice(const State& s, bool frozen_ok) {
  if (!s.matmod.lhubbard)
    return "lhf = T of group para_hubbard builds no mean field here (lhubbard = F: the Hubbard model is not "
           "built), yet the solver refuses it: drop lhf ";
  if (frozen_ok)
    return "the mean field of lhf follows the state, which this solve cannot take: set lfixhs = T in "
           "&hamil_sys to freeze it at the model start, or drop lhf ";
  return "block Jacobi takes no mean field (lhf): solve with TFQMR (methodss = 2) or BiCG (methodss = 0) and "
         "lfixhs = T ";
}

void outputhamsys(State& s) {
  const int32_t n = s.info1.nrho;
  TextWriter f("ham_sys.data");
  f.w(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) f.w(s.matmod.hs(i, j).real() * hbar);
  f.close();
}

}  // namespace tirk
