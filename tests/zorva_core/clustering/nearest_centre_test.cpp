// nearest_centre_test.cpp - the k-means rule: early return, ties, NaN, and the four-centre pass against the one-centre loop.
#include "zorva_core/clustering/nearest_centre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using ClusteringUnsupervised::NearestCentre;

// The rule written as plainly as it reads: one centre at a time.
int32_t OneCentreAtATime(const double* x, const double* c, uint32_t k, uint32_t d) {
  // The strict comparison against +inf means a NaN or infinite distance is never stored, so the
  // index stays -1 when no distance is finite.
  double best = INFINITY;
  int32_t index = -1;
  for (uint32_t i = 0; i < k; ++i) {
    double s = 0.0;
    for (uint32_t j = 0; j < d; ++j) s += (x[j] - c[i * d + j]) * (x[j] - c[i * d + j]);
    // Tested before the minimum, so the first centre this close wins even if a later one is
    // nearer.
    if (s <= 1e-4) return static_cast<int32_t>(i);
    if (s < best) {
      best = s;
      index = static_cast<int32_t>(i);
    }
  }
  return index;
}

struct Case {
  const char* name;
  std::vector<double> x;
  std::vector<double> centres;  // rows of x.size() values
  int32_t expected;
};

TEST(NearestCentre, EarlyReturnTiesAndNaN) {
  // Squares to about 0.00005, half the early-return limit, so centre 2 ends the search before the
  // exact hit on centre 3 is seen.
  const double e = std::sqrt(0.00005);
  const std::vector<Case> cases = {
      {"nearest of three", {1.0, 1.0}, {5, 5, 1.5, 1.2, -3, 0}, 1},
      {"squared distance 0.00005 from centre 2 beats an exact hit on centre 3", {e, 0.0},
       {9, 9, 8, 8, 0, 0, e, 0}, 2},
      {"early return at exactly 1e-4 (squared)", {0.0}, {5.0, 0.01, 0.0}, 1},
      {"just above 1e-4 is not taken at once", {0.0}, {5.0, 0.0100001, 0.0}, 2},
      {"equal distances keep the lower index", {0.0, 0.0}, {3, 4, 0, 5, -5, 0, 4, 3}, 0},
      {"a tie after a nearer centre keeps the nearer", {0.0}, {2.0, 1.0, -1.0, 1.0}, 1},
      {"NaN distance never wins", {1.0}, {NAN, 7.0, NAN}, 1},
      {"all distances NaN", {NAN, 0.0}, {0, 0, 1, 1}, -1},
      {"infinite sample: every distance infinite, none below +inf", {INFINITY}, {0.0, 1.0}, -1},
      {"ties across the four-centre block boundary", {0.0}, {9, 9, 9, 9, 2, -2, 2}, 4},
      {"early return in the remainder after a block", {0.0}, {9, 8, 7, 6, 0.005, 0.0}, 4},
      {"no centres", {1.0}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t d = static_cast<uint32_t>(c.x.size());
    // The sample length divides here, so a case needs at least one value in x even when it lists
    // no centres.
    const uint32_t k = static_cast<uint32_t>(c.centres.size() / d);
    EXPECT_EQ(NearestCentre(c.x.data(), c.centres.data(), k, d), c.expected);
    // The plain loop is held to the same hand-written answers, because the random test below uses
    // it as its reference.
    EXPECT_EQ(OneCentreAtATime(c.x.data(), c.centres.data(), k, d), c.expected);
  }
}

TEST(NearestCentre, FourCentrePassDecidesLikeTheOneCentreLoop) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Up to 13 centres covers no centre at all, remainders of one to three, and three full blocks of
  // four plus one.
  for (uint32_t k = 0; k <= 13; ++k) {
    for (uint32_t d : {1u, 2u, 3u, 16u, 17u}) {
      std::vector<double> centres(k * d);
      for (double& v : centres) v = u(rng);
      // Duplicate centres make exact ties; quantised values make ties of
      // equal sums in different orders.
      if (k >= 6) {
        // Centres 2 and 5 fall in different blocks of four, so the tie has to be settled across
        // blocks.
        for (uint32_t j = 0; j < d; ++j) centres[5 * d + j] = centres[2 * d + j];
      }
      for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> x(d);
        for (double& v : x) v = trial % 3 == 0 ? std::round(u(rng) * 4) / 4 : u(rng);
        if (trial % 7 == 0 && k > 0) {
          const uint32_t near = trial % k;
          // Each coordinate is off by at most 0.001, so even with 17 dimensions the squared
          // distance stays within 0.000017, well inside the 1e-4 early return.
          for (uint32_t j = 0; j < d; ++j) x[j] = centres[near * d + j] + 0.001 * u(rng);
        }
        ASSERT_EQ(NearestCentre(x.data(), centres.data(), k, d), OneCentreAtATime(x.data(), centres.data(), k, d))
            << "k " << k << " d " << d << " trial " << trial;
      }
    }
  }
}

}  // namespace
