// Exploratory factor analysis of a packed correlation matrix: the entry with its
// work-space accounting, the extraction driver (principal components, iterated
// least squares, Little Jiffy, and the hand-over to maximum likelihood and the EF
// method), the squared multiple correlations and the eigenvalue histogram.
//
// Matrices are double precision, 1-based in the comments, column-major; a
// symmetric matrix is packed as its lower triangle by rows (numeric/matrix.h).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "factor/fac_settings.h"
#include "factor/factor_services.h"

namespace vt {

// The arrays of one extraction (n variables). V holds the unrotated loadings
// (n x m, leading dimension n) afterwards; u and w the Little Jiffy scales.
struct fac_arrays {
  int n = 0;
  std::vector<double> u, w, V, r4, r5, H, W, E, C, r10, Z, r12, S;
  std::vector<int32_t> flags;
  explicit fac_arrays(int n_);
};

// How an extraction ended.
struct fac_outcome {
  bool ok = false;         // a solution was printed (false: failure, nothing to rotate)
  bool converged = true;   // false after a non-converged LS, ML or EF solution
  int m = 0;               // factors retained
  int iterations = 0;
  long long ef_needed = 0; // EF: doubles its arrays need beyond the fixed carve (0: enough)
};

// Words (4-byte units) of the extraction carve, with its n words of scratch.
long long facsub_extraction_words(int n);
// Words that the rotation needs for n variables and m factors.
long long facsub_rotation_words(int n, int m);
// Doubles of the EF method's arrays (without the fixed carve).
long long facsub_ef_doubles(int n, int m);

// The extraction driver: method resolution, the matrix to factor, eigenvalues,
// the number of factors, the chosen extraction and the unrotated output.
// available_doubles bounds the EF arrays.
fac_outcome facalc(const double* R, int n, fac_settings& set, fac_arrays& a, const char* labels,
                   const int32_t* order, long long available_doubles);

// Squared multiple correlations into H, the singularity checks. vcount: variables
// with a non-zero variance. Returns false when the method cannot go on.
bool facprp(const double* R, int n, fac_settings& set, fac_arrays& a, const char* labels,
            const int32_t* order, double& vcount);

// Histogram of the eigenvalues E(1..n) on the listing.
void histeig(const double* E, int n);

// The entry: extraction (rotation_only false) or rotation only (V: the loadings,
// n x m, from the slopes). available words in; needed words out (0 when
// everything fitted). facrot: the rotation entry (null: no rotation).
// Returns false when the work space was short.
struct facsub_call {
  int n = 0;
  const double* R = nullptr;        // extraction: packed correlation matrix
  double* loadings = nullptr;       // rotation only: n x m loadings
  int m = 0;                        // rotation only: factors
  const char* labels = nullptr;
  const int32_t* order = nullptr;
  bool rotation_only = false;
  long long available = 0;          // words
  void (*facrot)(const facrot_call&) = nullptr;
};
bool facsub(const facsub_call& c, fac_settings& set, long long& needed);

}  // namespace vt
