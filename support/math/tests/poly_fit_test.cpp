/*
 * Checks PolyFit on exact fits, on a cubic with realistic speed and power scales, on each error
 * message in its order, and GaussJordan on solving and inverting in place.
 */
#include "support/math/poly_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace yrn {
namespace {

TEST(PolyFit, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
    std::int32_t terms;
    std::vector<double> coefficients;
    double r;
  };
  // Equal y values give SST 0 and so R 1; two points fitted by their mean 7 leave SSE equal to SST
  // (18), so R is 0.
  const Case cases[] = {
      {"line through three points", {0, 1, 2}, {2, 5, 8}, 2, {2, 3}, 1},
      {"constant whole y values", {1, 2, 3, 4}, {7, 7, 7, 7}, 2, {7, 0}, 1},
      {"two points, one term: their mean", {1, 5}, {4, 10}, 1, {7}, 0},
      {"exact cubic from six points",
       {-2, -1, 0, 1, 2, 3},
       {-23, -4, 1, 2, 5, 16},  // y = 1 + 2x - 3x² + 2x³... evaluated below
       4,
       {1, 0, -1, 1},
       1},
  };
  for (const Case& c : cases) {
    std::vector<double> y = c.y;
    // For the cubic case the listed y values are replaced by the polynomial's own values, so only
    // the coefficients 1, 0, −1, 1 count.
    if (c.terms == 4) {
      for (std::size_t i = 0; i < y.size(); ++i) {
        const double x = c.x[i];
        y[i] = c.coefficients[0] + c.coefficients[1] * x + c.coefficients[2] * x * x +
               c.coefficients[3] * x * x * x;
      }
    }
    std::vector<double> got(static_cast<std::size_t>(c.terms), -99);
    double r = -1;
    PolyFit(c.x, y, got, r, static_cast<std::int32_t>(c.x.size()), c.terms);
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_NEAR(got[j], c.coefficients[j], 1e-9) << c.name << " c" << j;
    }
    EXPECT_NEAR(r, c.r, 1e-9) << c.name;
  }
}

TEST(PolyFit, SpeedVersusPowerCubicOnRealisticScales) {
  // Speeds 10..50 km/h and powers of a typical curve: the fit must not take
  // the large scale differences of the normal equations for singularity.
  std::vector<double> x, y;
  // Nine speeds make normal-matrix entries range from 9 to sums of v⁶ above 1e10; each column's
  // own scale keeps that spread from counting as singular.
  for (double v = 10; v <= 50; v += 5) {
    x.push_back(v);
    y.push_back(-5 + 4.2 * v + 0.01 * v * v + 0.0015 * v * v * v);
  }
  std::vector<double> c(4);
  double r = 0;
  PolyFit(x, y, c, r, static_cast<std::int32_t>(x.size()), 4);
  EXPECT_NEAR(c[0], -5, 1e-6);
  EXPECT_NEAR(c[1], 4.2, 1e-7);
  EXPECT_NEAR(c[2], 0.01, 1e-8);
  EXPECT_NEAR(c[3], 0.0015, 1e-10);
  EXPECT_NEAR(r, 1, 1e-12);
}

TEST(PolyFit, ErrorsInTheirOrder) {
  const std::vector<double> x{1, 2, 3}, y{1, 2, 3};
  std::vector<double> c(4);
  double r = 0;
  struct Case {
    std::vector<double> x;
    std::int32_t points, terms;
    const char* text;
  };
  // Terms are checked before points; equal x values make identical columns; 0.1 repeated leaves a
  // pivot lost in rounding; three points cannot fix four terms.
  const Case cases[] = {
      {x, 1, 0, "PolyFit called with less than one term"},
      {x, 1, 2, "PolyFit called with less than two points"},
      {{2, 2, 2}, 3, 2, "Error in GaussJordan2: matrix is singular"},        // equal x values
      {{0.1, 0.1, 0.1}, 3, 2, "Error in GaussJordan2: matrix is singular"},  // singular up to rounding
      {{1, 2, 3}, 3, 4, "Error in GaussJordan2: matrix is singular"},        // more terms than points
  };
  for (const Case& cs : cases) {
    try {
      PolyFit(cs.x, y, c, r, cs.points, cs.terms);
      FAIL() << cs.text;
    } catch (const EyrnMathError& e) {
      EXPECT_STREQ(e.what(), cs.text);
    }
  }
  // Four points with three values raise std::runtime_error before any fit.
  EXPECT_THROW(PolyFit(x, y, c, r, 4, 2), std::runtime_error);  // fewer values than points
}

TEST(GaussJordan, SolvesAndInvertsInPlace) {
  // The largest entry 3 sits in row 1, so the first pivot swaps the rows.
  matrix a{{0, 2}, {3, 1}};  // the first pivot needs a row swap
  std::vector<double> b{4, 5}, solution;
  bool singular = true;
  GaussJordan(a, b, solution, 2, singular);
  EXPECT_FALSE(singular);
  EXPECT_NEAR(solution[0], 1, 1e-12);
  EXPECT_NEAR(solution[1], 2, 1e-12);
  // The matrix is now the inverse of {{0, 2}, {3, 1}}.
  EXPECT_NEAR(a[0][0], -1.0 / 6, 1e-12);
  EXPECT_NEAR(a[0][1], 1.0 / 3, 1e-12);
  EXPECT_NEAR(a[1][0], 0.5, 1e-12);
  EXPECT_NEAR(a[1][1], 0, 1e-12);

  matrix s{{1, 2}, {2, 4}};
  std::vector<double> sb{1, 2};
  EXPECT_THROW(GaussJordan(s, sb, solution, 2, singular), EyrnMathError);
  EXPECT_TRUE(singular);
}

}  // namespace
}  // namespace yrn
