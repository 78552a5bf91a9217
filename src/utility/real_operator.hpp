// A real linear operator as the iterative solvers see it: it applies itself
// to a vector and tells its size, and the solvers need nothing else of it.
//
// The hierarchy products take Hermitian conjugates of partner ADOs, so they
// are linear over the reals only; every complex store is handed over as
// reals of twice its length.
#pragma once

#include <cstdint>

namespace tirk {

class RealOperator {
 public:
  virtual ~RealOperator() = default;
  // Length of the vectors it maps.
  virtual int64_t size() const = 0;
  // y := A*x.  x and y do not overlap.
  virtual void apply(const double* x, double* y) = 0;
  // True when apply may be called by every thread of an enclosing parallel
  // team together (the work shared inside, y complete for every thread on
  // return); a solver then runs its whole iteration in one parallel region.
  // False: apply is called from one thread, outside any region.
  virtual bool team() const { return false; }
  // Threads that the product's work keeps busy (0: no limit); a team
  // solve takes no more.
  virtual int threads() const { return 0; }
};

}  // namespace tirk
