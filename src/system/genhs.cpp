// Term-list Hamiltonian: the lines after the marker line "hsys" name one
// term each (edot, ecoup, udot, ucoup) with its indices and value; the first
// line without a keyword ends the list.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"
#include "utility/amsmm.hpp"

namespace tirk {

namespace {

// Runs of separators count as one, so "1, 2,,0.5" gives three tokens and no token is ever empty.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The whole token must be an integer, so "2.0" is refused. from_chars does not take a leading plus
// sign, hence its removal first.
std::optional<int32_t> as_int(const std::string& t) {
  std::string u = t[0] == '+' ? t.substr(1) : t;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
  if (ec != std::errc() || p != u.data() + u.size() || u.empty()) return std::nullopt;
  return v;
}

// Fortran exponents are accepted by turning d into e: "1.5d-3" is read as 1.5e-3. As with
// integers, trailing characters make the token unreadable.
std::optional<double> as_real(const std::string& t) {
  std::string u = t;
  for (auto& c : u)
    if (c == 'd' || c == 'D') c = 'e';
  if (!u.empty() && u[0] == '+') u.erase(0, 1);
  double v = 0.0;
  auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
  if (ec != std::errc() || p != u.data() + u.size() || u.empty()) return std::nullopt;
  return v;
}

// nint integers and one real from the text; false when they cannot be read.
bool read_numbers(const std::string& text, int nint, int32_t* iv, double& v) {
  const auto tok = split(text);
  // Too few tokens is a failure, but tokens after the real value are ignored. On a failure further
  // down iv may already be partly filled, so the caller must not use it.
  if (static_cast<int>(tok.size()) < nint + 1) return false;
  for (int k = 0; k < nint; ++k) {
    const auto x = as_int(tok[static_cast<size_t>(k)]);
    if (!x) return false;
    iv[k] = *x;
  }
  const auto r = as_real(tok[static_cast<size_t>(nint)]);
  if (!r) return false;
  v = *r;
  return true;
}

// Orbital and spin indices of the deck count from 1, with hi itself allowed.
bool outside(int32_t i, int32_t hi) { return i < 1 || i > hi; }

[[noreturn]] void refuse() { stop_run(); }

}  // namespace

// Adds one term to hs for each line of the list, in deck order, so a repeated line counts twice.
// Needs lgenhs set, and hs already allocated, since it is cleared here rather than sized. An index
// out of range stops the run, whereas unreadable numbers merely end the list.
void genhs(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  if (!m.lgenhs) {
    rep.blank();
    rep.w("genhs: error calling subroutine");
    stop_run();
  }
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  fock::zero(m.hs);
  const auto& lines = s.deck.lines();
  // Lines are cut or padded to 120 columns, so a keyword or number beyond column 120 is not seen.
  auto text120 = [](const std::string& l) {
    std::string t = l.substr(0, std::min<size_t>(l.size(), 120));
    t.resize(120, ' ');
    return t;
  };
  size_t k = 0;
  while (k < lines.size() && text120(lines[k]).find("hsys") == std::string::npos) ++k;
  if (k == lines.size()) {
    rep.w("genhs: error! no line with <hsys> found in the deck ");
    stop_run();
  }
  s.deck.note_taken(k, k);  // the marker line, and below each term line read
  rep.blank();
  rep.w("genhs: start reading parameters for system Hamiltonian");
  // Both are work matrices kept in the state to avoid a new allocation for each build; their old
  // contents are overwritten before use.
  Z2& a = fock::sized(s.tmpmatmod.ham.op, n);
  Z2& x = fock::sized(s.tmpmatmod.ham.term, n);
  Z2 ni, nj, w;
  fock::ensure(w, n);
  for (++k;; ++k) {
    // The list needs a closing line of its own: running off the end of the deck stops the run.
    if (k >= lines.size()) {
      rep.w("genhs: error! the deck ends inside the term list of <hsys> ");
      stop_run();
    }
    const std::string line = text120(lines[k]);
    rep.f("(A120)", line);
    // The position in this table is the term's number kw, tested below. A keyword may stand
    // anywhere in the line; if a line holds two, the earlier one in the table wins.
    const char* keys[4] = {"edot", "ecoup", "udot", "ucoup"};
    int kw = -1;
    size_t at = 0;
    for (int q = 0; q < 4; ++q)
      if ((at = line.find(keys[q])) != std::string::npos) {
        kw = q;
        break;
      }
    if (kw < 0) {
      // the line that ends the list ("end") is the list's own, unless it is
      // a group's
      const size_t a = lines[k].find_first_not_of(" \t");
      if (a != std::string::npos && lines[k][a] != '&' && lines[k][a] != '$') s.deck.note_taken(k, k);
      return;
    }
    s.deck.note_taken(k, k);
    const std::string rest = line.substr(at + std::string(keys[kw]).size());
    int32_t iv[3] = {0, 0, 0};
    double v = 0.0;
    // edot and udot take two integers before the value, the two-orbital terms ecoup and ucoup take
    // three.
    const int nint = (kw == 0 || kw == 2) ? 2 : 3;
    if (!read_numbers(rest, nint, iv, v)) {
      s.deck.note_taken(k, k);  // named here already
      rep.warn("genhs: warning! numbers of deck line ", static_cast<int32_t>(k + 1),
            " cannot be read; the term list ends here ");
      // The terms of earlier lines stay in hs, and the run goes on with them.
      return;
    }
    if (kw == 0) {  // edot: ispin, iorbs, e
      const int32_t ispin = iv[0], iorbs = iv[1];
      if (outside(ispin, nspin) || outside(iorbs, norbs)) {
        rep.w("genhs: error! ispin, nspin, iorbs, norbs", ispin, nspin, iorbs, norbs);
        refuse();
      }
      v /= hbar;
      fock::aop(s, iorbs, ispin, a);
      // Multiplying a by its own adjoint from the left gives the number operator; the factor 1.0
      // before hs keeps the terms added so far.
      zamsmm1(s, 'l', 'c', 'n', iorbs, ispin, v, a.data(), n, 1.0, m.hs.data(), n);
    } else if (kw == 1) {  // ecoup: ispin, iorbs, jorbs, t
      const int32_t ispin = iv[0], iorbs = iv[1], jorbs = iv[2];
      if (outside(ispin, nspin) || outside(iorbs, norbs) || outside(jorbs, norbs)) {
        rep.w("genhs: error! ispin, nspin, iorbs, jorbs, norbs", ispin, nspin, iorbs, jorbs, norbs);
        refuse();
      }
      // The adjoint added below supplies the reverse hop, so a pair is named in one order. Equal
      // indices would give twice a level energy instead of a hop.
      if (iorbs <= jorbs) {
        rep.w("genhs: error! iorbs > jorbs is required for ecoup", iorbs, jorbs);
        refuse();
      }
      v /= hbar;
      fock::aop(s, jorbs, ispin, a);
      // The factor 0.0 discards the previous term in x, which would otherwise enter hs again with
      // its adjoint.
      zamsmm1(s, 'l', 'c', 'n', iorbs, ispin, v, a.data(), n, 0.0, x.data(), n);
      fock::add_plus_adjoint(x, m.hs);
    } else if (kw == 2) {  // udot: itype, iorbs, U
      const int32_t itype = iv[0], iorbs = iv[1];
      if (outside(iorbs, norbs)) {
        rep.w("genhs: error! iorbs, norbs", iorbs, norbs);
        refuse();
      }
      if (itype != 0 && itype != 1) {
        rep.w("genhs: error! unknown itype (0 for Coulomb and 1 for Hubbard)", itype);
        refuse();
      }
      v /= hbar;
      fock::nsum(s, iorbs, ni);
      // Type 0 adds U N^2 / 2, type 1 adds U/2 times the sum over spins of a^H N a, which leaves
      // out the self-interaction. With one electron in the orbital they give U/2 and 0, with two
      // electrons 2U and U.
      if (itype == 0) {
        fock::gemm('N', 'N', 0.5 * v, ni, ni, 1.0, m.hs);
      } else {
        for (int32_t sp = 1; sp <= nspin; ++sp) {
          // First w = N a, then a^H w goes into hs. N acts after one electron has been removed, so
          // it counts the others.
          zamsmm1(s, 'r', 'n', 'n', iorbs, sp, 1.0, ni.data(), n, 0.0, w.data(), n);
          zamsmm1(s, 'l', 'c', 'n', iorbs, sp, 0.5 * v, w.data(), n, 1.0, m.hs.data(), n);
        }
      }
    } else {  // ucoup: itype, iorbs, jorbs, V
      const int32_t itype = iv[0], iorbs = iv[1], jorbs = iv[2];
      if (outside(iorbs, norbs) || outside(jorbs, norbs)) {
        rep.w("genhs: error! iorbs, jorbs, norbs", iorbs, jorbs, norbs);
        refuse();
      }
      // Equal orbitals are refused here too, since the on-site repulsion has its own keyword,
      // udot.
      if (iorbs <= jorbs) {
        rep.w("genhs: error! iorbs > jorbs is required for ucoup", iorbs, jorbs);
        refuse();
      }
      if (itype != 0 && itype != 1) {
        rep.w("genhs: error! unknown itype (0 for Coulomb and 1 for Hubbard)", itype);
        refuse();
      }
      v /= hbar;
      fock::nsum(s, jorbs, nj);
      if (itype == 0) {
        fock::nsum(s, iorbs, ni);
        // The half is made up by add_plus_adjoint: both number operators are diagonal, so the
        // product is its own adjoint and the sum is V Ni Nj. Two electrons on iorbs and one on
        // jorbs give 2V.
        fock::gemm('N', 'N', 0.5 * v, ni, nj, 0.0, x);
      } else {
        // The spin loop accumulates into x, so x must start from zero. As iorbs and jorbs differ,
        // N of jorbs commutes with a of iorbs, and the result equals that of type 0.
        fock::zero(x);
        for (int32_t sp = 1; sp <= nspin; ++sp) {
          zamsmm1(s, 'r', 'n', 'n', iorbs, sp, 1.0, nj.data(), n, 0.0, w.data(), n);
          zamsmm1(s, 'l', 'c', 'n', iorbs, sp, 0.5 * v, w.data(), n, 1.0, x.data(), n);
        }
      }
      fock::add_plus_adjoint(x, m.hs);
    }
  }
}

}  // namespace tirk
