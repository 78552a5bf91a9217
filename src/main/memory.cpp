/*
 * Allocates the dense shared arrays of the run, releases them again and prints the memory
 * estimates. The array sizes come from info1, so nrho, norbs, nspin and nalf must be final before
 * either allocation routine is called. Release works by assigning empty groups over the old ones,
 * and the estimates stay readable afterwards.
 */
#include "main/memory.hpp"

#include <string>

#include "base/alloc.hpp"
#include "io/report.hpp"

namespace tirk {

// The four-index arrays hold one nrho by nrho matrix per level and spin: nrho = 16, norbs = 2 and
// nspin = 2 give 1024 elements each.
void allocatememory(State& s) {
  auto& m = s.matmod;
  auto& t = s.tmpmatmod;
  const int nrho = s.info1.nrho, norbs = s.info1.norbs, nspin = s.info1.nspin,
            nalf = s.info1.nalf;
  request(m.ams, "ams", nrho, nrho);
  request(m.amsall, "amsall", nrho, nrho, norbs, nspin);
  request(m.amsori, "amsori", nrho, nrho, norbs, nspin);
  request(m.zamsall, "zamsall", nrho, nrho, norbs, nspin);
  request(m.znms, "znms", nrho, nrho, norbs, nspin);
  request(t.amsmm.rb, "amsmm.rb", nrho, nrho);
  request(t.amsmm.ib, "amsmm.ib", nrho, nrho);
  request(t.amsmm.rc, "amsmm.rc", nrho, nrho);
  request(t.amsmm.ic, "amsmm.ic", nrho, nrho);
  request(m.jt, "jt", nalf, nspin);
  request(m.pocc, "pocc", norbs, nspin);
  request(m.jleads, "jleads", nalf);
}

void allocate_system(State& s) {
  auto& m = s.matmod;
  const int nrho = s.info1.nrho;
  request(m.hs, "hs", nrho, nrho);
  request(m.dhs, "dhs", nrho, nrho);
  request(m.rhosys, "rhosys", nrho, nrho);
}

void freememory(State& s) {
  // Every array of these groups that is still allocated goes; the scalars of
  // the groups and the records stay for the end report.
  static_cast<MatmodArrays&>(s.matmod) = MatmodArrays{};
  // This group is replaced whole, while the others lose only their array base part.
  s.tmpmatmod = Tmpmatmod{};
  static_cast<SparsemodArrays&>(s.sparsemod) = SparsemodArrays{};
  static_cast<HbmodArrays&>(s.hbmod) = HbmodArrays{};
}

void report_memory(const State& s) {
  const auto& i2 = s.info2;
  auto& rep = report();
  rep.w("   general memory cost estimated ", i2.mem_general, " MB ");
  rep.w("       rk4 memory cost estimated ", i2.mem_rk4, " MB ");
  rep.w("      bicg memory cost estimated ", i2.mem_bicg, " MB ");
  rep.w("     tfqmr memory cost estimated ", i2.mem_tfqmr, " MB ");
  rep.w("    jacobi memory cost estimated ", i2.mem_jacobi, " MB ");
  rep.w("   corrfun memory cost estimated ", i2.mem_corrfun, " MB ");
  // The heat bath line appears only when lhb is set.
  if (s.hbmod.lhb) rep.w(" heat bath memory cost estimated ", i2.mem_hb, " MB ");
}

}  // namespace tirk
