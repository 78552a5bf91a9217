// Fourth-order Runge-Kutta step of the whole hierarchy and its three work
// stores rho0 (start copy), rhotmp (argument) and rhorhs (derivative).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// The classic fourth-order Runge-Kutta step,
//   y(t + dt) = y + dt (k1 + 2 k2 + 2 k3 + k4) / 6,
// as four stages, each one evaluation of the derivative fused with the
// updates it feeds:
//   k = f(t_k, q_k),   q_{k+1} = y(t) + a_{k+1} dt k,   y += b_k dt k,
// t_k = t + (0, 1/2, 1/2, 1) dt, a = (1/2, 1/2, 1), b = (1/6, 1/3, 1/3, 1/6),
// q_1 = y(t).  The stores and the element work belong to the caller (the
// time evolution fuses them into the hierarchy's derivative, the
// correlation functions run them after the product); the sequence of
// stages, their times and weights are these.
struct Rk4Weights {
  double half, third, sixth, whole;
  // dt/2, dt/3, dt/6: the time evolution's
  static Rk4Weights divided(double dt) { return {dt / 2.0, dt / 3.0, dt / 6.0, dt}; }
  // the fractions times dt: the correlation functions' (their rows keep
  // their bits; dt/3 and dt*(1/3) may differ in the last place)
  static Rk4Weights scaled(double dt) { return {0.5 * dt, (1.0 / 3.0) * dt, (1.0 / 6.0) * dt, 1.0 * dt}; }
};

struct Rk4Stage {
  int index;     // 0..3
  double t;      // time of the stage argument
  double wnext;  // a_{k+1} dt: the next argument := y(t) + wnext k (not after the last)
  double wacc;   // b_k dt: y += wacc k
  bool first() const { return index == 0; }
  bool last() const { return index == 3; }
};

// One step from t: stage(Rk4Stage) is called for the four stages in order;
// it evaluates the derivative of its argument (y(t) for the first, the
// argument the stage before formed for the others) and applies both
// updates.
template <class Stage>
void rk4_step(double t, const Rk4Weights& w, Stage&& stage) {
  stage(Rk4Stage{0, t, w.half, w.sixth});
  stage(Rk4Stage{1, t + w.half, w.half, w.third});
  stage(Rk4Stage{2, t + w.half, w.whole, w.third});
  stage(Rk4Stage{3, t + w.whole, 0.0, w.sixth});
}

// istat: -1 on entry, 0 after success; a failure ends the run.
void allocate_rk4(State& s, int32_t& istat);
void free_rk4(State& s);

// One step of length dt from time t; rho ends at t + dt.  The energies and
// currents are those of the state at t (taken after the first right-hand
// side, so dhs belongs to t); with lrun_loc the local-temperature probe
// runs on the first stage.
void intstp(State& s, int32_t istep, double t, double& e1, double& e2, double& e3, double& j11,
            double& j12, double& j21, double& j22);

}  // namespace tirk
