// Walks over the quadrature grid and the latent densities that weight its points.
//
// The grid is the full product of the model's NQ nodes over its D dimensions. Grid point k = 1..NQ^D is numbered in mixed
// radix with the last dimension running fastest:
//   k = 1 + sum_d (iq(d) - 1) * NQ^(D-d),   iq(d) = 1..NQ.
// The two-level form walks its own grid: the nodes of the random coefficients of
// a cluster (model/likelihood_ml.cpp) and, inside, the NQ nodes of a case's
// level-1 residual.
//
// Node index vectors iq are plain 1-based-valued int arrays (iq[0] is dimension 1).
//
// Algorithms: the Ramsay-curve latent density is an exponentiated integral of a
// quadratic or cubic B-spline with equally spaced knots (de Boor 1978), normalised
// by the trapezoid rule.
#pragma once
#include <cstdint>

#include "core/fstr.h"
#include "model/irt_model.h"
#include "model/param.h"

namespace vt {

// Factor correlation matrix of the current parameters: packed lower triangle
// (element (i, j), j <= i, at i(i-1)/2 + j), its packed inverse and determinant.
// Rebuilt by every routine that weights the grid with correlated factors; each
// evaluation holds its own (EvalContext::corr).
struct irtcorr_rec {
  arr1<double, 100> RCORR{};
  arr1<double, 100> RINV{};
  double RDET = 1.0;
};

// True when the nq^nd points of a grid fit an int (the walks number them so).
bool grid_fits(int nq, int nd);
// Grid walks for nd dimensions of nq nodes: point k to its node indices, and back.
void qwalk(int k, int* iq, int nd, int nq);
int iqwalk(const int* iq, int nd, int nq);
// The trait values of grid point k (theta, D values) for a group with the
// given mean and s.d.; returns the product of the point's node weights.
inline double grid_point(const IrtModel& m, int k, double mean, double sd, double* theta) {
  int iq[MAXDIM];
  qwalk(k, iq, m.D, m.NQ);
  double w = 1.0;
  for (int d = 0; d < m.D; ++d) {
    theta[d] = mean + sd * m.xq(iq[d]);
    w *= m.wq(iq[d]);
  }
  return w;
}

// Adaptive point: theta(d) = mu(d) + sum_{e<=d} X(iq(e)) * Lf(d, e) over the
// model's D dimensions and nodes X; Lf is D x D, column-major with leading
// dimension D.
void genaqx(const IrtModel& m, double* theta, const int* iq, const double* mu, const double* Lf);

// Correlated-normal density ratio at a grid point: the product of the node
// weights times this value is the correlated normal density (with 1/sqrt(det R)).
// Reads c.RINV and c.RDET.
double mndf(const IrtModel& m, const irtcorr_rec& c, const int* iq);
// Rebuilds c from the packed correlation codes of the model for nd dimensions
// at x and inverts it ("CORRM").
void setcorr(const IrtModel& m, const double* x, int nd, irtcorr_rec& c);

// Weights W of the NQ^nd points of an nd-dimensional grid (first dimension
// fastest): the product of the node weights, times the density ratio of the
// matrix in c over the first nr dimensions when nr > 0. Ratio weights are scaled
// to the total of the plain products: on a finite grid the total of the ratio
// drifts from it - without bound as a correlation nears 1, which would let the
// likelihood grow there whatever the data - while for moderate correlations the
// scale differs from 1 by about 1e-5 or less.
void ratio_grid_weights(const IrtModel& m, const irtcorr_rec& c, int nd, int nr, double* W);

// Ramsay-curve density of the model's degree bsord (2 or 3) with its nknot
// coefficients, at the n increasing points theta; unit trapezoid area, zero at both
// ends. Any other degree writes a console line and leaves dens unchanged.
void rcurve(const IrtModel& m, const double* x, int n, const double* theta, double* dens);
// The same from the degree, the coefficient count and the positions in x of the
// nknot coefficients (1-based).
void rcurve(int bsord, int nknot, const int32_t* knots, const double* x, int n, const double* theta,
            double* dens);
// The log of the unnormalised density: S(i) = the trapezoid integral from theta(0)
// to theta(i) of the B-spline of degree bsp (2 or 3) with the K coefficients cf
// (zero end coefficients added). S is linear in cf.
void rcurve_integral(int bsp, int K, const double* cf, int n, const double* theta, double* S);
// True when the spline degree is one the density can use (0 = normal, 2, 3).
bool rcdegree_ok(int bsord);
bool rcdegree_ok(const IrtModel& m);
// Mean and s.d. of the density on the nodes; z the standardised nodes, zdens the
// standardised density at z; dens is replaced by the standardised density
// re-sampled on the nodes.
void rcnorm(int n, const double* nodes, double* dens, double& mean, double& sd, double* z,
            double* zdens);
// The same with the mean and s.d. given: the density standardised to that
// scale (z = (nodes - mean) / sd, zdens = sd dens) and re-sampled on the nodes.
void rcnorm_at(int n, const double* nodes, double* dens, double mean, double sd, double* z, double* zdens);
// Rescales the item parameters of group 1 to the latent scale standardised to the
// given mean and s.d. Each distinct free parameter is rescaled once, from the
// values before any rescaling.
void xdrcnorm(const IrtModel& m, double* x, double mean, double sd);
// The inverse of xdrcnorm with the same mean and s.d.: the item parameters of
// the standardised scale back on the scale of the density as estimated (a slope
// or category slope that is free is divided by sd first, and the thresholds are
// shifted with that value; a fixed one shifts them with its fixed value).
void xdrcnorm_inverse(const IrtModel& m, double* x, double mean, double sd);
// The weights W(1..NQ) of a Ramsay-curve model's grid at x, as its likelihood
// takes them: the density at node X(k) (rcurve) times sqrt(2 pi) W(k) /
// exp(-X(k)^2 / 2), the node step times the density on the grid's nodes.
void rc_grid_weights(const IrtModel& m, const double* x, double* W);
// The same from the density dens(1..NQ) at the nodes.
void rc_density_weights(const IrtModel& m, const double* dens, double* W);
// Mean and s.d. of a Ramsay-curve model's density at x (rcurve on the nodes,
// then rcnorm): the scale to which the estimators move the item parameters.
void rc_meansd(const IrtModel& m, const double* x, double& mean, double& sd);
// Whether a Ramsay-curve solution moves exactly to the scale of its
// standardised density. The move replaces theta by mean + sd z, which the item
// slopes and intercepts absorb, and an item or group covariate's shift of the
// logits does not involve theta. A person covariate's effect is added to the
// slopes of its case, so the move would shift each case's intercepts by
// mean x effect x that case's covariate value, which no item parameter holds:
// such a solution stays on the scale of the density as estimated.
bool rc_moves_exactly(const IrtModel& m);
// The mean and s.d. of the scale a Ramsay-curve solution at x is printed on,
// relative to the density as estimated: its density's (rc_meansd) where the
// move is exact, 0 and 1 where the solution stays on the estimation's scale.
void rc_printed_scale(const IrtModel& m, const double* x, double& mean, double& sd);

}  // namespace vt
