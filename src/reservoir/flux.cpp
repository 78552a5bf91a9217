#include "reservoir/flux.hpp"

#include <cmath>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

cplx crosscorr(const State& s, int32_t ialf, int32_t k, cplx w) {
  auto& rep = report();
  if (!s.bathcorr1.megaflux) {
    rep.blank();
    rep.w(" error! wrong entry for crosscorr! ");
    stop_run();
  }
  const double amp = ialf == 1 ? s.bathcorr2.aoffl : s.bathcorr2.aoffr;
  const double phi = ialf == 1 ? s.bathcorr2.phioffl : s.bathcorr2.phioffr;

  // Amplitude: constant, or a Gaussian in the (complex) energy.
  cplx a(amp, 0.0);
  if (s.bathcorr1.lafreq) {
    if (s.bathcorr3.natype != 1) {
      rep.blank();
      rep.w(" error! unknown natype used ", s.bathcorr3.natype);
      stop_run();
    }
    const cplx u = (w - s.bathcorr4.aomega) / s.bathcorr4.anu;
    a = amp * std::exp(-u * u);
  }

  // Phase: constant, or replaced by a function of the energy.
  cplx q(phi, 0.0);
  if (s.bathcorr1.lphifreq) {
    const double phinu = s.bathcorr5.phinu, phiomega = s.bathcorr5.phiomega;
    if (s.bathcorr3.nphitype == 1) {
      q = (w - phiomega) / phinu;
    } else if (s.bathcorr3.nphitype == 2) {
      if (s.jobtype.mfdjob) {
        const double yshift = s.wgrids2.yshift[static_cast<size_t>(ialf - 1)];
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
      rep.w(" error! unknown nphitype used ", s.bathcorr3.nphitype);
      stop_run();
    }
  }

  const cplx iu(0.0, 1.0);
  switch (k) {
    case 1:
    case 4:
      return cplx(1.0, 0.0);
    case 2:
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
