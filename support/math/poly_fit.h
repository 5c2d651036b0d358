// Least-squares polynomial fit by Gauss-Jordan elimination with full
// pivoting. The speed-versus-power editor fits a cubic to the rider's points
// and turns the coefficients into a trainer resistance curve.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace yrn {

// The math-error exception of the fit.
class EyrnMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using matrix = std::vector<std::vector<double>>;

// Fits y = c0 + c1 x + c2 x² + ... with aTerms coefficients to the first
// aPoints points; aCorrelation receives R (1 for a perfect fit, also when
// every y is the same). Raises EyrnMathError "PolyFit called with less than
// one term", then "PolyFit called with less than two points", and for a
// singular (or numerically singular) system "Error in GaussJordan2: matrix
// is singular" or "Error in GaussJordan: matrix is singular". Arrays shorter
// than the counts raise std::runtime_error.
void PolyFit(std::span<const double> aX, std::span<const double> aY, std::span<double> aCoefficients,
             double& aCorrelation, std::int32_t aPoints, std::int32_t aTerms);

// Solves aMatrix × aSolution = aRightHandSide for a square aSize × aSize
// matrix (the matrix is turned into its inverse). aSingular is set and
// EyrnMathError raised when the system is singular.
void GaussJordan(matrix& aMatrix, std::vector<double>& aRightHandSide, std::vector<double>& aSolution,
                 std::int32_t aSize, bool& aSingular);

}  // namespace yrn
