// Pieces that every EM estimator shares:
//   E-step   posterior ratios of each pattern over the points and the expected
//            counts r(j, h, k) of every item, category and point;
//   M-step   one bounded minimisation per item of its expected negative
//            complete-data log-likelihood, over the item's free parameters only:
//            Fisher scoring by the item's expected information with step halving
//            (the M-step of Bock and Aitkin 1981), projected on the bounds as in
//            Bertsekas (1982), or bounded L-BFGS-B (by the estimator's choice,
//            and where scoring cannot go on);
//            graded thresholds after the first are handled as increments (each at
//            least 0.01), the lower asymptote stays in [0.01, 0.99];
//   test     the convergence criteria (parameter change, change of -log L,
//            gradient norm) with their console lines.
//
// The estimators work on the model vector x (free parameter c is x[c-1]) and on
// the item rows of the first group.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/choices.h"
#include "core/parallel.h"
#include "core/fstr.h"
#include "numeric/lbfgsb_run.h"
#include "mml/options.h"
#include "model/likelihood.h"

namespace vt {

constexpr double EM_EFLOOR = f32(1.0e-8);  // smallest factor of a pattern likelihood
constexpr double EM_MFLOOR = f32(1.0e-5);  // smallest probability inside an item objective
constexpr double EM_FACTR1 = 1.0e12;       // M-step tolerance of the one-dimensional EM
constexpr double EM_FACTR = 1.0e7;         // M-step tolerance of the general EM
constexpr int EM_MAXPOS = 64;              // slots and covariate positions of one item

// ---------------------------------------------------------------- E-step

// The answered responses of every pattern, as offsets of their probability rows in
// an (NI, C, Q) cache (item row, category, point; points contiguous). A response
// at or above MISSING_AT, or one outside the item's categories, is not answered.
struct em_patterns {
  int np = 0;
  std::vector<std::size_t> off;  // pattern after pattern
  // The responses item after item (resp[(j-1) np + p-1] of pattern p to item j)
  // and the categories each item counts, as the E-step gathers them.
  std::vector<int> resp, counted;
  int stride = 0;  // npt rounded up to whole cache lines: the rows of the E-step's own copies
  std::vector<int> first;        // pattern p (0-based) owns off[first[p] .. first[p+1])
  std::vector<double> freq;
  // The E-step's answered-row lists of its nb blocks of len patterns in runs of
  // S, gathered by the first E-step and read by the later ones (the patterns do
  // not change); made anew when the blocks or runs differ.
  struct Kept {
    int nb = 0, len = 0, S = 0, nrows = 0;
    std::vector<RunLists> blocks;
  };
  mutable Kept kept;
  // The category counts of the items come from the model m.
  void build(const IrtModel& m, const iymat& IY, int NI, int ncat, int npt);
};

// Posterior ratios and expected counts at the probabilities P (rows 1..NI of a
// cache of the shape the patterns were built for; further rows are not read) and
// the point weights w (Q = P.npt values):
//   v(p, k) = prod_j max(P(j, y_pj + 1, k), 1e-8) / sum_k w(k) prod_j (...)
//   r(j, h, k) = sum of freq_p v(p, k) over the patterns with y_pj = h - 1.
// r is reshaped to (NI, P.ncat, Q) and cleared first. With vstore, v(p, k) is also
// kept at vstore[p*Q + k] (p, k 0-based). work is scratch that grows once.
// A pattern whose likelihood underflows is normalised from its logarithms.
// Returns -log L = -sum_p freq_p log sum_k w(k) prod_j (...) over the patterns with
// a frequency, summed in the same fixed blocks as the pattern likelihood of the
// cached forms (so that the value does not depend on the thread count either).
double em_estep(const em_patterns& pat, const pcache& P, int NI, const double* w, pcache& r,
                std::vector<double>& work, double* vstore = nullptr);

// The posterior rows alone, at the probabilities P and weights w as em_estep forms
// them (no counts): v(p, k) at v[p * vs + k] and log S_p (S_p = sum_k w(k)
// prod_j (...)) at logS[p], p and k 0-based. work is scratch that grows once.
void em_rows(const em_patterns& pat, const pcache& P, int NI, const double* w, std::vector<double>& work,
             double* v, std::size_t vs, double* logS);

// Posterior pass over the patterns in fixed blocks on all threads (blocks cut by
// the pattern count alone, so sums kept per block and added in block order do not
// depend on the thread count). row(p, lp) fills lp[0..Q-1] with the logarithm of
// pattern p's (1-based) likelihood product at each point; then
//   v(k) = exp(lp(k)) / S,  S = sum_k w(k) exp(lp(k))   (so sum_k w(k) v(k) = 1),
// formed from the largest lp of a point with positive weight, and
// sink(p, block, v, log S) runs. scratch grows once (Q values a thread).
constexpr int EM_PBLOCK = 256;
template <class Row, class Sink>
void em_posteriors(int NP, int Q, const double* w, std::vector<double>& scratch, Row&& row, Sink&& sink) {
  const int nb = block_count(NP, EM_PBLOCK);
  if (nb == 0) return;
  const std::size_t need = static_cast<std::size_t>(worker_count()) * Q;
  if (scratch.size() < need) scratch.resize(need);
  run_blocks(nb, [&](int b, int lane) {
    double* v = scratch.data() + static_cast<std::size_t>(lane) * Q;
    for (int p = b * EM_PBLOCK + 1; p <= std::min(NP, (b + 1) * EM_PBLOCK); ++p) {
      row(p, v);
      double M = -HUGE_VAL;
      for (int k = 0; k < Q; ++k)
        if (w[k] > 0.0) M = std::max(M, v[k]);
      double S = 0.0;
      for (int k = 0; k < Q; ++k) S += w[k] * (v[k] = std::exp(v[k] - M));
      for (int k = 0; k < Q; ++k) v[k] /= S;
      sink(p, b, static_cast<const double*>(v), M + std::log(S));
    }
  });
}

// lg = log max(P, 1e-8) over the whole cache (the E-step floor), same shape.
void em_log_cache(const pcache& P, std::vector<double>& lg);

// The log product row of pattern p (0-based here: its offsets in pat) from a
// log cache: lp[k] = sum over the answered items of lg(j, y + 1, k).
inline void em_log_row(const em_patterns& pat, const double* lg, int p, int Q, double* lp) {
  for (int k = 0; k < Q; ++k) lp[k] = 0.0;
  for (int i = pat.first[static_cast<std::size_t>(p)]; i < pat.first[static_cast<std::size_t>(p) + 1]; ++i) {
    const double* a = lg + pat.off[static_cast<std::size_t>(i)];
    for (int k = 0; k < Q; ++k) lp[k] += a[k];
  }
}

// ---------------------------------------------------------------- M-step

// The points an item objective sums over: Q points with weights w, placed either
// by node index vectors of the standard grid (iq, D values a point) or by trait
// values (theta, D values a point).
struct em_points {
  int Q = 0, D = 1;
  const double* w = nullptr;
  const int* iq = nullptr;
  const double* theta = nullptr;
  const IrtModel* model = nullptr;  // the model (not null)
};

// The M-step vector of one item row: entry m (0-based) is the parameter of slot
// pos[m] (slots 1..2C+D+3; later positions are left to covariate effects) with
// code code[m]; map[pos] = m + 1, 0 for a position that is not free.
struct em_item {
  int j = 0;             // item row
  int K = 0;             // categories
  int C = 0;             // largest category count of the run
  bool graded = false;   // thresholds after the first are increments
  int n = 0;
  std::array<int, EM_MAXPOS + 1> map{};
  std::array<int, EM_MAXPOS> pos{}, code{};
  const IrtModel* model = nullptr;  // the model packed from
};

// Packs the free slots of item row j of the model m from x into X (it.model is
// set to m); a graded item's free threshold slots 4..C+2 take the increment over
// the value of the slot before.
void em_pack(const IrtModel& m, int j, const double* x, em_item& it, double* X);
// Writes X back into x: graded thresholds become running sums of the increments.
void em_unpack(const em_item& it, const double* X, double* x);
// Turns the gradient by the model values of the entries into the gradient by X
// (graded: each entry of an unbroken run of free thresholds collects the later ones).
void em_chain(const em_item& it, double* G);
// Sets n variables and the bounds of their roles (model/param_domain.h): the
// lower asymptote in [0.01, 0.99], gaps of ordered thresholds at least 0.01,
// everything else free.
void em_bounds(const em_item& it, lbfgsb_run& run);

// f = -sum_k sum_h w(k) r(j, h, k) log max(P_jh(point k), 1e-5) at X, with G its
// gradient by X. x receives the item's values at X.
// A graded or binary logistic row of a model without covariates takes its own
// form (each point's exponentials formed once for every category and
// parameter); the value and gradient are bit for bit those of the general form
// below.
double em_item_objective(const em_item& it, const double* X, double* G, double* x,
                         const em_points& pts, const pcache& r);
// The same through the general response functions (pfunc, pgrad), any item type.
double em_item_objective_general(const em_item& it, const double* X, double* G, double* x,
                                 const em_points& pts, const pcache& r);

// The objective of em_item_objective with G its gradient and I (n x n,
// row-major) the expected information of the item's entries: at each point with
// expected cases N_k = sum_h w(k) r(j, h, k), N_k sum_h g_h g_h' / P_h, g_h the
// derivatives of P_h by X (the response function's own); graded increments
// through the chain rule (J' I J). I is the Hessian of f wherever the counts at
// each point are N_k times the item's probabilities there.
double em_item_information(const em_item& it, const double* X, double* G, double* I, double* x,
                           const em_points& pts, const pcache& r);

// How the item M-steps of an estimation find each item's maximum: Fisher
// scoring (em_item_scoring, L-BFGS-B where it cannot go on), or L-BFGS-B alone.
enum class MstepMethod { scoring, lbfgsb };

// State of the item M-steps of one estimation (reused item after item).
struct em_mstep {
  em_mstep(double factr, MstepMethod method) : run(0, 5, factr, 1.0e-5), method(method) {}
  lbfgsb_run run;
  MstepMethod method;
  em_item it;
  std::array<double, EM_MAXPOS> X{}, G{}, Xt{}, Gt{}, d{}, lo{}, hi{};
  std::array<double, EM_MAXPOS * EM_MAXPOS> I{}, It{};
  std::array<double, EM_MAXPOS*(EM_MAXPOS + 1) / 2> A{}, L{};  // the free block packed, its factor
};

// Fisher scoring on the item objective from ms.X (the item packed into ms.it):
// steps by the expected information, no entry moved by more than 3 in one step,
// halved until the objective falls by a share of the first-order change, each
// trial projected on the box of the entries' roles; entries on a bound that the
// gradient pushes against are held there. Ends where the decrement g' d falls
// to 1e-11 (1 + |f|) or below.
// Returns false where the information is not positive definite on the free
// entries or a step finds no fall before that; ms.X and x hold the last point
// taken either way.
bool em_item_scoring(em_mstep& ms, double* x, const em_points& pts, const pcache& r);

// The M-step of item row j: by ms.method, Fisher scoring (em_item_scoring) and,
// where it cannot go on, L-BFGS-B from its point; or L-BFGS-B alone. L-BFGS-B
// runs until it stops (convergence, warning or abnormal end alike); x keeps the
// values of the last evaluation.
void em_item_mstep(int j, double* x, const em_points& pts, const pcache& r, em_mstep& ms);

// True when every item row 1..NI of x lies in the box of its M-step's entries
// (em_pack's vector: the lower asymptote in [0.01, 0.99], gaps of ordered
// thresholds at least 0.01) and every entry is finite.
bool em_items_in_domain(const IrtModel& m, int NI, const double* x);

// True when no free parameter code sits in the slots of two of the item rows
// 1..NI of the model, so that each item's M-step reads and writes only entries of
// x that no other M-step touches.
bool em_items_apart(const IrtModel& m, int NI);

// The M-steps of item rows 1..NI, the items spread over all threads: an item's
// M-step reads only its own parameters and the counts, so x ends the same on any
// number of threads. Items that share a parameter take their M-steps one after
// the other in item order instead, each from the values the one before left.
// ms holds one state a thread (grown once, tolerance factr, the method given).
void em_item_msteps(int NI, double* x, const em_points& pts, const pcache& r, std::vector<em_mstep>& ms,
                    double factr, MstepMethod method);

// ---------------------------------------------------------------- test

// The convergence test of the EM cycles. Types: 2 the change of -log L, 3 the
// norm of the gradient, any other the largest change of a free parameter.
struct em_conv {
  using objective = std::function<double(const double* x)>;          // -log L at x
  using gradient = std::function<void(const double* x, double* g)>;  // its gradient

  CriterionType type = CriterionType::loglik_change;
  double crit = 0.0;
  int limit = 0;  // the cycles allowed
  double change = 1000.0;
  double F = 1.0, F_prev = 0.0;
  bool have_F = false;  // F holds -log L at the current x
  std::vector<double> x_prev, g;

  // Criterion type, criterion and cycle limit from the options; x_prev = x as
  // the caller passed it.
  void start(const mml_options& opt, const double* x, int np);
  // Another cycle: the criterion is below the change (not a number ends) and the
  // iteration limit is not reached.
  bool more(int iter) const;
  // The test after cycle iter, with its console line; type 2 also sets fout[0].
  void test(int iter, const double* x, double* fout, const objective& fobj, const gradient& grad);
  // The same test; with ahead (the likelihood criterion only), -log L at x is the
  // value estep() returns: the E-step of the next cycle, run now, which leaves
  // the counts at x for it. Returns whether estep ran.
  bool test(int iter, const double* x, double* fout, bool ahead, const std::function<double()>& estep,
            const objective& fobj, const gradient& grad);
  // -log L at the final x: the last test's value, else evaluated once.
  double final_f(const double* x, const objective& fobj);
};

}  // namespace vt
