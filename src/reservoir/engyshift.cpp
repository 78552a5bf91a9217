// Lead energy shifts: the static bias of each lead and spin, switched on
// exponentially, oscillating, or with rectangular pulses on top.
#include "reservoir/engyshift.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"

namespace tirk {

namespace {

constexpr double twopi = 6.283185307179586;
constexpr int maxpulse = 10;
constexpr const char* kMarker = "pulsed_energy_shift";

// A decay time this small is the instantaneous switch.
constexpr double tiny_tau = 1e-12;

// The pulse block of lead ialf: the first marker line (within its first 120
// characters) whose two integers name this lead.  Returns false when the
// deck has none.  On success triples holds n (start, end, amplitude) with
// the amplitude as read (deck energy unit).
bool find_pulses(const Deck& deck, int32_t ialf, std::vector<double>& triples) {
  // The scan takes the first marker line that fits and ignores later ones for the same lead. When
  // no line fits, triples keeps whatever the caller had in it, so only the return value tells
  // whether it is valid.
  for (size_t i = 0; i < deck.size(); ++i) {
    const std::string text = deck.line(i).substr(0, 120);
    const size_t pos = text.find(kMarker);
    if (pos == std::string::npos) continue;
    // The text after the marker becomes a one-line deck, so the read of the two integers cannot
    // run on into the next deck line as a list-directed read otherwise would.
    const Deck rest = Deck::from_string(text.substr(pos + std::string(kMarker).size()));
    ListReader head(rest, 0);
    int32_t v[2] = {0, 0};
    // A marker line without two readable integers is passed over, not treated as an error; the
    // search goes on with the next line.
    if (!head.quiet().try_read(v, 2)) continue;
    if (v[0] != ialf) continue;
    deck.note_taken(i, i);  // the marker line of this lead; its rows are taken by their read
    const int32_t n = v[1];
    // The count is checked before it sizes the vector and the read below, so a zero or negative n
    // never reaches the assign.
    if (n < 1 || n > maxpulse) {
      report().w("getenergyshift: error pulse number found ", n);
      report().w("getenergyshift: maximal pulses allowed   ", maxpulse);
      stop_run();
    }
    // Three values per pulse, in reading order: with n = 2, elements 0 to 2 are the first pulse
    // and 3 to 5 the second.
    triples.assign(static_cast<size_t>(3) * n, 0.0);
    ListReader in(deck, i + 1);
    if (!in.try_read(triples.data(), 3 * n)) {
      // Find the first pulse that cannot be read, to name it.
      int32_t bad = n;
      // Each pass rereads the rows from their first line with one pulse more. With n = 3, the
      // prefixes of 3 and 6 values are tried; if both read, the fault must lie in the last pulse,
      // which is why bad starts at n.
      for (int32_t k = 1; k < n; ++k) {
        ListReader again(deck, i + 1);
        std::vector<double> part(static_cast<size_t>(3) * k);
        if (!again.try_read(part.data(), 3 * k)) {
          bad = k;
          break;
        }
      }
      report().w("getengyshift: error! missing or unreadable pulse (start, end, amplitude)");
      report().w("getengyshift: ialf, pulse = ", ialf, bad);
      stop_run();
    }
    // Element 3k+2 is the amplitude of pulse k counted from 0. Only amplitudes go through the
    // scale check; start and end are times.
    for (int32_t k = 0; k < n; ++k)
      require_scale("getengyshift", "pulsed_energy_shift", "amplitude", triples[static_cast<size_t>(3 * k + 2)]);
    return true;
  }
  return false;
}

// Where a row of the group field is read: after the group, or, when the
// deck has none, at its end.
struct RowPlace {
  const Deck& deck;
  bool group_found;
  size_t after_group;  // 0-based line after the group's closing line
};

// Reads one block of nleads*nspin reals (lead by lead, spin within lead).
// A failed read says, after the error line `msg`, what the row holds, the
// deck line the read reached and what the deck must hold there.
void read_block(ListReader& in, D2& a, int nleads, int nspin, const char* msg, const RowPlace& at,
                const std::string& row) {
  // The reader is taken by reference, so a second call with the same reader goes on after the
  // values of the first. The fieldtype 1 branch depends on this for its dc row.
  const int64_t n = static_cast<int64_t>(nleads) * nspin;
  std::vector<double> v(static_cast<size_t>(n));
  // The value's name is the last word of row ("row of switch-on times tchar" gives "tchar"), so
  // callers must end that text with the name. Without a blank, rfind gives npos, npos + 1 wraps to
  // 0 and the whole text is the name.
  if (!in.named(row.substr(row.rfind(' ') + 1)).try_read(v.data(), n)) {
    const std::string values = n == 1 ? std::string("1 value") : std::to_string(n) + " values";
    const std::string reading = "evaluatepara: reading the " + row + " (" + values + ", one per lead and spin) ";
    const std::string reached =
        in.error_col() == std::string::npos
            ? "the read reached the end of the deck (deck line " + std::to_string(at.deck.size()) + ")"
            : "the read reached deck line " + std::to_string(in.error_line() + 1) + " (" + in.error() + ")";
    report().w(msg);
    if (at.group_found)
      report().w(reading + "after group &field (which ends on deck line " + std::to_string(at.after_group) + "), " +
                 reached + ": the deck must hold there a line of " + values + " ");
    else
      report().w(reading + "after group &field: " + reached +
                 "; the deck has no group &field: it must end with &field fieldtype = 0 / and a line of " + values +
                 " ");
    stop_run();
  }
  // With two leads and two spins the values go to (1,1), (1,2), (2,1), (2,2), whatever the storage
  // order of a.
  size_t k = 0;
  for (int ialf = 1; ialf <= nleads; ++ialf)
    for (int ispin = 1; ispin <= nspin; ++ispin) a(ialf, ispin) = v[k++];
}

// Flattens a table in the order read_block reads it, scaled by f. Callers pass hbar to print
// internal angular frequencies as deck energies again, and 1.0 for times.
std::vector<double> lead_by_lead(const D2& a, int nleads, int nspin, double f) {
  std::vector<double> v;
  for (int ialf = 1; ialf <= nleads; ++ialf)
    for (int ispin = 1; ispin <= nspin; ++ispin) v.push_back(f * a(ialf, ispin));
  return v;
}

}  // namespace

double switch_on(double t, double tau) {
  // This test comes before the division, so tau = 0 never reaches the exponential. The step is
  // still 0 at t = 0 itself.
  if (std::abs(tau) <= tiny_tau) return t > 0.0 ? 1.0 : 0.0;
  // At t = tau the field has reached 1 - 1/e, about 0.632 of its amplitude.
  return 1.0 - std::exp(-t / tau);
}

// Must run once per state, because it divides the static shifts in place and a second run would
// divide them again. The final loop calls getengyshift, so every table that function reads has to
// be filled before it.
void read_energy_shifts(State& s) {
  auto& rep = report();
  auto& m = s.matmod;
  auto& pr = s.pararead;
  // With lequileads the deck reader has already set nalf to 1, while the rows and amplitudes here
  // still run over nleads. Only eleadinfty is sized and filled by nalf.
  const int nleads = m.nleads, nspin = s.info1.nspin, nalf = s.info1.nalf;

  // The static shifts become angular frequencies here, once.
  for (double& e : pr.engyshift_) e /= hbar;

  // These values stand for keys the group leaves out: an exponential switch-on that in practice
  // never ends, since getengyshift compares t with t_off = 1e99.
  m.fieldtype = 0;
  m.lreadomega = true;
  m.t_off = 1e99;
  m.leshift_dc = false;
  Namelist nl("field");
  nl.key("fieldtype", m.fieldtype)
      .key("lreadomega", m.lreadomega)
      .key("t_off", m.t_off)
      .key("leshift_dc", m.leshift_dc);
  // Members in a braced list are initialised from left to right, so the group is read before
  // next_line() is asked for the line after it. Reordering the members of RowPlace would break
  // this.
  const RowPlace at{s.deck, nl.read(s.deck), nl.next_line()};
  const int32_t ft = m.fieldtype;

  // With more than two leads an unknown type stops here, before any row is read; with one or two
  // leads it gets as far as the default case of the switch below.
  if (nleads > 2 && !(ft == -1 || ft == 0 || ft == 1 || ft == 2)) {
    rep.w("evaluatepara: multi-lead unavailable for the following fieldtype");
    rep.w("evaluatepara: fieldtype = ", ft, " nalf = ", nleads);
    stop_run();
  }
  if (m.t_off < 1e10) rep.w("evaluatepara: t_off = ", m.t_off);

  request(m.amps, "amps", nleads, nspin);
  request(m.tchar, "tchar", nleads, nspin);
  request(m.omegas, "omegas", nleads, nspin);
  request(m.amps_dc, "amps_dc", nleads, nspin);
  request(m.eleadinfty, "eleadinfty", nalf, nspin);

  // One reader serves all the rows, starting on the line after the group. Type -1 reads no row at
  // all.
  ListReader in(s.deck, nl.next_line());
  if (ft == 0 || ft == 2) {
    read_block(in, m.tchar, nleads, nspin, "evaluatepara: error reading tchar from input ", at,
               "row of switch-on times tchar");
    // 1 - exp(-t/tau) with tau < 0 grows without bound.
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin)
        if (m.tchar(ialf, ispin) < -tiny_tau) {
          rep.blank();
          rep.w("evaluatepara: error! negative decay time tchar found, ialf, ispin, tchar ", ialf,
                ispin, m.tchar(ialf, ispin));
          stop_run();
        }
  } else if (ft == 1) {
    // Either the frequencies or the periods are read, and the other table is derived from them.
    // Both are needed: getengyshift uses tchar, the report prints both.
    if (m.lreadomega) {
      read_block(in, m.omegas, nleads, nspin, "evaluatepara: error when reading omegas ", at,
                 "row of angular frequencies omegas");
      for (int ialf = 1; ialf <= nleads; ++ialf)
        for (int ispin = 1; ispin <= nspin; ++ispin) {
          double& w = m.omegas(ialf, ispin);
          // The check sees the value in the deck's energy unit, so it has to come before the
          // division by hbar. As w is a reference, the division changes the table itself.
          require_scale("evaluatepara", "group field", "omegas", w);
          w /= hbar;
          // A zero frequency is given a period of 1e12 instead of a division by zero; at t = 1 the
          // sine argument is then about 6e-12, so the oscillating part practically vanishes.
          m.tchar(ialf, ispin) = std::abs(w) <= 1e-12 ? 1e12 : twopi / w;
        }
    } else {
      read_block(in, m.tchar, nleads, nspin, "evaluatepara: error when reading tchar ", at, "row of periods tchar");
      for (int ialf = 1; ialf <= nleads; ++ialf)
        for (int ispin = 1; ispin <= nspin; ++ispin) {
          const double tau = m.tchar(ialf, ispin);
          // sin(2*pi*t/T) has no limit for T -> 0.
          if (std::abs(tau) <= 1e-12) {
            rep.blank();
            rep.w("evaluatepara: error! zero period of sinusoidal voltage, ialf, ispin, tchar ",
                  ialf, ispin, tau);
            stop_run();
          }
          // A period is a time, so 2*pi/T is an angular frequency already and needs no division by
          // hbar, unlike the omegas read as energies above.
          m.omegas(ialf, ispin) = twopi / tau;
        }
    }
    std::vector<double> periods;
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin) periods.push_back(twopi / m.omegas(ialf, ispin));
    rep.w("evaluatepara: period of sinusoidal function is T_period = ");
    rep.w(periods);
    if (m.leshift_dc) {
      read_block(in, m.amps_dc, nleads, nspin, "evaluatepara: error when reading amps_dc ", at,
                 "row of dc amplitudes amps_dc");
      for (int ialf = 1; ialf <= nleads; ++ialf)
        for (int ispin = 1; ispin <= nspin; ++ispin) {
          require_scale("evaluatepara", "group field", "amps_dc", m.amps_dc(ialf, ispin));
          // getengyshift adds this to amps, which is in angular frequency, so both must be in the
          // same unit.
          m.amps_dc(ialf, ispin) /= hbar;
        }
      rep.w("evaluatepara: dc amplitudes ");
      rep.w(lead_by_lead(m.amps_dc, nleads, nspin, hbar));
    }
  }

  rep.blank();
  // The static shifts were divided by hbar at the top, so amps is in internal units and is not
  // divided again.
  if (ft == 0 || ft == 1 || ft == 2 || ft == -1) {
    for (int ialf = 1; ialf <= nleads; ++ialf)
      for (int ispin = 1; ispin <= nspin; ++ispin) m.amps(ialf, ispin) = pr.engyshift(ialf, ispin);
  }
  switch (ft) {
    case 0:
      rep.w("evaluatepara: exponential voltages are applied, parameters are ");
      rep.w("evaluatepara: amplitude, amps(nspin, malf) ");
      rep.w(lead_by_lead(m.amps, nleads, nspin, hbar));
      rep.w("evaluatepara: characteristic decay time, tchar(nspin, malf) ");
      rep.w(lead_by_lead(m.tchar, nleads, nspin, 1.0));
      break;
    case 1:
      rep.w("evaluatepara: sine voltages are applied, parameters are ");
      rep.w("evaluatepara: amplitude, amps(nspin, malf) ");
      rep.w(lead_by_lead(m.amps, nleads, nspin, hbar));
      rep.w("evaluatepara: period time of sinusoidal voltage, tchar(nspin, malf) ");
      rep.w(lead_by_lead(m.tchar, nleads, nspin, 1.0));
      rep.w("evaluatapara: frequency of sinusoidal voltage, omegas(nspin, malf) ");
      rep.w(lead_by_lead(m.omegas, nleads, nspin, hbar));
      break;
    case 2:
      rep.w("evaluatepara: pulsed energy shifts are used on top of    ");
      rep.w("evaluatepara: exponential voltages with parameters being ");
      rep.w("evaluatepara: amplitude, amps(nspin, malf) ");
      rep.w(lead_by_lead(m.amps, nleads, nspin, hbar));
      rep.w("evaluatepara: characteristic decay time, tchar(nspin, malf) ");
      rep.w(lead_by_lead(m.tchar, nleads, nspin, 1.0));
      break;
    case -1:
      rep.w("evaluatepara: delta-type voltages are applied, parameters are ");
      rep.w("evaluatepara: amplitude, amps(nspin, malf) ");
      rep.w(lead_by_lead(m.amps, nleads, nspin, hbar));
      break;
    default:
      rep.w(" error! unknown external voltage type ", ft);
      stop_run();
  }

  // Pulse blocks are checked here, at start-up, rather than at the first
  // time step that needs them.
  if (ft == 2) {
    // The triples are thrown away; the calls are made for their checks, which stop the run on a
    // bad block. A lead without a block is accepted.
    std::vector<double> triples;
    for (int ialf = 1; ialf <= nleads; ++ialf) find_pulses(s.deck, ialf, triples);
  }

  for (int ialf = 1; ialf <= nalf; ++ialf)
    for (int ispin = 1; ispin <= nspin; ++ispin) {
      // t = 1e10 stands for infinity. A t_off at or below it makes the result 0, and for a sine it
      // is merely the value at that instant.
      m.eleadinfty(ialf, ispin) = getengyshift(s, 1e10, ialf, ispin);
      rep.w("evaluatepara: lead energy shift at t=infty: ialf, ispin, eshift");
      rep.w("evaluatepara: ", ialf, ispin, hbar * m.eleadinfty(ialf, ispin));
    }
  rep.flush();
}

double getengyshift(const State& s, double t, int32_t ialf, int32_t ispin) {
  const auto& m = s.matmod;
  // The cut-off applies to every field type and includes t = t_off itself; the dc part and the
  // pulses go with it.
  if (t >= m.t_off) return 0.0;
  switch (m.fieldtype) {
    case 0:
      return m.amps(ialf, ispin) * switch_on(t, m.tchar(ialf, ispin));
    case 1: {
      double e = m.amps(ialf, ispin) * std::sin(twopi * t / m.tchar(ialf, ispin));
      if (m.leshift_dc) e += m.amps_dc(ialf, ispin);
      return e;
    }
    case -1:
      // A delta-type voltage contributes nothing at a finite time; its strength is only kept in
      // amps.
      return 0.0;
    case 2: {
      double e = m.amps(ialf, ispin) * switch_on(t, m.tchar(ialf, ispin));
      std::vector<double> p;
      // The deck is searched again on each call, and the pulses live in a local vector, not in the
      // state. A lead without a block keeps the plain exponential voltage.
      if (!find_pulses(s.deck, ialf, p)) return e;
      for (size_t k = 0; k + 2 < p.size(); k += 3) {
        // Both ends of a pulse belong to it, and the first pulse that covers t wins, so
        // overlapping pulses do not add up: with (1, 3, A) and (2, 4, B), t = 2.5 gives e +
        // A/hbar. The amplitude is divided here because the triples hold deck units.
        if (p[k] <= t && t <= p[k + 1]) return e + p[k + 2] / hbar;
      }
      return e;
    }
    default:
      report().w("getengyshift: error! unknown fieldtype =", m.fieldtype);
      stop_run();
  }
}

}  // namespace tirk
