// Which state a stationary solve hands on.
//
// An iteration that ends above crit may end on an iterate worse than one it
// met before, or worse than its start (a diverging Jacobi shift, a BiCG
// residual that has grown away).  Every solver therefore measures the true
// residual of its iterates, remembers the best one, and hands on the last
// iterate only when none measured was better; when no iterate beat the start
// the store keeps the start and the run does not replace the saved states
// of earlier runs.
#pragma once

namespace tirk {

enum class KeptState {
  last,   // the iterate the iteration ended with
  best,   // an earlier iterate with a smaller true residual than the last
  start,  // no iterate beat the start: the store is left as it was
};

}  // namespace tirk
