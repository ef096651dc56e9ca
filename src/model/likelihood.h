// The response pattern matrix and the negative log marginal likelihood with its
// gradient over the quadrature grid.
//
// Objectives return f = -log L; gradients the derivative of f by the free
// parameters. x is the estimation vector (free parameter m is x[m-1], read through
// the model's codes and map). Each form works on a model (const IrtModel&, with
// an EvalContext of the caller's). Every pattern likelihood uses the
// item probabilities floored at 0.001 (the caches hold them floored); a missing
// response (MISSING_AT or more) or an inactive item row contributes the factor 1. A
// pattern whose likelihood would underflow is summed with scaled products instead.
//
// Two dispatchers choose the form by the model (select_likform): girtfcnall /
// girtgdnall. A model
// they cannot evaluate is refused: f = -1.0 after a console line, and the returned
// status is lik_refused, so that callers can stop instead of reporting start values.
//
// Algorithm: marginal maximum likelihood over a fixed quadrature grid (Bock and
// Aitkin 1981); the gradient by the posterior weights of each pattern at the nodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/parallel.h"
#include "model/irf.h"
#include "model/irt_model.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/pattern_run.h"

namespace vt {

// A column-major matrix with 1-based accessors, sized at run time.
template <class T>
struct colmat {
  int rows = 0, cols = 0;
  std::vector<T> v;
  void resize(int r, int c) {
    rows = r;
    cols = c;
    v.assign(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), T{});
  }
  T& operator()(int i, int j) { return v[static_cast<std::size_t>(j - 1) * rows + (i - 1)]; }
  const T& operator()(int i, int j) const {
    return v[static_cast<std::size_t>(j - 1) * rows + (i - 1)];
  }
  T* data() { return v.data(); }
  const T* data() const { return v.data(); }
};
// Response pattern matrix IY(NP, NI+1): responses as 0-based categories (MISSING_AT or more
// missing), the frequency in column NI+1. Patterns come group after group.
using iymat = colmat<int32_t>;
// Covariate matrix DY(NP, m): each pattern's continuous variables and covariates.
using dymat = colmat<double>;

// Probability cache P(r, h, k): category h (1-based) of item row r at grid point k.
// The grid point runs fastest, so a row's values over the grid are contiguous.
struct pcache {
  int nrow = 0, ncat = 0, npt = 0;
  std::vector<double> v;
  // Sets the shape; the storage is reallocated only when it must grow.
  void shape(int nr, int nc, int np);
  std::size_t at(int r, int h, int k) const {
    return (static_cast<std::size_t>(r - 1) * ncat + (h - 1)) * npt + (k - 1);
  }
  double& operator()(int r, int h, int k) { return v[at(r, h, k)]; }
  double operator()(int r, int h, int k) const { return v[at(r, h, k)]; }
  const double* row(int r, int h) const { return v.data() + at(r, h, 1); }
  double* row(int r, int h) { return v.data() + at(r, h, 1); }
  std::size_t bytes() const { return static_cast<std::size_t>(nrow) * ncat * npt * sizeof(double); }
  // The exponentials the response functions formed as the rows were filled
  // (ncat a row and point: row r's at (r - 1) * npt * ncat, point k's
  // (k - 1) * ncat further), kept for the derivative rows at the same x so that
  // these do not form them again; kept_x is the x that makefarray kept them at
  // (empty: none kept, or a cache filled otherwise). shape() forgets it.
  std::vector<double> kept, kept_x;
};

// Derivative cache dP(r, s, h, k) by the parameter of slot s. Only slots with a
// free code are stored (the shape is taken from the model's codes).
struct gcache {
  int nrow = 0, ncat = 0, npt = 0;
  std::vector<int32_t> blk;  // (r-1)*MAXSLT + (s-1) -> block number, or -1
  std::vector<double> v;
  void shape(const IrtModel& m, int nr, int nc, int np);
  const double* row(int r, int s, int h) const {
    const int b = blk[static_cast<std::size_t>(r - 1) * MAXSLT + (s - 1)];
    if (b < 0) return nullptr;
    return v.data() + (static_cast<std::size_t>(b) * ncat + (h - 1)) * npt;
  }
  double* row(int r, int s, int h) { return const_cast<double*>(std::as_const(*this).row(r, s, h)); }
  // The derivative, 0 for a slot that is not stored.
  double operator()(int r, int s, int h, int k) const {
    const double* p = row(r, s, h);
    return p ? p[k - 1] : 0.0;
  }
  std::size_t bytes() const { return v.size() * sizeof(double); }
};

// The scratch space of one evaluation, owned by the caller: the caches of the
// one-dimensional one-group form (item rows 1..NI, nodes 1..NQ, refilled by
// girtfcn1 and girtgdn1 at every call), the correlation state of correlated
// factors, and the work vectors of the pattern sums. It grows to the largest model
// it has seen and is reused, so an evaluation allocates nothing once the shapes
// are known. One context serves one evaluation at a time: evaluations that run
// at the same time (threads working on blocks of patterns) each take their own,
// with the model shared read-only.
// The pattern loops run in fixed blocks of patterns on all threads (core/parallel.h):
// each thread works in its own lane of scratch, each block sums into its own
// partial (fb, Rb), and the partials are added in block order.
// n elements of v from the start of a cache line, with the line after them left
// free: the scratch of one thread then shares no line with another thread's
// (a shared line would pass between the cores at every write). v grows only
// when it must.
template <class T, class A>
T* lane_scratch(std::vector<T, A>& v, std::size_t n) {
  constexpr std::size_t LINE = 64, PAD = LINE / sizeof(T);
  if (v.size() < n + 2 * PAD) v.resize(n + 2 * PAD);
  const auto a = reinterpret_cast<std::uintptr_t>(v.data());
  return reinterpret_cast<T*>((a + LINE - 1) / LINE * LINE);
}

struct EvalLane {
  PatternRun run;            // the pattern runs of the cached forms
  std::vector<double> prod;  // the posterior scale of each pattern of a run
  // The forms that compute the response functions as they go: the answered
  // item rows of a pattern with its covariates (covrows, their slots'
  // parameters in params, the values of each item row in held), the free slots of each item row and their
  // positions in x (slots, spos; nslot a row), the exponentials each item
  // row kept at each point (kp) and one point's derivatives (dv).
  std::vector<double> cv, lp, pk, kp, dv;
  std::vector<int> rows, slots, spos, nslot;
  std::vector<CovRow> covrows;
  std::vector<HeldValues> held;  // the values of each item row
  std::vector<ItemParam> params;
  std::vector<double> tl;  // the two-level form's node sums of a cluster
  // The two-level form's cases of a cluster and the item tables of their
  // trait groups (values and integers).
  std::vector<double> tab;
  std::vector<int> tabi;
  // The two-level form's records that read the trait grid: their item sums
  // over the grid and the posterior of their points.
  std::vector<double> tlrec;
  // The Ramsay curve's form with covariates: the probabilities of one
  // covariate group's item rows at every point and the posterior counts of
  // their responses, then the counts of the points.
  std::vector<double> cg;
};
// A stand-in for the covariate form (objform) and its gradient (gradform, adding
// into g) that a test of the dispatchers or the optimizers may put in an
// evaluation's context to drive them with a function of its own.
using objform = void (*)(int n, const double* x, double& f, const iymat& IY, const dymat& DY);
using gradform = void (*)(int n, const double* x, double* g, const iymat& IY, const dymat& DY);

// The answered-row lists of one group's pattern blocks, kept from one evaluation
// to the next (key: the pattern matrix, the patterns, the blocks and runs, and
// the categories each item counts). The patterns a context evaluates do not
// change while the context is in use.
struct KeptLists {
  const int32_t* iy = nullptr;
  int rows = 0, cols = 0, p0 = 0, np = 0, nb = 0, len = 0, S = 0, ncat = 0, Qp = 0;
  std::vector<int> counted;
  std::vector<RunLists> blocks;
};

// The derivatives d ln W(k) / d c of the grid weights by the parameters c of the
// latent density (free factor correlations or Ramsay-curve coefficients): row j of
// d (Q values) belongs to position pos[j] of x (a code shared by two entries of the
// correlation matrix has two rows).
struct density_derivs {
  std::vector<int> pos;
  std::vector<double> d;
  int Q = 0;
};

// The cases of one group's patterns merged by their answers and covariate
// values (the forms with covariates): the key of the patterns it was made for,
// the index of each pattern's case among the distinct ones (rep, pattern
// p0 + i at i) and the first pattern of each distinct case, in the order of
// those patterns.
struct CaseMerge {
  const int32_t* iy = nullptr;
  const double* dy = nullptr;
  int rows = 0, cols = 0, dcols = 0, p0 = 0, np = 0, NI = 0;
  std::vector<int> rep, first;
};

// The cases of the Ramsay curve's form with person covariates, merged by
// their covariate values and answers (the key as CaseMerge's, over the whole
// pattern matrix): the distinct cases sorted by their covariate values (group:
// the number of each one's covariate values among the distinct ones), a
// pattern of each (first), and the distinct case of each pattern (rep,
// pattern p at p - 1). With merge false each pattern is a case of its own.
struct CovGroups {
  const int32_t* iy = nullptr;
  const double* dy = nullptr;
  int rows = 0, cols = 0, dcols = 0, NI = 0, ncont = 0;
  bool merge = true;
  std::vector<int> rep, first, group;
};

struct EvalContext;
// The mark of the one context that holds the two-level form's work tables
// under a bounded model (IrtModel::tl_words): a context that starts such an
// evaluation frees the tables of the context that held them before, so that a
// run's tables stay within their words however many contexts its stages make.
// Such contexts evaluate one at a time, as the run's stages do.
struct tl_hold {
  EvalContext* ctx = nullptr;  // the context while it holds the tables
  tl_hold() = default;
  tl_hold(const tl_hold&) {}
  tl_hold& operator=(const tl_hold&) { return *this; }
  ~tl_hold();
};

struct EvalContext {
  objform cov_f = nullptr;  // null, the default: the model's own covariate form
  gradform cov_g = nullptr;
  pcache P;
  gcache dP;
  irtcorr_rec corr;
  std::vector<double> W, prod, R, xw, dens, fg, fg0;
  std::vector<const double*> ptr;
  std::vector<double*> acc;
  std::vector<int> codes;
  std::vector<int> counted;       // categories of each item that the pattern loops count
  std::vector<double> rowsums;    // the gradient's sums of each item row and slot
  std::vector<EvalLane> lanes;    // one per thread
  std::vector<double> fb, gb, Nb;  // partial sums of the pattern blocks
  // The padded rows of the pattern loops, then the blocks' partial count rows:
  // written before they are read, so new elements are left unset and their
  // fresh pages are first touched by the blocks that fill them, on their threads.
  noinit_vector<double> Rb;
  std::vector<double> post;            // posterior count of each grid point (girtgdn_m)
  density_derivs dd;                   // of the grid weights at the last gradient
  // Pattern blocks finished (1) in the loop under way, and for each item the
  // blocks whose sums are already added up in the first block's partial.
  std::vector<int> blkdone, folded;
  std::vector<KeptLists> kept;  // group g at g-1
  // The covariate forms' merged cases (group g at g-1), the table of the
  // distinct cases of one evaluation, and whether cases are merged at all
  // (the tests compare the two ways).
  std::vector<CaseMerge> merges;
  noinit_vector<double> ctab;
  bool merge_cases = true;
  CovGroups covgroups;            // the Ramsay curve's form with covariates
  std::vector<double> casefreq;   // the frequency of each of its distinct cases
  std::vector<int> clusters;  // first record of each cluster (two-level form)
  // Two-level form: the trait group of each record in its cluster (records
  // with the same covariates sit at the same trait values), and the number of
  // groups of each cluster.
  std::vector<int> tlgroup, tlngroups;
  // Two-level form: the item table of one evaluation on a fine trait grid, and
  // where the floor of each of its columns begins or ends.
  std::vector<double> tlgrid;
  std::vector<int> tlkat, tlkpos;
  // Two-level form: the mode of each cluster's random effects at the last
  // evaluation (MAXDIM values a cluster), where the next mode search starts.
  std::vector<double> tlmode;
  // Two-level form: every trait group from the response functions themselves,
  // none from the trait grid (for the tests that compare the two).
  bool tl_exact = false;
  // Two-level form: the record tables of an evaluation (tl_records::ri, rd),
  // the lanes the last evaluation used, and the mark of the tables' holder.
  std::vector<int> tlri;
  std::vector<double> tlrd;
  int tllanes = 0;
  tl_hold tlhold;
};


// One dimension, one group, no covariates; w.P is refilled.
void girtfcn1(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY);
// g(1..npar) = gradient of girtfcn1's f.
void girtgdn1(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY);
// Caches of the general form: every item row of every group at every point of the
// grid (a group's nodes are its mean + s.d. * node).
void makefarray(const IrtModel& m, const double* x, pcache& farray);
// farray, when given, is makefarray's cache at the same x: the floor test of
// the derivatives reads the probabilities there instead of forming them again,
// and the exponentials makefarray kept there when it filled it at this x.
void makegarray(const IrtModel& m, const double* x, gcache& garray, const pcache* farray = nullptr);
// Groups, dimensions, correlated factors, Ramsay-curve density (D = 1) from the
// caches, which must hold the values for x. girtgdn_m adds into g (not cleared)
// the item part, that of the latent means and s.d.s of the groups after the
// first, and that of the free factor correlations or Ramsay-curve coefficients
// (its count rows stay in w.R, the posterior count of each point in w.post).
void girtfcn_m(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
               const pcache& farray);
void girtgdn_m(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
               const pcache& farray, const gcache& garray);
// f and g of girtfcn_m and girtgdn_m from one pass over the patterns (the same
// numbers as the two calls; g added into as girtgdn_m does).
void girtfg_m(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
              const pcache& farray, const gcache& garray);

// Pieces the likelihood forms share. grid_weights: the grid weights W(1..Q) of the
// model (Ramsay-curve density in one dimension, else the product of node weights,
// times the correlated-normal ratio with correlated factors; rebuilds w.corr).
// group_block: first pattern and pattern count of group g in IY. group_scale: the
// latent mean and s.d. of group g (group 1 is the reference, 0 and 1).
void grid_weights(const IrtModel& m, EvalContext& w, const double* x, double* W, int Q);
// dd = d ln W(k) / d c for the model's free correlations or Ramsay-curve
// coefficients (empty for a normal uncorrelated density), from the weights W(1..Q)
// and the state that grid_weights left in w.
void weight_derivs(const IrtModel& m, EvalContext& w, const double* W, int Q, density_derivs& dd);
void group_block(const IrtModel& m, const iymat& IY, int g, int& p0, int& np);
void group_scale(const IrtModel& m, const double* x, int g, double& mean, double& sd);

// Forms that compute the response functions at every use (no caches).
// girtfcn / girtgdn: all groups (each at its mean + s.d. * node), person covariates
// when the model has any; the grid weights of grid_weights in both, so the gradient
// is that of the objective. girtgdn adds the item and covariate parts, and those of
// the latent means and s.d.s of the groups after the first and of the free factor
// correlations or Ramsay-curve coefficients, into g.
void girtfcn(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
             const dymat& DY);
void girtgdn(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
             const dymat& DY);
// girtfgn: f of girtfcn and g of girtgdn from one pass over the patterns (the
// same numbers as the two calls); g is cleared first.
void girtfgn(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
             const dymat& DY);
// girtfcnc / girtgdnc: one group, no covariates, correlated factors (the ratio is 1
// for one dimension); girtgdnc clears g first.
void girtfcnc(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY);
void girtgdnc(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY);
// girtfcnrc / girtgdnrc: one group, one dimension, Ramsay-curve density, no
// covariates; girtgdnrc clears g first (the spline components stay 0).
void girtfcnrc(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY);
void girtgdnrc(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY);
// Two-level model: the cases of a cluster share its random effects (records of
// one cluster are consecutive, DY column ncont + nmlcov + 1 holds the cluster
// number); each case integrates its level-1 residual. girtgdn_ml adds the whole
// gradient (item parameters, G coefficients, residual scale, T) into g;
// girtfg_ml returns f and adds the gradient in one pass.
void girtfcn_ml(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
                const dymat& DY);
void girtgdn_ml(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                const dymat& DY);
double girtfg_ml(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                 const dymat& DY);
// 4-byte words the two-level form needs at the least for the records IY, DY:
// the tables of an evaluation that grow with the records and clusters, and one
// lane's scratch. The trait grid and further lanes take what IrtModel::tl_words
// leaves beyond them: a smaller grid (the traits beyond it from the response
// functions) and fewer lanes give the same results.
long long twolevel_work_words(const IrtModel& m, const iymat& IY, const dymat& DY);
// The free codes of a two-level model's structural terms (G coefficients, the
// residual scale D1, the variances and correlations of the random effects),
// which start at the values the parameter pattern gave them (G 0, D1 1,
// variances 1, correlations 0) whatever the item start values.
std::vector<int> twolevel_codes(const IrtModel& m);
// First record of each cluster (the records of a cluster are consecutive; DY
// column clcol holds the cluster number, every record its own cluster when DY
// has no such column), then np + 1: cluster k holds records st[k]..st[k+1]-1
// (1-based). Returns the number of clusters.
int twolevel_cluster_starts(int clcol, const dymat& DY, int np, std::vector<int>& st);
// The level-2 terms of the L coefficients (M terms each) at x: G(b, k) and the
// DY column of the covariate w(b, k) (0: none, the term is G alone). The
// level-2 covariates follow the L-1 level-1 covariates after column ncont, the
// list of B0, of B1, ...; the list lengths are in the variable rows after the
// level-1 row.
void twolevel_terms(const IrtModel& m, const double* x, int L, int M, double G[][MAXSLT], int wcol[][MAXSLT]);
// Points per random effect of the adaptive rule over a cluster's effects: the
// grid's nodes per dimension, at most TL_ADAPTIVE_MAX. Moved to each cluster's
// posterior mode and curvature, a 15-point Gauss-Hermite rule integrates the
// near-normal posterior far beyond the accuracy of the level-1 residual's
// equally spaced grid, so a finer Q= refines that grid alone (at a cost that
// grows with the product of the two counts, not its square).
constexpr int TL_ADAPTIVE_MAX = 15;
inline int twolevel_adaptive_points(int nq) { return nq < TL_ADAPTIVE_MAX ? nq : TL_ADAPTIVE_MAX; }
// f and g of girtfcn1 and girtgdn1 from one pass over the patterns (the same
// numbers as the two calls).
void girtfg1(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY);

// Which form a model takes.
enum class likform {
  one,       // girtfcn1 / girtgdn1
  multi,     // girtfcn_m / girtgdn_m from the caches
  cov,       // girtfcn / girtgdn
  twolevel,  // girtfcn_ml / girtgdn_ml
  ramsaycov, // girtfcnrc / girtgdnrc
  refused
};
likform select_likform(const IrtModel& m);
// True when the selected form reads farray and garray (the caller fills them).
bool likform_uses_caches(const IrtModel& m);

constexpr int lik_ok = 0;
constexpr int lik_refused = 1;

// Objective dispatcher: f = -log L by the model's form; a refused model gives
// f = -1.0 with a console line and returns lik_refused.
int girtfcnall(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
               const dymat& DY, const pcache& farray);
// Gradient dispatcher: the item and covariate parameters, the latent means and
// s.d.s of the groups (by the chain rule through their traits mean + s.d. * node),
// the factor correlations and the Ramsay-curve coefficients (through the grid
// weights) and the two-level structure analytically; forward difference
// quotients (step f32(1e-6)) of the objective only for the correlations of a
// stand-in covariate form. x is not changed (the quotients work on a copy). A
// refused model gives g = 0 and lik_refused, without a message.
int girtgdnall(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
               const dymat& DY, pcache& farray, const gcache& garray);

// Objective and gradient at x as girtfcnall followed by girtgdnall (the same
// numbers, messages and status), the one-dimensional form and that of the
// caches (groups, dimensions, a Ramsay curve) each in one pass. A refused
// model gives g = 0.
int girtfgall(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
              const dymat& DY, pcache& farray, const gcache& garray);

}  // namespace vt
