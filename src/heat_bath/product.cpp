/*
 * Applies the bath's stationary operator, either to the whole extended vector or to one bosonic
 * block, and turns away run modes that cannot use it. Both product routes share the counter
 * ncall_ax_hb, whose zero value triggers the bosonic first-entry message.
 */
#include "heat_bath/product.hpp"

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

[[noreturn]] void refuse(const std::string& line) {
  report().blank();
  report().w(line);
  stop_run();
}

}  // namespace

void heat_bath_product(State& s, heom::HeatBathProduct& p, const double* x, double* y) {
  auto& rep = report();
  if (s.statmod.ncall_ax == 0) rep.w("calc_ax_tfqmr_omp: first entry");
  if (s.hbmod.ncall_ax_hb == 0) rep.w("calc_ax_hb_omp: first entry");
  ++s.statmod.ncall_ax;
  // A full product counts as nbath_hb block products, where calc_ax_hb_omp adds one: with nbath_hb
  // = 12 the counter goes from 0 to 12. The zero tests must precede both increments.
  s.hbmod.ncall_ax_hb += s.hbmod.nbath_hb;
  p.apply(x, y);
}

void calc_ax_hb_omp(State& s, int32_t b, int32_t dim0, const cplx* x, cplx* y) {
  auto& rep = report();
  const auto& hb = s.hbmod;
  if (hb.ncall_ax_hb == 0) rep.w("calc_ax_hb_omp: first entry");
  if (!hb.lhb) {
    rep.w("calc_ax_hb_omp: error! wrong entry ", hb.lhb);
    stop_run();
  }
  if (b < 1 || b > hb.nbath_hb) {
    rep.w("calc_ax_hb_omp: error! wrong analysis for ibath ");
    stop_run();
  }
  ++s.hbmod.ncall_ax_hb;
  if (dim0 != s.info1.nrho) {
    rep.blank();
    rep.w(" error! dim0 != nrho in calc_ax_hb_omp ", dim0, s.info1.nrho);
    stop_run();
  }
  const int32_t igs = s.flagflow.igroundsteady;
  if (igs != 0 && igs != 1) {
    rep.w("calc_ax_hb_omp: error! unknown igroundsteady ", igs);
    stop_run();
  }
  // Built afresh on each call, whereas heat_bath_product reuses the operator it is handed.
  heom::HeatBathProduct p(s, false);
  p.apply_block(b, x, y);
}

// lhb is not tested here, so call this only with the bath on; otherwise a sparse run would be
// refused too.
void check_heat_bath_modes(State& s, int32_t init, int32_t methodss) {
  if (s.jobinfo.lsparse)
    refuse("main: error! the heat bath (lhb = T) needs dense storage: the sparse products leave it out ");
  // The bath is part of the stationary solve only; a time evolution (or its
  // tape, init 6, refused where the tape is read) would run without it.
  const bool propagates = init == 0 || init == 1 || init == 4 || init == 5;
  if (propagates)
    refuse("main: error! the heat bath (lhb = T) is not in the time evolution: init = " + std::to_string(init) +
           " would propagate without it ");
  if (methodss == 0) refuse("main: error! BICG solver with lhb=T is not available ");
  if (methodss == 4) refuse("solve_jacobi: lhb=T or lhf=T not available. Abort...");
}

}  // namespace tirk
