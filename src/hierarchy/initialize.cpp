/*
 * Fills the dense ADO store for a fresh start or a restart. A fresh start reads the readini flags,
 * allocates the companion matrices and the zeroed store, and lets the model start write ADO 1. A
 * random draw may then replace ADO 1, and after it the user's own matrix from file or deck. ADO 1
 * is made exactly Hermitian last, whatever its source. A restart allocates the same arrays and
 * then reads the saved state into them. The flags live in the shared state, so random_start gives
 * its answer for the run only after read_readini has set them.
 */
#include "hierarchy/initialize.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "hierarchy/state_file.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "module/random.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Views one ADO as a flat run of n2 = nrho * nrho elements without copying. The view dangles once
// rho is released or reallocated.
std::span<cplx> ado_span(Z3& rho, int64_t k, int64_t n2) { return {rho.ptr(1, 1, k), static_cast<size_t>(n2)}; }

// Both bounds are inclusive, and last < first does nothing. Each thread writes whole ADOs, so no
// two threads share an element.
void zero_ados(Z3& rho, int64_t first, int64_t last, int64_t n2) {
#pragma omp parallel for schedule(static)
  for (int64_t k = first; k <= last; ++k) std::fill_n(rho.ptr(1, 1, k), n2, cplx(0.0, 0.0));
}

// Prints ADO 1 and stops when it is not Hermitian.
void show_and_check(State& s, const char* who) {
  const int32_t nrho = s.info1.nrho;
  Z3& rho = s.matmod.rho;
  std::vector<double> work(static_cast<size_t>(nrho) * nrho);
  cmatout(nrho, nrho, rho.ptr(1, 1, 1), work.data());
  std::vector<cplx> w(static_cast<size_t>(nrho) * nrho);
  int32_t lherm = 0;
  double dev = 0.0;
  checkhermicity(rho.ptr(1, 1, 1), nrho, w.data(), nrho, lherm, dev);
  if (lherm != 1) {
    report().w(who, ": error! rho is not hermitian ", dev);
    stop_run();
  }
}

// Gets the matrices that accompany the store but does not fill them. rsdm is dropped before it is
// allocated, so it takes the current norbs and nspin.
void companions(State& s) {
  Matmod& m = s.matmod;
  const int32_t nrho = s.info1.nrho;
  request(m.hs, "hs", nrho, nrho);
  request(m.dhs, "dhs", nrho, nrho);
  request(m.rhosys, "rhosys", nrho, nrho);
  m.rsdm.deallocate();
  m.rsdm.allocate(s.info1.norbs, s.info1.norbs, s.info1.nspin);
}

}  // namespace

// An element takes 16 bytes, so nrho = 4 and nunk = 65536 give 16 * 16 * 65536 / 1048576 = 16 MB.
// The caller adds the returned size to mem_general; it is not booked here.
double allocate_rho(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int64_t nrho = s.info1.nrho, nunk = s.info3.nunk;
  const double mb = 16.0 * static_cast<double>(nrho * nrho) * static_cast<double>(nunk) / 1048576.0;
  release(m.rho);
  request_uninit(m.rho, "rho", nrho, nrho, nunk);
  rep.blank();
  // The store arrives uninitialised, so this loop must run before anything reads an ADO.
  zero_ados(m.rho, 1, nunk, nrho * nrho);
  rep.w(" OK! Memory allocation for rho successful ");
  rep.w(" memory allocated : ", mb, " MB");
  rep.flush();
  return mb;
}

size_t read_readini(State& s) {
  Matmod& m = s.matmod;
  // The flags are cleared first, so a key left out of the group counts as false and no value of an
  // earlier call survives.
  m.lreadini = m.lreadmat = m.lreadfile = false;
  Namelist nl("readini");
  nl.key("lreadini", m.lreadini).key("lreadmat", m.lreadmat).key("lreadfile", m.lreadfile);
  nl.read(s.deck);
  return nl.next_line();
}

// With lreadini set, the matrix read later replaces the random one in ADO 1, so the start no
// longer counts as random.
bool random_start(const State& s) { return s.guess0.grandom && !s.matmod.lreadini && !s.rand0.lreadi; }

void initialize1_dense(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int32_t nrho = s.info1.nrho;
  const int64_t n2 = static_cast<int64_t>(nrho) * nrho;

  // The group decides what follows; a random start must not replace the
  // user's own "rhoini.data" that the same run is asked to read.
  const size_t rows = read_readini(s);
  // Only the file form collides with grandom. Together with the deck forms the draw is still made
  // and written, and the deck rows then replace it in ADO 1.
  if (s.guess0.grandom && m.lreadini && m.lreadfile) {
    rep.blank();
    rep.w("initialize1: error! grandom=T together with lreadini=T and lreadfile=T ");
    rep.w("initialize1: the random start would overwrite <rhoini.data> before it is read ");
    stop_run();
  }

  companions(s);
  m.rhodiag.deallocate();
  m.rhodiag.allocate(nrho);
  const double mb = allocate_rho(s);
  Z3& rho = m.rho;

  // Runs even when a later branch replaces ADO 1, so an unknown iguess stops the run in every
  // case. No value means unknown; an empty list means a known start with nothing to print.
  const auto named = model_start(s, rho.ptr(1, 1, 1));
  if (!named) {
    rep.blank();
    rep.w("initialize1: error! unknown iguess = ", s.guess0.iguess);
    stop_run();
  }
  if (!named->empty()) {
    rep.blank();
    for (const auto& l : *named) rep.w(l);
    rep.flush();
  }

  if (s.guess0.grandom) {
    init_random_seed();
    std::fill_n(rho.ptr(1, 1, 1), n2, cplx(0.0, 0.0));
    // Equal populations give unit trace: for nrho = 4 each diagonal element is 0.25.
    for (int32_t i = 1; i <= nrho; ++i) rho(i, i, 1) = 1.0 / nrho;
    for (int32_t j = 2; j <= nrho; ++j)
      for (int32_t k = 1; k < j; ++k) {
        // Two statements fix the order of the draws, real part first. As arguments of one call
        // their order would be unspecified.
        const double x = static_cast<double>(random_normal());
        const double y = static_cast<double>(random_normal());
        rho(k, j, 1) = cplx(x, y);
        rho(j, k, 1) = cplx(x, -y);
      }
    rep.blank();
    rep.w("initialize1: rho is initialized randomly ");
    show_and_check(s, "initialize1");
    // The file holds an int32 element count and then the n2 elements, the same two records that
    // the lreadfile branch below expects.
    SeqWriter w("rhoini.data");
    w.record(static_cast<int32_t>(n2));
    w.record(ado_span(rho, 1, n2));
    w.close();
    rep.w("initialize1: initial rho written to <rhoini.data> ");
    rep.flush();
  }

  if (m.lreadini) {
    if (m.lreadfile) {
      // A regular file (a FIFO is refused, never waited on).
      std::error_code ec;
      // symlink_status does not follow a link, so a dangling link passes this test and is left to
      // input_file_problem instead of being reported as not found. The error code overload keeps a
      // failed query from throwing.
      if (!std::filesystem::exists(std::filesystem::symlink_status("rhoini.data", ec))) {
        rep.w("initialize1: error! <rhoini.data> not found ");
        stop_run();
      }
      if (const std::string why = input_file_problem("rhoini.data"); !why.empty()) {
        rep.w("initialize1: error! cannot read <rhoini.data> (" + why + ")");
        stop_run();
      }
      SeqReader r("rhoini.data");
      int32_t nstored = 0;
      r.record(nstored);
      // The count ties the file to the matrix size: nrho = 4 needs 16. It is checked before the
      // second record is read into ADO 1.
      if (nstored != n2) {
        rep.w("initialize1: error read from <rhoini.data> ");
        rep.w(nstored, static_cast<int32_t>(n2));
        stop_run();
      }
      r.record(ado_span(rho, 1, n2));
      // The file is those two records: anything after them is not a state
      // written for this run.
      const bool more = !r.at_end();
      r.close();
      if (more) {
        rep.w("initialize1: error! <rhoini.data> holds bytes after its two records, bytes in the file = ",
              file_bytes("rhoini.data"));
        stop_run();
      }
      // Runs ahead of the Hermiticity test, so a NaN or infinity is caught as such.
      require_finite("rhoini.data", ado_span(rho, 1, n2));
      rep.w("initialize1: initial rho read from <rhoini.data> ");
      show_and_check(s, "initialize1");
    } else if (!m.lreadmat) {
      // rows is where the deck continues after the readini group, so the search for rhodiag starts
      // behind it.
      ListReader in(s.deck, rows);
      const bool ok = in.named("rhodiag").try_read(m.rhodiag.data(), nrho);
      rep.w("initialize1: read rhodiag from input file", ok ? 0 : 1);
      if (!ok) {
        rep.w("initialize1: error reading diagonal of rho ");
        rep.w("initialize1: " + in.failure());
        stop_run();
      }
      rep.w("initialize1: ", m.rhodiag);
      rep.flush();
      // ADO 1 is cleared too, because only its diagonal is written next and off-diagonal elements
      // of the model or random start would otherwise remain.
      zero_ados(rho, 1, s.info3.nunk, n2);
      for (int32_t i = 1; i <= nrho; ++i) rho(i, i, 1) = m.rhodiag(i);
    } else {
      // One reader serves both blocks, so the imaginary parts must follow all the real parts. For
      // nrho = 2 that is four real numbers and then four imaginary ones, each block in the storage
      // order of ADO 1.
      ListReader in(s.deck, rows);
      std::vector<double> re(static_cast<size_t>(n2)), im(static_cast<size_t>(n2));
      if (!in.try_read(re.data(), n2)) {
        rep.w("initialize1: error reading real part of rho ");
        stop_run();
      }
      if (!in.try_read(im.data(), n2)) {
        rep.w("initialize1: error reading imag part of rho ");
        stop_run();
      }
      cplx* a = rho.ptr(1, 1, 1);
      for (int64_t k = 0; k < n2; ++k) a[k] = cplx(re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]);
      rep.w("initialize1: rho read from input file in matrix form ");
      rep.flush();
      show_and_check(s, "initialize1");
    }
  }

  // ADO 1 becomes exactly Hermitian.
  for (int32_t j = 1; j <= nrho; ++j) {
    // The diagonal of a Hermitian matrix is real, so any imaginary remainder is dropped.
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    for (int32_t i = j + 1; i <= nrho; ++i) {
      // Averages each element with the conjugate of its partner, which removes whatever deviation
      // the check let pass. For example 1+0.2i at (i,j) and 1-0.4i at (j,i) become 1+0.3i and
      // 1-0.3i.
      const cplx v = 0.5 * (rho(i, j, 1) + std::conj(rho(j, i, 1)));
      rho(i, j, 1) = v;
      rho(j, i, 1) = std::conj(v);
    }
  }
  // hs is left as it is: the builder zeroes it before every build, and a
  // build made before the start was set (the projector's, or the sparse
  // set-up's) is the run's Hamiltonian under lfixhs (its mean field that of
  // the model start, which the rows above do not change).
  s.info2.mem_general += mb;
}

void initialize2_dense(State& s, const L1& nado_tier) {
  auto& rep = report();
  companions(s);
  const double mb = allocate_rho(s);
  s.info2.mem_general += mb;

  // Must follow allocate_rho, which supplies the store that is filled here.
  read_state_dense(s, "variables.sav", "initialize2", &nado_tier);
  // The ADOs of added tiers stay zero (allocate_rho zeroed the store).
  rep.blank();
  rep.w("initialize2: <variables.sav> read successfully ");
  rep.flush();
  // hs is left as it is (see initialize1_dense).
}

void refresh_rhosys_dense(State& s) {
  Matmod& m = s.matmod;
  const int32_t nrho = s.info1.nrho;
  // rhosys is a separate copy, so it goes stale when ADO 1 changes until this is called again.
  std::copy_n(m.rho.ptr(1, 1, 1), static_cast<int64_t>(nrho) * nrho, m.rhosys.ptr(1, 1));
}

}  // namespace tirk
