// The job-switch groups of the deck: what the run does, in which units, and
// with which options of the hierarchy, the initial state and the checks.
#include "main/jobswitches.hpp"

#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "base/omp_env.hpp"

namespace tirk {

// The group starts from its defaults on each call, so a key absent from the deck does not keep a
// value from an earlier read. msdjob has no key of its own: it is set here as the fallback scheme,
// and check_jobinfo clears it later. Call this first, then resolve_pole_scheme, then
// check_jobinfo; read_omitado, read_project and read_debug also look at these switches.
void read_jobinfo(State& s) {
  s.jobinfo = Jobinfo{};
  auto& j = s.jobinfo;
  bool lsymlor = false;  // accepted for old decks, without effect
  s.jobtype.msdjob = true;
  Namelist nl("jobinfo");
  nl.key("mfdjob", j.mfdjob)
      .key("pfdjob", j.pfdjob)
      .key("psdjob", j.psdjob)
      .key("psdlor", j.psdlor)
      .key("psdfff", j.psdfff)
      .key("psfjob", j.psfjob)
      .key("lscale", j.lscale)
      .key("lsymlor", lsymlor)
      .key("lsdraw", j.lsdraw)
      .key("lsparse", j.lsparse)
      .key("ltrun_der", j.ltrun_der)
      .key("lsimple", j.lsimple)
      .key("lwalf", j.lwalf)
      .key("lscreen", j.lscreen)
      .key("lanahs", j.lanahs)
      .key("lspdhs", j.lspdhs)
      .key("itype_fff", j.itype_fff)
      .key("itype_psf", j.itype_psf);
  // No combination of switches is judged here; conflicting pole schemes are sorted out by
  // resolve_pole_scheme and the refusals come in check_jobinfo.
  nl.read(s.deck);
}

// Reduces the scheme switches to at most one, in the order psfjob, psdfff, psdlor, psdjob, pfdjob,
// mfdjob, and reports it. With psdjob and mfdjob both set in the deck, the psdjob branch clears
// mfdjob and the PSD line is printed. A new scheme needs a place in this chain and in the banner
// below.
void resolve_pole_scheme(State& s) {
  auto& j = s.jobinfo;
  auto& rep = report();
  // One scheme survives: the highest switch that is set clears every lower one.
  if (j.psfjob) {
    j.mfdjob = j.pfdjob = j.psdjob = j.psdfff = j.psdlor = false;
  } else if (j.psdfff) {
    j.psdlor = j.mfdjob = j.pfdjob = j.psdjob = false;
  } else if (j.psdlor) {
    j.mfdjob = j.pfdjob = j.psdjob = false;
  } else if (j.psdjob) {
    j.mfdjob = j.pfdjob = false;
  } else if (j.pfdjob) {
    j.mfdjob = false;
  }
  rep.blank();
  // At most one switch is still true here, so the order of these tests does not matter. The last
  // branch is reached when none was set, which is the MSD fallback.
  if (j.mfdjob) {
    rep.w(" Multi-Frequency-Dispersed (MFD) Scheme is used ");
  } else if (j.pfdjob) {
    rep.w(" Polynomial-Function-Decomposition (PFD) Scheme is used ");
  } else if (j.psdjob) {
    rep.w(" Pade-Spectral-Decomposition (PSD) Scheme is used ");
  } else if (j.psdlor) {
    rep.w(" Pade with Lorentzian-Residue-Fitting Scheme is used ");
  } else if (j.psdfff) {
    rep.w(" Pade with Fano-Function-Fitting Scheme is used ");
  } else if (j.psfjob) {
    rep.w(" Prony-Spectral-Fitting (PSF) Scheme is used ");
    rep.w(" itype_psf = ", j.itype_psf);
  } else {
    rep.w(" Matsubara-Spectral-Decomposition (MSD) Scheme is used ");
  }
}

// Expects the switches as resolve_pole_scheme left them. Besides refusing combinations that cannot
// run, it settles msdjob and puts the flow flags at their starting values.
void check_jobinfo(State& s) {
  auto& j = s.jobinfo;
  auto& rep = report();
  if (j.lscale) {
    rep.w(" Scale all ADOs to be dimensionless density operators ");
    rep.flush();
  }
  // mfdjob is not in this list, so msdjob stays true for an MFD run as well as for a run with no
  // switch set.
  if (j.pfdjob || j.psdjob || j.psdlor || j.psdfff || j.psfjob) s.jobtype.msdjob = false;
  if (j.lsimple) {
    rep.blank();
    rep.w("main: lsimple = .true. ");
    rep.blank();
    rep.w(j.lwalf ? "main: lwalf = T: operator includes ialf index "
                  : "main: lwalf = F: operator excludes ialf index ");
    // The derivative mode is refused only inside the lsimple branch; without lsimple, ltrun_der
    // passes here unless the scheme is psdfff.
    if (j.ltrun_der) {
      rep.blank();
      rep.w("main: error! Derivative mode unavailable for lsimple=T ");
      stop_run();
    }
    rep.flush();
  }
  // psdfff is tested after the schemes were resolved: a deck that sets both psfjob and psdfff has
  // lost psdfff by now and does not stop here.
  if (j.psdfff && j.ltrun_der) {
    rep.blank();
    rep.w("main: error! psdfff=T and ltrun_der=T found ");
    rep.w("main: code unavailable yet ");
    stop_run();
  }
  if (s.jobinfo.lscreen) {
    rep.blank();
    rep.w("main: pre-screen all decoupled dissipative bath modes ");
    rep.flush();
  }
  // Starting values for the whole run. initial_state sets itdprop again for the chosen init, so
  // this has to run before it, and anything added to mem_general before this point would be lost.
  s.flagflow.igroundsteady = 0;
  s.flagflow.itdprop = 1;
  s.info2.mem_general = 0.0;
}

// Reads the group and prints the block of lines that belongs to funits. No value is converted
// here.
void read_units(State& s) {
  s.units = Units{};
  auto& u = s.units;
  Namelist nl("units");
  nl.key("funits", u.funits).key("runits", u.runits);
  nl.read(s.deck);

  auto& rep = report();
  // funits only names the units: every energy is divided by the same
  // hbar = 0.658211928 (meV*ps, equally eV*fs) and every particle current
  // multiplied by the same 160217.7, so funits = 2 computes in eV, fs and nA
  // whatever its lines say of atomic units.  The lines stay as they are; one
  // more says what the run does.
  auto hint = [&] {
    rep.w("if you want the input and output values in the atomic unit");
    rep.w("please add the following statement in the input file");
    rep.w("\"$units funits = 2 $end\"");
    rep.w("main: note: funits = 2 changes no computation: it computes what funits = 0 computes, in eV, fs "
          "and nA, not in atomic units ");
  };
  rep.blank();
  switch (u.funits) {
    case 0:
      rep.w("units for molecular devices are employed                ");
      rep.w("energy~ eV, time~fs, freq.~10^15Hz, j~nA, jheat~nW, capa.~aF ");
      rep.blank();
      hint();
      break;
    case 1:
      rep.w("units for quantum dots are employed                      ");
      rep.w("energy~meV, time~ps, freq.~10^12Hz, j~pA, jheat~fW, capa.~fF ");
      hint();
      break;
    case 2:
      rep.w("input and output in the atomic unit                    ");
      rep.w("energy~1 Hartree, time~1 a.u. sec");
      rep.w("1 Hartree  = 2.721138625E+001 eV");
      rep.w("1 a.u. sec = 2.418884327E-002 fs");
      rep.w("hbar =", 1.0, " Hartree * a.u. sec");
      rep.blank();
      rep.w("if you want to convert the SI unit in input file into the atomic unit");
      rep.w("divide energy parameters by a factor of 27.21138625");
      rep.w("multiply time parameters by a factor of 27.21138625");
      rep.blank();
      rep.w("if you want to convert the atomic unit in output files into the SI unit");
      rep.w("multiply energy and current by a factor of 27.21138625");
      rep.w("divide time parameters by a factor of 27.21138625");
      rep.blank();
      rep.warn("main: warning! funits = 2 changes no computation: the run computes what funits = 0 computes, "
               "the deck's energies taken in eV and its times in fs (hbar = 0.658211928 eV*fs), and its "
               "numbers are in eV, fs and nA (the currents labelled a.u. A too); a deck converted into "
               "Hartree as said above gets wrong rates ");
      break;
    // A value other than 0, 1 or 2 stops the run, since there is no unit text to label its numbers
    // with.
    default:
      rep.w("main: error! unknown funits= ", u.funits);
      stop_run();
  }
  // runits is tested only against 1 and other values pass without a message.
  if (u.runits == 1) {
    rep.blank();
    rep.w(" relative units for output j(t) is invoked ");
  }
  rep.flush();
}

// Only fills the group. check_job_groups combines the values later: init = 0 with icont = 1 counts
// as a resumed time evolution and skips the solve's groups, while the initial field is skipped
// only if lresume is set too.
void read_resume(State& s) {
  s.resume = Resume{};
  auto& r = s.resume;
  Namelist nl("resume");
  nl.key("icont", r.icont).key("lresume", r.lresume).key("nresume", r.nresume);
  nl.read(s.deck);
}

// Has to run before read_omitado, which refuses lad together with lomit.
void read_adiabatic(State& s) {
  s.adiabatic = Adiabatic{};
  auto& a = s.adiabatic;
  Namelist nl("adiabatic");
  nl.key("lad", a.lad)
      .key("lad_fast", a.lad_fast)
      .key("lset_fast", a.lset_fast)
      .key("lscba_ad", a.lscba_ad)
      .key("lcop_ad", a.lcop_ad)
      .key("ltd2st", a.ltd2st)
      .key("ntier_ad", a.ntier_ad)
      .key("idegen_fast", a.idegen_fast)
      .key("ndegen_fast", a.ndegen_fast)
      .key("dgama_slow", a.dgama_slow)
      .key("lcheck_ad", a.lcheck_ad)
      .key("dratio_fast", a.dratio_fast)
      .key("ncor_fast", a.ncor_fast);
  nl.read(s.deck);
  // The division also applies to the default when the key is absent. Because the group is reset
  // above, a second call converts a freshly read value instead of dividing twice. With hbar =
  // 0.658211928, a deck value of 0.658211928 becomes 1.
  a.dgama_slow /= hbar;  // deck energy to internal frequency
}

// nstep_ssp is checked only when lssp is set, so a deck with lssp off may carry any number there.
// force_ssp_init uses the result to override init.
void read_perturb(State& s) {
  s.perturb = Perturb{};
  auto& p = s.perturb;
  Namelist nl("perturb");
  nl.key("lssp", p.lssp).key("nstep_ssp", p.nstep_ssp);
  nl.read(s.deck);
  if (!p.lssp) return;
  auto& rep = report();
  rep.blank();
  rep.w("main: lssp=T found ");
  rep.w("main: steady-state perturbation method is used ");
  rep.w("main: nstep_ssp = ", p.nstep_ssp);
  // Only 1 and 2 are accepted; 3, for example, is printed above and then stops the run.
  if (p.nstep_ssp != 1 && p.nstep_ssp != 2) {
    rep.blank();
    rep.w("main: error! ");
    rep.w("main: unknown nstep_ssp = ", p.nstep_ssp);
    stop_run();
  }
  rep.flush();
}

// Call after read_jobinfo and read_adiabatic: the refusals below use lscale and lad, and would
// test stale or default values if those groups were read later.
void read_omitado(State& s) {
  s.omitado = Omitado{};
  auto& o = s.omitado;
  Namelist nl("omitado");
  nl.key("lomit", o.lomit).key("dfact_omit", o.dfact_omit);
  nl.read(s.deck);
  // With lomit off, the combinations below are not refused and dfact_omit is not reported.
  if (!o.lomit) return;
  auto& rep = report();
  rep.blank();
  rep.w("main: lomit=T found ");
  rep.w("main: omit ADOs which are presumed to be small ");
  rep.w("main: dfact_omit = ", o.dfact_omit);
  rep.flush();
  if (s.adiabatic.lad) {
    rep.w("main: error! lad=T found ");
    rep.w("main: code not ready yet for lomit=T and lad=T ");
    stop_run();
  }
  if (s.jobinfo.lscale) {
    rep.w("main: error! lscale=T found ");
    rep.w("main: code not ready yet for lomit=T and lscale=T ");
    stop_run();
  }
}

// Call after read_perturb and before init is used to choose the job. A deck with init = 1 and lssp
// set goes on with init = 7, which check_job_groups treats as a steady-state solve without time
// propagation. The message appears only when init really changes.
void force_ssp_init(State& s, int32_t& init) {
  if (!s.perturb.lssp) return;
  if (init != 7) {
    init = 7;
    report().w("main: set init = 7 ");
  }
  report().flush();
}

// Prints the sizes once they are settled and changes nothing in the state; it also guards ntier
// for the run. With ntier = 2, the smallest value accepted, the highest tier printed is 1.
void hierarchy_summary(const State& s) {
  const auto& i1 = s.info1;
  auto& rep = report();
  // Refused before ntier - 1 is formed: it overflows for the most negative
  // ntier.
  if (i1.ntier < 2) {
    rep.blank();
    rep.w(" error! no auxiliary term is allowed ", i1.ntier);
    rep.w(" namely, no balls available.         ");
    rep.w(" ntier (item 2 of the deck head) must be at least 2: tiers count from 0, the reduced density "
          "matrix, and the auxiliary density operators start at tier 1 ");
    stop_run();
  }
  rep.blank();
  rep.w(" highest tier to achieve         : ", i1.ntier - 1);
  rep.w(" number of leads                 : ", i1.nalf);
  rep.w(" number of signs                 : ", i1.nsgn);
  rep.w(" number of Drude terms           : ", i1.ndrude);
  rep.w(" number of Mastubara terms       : ", i1.nmats);
  // The frequency grid belongs to the MFD scheme, so its size is left out for the others.
  if (s.jobinfo.mfdjob) rep.w(" number of frequency terms/grids : ", i1.nfreq);
  rep.w(" number of exponential functions : ", i1.ncor);
  rep.w(" number of energy levels         : ", i1.norbs);
  rep.w(" number of spin considered       : ", i1.nspin);
  rep.blank();
  rep.w(" number of balls available       : ", i1.ntier - 1);
  rep.w(" number of operators             : ", i1.nopr);
  rep.w(" number of drawers               : ", i1.ndrawer);
  rep.w(" dimension of Hamiltonian        : ", i1.nrho);
  rep.flush();
}

// Reads the group without touching the state or printing, so check_job_groups can learn early
// whether the Jacobi group (methodss = 4) is needed. An absent key gives 2.
int32_t read_method(const Deck& deck) {
  int32_t methodss = 2;
  Namelist nl("method");
  nl.key("methodss", methodss);
  nl.read(deck);
  return methodss;
}

// Stores the value and checks it against the filter, so the filter group must have been read
// before. The overload above does not make this check.
int32_t read_method(State& s) {
  s.method = Method{};
  s.method.methodss = read_method(s.deck);
  const int32_t methodss = s.method.methodss;
  if (s.filter.lfilter && methodss != 2) {
    auto& rep = report();
    rep.w("main: error! for lfilter=T, only methodss=2 available now");
    rep.w("main: methodss = ", methodss);
    stop_run();
  }
  return methodss;
}

// Takes methodss from read_method because the default of grandom depends on it. Must run before
// read_project, which may still switch lbzman on.
void read_guess0(State& s, int32_t methodss) {
  s.guess0 = Guess0{};
  auto& g = s.guess0;
  // Set before the read, so a grandom key in the deck still overrides it. Without a filter,
  // methodss 2 and 4 start with grandom off and the others with it on; with lfilter it is off for
  // all of them.
  g.grandom = s.filter.lfilter ? false : (methodss != 2 && methodss != 4);
  // Cleared for each new guess; initial_state sets it when it fills the ADO store.
  s.rand0.lreadi = false;
  Namelist nl("guess0");
  nl.key("grandom", g.grandom)
      .key("lhseig", g.lhseig)
      .key("lhsdeg", g.lhsdeg)
      .key("lbzman", g.lbzman)
      .key("iguess", g.iguess)
      .key("nhseig", g.nhseig)
      .key("toldeg", g.toldeg);
  nl.read(s.deck);
  // The two starting points exclude each other, and the eigenvector wins: lbzman is cleared, so
  // later code finds at most one of them set.
  if (g.lhseig && g.lbzman) {
    report().w("main: lhseig=T found, override lbzman ");
    report().w("main: build initial rhosys from a system eigenvector ");
    report().flush();
    g.lbzman = false;
  }
}

// Needs nrho, the jobinfo switches and guess0 already in place. A true result asks the caller to
// build the projector; on false the group has no further effect here than a cleared lprams.
bool read_project(State& s) {
  s.project = Project{};
  s.projector = Projector{};
  auto& p = s.project;
  // The upper end defaults to nrho before the read, so a deck that gives only nproji selects from
  // there to the last state: nproji = 3 with nrho = 16 means 3 to 16.
  p.nprojf = s.info1.nrho;
  Namelist nl("project");
  nl.key("lproj", p.lproj)
      .key("lprocc", p.lprocc)
      .key("nproji", p.nproji)
      .key("nprojf", p.nprojf)
      .key("lprams", p.lprams)
      .key("nprocc", p.nprocc);
  nl.read(s.deck);
  if (!p.lproj) {
    // lprams is dropped without a projector, so a deck that sets it alone does not leave it on.
    p.lprams = false;
    return false;
  }
  auto& rep = report();
  if (!s.jobinfo.lsparse) {
    rep.w("main: error! lsparse = ", s.jobinfo.lsparse);
    rep.w("main: lproj=T now only works in SPARSE mode ");
    stop_run();
  }
  // The two ways of choosing states have separate checks: without lprocc the range nproji to
  // nprojf must lie within 1 to nrho, and with it only nprocc is looked at, which must be at least
  // 1.
  if (!p.lprocc) {
    if (!(1 <= p.nproji && p.nproji <= p.nprojf && p.nprojf <= s.info1.nrho)) {
      rep.w("main: error! ");
      rep.w("main: erroneous nproji, nprojf: ", p.nproji, p.nprojf);
      stop_run();
    }
  } else if (p.nprocc < 1) {
    rep.w("main: error! ");
    rep.w("main: unexpected nprocc = ", p.nprocc);
    stop_run();
  }
  // The projector is built by the caller; these switches follow from it.
  s.jobinfo.lanahs = true;
  // An eigenvector start chosen in guess0 is kept; otherwise lbzman is forced on, even if the deck
  // turned it off. This keeps lhseig and lbzman exclusive, as read_guess0 left them.
  if (!s.guess0.lhseig) s.guess0.lbzman = true;
  return true;
}

// Reads the debug switches and hands loutput back to the caller. Must follow read_jobinfo, because
// lsparse decides whether lchkado may stay on.
bool read_debug(State& s) {
  s.debug = Debug{};
  auto& d = s.debug;
  Namelist nl("debug");
  nl.key("lchkado", d.lchkado)
      .key("itierchk", d.itierchk)
      .key("inumchk", d.inumchk)
      .key("lchkmm", d.lchkmm)
      .key("idiffchk", d.idiffchk)
      .key("lchksame", d.lchksame)
      .key("lchkbig", d.lchkbig)
      .key("dchkbig", d.dchkbig)
      .key("nchkcount", d.nchkcount)
      .key("nchklong", d.nchklong)
      .key("lchksparse", d.lchksparse)
      .key("lchkdos", d.lchkdos)
      .key("lchkbigado", d.lchkbigado)
      .key("loutput", d.loutput);
  nl.read(s.deck);
  // The switch is turned off with a message rather than stopping the run; the other checks keep
  // their deck values.
  if (s.jobinfo.lsparse && d.lchkado) {
    d.lchkado = false;
    report().blank();
    report().w("main: lchkado is turned off in sparse mode ");
  }
  return d.loutput;
}

}  // namespace tirk
