/*
 * Draws random deviates from a range of distributions, all fed by one process-wide uniform
 * generator that random_number() steps under a lock. Samplers with derived constants keep them in
 * a record of the RandomSetup they are given and rebuild them when a parameter differs from the
 * stored one or, where they take it, `first` is set. Most sample by rejection, so one deviate uses
 * a varying number of uniforms and a run repeats only with the same seed and the same order of
 * calls. The overloads at the end share one default RandomSetup, which has no lock. Most
 * impermissible parameters end the run through refuse().
 */
#include "module/random.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <istream>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

constexpr float vsmall = FLT_MIN;  // smallest positive normal single
constexpr float vlarge = FLT_MAX;
constexpr double pi = std::numbers::pi;

// ---------------------------------------------------------------- generator
//
// The process-wide uniform generator: xoshiro256**, seeded through
// splitmix64 so that nearby seed words (the clock rule gives t, t+37, ...)
// still give unrelated states.

constexpr int kSeedWords = 8;

// Advances x in place and returns a scrambled copy, so repeated calls on one x give successive
// outputs. The arithmetic relies on unsigned wrap-around.
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie in 1..63: for 0 the right shift would be by 64 bits, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Neither seed() nor next() takes mu: the callers hold it around them, except the constructor,
// which runs before the object can be shared.
struct Generator {
  std::mutex mu;
  std::array<uint64_t, 4> s{};
  // Owned by the UniformOverride in force and read without the lock, so it is to be set and
  // removed while no other thread draws.
  std::function<float()>* source = nullptr;  // test override

  // Eight zero words are the default seed, so a run that sets none repeats the same sequence.
  Generator() {
    const std::array<int32_t, kSeedWords> def{};
    seed(def.data());
  }
  // Reads kSeedWords words, two to each state word. sm is carried from one round to the next, so
  // each state word also depends on all the seed words before its own pair.
  void seed(const int32_t* w) {
    uint64_t sm = 0;
    for (int i = 0; i < 4; ++i) {
      // The step through uint32_t stops sign extension: a low word of -1 would otherwise fill the
      // upper half too. The words 1 and 2 combine to 0x0000000200000001.
      sm ^= static_cast<uint64_t>(static_cast<uint32_t>(w[2 * i])) |
            (static_cast<uint64_t>(static_cast<uint32_t>(w[2 * i + 1])) << 32);
      s[i] = splitmix64(sm);
    }
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;  // the one forbidden state
  }
  // The result and t are both taken from s[1] before the state changes. The exclusive-ors then
  // build on each other's new values, so reordering them gives a different generator.
  uint64_t next() {
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

// The local static is built on first use, so draws made while other statics are being initialised
// already find a seeded generator.
Generator& gen() {
  static Generator g;
  return g;
}

// A uniform in (0, 1): zero is redrawn (for logarithms and divisions).
float uniform_pos() {
  // The built-in generator's smallest non-zero value is 2^-24, so -ln(u) is at most 24 ln 2, about
  // 16.6. That caps the deviates made from it by inversion.
  float u;
  do {
    u = random_number();
  } while (u <= 0.0f);
  return u;
}

// stop_run() leaves by an exception, so callers need no return value after a refusal and the
// statements behind a check can rely on it.
[[noreturn]] void refuse(const char* msg) {
  report().w(msg);
  stop_run();
}

// ---------------------------------------------------------------- set-up constants
// Kept between calls of the routines with a `first` argument (one thread).

struct Gamma1Setup {
  // Like the -1 keys of the other records, this is no permitted parameter, so the first call finds
  // a mismatch and does the set-up even with `first` false.
  float s = -1;
  double d = 0, c = 0;
};
struct Gamma2Setup {
  float s = -1;
  double a = 0, p = 0, uf = 0;
};
// aa and bb are the shapes in the order passed and serve as the key; a and b are the same two
// sorted by size. gamma is set only when both shapes exceed 1, and delta, k1 and k2 only
// otherwise.
struct BetaSetup {
  float aa = -1, bb = -1;
  double a = 0, b = 0, alpha = 0, beta = 0, gamma = 0, delta = 0, k1 = 0, k2 = 0;
};
// random_t has no `first` argument, so it relies on m = 0 being below the least permitted value,
// 1.
struct TSetup {
  int32_t m = 0;
  double vmax = 0;
};
// m is the mode; vminus is negative and vplus positive, the ends of the range v is drawn from.
struct InvGaussSetup {
  float h = -1, b = -1;
  double m = 0, vminus = 0, vplus = 0;
};
// One key mu serves both methods, and a call fills just the fields of the method its mean selects.
struct PoissonSetup {
  float mu = -1;
  // mean above 10
  double s = 0, d = 0, omega = 0, c = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  int64_t big_l = 0;
  // mean up to 10: cumulative table built as far as needed
  int32_t m = 0, l = 0;
  // p is the probability of the last tabulated value l and q the sum up to it. pp[k] holds P(X <=
  // k) for k = 1..l; pp[0] is unused because p0 stands for it.
  double p0 = 0, p = 0, q = 0;
  std::array<double, 36> pp{};
};
struct Binom1Setup {
  int32_t n = -1;
  float p = -1;
  int32_t r0 = 0;
  double pr0 = 0, odds = 0;
};
// pp is the probability as passed and the key; p is the smaller of pp and 1 - pp, which the
// sampling works with. qn belongs to the inversion, and the fields from ffm on to the method for
// larger means.
struct Binom2Setup {
  int32_t n = -1;
  float pp = -1;
  double p = 0, q = 0, xnp = 0, qn = 0, r = 0, g = 0;
  double ffm = 0, fm = 0, xnpq = 0, p1 = 0, xm = 0, xl = 0, xr = 0, c = 0, xll = 0, xlr = 0,
         p2 = 0, p3 = 0, p4 = 0;
  int64_t m = 0;
};
// cum has room for 21 intervals, while the range check in random_von_mises keeps nk at 20 or less.
struct VonMisesSetup {
  float k = -1;
  int nk = 0;
  double width = 0;
  std::array<double, 21> cum{};
};

// Each RandomSetup owns a full set, so samplers given different objects do not overwrite each
// other's constants.
struct Setups {
  Gamma1Setup gamma1;
  Gamma2Setup gamma2;
  BetaSetup beta;
  TSetup t;
  InvGaussSetup invg;
  PoissonSetup poisson;
  Binom1Setup binom1;
  Binom2Setup binom2;
  VonMisesSetup vm;
};

}  // namespace

struct RandomSetup::Records : Setups {};

// ---------------------------------------------------------------- generator

float random_number() {
  // An override is called outside the lock and leaves the generator's state where it stands.
  Generator& g = gen();
  if (g.source) return (*g.source)();
  std::lock_guard<std::mutex> lock(g.mu);
  // The top 24 of the 64 bits are kept because a single holds 24 significant bits: the conversion
  // is exact and the largest value is 1 - 2^-24. With more bits, rounding could give 1, and the
  // logarithms of 1 - u further down would fail.
  return static_cast<float>(g.next() >> 40) * 0x1.0p-24f;
}

int32_t random_seed_size() { return kSeedWords; }

// words must hold random_seed_size() entries. Equal words restart the same sequence.
void random_seed_put(const int32_t* words) {
  Generator& g = gen();
  std::lock_guard<std::mutex> lock(g.mu);
  g.seed(words);
}

// Spreads one number over the seed words: t = 1000 gives 1000, 1037, up to 1259. The sum is
// unsigned, so a count near the top of the range wraps instead of overflowing.
void init_random_seed_from(int32_t t) {
  const int32_t n = random_seed_size();
  std::vector<int32_t> w(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    w[static_cast<size_t>(i)] =
        static_cast<int32_t>(static_cast<uint32_t>(t) + 37u * static_cast<uint32_t>(i));
  random_seed_put(w.data());
}

void init_random_seed() {
  const ClockReading c = wall_clock();
  init_random_seed_from(static_cast<int32_t>(static_cast<uint32_t>(c.count)));
}

// One override at a time: the destructor goes back to the generator, not to an earlier source.
UniformOverride::UniformOverride(std::function<float()> source) {
  gen().source = new std::function<float()>(std::move(source));
}
UniformOverride::~UniformOverride() {
  delete gen().source;
  gen().source = nullptr;
}

// ---------------------------------------------------------------- normal

float random_normal() {
  // Ratio of uniforms: (u, v) uniform in the region u^2 <= exp(-(v/u)^2/2),
  // bounded by Leva's two quadratic curves so that the logarithm is rarely
  // needed.  Single precision throughout.
  const float s = 0.449871f, t = -0.386595f, a = 0.19600f, b = 0.25472f;
  // Values of q below r1 lie inside the acceptance region and those above r2 outside it; just the
  // thin band between needs the logarithm.
  const float r1 = 0.27597f, r2 = 0.27846f;
  float u, v;
  for (;;) {
    u = random_number();
    v = random_number();
    // v spans -0.8578 to 0.8578, which covers the region's greatest |v|, sqrt(2/e) = 0.85776.
    v = 1.7156f * (v - 0.5f);
    const float x = u - s;
    const float y = std::fabs(v) - t;
    const float q = x * x + y * (a * y - b * x);
    if (q < r1) break;
    if (q > r2) continue;
    // For u = 0 the right side is NaN and the test fails: never accepted.
    if (v * v < -4.0f * std::log(u) * (u * u)) break;
  }
  // u is not 0 here. The quick test cannot accept it either: at u = 0 the least q, reached at v =
  // 0, is about 0.275978, just above r1, so r1 must not be raised.
  return v / u;
}

// ---------------------------------------------------------------- gamma family

float random_gamma1(RandomSetup& su, float s, bool first) {
  // Below shape 1 the squeeze of Marsaglia and Tsang does not hold; the
  // shape is raised by one and the deviate scaled by u^(1/s).
  if (s < 1.0f) {
    // The record is keyed by the raised shape, so repeated calls with one s below 1 still reuse
    // it. For s = 0.5 this is a deviate of shape 1.5 times u^2.
    const double g = random_gamma1(su, s + 1.0f, first);
    return static_cast<float>(g * std::pow(static_cast<double>(uniform_pos()), 1.0 / s));
  }
  Gamma1Setup& st = su.setup->gamma1;
  if (first || s != st.s) {
    st.s = s;
    st.d = s - 1.0 / 3.0;
    st.c = 1.0 / std::sqrt(9.0 * st.d);
  }
  for (;;) {
    double x, v;
    // x is redrawn until v is positive; the tests below take ln(v) of its cube.
    do {
      x = random_normal();
      v = 1.0 + st.c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = random_number();
    // This test needs no logarithm and settles most draws; the exact one follows for the rest.
    // There u = 0 is kept out of the logarithm.
    if (u < 1.0 - 0.0331 * x * x * x * x) return static_cast<float>(st.d * v);
    if (u > 0.0 && std::log(u) < 0.5 * x * x + st.d * (1.0 - v + std::log(v)))
      return static_cast<float>(st.d * v);
  }
}

float random_gamma2(RandomSetup& su, float s, bool first) {
  // Written as a negation so that a NaN shape is refused as well.
  if (!(s > 0.0f && s < 1.0f)) refuse("SHAPE PARAMETER VALUE OUTSIDE PERMITTED RANGE");
  if (s < vsmall) refuse("SHAPE PARAMETER VALUE TOO SMALL");
  // Envelope: x^(s-1) on (0, a] and a^(s-1) exp(-x) beyond, a = 1 - s; the
  // power part carries the weight p.
  Gamma2Setup& st = su.setup->gamma2;
  if (first || s != st.s) {
    st.s = s;
    st.a = 1.0 - s;
    // For s = 0.5, a is 0.5 and p is 0.5 / (0.5 + 0.5 exp(-0.5)) = 0.622, so about 62 percent of
    // the proposals come from the power part.
    st.p = st.a / (st.a + s * std::exp(-st.a));
    // uf is the r at which the power branch would give x = vsmall. At or below it the result is 0
    // without computing the power.
    st.uf = st.p * std::pow(static_cast<double>(vsmall) / st.a, static_cast<double>(s));
  }
  for (;;) {
    const double r = random_number();
    double x, w;
    if (r > st.p) {
      // Both branches meet at x = a when r = p. In the tail, exp(-w) is (x/a)^(s-1), the ratio of
      // the true density to the envelope.
      x = st.a - std::log((1.0 - r) / (1.0 - st.p));
      w = st.a * std::log(x / st.a);
    } else if (r > st.uf) {
      x = st.a * std::pow(r / st.p, 1.0 / s);
      w = x;
    } else {
      return 0.0f;  // the deviate lies below the smallest single
    }
    const double u = random_number();
    // Accept with probability exp(-w).
    if (u <= 0.0 || -std::log(u) >= w) return static_cast<float>(x);
  }
}

// Shape 1 exactly is the exponential distribution, which neither of the two methods needs to cover
// and which keeps no set-up.
float random_gamma(RandomSetup& su, float s, bool first) {
  if (s <= 0.0f) refuse("SHAPE PARAMETER VALUE MUST BE POSITIVE");
  if (s > 1.0f) return random_gamma1(su, s, first);
  if (s < 1.0f) return random_gamma2(su, s, first);
  return random_exponential();
}

// A chi-square deviate is twice a gamma deviate of shape ndf/2: 3 degrees of freedom use shape
// 1.5. An ndf of 0 or less is refused in random_gamma.
float random_chisq(RandomSetup& su, int32_t ndf, bool first) {
  return 2.0f * random_gamma(su, 0.5f * static_cast<float>(ndf), first);
}

float random_exponential() { return -std::log(uniform_pos()); }

// Inverts P(X > x) = exp(-x^a), so a must be positive.
float random_weibull(float a) {
  return static_cast<float>(std::pow(-std::log(static_cast<double>(uniform_pos())), 1.0 / a));
}

// ---------------------------------------------------------------- beta

float random_beta(RandomSetup& su, float aa, float bb, bool first) {
  if (aa <= 0.0f || bb <= 0.0f) refuse("IMPERMISSIBLE SHAPE PARAMETER VALUE(S)");
  constexpr double ln4 = 1.3862944;
  BetaSetup& st = su.setup->beta;
  // Worked out on each call, not stored, because it also selects the sampling loop below.
  const bool small = std::min(aa, bb) <= 1.0f;
  if (first || aa != st.aa || bb != st.bb) {
    st.aa = aa;
    st.bb = bb;
    if (!small) {  // both shapes above 1: a is the smaller
      st.a = std::min(aa, bb);
      st.b = std::max(aa, bb);
      st.alpha = st.a + st.b;
      // Both shapes exceed 1, so alpha > 2 and 2ab - alpha = a(b-1) + b(a-1) > 0, and the root is
      // real. Shapes 2 and 3 give beta = sqrt(3/7) = 0.655 and gamma = 3.53.
      st.beta = std::sqrt((st.alpha - 2.0) / (2.0 * st.a * st.b - st.alpha));
      st.gamma = st.a + 1.0 / st.beta;
    } else {  // the smaller shape at most 1: a is the larger
      st.a = std::max(aa, bb);
      st.b = std::min(aa, bb);
      st.alpha = st.a + st.b;
      st.beta = 1.0 / st.b;
      st.delta = 1.0 + st.a - st.b;
      st.k1 = st.delta * (0.0138889 + 0.0416667 * st.b) / (st.a * st.beta - 0.777778);
      st.k2 = 0.25 + (0.5 + 0.25 / st.delta) * st.b;
    }
  }
  const double a = st.a, b = st.b, alpha = st.alpha, beta = st.beta;
  double w = 0.0;
  if (!small) {
    for (;;) {
      // u1 lies strictly between 0 and 1, so the logarithm of u1/(1 - u1) is finite.
      const double u1 = uniform_pos(), u2 = random_number();
      const double v = beta * std::log(u1 / (1.0 - u1));
      w = a * std::exp(v);
      const double z = u1 * u1 * u2;
      const double r = st.gamma * v - ln4;
      const double s = a + r - w;
      // ln z <= 5z - 1 - ln 5 for positive z, and 2.609438 is 1 + ln 5, so passing here proves s
      // >= ln z without taking the logarithm.
      if (s + 2.609438 >= 5.0 * z) break;
      const double t = std::log(z);
      if (s > t) break;
      if (r + alpha * std::log(alpha / (b + w)) >= t) break;
    }
  } else {
    for (;;) {
      const double u1 = uniform_pos(), u2 = random_number();
      double z;
      if (u1 < 0.5) {
        const double y = u1 * u2;
        z = u1 * y;
        // The tests against k1 and k2 reject, and the one at z <= 0.25 accepts, before the
        // costlier exact test at the foot of the loop.
        if (0.25 * u2 + z - y >= st.k1) continue;
      } else {
        z = u1 * u1 * u2;
        if (z <= 0.25) {
          w = a * std::exp(beta * std::log(u1 / (1.0 - u1)));
          break;
        }
        if (z >= st.k2) continue;
      }
      const double v = beta * std::log(u1 / (1.0 - u1));
      w = a * std::exp(v);
      if (alpha * (std::log(alpha / (b + w)) + v) - ln4 >= std::log(z)) break;
    }
  }
  // w/(b + w) belongs to shape a; mirrored when a is not the first shape.
  // Written so that an infinite w gives 1 (or 0), not NaN.
  const double x = (aa == a) ? 1.0 / (1.0 + b / w) : b / (b + w);
  return static_cast<float>(x);
}

// ---------------------------------------------------------------- t

float random_t(RandomSetup& su, int32_t m) {
  if (m < 1) refuse("IMPERMISSIBLE DEGREES OF FREEDOM");
  // Ratio of uniforms on {0 < u <= 1, |v| <= vmax}: x = v/u is accepted when
  // u^2 <= (1 + x^2/m)^(-(m+1)/2).
  TSetup& st = su.setup->t;
  // m is the whole key; going back and forth between two values of m repeats the set-up each time.
  if (m != st.m) {
    st.m = m;
    if (m == 1) {
      st.vmax = 1.0;
    } else {
      const double dm = m;
      // The greatest |x| times the root of the unnormalised density, reached at x^2 = 2m/(m-1).
      // For m = 2 that is x = 2 and vmax = 2 * 3^(-3/4) = 0.877; for m = 1 it is the limit 1 as x
      // grows.
      st.vmax = std::sqrt(2.0 * dm / (dm - 1.0)) * std::pow((dm - 1.0) / (dm + 1.0), (dm + 1.0) / 4.0);
    }
  }
  const double dm = m;
  for (;;) {
    const double u = uniform_pos();
    const double v = (2.0 * random_number() - 1.0) * st.vmax;
    const double x = v / u;
    // The acceptance condition in logarithms, multiplied by 4; log1p keeps its accuracy when x^2/m
    // is small.
    if (4.0 * std::log(u) <= -(dm + 1.0) * std::log1p(x * x / dm)) return static_cast<float>(x);
  }
}

// ---------------------------------------------------------------- multivariate normal

void random_mvnorm(int32_t n, const float* h, const float* d, float* f, bool first, float* x,
                   int32_t& ier) {
  if (n <= 0) refuse("SIZE OF VECTOR IS NON POSITIVE");
  ier = 0;
  // (1,1), (1,2), (2,2), (1,3) map to 0, 1, 2, 3. The 64-bit index matters because n(n+1)/2
  // outgrows 32 bits long before n does.
  auto at = [](int32_t i, int32_t j) {  // (i, j), i <= j, packed by columns, 0-based
    return static_cast<int64_t>(i) + static_cast<int64_t>(j) * (j - 1) / 2 - 1;
  };
  // f belongs to the caller: it is written here and read on later calls with `first` false, so the
  // first call for a covariance must set it. A covariance packed as 4, 2, 3 gives the factor 2, 1,
  // sqrt(2).
  if (first) {
    // Cholesky factor U (covariance = U^T U), column by column.
    for (int32_t j = 1; j <= n; ++j) {
      for (int32_t i = 1; i <= j; ++i) {
        double sum = d[at(i, j)];
        for (int32_t k = 1; k < i; ++k)
          sum -= static_cast<double>(f[at(k, i)]) * static_cast<double>(f[at(k, j)]);
        if (i == j) {
          // A pivot that is zero, negative or NaN means the matrix is not positive definite. ier
          // becomes 1, x is left untouched and f is partly filled.
          if (!(sum > 0.0)) {
            ier = 1;
            return;
          }
          f[at(j, j)] = static_cast<float>(std::sqrt(sum));
        } else {
          f[at(i, j)] = static_cast<float>(sum / f[at(i, i)]);
        }
      }
    }
  }
  std::vector<double> z(static_cast<size_t>(n));
  for (auto& v : z) v = random_normal();
  // Adds U^T z to the mean h, which gives the deviates the covariance U^T U.
  for (int32_t i = 1; i <= n; ++i) {
    double s = h[i - 1];
    for (int32_t j = 1; j <= i; ++j) s += static_cast<double>(f[at(j, i)]) * z[static_cast<size_t>(j - 1)];
    x[i - 1] = static_cast<float>(s);
  }
}

// ---------------------------------------------------------------- inverse Gaussian

namespace {

// ln of the density relative to its value at the mode m.
double gig_log_ratio(double x, double h, double b, double m) {
  // Zero at x = m. The normalising constant cancels, so the samplers need not know it.
  return (h - 1.0) * std::log(x / m) - 0.5 * b * ((x - m) + (1.0 / x - 1.0 / m));
}

// Root of the derivative of ln |(x - m) sqrt(g(x))| in (lo, hi), where the
// derivative is positive at lo and negative at hi.
double gig_bound(double lo, double hi, double h, double b, double m) {
  auto phi = [&](double x) {
    return 1.0 / (x - m) + (h - 1.0) / (2.0 * x) - 0.25 * b * (1.0 - 1.0 / (x * x));
  };
  // Bisection: each round halves the bracket, stopping at a relative width of 1e-15 or after 400
  // rounds. phi is taken at midpoints, which keeps it off its poles at 0 and m, the ends the
  // caller passes.
  for (int it = 0; it < 400 && hi - lo > 1e-15 * hi; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (phi(mid) > 0.0)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

float random_inv_gauss(RandomSetup& su, float h, float b, bool first) {
  // The negated comparison refuses NaN, and the finiteness tests refuse infinite parameters.
  if (!(h >= 0.0f && b > 0.0f) || !std::isfinite(h) || !std::isfinite(b))
    refuse("IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES");
  if (b < vsmall) refuse("THE VALUE OF B IS TOO SMALL");
  InvGaussSetup& st = su.setup->invg;
  if (first || h != st.h || b != st.b) {
    const double dh = h, db = b;
    const double r = std::hypot(dh - 1.0, db);
    // The mode is the positive root of b x^2 - 2(h-1)x - b = 0. The form for h below 1 avoids
    // subtracting nearly equal numbers. For h = 2.5 and b = 2, r is 2.5 and m = 2.
    const double m = dh >= 1.0 ? (dh - 1.0 + r) / db : db / (1.0 - dh + r);
    // The bulk of the distribution must be representable as a single.
    if (m > 1e-3 * vlarge) refuse("THE VALUE OF H IS TOO LARGE");
    if (m < 1e3 * vsmall) refuse("THE RATIO H:B IS TOO SMALL");
    // The key is stored after the refusals above, so a refused pair leaves the previous record
    // intact.
    st.h = h;
    st.b = b;
    st.m = m;
    // Ratio of uniforms shifted to the mode: u <= 1, v between the extremes
    // of (x - m) sqrt(g(x)/g(m)) on either side of the mode.
    double hi = 2.0 * m + 1.0;
    // Doubles hi until the derivative is no longer positive there, which gives gig_bound its
    // bracket. It ends because the term -b/4 outweighs the others for large hi.
    while (1.0 / (hi - m) + (dh - 1.0) / (2.0 * hi) - 0.25 * db * (1.0 - 1.0 / (hi * hi)) > 0.0)
      hi *= 2.0;
    const double xp = gig_bound(m, hi, dh, db, m);
    const double xm = gig_bound(0.0, m, dh, db, m);
    st.vplus = (xp - m) * std::exp(0.5 * gig_log_ratio(xp, dh, db, m));
    st.vminus = (xm - m) * std::exp(0.5 * gig_log_ratio(xm, dh, db, m));
  }
  for (;;) {
    const double u = uniform_pos();
    const double v = st.vminus + random_number() * (st.vplus - st.vminus);
    const double x = st.m + v / u;
    // v may be negative and carry x to 0 or below, outside the distribution, where ln(x/m) has no
    // value.
    if (x <= 0.0) continue;
    if (2.0 * std::log(u) <= gig_log_ratio(x, h, b, st.m)) return static_cast<float>(x);
  }
}

// ---------------------------------------------------------------- Poisson

int32_t random_poisson(RandomSetup& su, float mu_in, bool first) {
  PoissonSetup& st = su.setup->poisson;
  const double mu = mu_in;
  const bool setup = first || mu_in != st.mu;
  // The key is replaced before the branch, so both methods must test `setup`, not compare with
  // st.mu again.
  if (setup) st.mu = mu_in;

  if (mu > 10.0) {
    // A normal deviate rounded down, accepted at once where the Poisson
    // probabilities exceed the normal density, else corrected by comparing
    // the two (Ahrens and Dieter); double-exponential samples make up the
    // remainder.
    if (setup) {
      st.s = std::sqrt(mu);
      st.d = 6.0 * mu * mu;
      // From this count on a rounded-down normal deviate is taken at once. For mu = 25 it is 23, s
      // is 5 and d is 3750.
      st.big_l = static_cast<int64_t>(std::floor(mu - 1.1484));
      st.omega = 0.3989422804014327 / st.s;
      const double b1 = 0.041666666666666664 / mu;
      const double b2 = 0.3 * b1 * b1;
      st.c3 = 0.14285714285714285 * b1 * b2;
      st.c2 = b2 - 15.0 * st.c3;
      st.c1 = b1 - 6.0 * b2 + 45.0 * st.c3;
      st.c0 = 1.0 - b1 + 3.0 * b2 - 15.0 * st.c3;
      st.c = 0.1069 / mu;
    }
    double px = 0, py = 0, fx = 0, fy = 0;
    // ln p_K = ln py + px; the normal approximation at K is fy exp(fx).
    auto probabilities = [&](int64_t k) {
      const double fk = static_cast<double>(k);
      const double difmuk = mu - fk;
      // Small counts use mu^k/k! directly; from 10 on Stirling's form takes over, with log1p
      // keeping precision when k is close to mu.
      if (k < 10) {
        px = -mu;
        py = std::pow(mu, fk) / std::exp(std::lgamma(fk + 1.0));
      } else {
        double del = 1.0 / (12.0 * fk);
        del = del - 4.8 * del * del * del;
        const double v = difmuk / fk;
        px = fk * (std::log1p(v) - v) - del;
        py = 0.3989422804014327 / std::sqrt(fk);
      }
      const double x = (0.5 - difmuk) / st.s;
      const double xx = x * x;
      fx = -0.5 * xx;
      fy = st.omega * (((st.c3 * xx + st.c2) * xx + st.c1) * xx + st.c0);
    };
    auto result = [](int64_t k) {
      // Caps a huge count at the largest int32_t instead of letting the conversion wrap.
      return static_cast<int32_t>(std::min<int64_t>(k, std::numeric_limits<int32_t>::max()));
    };
    const double g = mu + st.s * random_normal();
    if (g >= 0.0) {
      const int64_t k = static_cast<int64_t>(std::floor(g));
      if (k >= st.big_l) return result(k);
      const double difmuk = mu - static_cast<double>(k);
      const double u = random_number();
      // A cheap second acceptance before any probability is computed. With mu = 25 and k = 20 the
      // cube is 125, so a u of 0.0334 or more passes. The same u serves the exact comparison after
      // it.
      if (st.d * u >= difmuk * difmuk * difmuk) return result(k);
      probabilities(k);
      if (fy - u * fy <= py * std::exp(px - fx)) return result(k);
    }
    for (;;) {
      const double e = random_exponential();
      const double u = 2.0 * random_number() - 1.0;
      const double t = 1.8 + (u >= 0.0 ? e : -e);
      // Besides cutting the proposal, this keeps k from going negative: for mu above 10, mu -
      // 0.6744 sqrt(mu) exceeds 7.
      if (t <= -0.6744) continue;
      const int64_t k = static_cast<int64_t>(std::floor(mu + st.s * t));
      probabilities(k);
      if (st.c * std::abs(u) <= py * std::exp(px + e) - fy * std::exp(fx + e)) return result(k);
    }
  }

  // Mean up to 10: inversion against a table of cumulative probabilities,
  // extended as far as the draws need it (up to 35).
  if (setup) {
    // The start index for large u, at least 1 because entry 0 is held in p0.
    st.m = std::max(1, static_cast<int32_t>(mu));
    st.l = 0;
    st.p0 = std::exp(-mu);
    st.p = st.p0;
    st.q = st.p0;
  }
  for (;;) {
    const double u = random_number();
    if (u <= st.p0) return 0;
    if (st.l > 0) {
      // Start at the mode when u is large and the table proves it safe.
      int32_t j = 1;
      if (u > 0.458) {
        j = std::min(st.l, st.m);
        if (j > 1 && u <= st.pp[static_cast<size_t>(j - 1)]) j = 1;
      }
      for (int32_t k = j; k <= st.l; ++k)
        if (u <= st.pp[static_cast<size_t>(k)]) return k;
      // The table is full and u lies above its last sum, so a new uniform is drawn.
      if (st.l == 35) continue;
    }
    // Carries on from the last entry, so the table grows across calls. For mu = 2 and u = 0.5 the
    // sums are 0.135, 0.406 and 0.677: the result is 2 and l stays at 2 for the next call.
    for (int32_t k = st.l + 1; k <= 35; ++k) {
      st.p = st.p * mu / k;
      st.q += st.p;
      st.pp[static_cast<size_t>(k)] = st.q;
      st.l = k;
      if (u <= st.q) return k;
    }
    st.l = 35;
  }
}

// ---------------------------------------------------------------- binomial

double lngamma(double x) {
  // At zero and the negative integers, where the gamma function has poles, the result is 0 by
  // convention.
  if (x <= 0.0 && x == std::floor(x)) return 0.0;
  // The reflection formula, giving the logarithm of the absolute value for negative x.
  if (x < 0.0) return std::log(pi / std::abs(std::sin(pi * x))) - lngamma(1.0 - x);
  double prod = 1.0;
  // Shifts x up to where the series is accurate and collects the factors to divide out. For x = 1,
  // prod is 9! = 362880 and x ends at 10, so the result is ln 9! - ln 9! = 0.
  while (x < 10.0) {
    prod *= x;
    x += 1.0;
  }
  // Stirling series at x >= 10.
  const double r = 1.0 / x, r2 = r * r;
  const double series =
      r * (1.0 / 12.0 -
           r2 * (1.0 / 360.0 -
                 r2 * (1.0 / 1260.0 - r2 * (1.0 / 1680.0 - r2 * (1.0 / 1188.0 - r2 * (691.0 / 360360.0))))));
  return (x - 0.5) * std::log(x) - x + 0.5 * std::log(2.0 * pi) + series - std::log(prod);
}

float bin_prob(int32_t n, float p, int32_t r) {
  // 0 * ln 0 is taken as 0 (p = 0 or 1 at the ends r = 0, n).
  double s = lngamma(n + 1.0) - lngamma(r + 1.0) - lngamma(static_cast<double>(n) - r + 1.0);
  // Working in logarithms keeps the factorials of a large n from overflowing. r must lie in 0..n.
  // For n = 4, p = 0.5, r = 2 the result is 6/16 = 0.375.
  if (r != 0) s += r * std::log(static_cast<double>(p));
  if (n - r != 0) s += (static_cast<double>(n) - r) * std::log1p(-static_cast<double>(p));
  return static_cast<float>(std::exp(s));
}

int32_t random_binomial1(RandomSetup& su, int32_t n, float p, bool first) {
  if (n <= 0 || p <= 0.0f) return 0;
  if (p >= 1.0f) return n;
  Binom1Setup& st = su.setup->binom1;
  if (first || n != st.n || p != st.p) {
    st.n = n;
    st.p = p;
    // The most probable count: n = 10 and p = 0.3 give floor(3.3) = 3. Starting the search there
    // uses up u in the fewest steps.
    st.r0 = std::min(n, static_cast<int32_t>((static_cast<double>(n) + 1.0) * p));
    st.pr0 = bin_prob(n, p, st.r0);
    st.odds = static_cast<double>(p) / (1.0 - static_cast<double>(p));
  }
  for (;;) {
    double u = random_number();
    u -= st.pr0;
    if (u < 0.0) return st.r0;
    double pu = st.pr0, pd = st.pr0;
    int32_t ru = st.r0, rd = st.r0;
    // Outward from the mode, one step down and one up at a time.
    while (rd > 0 || ru < n) {
      if (rd > 0) {
        --rd;
        // The ratio of neighbouring probabilities, taken after rd was lowered. For n = 10, p =
        // 0.3, going from 3 to 2 multiplies by 3 / (0.4286 * 8) = 0.875, so 0.267 becomes 0.233.
        pd *= (rd + 1.0) / (st.odds * (static_cast<double>(n) - rd));
        u -= pd;
        if (u < 0.0) return rd;
      }
      if (ru < n) {
        ++ru;
        pu *= (static_cast<double>(n) - ru + 1.0) * st.odds / ru;
        u -= pu;
        if (u < 0.0) return ru;
      }
    }
    // Rounding left u above the total probability: draw again.
  }
}

int32_t random_binomial2(RandomSetup& su, int32_t n, float pp, bool first) {
  if (n <= 0 || pp <= 0.0f) return 0;
  if (pp >= 1.0f) return n;
  Binom2Setup& st = su.setup->binom2;
  if (first || n != st.n || pp != st.pp) {
    st.n = n;
    st.pp = pp;
    st.p = std::min(static_cast<double>(pp), 1.0 - pp);
    st.q = 1.0 - st.p;
    st.xnp = n * st.p;
    st.r = st.p / st.q;
    st.g = st.r * (n + 1.0);
    // Below a mean of 30 the search from 0 is short and needs just qn = P(0); above it the fields
    // of the four-part envelope are set.
    if (st.xnp < 30.0) {
      st.qn = std::pow(st.q, n);
    } else {
      st.ffm = st.xnp + st.p;
      st.m = static_cast<int64_t>(st.ffm);
      st.fm = static_cast<double>(st.m);
      st.xnpq = st.xnp * st.q;
      st.p1 = std::floor(2.195 * std::sqrt(st.xnpq) - 4.6 * st.q) + 0.5;
      st.xm = st.fm + 0.5;
      st.xl = st.xm - st.p1;
      st.xr = st.xm + st.p1;
      st.c = 0.134 + 20.5 / (15.3 + st.fm);
      double al = (st.ffm - st.xl) / (st.ffm - st.xl * st.p);
      st.xll = al * (1.0 + 0.5 * al);
      al = (st.xr - st.ffm) / (st.xr * st.q);
      st.xlr = al * (1.0 + 0.5 * al);
      // p1 to p4 are the running areas of the four parts, so a uniform on (0, p4) picks a part by
      // comparison.
      st.p2 = st.p1 * (1.0 + st.c + st.c);
      st.p3 = st.p2 + st.c / st.xll;
      st.p4 = st.p3 + st.c / st.xlr;
    }
  }
  int64_t ix = 0;
  if (st.xnp < 30.0) {
    // Inversion from 0.
    for (bool done = false; !done;) {
      ix = 0;
      double f = st.qn;
      double u = random_number();
      for (;;) {
        if (u < f) {
          done = true;
          break;
        }
        // Stops a u that rounding left above the summed probabilities; the outer loop then starts
        // afresh with a new one.
        if (ix > 110) break;
        u -= f;
        ++ix;
        // Steps to the next probability, since (n - ix + 1)/ix * p/q = g/ix - r. For n = 10, p =
        // 0.3 the first factor is 4.714 - 0.429 = 4.286, taking 0.0282 to 0.121.
        f *= st.g / static_cast<double>(ix) - st.r;
      }
    }
  } else {
    // Triangle, parallelogram and two exponential tails around the mode m;
    // v is scaled so that a point is accepted when v <= f(ix)/f(m).
    const double lnfm = lngamma(st.fm + 1.0) + lngamma(n - st.fm + 1.0);
    for (;;) {
      const double u = random_number() * st.p4;
      double v = random_number();
      if (u <= st.p1) {
        // The triangle lies wholly under the scaled probabilities, so its points need no
        // acceptance test.
        ix = static_cast<int64_t>(std::floor(st.xm - st.p1 * v + u));
        break;
      }
      if (u <= st.p2) {
        const double x = st.xl + (u - st.p1) / st.c;
        v = v * st.c + 1.0 - std::abs(st.xm - x) / st.p1;
        if (v > 1.0 || v <= 0.0) continue;
        ix = static_cast<int64_t>(std::floor(x));
      } else if (u <= st.p3) {
        // ln 0 is minus infinity, which has no integer value to convert to.
        if (v <= 0.0) continue;
        ix = static_cast<int64_t>(std::floor(st.xl + std::log(v) / st.xll));
        if (ix < 0) continue;
        v = v * (u - st.p2) * st.xll;
      } else {
        if (v <= 0.0) continue;
        ix = static_cast<int64_t>(std::floor(st.xr - std::log(v) / st.xlr));
        if (ix > n) continue;
        v = v * (u - st.p3) * st.xlr;
      }
      const int64_t k = std::abs(ix - st.m);
      // Near the mode at most 20 factors are multiplied; farther out, four-term logarithms cost
      // less than a long product.
      if (k <= 20) {
        // f(ix)/f(m) by the recursion of successive probabilities.
        double f = 1.0;
        if (st.m < ix) {
          for (int64_t i = st.m + 1; i <= ix; ++i) f *= st.g / static_cast<double>(i) - st.r;
        } else if (st.m > ix) {
          for (int64_t i = ix + 1; i <= st.m; ++i) f /= st.g / static_cast<double>(i) - st.r;
        }
        if (v <= f) break;
      } else {
        const double fix = static_cast<double>(ix);
        const double lnf = lnfm - lngamma(fix + 1.0) - lngamma(n - fix + 1.0) +
                           (fix - st.fm) * std::log(st.p / st.q);
        if (std::log(v) <= lnf) break;
      }
    }
  }
  // The count was drawn with the smaller probability; for a larger pp it counted the failures.
  // With n = 100 and pp = 0.7, a drawn 28 becomes 72.
  if (pp > 0.5f) ix = n - ix;
  return static_cast<int32_t>(ix);
}

int32_t random_neg_binomial(float sk, float p) {
  if (!(sk > 0.0f) || !(p > 0.0f) || !(p < 1.0f))
    refuse("IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES");
  const double dp = p;
  double x = sk;
  int64_t count = 0;
  // With p near 1, (1-p)^x could underflow for a large shape, so the integer part is drawn
  // separately. sk = 2.5 and p = 0.8 give two geometric counts plus an inversion of shape 0.5
  // starting at sqrt(0.2) = 0.447.
  if (dp > 0.7) {
    // Integer part of the shape: a sum of geometric counts floor(ln u/ln p).
    const double lnp = std::log(dp);
    const int64_t ni = static_cast<int64_t>(x);
    for (int64_t i = 0; i < ni; ++i)
      count += static_cast<int64_t>(std::floor(std::log(static_cast<double>(uniform_pos())) / lnp));
    x -= static_cast<double>(ni);
  }
  if (x > 0.0) {
    // Inversion for the (remaining) shape x from P(0) = (1-p)^x.
    const double p0 = std::exp(x * std::log1p(-dp));
    if (p0 < vsmall) refuse(" P IS TOO LARGE FOR THIS VALUE OF SK");
    for (;;) {
      double u = random_number();
      double prob = p0;
      int64_t k = 0;
      while (u > prob && prob > 0.0) {
        u -= prob;
        ++k;
        // Ratio of successive probabilities, p(x + k - 1)/k, with k already raised.
        prob *= dp * (x + k - 1.0) / static_cast<double>(k);
      }
      if (u <= prob) {
        count += k;
        break;
      }
      // The probabilities underflowed before u was used up: draw again.
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------- von Mises

float random_von_mises(RandomSetup& su, float k, bool first) {
  // Unlike the other samplers this one reports and returns NaN, so the caller must check. The
  // limit on intervals admits k below 10.
  if (k < 0.0f || static_cast<int64_t>(2.0 * k + 1.0) > 20) {
    report().w("** Error: argument k for random_von_Mises = ", k);
    return std::numeric_limits<float>::quiet_NaN();
  }
  // |theta| on [0, pi] in nk equal intervals; the density exp(k cos) falls
  // on each, so a point drawn in an interval is accepted against the value
  // at its left end.  Interval probabilities by composite Simpson.
  VonMisesSetup& st = su.setup->vm;
  const double dk = k;
  if (first || k != st.k) {
    st.k = k;
    // k = 2.3 gives 5 intervals of width pi/5; k = 0 gives a single one and a uniform angle.
    st.nk = static_cast<int>(2.0 * dk + 1.0);
    st.width = pi / st.nk;
    double cum = 0.0;
    constexpr int panels = 16;
    for (int i = 0; i < st.nk; ++i) {
      const double a = i * st.width, hstep = st.width / panels;
      double sum = 0.0;
      for (int j = 0; j < panels; ++j) {
        const double x0 = a + j * hstep;
        // The density is scaled by exp(-k) so that its greatest value is 1.
        sum += hstep / 6.0 *
               (std::exp(dk * (std::cos(x0) - 1.0)) + 4.0 * std::exp(dk * (std::cos(x0 + 0.5 * hstep) - 1.0)) +
                std::exp(dk * (std::cos(x0 + hstep) - 1.0)));
      }
      cum += sum;
      st.cum[static_cast<size_t>(i)] = cum;
    }
  }
  // The sums are not normalised, so u is scaled by the last one; the search then picks an interval
  // in proportion to its share.
  const double u = random_number() * st.cum[static_cast<size_t>(st.nk - 1)];
  int i = 0;
  while (i < st.nk - 1 && u >= st.cum[static_cast<size_t>(i)]) ++i;
  const double left = i * st.width;
  double theta;
  for (;;) {
    theta = left + random_number() * st.width;
    // cos falls on [0, pi], so the value at the left end is the largest in the interval and the
    // ratio is at most 1.
    if (random_number() <= std::exp(dk * (std::cos(theta) - std::cos(left)))) break;
  }
  if (random_number() < 0.5f) theta = -theta;
  return static_cast<float>(theta);
}

// ---------------------------------------------------------------- Cauchy, order

float random_cauchy() {
  for (;;) {
    const float a = 2.0f * random_number() - 1.0f;
    const float b = 2.0f * random_number() - 1.0f;
    // Keeps points inside the unit disc, where the direction is uniform; the ratio of the
    // coordinates is then a Cauchy deviate.
    if (a * a + b * b > 1.0f) continue;
    if (std::fabs(b) < vsmall) continue;
    return a / b;
  }
}

// Fills order with a random permutation of 1..n, in place; an n of 0 or less writes nothing.
void random_order(int32_t* order, int32_t n) {
  for (int32_t i = 1; i <= n; ++i) order[i - 1] = i;
  for (int32_t i = n; i >= 2; --i) {
    // The uniform is below 1, so j falls in 1..i: i = 4 and u = 0.6 give 3. Position i is final
    // after its swap, which is why i runs downwards.
    const int32_t j = static_cast<int32_t>(static_cast<double>(i) * random_number()) + 1;
    if (j < i) std::swap(order[i - 1], order[j - 1]);
  }
}

// ---------------------------------------------------------------- seeds from input

void seed_random_number(std::ostream& unit, std::istream& in) {
  const int32_t n = random_seed_size();
  report().f("(a, i2, a)", " Enter ", n, " integers for random no. seeds: ");
  // Sends the prompt out before the read below may wait for input.
  report().flush();
  std::vector<int32_t> w;
  std::string tok;
  // Values separated by blanks, commas or line ends.
  while (static_cast<int32_t>(w.size()) < n) {
    const int c = in.get();
    // The end of input counts as a separator, so a last number without a line end is still taken.
    const bool sep = c == EOF || std::isspace(c) || c == ',';
    if (!sep) {
      tok.push_back(static_cast<char>(c));
      continue;
    }
    if (!tok.empty()) {
      size_t used = 0;
      long long v = 0;
      try {
        v = std::stoll(tok, &used);
      } catch (...) {
        used = 0;
      }
      // stoll stops at the first foreign character, so "12x" is caught by its length; numbers
      // beyond 32 bits are refused, not cut.
      if (used != tok.size() || v < std::numeric_limits<int32_t>::min() ||
          v > std::numeric_limits<int32_t>::max()) {
        report().w("seed_random_number: error! not an integer: ", tok);
        stop_run();
      }
      w.push_back(static_cast<int32_t>(v));
      tok.clear();
    }
    // Tested after the pending token is stored, so input ending right at the last seed is
    // complete.
    if (c == EOF && static_cast<int32_t>(w.size()) < n) {
      report().w("seed_random_number: error! end of input after seeds: ",
                 static_cast<int32_t>(w.size()));
      stop_run();
    }
  }
  unit << format_write("(a, (7i10))", out_values(" Random no. seeds: ", w));
  random_seed_put(w.data());
}

// ---------------------------------------------------------------- set-up records

RandomSetup::RandomSetup() : setup(std::make_unique<Records>()) {}
// Destructor and moves are defined here, where Records is complete, as unique_ptr needs to delete
// it. A moved-from object has no records and must not be given to a sampler.
RandomSetup::~RandomSetup() = default;
RandomSetup::RandomSetup(RandomSetup&&) noexcept = default;
RandomSetup& RandomSetup::operator=(RandomSetup&&) noexcept = default;

// Shared by all the overloads below and built on first use. Threads drawing at the same time need
// a RandomSetup each, since these records are rewritten without a lock.
RandomSetup& default_random_setup() {
  static RandomSetup su;
  return su;
}

float random_gamma1(float s, bool first) { return random_gamma1(default_random_setup(), s, first); }
float random_gamma2(float s, bool first) { return random_gamma2(default_random_setup(), s, first); }
float random_gamma(float s, bool first) { return random_gamma(default_random_setup(), s, first); }
float random_chisq(int32_t ndf, bool first) { return random_chisq(default_random_setup(), ndf, first); }
float random_beta(float aa, float bb, bool first) { return random_beta(default_random_setup(), aa, bb, first); }
float random_t(int32_t m) { return random_t(default_random_setup(), m); }
float random_inv_gauss(float h, float b, bool first) { return random_inv_gauss(default_random_setup(), h, b, first); }
int32_t random_poisson(float mu_in, bool first) { return random_poisson(default_random_setup(), mu_in, first); }
int32_t random_binomial1(int32_t n, float p, bool first) { return random_binomial1(default_random_setup(), n, p, first); }
int32_t random_binomial2(int32_t n, float pp, bool first) { return random_binomial2(default_random_setup(), n, pp, first); }
float random_von_mises(float k, bool first) { return random_von_mises(default_random_setup(), k, first); }

}  // namespace tirk
