// Deck groups read into their parameter structs: an absent group leaves the
// documented defaults, and a reader called again starts from them (the set-up
// changes some keys between two reads; a second read must not keep them).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corrfunc/corrfunc.hpp"
#include "io/report.hpp"
#include "main/endrun.hpp"
#include "main/jobswitches.hpp"
#include "main/stationary.hpp"
#include "hierarchy/indextable.hpp"
#include "main/tdgroups.hpp"
#include "reservoir/evaluatepara.hpp"
#include "reservoir/linewidth_read.hpp"
#include "stationary/outsteady.hpp"

namespace tirk {
namespace {

// Only the deck text is parsed here; no group is read, so every other member of the State keeps
// its initial value until a test scrambles it or calls a reader.
std::unique_ptr<State> state_with(const std::string& deck) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  return s;
}

// The nine groups read here are the same nine that scramble overwrites and expect_defaults checks,
// so a group added to one of the three belongs in the other two.
void read_groups(State& s) {
  // Lives until the function returns, so it spans all the reads below.
  ReportCapture quiet;
  read_jobinfo(s);
  read_adiabatic(s);
  read_omitado(s);
  // The default of grandom depends on the method passed in; expect_defaults counts on the 2 given
  // here when it wants grandom false.
  read_guess0(s, 2);
  read_debug(s);
  read_converge(s);
  read_flux0(s);
  read_dos(s);
  read_resumedos(s);
}

// Every key away from its default, as a set-up or a test could leave it.
void scramble(State& s) {
  // The values are positional and must follow the member order of the struct. The four false
  // entries belong to the four switches that default to true, and 7 and 9 replace two kinds that
  // default to 1.
  s.jobinfo = {true, true, false, true, true, true, true, false, true, true, true, false, true, false, true, 7, 9};
  s.adiabatic = {true, false, false, false, false, true, true, 5, 3, 4, 6, 1.5, 0.1};
  s.omitado = {true, 1.0};
  s.guess0 = {true, true, false, false, 3, 4, 0.5};
  s.debug = {true, 9, 11, true, 8, true, true, 2.0, 7, 7, true, true, true, false};
  s.converge = {5, 0.5, true};
  s.flux0 = {false, 2.0, 3.0, 1.0, 1.0, true, true, 2, 2, 5.0, 1.0, 1.0, 5.0, 1.0};
  s.dos = {true, 2, 2, 1.0, 5.0, false, false, false, 1.0, 5, 0.5};
  s.resumedos = {false, 1, 7};
}

// Holds only after read_groups, since the expected grandom is the one for method 2.
void expect_defaults(const State& s) {
  const Jobinfo& j = s.jobinfo;
  // The switches that default to false are joined by OR and those that default to true by AND, so
  // a failure shows that some switch is wrong but not which one.
  EXPECT_FALSE(j.mfdjob || j.pfdjob || j.psdlor || j.psdfff || j.psfjob || j.lscale || j.lsparse ||
               j.ltrun_der || j.lsimple || j.lscreen || j.lspdhs);
  EXPECT_TRUE(j.psdjob && j.lsdraw && j.lwalf && j.lanahs);
  EXPECT_EQ(j.itype_fff, 1);
  EXPECT_EQ(j.itype_psf, 1);

  const Adiabatic& a = s.adiabatic;
  EXPECT_FALSE(a.lad || a.ltd2st || a.lcheck_ad);
  EXPECT_TRUE(a.lad_fast && a.lset_fast && a.lscba_ad && a.lcop_ad);
  EXPECT_EQ(a.ntier_ad, 1);
  EXPECT_EQ(a.idegen_fast, 1);
  EXPECT_EQ(a.ndegen_fast, 2);
  EXPECT_EQ(a.ncor_fast, 0);
  // Going from meV to a rate and back through hbar can round the last digit, hence a tolerance
  // here where the other values are compared exactly.
  EXPECT_NEAR(a.dgama_slow * hbar, 0.2, 1e-15);  // read in meV, held as a rate
  EXPECT_EQ(a.dratio_fast, 0.9);

  EXPECT_FALSE(s.omitado.lomit);
  EXPECT_EQ(s.omitado.dfact_omit, 4e-6);

  const Guess0& g = s.guess0;
  EXPECT_FALSE(g.grandom || g.lhseig);  // grandom = F for TFQMR (methodss 2)
  EXPECT_TRUE(g.lhsdeg && g.lbzman);
  EXPECT_EQ(g.iguess, 0);
  EXPECT_EQ(g.nhseig, 1);
  EXPECT_EQ(g.toldeg, 1e-3);

  const Debug& d = s.debug;
  EXPECT_FALSE(d.lchkado || d.lchkmm || d.lchksame || d.lchkbig || d.lchksparse || d.lchkdos || d.lchkbigado);
  EXPECT_TRUE(d.loutput);
  EXPECT_EQ(d.itierchk, 2);
  EXPECT_EQ(d.inumchk, 0);
  EXPECT_EQ(d.idiffchk, 5);
  EXPECT_EQ(d.dchkbig, 1e-5);
  EXPECT_EQ(d.nchkcount, 2);
  EXPECT_EQ(d.nchklong, 2);

  EXPECT_EQ(s.converge.maxit0, 10000);
  EXPECT_EQ(s.converge.crit, 1e-8);
  EXPECT_FALSE(s.converge.ltrend);

  const Flux0& f = s.flux0;
  EXPECT_FALSE(f.megaflux || f.lafreq || f.lphifreq);
  EXPECT_EQ(f.aoffl, 1.0);
  EXPECT_EQ(f.aoffr, 1.0);
  EXPECT_EQ(f.phioffl, 0.0);
  EXPECT_EQ(f.phioffr, 0.0);
  EXPECT_EQ(f.natype, 1);
  EXPECT_EQ(f.nphitype, 1);
  EXPECT_EQ(f.anu, 1e10);
  EXPECT_EQ(f.aomega, 0.0);
  EXPECT_EQ(f.atheta, 0.0);
  EXPECT_EQ(f.phinu, 1e10);
  EXPECT_EQ(f.phiomega, 0.0);

  const Dos& c = s.dos;
  EXPECT_FALSE(c.ldos);
  EXPECT_EQ(c.iorbs_dos, 1);
  EXPECT_EQ(c.ispin_dos, 1);
  EXPECT_EQ(c.dt_dos, 0.02);
  EXPECT_EQ(c.tmax_dos, 100.0);
  EXPECT_TRUE(c.ljw_dos && c.lfreq_dos && c.lread_dos);
  EXPECT_EQ(c.freq_dos, 0.0);
  EXPECT_EQ(c.maxit_dos, 10000);
  EXPECT_EQ(c.crit_dos, 1e-6);

  // This switch defaults to true, so scramble clears it and puts 1 and 7 in the two counters; a
  // reader that kept old values would fail all three checks.
  EXPECT_TRUE(s.resumedos.lresume_cf);
  EXPECT_EQ(s.resumedos.icont_cf, 0);
  EXPECT_EQ(s.resumedos.nresume_cf, 50);
}

TEST(GroupStructs, AbsentGroupsLeaveTheDefaults) {
  // The deck has plain number lines and no group at all. A fresh State may hold the defaults
  // already, so only the scrambled State of the next test shows that the readers set them.
  auto s = state_with("0\n3\n");
  read_groups(*s);
  expect_defaults(*s);
}

TEST(GroupStructs, ASecondReadStartsFromTheDefaults) {
  auto s = state_with("0\n3\n");
  scramble(*s);
  read_groups(*s);
  expect_defaults(*s);

  // A present group sets its keys and leaves the others at their defaults.
  auto t = state_with("&converge crit = 1d-10 /\n&dos iorbs_dos = 2 /\n&adiabatic ntier_ad = 4 /\n");
  // The deck gives converge, dos and adiabatic in that order while read_groups asks for adiabatic
  // first, so a reader has to find its group wherever it stands.
  scramble(*t);
  read_groups(*t);
  // The deck writes the exponent the Fortran way, 1d-10, and it must parse to exactly the same
  // double as the C++ literal.
  EXPECT_EQ(t->converge.crit, 1e-10);
  // scramble left 5 here and the deck does not name the key, so 10000 can only come from the
  // reader restoring the default.
  EXPECT_EQ(t->converge.maxit0, 10000);
  EXPECT_EQ(t->dos.iorbs_dos, 2);
  EXPECT_EQ(t->dos.ispin_dos, 1);
  EXPECT_EQ(t->adiabatic.ntier_ad, 4);
  EXPECT_EQ(t->adiabatic.ndegen_fast, 2);
}

// The groups of one record each: their readers start from the struct's
// defaults too, whatever a set-up left in it.
TEST(GroupStructs, SingleRecordGroupsStartFromTheirDefaults) {
  auto s = state_with("0\n3\n");
  s->units = {2, 1};
  s->resume = {false, 1, 7};
  s->perturb = {true, 9};
  s->filter = {true, 1, 1, 1};
  s->thermo = {true};
  s->ddots = {true};
  s->inifield = {true};
  s->bathcorr = {true, false};
  s->coupling = {true, true, true};
  // Must be set before read_project, which takes the default end of the window from it: nprojf
  // starts at 3 below and is expected to become 4.
  s->info1.nrho = 4;
  s->project = {true, true, 3, 3, 3, false};
  s->projector = {true, true};
  {
    ReportCapture quiet;
    read_units(*s);
    read_resume(*s);
    read_perturb(*s);
    read_filter(*s);
    read_thermo(*s);
    read_ddots(*s);
    read_inifield(*s);
    read_bathcorr(*s);
    read_coupling_group(*s);
    // With no project group in the deck the reader returns false, yet it must still reset the
    // struct.
    EXPECT_FALSE(read_project(*s));
  }
  EXPECT_EQ(s->units.funits, 1);
  EXPECT_EQ(s->units.runits, 0);
  EXPECT_TRUE(s->resume.lresume);
  EXPECT_EQ(s->resume.icont, 0);
  EXPECT_EQ(s->resume.nresume, 500);
  EXPECT_FALSE(s->perturb.lssp);
  EXPECT_EQ(s->perturb.nstep_ssp, 0);
  EXPECT_FALSE(s->filter.lfilter);
  EXPECT_EQ(s->filter.nfilter, 10);
  EXPECT_EQ(s->filter.nfilter_count, 2);
  EXPECT_EQ(s->filter.nfilter_long, 3);
  EXPECT_FALSE(s->thermo.thermopower || s->ddots.doubledot || s->inifield.lfld);
  EXPECT_FALSE(s->bathcorr.offcor || s->bathcorr.lspcor);
  EXPECT_FALSE(s->coupling.readcp || s->coupling.readmat || s->coupling.lrcmplx);
  // the window spans every state; lprams goes with lproj
  EXPECT_FALSE(s->project.lproj || s->project.lprocc || s->project.lprams);
  EXPECT_EQ(s->project.nproji, 1);
  EXPECT_EQ(s->project.nprojf, 4);
  EXPECT_EQ(s->project.nprocc, 1);
  EXPECT_FALSE(s->projector.lcproj || s->projector.lprojh);
}

}  // namespace
}  // namespace tirk
