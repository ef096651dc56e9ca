// Factor rotations of a loading matrix: orthomax and direct oblimin by planar
// steps, the orthoblique start and the pattern of a transformation, the
// simplicity rotations (ORTHOSIM, OBLISIM), the primary product function plane
// rotation, the lower-triangular rotation, and the gradient-projection rotations
// with random orthonormal starts (BCONCAVE, GEOMIN, the bifactor criteria and the
// target rotation).
//
// Matrices are full, column-major, 1-based in the comments: element (i, j) of an
// nvar x m matrix sits at [(j-1) nvar + (i-1)]. Every routine works on the
// caller's arrays and on the scratch of one rot_work; none allocates or keeps
// state. A print unit of 0 or below keeps a routine silent.
#pragma once
#include <cstdint>
#include <vector>

#include "core/choices.h"

namespace vt {

// The target code: the second, oblique pass toward a target built from the
// first rotation.
enum class target_kind : int32_t {
  none = 0,
  partial = 1,  // zeroed small loadings, weight 1 on the zeros only
  own = 2,      // the rotated loadings themselves, all weights 1
  cubed = 3,    // the cubes of the rotated loadings, all weights 1
};
// Codes outside the tables read as none.
Rotation rotation_of(int32_t code);
target_kind target_of(int32_t code);

// Scratch of the rotations for nvar variables and m factors.
struct rot_work {
  rot_work(int nvar, int m);
  int nvar, m;
  std::vector<double> L, Lt, Gq, Gqt, Q, W, bestL;       // nvar x m
  std::vector<double> T, Ti, G, Gp, Tt, Tti, bestT, M, U, V;  // m x m
  std::vector<double> P;                                  // packed m x m
  std::vector<double> vm1, vm2, vm3, vm4;                 // m + 1
  std::vector<double> vn1, vn2;                           // max(nvar, m) + 1
  std::vector<double> z;                                  // m m + 1 (random starts)
  std::vector<int32_t> im1, im2;                          // max(nvar, m)
};

// ---------------------------------------------------------------- orthomax and oblimin

// The simplicity criterion of both planar families, g = gamma/nvar:
// sum over ordered pairs j != k of sum_i A(i,j)^2 A(i,k)^2 - g c(j) c(k), c the
// column sums of squares.
double oblimin_criterion(const double* A, int nvar, int m, double gamma);
// Orthomax rotation by planar steps (varimax gamma 1, quartimax 0, equamax m/2).
// Row normalisation on request; work: h, rowlen nvar values; c, f4 m values.
void orthog(double* A, int nvar, int m, double gamma, float eps, int limit, bool normalize,
            double* h, double* c, double* f4, double* rowlen, int unit);
// Direct oblimin by pairwise shifts of one factor toward another (gamma 0 is
// direct quartimin). PHI (m x m) receives the factor correlations. Returns
// true when two factors merged (a correlation of 1, possible for a positive
// gamma, where the criterion has no minimum): the sweeps then stop with a
// warning on the print unit.
bool doblim(double* A, int nvar, int m, double gamma, float eps, int limit, bool normalize,
            double* PHI, double* h, double* rowlen, int unit);

// ---------------------------------------------------------------- orthoblique family

// The four sums of the planar raw-varimax angle of the columns x and y.
void mxsp(const double* x, const double* y, double& A, double& B, double& C, double& D, int n);
// x <- c x + s y, y <- c y - s x.
void mxar(double* x, double* y, double c, double s, int n);
// Raw varimax of L (after column and row powers below 1 are applied) by planar
// sweeps; T (m x m) receives the transformation, so that L out = L in T.
void ortob(int nvar, int m, double* L, double* T, double row_power, double col_power);
// Pattern P = A T and factor correlations PHI of the axes T (m x m, in/out);
// U: m x m work, d: m values out, piv: m integers.
void ftpcd(int nvar, int m, const double* A, double* P, double* T, double* U, double* PHI,
           double* d, int32_t* piv);

// Orthoblique rotation: quartimax of the loadings with rows scaled by u
// (nvar) and columns divided by fs (m), then the factor correlations PHI
// (m x m, not standardised) of the rescaled solution; A is the pattern.
void orthoblique(int nvar, int m, double* A, const double* u, const double* fs, double* PHI, rot_work& w,
                 int unit);
// Turns A to its principal axes (an orthogonal rotation that makes A'A
// diagonal); scale (m) receives the square roots of the diagonal, the factor
// scales of the orthoblique rotation.
void principal_axes(int nvar, int m, double* A, double* scale, rot_work& w);

// ---------------------------------------------------------------- simplicity rotations

// ORTHOSIM: best of 100 random orthonormal starts of the maximised criterion
// ln det(Q'Q) - sum ln diag(Q'Q), Q the squared loadings. best (nvar x m)
// receives the rotated loadings; one console line per start. Returns the best
// criterion.
double orthsim(int nvar, int m, const double* A, double* best, rot_work& w);
// The ORTHOSIM/OBLISIM criterion of L = A T and, when G is not null, its
// gradient with respect to T divided by 4 (m x m). Scratch: C m x m, P packed.
double simplicity_criterion(int nvar, int m, const double* A, const double* T, double* L,
                            double* G, rot_work& w);
// OBLISIM: projected gradient ascent of det(C)/prod diag(C), C = Q'Q, over axes
// of unit length. T (m x m) in/out; L (nvar x m) out = A T.
void oblisim(int nvar, int m, const double* A, double* L, double* T, rot_work& w, int unit);
// Primary product function plane criterion sum_j ln S_j of the axes T and its
// gradient G (m x m) with respect to T.
double ppf_criterion(int nvar, int m, const double* A, const double* T, double* G, rot_work& w);
// Primary product function plane rotation of the axes T (m x m, in/out).
void ppfpl(int nvar, int m, const double* A, double* T, rot_work& w, int unit);
// Orthogonal rotation that makes A lower triangular (A = R' of the QR of A').
void lowtri(int nvar, int m, double* A, rot_work& w);

// ---------------------------------------------------------------- gradient projection

enum class gp_criterion { bconcave, geomin, bifactor_orthogonal, bifactor_oblique, target };

// Criteria: f and its gradient Gq (nvar x k) with respect to L.
double bconcav(int nvar, int k, const double* L, double* Gq);
double geomin(int nvar, int k, const double* L, double* Gq);
double biqrtmn(int nvar, int k, const double* L, double* Gq);
double biqrtmo(int nvar, int k, const double* L, double* Gq);
double target(int nvar, int k, const double* L, const double* B, const double* W, double* Gq);
double gp_value(gp_criterion c, int nvar, int k, const double* L, double* Gq, const double* B,
                const double* W);

// Frobenius norm of an r x c matrix.
double fnorm(int r, int c, const double* X);
// n standard normal deviates from the run's FMRG stream (Box-Muller on pairs of
// uniforms; an odd count draws one uniform more). u: n + 1 values of work.
void randfil(int n, double* out, double* u);
// Q (n x n) random orthogonal: Q factor of a matrix of normal deviates.
void qrandm(int n, double* Q, rot_work& w);
// Whether a start with criterion f replaces the best so far (have: a best
// exists): strictly better wins, ties keep the earlier start, and a start whose
// criterion is not a number never replaces one that has a number.
bool start_wins(double f, double best, bool have, bool maximise);
// Ti = T^-1 (n x n); a singular T is reported on the listing and left as the
// elimination left it.
void pseudo(int n, const double* T, double* Ti, int32_t* piv);

// How the gradient-projection rotations start: from 100 random orthonormal
// matrices of the FMRG stream, or once from the identity.
enum class gp_start { random100, identity };
struct gp_result {
  double f = 0.0;  // best criterion
  int iterations = 0;
  int starts = 0;
  int traced = 0;  // criterion values of the last start written to the trace
};
// Oblique gradient projection: A (nvar x m) is replaced by the best rotated
// loadings A T^-1', PHI (m x m) by T'T. B and W (target and weights) only for
// the target criterion. word: the 9-character name of the closing line, or null
// for the target line. trace (501 values, or null) receives the criterion of
// the last start before and after each iteration.
gp_result gpfoblq(int nvar, int m, double* A, gp_criterion crit, gp_start start, double* PHI,
                  const double* B, const double* W, const char* word, rot_work& w, int unit,
                  double* trace = nullptr);
// Orthogonal gradient projection of the orthogonal bifactor criterion: A is
// replaced by A T of the best start.
gp_result gpforth(int nvar, int m, double* A, gp_criterion crit, gp_start start, rot_work& w,
                  int unit, double* trace = nullptr);

// ---------------------------------------------------------------- dispatcher

// Zeroes the loadings below the cut-off (a row whose largest loading is below
// it keeps only that one).
void faczro(int nvar, int m, double* A, float cutoff);

struct facrot_call;
// The rotation stage: rotates call.A by the rotation code of the settings and
// prints the rotated solution, then the target pass when one is set.
void facrot(const facrot_call& call);

}  // namespace vt
