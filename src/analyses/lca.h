// Latent class analysis: an unrestricted latent class model for binary items,
// ordinal items and continuous variables (class-specific means, one variance per
// variable shared by all classes), fitted by the EM algorithm from random
// starting posteriors (Dempster, Laird and Rubin 1977; Goodman 1974 for the
// categorical part, a Gaussian mixture of equal diagonal covariance for the
// continuous part). Random starts come from the Park-Miller minimal standard
// generator (Park and Miller 1988).
//
// Every likelihood is formed in logarithms, so long tests do not underflow.
// The routines take a read-only view of the data and caller-owned parameter and
// scratch arrays (lc_shape sizes them once, before the EM loop).
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

constexpr int LC_MAXCLASS = 10;   // classes
constexpr int LC_MAXVAR = 200;    // variables of each kind
constexpr int LC_MAXITER = 1000;  // iteration limit
constexpr double LC_SEED = 3563456.0;  // start of every latent class run's stream

// Park-Miller minimal standard generator in double precision: for each number
// seed := 16807 seed mod (2^31 - 1) and u := seed / 2^31.
void alfrnd(int n, double* u, double& seed);

// The data of one analysis: R rows (patterns, or cases with continuous
// variables), each with its responses, frequency and continuous values.
struct lcdata {
  int R = 0;
  double N = 0.0;                  // sum of the frequencies
  const int32_t* y = nullptr;      // responses, column-major, ldy rows; item j in column j:
  int ldy = 0;                     //   binary 0/1, polytomous 1..K, anything else missing
  const int32_t* f = nullptr;      // frequency of each row
  const double* x = nullptr;       // continuous values, column-major, ldx rows
  int ldx = 0;
  std::vector<int> ob;             // binary items (item numbers 1..)
  std::vector<int> oo, ok;         // ordinal items and their category counts
  std::vector<int> oc;             // continuous variables (columns of x, 1..)
  int nb() const { return static_cast<int>(ob.size()); }
  int no() const { return static_cast<int>(oo.size()); }
  int nc() const { return static_cast<int>(oc.size()); }
};

// Sorts the variables into the lists by their category counts: cats[j-1] of
// item j (2 binary, 3..9 ordinal, 1 and 10 and above left out) and ccats[k-1]
// of continuous variable k (above 10 takes part). At most LC_MAXVAR of each.
void lc_classify(lcdata& d, const int32_t* cats, int nitem, const int32_t* ccats, int ncont);

// Parameters, posteriors and scratch of a G-class model.
struct lcparams {
  int G = 0;
  std::vector<double> eta;   // class proportions (G)
  std::vector<double> pi;    // P(response 1) of binary item b in class g: pi[b + nb*g]
  std::vector<double> p;     // ordinal category probabilities: p[poff[o] + (k-1) + K_o*g]
  std::vector<int> poff;
  std::vector<double> mu;    // means: mu[k + nc*g]
  std::vector<double> var;   // variances (nc)
  std::vector<double> h;     // posteriors: h[i + R*g]
  std::vector<double> lp;    // scratch: G log joint probabilities of one row
  std::vector<double> w;     // scratch: category weights and their sums
  double L = 0.0;            // log-likelihood
  double prop = 0.0;         // relative change of L in the last iteration
  double bad = 0.0;          // frequency of rows with zero probability in the last E-step
};

// Sizes every array of par for G classes and the data's variables.
void lc_shape(const lcdata& d, int G, lcparams& par);

// Random starting posteriors from the generator (class by class, row by row),
// each row normalised to sum 1.
void lc_start(const lcdata& d, lcparams& par, double& seed);

// M-step: parameters from the posteriors. A missing response takes no part in
// its item's probabilities.
void lc_mstep(const lcdata& d, lcparams& par);

// E-step: posteriors and L = sum f_i ln P_i from the parameters. A row whose
// probability is zero adds nothing and keeps its posteriors.
void lc_estep(const lcdata& d, lcparams& par);

// log P(row i's categorical responses | class g) + log eta_g for every class,
// into lp (G values); continuous variables when cont is true.
void lc_rowlog(const lcdata& d, const lcparams& par, int i, bool cont, double* lp);

// ln sum_g exp(lp_g); -infinity when every term is.
double lc_logsum(const double* lp, int G);

// Outcome of the EM loop.
enum class lc_stop { converged, limit, undefined };

// The rise of the log-likelihood still to come when the EM stops, at most:
// below the last printed decimal of the log-likelihood (F14.3), and small
// enough that the class proportions stand at their printed decimals (F6.4).
constexpr double LC_LEFT = 1.0e-6;

// The rise still to come after a rise of dL that followed one of prev: the
// EM's rises shrink geometrically near a maximum, by r = dL / prev, so what
// is left is dL r / (1 - r). 0 when L did not rise; infinite while the rises
// do not shrink.
double lc_rise_left(double dL, double prev);

// The EM loop: one M- and E-step, then iterations until |PROP| <= tol and the
// rise still to come (lc_rise_left) is at most LC_LEFT, or itmax iterations:
// a small relative change alone can come while L still rises by 0.01 an
// iteration, far from the maximum. row(n, prop, L) is called after every
// iteration (n from 1).
template <class RowFn>
lc_stop lc_em(const lcdata& d, lcparams& par, double tol, int itmax, int& n, RowFn&& row) {
  lc_mstep(d, par);
  lc_estep(d, par);
  n = 0;
  double prev = 0.0;
  for (;;) {
    ++n;
    const double old = par.L;
    lc_mstep(d, par);
    lc_estep(d, par);
    par.prop = (par.L - old) / old;
    row(n, par.prop, par.L);
    if (par.prop != par.prop || tol != tol) return lc_stop::undefined;
    const double dL = par.L - old;
    if (par.prop <= tol && par.prop >= -tol && lc_rise_left(dL, n > 1 ? prev : 0.0) <= LC_LEFT)
      return lc_stop::converged;
    if (n >= itmax) return lc_stop::limit;
    prev = dL;
  }
}

// Expected frequency of each row's pattern of categorical responses:
// E_i = N sum_g eta_g prod P(response | g) (missing responses left out).
void lc_expected(const lcdata& d, lcparams& par, double* E);

// The class of each row: the largest posterior, ties to the higher class.
void lc_allocate(int R, int G, const double* h, int32_t* cls);

// Fit statistics of the final model.
// The chi-square is Pearson's over the table of categorical response patterns
// (rows with equal binary and ordinal responses are one cell; continuous
// variables take no part), the unobserved patterns' expected count included;
// its df is min(cells - 1, N) less the proportions and category probabilities.
struct lcfit {
  double ll = 0.0;     // sum f ln(E / N) over the patterns
  double x2 = 0.0;     // Pearson chi-square, with the unobserved patterns
  long long npar = 0;  // estimated parameters, the continuous ones included
  long long df = 0;    // of the chi-square
  double aic = 0.0, bic = 0.0;  // from the EM's log-likelihood L
};
lcfit lc_fitstats(const lcdata& d, const lcparams& par, const double* E);

}  // namespace vt
