/*
 * Fits a polynomial by least squares: PolyFit builds the powers of each x, forms the symmetric
 * normal equations, solves them through GaussJordan and derives R from the residuals. GaussJordan
 * wraps the anonymous solver, setting its flag when a singularity exception passes through and
 * rethrowing it. The solver works in place, so the matrix ends as its inverse and the right-hand
 * side as the solution.
 */
#include "support/math/poly_fit.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace yrn {
namespace {

// Elimination with full pivoting. A pivot that is zero or lost in rounding
// (within a few ulps of its column's largest original entry) counts as
// singular rather than dividing by it.
void GaussJordan2(matrix& a, std::vector<double>& b, std::int32_t n) {
  // Each column's largest original entry is taken before elimination changes anything, and a pivot
  // must exceed 64·ε·n times it. For n = 2 that is about 2.8e-14 of the column's own scale, so
  // columns of very different size are each judged on their own.
  const auto size = static_cast<std::size_t>(n);
  std::vector<double> columnScale(size, 0.0);
  for (std::size_t r = 0; r < size; ++r) {
    for (std::size_t c = 0; c < size; ++c) {
      columnScale[c] = std::max(columnScale[c], std::fabs(a[r][c]));
    }
  }
  const double relativeTolerance = 64.0 * DBL_EPSILON * static_cast<double>(n);
  std::vector<int> used(size, 0);
  std::vector<std::size_t> rowOf(size), columnOf(size);
  // Each pass takes the largest acceptable entry among unused rows and columns. For {{0,2},{3,1}}
  // the first pivot is 3 at row 1, column 0, so rows 0 and 1 swap and the pass records (1, 0).
  for (std::size_t pass = 0; pass < size; ++pass) {
    double big = 0;
    bool found = false;
    std::size_t pivotRow = 0, pivotColumn = 0;
    for (std::size_t j = 0; j < size; ++j) {
      if (used[j] == 1) {
        continue;
      }
      for (std::size_t k = 0; k < size; ++k) {
        if (used[k] == 0) {
          const double v = std::fabs(a[j][k]);
          if (v > big && v > relativeTolerance * columnScale[k]) {
            big = v;
            pivotRow = j;
            pivotColumn = k;
            found = true;
          }
        } else if (used[k] > 1) {
          throw EyrnMathError("Error in GaussJordan2: matrix is singular");
        }
      }
    }
    if (!found) {
      throw EyrnMathError("Error in GaussJordan2: matrix is singular");
    }
    ++used[pivotColumn];
    if (pivotRow != pivotColumn) {
      std::swap(a[pivotRow], a[pivotColumn]);
      std::swap(b[pivotRow], b[pivotColumn]);
    }
    rowOf[pass] = pivotRow;
    columnOf[pass] = pivotColumn;
    // Setting the pivot to 1 before scaling the row, and each eliminated entry to 0 before
    // subtracting, leaves the inverse's entries in those slots.
    const double inverse = 1.0 / a[pivotColumn][pivotColumn];
    a[pivotColumn][pivotColumn] = 1.0;
    for (double& v : a[pivotColumn]) {
      v *= inverse;
    }
    b[pivotColumn] *= inverse;
    for (std::size_t r = 0; r < size; ++r) {
      if (r == pivotColumn) {
        continue;
      }
      const double factor = a[r][pivotColumn];
      a[r][pivotColumn] = 0.0;
      for (std::size_t c = 0; c < size; ++c) {
        a[r][c] -= a[pivotColumn][c] * factor;
      }
      b[r] -= b[pivotColumn] * factor;
    }
  }
  // Undoes the recorded row swaps as column swaps, newest first, to put the inverse's columns back
  // in order.
  for (std::size_t pass = size; pass-- > 0;) {
    if (rowOf[pass] != columnOf[pass]) {
      for (std::size_t r = 0; r < size; ++r) {
        std::swap(a[r][rowOf[pass]], a[r][columnOf[pass]]);
      }
    }
  }
  for (int u : used) {
    if (u != 1) {
      throw EyrnMathError("Error in GaussJordan: matrix is singular");
    }
  }
}

}  // namespace

void GaussJordan(matrix& aMatrix, std::vector<double>& aRightHandSide, std::vector<double>& aSolution,
                 std::int32_t aSize, bool& aSingular) {
  aSingular = false;
  try {
    GaussJordan2(aMatrix, aRightHandSide, aSize);
  } catch (const EyrnMathError&) {
    aSingular = true;
    throw;
  }
  // After elimination the right-hand side holds the solution; only its first aSize entries are
  // copied.
  aSolution.assign(aRightHandSide.begin(), aRightHandSide.begin() + aSize);
}

void PolyFit(std::span<const double> aX, std::span<const double> aY, std::span<double> aCoefficients,
             double& aCorrelation, std::int32_t aPoints, std::int32_t aTerms) {
  // The term count is checked first, so a call bad in both counts reports the term error.
  if (aTerms < 1) {
    throw EyrnMathError("PolyFit called with less than one term");
  }
  if (aPoints < 2) {
    throw EyrnMathError("PolyFit called with less than two points");
  }
  const auto points = static_cast<std::size_t>(aPoints);
  const auto terms = static_cast<std::size_t>(aTerms);
  // EyrnMathError derives from std::runtime_error, so a handler for std::runtime_error catches
  // this and every fit error alike.
  if (aX.size() < points || aY.size() < points || aCoefficients.size() < terms) {
    throw std::runtime_error("PolyFit: arrays shorter than the number of points or terms");
  }
  matrix design(points, std::vector<double>(terms));
  for (std::size_t i = 0; i < points; ++i) {
    design[i][0] = 1.0;
    for (std::size_t j = 1; j < terms; ++j) {
      design[i][j] = design[i][j - 1] * aX[i];
    }
  }
  // Only the lower triangle is summed and then mirrored, since the normal matrix is symmetric.
  matrix normal(terms, std::vector<double>(terms, 0.0));
  std::vector<double> rhs(terms, 0.0);
  for (std::size_t r = 0; r < terms; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      double s = 0;
      for (std::size_t i = 0; i < points; ++i) {
        s += design[i][r] * design[i][c];
      }
      normal[r][c] = s;
      normal[c][r] = s;
    }
    double s = 0;
    for (std::size_t i = 0; i < points; ++i) {
      s += design[i][r] * aY[i];
    }
    rhs[r] = s;
  }
  std::vector<double> solution;
  bool singular = false;
  GaussJordan(normal, rhs, solution, aTerms, singular);
  for (std::size_t j = 0; j < terms; ++j) {
    aCoefficients[j] = solution[j];
  }

  double sse = 0, sumY = 0, sumY2 = 0;
  for (std::size_t i = 0; i < points; ++i) {
    double f = 0;
    for (std::size_t j = 0; j < terms; ++j) {
      f += solution[j] * design[i][j];
    }
    sse += (f - aY[i]) * (f - aY[i]);
    sumY += aY[i];
    sumY2 += aY[i] * aY[i];
  }
  // SST is taken in one pass as Σy² − (Σy)²/n. Equal y values give SST 0, ratio 0 and R 1; a ratio
  // of 1 or more gives R 0. Points (1,4) and (5,10) with one term fit 7: SSE = 9 + 9 = 18, SST =
  // 116 − 196/2 = 18, so R is 0.
  const double sst = sumY2 - sumY * sumY / static_cast<double>(points);
  const double ratio = sst != 0 ? sse / sst : 0.0;
  aCorrelation = ratio >= 1 ? 0.0 : std::sqrt(1 - ratio);
}

}  // namespace yrn
