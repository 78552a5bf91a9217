// ADO 1's couplings to tier 2 (ado1_partner: the ADO, negative where the
// drawer is held as the conjugate of its partner of the other sign).  Tier 2 holds one-drawer lists; which of them
// exist depends on the screening (lscreen drops decoupled operators, the
// filter at ntier 2 drops short-memory terms), so ADO 1's partners are
// looked up once, not derived from the drawer numbering.
#include <cstdint>

#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "hierarchy/search.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Checks that every slot of ADO 1's layout found its partner.
// The currents and ADO 1's own equation read the partners of sign 1 as
// stored, so those must be held in their own form.
struct Ado1Check : CoefVisitor {
  bool ok = true;
  int32_t missing = 0;
  void higher(int isgn, int, int, int, int, int32_t d, const CoefEntry& e) {
    if ((e.partner <= 0 || (isgn == 1 && e.conj)) && ok) {
      ok = false;
      missing = d;
    }
  }
};

}  // namespace

void build_ado1_partners(State& s) {
  if (s.filter.lfilter && s.info1.ntier == 2) {
    // The filter thins the last tier.  At ntier 2 that tier is ADO 1's own
    // coupling to the leads: dropping its short-memory terms changes the
    // reservoirs' correlation functions, and what is left (a few fast
    // terms) no longer fixes the stationary state.
    report().blank();
    report().w("buildcoefindex: error! lfilter=T with ntier = 2 would filter ADO 1's own coupling to the leads ");
    report().w("buildcoefindex: use ntier >= 3 or lfilter=F ");
    stop_run();
  }
  Matmod& m = s.matmod;
  const int32_t nd = s.info1.ndrawer;
  m.ado1_partner.deallocate();
  m.ado1_partner.allocate(nd);  // zeroed: no partner
  ++m.tables_built;
  if (s.info1.ntier < 2) return;
  int32_t work[max_ntier];
  for (int32_t d = 1; d <= nd; ++d) {
    int64_t pos = -1;
    int8_t sign = 1;
    findindex(s, m.ifirst(2), m.ilast(2), 1, &d, max_ntier, work, pos, 0, sign);
    if (pos >= 0) {
      m.ado1_partner(d) = ado_of_pos(s, 2, pos);
      continue;
    }
    // only one of a conjugate pair is stored: the other sign's drawer
    findindex(s, m.ifirst(2), m.ilast(2), 1, &d, max_ntier, work, pos, 1, sign);
    if (pos >= 0) m.ado1_partner(d) = -ado_of_pos(s, 2, pos);
  }
  Ado1Check c;
  walk_coef(s, 1, 1, c);
  if (!c.ok) {
    report().blank();
    report().w("buildcoefindex: error! the tier-2 partner of ADO 1 is missing for drawer ", c.missing);
    stop_run();
  }
}

}  // namespace tirk
