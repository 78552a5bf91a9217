/*
 * Evaluates one element of a lead's 2x2 coupling matrix from the settings in flux0, which
 * read_flux0 fills beforehand. Amplitude and phase are worked out first and combined in the final
 * switch, so an unknown natype or nphitype in use stops the run even for the diagonal elements,
 * which are 1.
 */
#include "reservoir/flux.hpp"

#include <cmath>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

cplx crosscorr(const State& s, int32_t ialf, int32_t k, cplx w) {
  auto& rep = report();
  if (!s.flux0.megaflux) {
    rep.blank();
    rep.w(" error! wrong entry for crosscorr! ");
    stop_run();
  }
  const double amp = ialf == 1 ? s.flux0.aoffl : s.flux0.aoffr;
  const double phi = ialf == 1 ? s.flux0.phioffl : s.flux0.phioffr;

  // Amplitude: constant, or a Gaussian in the (complex) energy.
  cplx a(amp, 0.0);
  if (s.flux0.lafreq) {
    if (s.flux0.natype != 1) {
      rep.blank();
      rep.w(" error! unknown natype used ", s.flux0.natype);
      stop_run();
    }
    const cplx u = (w - s.flux0.aomega) / s.flux0.anu;
    // Uses the complex square of u, not its modulus, so the Gaussian continues analytically off
    // the real axis.
    a = amp * std::exp(-u * u);
  }

  // Phase: constant, or replaced by a function of the energy.
  cplx q(phi, 0.0);
  if (s.flux0.lphifreq) {
    const double phinu = s.flux0.phinu, phiomega = s.flux0.phiomega;
    if (s.flux0.nphitype == 1) {
      q = (w - phiomega) / phinu;
    } else if (s.flux0.nphitype == 2) {
      if (s.jobinfo.mfdjob) {
        const double yshift = s.wgrids2.yshift[static_cast<size_t>(ialf - 1)];
        // The phase below has poles at w = +-i*phinu; a shift of 0.999 phinu or more would reach
        // or pass them.
        if (std::abs(yshift / phinu) >= 0.999) {
          rep.w(" error! in <crosscorr> ");
          rep.w(" additional poles should be accounted for ", phinu, yshift);
          stop_run();
        }
      }
      const cplx u = w / phinu;
      const cplx d = 1.0 + u * u;
      q = phiomega / (d * d);
    } else {
      rep.blank();
      rep.w(" error! unknown nphitype used ", s.flux0.nphitype);
      stop_run();
    }
  }

  const cplx iu(0.0, 1.0);
  switch (k) {
    case 1:
    case 4:
      return cplx(1.0, 0.0);
    case 2:
      // For complex w, q is complex too, so elements 2 and 3 are not conjugates.
      return a * std::exp(-iu * q);
    case 3:
      return a * std::exp(iu * q);
    default:
      rep.blank();
      rep.w(" error! wrong iorbs in crosscorr ", k);
      stop_run();
  }
}

}  // namespace tirk
