/*
 * Writes each lead correlation function as a sum of exponential terms and fills the tables of
 * their exponents (cgama) and of their coefficients for the left and right action (cb and cd). All
 * data passes through State: build_expansion first has the poles, couplings and numbering built,
 * then the tables, and last reads the fields, checks and hands over. One of three fillers is
 * chosen by band shape, and they share one numbering of the terms: band terms first, then pole
 * terms, then frequency or fit terms. The finished tables must pass a finiteness check before
 * anything is derived from them or reported.
 */
#include "reservoir/expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "reservoir/corrcheck.hpp"
#include "reservoir/coupling.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/fieldgroups.hpp"
#include "reservoir/flux.hpp"
#include "reservoir/handover.hpp"
#include "reservoir/numbering.hpp"
#include "reservoir/poles.hpp"
#include "reservoir/psf.hpp"
#include "reservoir/specdens.hpp"

namespace tirk {

namespace {

// Powers of hbar as the coefficients use them.
constexpr double hb = hbar;
// The square and cube of hbar are written out as numbers, so they do not follow a change of hbar
// and must be changed with it.
constexpr double hb2 = 0.43324294216147713;
constexpr double hb3 = 0.28516567225249834;
constexpr double twopi = 2.0 * std::numbers::pi;
const cplx iu(0.0, 1.0);

// The Fermi function 1/(1 + e^z) without overflow for large Re z.
cplx fermi_exact(cplx z) {
  // Both forms are the same function, multiplied through by exp(-z) here. At z = 800 exp(z) would
  // overflow a double, while exp(-800) underflows to 0 and the result is a clean 0. For large
  // negative Re z the plain form tends to 1 without trouble.
  if (z.real() >= 15.0) {
    const cplx e = std::exp(-z);
    return e / (1.0 + e);
  }
  return 1.0 / (1.0 + std::exp(z));
}

// False means plain Matsubara terms. tables_lorentzian uses this to choose between the exact Fermi
// function and the approximated one, and fill_focc to refuse a frequency grid.
bool pole_scheme(const Jobinfo& jt) {
  return jt.pfdjob || jt.psdjob || jt.psdlor || jt.psdfff || jt.psfjob;
}

// Orbital indices of one table entry k: the pair (i, j), its transpose, and
// the indices at which the coupling enters cb and cd for sign isgn.
struct Orbitals {
  int i, j, k, kt, kb, kd;
};
// With offcor, k counts the pairs with i running fastest. For 3 orbitals, k = 6 gives i = 3, j = 2
// and the transpose kt = 2 + 3*2 = 8; sign 1 then has kb = 8 and kd = 6, sign 2 the reverse.
// Without offcor only diagonal entries exist and all the indices equal k.
Orbitals orbitals(const State& s, int k, int isgn) {
  Orbitals o{};
  o.k = k;
  if (s.bathcorr.offcor) {
    const int n = s.info1.norbs;
    o.i = (k - 1) % n + 1;
    o.j = (k - 1) / n + 1;
    o.kt = o.j + n * (o.i - 1);
  } else {
    o.i = o.j = k;
    o.kt = k;
  }
  o.kb = isgn == 1 ? o.kt : o.k;
  o.kd = isgn == 1 ? o.k : o.kt;
  return o;
}

// Tabulates the occupation factors that frequency_term reads, so it has to run before the fillers:
// f for sign 1 and 1 - f for sign 2, each at the grid point moved off the real axis by its own
// sign times yshift.
void fill_focc(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
    const double kt = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
    const double y = s.wgrids2.yshift[static_cast<size_t>(ialf - 1)];
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int kf = 1; kf <= i1.nfreq; ++kf) {
        const cplx z1 = cplx(m.wkln(kf), m.dpm(1) * y) / kt;
        const cplx z2 = cplx(m.wkln(kf), m.dpm(2) * y) / kt;
        m.focc(1, ialf, ispin, kf) = fermi_exact(z1);
        m.focc(2, ialf, ispin, kf) = 1.0 - fermi_exact(z2);
      }
  }
  const Jobinfo& jt = s.jobinfo;
  // The caller comes here only with nfreq > 0, so a pole scheme flag at this point means that both
  // were asked for, and the run stops.
  if (pole_scheme(jt)) {
    auto& rep = report();
    rep.w("evaluatepara: error! nfreq > 0 is not allowed with PFD or PSD scheme");
    rep.w("evaluatepara: nfreq  = ", i1.nfreq, " pfdjob = ", jt.pfdjob);
    rep.w("evaluatepara: psdjob = ", jt.psdjob, " psdlor = ", jt.psdlor);
    rep.w("evaluatepara: psdfff = ", jt.psdfff, " psfjob = ", jt.psfjob);
    stop_run();
  }
}

// A frequency term: the rest of the correlation function on the line
// shifted by yshift, as a quadrature over the grid.
void frequency_term(State& s, const Orbitals& o, int ispin, int icor, int ialf, int isgn, int kf) {
  Matmod& m = s.matmod;
  const double y = s.wgrids2.yshift[static_cast<size_t>(ialf - 1)];
  // The term decays at the rate y/hbar, the same for every grid point of the lead, and oscillates
  // at the grid frequency.
  m.cgama(o.k, ispin, icor, ialf, isgn) = cplx(-y, m.dpm(isgn) * m.wkln(kf)) / hb;
  const cplx sp = m.spectral(isgn, ialf, ispin, o.i, o.j, kf);
  const cplx f = m.focc(isgn, ialf, ispin, kf);
  // dkln is the quadrature weight of the grid point. cb takes focc and cd takes 1 - focc of the
  // same sign, so for sign 2, where focc holds 1 - f, cd gets f. The two coefficients add up to
  // dkln*sp/(2*pi*hbar^2).
  m.cb(o.k, ispin, icor, ialf, isgn) = m.dkln(kf) * sp * f / (twopi * hb2);
  m.cd(o.k, ispin, icor, ialf, isgn) = m.dkln(kf) * sp * (1.0 - f) / (twopi * hb2);
}

// A relative weight for the report, large for strong and slowly decaying terms: |cb| = 4 and
// |cgama| = 2 give 1. Both entries must be written before the call. The result is stored by pole
// number mm, while the coefficients are found by term number icor.
void set_dimpf(State& s, int k, int ispin, int mm, int icor, int ialf, int isgn) {
  Matmod& m = s.matmod;
  m.dimpf(k, ispin, mm, ialf, isgn) =
      std::sqrt(std::abs(m.cb(k, ispin, icor, ialf, isgn))) / std::abs(m.cgama(k, ispin, icor, ialf, isgn));
}

// Band made of Lorentzians (PSD poles only).
void tables_band_of_lorentzians(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  // Fills the couplings for all nleads leads, also when the leads are combined, because the sum
  // below needs each of them.
  zxip_band(s, m.nleads);
  // Combined leads act as one lead whose coupling is the sum, collected in lead 1; the loops below
  // then run over nalf = 1. Three leads of equal coupling give three times the value of one.
  if (m.lequileads)
    for (int ialf = 2; ialf <= m.nleads; ++ialf)
      for (int ispin = 1; ispin <= i1.nspin; ++ispin)
        for (int k = 1; k <= i1.norbsx; ++k) m.zxip(k, ispin, 1) += m.zxip(k, ispin, ialf);

  for (int isgn = 1; isgn <= i1.nsgn; ++isgn) {
    // The opposite sign: with nsgn = 2, sign 1 gives 2 and sign 2 gives 1. The right action cd of
    // a sign is the conjugate of the coefficient of that opposite sign.
    const int sb = i1.nsgn + 1 - isgn;
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int k = 1; k <= i1.norbsx; ++k) {
        const Orbitals o = orbitals(s, k, isgn);
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          const double t = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
          const cplx zxb = m.zxip(o.kb, ispin, ialf), zxd = m.zxip(o.kd, ispin, ialf);
          for (int icor = 1; icor <= i1.ncor; ++icor) {
            // The first ndrude terms correspond to the Lorentzians of the band one to one, so the
            // term number is also the band index.
            if (icor <= i1.ndrude) {
              const int b = icor;
              const double a = m.band_coef(b, ispin, ialf), w = m.band_width(b, ispin, ialf),
                           e = m.band_cent(b, ispin, ialf);
              // Band widths and centres are angular frequencies here, so the exponent needs no
              // division by hbar, and the Fermi argument below multiplies by hb before dividing by
              // kT.
              m.cgama(k, ispin, icor, ialf, isgn) = cplx(-w, m.dpm(isgn) * e);
              const cplx z = (hb / t) * cplx(m.dpm(isgn) * e, w);
              const cplx zbar = (hb / t) * cplx(m.dpm(sb) * e, w);
              m.cb(k, ispin, icor, ialf, isgn) = a * w * zxb * fermifunc(s, isgn, ialf, z) / hb;
              m.cd(k, ispin, icor, ialf, isgn) = std::conj(a * w * zxd * fermifunc(s, sb, ialf, zbar)) / hb;
            } else {
              const int mm = icor - i1.ndrude;
              const cplx c = m.cpcoef(mm), ps = m.cppole(mm, isgn), psb = m.cppole(mm, sb);
              // The pole is a pure number in units of kT; t*ps/hb turns it into an angular
              // frequency, the unit of the band parameters it is compared with below.
              m.cgama(k, ispin, icor, ialf, isgn) = iu * m.dpm(isgn) * t * ps / hb;
              const cplx ab = 2.0 * iu * c * t * zxb / hb2, ad = 2.0 * iu * c * t * zxd / hb2;
              cplx sumb(0.0, 0.0), sumd(0.0, 0.0);
              // One pole of the Fermi function meets all Lorentzians at once, so a pole term sums
              // over the bands instead of having one term per band. Each band counts with
              // a*w*w/(x*x + w*w): the full a at its centre, half of it at a real distance x = w.
              for (int b = 1; b <= m.nband; ++b) {
                const double a = m.band_coef(b, ispin, ialf), w = m.band_width(b, ispin, ialf),
                             e = m.band_cent(b, ispin, ialf);
                const cplx xb = t * ps / hb - e, xd = t * psb / hb - e;
                sumb += a * w * w * ab / (xb * xb + w * w);
                sumd += a * w * w * ad / (xd * xd + w * w);
              }
              m.cb(k, ispin, icor, ialf, isgn) = sumb;
              m.cd(k, ispin, icor, ialf, isgn) = std::conj(sumd);
              // The weight of the pole term for the report, as for the
              // other band shapes.
              set_dimpf(s, k, ispin, mm, icor, ialf, isgn);
            }
          }
        }
      }
  }
}

// Gaussian and sinc^2 bands: Matsubara poles with the residues of J(z),
// and frequency terms.
void tables_other_shapes(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Jobinfo& jt = s.jobinfo;
  // Only these two flags are refused here. With psfjob the run goes on and the pole terms are
  // Matsubara terms, as report_expansion says.
  if (jt.pfdjob) {
    report().w("evaluatepara: error! pfdjob for ispectral != 0 not available yet");
    stop_run();
  }
  if (jt.psdjob) {
    report().w("evaluatepara: error! psdjob for ispectral != 0 not available yet");
    stop_run();
  }
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn) {
    const int sb = i1.nsgn + 1 - isgn;
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int k = 1; k <= i1.norbsx; ++k) {
        const Orbitals o = orbitals(s, k, isgn);
        // The coupling enters cb with the orbital pair swapped for sign 1 and unswapped for sign
        // 2, the same rule as kb in orbitals(); cd takes the pair the other way round.
        const int a = isgn == 1 ? o.j : o.i, b = isgn == 1 ? o.i : o.j;
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          const double t = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
          // The loop starts after the band terms, so this filler writes nothing for icor up to
          // ndrude.
          for (int icor = i1.ndrude + 1; icor <= i1.ncor; ++icor) {
            if (icor <= i1.ndrude + i1.nmats) {
              const int mm = icor - i1.ndrude;
              const double w = m.dmatsu(mm, ialf);
              // A Matsubara term decays without oscillating, so the exponent is real and the same
              // for both signs. The sign only decides on which side of the real axis the spectral
              // density is taken below.
              m.cgama(k, ispin, icor, ialf, isgn) = -w / hb;
              const cplx jb = specdensfunc(s, ialf, ispin, a, b, cplx(0.0, m.dpm(isgn) * w));
              const cplx jd = specdensfunc(s, ialf, ispin, b, a, cplx(0.0, m.dpm(sb) * w));
              m.cb(k, ispin, icor, ialf, isgn) = -iu * t * jb / hb2;
              m.cd(k, ispin, icor, ialf, isgn) = std::conj(-iu * t * jd) / hb2;
              set_dimpf(s, k, ispin, mm, icor, ialf, isgn);
            } else {
              frequency_term(s, o, ispin, icor, ialf, isgn, icor - i1.ndrude - i1.nmats);
            }
          }
        }
      }
  }
}

// Lorentzian band: band term, pole terms of the chosen scheme, frequency,
// Lorentzian-fit and Fano-fit terms.
void tables_lorentzian(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  const Jobinfo& jt = s.jobinfo;
  const Pararead& pr = s.pararead;
  // Without a pole scheme the band term takes the exact Fermi function and the poles are Matsubara
  // frequencies. With one, the band term has to use fermifunc, so that it matches the approximated
  // function whose poles make up the other terms.
  const bool matsubara = !pole_scheme(jt);
  const bool fluxw = s.flux0.megaflux && (s.flux0.lafreq || s.flux0.lphifreq);
  // The reference temperature is asked for only with psfjob; the 1.0 is a placeholder that no
  // other branch reads.
  const double tpsf = jt.psfjob ? psf_tpsf(s) : 1.0;

  for (int isgn = 1; isgn <= i1.nsgn; ++isgn) {
    const int sb = i1.nsgn + 1 - isgn;
    const double dps = m.dpm(isgn), dpsb = m.dpm(sb);
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int k = 1; k <= i1.norbsx; ++k) {
        const Orbitals o = orbitals(s, k, isgn);
        for (int ialf = 1; ialf <= i1.nalf; ++ialf) {
          const double bw = pr.bandwidth[static_cast<size_t>(ialf - 1)];
          // The Fano fit brings its own temperature table, which then replaces the lead's kT in
          // the band and pole terms alike.
          const double t = jt.psdfff ? m.temfff(ialf) : pr.dinvbeta[static_cast<size_t>(ialf - 1)];
          // Centre and width are taken at kb for the left and at kd for the right action; with
          // offcor these can be two different entries.
          const double eb = m.dwp(o.kb, ispin, ialf), wb = m.gammap(o.kb, ispin, ialf);
          const double ed = m.dwp(o.kd, ispin, ialf), wd = m.gammap(o.kd, ispin, ialf);
          // Couplings of the left and right action.  With an energy-dependent
          // flux they are taken at the term's energy: that of its own sign
          // for cb, that of the other sign for cd (cd of sign s is the
          // conjugate coefficient of sign s').  zxip keeps the values of the
          // last term at its own sign.
          struct Pair {
            cplx b, d;
          };
          auto couplings = [&](bool energy_dependent, cplx zs, cplx zsb) -> Pair {
            if (!energy_dependent) return {m.zxip(o.kb, ispin, ialf), m.zxip(o.kd, ispin, ialf)};
            // Scale of the coupling, linewidth times bw squared over 2, with the linewidth of
            // orbital 1: 0.1 and bw = 2 give 0.2. The orbital dependence comes from crosscorr.
            const double f = pr.linewidth(ialf, 1) * bw * bw / 2.0;
            // Both k and its transpose are renewed before the return, because kb is one or the
            // other depending on the sign. The value for cd belongs to the other sign's energy, so
            // it is returned without being stored.
            m.zxip(o.k, ispin, ialf) = f * crosscorr(s, ialf, o.k, zs);
            m.zxip(o.kt, ispin, ialf) = f * crosscorr(s, ialf, o.kt, zs);
            return {m.zxip(o.kb, ispin, ialf), f * crosscorr(s, ialf, o.kd, zsb)};
          };
          for (int icor = 1; icor <= i1.ncor; ++icor) {
            // These are references into the tables, so each branch below writes its term directly,
            // and set_dimpf can read the finished values.
            cplx& cb = m.cb(k, ispin, icor, ialf, isgn);
            cplx& cd = m.cd(k, ispin, icor, ialf, isgn);
            cplx& cg = m.cgama(k, ispin, icor, ialf, isgn);
            if (icor <= i1.ndrude) {
              const double wk = m.gammap(k, ispin, ialf), ek = m.dwp(k, ispin, ialf);
              const auto [zxb, zxd] = couplings(fluxw, cplx(ek, dps * wk), cplx(ek, dpsb * wk));
              cg = cplx(-wk, dps * ek) / hb;
              // The argument is the Lorentzian's own complex energy over kT, with the centre's
              // sign following isgn for cb and the opposite sign for cd.
              const cplx zb = cplx(dps * eb, wb) / t, zd = cplx(dpsb * ed, wd) / t;
              const cplx fb = matsubara ? fermi_exact(zb) : fermifunc(s, isgn, ialf, zb);
              const cplx fd = matsubara ? fermi_exact(zd) : fermifunc(s, sb, ialf, zd);
              cb = fb * zxb / (wb * hb2);
              cd = std::conj(fd * zxd / wd) / hb2;
              if (jt.psdfff)
                for (int n = 1; n <= m.nfff; ++n) {
                  // The band term also takes up the share of each Fano term of the Fermi function
                  // at the Lorentzian's pole; the separate Fano terms further down carry the rest.
                  cb += iu * m.bfff(n) * m.dfff(n, ispin, ialf, isgn) * zxb / hb3;
                  cd += std::conj(iu * m.bfff(n) * m.dfff(n, ispin, ialf, sb) * zxd) / hb3;
                }
            } else if (icor <= i1.ndrude + i1.nmats) {
              const int mm = icor - i1.ndrude;
              if (jt.psfjob) {
                // Poles and exponents are tabulated for the temperature tpsf and scaled linearly
                // to the lead's: at kT = 2*tpsf both the rate and the coefficient double.
                const double r = t / tpsf;
                const cplx c = m.cpcoef(mm);
                const cplx zxb = m.zxip(o.kb, ispin, ialf), zxd = m.zxip(o.kd, ispin, ialf);
                cg = r * m.cppole(mm, isgn);
                // Dividing by bw*bw/2 takes out the factor that the coupling carries (f in
                // couplings above), so the band shape plays no part in this term.
                cb = 2.0 * r * c * zxb / (bw * bw);
                cd = std::conj(2.0 * r * c * zxd / (bw * bw));
              } else if (!matsubara) {
                const cplx c = m.cpcoef(mm), ps = m.cppole(mm, isgn), psb = m.cppole(mm, sb);
                // With psdfff the pole terms are given the stored couplings even when the flux
                // depends on energy.
                const auto [zxb, zxd] = couplings(fluxw && !jt.psdfff, t * ps, t * psb);
                cg = iu * dps * t * ps / hb;
                const cplx xb = t * ps - eb, xd = t * psb - ed;
                // Residue c of the pole times the Lorentzian at the pole's energy. It grows
                // without limit as t*ps nears eb plus or minus i*wb, where a pole of the Fermi
                // function meets the pole of the band.
                cb = 2.0 * iu * c * t * zxb / (xb * xb + wb * wb) / hb2;
                cd = std::conj(2.0 * iu * c * t * zxd / (xd * xd + wd * wd)) / hb2;
              } else {
                const double w = m.dmatsu(mm, ialf);
                const auto [zxb, zxd] = couplings(fluxw, cplx(0.0, dps * w), cplx(0.0, dpsb * w));
                cg = -w / hb;
                const cplx xb = cplx(-eb, dps * w), xd = cplx(-ed, dpsb * w);
                // The same expression as for the other poles, with c = -1 and the pole t*ps at
                // plus or minus i times the Matsubara frequency.
                cb = -2.0 * iu * t * zxb / (xb * xb + wb * wb) / hb2;
                cd = std::conj(-2.0 * iu * t * zxd / (xd * xd + wd * wd)) / hb2;
              }
              set_dimpf(s, k, ispin, mm, icor, ialf, isgn);
            } else {
              // What is left after the band and pole terms is of one kind per run: frequency terms
              // if there is a grid, else Lorentzian-fit terms, else Fano terms. l numbers them
              // from 1.
              const int l = icor - i1.ndrude - i1.nmats;
              if (i1.nfreq > 0) {
                frequency_term(s, o, ispin, icor, ialf, isgn, l);
              } else if (i1.nlor > 0) {
                const double lw = m.dlor_width(l, ialf), lc = m.dlor_cent(l, ialf);
                const auto [zxb, zxd] = couplings(fluxw, cplx(lc, dps * lw), cplx(lc, dpsb * lw));
                const cplx tb = m.dlor_coef(l, ialf) * zxb / lw, td = m.dlor_coef(l, ialf) * zxd / lw;
                cg = cplx(-lw, dps * lc) / hb;
                // The fitted remainder enters the two signs with opposite sign, and cd with the
                // opposite sign of cb, as f and 1 - f deviate by equal and opposite amounts.
                cb = (isgn == 1 ? tb : -tb) / hb2;
                cd = (isgn == 1 ? -td : td) / hb2;
              } else {
                // A Fano term is a pair, n and the chain position mp, flattened into the single
                // number l. fano_chain_weights uses the same mfff1d to find the position again.
                const int n = m.nfff1d(l), mp = m.mfff1d(l);
                const cplx zxb = m.zxip(o.kb, ispin, ialf), zxd = m.zxip(o.kd, ispin, ialf);
                cg = -m.gfff(l, ialf);
                cb = iu * m.bfff(n) * zxb * m.cfff(mp, n, ispin, ialf, isgn) / hb3;
                cd = std::conj(iu * m.bfff(n) * zxd * m.cfff(mp, n, ispin, ialf, sb)) / hb3;
              }
            }
          }
        }
      }
  }
}

}  // namespace

// Weights that tie a Fano term with a power of t to the term before it,
// printed with the table of cb and gama under the given heading.
void fano_chain_weights(State& s, const char* heading) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  auto& rep = report();
  // Terms that get no weight below, the band and pole terms and the first term of each chain, must
  // read as zero.
  m.ctheta.fill(cplx(0.0, 0.0));
  // If no chain has a second term, these starting values are what gets printed: 0 as the maximum
  // and 1e20 as the minimum.
  double vmax = 0.0, vmin = 1e20;
  rep.blank();
  rep.w(heading);
  int row = 0;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int ialf = 1; ialf <= i1.nalf; ++ialf)
        for (int icor = 1; icor <= i1.ncor; ++icor) {
          cplx r(0.0, 0.0);
          for (int k = 1; k <= i1.norbsx; ++k) {
            const cplx b = m.cb(k, ispin, icor, ialf, isgn), g = m.cgama(k, ispin, icor, ialf, isgn);
            rep.f("(I4, 1x, 4(f14.6, 1x))", ++row, b.real(), b.imag(), g.real(), g.imag());
            // The ratio to the preceding term comes from the first orbital entry where it is
            // usable, and that one ratio serves all entries. The tests keep a found ratio from
            // being replaced, avoid division by a vanishing coefficient and keep icor - 1 at 1 or
            // above.
            if (icor >= 2 && std::abs(r) < 1e-12 && std::abs(m.cb(k, ispin, icor - 1, ialf, isgn)) > 1e-12)
              r = b / m.cb(k, ispin, icor - 1, ialf, isgn);
          }
          if (icor > i1.ndrude + i1.nmats) {
            const int mp = m.mfff1d(icor - i1.ndrude - i1.nmats);
            // Position 1 starts a chain and has no predecessor in it. For later positions the term
            // before in icor must be the one with the next lower power; mp = 3 with a ratio of 0.5
            // gives the weight 2*0.5 = 1.
            if (mp != 1) {
              m.ctheta(ispin, icor, ialf, isgn) = static_cast<double>(mp - 1) * r;
              const double a = std::abs(m.ctheta(ispin, icor, ialf, isgn));
              vmax = std::max(vmax, a);
              vmin = std::min(vmin, a);
            }
          }
        }
  rep.blank();
  rep.w("evaluatepara: max(ctheta) = ", vmax);
  rep.w("evaluatepara: min(ctheta) = ", vmin);
  rep.flush();
}

namespace {

void report_expansion(const State& s) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const Jobinfo& jt = s.jobinfo;
  auto& rep = report();
  if (pole_scheme(jt)) {
    rep.blank();
    if (jt.pfdjob)
      rep.w("evaluatepara: fermi function is approximated by PFD expansion ");
    else if (jt.psdjob)
      rep.w("evaluatepara: fermi function is approximated by PSD expansion ");
    else if (jt.psdlor)
      rep.w("evaluatepara: fermi function is approximated by PSD_LOR expansion ");
    else if (jt.psdfff)
      rep.w("evaluatepara: fermi function is approximated by PSD_FFF expansion ");
    else if (m.ispectral == 0)
      rep.w("evaluatepara: fermi function is approximated by PSF expansion ");
    else  // the table only orders the memory; the pole terms are Matsubara terms
      rep.w("evaluatepara: fermi function is approximated by Matsubara expansion ");
    rep.flush();
  }
  rep.blank();
  rep.w(" Matsubara/Pade/Prony parameters ");
  rep.flush();

  // The entry shown; its indices are only checked when the correlation
  // check runs, so an entry outside the tables is not shown.
  const int k = s.bathcorr.offcor ? m.chkorbs + (m.chkorbsp - 1) * i1.norbs : m.chkorbs;
  // k is computed beforehand but used only when every index lies within its range, so an entry
  // outside prints nothing and does not stop the run.
  const bool inside = m.chksgn >= 1 && m.chksgn <= i1.nsgn && m.chkalf >= 1 && m.chkalf <= i1.nalf &&
                      m.chkspin >= 1 && m.chkspin <= i1.nspin && m.chkorbs >= 1 &&
                      m.chkorbs <= i1.norbs && m.chkorbsp >= 1 && m.chkorbsp <= i1.norbs;
  if (inside && i1.nmats >= 1) {
    // The sum turns the weights into percentages: weights of 1 and 3 are shown as 25 and 75.
    double sum = 0.0;
    for (int mm = 1; mm <= i1.nmats; ++mm) sum += m.dimpf(k, m.chkspin, mm, m.chkalf, m.chksgn);
    rep.blank();
    rep.f("(' isgn=', I2, 1x, ' nalf=', I2, 1x, ' iorbs=', I2, 1x, ' ispin=', I2)", m.chksgn, m.chkalf, k,
          m.chkspin);
    for (int mm = 1; mm <= i1.nmats; ++mm) {
      const int icor = i1.ndrude + mm;
      const cplx b = m.cb(k, m.chkspin, icor, m.chkalf, m.chksgn);
      // The factor hb shows the exponent as an energy, while the table keeps an angular frequency.
      const cplx g = hb * m.cgama(k, m.chkspin, icor, m.chkalf, m.chksgn);
      rep.f("(' mats=', I4, 2x, ' cb', 2(1x, f10.4), ' cgamma', 2(1x, f10.4), ' impact %', f8.3)", mm,
            b.real(), b.imag(), g.real(), g.imag(),
            // A lead without coupling leaves every weight zero: no impact.
            sum == 0.0 ? 0.0 : 100.0 * m.dimpf(k, m.chkspin, mm, m.chkalf, m.chksgn) / sum);
    }
  }
  if (inside && i1.nfreq > 0) {
    rep.blank();
    rep.w(" Frequency parameters: cb, cd, cgamma ");
    for (int kf = 1; kf <= i1.nfreq; ++kf) {
      const int icor = i1.ndrude + i1.nmats + kf;
      rep.f("(I4, 1x, ' cb', 2(2x, f14.8), ' cd', 2(2x, f14.8), ' cgamma', 2(2x, f14.8))", kf,
            m.cb(k, m.chkspin, icor, m.chkalf, m.chksgn), m.cd(k, m.chkspin, icor, m.chkalf, m.chksgn),
            hb * m.cgama(k, m.chkspin, icor, m.chkalf, m.chksgn));
    }
  }
  rep.flush();
}

bool finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

// Stops at the first entry with an infinite or NaN part in cb, cd or cgama, and prints its indices
// and all three values. It covers every term, whichever filler wrote it.
void check_expansion_finite(const State& s) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  for (int isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int ialf = 1; ialf <= i1.nalf; ++ialf)
      for (int icor = 1; icor <= i1.ncor; ++icor)
        for (int ispin = 1; ispin <= i1.nspin; ++ispin)
          for (int k = 1; k <= i1.norbsx; ++k) {
            const cplx b = m.cb(k, ispin, icor, ialf, isgn), d = m.cd(k, ispin, icor, ialf, isgn),
                       g = m.cgama(k, ispin, icor, ialf, isgn);
            if (finite(b) && finite(d) && finite(g)) continue;
            auto& rep = report();
            rep.blank();
            rep.w("evaluatepara: error! expansion coefficient is not finite ");
            rep.w("evaluatepara: isgn, ialf, icor, ispin, iorbs = ", isgn, ialf, icor, ispin, k);
            rep.w("evaluatepara: cb, cd, cgama = ", b, d, g);
            // the residues of a Gaussian or sinc^2 band overflow at far poles
            if (m.ispectral != 0) rep.w("evaluatepara: " + expansion_advice(s));
            stop_run();
          }
}

void build_expansion_tables(State& s) {
  const Info1& i1 = s.info1;
  Matmod& m = s.matmod;
  // The occupations come first because the frequency terms of the fillers read them. A band of
  // Lorentzians takes precedence over ispectral, which is looked at only without lband.
  if (i1.nfreq > 0) fill_focc(s);
  if (m.lband)
    tables_band_of_lorentzians(s);
  else if (m.ispectral != 0)
    tables_other_shapes(s);
  else
    tables_lorentzian(s);
  // The check comes before the chain weights and the copy, so that neither is made from infinite
  // or NaN coefficients.
  check_expansion_finite(s);
  if (s.jobinfo.psdfff) fano_chain_weights(s, "evaluatepara: print cb and gama ");
  copy_cgamma(s);
  report_expansion(s);
}

// The order matters: the tables read the poles and couplings from the state, so those are built
// first. read_energy_shifts divides the static shifts by hbar in place, so whatever needs them in
// deck units has to run before it, and it may be called only once. Check and handover come last,
// when tables and fields are complete.
void build_expansion(State& s, int32_t /*init*/) {
  build_pole_scheme(s);
  build_couplings(s);
  build_memory_order(s);
  build_operator_tables(s);
  build_drawer_tables(s);
  build_expansion_tables(s);
  read_energy_shifts(s);
  read_field_groups(s);
  check_expansion(s);
  handover_expansion(s);
}

}  // namespace tirk
