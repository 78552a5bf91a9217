/*
 * Writes the state of a time evolution to a numbered tape and reads TAPE.resume back to continue
 * it. A tape is a header of time and hierarchy sizes followed by the ADO values, dense or sparse.
 * The writer, the reader and the byte count in header_bytes share one layout, so a field added to
 * one has to be added to the others. The reader compares the header and the file length with the
 * current run before it fills the ADO store, which must already be allocated.
 */
#include "main/resumejob.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "base/stop.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "sparse/state_pattern.hpp"

namespace tirk {

namespace {

// The reader opens only this name, while the writer uses the numbered names of resume_tape_name.
constexpr const char* kTapeIn = "TAPE.resume";

// The time (8), six sizes (6 * 4), nunk (8) and lhb (4) make 44 bytes. A heat bath adds four
// 4-byte numbers, giving 60, and a sparse tape adds its 8-byte value count.
int64_t header_bytes(const State& s) {
  int64_t n = 8 + 6 * 4 + 8 + 4;
  if (s.hbmod.lhb) n += 4 * 4;
  if (s.jobinfo.lsparse) n += 8;
  return n;
}

// Dense storage holds a full nrho by nrho matrix for each of the nunk ADOs, and sparse storage
// only its lunk_spa kept values. nrho is widened first so that the product is formed in 64 bits.
int64_t value_count(const State& s) {
  if (s.jobinfo.lsparse) return s.sparsemod.lunk_spa;
  const int64_t nrho = s.info1.nrho;
  return nrho * nrho * s.info3.nunk;
}

}  // namespace

// With dt = 0.1, nresume = 50 and tt = 10 the step count is 100 and the name TAPE_1002.resume. The
// 1e-9 guards against rounding: 0.3 / 0.1 falls just below 3 and would be truncated to 2. Times
// within the same interval of nresume steps share a name, so the later tape replaces the earlier.
std::string resume_tape_name(const State& s, double tt) {
  const double dt = s.info2.dt;
  const int32_t nresume = s.resume.nresume;
  // The number is the step count divided by the tape interval; a step or an
  // interval that is not positive gives no number (and would divide by 0).
  const double steps = (tt + 1e-9) / dt;
  if (!(dt > 0.0) || nresume < 1 || !std::isfinite(steps) ||
      std::trunc(steps) > static_cast<double>(std::numeric_limits<int32_t>::max()) ||
      std::trunc(steps) < static_cast<double>(std::numeric_limits<int32_t>::min())) {
    auto& rep = report();
    rep.blank();
    rep.w("resumejob: error! no tape name for tt = ", tt, " with dt = ", dt, " and nresume = ",
          nresume);
    stop_run();
  }
  const int32_t k = static_cast<int32_t>(std::trunc(steps)) / nresume + 1000;
  return "TAPE_" + std::to_string(k) + ".resume";
}

// Each value is a complex number of 16 bytes. A dense tape without heat bath, with nrho = 4 and
// nunk = 10, has 44 + 16 * 160 = 2604 bytes.
int64_t resume_tape_bytes(const State& s) { return header_bytes(s) + 16 * value_count(s); }

// Prints for each tier the ADO with the largest element, its offset from the tier's first ADO and
// that modulus. It reads the dense store, so resumejob calls it only when lsparse is off. A tier
// of zeros reports its last ADO; an empty one keeps -1.
void resume_tier_report(const State& s) {
  const auto& m = s.matmod;
  const int64_t n2 = static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
  for (int32_t t = 1; t <= s.info1.ntier; ++t) {
    int64_t best = -1;
    double big = 0.0;
    for (int64_t j = m.nfirst(t); j <= m.nlast(t); ++j) {
      const cplx* a = m.rho.ptr(1, 1, j);
      for (int64_t k = 0; k < n2; ++k) {
        const double v = std::sqrt(a[k].real() * a[k].real() + a[k].imag() * a[k].imag());
        // ">=": of equal moduli the last one found is reported
        if (v >= big) {
          big = v;
          best = j;
        }
      }
    }
    report().f("(2x, I12, 2x, I12, 2x, e18.7e3)", best, best - m.nfirst(t), big);
  }
}

// iop = 2 writes the state at tt and leaves it unchanged; iop = 1 overwrites tt and the ADO values
// from the tape; any other value stops the run.
void resumejob(State& s, double& tt, int32_t iop) {
  auto& rep = report();
  const auto& i1 = s.info1;
  const bool lsparse = s.jobinfo.lsparse;
  const auto& hb = s.hbmod;

  if (iop == 2) {
    const std::span<const cplx> values =
        lsparse ? std::span<const cplx>(s.sparsemod.rho_spa.data(), static_cast<size_t>(s.sparsemod.lunk_spa))
                : std::span<const cplx>(s.matmod.rho.data(), static_cast<size_t>(value_count(s)));
    // A diverged state never replaces a tape.
    if (!std::isfinite(tt) || first_nonfinite(values) >= 0) {
      rep.blank();
      rep.w("resumejob: error! the state at tt = ", tt, " is not finite; no tape is written ");
      stop_run();
    }
    const std::string tape = resume_tape_name(s, tt);
    // The tape is written under a temporary name and takes its final name only at commit, so an
    // interrupted write does not leave a partial file under the tape's name. The inner block ends
    // the writer before the commit.
    SafeReplace out(tape);
    {
      StreamWriter w(out.temp());
      w.write(tt, i1.ntier, i1.norbs, i1.nspin, i1.ncor, i1.nalf, s.matmod.numfff, s.info3.nunk,
              hb.lhb);
      if (hb.lhb) w.write(hb.npade_hb, hb.ndrude_hb, hb.nmode_hb, hb.itype_hb);
      if (lsparse) {
        w.write(s.sparsemod.lunk_spa,
                std::span<const cplx>(s.sparsemod.rho_spa.data(),
                                      static_cast<size_t>(s.sparsemod.lunk_spa)));
      } else {
        // nunk blocks of nrho*nrho values, ADO 1 first
        w.write(std::span<const cplx>(s.matmod.rho.data(),
                                      static_cast<size_t>(value_count(s))));
      }
      w.close();
    }
    out.commit();
    // a sparse tape holds its values by position: its pattern goes beside
    if (lsparse) write_state_pattern(s, tape, s.adiabatic1.ntot);
    rep.blank();
    rep.w("resumejob: Resume file updated at tt = ", tt);
    rep.flush();
    if (!lsparse) {
      resume_tier_report(s);
      rep.flush();
    }
    return;
  }

  if (iop != 1) {
    rep.blank();
    rep.w("resumejob: error! unknown iop = ", iop);
    stop_run();
  }

  // A missing file gets its own message; other reasons why it cannot be read are reported below.
  if (file_bytes(kTapeIn) < 0 && errno == ENOENT) {
    rep.blank();
    rep.w("resumejob: error! TAPE.resume does not exist! ");
    stop_run();
  }
  if (const std::string why = input_file_problem(kTapeIn); !why.empty()) {
    rep.blank();
    rep.w("resumejob: error! TAPE.resume cannot be read (" + why + ") ");
    stop_run();
  }
  // The whole header is checked before any value is read, and the file's
  // length against the one the header implies: a tape of another hierarchy
  // or a cut or padded one would otherwise be read shifted.
  const int64_t have = file_bytes(kTapeIn);
  // 44 bytes is the shortest possible header, dense and without heat bath, so the fixed fields can
  // be read after this test.
  if (have < 44) {
    rep.blank();
    rep.w("resumejob: error! TAPE.resume is too short for its header, bytes = ", have);
    stop_run();
  }
  StreamReader r(kTapeIn);
  r.read(tt);
  // The time a tape was written at: a number from 0 on.  Anything else is
  // a damaged tape, refused before any value or file depends on it.
  if (!std::isfinite(tt) || tt < 0.0) {
    rep.blank();
    rep.w("resumejob: error! TAPE.resume holds no valid time, tt = ", tt);
    stop_run();
  }
  int32_t h[6];
  r.read(std::span<int32_t>(h, 6));
  // The order must match the one in which the writer puts these six numbers.
  const int32_t cur[6] = {i1.ntier, i1.norbs, i1.nspin, i1.ncor, i1.nalf, s.matmod.numfff};
  for (int k = 0; k < 6; ++k) {
    if (h[k] != cur[k]) {
      rep.blank();
      rep.w("resumejob: error! bad TAPE.resume to read 1! ");
      rep.w(h[0], h[1], h[2], h[3], h[4], h[5]);
      rep.w(cur[0], cur[1], cur[2], cur[3], cur[4], cur[5]);
      stop_run();
    }
  }
  int64_t nunk = 0;
  r.read(nunk);
  if (nunk != s.info3.nunk) {
    rep.blank();
    rep.w("resumejob: error! bad TAPE.resume to read 2! ");
    rep.w(nunk, s.info3.nunk);
    stop_run();
  }
  bool lhb = false;
  r.read(lhb);
  if (lhb != hb.lhb) {
    rep.blank();
    rep.w("resumejob: error! bad TAPE.resume to read 3! ");
    rep.w(lhb, hb.lhb);
    stop_run();
  }
  if (hb.lhb) {
    int32_t g[4];
    r.read(std::span<int32_t>(g, 4));
    const int32_t gc[4] = {hb.npade_hb, hb.ndrude_hb, hb.nmode_hb, hb.itype_hb};
    for (int k = 0; k < 4; ++k) {
      if (g[k] != gc[k]) {
        rep.blank();
        rep.w("resumejob: error! bad TAPE.resume to read 4! ");
        rep.w(g[0], g[1], g[2], g[3]);
        rep.w(gc[0], gc[1], gc[2], gc[3]);
        stop_run();
      }
    }
  }
  if (lsparse) {
    int64_t lunk = 0;
    r.read(lunk);
    if (lunk != s.sparsemod.lunk_spa) {
      rep.blank();
      rep.w("resumejob: error! bad TAPE.resume to read 3! ");
      rep.w(lunk, s.sparsemod.lunk_spa);
      stop_run();
    }
  }
  // The expected length is computed from the current run, which is valid only because the header
  // fields were found equal to it above.
  const int64_t want = resume_tape_bytes(s);
  if (have != want) {
    rep.blank();
    rep.w("resumejob: error! TAPE.resume does not hold the ADOs its header announces ");
    rep.w("resumejob: bytes in the file, bytes expected ", have, want);
    stop_run();
  }
  // Equal counts do not prove equal positions, so the pattern stored beside the tape is compared
  // before the sparse values are taken over.
  if (lsparse) require_state_pattern(s, "resumejob", kTapeIn, s.adiabatic1.ntot);
  std::span<cplx> values = lsparse ? std::span<cplx>(s.sparsemod.rho_spa.data(), static_cast<size_t>(s.sparsemod.lunk_spa))
                                         : std::span<cplx>(s.matmod.rho.data(), static_cast<size_t>(value_count(s)));
  r.read(values);
  r.close();
  // Finiteness can be tested only after the values are in the store, so a failure here comes after
  // the old contents were overwritten.
  require_finite(kTapeIn, values);
  if (!lsparse) resume_tier_report(s);
  rep.flush();
}

}  // namespace tirk
