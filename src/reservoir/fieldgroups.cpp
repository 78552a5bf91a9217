// Fields on the impurity: magnetic fields, spin operators, zero-field
// splitting and the driving field chosen by the kind of impurity.
#include "reservoir/fieldgroups.hpp"

#include <cmath>

#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"

namespace tirk {

namespace {

// Ends the run for a dfieldtype that the selected drive has no branch for. The callers do no work
// after it.
void unknown_type(int32_t t) {
  report().w(" error! unknown dfieldtype read ", t);
  stop_run();
}

// Call only after tdot12 and jdot12 have been divided by hbar, since the factor here restores the
// deck units. Both couplings are printed even when they are zero.
void coupling_lines(const Matmod& m) {
  auto& rep = report();
  rep.w(" interdot coupling tdot12 is turned on and kept as constant ");
  rep.w(" coupling strength tdot12 = ", hbar * m.tdot12);
  rep.w(" interdot exchange jdot12 is turned on and kept as constant ");
  rep.w(" coupling strength jdot12 = ", hbar * m.jdot12);
}

// Group dfield3 (two spin states or spin operators present): defaults, keys.
void read_dfield3(State& s) {
  auto& m = s.matmod;
  // For the step type wdot1 and wdot2 are turn-off times, so the default keeps the field on until
  // 1e5. dfieldtype and forcesteady get no default here and must be set by the caller beforehand.
  m.wdot1 = 1e5;
  m.wdot2 = 1e5;
  m.dedot1 = 0.0;
  m.dedot2 = 0.0;
  m.tdot12 = 0.0;
  m.jdot12 = 0.0;
  Namelist nl("dfield3");
  nl.key("dfieldtype", m.dfieldtype)
      .key("dedot1", m.dedot1)
      .key("dedot2", m.dedot2)
      .key("wdot1", m.wdot1)
      .key("wdot2", m.wdot2)
      .key("forcesteady", m.forcesteady)
      .key("tdot12", m.tdot12)
      .key("jdot12", m.jdot12);
  nl.read(s.deck);
  // The values are tested in deck units. The callers divide by hbar afterwards, each converting
  // the members its drive uses.
  for (const auto& [k, v] : {std::pair<const char*, double>{"dedot1", m.dedot1}, {"dedot2", m.dedot2},
                             {"wdot1", m.wdot1}, {"wdot2", m.wdot2}, {"tdot12", m.tdot12}, {"jdot12", m.jdot12}})
    require_scale("evaluatepara", "group dfield3", k, v);
}

// One orbital, no spin: dot level shift.
void drive_1_1(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  m.ad = 1e-20;
  m.wd = 1.0;
  m.dedot = 0.0;
  Namelist nl("dfield2");
  nl.key("dfieldtype", m.dfieldtype).key("ad", m.ad).key("wd", m.wd).key("dedot", m.dedot);
  nl.read(s.deck);
  require_scale("evaluatepara", "group dfield2", "dedot", m.dedot);
  require_scale("evaluatepara", "group dfield2", "wd", m.wd);
  // Converted before the threshold test below, which therefore compares dedot / hbar with 1e-9,
  // not the deck value. ad stays as read.
  m.dedot /= hbar;
  m.wd /= hbar;
  // A vanishing shift drives nothing; its type is not looked at.
  if (std::abs(m.dedot) < 1e-9) return;
  rep.blank();
  switch (m.dfieldtype) {
    case 0:
      rep.w(" exponential dot level shift ");
      rep.w(" dedot = ", hbar * m.dedot, " aD = ", m.ad);
      break;
    case 1:
      rep.w(" sinusoidal  dot level shift ");
      rep.w(" dedot = ", hbar * m.dedot, " wD = ", hbar * m.wd);
      break;
    // A type such as 2 stops the run only when dedot is large enough to get here; with dedot = 0
    // it has already been passed over.
    default:
      unknown_type(m.dfieldtype);
  }
}

// Two orbitals, no spin: two dots driven separately.
void drive_1_2(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  // These members are shared with other groups. dfield_hubbard has already been read into dedot1,
  // dedot2, tson and tsoff, so resetting them here keeps its values from leaking into this drive.
  m.wdot1 = 1.0;
  m.wdot2 = 1.0;
  m.tsoff = 1.0;
  m.dedot1 = 0.0;
  m.dedot2 = 0.0;
  m.tson = 0.0;
  m.pha = 0.0;
  Namelist nl("dfield4");
  nl.key("dfieldtype", m.dfieldtype)
      .key("dedot1", m.dedot1)
      .key("dedot2", m.dedot2)
      .key("wdot1", m.wdot1)
      .key("wdot2", m.wdot2)
      .key("forcesteady", m.forcesteady)
      .key("tson", m.tson)
      .key("tsoff", m.tsoff)
      .key("pha", m.pha);
  nl.read(s.deck);
  for (const auto& [k, v] : {std::pair<const char*, double>{"dedot1", m.dedot1}, {"dedot2", m.dedot2},
                             {"wdot1", m.wdot1}, {"wdot2", m.wdot2}, {"pha", m.pha}})
    require_scale("evaluatepara", "group dfield4", k, v);
  // Energies and frequencies, pha included, go to internal units. tson and tsoff are times and
  // stay as read, which is why they are printed without the factor hbar.
  m.dedot1 /= hbar;
  m.dedot2 /= hbar;
  m.wdot1 /= hbar;
  m.wdot2 /= hbar;
  m.pha /= hbar;
  rep.blank();
  switch (m.dfieldtype) {
    case 0:
      rep.w(" no external field is applied to the dot ");
      break;
    case 2:
      rep.w(" cos(wt)-type field is applied to the two dots ");
      rep.w(" dedot1 = ", hbar * m.dedot1, " wdot1 = ", hbar * m.wdot1);
      rep.w(" dedot2 = ", hbar * m.dedot2, " wdot2 = ", hbar * m.wdot2);
      break;
    case 4:
      rep.w(" step on_off field is applied to the two dots ");
      rep.w(" dedot1 = ", hbar * m.dedot1, " dedot2 = ", hbar * m.dedot2);
      rep.w(" t_on   = ", m.tson, " t_off  = ", m.tsoff);
      rep.w(" pha    = ", hbar * m.pha);
      break;
    default:
      unknown_type(m.dfieldtype);
  }
}

// One orbital with spin: gate voltage, then a spin-flip field (without spin
// operators) or a level drive (with them).
void drive_2_1(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  // The gate group is read in both branches below. lspin3d then picks which drive group follows,
  // so it must be known before this call.
  m.egate = 0.0;
  m.ton_gate = 0.1;
  m.toff_gate = 0.2;
  Namelist g("dfield5");
  g.key("egate", m.egate).key("ton_gate", m.ton_gate).key("toff_gate", m.toff_gate);
  g.read(s.deck);
  require_scale("evaluatepara", "group dfield5", "egate", m.egate);
  // Only the gate energy is converted; ton_gate and toff_gate remain times.
  m.egate /= hbar;
  rep.blank();
  rep.w("evaluatepara: egate = ", hbar * m.egate);
  rep.w("evaluatepara: ton_gate = ", m.ton_gate);
  rep.w("evaluatepara: toff_gate = ", m.toff_gate);
  m.dfieldtype = 0;
  if (!m.lspin3d) {
    m.wflip = 1.0;
    m.tflip = 0.0;
    Namelist nl("dfield1");
    nl.key("dfieldtype", m.dfieldtype).key("tflip", m.tflip).key("wflip", m.wflip);
    nl.read(s.deck);
    require_scale("evaluatepara", "group dfield1", "tflip", m.tflip);
    require_scale("evaluatepara", "group dfield1", "wflip", m.wflip);
    m.tflip /= hbar;
    m.wflip /= hbar;
    rep.blank();
    // Types 1 and 3 need a converted tflip of at least 1e-9 in size. With dfieldtype = 1 and tflip
    // = 0 no branch matches and the last one ends the run. Type 2 skips this test because its
    // amplitude is reported as tupdn, not tflip.
    const bool flip = std::abs(m.tflip) >= 1e-9;
    if (m.dfieldtype == 0) {
      rep.w(" no external field is applied to the dot ");
    } else if (m.dfieldtype == 1 && flip) {
      rep.w(" sin(wt)-type spin-flip field is applied to the dot ");
      rep.w(" tflip = ", hbar * m.tflip, " wflip = ", hbar * m.wflip);
    } else if (m.dfieldtype == 2) {
      rep.w(" cos(wt)-type spin-flip field is applied to the dot ");
      rep.w(" tflip = tupdn (see input file) ", " wflip = ", hbar * m.wflip);
    } else if (m.dfieldtype == 3 && flip) {
      rep.w(" exp(iwt)-type spin-flip field is applied to the dot ");
      rep.w(" tflip = ", hbar * m.tflip, " wflip = ", hbar * m.wflip);
    } else {
      unknown_type(m.dfieldtype);
    }
    return;
  }
  // Overwrites the defaults of dedot1 and the frequencies before the deck values come in. A single
  // orbital has only dot 1, so dedot1 and wdot1 are the members converted below.
  read_dfield3(s);
  m.dedot1 /= hbar;
  // With the step type wdot1 is a turn-off time, not a frequency.
  if (m.dfieldtype != 1) m.wdot1 /= hbar;
  rep.blank();
  switch (m.dfieldtype) {
    case 0:
      rep.w("no external field is applied to the dot");
      break;
    case 1:
      rep.w("step type external field is applied to the dot");
      // No factor hbar on wdot1 here, because the step type left it unconverted.
      rep.w("dedot =", hbar * m.dedot1, "turn-off time =", m.wdot1);
      break;
    case 2:
      rep.w("cos(wt)-type filed is applied to the dot");
      rep.w(" dedot1 =", hbar * m.dedot1, " wdot1 =", hbar * m.wdot1);
      break;
    default:
      report().w("error! unknown dfieldtype read", m.dfieldtype);
      stop_run();
  }
}

// Two orbitals with spin: two dots with interdot hopping and exchange.
void drive_2_2(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  // Reads the same group as the single dot with spin operators, but here both dots and both
  // couplings are used and converted.
  read_dfield3(s);
  m.dedot1 /= hbar;
  m.dedot2 /= hbar;
  m.tdot12 /= hbar;
  m.jdot12 /= hbar;
  // Same rule as for one dot, applied to both: for type 1, wdot1 = 50 stays a time of 50 and is
  // printed as such. For the other types both are frequencies and are divided by hbar.
  if (m.dfieldtype != 1) {
    m.wdot1 /= hbar;
    m.wdot2 /= hbar;
  }
  rep.blank();
  switch (m.dfieldtype) {
    // Only the field is off for type 0. tdot12 and jdot12 have been read and converted all the
    // same, though they are not printed.
    case 0:
      rep.w(" no field is applied on the dot ");
      break;
    case 1:
      rep.w(" step-type external field is applied on the dot:");
      rep.w(" dedot1 =", hbar * m.dedot1, "turn-off time =", m.wdot1);
      rep.w(" dedot2 =", hbar * m.dedot2, "turn-off time =", m.wdot2);
      coupling_lines(m);
      break;
    case 2:
      rep.w(" cos(wt)-type field is applied to the two dots ");
      rep.w(" dedot1 = ", hbar * m.dedot1, " wdot1 = ", hbar * m.wdot1);
      rep.w(" dedot2 = ", hbar * m.dedot2, " wdot2 = ", hbar * m.wdot2);
      coupling_lines(m);
      break;
    default:
      unknown_type(m.dfieldtype);
  }
}

// Used at the end of both paths through read_field_groups, so the field along z can be combined
// with the Hubbard field as well as with the ordinary drives.
void read_bfield(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  m.lbfield = false;
  m.dbfield = 0.0;
  m.tbfield = 1e-20;
  Namelist nl("bfield");
  nl.key("lbfield", m.lbfield).key("dbfield", m.dbfield).key("tbfield", m.tbfield);
  nl.read(s.deck);
  require_scale("evaluatepara", "group bfield", "dbfield", m.dbfield);
  // The field is switched on as the lead shifts are, 1 - exp(-t/tbfield):
  // a zero tbfield is the instantaneous switch, a negative one grows
  // without bound.
  if (m.lbfield && (!(m.tbfield >= -1e-12) || !std::isfinite(m.tbfield))) {
    rep.blank();
    rep.w("evaluatepara: error! tbfield must be finite and not negative in group bfield, tbfield = ", m.tbfield);
    stop_run();
  }
  // Done after the checks, which work in deck units, and also when lbfield is off.
  m.dbfield /= hbar;
  // The strength and switch-on time of a field that lbfield leaves off.
  if (!m.lbfield) nl.warn_unused("evaluatepara", {"dbfield", "tbfield"}, "lbfield = F: no field along z is applied");
  if (m.lbfield) {
    rep.blank();
    rep.w("evaluatepara: effective B-field for transient dynamics ");
    rep.w("evaluatepara: H' = - dbfield * Sz                     ");
    rep.w("evaluatepara: dbfield = ", hbar * m.dbfield);
    rep.w("evaluatepara: tbfield = ", m.tbfield);
  }
}

}  // namespace

// Later steps depend on earlier ones: lspin3d must be read before a drive is chosen, and
// ldfield_hub decides whether the gate and drive groups are read at all. Needs norbs and nspin in
// info1, and hands over energies in internal units where the branch taken converts them.
void read_field_groups(State& s) {
  auto& m = s.matmod;
  auto& rep = report();

  m.lspin3d = true;
  m.lbfield3d = false;
  m.lbsite = false;
  {
    Namelist nl("spin3d");
    nl.key("lspin3d", m.lspin3d).key("lbfield3d", m.lbfield3d).key("lbsite", m.lbsite);
    nl.read(s.deck);
  }
  if (!m.lspin3d) {
    rep.blank();
    rep.w("evaluatepara: Warning! lspin3d=F used, spin-operators are absent ");
  }

  // The splitting constants are kept as read, without division by hbar in this function. The plain
  // names and those ending in _1 and _2 are separate keys and do not fill each other.
  m.lzfs = false;
  m.d_xx = m.d_yy = m.d_zz = 0.0;
  m.d_xx_1 = m.d_yy_1 = m.d_zz_1 = 0.0;
  m.d_xx_2 = m.d_yy_2 = m.d_zz_2 = 0.0;
  {
    Namelist nl("zfs");
    nl.key("lzfs", m.lzfs)
        .key("d_xx", m.d_xx)
        .key("d_yy", m.d_yy)
        .key("d_zz", m.d_zz)
        .key("d_xx_1", m.d_xx_1)
        .key("d_yy_1", m.d_yy_1)
        .key("d_zz_1", m.d_zz_1)
        .key("d_xx_2", m.d_xx_2)
        .key("d_yy_2", m.d_yy_2)
        .key("d_zz_2", m.d_zz_2);
    nl.read(s.deck);
  }

  // With tson = 0 and tsoff = 1e10 the default window opens at the start and closes only at a very
  // late time.
  m.ldfield_hub = false;
  m.dfieldtype = 0;
  m.dedot1 = 0.0;
  m.dedot2 = 0.0;
  m.tson = 0.0;
  m.tsoff = 1e10;
  m.gamadot = 0.0;
  {
    Namelist nl("dfield_hubbard");
    nl.key("ldfield_hub", m.ldfield_hub)
        .key("dfieldtype", m.dfieldtype)
        .key("dedot1", m.dedot1)
        .key("dedot2", m.dedot2)
        .key("tson", m.tson)
        .key("tsoff", m.tsoff)
        .key("gamadot", m.gamadot);
    nl.read(s.deck);
  }
  if (m.ldfield_hub) {
    // The default type is 0, so a deck that sets ldfield_hub must also set dfieldtype = 1; leaving
    // it at the default ends the run here.
    if (m.dfieldtype != 1) {
      rep.w("evaluatepara: error! unknown dfieldtype = ", m.dfieldtype);
      rep.w("evaluatepara:        for Hubbard system   ");
      stop_run();
    }
    rep.w("evaluatepara: parameters for field exerted on Hubbard system");
    rep.w("evaluatepara: dfieldtype = ", m.dfieldtype);
    rep.w("evalautepara: dedot1  = ", m.dedot1);
    if (s.info1.norbs > 1) rep.w("evalautepara: dedot2  = ", m.dedot2);
    rep.w("evaluatepara: tson    = ", m.tson);
    rep.w("evaluatepara: tsoff   = ", m.tsoff);
    rep.w("evaluatepara: gamadot = ", m.gamadot);
    // The report above comes before this conversion and so prints the members without the factor
    // hbar. tson and tsoff remain times.
    m.dedot1 /= hbar;
    m.dedot2 /= hbar;
    m.gamadot /= hbar;
    // Equal times pass: the window is then empty, but not reversed.
    if (m.tson > m.tsoff) {
      rep.w("evaluatepara: error! tson > tsoff found ", m.tson, m.tsoff);
      stop_run();
    }
    // The Hubbard field replaces the gate and the drives selected by size, so their groups are not
    // read. Only the field along z is still taken before returning.
    read_bfield(s);
    return;
  }

  m.gatetype = 0;
  m.gpara1 = m.gpara2 = m.gpara3 = m.gpara4 = 0.0;
  {
    Namelist nl("vgate");
    nl.key("gatetype", m.gatetype)
        .key("gpara1", m.gpara1)
        .key("gpara2", m.gpara2)
        .key("gpara3", m.gpara3)
        .key("gpara4", m.gpara4);
    nl.read(s.deck);
  }
  rep.blank();
  rep.w("evaluatepara: gatetype = ", m.gatetype);
  rep.w("evaluatepara: gpara1 = ", m.gpara1);
  rep.w("evaluatepara: gpara2 = ", m.gpara2);
  rep.w("evaluatepara: gpara3 = ", m.gpara3);
  rep.w("evaluatepara: gpara4 = ", m.gpara4);
  // Type 1 converts three parameters and leaves gpara4 as read; for other types all four keep
  // their deck values. The lines above print them before this step, in deck units.
  if (m.gatetype == 1) {
    m.gpara1 /= hbar;
    m.gpara2 /= hbar;
    m.gpara3 /= hbar;
  }

  // Clears what dfield_hubbard may have stored in the same member. With ldfield_hub = F and
  // dfieldtype = 1 in that group, the 1 would otherwise pass into the drive below as its starting
  // value.
  m.dfieldtype = 0;
  m.forcesteady = false;
  const int nspin = s.info1.nspin, norbs = s.info1.norbs;
  // Sizes without a branch, such as three orbitals, read no drive group and keep dfieldtype = 0
  // and forcesteady = false.
  if (nspin == 1 && norbs == 1)
    drive_1_1(s);
  else if (nspin == 1 && norbs == 2)
    drive_1_2(s);
  else if (nspin == 2 && norbs == 1)
    drive_2_1(s);
  else if (nspin == 2 && norbs == 2)
    drive_2_2(s);

  read_bfield(s);
}

}  // namespace tirk
