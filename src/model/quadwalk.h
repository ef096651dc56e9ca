// Walks over the quadrature grid and the latent densities that weight its points.
//
// The grid is the full product of the NQ nodes of intgra (irtspe.NQ per dimension)
// over D = facinf.NFACTR dimensions. Grid point k = 1..NQ^D is numbered in mixed
// radix with the last dimension running fastest:
//   k = 1 + sum_d (iq(d) - 1) * NQ^(D-d),   iq(d) = 1..NQ.
// The two-level grid has L + 1 dimensions (L = mlirtc.MLNB random coefficients,
// then the level-1 residual) and the same numbering.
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

namespace vt {

// Factor correlation matrix of the current parameters: packed lower triangle
// (element (i, j), j <= i, at i(i-1)/2 + j), its packed inverse and determinant.
// Rebuilt by every routine that weights the grid with correlated factors.
struct irtcorr_rec {
  arr1<double, 100> RCORR{};
  arr1<double, 100> RINV{};
  double RDET = 1.0;
};
inline irtcorr_rec irtcorr;

// Grid walks.
void qmultiiter(int k, int* iq);
int iqmultiiter(const int* iq);
void qmlmultiiter(int k, int* iq);
int imlmultiiter(const int* iq);
// True when the nq^nd points of a grid fit an int (the walks number them so).
bool grid_fits(int nq, int nd);
// The run's grids (NQ nodes in NFACTR dimensions, and in MLNB + 1 for the
// two-level grid): when one does not fit, writes the listing error naming the
// nodes and dimensions and returns true.
bool grid_refused();
// Generic forms for nd dimensions of nq nodes (used by the four above).
void qwalk(int k, int* iq, int nd, int nq);
int iqwalk(const int* iq, int nd, int nq);
// Number of points of the ordinary grid, NQ^D.
int ngridpts();

// Adaptive point: theta(d) = mu(d) + sum_{e<=d} X(iq(e)) * Lf(d, e); Lf is D x D,
// column-major with leading dimension D.
void genaqx(double* theta, const int* iq, const double* mu, const double* Lf);

// Correlated-normal density ratio at a grid point: the product of the node
// weights times this value is the correlated normal density (with 1/sqrt(det R)).
// Reads irtcorr.RINV and irtcorr.RDET.
double mndf(const int* iq);
// The same over the first L dimensions of a two-level point.
double mndfml(const int* iq);

// The same on a model with the caller's correlation state (the forms the
// numerical core uses; the forms above read and write the record irtcorr).
double mndf(const IrtModel& m, const irtcorr_rec& c, const int* iq);
double mndfml(const IrtModel& m, const irtcorr_rec& c, const int* iq);
void setcorr(const IrtModel& m, const double* x, int nd, irtcorr_rec& c);

// Weights W of the NQ^nd points of an nd-dimensional grid (first dimension
// fastest): the product of the node weights, times the density ratio of the
// matrix in c over the first nr dimensions when nr > 0. Ratio weights are scaled
// to the total of the plain products: on a finite grid the total of the ratio
// drifts from it - without bound as a correlation nears 1, which would let the
// likelihood grow there whatever the data - while for moderate correlations the
// scale differs from 1 by about 1e-5 or less.
void ratio_grid_weights(const IrtModel& m, const irtcorr_rec& c, int nd, int nr, double* W);

// Rebuilds irtcorr from the packed correlation codes of irtpat for nd dimensions
// at x and inverts it ("CORRM").
void setcorr(const double* x, int nd);

// Latent mean and s.d. of group g from its parameter codes.
void getmeansd(const double* x, int g, double& mean, double& sd);

// Ramsay-curve density of degree irtrc.IBSORD (2 or 3) with irtrc.NKNOT
// coefficients, at the n increasing points theta; unit trapezoid area, zero at both
// ends. Any other degree writes a console line and leaves dens unchanged.
void rcurve(const double* x, int n, const double* theta, double* dens);
// True when the spline degree is one the density can use (0 = normal, 2, 3).
bool rcdegree_ok();
// The same on a model.
void rcurve(const IrtModel& m, const double* x, int n, const double* theta, double* dens);
bool rcdegree_ok(const IrtModel& m);
// Mean and s.d. of the density on the nodes; z the standardised nodes, zdens the
// standardised density at z; dens is replaced by the standardised density
// re-sampled on the nodes.
void rcnorm(int n, const double* nodes, double* dens, double& mean, double& sd, double* z,
            double* zdens);
// Rescales the item parameters of group 1 to the latent scale standardised to the
// given mean and s.d. Each distinct free parameter is rescaled once, from the
// values before any rescaling.
void xdrcnorm(double* x, double mean, double sd);

}  // namespace vt
