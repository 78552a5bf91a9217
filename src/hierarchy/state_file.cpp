#include "hierarchy/state_file.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "io/records.hpp"
#include "io/savefile.hpp"

namespace tirk {

namespace {

int64_t nrho2(const State& s) { return static_cast<int64_t>(s.info1.nrho) * s.info1.nrho; }

std::span<const cplx> ado(const State& s, int64_t j) {
  return {s.matmod.rho.ptr(1, 1, j), static_cast<size_t>(nrho2(s))};
}

// The list of ADOs a saved state belongs to, as far as its header cannot
// show it: the index table saved beside it must agree with this run's over
// the tiers read (the same counts per tier can hold other ADOs, e.g. under
// other screening switches).
void check_saved_ado_list(const State& s, const std::string& who, const std::string& name, int32_t tiers) {
  const char* table = "indextable.sav";
  auto& rep = report();
  if (file_bytes(table) < 0) {
    rep.warn(who + ": warning! no <indextable.sav> beside <" + name + ">: its list of ADOs cannot be checked ");
    return;
  }
  check_state_readable(who, table);
  const int64_t have = file_bytes(table);
  const int64_t words = s.matmod.ilast(tiers);
  int64_t saved = -1;
  if (have >= 8) {
    StreamReader r(table);
    r.read(saved);
  }
  // lindex words after the count, exactly (tested without overflow)
  if (have < 8 || saved < 0 || saved > (have - 8) / 4 || have != 8 + 4 * saved)
    refuse_state_file(who, table, "bytes in the file, words it announces ", have, saved);
  if (saved < words) refuse_state_file(who, name, "index table words saved, words of the tiers read ", saved, words);
  std::vector<int32_t> v(static_cast<size_t>(words));
  StreamReader r(table);
  r.read(saved, std::span<int32_t>(v));
  if (!std::equal(v.begin(), v.end(), s.matmod.indextable.data()))
    refuse_state_file(who, name, "saved for another list of ADOs: <indextable.sav> differs from this run's, tiers ", tiers);
}

}  // namespace

void refuse_header_word(const State& s, const std::string& who, const std::string& name, int word, int32_t read,
                        int32_t current) {
  // What each word of the header counts, by the deck value that sets it.
  const std::string quantity[5] = {
      "norbs, the number of orbitals", "nspin, the number of spins",
      "ncor, the number of pole terms of each lead, which nmats sets (nmats = " + std::to_string(s.info1.nmats) +
          " in this run, plus the extra terms of its pole scheme)",
      "ntier, the number of tiers (with the slow tiers of the adiabatic mode)", "nalf, the number of leads"};
  const std::string way =
      s.mainvars.init == 3 ? "remove <" + name + "> (init = 3 then starts afresh) or start with init = 2"
                           : "remove <" + name + "> and start afresh with init = 2, or run the deck it was saved with";
  auto& rep = report();
  rep.blank();
  rep.w(who + ": error! incompatible <" + name + "> ");
  rep.w(who + ": header word, value read, value of this run ", word, read, current);
  rep.w(who + ": header word " + std::to_string(word) + " is " + quantity[(word - 1) % 5] + ": <" + name +
        "> was saved for another hierarchy; " + way + " ");
  stop_run();
}

void check_state_readable(const std::string& who, const std::string& name) {
  const std::string why = input_file_problem(name);
  if (why.empty()) return;
  report().blank();
  report().w(who + ": error! cannot read <" + name + "> (" + why + ")");
  stop_run();
}

void check_state_length(const std::string& who, const std::string& name, int64_t want) {
  check_state_readable(who, name);
  const int64_t have = file_bytes(name);
  if (have != want) refuse_state_file(who, name, "bytes in the file, bytes of the layout ", have, want);
}

void require_finite_state(const std::string& name, std::span<const cplx> v) {
  const int64_t k = first_nonfinite(v);
  if (k < 0) return;
  report().blank();
  report().w("tirk: error! the state to be saved in <" + name + "> holds a value that is not a finite number (value " +
             std::to_string(k + 1) + "); the previous file is kept");
  stop_run();
}

int64_t state_dense_bytes(const State& s) {
  return (4 + 20 + 4) + (4 + 8 + 4) + s.info3.nunk * (8 + 16 * nrho2(s));
}

void write_state_dense(const State& s, const std::string& name) {
  const auto& i1 = s.info1;
  require_finite_state(name, {s.matmod.rho.data(), static_cast<size_t>(nrho2(s) * s.info3.nunk)});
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

void read_state_dense(State& s, const std::string& name, const std::string& who, const L1* tiers) {
  const auto& i1 = s.info1;
  const int64_t per_ado = 8 + 16 * nrho2(s);
  check_state_readable(who, name);
  const int64_t have = file_bytes(name);
  constexpr int64_t head = (4 + 20 + 4) + (4 + 8 + 4);
  if (have < head) refuse_state_file(who, name, "bytes in the file, bytes of the layout ", have, state_dense_bytes(s));
  SeqReader r(name);
  int32_t h[5];
  r.record(std::span<int32_t>(h, 5));
  int64_t nsaved = 0;
  r.record(nsaved);
  // Header words: norbs, nspin, ncor, ntier, nalf.  A restart may read a
  // state of another number of tiers: its first tiers fill this run's.
  const int32_t cur[5] = {i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf};
  for (int k = 0; k < 5; ++k) {
    const bool bad = k == 3 && tiers ? h[k] < 2 : h[k] != cur[k];
    if (!bad) continue;
    if (tiers) {
      // the restart's own line for a state of another impurity
      report().blank();
      report().w(" error input file <" + name + "> ");
    }
    refuse_header_word(s, who, name, k + 1, h[k], cur[k]);
  }
  if (nsaved < 1 || nsaved > (have - head) / per_ado || have != head + nsaved * per_ado)
    refuse_state_file(who, name, "bytes in the file, bytes of the layout ", have,
           nsaved >= 1 && nsaved <= (have - head) / per_ado ? head + nsaved * per_ado : state_dense_bytes(s));
  int64_t nread = s.info3.nunk;
  int32_t mt = s.adiabatic1.ntot;
  if (tiers) {
    const int32_t tsaved = h[3];
    mt = std::min(tsaved, s.adiabatic1.ntot);
    int64_t S = 0;
    for (int32_t t = 1; t <= mt; ++t) S += (*tiers)(t);
    // Fewer or as many tiers: the file holds exactly the ADOs of its tiers;
    // more: at least every ADO of this run.
    const bool fits = tsaved <= s.adiabatic1.ntot ? nsaved == S : nsaved > S;
    if (!fits) refuse_state_file(who, name, "nunk read, ADOs of its tiers in this run ", nsaved, S);
    nread = S;
    check_saved_ado_list(s, who, name, mt);
  } else if (nsaved != s.info3.nunk) {
    refuse_state_file(who, name, "nunk read, nunk of this run ", nsaved, s.info3.nunk);
  }
  for (int64_t j = 1; j <= nread; ++j) {
    std::span<cplx> a(s.matmod.rho.ptr(1, 1, j), static_cast<size_t>(nrho2(s)));
    r.record(a);
    require_finite(name, a);
  }
  r.close();
}

}  // namespace tirk
