// Field names of the model-parameter record engyqd: the record is a plain
// array of doubles, and every model builder addresses it through these
// positions, in the record's declared order.
#pragma once

#include "module/state.hpp"

namespace tirk::eq {

enum : int {
  engy01, engy02, engy03, u12, t12, phi12, v01, v02, edot, eup, edown, uu, e1up, e1down, e2up,
  e2down, e3up, e3down, e4up, e4down, tupdn, vupdn, uu1, uu2, uu3, uu4, u34, t23, t24, t13, t14,
  j12, j13, j14, j23, j24, gz1, gz2, gx1, gx2, gy1, gy2, nfields
};
static_assert(nfields <= 64, "engyqd holds 64 fields");

inline double& at(State& s, int f) { return s.engyqd.p[static_cast<size_t>(f)]; }
inline double at(const State& s, int f) { return s.engyqd.p[static_cast<size_t>(f)]; }

}  // namespace tirk::eq
