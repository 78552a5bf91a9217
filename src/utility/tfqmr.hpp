// Transpose-free QMR for a real system A x = b in reverse communication, and
// the long-vector kernels it rests on.
//
// dutfx never sees A: whenever it needs A*y it returns with info[1] = 1 and
// the source and destination columns in info[2], info[3]; the caller writes
// A*(column info[2]) into column info[3] and calls again.  The stationary
// and frequency-domain solvers drive it this way with their matrix-free
// hierarchy products (a complex vector is passed as reals of twice the
// length).  Vector lengths are 64-bit: one hierarchy vector can hold more
// than 2^31-1 values.
//
// Protocol (info[0..3] are the four control words):
//   reset : info = {-9999,-9999,-9999,-9999}  -> kernel idle, nothing else.
//   start : column 2 := b (column 3 := shadow vector if keep is set),
//           info[0] := control word, info[1] := 0, call.
//   loop  : while info[1] == 1, put A*col(info[2]) into col(info[3]), call.
//   end   : info[1] == 0; info[0] is the status, maxiter the iterations
//           done, column 1 the last iterate.
// Control word: keep*100000 + tres*10000 + tf*100 + vf (vf, tf: trace
// channels, 0 = none, 6 = the report; tres != 0: true residual after every
// half-step; keep != 0: column 3 supplied by the caller).
// Status: 0 converged, 1 invalid call, 2 invalid input, 4 no convergence or
// stagnation, 8 breakdown.
//
// Everything the kernel keeps between calls (the iteration record, the
// trace channel map, the random state of the shadow vector) lives in a
// TfqmrState that the caller owns: one state per solve, so any number of
// solves can run side by side (each state driven from one thread at a
// time, or, with TfqmrState::par set to a team, each thread of one team
// driving its own state through the same calls).  The vector work runs on
// all threads and gives the same bits for any thread count (VecPar).  A fresh state is idle; the reset call above makes a used one idle
// again.  A solver object holds its TfqmrState next to its work array:
//
//   TfqmrState st;                       // idle
//   st.attach_channel(7, &trace_file);   // optional trace channel
//   int32_t info[4] = {word, 0, 0, 0};
//   for (;;) {
//     dutfx(st, ndim, nlen, maxiter, work, tol, info);
//     if (info[1] != 1) break;
//     apply(work + (info[2]-1)*ndim, work + (info[3]-1)*ndim);
//   }
//
// The forms without a state drive one process-wide default state; they are
// kept for callers written before the state object and allow one run at a
// time only.
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <map>

namespace tirk {

// State of the multiplicative congruential generator of drandn.  The
// multiplier and modulus are constants; only the current value moves.
struct DrandnState {
  int32_t state = 1610763271;
};

// Fixed blocks of the long-vector kernels.  Sums are formed per block and
// the blocks combined in block order, so a dot product or a norm has the
// same bits for any number of threads; the partition depends on the length
// alone.  A vector of at most vec_min_block elements is one block, and its
// sums are those of the plain one-pass loops.
inline constexpr int64_t vec_min_block = 8192;
inline constexpr int64_t vec_max_blocks = 512;

struct VecBlocks {
  int64_t size = 0;   // elements per block (the last may hold fewer)
  int64_t count = 0;  // number of blocks
};
VecBlocks vec_blocks(int64_t n);

// Threads worth waking for one pass over n elements (1 for a vector that a
// single core streams faster than a team is woken).
int vec_threads(int64_t n);

// Storage that a thread team shares for its long-vector sums.  The partial
// results of two sums in a row go to different halves, so a thread that is
// still reading one sum's partials never sees them overwritten by the next.
struct VecShared {
  double part[2][2 * vec_max_blocks];
};

// How the long-vector kernels and dutfx share their work among threads.
//   own  (default): every pass opens its own parallel region when the vector
//                   is long enough and the caller is not in a region
//                   already; otherwise it runs on the calling thread.
//   team: every thread of the enclosing team makes the same calls with the
//         same arguments together; each pass is a loop shared among them
//         that ends after a barrier, and every thread gets the same sum.
// Both give the same bits.
class VecPar {
 public:
  VecPar() = default;
  static VecPar team(VecShared* shared) {
    VecPar p;
    p.shared_ = shared;
    return p;
  }
  bool in_team() const { return shared_ != nullptr; }
  // The half of the shared storage for the next sum (team only).
  double* next_part() {
    flip_ ^= 1;
    return shared_->part[flip_];
  }

 private:
  VecShared* shared_ = nullptr;
  int flip_ = 0;
};

// z := a*x + b*y; sum of x*y; Euclidean norm of x (unit strides), shared
// among threads as p says.
void daxpby(VecPar& p, int64_t n, double* z, double a, const double* x, double b, const double* y);
double ddot_long(VecPar& p, int64_t n, const double* x, const double* y);
double dnrm2_long(VecPar& p, int64_t n, const double* x);

// The scalars of one TFQMR solve between reverse-communication calls.
struct TfqmrRecord {
  int32_t retlbl = 0;  // resume point (0 = idle)
  int32_t n = 0;       // iterations done
  int32_t ierr = 0;    // last status
  int32_t vf = 0, tf = 0, tres = 0;
  double alpha = 0, beta = 0, rho = 0, r0 = 0, tau = 0, var = 0, cos = 0, eta = 0, unrm = 0,
         resn = 0, uchk = 0;
};

// Iteration record of one TFQMR solve between reverse-communication calls.
//
// par says how the vector work of each call is shared: by default a call on
// a long vector opens one parallel region for all its vector work (a copy of
// the scalars per thread, every thread computing the same values); with
// VecPar::team every thread of the caller's team drives its own copy of the
// state through the same calls (each thread's state, info, maxiter and tol
// its own; the work array and the VecShared shared), and only thread 0
// writes trace lines.
struct TfqmrState : TfqmrRecord {
  DrandnState rand;                           // shadow-vector generator
  std::map<int32_t, std::ostream*> channels;  // trace channels other than 6
  VecPar par;

  // Trace channels other than 6: attach an output stream to a channel
  // number (nullptr detaches).  A trace line for a channel with no stream is
  // dropped.  The stream must outlive the solve.
  void attach_channel(int32_t unit, std::ostream* os);
};

// Work array: ndim x 9 reals, column-major (columns 1..9 as described above:
// x, b, shadow, v, w, y, d, A*y even, A*y odd / residual).
void dutfx(TfqmrState& st, int64_t ndim, int64_t nlen, int32_t& maxiter, double* work,
           double& tol, int32_t* info);

// The same on the process-wide default state (one run at a time).
void dutfx(int64_t ndim, int64_t nlen, int32_t& maxiter, double* work, double& tol,
           int32_t* info);
// attach_channel on the process-wide default state.
void tfqmr_attach_channel(int32_t unit, std::ostream* os);

// z := a*x + b*y over n elements; a factor 0 means its vector is not read.
// z may be x or y.
void daxpby(int64_t n, double* z, double a, const double* x, double b, const double* y);

// Dot product with strides (a negative stride walks from the far end).
// With unit strides the vector is summed by blocks (see vec_blocks).
double ddot_long(int64_t n, const double* x, int32_t incx, const double* y, int32_t incy);
// Plain dot product with unit strides.
double ddotlong(int64_t n, const double* x, const double* y);
// Re sum conj(x(i)) * y(i) of complex vectors.
double cdotlong(int64_t n, const std::complex<double>* x, const std::complex<double>* y);

// Euclidean norm, scaled so that neither tiny nor huge elements under- or
// overflow.  With a unit stride each block keeps its own scale and the
// blocks are combined in order.
double dnrm2_long(int64_t n, const double* x, int32_t incx);

// Fills x(1..n) with uniform numbers in [0,1) from a multiplicative
// congruential generator; seed > 0 restarts it (at seed|1), seed <= 0
// continues from g.
void drandn(DrandnState& g, int64_t n, double* x, int32_t seed);
// The same on a process-wide default generator state.
void drandn(int64_t n, double* x, int32_t seed);

}  // namespace tirk
