// Random deviates.
//
// Everything rests on one uniform generator of single-precision numbers in
// [0,1) (random_number).  It is process-wide state by nature, like the
// uniform generator of a Fortran run: one generator object, defined in
// random.cpp and nowhere else, guarded by a mutex so that concurrent draws
// are safe (their interleaving then decides which thread gets which
// number).  Its seed is an array of random_seed_size() 32-bit words; until
// it is seeded it starts from a fixed default state, so a run that never
// seeds it is reproducible.  The generator is xoshiro256** on 64-bit words;
// a uniform takes the top 24 bits of one output, so it is an exact multiple
// of 2^-24 in [0, 1 - 2^-24].
//
// The routines with a `first` argument (and random_t) keep set-up constants
// for their parameter between calls (valid for the parameter of the last
// call with first = true).  Those constants live in a RandomSetup the caller
// owns; the forms without one use a process-wide default record, meant for
// one thread at a time.
//
// Deviates are single precision; callers widen them where they need.
// A refused parameter prints the routine's message and stops the run
// (random_von_mises excepted: it warns and returns NaN).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

namespace tirk {

// ---------------------------------------------------------------- generator

float random_number();                        // uniform in [0, 1)
int32_t random_seed_size();                   // number of seed words
void random_seed_put(const int32_t* words);   // seed with random_seed_size() words

// Seeds the generator from the clock: words t, t+37, t+2*37, ... where t is
// the low 32 bits of the wall-clock count in microseconds.
void init_random_seed();
// The same seed rule for a given clock count t.
void init_random_seed_from(int32_t t);

// Replaces the uniform source for the lifetime of the object; for tests that
// need chosen uniforms (e.g. an exact 0).  Not nestable across threads.
class UniformOverride {
 public:
  explicit UniformOverride(std::function<float()> source);
  ~UniformOverride();
  UniformOverride(const UniformOverride&) = delete;
  UniformOverride& operator=(const UniformOverride&) = delete;
};

// ---------------------------------------------------------------- set-up records

// Set-up constants of the deviates with a `first` argument, one record per
// caller (a sampler object, a thread).  Movable, not copyable.
class RandomSetup {
 public:
  RandomSetup();
  ~RandomSetup();
  RandomSetup(RandomSetup&&) noexcept;
  RandomSetup& operator=(RandomSetup&&) noexcept;
  struct Records;
  std::unique_ptr<Records> setup;
};
// The record behind the forms without a RandomSetup argument.
RandomSetup& default_random_setup();

float random_gamma(RandomSetup& su, float s, bool first);
float random_gamma1(RandomSetup& su, float s, bool first);
float random_gamma2(RandomSetup& su, float s, bool first);
float random_chisq(RandomSetup& su, int32_t ndf, bool first);
float random_beta(RandomSetup& su, float aa, float bb, bool first);
float random_t(RandomSetup& su, int32_t m);
float random_inv_gauss(RandomSetup& su, float h, float b, bool first);
int32_t random_poisson(RandomSetup& su, float mu, bool first);
int32_t random_binomial1(RandomSetup& su, int32_t n, float p, bool first);
int32_t random_binomial2(RandomSetup& su, int32_t n, float pp, bool first);
float random_von_mises(RandomSetup& su, float k, bool first);

// ---------------------------------------------------------------- deviates
// (the forms below without a RandomSetup use default_random_setup())

// Standard normal (mean 0, variance 1): ratio of uniforms with Leva's
// quadratic bounds.
float random_normal();

// Gamma with the given shape (scale 1).
float random_gamma(float s, bool first);
float random_gamma1(float s, bool first);  // shape >= 1 (Marsaglia-Tsang)
float random_gamma2(float s, bool first);  // shape in (0, 1)
// Chi-square with ndf degrees of freedom.
float random_chisq(int32_t ndf, bool first);
// Exponential of mean 1.
float random_exponential();
// Weibull of shape a (scale 1).
float random_weibull(float a);
// Beta with shapes aa, bb (Cheng's two rejection algorithms).
float random_beta(float aa, float bb, bool first);
// Student t with m degrees of freedom.
float random_t(int32_t m);
// Multivariate normal of dimension n: mean h(n); covariance d given as its
// upper triangle packed by columns ((i,j), i <= j, at i + j(j-1)/2); on
// first its Cholesky factor is stored in f (same packing: f holds U with
// covariance = U^T U).  x := h + U^T z with z standard normal.  ier := 1
// when the covariance is not positive definite, else 0.
void random_mvnorm(int32_t n, const float* h, const float* d, float* f, bool first, float* x,
                   int32_t& ier);
// Generalised inverse Gaussian, density ~ x^(h-1) exp(-b (x + 1/x)/2), x > 0.
float random_inv_gauss(float h, float b, bool first);
// Poisson of mean mu.
int32_t random_poisson(float mu, bool first);
// Binomial (n trials, probability p) by inversion from the mode.
int32_t random_binomial1(int32_t n, float p, bool first);
// Binomial probability of r successes.
float bin_prob(int32_t n, float p, int32_t r);
// ln Gamma(x); 0 at the poles x = 0, -1, -2, ...
double lngamma(double x);
// Binomial by inversion (small n*min(p,1-p)) or triangle-parallelogram-
// exponential rejection.
int32_t random_binomial2(int32_t n, float pp, bool first);
// Negative binomial: P(k) = Gamma(sk+k)/(Gamma(sk) k!) p^k (1-p)^sk,
// k = 0, 1, ...; mean sk p/(1-p).
int32_t random_neg_binomial(float sk, float p);
// Von Mises on (-pi, pi) with concentration k (0 <= k < 10).
float random_von_mises(float k, bool first);
// Standard Cauchy.
float random_cauchy();
// order(1..n) := a random permutation of 1..n.
void random_order(int32_t* order, int32_t n);
// Asks on the report for the seed words, reads them from in, writes them to
// unit and seeds the generator.
void seed_random_number(std::ostream& unit, std::istream& in);

}  // namespace tirk
