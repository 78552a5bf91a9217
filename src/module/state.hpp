// The shared state of one tirk run: named groups of arrays and fixed records
// of scalars.  The main program owns one State and passes it by reference to
// every routine; a test builds a fresh one with `State s;`.
//
// Conventions: arrays are 1-based and column-major (Array<T,R>); "logical"
// words are bool in memory; integer widths as declared (int32_t, int64_t,
// int8_t).  A deck group's struct holds its defaults in its member
// initialisers and its reader resets it before the read; the older records
// start zero (false) and their readers assign the defaults.  Dimension
// comments give the extents in index order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/array.hpp"
#include "base/omp_env.hpp"
#include "io/deck.hpp"

namespace tirk {

namespace heom {
class Operator;
}

// Capacities of the fixed per-lead records.
inline constexpr int maxalf = 6;
inline constexpr int maxorbs = 4;
inline constexpr int maxspin = 2;
inline constexpr int maxmats = 1200;
// hbar in meV*ps (equally eV*fs): every deck energy is divided by it.
inline constexpr double hbar = 0.658211928;
// Particle current (per ps) to pA.
inline constexpr double current_unit = 160217.7;

using I1 = Array<int32_t, 1>;
using I2 = Array<int32_t, 2>;
using I3 = Array<int32_t, 3>;
using I6 = Array<int32_t, 6>;
using L1 = Array<int64_t, 1>;
using B1 = Array<int8_t, 1>;
using D1 = Array<double, 1>;
using D2 = Array<double, 2>;
using D3 = Array<double, 3>;
using D4 = Array<double, 4>;
using D5 = Array<double, 5>;
using D6 = Array<double, 6>;
using Z1 = Array<cplx, 1>;
using Z2 = Array<cplx, 2>;
using Z3 = Array<cplx, 3>;
using Z4 = Array<cplx, 4>;
using Z5 = Array<cplx, 5>;
using Z6 = Array<cplx, 6>;

// ---------------------------------------------------------------- deck groups
// One struct per deck group, its fields named as the keys and its defaults in
// the member initialisers; the group's reader resets it before the read, so
// the struct holds the defaults of an absent group.

// Group jobinfo: the pole scheme and the switches of the hierarchy.
struct Jobinfo {
  bool mfdjob = false, pfdjob = false, psdjob = true, psdlor = false, psdfff = false,
       psfjob = false, lscale = false, lsdraw = true, lsparse = false, ltrun_der = false,
       lsimple = false, lwalf = true, lscreen = false, lanahs = true, lspdhs = false;
  int32_t itype_fff = 1, itype_psf = 1;
};
// Group adiabatic: the adiabatic elimination of the fast modes (dgama_slow
// in internal units once read; ncor_fast may be set by the set-up).
struct Adiabatic {
  bool lad = false, lad_fast = true, lset_fast = true, lscba_ad = true, lcop_ad = true,
       ltd2st = false, lcheck_ad = false;
  int32_t ntier_ad = 1, idegen_fast = 1, ndegen_fast = 2, ncor_fast = 0;
  double dgama_slow = 0.2, dratio_fast = 0.9;
};
// Group guess0: the start of the stationary solve (grandom's default
// follows the solver and the filter; its reader sets it).
struct Guess0 {
  bool grandom = false, lhseig = false, lhsdeg = true, lbzman = true;
  int32_t iguess = 0, nhseig = 1;
  double toldeg = 1e-3;
};
// Group omitado: screening of the ADOs presumed small.
struct Omitado {
  bool lomit = false;
  double dfact_omit = 4e-6;
};
// Group method: the stationary solver.
struct Method {
  int32_t methodss = 2;
};
// Group converge: the stationary solvers' iteration limit and criterion.
struct Converge {
  int32_t maxit0 = 10000;
  double crit = 1e-8;
  bool ltrend = false;
};
// Group debug: checks of the ADOs and of the operator products, and whether
// the operator and Hamiltonian files are written.
struct Debug {
  bool lchkado = false;
  int32_t itierchk = 2;
  int64_t inumchk = 0;
  bool lchkmm = false;
  int32_t idiffchk = 5;
  bool lchksame = false, lchkbig = false;
  double dchkbig = 1e-5;
  int32_t nchkcount = 2, nchklong = 2;
  bool lchksparse = false, lchkdos = false, lchkbigado = false, loutput = true;
};
// Group flux0: magnetic-flux phases of the lead couplings.
struct Flux0 {
  bool megaflux = false;
  double aoffl = 1.0, aoffr = 1.0, phioffl = 0.0, phioffr = 0.0;
  bool lafreq = false, lphifreq = false;
  int32_t natype = 1, nphitype = 1;
  double anu = 1e10, aomega = 0.0, atheta = 0.0, phinu = 1e10, phiomega = 0.0;
};
// Group wgrids: the frequency grid of the spectral functions (the window
// wmin..wmax and the Fermi window follow the leads; the reader sets them).
struct Wgrids {
  int32_t nwfermi = 1, nwocc = 1, nwvir = 1, ifmval = 0, irange = 1;
  double wmin = 0, wmax = 0, wfermid = 0, wfermiu = 0, dfmval = 0.999, wrange = 0.1, ebreak = 0.0;
};
// Group pcontour: the contour plot of the poles.
struct Pcontour {
  bool lpcontour = false;
  int32_t nxpmin = -200, nxpmax = 200, nypmin = -50, nypmax = 50;
  double tour = 1.0, dpgrid = 0.5;
};
// Group dos: the correlation functions at the end of the run.
struct Dos {
  bool ldos = false;
  int32_t iorbs_dos = 1, ispin_dos = 1;
  double dt_dos = 0.02, tmax_dos = 100.0;
  bool ljw_dos = true, lfreq_dos = true, lread_dos = true;
  double freq_dos = 0.0;
  int32_t maxit_dos = 10000;
  double crit_dos = 1e-6;
};
// Group resumedos: checkpoints of the correlation functions' time mode.
struct Resumedos {
  bool lresume_cf = true;
  int32_t icont_cf = 0, nresume_cf = 50;
};

// ---------------------------------------------------------------- records

struct Info1 {
  int32_t ntier = 0, ndrawer = 0, ncor1 = 0, ncor2 = 0, norbsx = 0, nalf = 0, nsgn = 0, nmats = 0,
          ncor = 0, norbs = 0, nspin = 0, nrho = 0, nopr = 0, nsopr = 0, ndrude = 0, nfreq = 0,
          nlor = 0;
};
struct Info2 {
  double tmax = 0, dt = 0, mem_general = 0, mem_rk4 = 0, mem_bicg = 0, mem_tfqmr = 0,
         mem_corrfun = 0, mem_hb = 0, mem_jacobi = 0;
};
struct Info3 {
  int64_t nunk = 0, lindex = 0, ncoef = 0, ncomb = 0, loprtable = 0, lioprindex = 0;
};
struct Info4 {
  int32_t nams = 0, nlams = 0;
};
struct Flagflow {
  int32_t igroundsteady = 0, itdprop = 0;
};
// The Matsubara scheme is in use (no other pole scheme is): set with the
// job switches, never a key.
struct Jobtype {
  bool msdjob = false;
};
// The adiabatic set-up's counts: tiers of the whole hierarchy, slow modes.
struct Adiabatic1 {
  int32_t ncor_slow = 0, ntot = 0;
};
// Group project: projection onto a window of system eigenstates (nprojf
// defaults to nrho: its reader sets it; lprams is cleared without lproj).
struct Project {
  bool lproj = false, lprocc = false;
  int32_t nproji = 1, nprojf = 0, nprocc = 1;
  bool lprams = true;
};
// The projector as the set-up built it: in the eigenbasis of H (lcproj), and
// whether the projected Hamiltonian is in use (lprojh).
struct Projector {
  bool lcproj = false, lprojh = false;
};
// The initial state was read from a file (set by the initial-state logic).
struct Rand0 {
  bool lreadi = false;
};
// Largest coupling coefficient of the expansion, for the screening of lomit.
struct Omitado1 {
  double cbmax = 0;
};
// Group filter: the filtering of the ADOs presumed small.
struct Filter {
  bool lfilter = false;
  int32_t nfilter = 10, nfilter_count = 2, nfilter_long = 3;
};
// Group resume: continuing a time evolution, and how often its tape is written.
struct Resume {
  bool lresume = true;
  int32_t icont = 0, nresume = 500;
};
// Group units: the units of the input and output values.
struct Units {
  int32_t funits = 1, runits = 0;
};
// Group perturb: the stationary-state perturbation job.
struct Perturb {
  bool lssp = false;
  int32_t nstep_ssp = 0;
};
// Group inifield: a field on the dot before the time evolution.
struct Inifield {
  bool lfld = false;
};
// Group bathcorr: correlations between the orbitals and the spins of the leads.
struct Bathcorr {
  bool offcor = false, lspcor = false;
};
// Group coupling: lead couplings read from files.
struct Coupling {
  bool readcp = false, readmat = false, lrcmplx = false;
};
// Group ddots: the double-dot model.
struct Ddots {
  bool doubledot = false;
};
// Points of the frequency grid built from group wgrids.
struct Wgrids0 {
  int32_t nwgrid = 0;
};
// Energy shift of each lead's spectral function.
struct Wgrids2 {
  std::array<double, maxalf> yshift{};
};

// Lead parameters of the deck head, fixed capacity, first index the lead.
// Only the first nalf leads, norbs orbitals and nspin spins carry data.
struct Pararead {
  std::array<double, maxalf> bandwidth{};
  std::array<double, maxalf * maxorbs> linewidth_{};  // (6, 4)
  std::array<double, maxalf * maxspin> bcenter_{};    // (6, 2)
  std::array<double, maxalf> dinvbeta{};
  std::array<double, maxalf * maxspin> engyshift_{};  // (6, 2)
  std::array<double, maxalf> tkelvin{};

  double& linewidth(int ialf, int iorbs) { return linewidth_[(ialf - 1) + maxalf * (iorbs - 1)]; }
  double linewidth(int ialf, int iorbs) const { return linewidth_[(ialf - 1) + maxalf * (iorbs - 1)]; }
  double& bcenter(int ialf, int ispin) { return bcenter_[(ialf - 1) + maxalf * (ispin - 1)]; }
  double bcenter(int ialf, int ispin) const { return bcenter_[(ialf - 1) + maxalf * (ispin - 1)]; }
  double& engyshift(int ialf, int ispin) { return engyshift_[(ialf - 1) + maxalf * (ispin - 1)]; }
  double engyshift(int ialf, int ispin) const { return engyshift_[(ialf - 1) + maxalf * (ispin - 1)]; }
};

struct Eparat {
  bool fixdot = false;
};
struct Eparas {
  double eup0 = 0, edown0 = 0, uu0 = 0, tkondo = 0;
};
// Parameters of the fixed small impurity models; the model builder owns the
// field list.
struct Engyqd {
  std::array<double, 64> p{};
};
// Group thermo: the thermopower of the stationary report.
struct Thermo {
  bool thermopower = false;
};
// Call counters of the Hamiltonian builder and of its time-dependent part,
// and whether the Hubbard parameters have been converted to internal units.
struct Hscount {
  int32_t itimes = 0, itimes_dhs = 0;
  bool lhub_done = false;
};

// ---------------------------------------------------------------- matmod

struct MatmodArrays {
  // Drawer maps (ndrawer)
  I1 ilead, morbs, mspin, mpm, mcor, mopr, msopr, mdrude, mmats, mfreq, mnfff, mmfff, iredex,
      indexdraw;
  D1 dipm;
  Z1 cgamma;
  // Operator maps (nopr)
  I1 jpm, jalf, jorbs, jspin, jredex, jomit;
  // Term tables (ncor)
  I1 kmats, kpmats;
  D1 dmemexp;
  D1 dpm;  // (nsgn)
  // Expansion coefficients
  Z5 cb, cd, cgama;     // (norbsx, nspin, ncor, nalf, nsgn)
  D5 dimpf;             // (norbsx, nspin, nmats, nalf, nsgn)
  D5 dbsqrt, dbinvsqrt; // (norbs, nspin, ncor, nalf, nsgn)
  Z4 ctheta;            // (nspin, ncor, nalf, nsgn)
  // Pole tables
  Z1 cpeigv, cpcoef;  // (nmats)
  Z2 cppole;          // (nmats, nsgn)
  D2 dmatsu;          // (nmats, nalf)
  D1 dbeta;           // (nalf)
  // Lead couplings
  D3 dwp, gammap, dxip;  // (norbsx, nspin, nleads)
  Z3 zxip;
  Z4 zlwmat;   // (norbs, norbs, nspin, nleads)
  D2 dlwidth;  // (norbs, nspin)
  D3 dlw_sp;   // (norbs, nspin, nalf)
  // Lead bands (nband, nspin, nalf)
  D3 band_coef, band_cent, band_width;
  // Lead energy shifts
  D2 amps, amps_dc, omegas, tchar;  // (nleads, nspin)
  D2 eleadinfty, eleadtime;         // (nalf, nspin)
  D2 deltav_amps;                   // (nalf, nspin)
  // Frequency grid
  D1 wl0, wl1;    // (nwgrid)
  D1 wkln, dkln;  // (nfreq)
  Z6 spectral;    // (nsgn, nalf, nspin, norbs, norbs, nfreq)
  Z4 focc;        // (nsgn, nalf, nspin, nfreq)
  // Lorentzian fit (nlor, nalf)
  D2 dlor_coef, dlor_cent, dlor_width;
  // Fano fit
  I1 mpfff;           // (nfff)
  I1 nfff1d, mfff1d;  // (numfff)
  D2 afff;            // (nfff, nalf)
  D1 bfff;            // (nfff)
  D1 temfff;          // (nalf)
  D2 gfff;            // (numfff, nalf)
  Z5 cfff, thefff;    // (npwfff, nfff, nspin, nalf, nsgn)
  Z4 dfff;            // (nfff, nspin, nalf, nsgn)
  // Index table
  I1 indextable;  // (lindex)
  I1 oprtable;    // (loprtable)
  L1 ifirst, ilast, nfirst, nlast, ioprfirst, ioprlast, noprfirst, noprlast;  // (ntot)
  I1 filtertable;                                                            // (nunk)
  // Coupling table
  L1 index_coef_ref;                     // (nunk)
  L1 indexcoef;                          // (ncoef)
  B1 itypecoef, ifactfcoef, ifactrcoef;  // (ncoef)
  L1 ioprindex;                          // (lioprindex)
  L1 ioprref;                            // (nunk)
  // ADO 1's couplings: the tier-2 ADO that holds drawer d alone (0: none,
  // the drawer is screened or filtered out; negative: held as the conjugate
  // of the other sign's drawer), (ndrawer)
  L1 ado1_partner;
  // Fermionic operators
  D2 ams;            // (nrho, nrho)
  D4 amsall, amsori; // (nrho, nrho, norbs, nspin)
  Z4 zamsall, znms;  // (nrho, nrho, norbs, nspin)
  // Operator coordinate tables (nams, norbs, nspin)
  I3 rowams, colams, sgnams;
  D3 valams;
  // Projected operator tables
  I2 nnz_ams;           // (norbs, nspin)
  I3 row_ams, col_ams;  // (n, norbs, nspin)
  Z3 cval_ams;
  // Observables
  D2 jt;      // (nalf, nspin)
  D1 jleads;  // (nalf)
  D2 pocc;    // (norbs, nspin)
  // Hamiltonian and reduced density matrix (nrho, nrho)
  Z2 hs, dhs, rhosys;
  // Dense ADO store
  Z3 rho;      // (nrho, nrho, nunk)
  D1 rhodiag;  // (nrho)
  Z3 rsdm;     // (norbs, norbs, nspin)
  Z3 rho0, rhotmp, rhorhs;
  // Spin operators
  Z4 sopr;   // (nrho, nrho, 3, norbs)
  Z3 pauli;  // (2, 2, 3)
  D2 sdot;   // (3, norbs)
  D2 dbf3d;  // (3, norbs)
  // Projector
  Z2 cproj, cproj_bar;
  I1 istate_proj;  // (nstate_proj)
  // Liouvillian eigen-data
  Z2 zmatder;  // (nrho^2, nrho^2)
  D1 dvalder;
  Z2 zmatjac;  // (nrho^2, nnzjac)
  D1 dvaljac;
  Z3 zmatder_cf;  // (2 nrho^2, 2 nrho^2, nsgn)
  D2 dvalder_cf;
  // Adiabatic mode
  I1 ns2f, ms2f, mslow;  // (ndrawer)
  I1 icor_slow, icor_fast;
  D1 dgama_drawer;
  I3 npermu;       // (ntier, ntier!, ntier)
  I2 npermu_fact;  // (ntier!, ntier)
  Z3 zgefnl, zgefnr, zgefnl_sop, zgefnr_sop, zgelvl, zgelvr, zgelvl_sop, zgelvr_sop;
  I1 nnz_zgf, nnz_lvl, nnz_lvr, nnz_sop, nnz_lvlsop, nnz_lvrsop;
  I2 irow_zgf, icol_zgf, irow_lvl, icol_lvl, irow_lvr, icol_lvr;
  Z2 cval_zgfl, cval_zgfr, cval_lvl, cval_lvr;
  I2 irow_sop, icol_sop, irow_lvlsop, icol_lvlsop, irow_lvrsop, icol_lvrsop;
  Z2 cval_sopl, cval_sopr, cval_lvlsop, cval_lvrsop;
  I2 ind_lvl, ind_lvr, nnc_lvl, nnc_lvr;
  I1 nlvrow, nlvcol;
  I2 nnrc2v, ncrc2v;
};

struct Matmod : MatmodArrays {
  bool chkcd = false, chkcorr = false, forcesteady = false, lband = false, lband_same = false,
       lbfield = false, lbfield3d = false, lbsite = false, ldeltav = false, ldfield_hub = false,
       lequileads = false, leshift_dc = false, lfixhs = false, lfreq = false, lgenhs = false,
       lhf = false, lhubbard = false, linfcom = false, lorbsymm = false, lplus = false,
       lprths = false, lreadfile = false, lreadhs = false, lreadini = false, lreadmat = false,
       lreadomega = false, lrun_loc = false, lspin3d = false, lspindiff = false,
       lspinsymm = false, ltd4gr = false, lzfs = false, skipcorr = false;
  int32_t chkalf = 0, chkorbs = 0, chkorbsp = 0, chksgn = 0, chkspin = 0, dfieldtype = 0,
          fieldtype = 0, gatetype = 0, ispectral = 0, jcheby = 0, nband = 0, ndrawer_slow = 0,
          nfff = 0, nleads = 0, nnzeig = 0, nnzjac = 0, npwfff = 0, nstate_proj = 0,
          nstep_loc = 0, ntier_slow = 0, numfff = 0, onelead = 0, tdmethod = 0;
  int64_t ncheby = 0;
  // Bumped each time the index table, the coupling table or ADO 1's partners
  // are built anew: part of the hierarchy operator's cache key.
  int64_t tables_built = 0;
  double ad = 0, cheby_delta = 0, cheby_dpre = 0, d_xx = 0, d_xx_1 = 0, d_xx_2 = 0, d_yy = 0,
         d_yy_1 = 0, d_yy_2 = 0, d_zz = 0, d_zz_1 = 0, d_zz_2 = 0, dbfield = 0, dedot = 0,
         dedot1 = 0, dedot2 = 0, dfreq = 0, dinfcom_loc = 0, egate = 0, egaul = 0, egaur = 0,
         ejac = 0, energy_loc = 0, entropy_loc = 0, esincl = 0, esincr = 0, gamadot = 0,
         gpara1 = 0, gpara2 = 0, gpara3 = 0, gpara4 = 0, jconvg = 0, jdot12 = 0, pha = 0,
         rfff = 0, t_off = 0, tbfield = 0, tdelta = 0, tdot12 = 0, tflip = 0, tnow = 0,
         toff_gate = 0, ton_gate = 0, tref = 0, tresume = 0, tsoff = 0, tson = 0, vcoup = 0,
         vdot = 0, wd = 0, wdot1 = 0, wdot2 = 0, wflip = 0;
};

// Serial work of the impurity-model routines: each routine (or family of
// routines that never call one another) owns its named nrho x nrho matrices.
// A matrix is sized on its routine's first call of the job (those of the
// observables and of the right-hand side already by set_term_counts) and
// released with the job, so no later call allocates.  None of these routines may run inside a parallel region.

// Hamiltonian builders: the term list of the deck (genhs), the Hubbard chain.
struct HamiltonianWork {
  Z2 op;    // one operator a(i, s) in complex form
  Z2 term;  // the term built from it before it joins hs
};

// Spin operators (buildspin3d) and the moments taken with them.
struct SpinWork {
  Z2 x, y;  // spin components, or the sums of them
  Z2 w;     // products and projections
  Z2 acc;   // accumulated operator
};

// Driving terms of dhs (calcdhs, dhs_envelope).
struct DriveWork {
  Z2 rho1;      // ADO 1 expanded from sparse storage (the density-dependent shift)
  Z2 op1, op2;  // the two operators of a spin flip or a hopping
  Z2 term;      // the product of op1 and op2
  Z2 exch;      // S(1).S(2)
  Z2 proj;      // P d, on the way to P d P
  Z2 absproj;   // |P| for the envelope
};

// The kick of the initial state (modinisystem) and the pulse on the leads.
struct ExcitationWork {
  Z2 v;           // the kick W
  Z2 op1, op2;    // the operators it is built from
  Z2 prod;        // an operator product, the printed kick, the change of rho
  Z2 term, next;  // successive terms of the time-ordered series
};

// Observables of ADO 1 and of the tier-2 ADOs (calcj, calcenergy, calcocc,
// calcocc_detail, calc_rsdm).
struct ObservablesWork {
  Z2 w1, w2;
};

// Truncation of the terminal tier (prelude_trun, refresh_trun).
struct TrunWork {
  Z2 h;     // the Hamiltonian whose Liouvillian is diagonalised
  Z2 rho1;  // ADO 1 of a store, for the mean field
};

// The stationary generator of the hierarchy operator.
struct GeneratorWork {
  Z2 rho1;  // ADO 1, for the mean field
  Z2 hu;    // upper triangle of H' (the lower one stays zero)
};

// The right-hand side of the time evolution: H = hs + dhs(t).
struct RhsWork {
  Z2 h;
};

// The local-temperature probe (calc_compress).
struct ProbeWork {
  Z2 w1;  // H rho, H drho/dt, then ln(rho) + I
  Z2 w2;  // the eigenvectors of rho
};

// <Sz> and <Sz^2> of the time evolution's reports.
struct SzWork {
  Z2 op;        // a(i, s) in complex form
  Z2 nup, ndn;  // the number operators summed per spin, then M = nup - ndn
  Z2 m2;        // M^2 / 4
};

// The Hamiltonian of a correlation-function job (corrfunc_hamiltonian).
struct CorrfuncWork {
  Z2 rho1;  // ADO 1, for the mean field
};

// The serial operator products of utility/amsmm (zamsmm1, zamsmm); sized
// with the job's operators, so that no product allocates.
struct AmsmmWork {
  Z2 opb;   // op(B) (zamsmm1), left all zero
  Z2 prod;  // the unscaled product (zamsmm1), left all zero
  D2 rb, ib, rc, ic;  // real and imaginary parts of B' and of the product (zamsmm)
};

// The side product T of a fermionic superoperator (liouamsmat): the serial
// form's, and one slice per thread for liouamsmat_omp (slice ithread is
// thread ithread-1's own).  Sized on first use.
struct SideProductWork {
  Z2 t;         // (nrho, nrho)
  Z3 t_thread;  // (nrho, nrho, nthreads)
};

// The two Liouville-space halves of the Hamiltonian superoperator
// (rho -> H rho, rho -> rho H) of prelude_jacobi, (nrho^2, nrho^2).
struct JacobiPreludeWork {
  Z2 left, right;
};

struct Tmpmatmod {
  HamiltonianWork ham;
  SpinWork spin;
  DriveWork drive;
  ExcitationWork kick;
  ObservablesWork obs;
  TrunWork trun;
  GeneratorWork gen;
  RhsWork rhs;
  ProbeWork probe;
  SzWork sz;
  CorrfuncWork corrfunc;
  AmsmmWork amsmm;
  SideProductWork side;
  JacobiPreludeWork jacprelude;
};

struct SparsemodArrays {
  Z1 rho_spa;
  L1 ind_spa;
  I1 nnz_spa;
  I1 irow_spa, icol_spa;
  Z1 rho_spa0;
  L1 ind_spa0;
  I1 nnz_spa0;
  I1 irow_spa0, icol_spa0;
  I1 irow_hsys, icol_hsys;
  Z1 cval_hsys;
  I1 irowtd_hsys, icoltd_hsys;
  Z1 cvaltd_hsys;
  I1 irowcf_hsys, icolcf_hsys;
  Z1 cvalcf_hsys;
  L1 indcf_spa;
  I1 nnzcf_spa;
  I1 irowcf_spa, icolcf_spa;
  D3 ams_spa;  // (nams, norbs, nspin)
  I3 ja_spa;
  I3 ia_spa;   // (nrho+1, norbs, nspin)
  Z1 rho0_spa, rhotmp_spa, rhorhs_spa;
  Z1 rhop_spa, rhoprhs_spa, rhoq_spa, brho0_spa, brho1_spa, brhoa_spa, brhoh_spa, bdrhoa_spa,
      bdrhoh_spa, brhorhs_spa;
  Z1 rhs_spa;
};

struct Sparsemod : SparsemodArrays {
  int64_t lunk_spa = 0, lunk_spa0 = 0, lunkcf_spa = 0;
  int32_t iread_spa = 0, nnz_hsys = 0, nnzcf_hsys = 0, nnztd_hsys = 0, nnzero_spa = 0;
};

// One copy of a Liouville-space operator list (lcpams, modlams): len
// entries of rows, cols, vals, each sized nlams.  Auxmod holds the serial
// one; a thread in a team fills its own.
struct LiouListCopy {
  int32_t len = 0;
  I1 rows, cols;
  D1 vals;
};

struct Auxmod {
  D2 lhsrnl, lhsrnr, lhsinl, lhsinr;  // (nrho^2, nrho^2)
  Array<int32_t, 5> lenams;           // (norbs, nspin, nsgn, 2, 2)
  I6 lrowams, lcolams;                // (nlams, norbs, nspin, nsgn, 2, 2)
  D6 lvalams;
  LiouListCopy copy;  // the serial copy (lcpams, modlams)
};

// The dense stationary product: its calls in this run (the first prints a
// line and prepares the truncation data) and the expansion coefficients of
// every drawer, cb and cd gathered in drawer order (ndrawer) on each call.
struct Statmod {
  int64_t ncall_ax = 0;
  Z1 cb_drawer, cd_drawer;
  // The stationary Hamiltonian's nonzero elements (0-based), at most nrho^2.
  I1 hrow, hcol;
  Z1 hval;
  int32_t hnnz = 0;
};
struct Jacobimod {
  int64_t ncall_sweep = 0;  // sweeps of the run (the first one is reported)
};

struct Corrfuncmod {
  Z2 a_ams, b_ams, b_ams_dag;
  Z3 rhop, rhoprhs, brho0, brho1, brhoa, brhoh, bdrhoa, bdrhoh, brhorhs;
  D2 qmrvecs_cf;
  bool lplus_cf = false;
  int32_t a_ams_iorbs = 0, a_ams_isgn = 0, a_ams_ispin = 0, b_ams_iorbs = 0, b_ams_isgn = 0,
          b_ams_ispin = 0;
  int64_t ncall_ax_cf = 0, ncall_ax_cf_spa = 0;  // calls of the pair products (the first one is reported)
};

// The bosonic heat bath (heat_bath/): all arrays exist only with lhb.
struct HbmodArrays {
  D1 dwidth_hb, dcenter_hb;           // (ndrude_hb): Omega_i, w_i (internal units)
  D2 dcouple_hb;                      // (ndrude_hb, nmode_hb): Gamma_i of each mode
  Z1 zpeta_hb, zppole_hb, zpeigv_hb;  // (npade_hb): eta_j, -i xi_j, xi_j^2
  Z2 cb_hb, cgamma_hb;                // (ncor_hb, nmode_hb): coefficients, exponents
  Z2 cd_hb;                           // (ndrude_hb, nmode_hb): t-exponential terms
  Z3 qa_hb;   // (nrho, nrho, nmode_hb)
  Z4 rho_hb;  // (nrho, nrho, nunk, nbath_hb)
};

struct Hbmod : HbmodArrays {
  double dbeta_hb = 0, dinvbeta_hb = 0;
  bool lhb = false, lscba = false;
  int32_t itype_hb = 0, nbath_hb = 0, ncor_hb = 0, ndrude_hb = 0, nk_hb = 0, nkp_hb = 0,
          nmode_hb = 0, nn_hb = 0, np_hb = 0, npade_hb = 0;
  int64_t ncall_ax_hb = 0;  // calls of the bath product (the first one is reported)
};

// Work of the time evolution (src/td): the coordinate form of the
// Hamiltonian and of the operators as the right-hand side reads them, the
// partition of the ADOs among the threads, the call counters, and the
// shared scalars of the Chebyshev propagator that have no other home.
struct Tdwork {
  // Vector form of the right-hand side: 0 the widest the processor has, 1
  // the baseline (both give the same bits; tests compare them).
  int32_t simd = 0;
  // Reduced density matrix of the argument (for the mean field and the
  // truncation refresh).
  Z2 rho1;
  int64_t ncall_deriv = 0, ncall_trun = 0;
  // calls of the right-hand side on the sparse store
  int64_t ncall_deriv_spa = 0;
  // Chebyshev propagator: worst-case growth factor of the expansion at the
  // chosen step and the tolerance of its run-time convergence check.
  double cheby_growth = 0, cheby_tol = 0;
};

// Debug timer slots 1..255.
struct ZqTimer {
  static constexpr int nslots = 255;
  std::array<double, nslots + 1> cpu_start;   // index 0 unused
  std::array<int64_t, nslots + 1> clock_start;
  int64_t clock_rate = 0;
  // own start count and rate of zq_dbg_print_time
  int64_t print_start = 0, print_rate = 0;
  ZqTimer() {
    cpu_start.fill(-1.0);
    clock_start.fill(-1);
  }
};

// Values of the main program that live from the set-up to the end report.
struct Mainvars {
  int32_t init = 0;       // job selector of the deck head
  bool lcheck_end = false;  // the run ends after the adiabatic set-up check
  double t = 0;           // time of the state in the ADO store
  L1 cases, combinations;  // per-tier ADO counts and operator combinations (ntot)
  Z1 occup, occdn;        // per-orbital occupations of spin 1 and 2 (norbs)
  Z2 rho1;                // dense copy of the reduced density matrix (nrho, nrho)
  double cpu_start = 0, cpu_td_start = 0, cpu_td_end = 0;  // CPU seconds
  bool unconverged = false;  // a stationary or frequency solve ended above its criterion (exit status 2)
  // The stationary solve found no state better than its start: the saved
  // states of earlier runs are not replaced.
  bool keep_saved = false;
};

// ---------------------------------------------------------------- state

struct State {
  // Deck parameters: the deck, then one record per group (or per key family
  // of the deck head), each written by its reader only.
  Deck deck;  // the input deck, read once
  Jobinfo jobinfo;
  Units units;
  Resume resume;
  Adiabatic adiabatic;
  Perturb perturb;
  Omitado omitado;
  Guess0 guess0;
  Project project;
  Debug debug;
  Method method;
  Converge converge;
  Filter filter;
  Inifield inifield;
  Bathcorr bathcorr;
  Flux0 flux0;
  Coupling coupling;
  Ddots ddots;
  Wgrids wgrids;
  Pcontour pcontour;
  Dos dos;
  Resumedos resumedos;
  Pararead pararead;
  Eparat eparat;
  Eparas eparas;
  Engyqd engyqd;
  Thermo thermo;

  // What set-up builds: the sizes, the expansion, the hierarchy and its
  // tables, the operators, the Hamiltonian and the sparse pattern.
  Info1 info1;
  Info2 info2;
  Info3 info3;
  Info4 info4;
  Flagflow flagflow;
  Projector projector;
  Jobtype jobtype;
  Adiabatic1 adiabatic1;
  Omitado1 omitado1;
  Wgrids0 wgrids0;
  Wgrids2 wgrids2;
  Rand0 rand0;
  Matmod matmod;
  Sparsemod sparsemod;
  Auxmod auxmod;
  Hbmod hbmod;
  // The hierarchy operator prepared for this state's hierarchy (heom/),
  // built on first use and rebuilt when the hierarchy changes.
  std::shared_ptr<heom::Operator> heom_op;

  // Job results: the job selector, the state reached and its observables.
  Mainvars mainvars;

  // Work of the solvers and propagators, and their call counters.
  Hscount hscount;
  Tmpmatmod tmpmatmod;
  Statmod statmod;
  Jacobimod jacobimod;
  Corrfuncmod corrfuncmod;
  MatmodOmp matmod_omp;
  Tdwork tdwork;
  ZqTimer zq_timer;
};

}  // namespace tirk
