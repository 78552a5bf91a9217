// Random deviates: the normal deviate closely, the seed rule, and every other
// distribution through its moments (and, for the discrete ones built on
// tuned rejection constants, a chi-square test of the whole distribution).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/random.hpp"

namespace tirk {
namespace {

// ---------------------------------------------------------------- generator

TEST(RandomGenerator, SeedRuleRepeatsAndSeparatesSequences) {
  // Each call moves the shared generator on by n uniforms, so two sequences can be compared only
  // if the generator is seeded anew before each of them.
  auto draw = [](int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(random_number());
    return v;
  };
  EXPECT_EQ(random_seed_size(), 8);
  init_random_seed_from(123456789);
  const auto a = draw(200);
  init_random_seed_from(123456789);
  const auto b = draw(200);
  EXPECT_EQ(a, b);
  init_random_seed_from(123456790);
  const auto c = draw(200);
  // Counts the positions where two neighbouring seeds give the same uniform. Single-precision
  // values can agree by chance now and then, so up to two matches in 200 are let through.
  int same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == c[i];
  EXPECT_LT(same, 3);

  // The rule: word i is t + 37 (i - 1), with 32-bit wrap-around.
  const int32_t t = 2147483600;
  std::vector<int32_t> w(8);
  // The sum is formed unsigned because signed overflow is undefined in C++. Word 1 is 2147483600
  // and word 2 is 2147483637, but the third sum, 2147483674, passes 2^31 - 1 and becomes
  // -2147483622.
  for (int i = 0; i < 8; ++i) w[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<uint32_t>(t) + 37u * i);
  random_seed_put(w.data());
  const auto d = draw(50);
  // Seeding by the rule from t must leave the generator in the same state as putting the eight
  // words by hand, so the next 50 draws have to be identical.
  init_random_seed_from(t);
  EXPECT_EQ(draw(50), d);

  // The clock seeds differ from run to run (here: from call to call).
  init_random_seed();
  const auto e = draw(20);
  // The pause lets the clock move on between the two seedings; without it both could see the same
  // time and give equal sequences.
  std::this_thread::sleep_for(std::chrono::microseconds(5));
  init_random_seed();
  EXPECT_NE(draw(20), e);
}

TEST(RandomGenerator, UniformsAreSinglePrecisionInUnitInterval) {
  init_random_seed_from(7);
  const int n = 400000;
  double s = 0, s2 = 0;
  std::vector<int> bins(20, 0);
  for (int i = 0; i < n; ++i) {
    const float u = random_number();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    // Multiplying by 2^24 changes only the exponent and is exact in float, so the comparison with
    // floor tests the value itself and not a rounding of it.
    ASSERT_EQ(u * 16777216.0f, std::floor(u * 16777216.0f));  // a multiple of 2^-24
    s += u;
    // The product is taken in double, as a float product would round each square before it is
    // summed.
    s2 += static_cast<double>(u) * u;
    // The index stays within 0..19 even for the largest uniform, 1 - 2^-24: times 20 it rounds to
    // the float just below 20, which truncates to 19.
    ++bins[static_cast<size_t>(u * 20)];
  }
  // A uniform has variance 1/12, so the mean of 400000 of them has a standard deviation of about
  // 0.00046, and the six sigmas allowed here come to about 0.0027.
  EXPECT_NEAR(s / n, 0.5, 6 * std::sqrt(1.0 / 12 / n));
  EXPECT_NEAR(s2 / n - (s / n) * (s / n), 1.0 / 12, 0.001);
  double chi2 = 0;
  for (int c : bins) chi2 += std::pow(c - n / 20.0, 2) / (n / 20.0);
  // With 20 bins and a fixed total there are 19 degrees of freedom. Chi-square then has mean 19
  // and variance 38, which puts the six-sigma limit near 56.
  EXPECT_LT(chi2, 19 + 6 * std::sqrt(38.0));
}

// ---------------------------------------------------------------- normal

TEST(RandomNormal, MomentsAndTails) {
  // A fixed seed makes the run repeatable: the statistical limits below either hold on every run
  // or fail on every run.
  init_random_seed_from(20240601);
  const int n = 1000000;
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  int beyond1 = 0, beyond2 = 0, beyond3 = 0, positive = 0;
  for (int i = 0; i < n; ++i) {
    const double x = random_normal();
    ASSERT_TRUE(std::isfinite(x));
    s1 += x;
    s2 += x * x;
    s3 += x * x * x;
    s4 += x * x * x * x;
    beyond1 += std::abs(x) > 1;
    beyond2 += std::abs(x) > 2;
    beyond3 += std::abs(x) > 3;
    positive += x > 0;
  }
  const double mean = s1 / n, var = s2 / n - mean * mean;
  // The limits on the moments are five standard deviations of the averaged power: x has variance
  // 1, x^2 has 2, x^3 has 15 and x^4 has 105 - 9 = 96. For the mean of a million draws this gives
  // 0.005.
  EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(n));
  EXPECT_NEAR(var, 1.0, 5 * std::sqrt(2.0 / n));
  EXPECT_NEAR(s3 / n, 0.0, 5 * std::sqrt(15.0 / n));        // skewness
  EXPECT_NEAR(s4 / n / (var * var), 3.0, 5 * std::sqrt(96.0 / n));  // kurtosis
  // Tail probabilities of the standard normal, each to five binomial sigmas.
  auto near_p = [n](int count, double p) {
    // The binomial sigma of an observed fraction is sqrt(p(1-p)/n). Beyond three sigmas, where p
    // is about 0.0027, it is 5.2e-5, so the fraction may be off by about 2.6e-4.
    EXPECT_NEAR(static_cast<double>(count) / n, p, 5 * std::sqrt(p * (1 - p) / n)) << p;
  };
  near_p(beyond1, 0.31731050786291415);
  near_p(beyond2, 0.04550026389635842);
  near_p(beyond3, 0.0026997960632601866);
  near_p(positive, 0.5);
}

TEST(RandomNormal, ZeroUniformIsNeverAccepted) {
  // Each pair (0, v) must be rejected; the next pair (0.5, 0.75) is accepted
  // and gives 1.7156 (0.75 - 0.5) / 0.5.
  const float expected = 1.7156f * (0.75f - 0.5f) / 0.5f;
  // The second uniforms cover both ends of the interval, the centre 0.5 and its upper neighbour.
  // At v = 0.5 the ratio (v - 0.5)/u would be 0/0, a NaN; elsewhere it would be infinite.
  for (const float v : {0.0f, 0.25f, 0.5f, 0.50000006f, 0.75f, 0.99999994f}) {
    // Two zero pairs stand in a row so that a second rejection is tried too. The closing pair
    // gives 1.7156 * 0.25 / 0.5 = 0.8578.
    std::vector<float> seq = {0.0f, v, 0.0f, v, 0.5f, 0.75f};
    size_t k = 0;
    // The override supplies the uniforms from the list in order. The checked access at() throws if
    // the sampler asks for more than the list holds, so an extra rejection cannot go unnoticed.
    UniformOverride src([&] { return seq.at(k++); });
    const float x = random_normal();
    EXPECT_TRUE(std::isfinite(x)) << v;
    EXPECT_EQ(x, expected) << v;
    // All six values must be used: fewer would mean that a pair with u = 0 had been accepted.
    EXPECT_EQ(k, seq.size()) << v;
  }
}

TEST(RandomNormal, FinalTestComparesWithLogTimesSquareOfU) {
  // Pairs (u, v) between the two quadratic bounds whose v^2 lies between
  // (-4 ln u) * (u*u) and ((-4 ln u) * u) * u in single precision: the test
  // is v^2 < (-4 ln u) u^2 with u^2 formed first.  After a rejection the
  // pair (0.5, 0.5) gives 0.
  struct Case {
    float u, v;
    bool accepted;
  };
  // The constants are hexadecimal floats because the cases depend on the last bits of u and v; a
  // rounded decimal could move a pair to the other side of the test.
  for (const Case& c :
       {Case{0x1.fd6p-13f, 0x1.006b12p-1f, true}, Case{0x1.3fd8p-11f, 0x1.00fd9cp-1f, false},
        Case{0x1.65f8p-11f, 0x1.0119acp-1f, true}, Case{0x1.a96p-11f, 0x1.014abap-1f, false}}) {
    // These three lines repeat the sampler's arithmetic in single precision, so that the case
    // table is checked before the sampler is run on it.
    const float vs = 1.7156f * (c.v - 0.5f);
    const float x = c.u - 0.449871f, y = std::fabs(vs) + 0.386595f;
    const float q = x * x + y * (0.19600f * y - 0.25472f * x);
    // Between the two bounds neither the quick acceptance nor the quick rejection decides, and the
    // logarithm has to be compared. Outside them the case would pass or fail without reaching the
    // test in question.
    ASSERT_GE(q, 0.27597f);
    ASSERT_LE(q, 0.27846f);
    // Confirms that the expected outcome follows from the formula with u*u formed first. If the
    // logarithm of the platform rounded differently, the test would stop here and not blame the
    // sampler.
    ASSERT_EQ(vs * vs < -4.0f * std::log(c.u) * (c.u * c.u), c.accepted);
    std::vector<float> seq = {c.u, c.v, 0.5f, 0.5f};
    size_t k = 0;
    UniformOverride src([&] { return seq.at(k++); });
    const float r = random_normal();
    EXPECT_EQ(r, c.accepted ? vs / c.u : 0.0f) << c.u;
    // An accepted pair uses two uniforms; a rejected one also uses the spare pair (0.5, 0.5), four
    // in total.
    EXPECT_EQ(k, c.accepted ? 2u : 4u) << c.u;
  }
}

// ---------------------------------------------------------------- other distributions

struct Moments {
  const char* what;
  std::function<double()> draw;
  // A variance that is not positive means that no reference value is given: the variance check is
  // skipped and the sample variance sets the tolerance of the mean.
  double mean, var;
  double var_rtol;  // relative tolerance of the variance
};

// Ratio of two modified Bessel functions K at the same argument. For random_inv_gauss(h, b), K of
// order h + k over K of order h, at b, is the k-th moment; h = 1.5 and b = 2 give the mean from
// orders 2.5 and 1.5, and the second moment from 3.5 and 1.5.
double bessel_ratio(double nu_num, double nu_den, double x) {
  return std::cyl_bessel_k(nu_num, x) / std::cyl_bessel_k(nu_den, x);
}

TEST(RandomDistributions, MeansAndVariances) {
  const double gig1_m = bessel_ratio(2.5, 1.5, 2.0);
  const double gig1_v = bessel_ratio(3.5, 1.5, 2.0) - gig1_m * gig1_m;
  const double gig2_m = bessel_ratio(1.3, 0.3, 0.5);
  const double gig2_v = bessel_ratio(2.3, 0.3, 0.5) - gig2_m * gig2_m;
  // For the von Mises density the mean of cos x is I1/I0 and the mean of cos^2 x is (1 + I2/I0)/2,
  // from which the table forms the variance of the cosine.
  const double i0_2 = std::cyl_bessel_i(0.0, 2.0), i1_2 = std::cyl_bessel_i(1.0, 2.0),
               i2_2 = std::cyl_bessel_i(2.0, 2.0);
  const double i0_3 = std::cyl_bessel_i(0.0, 0.3), i1_3 = std::cyl_bessel_i(1.0, 0.3),
               i2_3 = std::cyl_bessel_i(2.0, 0.3);
  // Mean of the Weibull distribution of shape 2, about 0.886. Its second moment is 1, so the
  // variance is 1 - g15^2, about 0.215.
  const double g15 = std::tgamma(1.5);
  // Samplers that take a set-up flag get false even on their first draw, so the moments come out
  // right only if a changed parameter renews the set-up. Cauchy and t with one degree of freedom
  // have no mean, so an indicator is averaged instead: x < tan(0.3 pi) has probability 0.5 + 0.3 =
  // 0.8 and variance 0.8 * 0.2 = 0.16.
  const Moments cases[] = {
      {"gamma 0.3", [] { return random_gamma(0.3f, false); }, 0.3, 0.3, 0.06},
      {"gamma 1", [] { return random_gamma(1.0f, false); }, 1.0, 1.0, 0.04},
      {"gamma 3.5", [] { return random_gamma(3.5f, false); }, 3.5, 3.5, 0.03},
      {"gamma1 0.6 (raised shape)", [] { return random_gamma1(0.6f, false); }, 0.6, 0.6, 0.05},
      {"gamma2 0.7", [] { return random_gamma2(0.7f, false); }, 0.7, 0.7, 0.05},
      {"chisq 5", [] { return random_chisq(5, false); }, 5.0, 10.0, 0.03},
      {"exponential", [] { return random_exponential(); }, 1.0, 1.0, 0.04},
      {"weibull 2", [] { return random_weibull(2.0f); }, g15, 1.0 - g15 * g15, 0.03},
      {"beta 2 3", [] { return random_beta(2.0f, 3.0f, false); }, 0.4, 0.04, 0.03},
      {"beta 3 2", [] { return random_beta(3.0f, 2.0f, false); }, 0.6, 0.04, 0.03},
      {"beta 0.5 0.7", [] { return random_beta(0.5f, 0.7f, false); }, 0.5 / 1.2, 0.35 / (1.44 * 2.2), 0.03},
      {"beta 0.7 0.5", [] { return random_beta(0.7f, 0.5f, false); }, 0.7 / 1.2, 0.35 / (1.44 * 2.2), 0.03},
      {"beta 0.4 3", [] { return random_beta(0.4f, 3.0f, false); }, 0.4 / 3.4, 1.2 / (3.4 * 3.4 * 4.4), 0.04},
      {"beta 5 1", [] { return random_beta(5.0f, 1.0f, false); }, 5.0 / 6, 5.0 / (36 * 7), 0.04},
      {"t 5", [] { return random_t(5); }, 0.0, 5.0 / 3, 0.08},
      {"t 1, |x| < 1", [] { return std::abs(random_t(1)) < 1.0f ? 1.0 : 0.0; }, 0.5, 0.25, 0.02},
      {"cauchy, |x| < 1", [] { return std::abs(random_cauchy()) < 1.0f ? 1.0 : 0.0; }, 0.5, 0.25, 0.02},
      {"cauchy, x < tan(0.3 pi)", [] { return random_cauchy() < std::tan(0.3 * M_PI) ? 1.0 : 0.0; }, 0.8, 0.16, 0.03},
      {"inv_gauss 1.5 2", [] { return random_inv_gauss(1.5f, 2.0f, false); }, gig1_m, gig1_v, 0.05},
      {"inv_gauss 0.3 0.5", [] { return random_inv_gauss(0.3f, 0.5f, false); }, gig2_m, gig2_v, 0.08},
      {"poisson 3.7", [] { return random_poisson(3.7f, false); }, 3.7, 3.7, 0.03},
      {"poisson 25", [] { return random_poisson(25.0f, false); }, 25.0, 25.0, 0.03},
      {"poisson 250.5", [] { return random_poisson(250.5f, false); }, 250.5, 250.5, 0.03},
      {"binomial1 20 0.3", [] { return random_binomial1(20, 0.3f, false); }, 6.0, 4.2, 0.03},
      {"binomial1 7 0.9", [] { return random_binomial1(7, 0.9f, false); }, 6.3, 0.63, 0.03},
      {"binomial2 20 0.3", [] { return random_binomial2(20, 0.3f, false); }, 6.0, 4.2, 0.03},
      {"binomial2 200 0.4", [] { return random_binomial2(200, 0.4f, false); }, 80.0, 48.0, 0.03},
      {"binomial2 300 0.8", [] { return random_binomial2(300, 0.8f, false); }, 240.0, 48.0, 0.03},
      {"binomial2 5000 0.5", [] { return random_binomial2(5000, 0.5f, false); }, 2500.0, 1250.0, 0.03},
      {"neg_binomial 2.5 0.4", [] { return random_neg_binomial(2.5f, 0.4f); }, 2.5 * 0.4 / 0.6, 2.5 * 0.4 / 0.36, 0.04},
      {"neg_binomial 3.5 0.8", [] { return random_neg_binomial(3.5f, 0.8f); }, 14.0, 70.0, 0.04},
      {"von_mises 2, cos", [] { return std::cos(random_von_mises(2.0f, false)); }, i1_2 / i0_2,
       0.5 * (1 + i2_2 / i0_2) - std::pow(i1_2 / i0_2, 2), 0.03},
      {"von_mises 0.3, cos", [] { return std::cos(random_von_mises(0.3f, false)); }, i1_3 / i0_3,
       0.5 * (1 + i2_3 / i0_3) - std::pow(i1_3 / i0_3, 2), 0.03},
      {"von_mises 2, angle", [] { return random_von_mises(2.0f, false); }, 0.0, -1, 0},
      {"von_mises 0, angle", [] { return random_von_mises(0.0f, false); }, 0.0, M_PI * M_PI / 3, 0.03},
  };
  unsigned seed = 1000;
  for (const auto& c : cases) {
    // Each case has its own seed, so its uniforms do not depend on how many the cases before it
    // used up.
    init_random_seed_from(static_cast<int32_t>(++seed));
    const int n = 200000;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
      const double x = c.draw();
      ASSERT_TRUE(std::isfinite(x)) << c.what;
      s1 += x;
      s2 += x * x;
    }
    const double mean = s1 / n, var = s2 / n - mean * mean;
    const double sd = c.var > 0 ? std::sqrt(c.var) : std::sqrt(var);
    // Five standard errors of the mean. For Poisson 250.5 the deviate has sd 15.8, and with 200000
    // draws the mean may be off by about 0.18.
    EXPECT_NEAR(mean, c.mean, 5 * sd / std::sqrt(n)) << c.what;
    if (c.var > 0) {
      EXPECT_NEAR(var, c.var, c.var_rtol * c.var) << c.what;
    }
  }
}

// Chi-square statistic of integer draws against a probability function,
// with the tails pooled so that every class expects at least 20 draws.
double chi_square(const std::function<int32_t()>& draw, const std::function<double(int64_t)>& prob,
                  int64_t lo, int64_t hi, int n, int& dof) {
  std::map<int64_t, int> count;
  for (int i = 0; i < n; ++i) ++count[draw()];
  std::vector<double> expected, observed;
  double e = 0, o = 0;
  for (int64_t k = lo; k <= hi; ++k) {
    e += n * prob(k);
    // The lookup through count() keeps operator[] from adding an empty entry for a value that was
    // not drawn.
    o += count.count(k) ? count[k] : 0;
    // A class closes as soon as it expects 20 draws. For Poisson 12 with 400000 draws, k = 0
    // expects 2.5 and k = 1 expects 29.5, so the two share the first class. The value hi does not
    // close a class, which leaves the upper tail to the step below.
    if (e >= 20 && k < hi) {
      expected.push_back(e);
      observed.push_back(o);
      e = o = 0;
    }
  }
  // What is left over may expect far fewer than 20 draws, and a class of its own would then weigh
  // too heavily in the sum.
  if (!expected.empty()) {  // the rest into the last class
    expected.back() += e;
    observed.back() += o;
  }
  double chi2 = 0;
  for (size_t k = 0; k < expected.size(); ++k) chi2 += std::pow(observed[k] - expected[k], 2) / expected[k];
  // One degree is lost to the fixed total, none to fitted parameters. With no class at all this is
  // -1, which the caller's lower limit on dof catches.
  dof = static_cast<int>(expected.size()) - 1;
  return chi2;
}

TEST(RandomDistributions, DiscreteDistributionsMatchTheirProbabilities) {
  // The probabilities are formed as logarithms, since the plain factors overflow: 250.5^250 is
  // about 10^600, far beyond a double.
  auto poisson = [](double mu) {
    return [mu](int64_t k) { return std::exp(k * std::log(mu) - mu - std::lgamma(k + 1.0)); };
  };
  // Needs 0 < p < 1, because at either end a logarithm becomes infinite. The degenerate cases have
  // a test of their own.
  auto binomial = [](int n, double p) {
    return [n, p](int64_t k) {
      return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                      k * std::log(p) + (n - k) * std::log1p(-p));
    };
  };
  // Probability of k when sk need not be an integer: Gamma(sk + k) / (Gamma(sk) k!) * p^k * (1 -
  // p)^sk. In this convention the mean is sk p / (1 - p).
  auto negbin = [](double sk, double p) {
    return [sk, p](int64_t k) {
      return std::exp(std::lgamma(sk + k) - std::lgamma(sk) - std::lgamma(k + 1.0) + k * std::log(p) +
                      sk * std::log1p(-p));
    };
  };
  struct Case {
    const char* what;
    std::function<int32_t()> draw;
    std::function<double(int64_t)> prob;
    // Range of values compared. It has to hold practically the whole distribution: for Poisson
    // 250.5, with sd 15.8, the range 150..360 reaches more than six sigmas to each side.
    int64_t lo, hi;
  } cases[] = {
      {"poisson 3.7", [] { return random_poisson(3.7f, false); }, poisson(3.7), 0, 40},
      {"poisson 12", [] { return random_poisson(12.0f, false); }, poisson(12.0), 0, 60},
      {"poisson 25", [] { return random_poisson(25.0f, false); }, poisson(25.0), 0, 80},
      {"poisson 250.5", [] { return random_poisson(250.5f, false); }, poisson(250.5), 150, 360},
      {"binomial1 20 0.3", [] { return random_binomial1(20, 0.3f, false); }, binomial(20, 0.3), 0, 20},
      {"binomial2 40 0.5", [] { return random_binomial2(40, 0.5f, false); }, binomial(40, 0.5), 0, 40},
      {"binomial2 200 0.4", [] { return random_binomial2(200, 0.4f, false); }, binomial(200, 0.4), 0, 200},
      {"binomial2 300 0.8", [] { return random_binomial2(300, 0.8f, false); }, binomial(300, 0.8), 0, 300},
      {"neg_binomial 3.5 0.8", [] { return random_neg_binomial(3.5f, 0.8f); }, negbin(3.5, 0.8), 0, 200},
      {"neg_binomial 0.6 0.3", [] { return random_neg_binomial(0.6f, 0.3f); }, negbin(0.6, 0.3), 0, 40},
  };
  int32_t seed = 555;
  for (const auto& c : cases) {
    init_random_seed_from(++seed);
    int dof = 0;
    const double chi2 = chi_square(c.draw, c.prob, c.lo, c.hi, 400000, dof);
    // At least five classes are required, as a test pooled into fewer would say little about the
    // shape.
    ASSERT_GT(dof, 3) << c.what;
    // Chi-square has mean dof and variance 2 dof, so this is again a six-sigma limit: 20 degrees
    // of freedom allow about 58.
    EXPECT_LT(chi2, dof + 6.0 * std::sqrt(2.0 * dof)) << c.what << " (dof " << dof << ")";
  }
}

TEST(RandomDistributions, DegenerateBinomials) {
  // The outcome is certain for p = 0, p = 1 or no trials, and must not depend on whether the call
  // asks for a set-up.
  for (bool first : {true, false}) {
    EXPECT_EQ(random_binomial1(10, 0.0f, first), 0);
    EXPECT_EQ(random_binomial1(10, 1.0f, first), 10);
    EXPECT_EQ(random_binomial2(10, 0.0f, first), 0);
    EXPECT_EQ(random_binomial2(10, 1.0f, first), 10);
    EXPECT_EQ(random_binomial2(0, 0.5f, first), 0);
  }
}

TEST(RandomDistributions, MultivariateNormal) {
  init_random_seed_from(77);
  // Covariance [[4,2,0.5],[2,3,1],[0.5,1,2]], upper triangle packed by columns.
  const float h[3] = {1.0f, -2.0f, 0.5f};
  // Element (i, j) with i <= j, counted from 0, lies at i + j(j+1)/2. The covariance of the last
  // two components is thus d[1 + 3] = d[4] = 1.
  const float d[6] = {4, 2, 3, 0.5f, 1, 2};
  const double c[3][3] = {{4, 2, 0.5}, {2, 3, 1}, {0.5, 1, 2}};
  float f[6] = {};
  float x[3];
  int32_t ier = -1;
  // This call computes the factor f and the draws below reuse it with the flag false, so f must be
  // kept unchanged between them. The start value ier = -1 shows that the call really reports
  // success.
  random_mvnorm(3, h, d, f, true, x, ier);
  ASSERT_EQ(ier, 0);
  // The stored factor reproduces the covariance: C = U^T U.
  auto u = [&](int i, int j) { return i <= j ? static_cast<double>(f[i + j * (j + 1) / 2]) : 0.0; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += u(k, i) * u(k, j);
      EXPECT_NEAR(s, c[i][j], 1e-5);
    }
  const int n = 200000;
  double m[3] = {}, cov[3][3] = {};
  for (int r = 0; r < n; ++r) {
    random_mvnorm(3, h, d, f, false, x, ier);
    ASSERT_EQ(ier, 0);
    for (int i = 0; i < 3; ++i) {
      m[i] += x[i];
      for (int j = 0; j < 3; ++j) cov[i][j] += static_cast<double>(x[i]) * x[j];
    }
  }
  // The tolerance follows each component's own variance: the first, with variance 4, may be off by
  // 5 * sqrt(4 / 200000), about 0.022.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i] / n, h[i], 5 * std::sqrt(c[i][i] / n));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(cov[i][j] / n - (m[i] / n) * (m[j] / n), c[i][j], 0.05) << i << j;

  const float bad[6] = {1, 2, 1, 0, 0, 1};  // [[1,2],[2,1]] block: indefinite
  // The leading 2 by 2 block has determinant 1 - 4 = -3, so no real triangular factor exists and
  // the set-up must report it through ier.
  random_mvnorm(3, h, bad, f, true, x, ier);
  EXPECT_EQ(ier, 1);
}

TEST(RandomDistributions, RandomOrderIsAUniformPermutation) {
  init_random_seed_from(31);
  std::map<std::vector<int32_t>, int> count;
  const int n = 240000;
  for (int r = 0; r < n; ++r) {
    std::vector<int32_t> o(4);
    random_order(o.data(), 4);
    ++count[o];
  }
  // All 4! = 24 orders must have turned up. The sum below runs over the orders found, so a missing
  // one would add nothing to chi-square and could be overlooked.
  ASSERT_EQ(count.size(), 24u);
  double chi2 = 0;
  for (const auto& [perm, k] : count) {
    std::vector<int32_t> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3, 4}));
    chi2 += std::pow(k - n / 24.0, 2) / (n / 24.0);
  }
  // Each order expects 10000 draws. With 23 degrees of freedom the six-sigma limit is about 64.
  EXPECT_LT(chi2, 23 + 6 * std::sqrt(46.0));
  // A single element is the smallest order: the 9 must be overwritten with 1, as the numbering
  // starts from 1 and old contents do not count.
  std::vector<int32_t> one = {9};
  random_order(one.data(), 1);
  EXPECT_EQ(one[0], 1);
}

TEST(RandomDistributions, LngammaAndBinomialProbabilities) {
  for (double x : {1e-8, 0.1, 0.5, 1.0, 2.5, 9.99, 10.0, 33.3, 1e6, -0.5, -2.7, -10.25}) {
    // The tolerance is absolute for small results and relative for large ones: at x = 1e6 the
    // logarithm is about 1.28e7 and the allowed error about 1.3e-5. For negative x both sides give
    // the logarithm of |Gamma|.
    EXPECT_NEAR(lngamma(x), std::lgamma(x), 1e-12 * std::max(1.0, std::abs(std::lgamma(x)))) << x;
  }
  // Gamma has poles at zero and the negative integers; lngamma returns 0 there, where std::lgamma
  // gives infinity.
  for (double x : {0.0, -1.0, -7.0}) EXPECT_EQ(lngamma(x), 0.0) << x;

  double sum = 0;
  for (int r = 0; r <= 30; ++r) {
    const double p = bin_prob(30, 0.37f, r);
    // The reference uses 0.37 as rounded to float, the value bin_prob receives. The double 0.37
    // would add a difference that is not an error of the function.
    const double exact = std::exp(std::lgamma(31.0) - std::lgamma(r + 1.0) - std::lgamma(31.0 - r) +
                                  r * std::log(double(0.37f)) + (30 - r) * std::log1p(-double(0.37f)));
    EXPECT_NEAR(p, exact, 1e-6 * exact + 1e-30);
    sum += p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  // At p = 0 and p = 1 the certain outcome has probability exactly 1, although the logarithmic
  // formula would meet 0 times infinity.
  EXPECT_EQ(bin_prob(12, 0.0f, 0), 1.0f);
  EXPECT_EQ(bin_prob(12, 1.0f, 12), 1.0f);
}

// ---------------------------------------------------------------- refusals

TEST(RandomDistributions, RefusedParameters) {
  struct Case {
    const char* what;
    std::function<void()> call;
    // The whole expected report, leading blanks and line end included. The denormal arguments lie
    // below the smallest normal float, about 1.2e-38; in the underflow case (1 - p)^sk is 0.4^100,
    // about 1.6e-40, which lies below it as well.
    std::string line;
  } cases[] = {
      {"gamma 0", [] { random_gamma(0.0f, true); }, " SHAPE PARAMETER VALUE MUST BE POSITIVE\n"},
      {"chisq 0", [] { random_chisq(0, true); }, " SHAPE PARAMETER VALUE MUST BE POSITIVE\n"},
      {"gamma2 1.5", [] { random_gamma2(1.5f, true); }, " SHAPE PARAMETER VALUE OUTSIDE PERMITTED RANGE\n"},
      {"gamma2 -1", [] { random_gamma2(-1.0f, true); }, " SHAPE PARAMETER VALUE OUTSIDE PERMITTED RANGE\n"},
      {"gamma2 denormal", [] { random_gamma2(1e-40f, true); }, " SHAPE PARAMETER VALUE TOO SMALL\n"},
      {"beta 0", [] { random_beta(0.0f, 1.0f, true); }, " IMPERMISSIBLE SHAPE PARAMETER VALUE(S)\n"},
      {"t 0", [] { random_t(0); }, " IMPERMISSIBLE DEGREES OF FREEDOM\n"},
      {"mvnorm 0", [] {
         // With a size of zero the call must refuse before it uses an array, so one dummy element
         // serves as every array argument.
         float v[1] = {0};
         int32_t ier = 0;
         random_mvnorm(0, v, v, v, true, v, ier);
       }, " SIZE OF VECTOR IS NON POSITIVE\n"},
      {"inv_gauss h < 0", [] { random_inv_gauss(-1.0f, 1.0f, true); }, " IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES\n"},
      {"inv_gauss b = 0", [] { random_inv_gauss(1.0f, 0.0f, true); }, " IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES\n"},
      {"inv_gauss b denormal", [] { random_inv_gauss(1.0f, 1e-39f, true); }, " THE VALUE OF B IS TOO SMALL\n"},
      {"inv_gauss h huge", [] { random_inv_gauss(1e30f, 1e-6f, true); }, " THE VALUE OF H IS TOO LARGE\n"},
      {"inv_gauss h:b tiny", [] { random_inv_gauss(0.5f, 1e-36f, true); }, " THE RATIO H:B IS TOO SMALL\n"},
      {"neg_binomial p = 1", [] { random_neg_binomial(1.0f, 1.0f); }, " IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES\n"},
      {"neg_binomial sk = 0", [] { random_neg_binomial(0.0f, 0.5f); }, " IMPERMISSIBLE DISTRIBUTION PARAMETER VALUES\n"},
      {"neg_binomial underflow", [] { random_neg_binomial(100.0f, 0.6f); }, "  P IS TOO LARGE FOR THIS VALUE OF SK\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, opened before the call, so that the comparison sees this
    // refusal's text and nothing from the case before.
    ReportCapture cap;
    EXPECT_THROW(c.call(), StopRun) << c.what;
    EXPECT_EQ(cap.str(), c.line) << c.what;
  }
}

TEST(RandomDistributions, VonMisesOutOfRangeWarnsAndGoesOn) {
  // One value below the range and one just past its upper end: trunc(2 * 10 + 1) = 21, one more
  // than the 20 that still passes below.
  for (const float k : {-1.0f, 10.0f}) {
    ReportCapture cap;
    const float x = random_von_mises(k, true);
    // Unlike the refusals above, this error does not stop the run; the NaN tells the caller that
    // there is no deviate.
    EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(cap.str().rfind(" ** Error: argument k for random_von_Mises = ", 0), 0u) << cap.str();
  }
  // Just inside the range: trunc(2k + 1) = 20.
  init_random_seed_from(5);
  ReportCapture cap;
  for (int i = 0; i < 1000; ++i) {
    // The set-up is asked for on the first draw alone; the other 999 rely on the constants it
    // left.
    const float x = random_von_mises(9.99f, i == 0);
    ASSERT_TRUE(std::abs(x) <= static_cast<float>(M_PI));
  }
  EXPECT_EQ(cap.str(), "");
}

TEST(RandomGenerator, SeedsReadFromInput) {
  // Blanks, commas and line ends all separate the integers. Eight are wanted, so the trailing 99
  // must not become a seed.
  std::istringstream in("1 2 3,4\n5 6\n  7 -8 99\n");
  std::ostringstream unit;
  std::string prompt;
  {
    ReportCapture cap;
    seed_random_number(unit, in);
    prompt = cap.str();
  }
  EXPECT_EQ(prompt, " Enter  8 integers for random no. seeds: \n");
  // The echo goes to the unit and the prompt to the report. Seven values fill the first line and
  // the eighth goes on to the next.
  EXPECT_EQ(unit.str(),
            " Random no. seeds:          1         2         3         4         5         6         7\n"
            "        -8\n");
  std::vector<float> a;
  for (int i = 0; i < 10; ++i) a.push_back(random_number());
  const int32_t w[8] = {1, 2, 3, 4, 5, 6, 7, -8};
  // Putting the same eight words directly must repeat the ten draws, which shows that the values
  // read were really used as seeds, in their order.
  random_seed_put(w);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(random_number(), a[static_cast<size_t>(i)]);

  std::istringstream shortin("1 2 x");
  ReportCapture cap;
  // The third item is not an integer, so the reading ends in a stop and not in a partly filled
  // seed.
  EXPECT_THROW(seed_random_number(unit, shortin), StopRun);
}

// Two samplers, each with its set-up record, draw alternately: each keeps
// its own constants (one shared record would give both the shape set up
// last).
TEST(RandomSetupRecords, InterleavedSamplersKeepTheirOwnConstants) {
  RandomSetup a, b;
  // Both records are set up before either is drawn from, so the second set-up has its chance to
  // disturb the first.
  random_gamma(a, 2.5f, true);
  random_gamma(b, 7.0f, true);
  double ma = 0, mb = 0;
  const int n = 20000;
  for (int k = 0; k < n; ++k) {
    ma += random_gamma(a, 2.5f, false);
    mb += random_gamma(b, 7.0f, false);
  }
  // The test sets no seed, so the limits must suit whatever sequence comes. The standard errors
  // are sqrt(2.5/20000) = 0.011 and sqrt(7/20000) = 0.019, which makes both limits a little over
  // five sigmas.
  EXPECT_NEAR(ma / n, 2.5, 0.06);  // mean of Gamma(shape) is the shape
  EXPECT_NEAR(mb / n, 7.0, 0.1);
}

}  // namespace
}  // namespace tirk
