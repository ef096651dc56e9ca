// The small kit the Gibbs samplers share: normal deviates on the run's FMRG
// stream, small dense symmetric algebra without allocation, a Wishart draw, a
// batch of multivariate normal vectors, posterior summaries of kept draws
// (mean, standard deviation, batch-means Monte Carlo error) and the draws file.
//
// Matrices are column-major, p x p unless said otherwise. Every routine works in
// the arrays its caller hands over.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "numeric/normal_kernels.h"
#include "numeric/rng.h"

namespace vt {

// Model families of the samplers (the MODEL family codes; Rasch runs as 1).
enum class mcmc_family : int32_t { none = -9, onepar = 1, twopar = 2, threepar = 3 };


// A draw from N(m, 1) truncated to (0, inf) when y = 1, to (-inf, 0) when
// y = 0, untruncated for any other y (a missing response), by inversion of the
// normal distribution function with one uniform u. The tail that is kept is
// inverted from its own small probability, so the draw stays on its side even
// far out in the tails.
double trunc_normal_draw(double m, int32_t y, double u);

// Draw from N(mean, var) truncated to (0, inf), by inversion with one uniform.
double positive_normal_draw(double mean, double var, double u);

// Scratch of the augmented responses drawn a block of persons at a time: the
// uniforms of all persons, and per thread the means, sides and draws of a block.
struct aug_block {
  static constexpr int CELLS = 512;  // about this many draws per block
  int persons = 1;                   // persons per block
  int cells = 0;                     // persons * n: one block's draws
  std::vector<double> u;             // N x n uniforms, person-major
  std::vector<double> m, ut, z;      // per thread: cells means, uniforms, draws (item-major)
  std::vector<int32_t> y;            // per thread: cells sides
  void size(int N, int n);
  // Makes room for the blocks of `lanes` threads (grows only).
  void lanes(int count);
};

// Z[j * N + i] = trunc_normal_draw(mean(i, j), side(i, j), u), i < N, j < n, for
// the uniforms u of the run's FMRG stream taken person by person and item by item
// within a person (the order of one uniform per draw in that loop), computed a
// block of persons at a time by trunc_normal_block (its own log and tail, not
// the bits of trunc_normal_draw). The uniforms are drawn first, all of them; the
// blocks then run on the threads (fixed blocks, each draw a function of its own
// mean, side and uniform), so the draws never depend on the thread count.
// mean and side are called from several threads at once: they only read.
template <class Mean, class Side>
void draw_augmented(int N, int n, const Mean& mean, const Side& side, double* Z, aug_block& w) {
  if (N <= 0 || n <= 0) return;
  randu(N * n, w.u.data());
  w.lanes(worker_count());
  run_blocks(block_count(N, w.persons), [&](int blk, int lane) {
    const int i0 = blk * w.persons, P = std::min(w.persons, N - i0), cells = P * n;
    const std::size_t at = static_cast<std::size_t>(lane) * w.cells;
    double *m = w.m.data() + at, *ut = w.ut.data() + at, *z = w.z.data() + at;
    int32_t* y = w.y.data() + at;
    const double* u = w.u.data() + static_cast<std::size_t>(i0) * n;
    // Item-major within the block (j * P + b): the persons of an item side by side.
    for (int j = 0; j < n; ++j) {
      const std::size_t jP = static_cast<std::size_t>(j) * P;
      for (int b = 0; b < P; ++b) {
        m[jP + b] = mean(i0 + b, j);
        y[jP + b] = side(i0 + b, j);
        ut[jP + b] = u[static_cast<std::size_t>(b) * n + j];
      }
    }
    trunc_normal_block(m, y, ut, z, cells);
    for (int j = 0; j < n; ++j)
      std::copy(z + static_cast<std::size_t>(j) * P, z + static_cast<std::size_t>(j + 1) * P,
                Z + static_cast<std::size_t>(j) * N + i0);
  });
}

// Lower Cholesky factor L (L L' = A) of a symmetric p x p matrix (lower
// triangle read). A pivot that is not positive makes its column 0 and the
// return value the first such column (1-based); 0 when A is positive definite.
int mc_chol(const double* A, int p, double* L);

// AI = inverse of the symmetric p x p matrix A (full), by the pivoting sweep of
// the numerical library (a singular or indefinite matrix is reported on the
// listing under the name "INV" and used as the sweep left it).
// work: p(p+1)/2 + 2p doubles; iwork: p integers.
void jsyminv0(const double* A, double* AI, int p, double* work, int32_t* iwork);

// One Wishart draw W (p x p) with nu degrees of freedom and scale S:
// X (nu x p) standard normals column by column, Y = X'X, L = chol(S),
// W = L Y L'. Work: X nu*p, Y, L, LY p*p each.
void wishrnd(double* W, const double* S, int p, int nu, double* X, double* Y, double* L,
             double* LY);

// m draws of N(0, L L'), one per row of X (m x p): e L' for each row e of m*p
// standard normals. work: m*p doubles.
void rnmvn(const double* L, int m, int p, double* X, double* work);

// Summaries of n values x[0], x[stride], ..., x[(n-1)*stride].
double mc_mean(const double* x, int n, int stride);
// Standard deviation with divisor n - 1 (0 for fewer than 2 values).
double mc_std(const double* x, int n, int stride);
// Monte Carlo standard error by batch means: nb batches of n / nb consecutive
// values from the start (values past nb * (n / nb) unused); the standard
// deviation of the batch means over sqrt(nb). 0 when a batch would be empty.
double mc_batchse(const double* x, int n, int stride, int nb);

// Posterior summary of one parameter.
struct post_stat {
  double mean = 0.0, sd = 0.0, mcse = 0.0;
};
// Mean, standard deviation and batch-means error (10 batches) of K contiguous
// draws.
post_stat summarize(const double* draws, int K);

// The draws file of a listing: its name without the last three characters,
// then "par" ("run.out" -> "run.par"; three characters or fewer -> "par").
std::string draws_name(const std::string& listing);

// Writes the draws file on the open unit. Stores are K x n (draw fastest):
// value of item j at draw k at [(j * K) + k]. Header per item: "Gamma"j (three
// parameters only), "Beta"j, "Alpha"j (two and three parameters); then one line
// per draw with the values in that order, F8.3, each followed by a TAB.
void printsample(int unit, mcmc_family fam, const double* slope, const double* icpt,
                 const double* guess, int K, int n);

}  // namespace vt
