// Lagrange-multiplier DIF test. The constrained model is embedded in the model
// in which every group has its own copy of each of its parameters; the score
// (gradient) and information of that expanded model at the constrained estimate
// give, after the base model's parameters are swept out of the augmented matrix
//   [ I  u ]
//   [ u' 0 ]
// (I the information over base parameters and candidate copies, u the score),
// the score statistic of releasing candidates one at a time: each sweep on a
// candidate lowers the corner by its increment r^2 / A_kk.
#include "analyses/lmcon.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analyses/difcon.h"
#include "analyses/difitem.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"
#include "model/param.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

constexpr double TINY = 1.0e-20;   // pivot and element threshold
constexpr double DSTEP = 1.0e-4;   // step of the differenced gradient

int ngroups() { return std::max(mulgrp.NGRP, 1); }

std::string trimmed(const char* p, std::size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Sweep of the symmetric q x q matrix A (column-major) on pivot k.
void sweep(std::vector<double>& A, int q, int k) {
  auto a = [&](int i, int j) -> double& { return A[static_cast<std::size_t>(j) * q + i]; };
  const double d = a(k, k);
  std::vector<double> w(static_cast<std::size_t>(q));
  for (int j = 0; j < q; ++j) w[static_cast<std::size_t>(j)] = std::abs(a(k, j)) <= TINY ? 0.0 : a(k, j);
  for (int i = 0; i < q; ++i) {
    if (i == k) continue;
    for (int j = 0; j < q; ++j)
      if (j != k) a(i, j) -= w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(j)] / d;
  }
  for (int j = 0; j < q; ++j)
    if (j != k) a(k, j) = a(j, k) = w[static_cast<std::size_t>(j)] / d;
  a(k, k) = -1.0 / d;
}

// Where the codes of the expanded copies start: after every code of the model
// when parameters shared by all groups keep theirs, else at 1.
int code_offset(const IrtModel& model, const lm_space& sp) {
  const bool shared = std::find(sp.group.begin(), sp.group.end(), 0) != sp.group.end();
  return shared ? model.npar : 0;
}

// The expanded model: a copy of the run's model in which every group's
// parameters are renumbered to the group's own copies, numbered after every
// code of the model so that parameters shared by all groups keep their codes;
// the map sends each code to its place in the expanded vector (m places). The
// estimated model stays as it is.
IrtModel expanded_model(const IrtModel& base, const lm_space& sp) {
  IrtModel model = base;
  const int NG = model.NG, NI = model.NI, m = sp.m;
  const int off = code_offset(base, sp);
  const std::vector<int32_t> map0 = model.map1;
  if (model.map1.size() < static_cast<std::size_t>(off + m)) model.map1.resize(static_cast<std::size_t>(off + m), 0);
  int e0 = 0;
  for (int g = 1; g <= NG; ++g) {
    std::vector<int32_t> codes;
    dif_group_params(g, codes);
    auto copy_of = [&](int32_t c) {
      if (c <= 0) return c;
      const auto it = std::find(codes.begin(), codes.end(), c);
      return static_cast<int32_t>(off + e0 + (it - codes.begin()) + 1);
    };
    for (int i = 1; i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      for (int sl = 1; sl <= MAXSLT; ++sl)
        model.pat[static_cast<std::size_t>(j - 1) * MAXSLT + (sl - 1)] = copy_of(model.code(j, sl));
    }
    model.gmncod[static_cast<std::size_t>(g - 1)] = copy_of(model.mean_code(g));
    model.gsdcod[static_cast<std::size_t>(g - 1)] = copy_of(model.sd_code(g));
    e0 += static_cast<int>(codes.size());
  }
  model.npar = m;
  for (int e = 1; e <= e0; ++e) model.map1[static_cast<std::size_t>(off + e - 1)] = e;
  for (int e = e0 + 1; e <= m; ++e) {
    // A shared parameter: the code whose place in x is its target.
    for (int c = 1; c <= off; ++c)
      if (map0[static_cast<std::size_t>(c - 1)] == sp.target[static_cast<std::size_t>(e - 1)])
        model.map1[static_cast<std::size_t>(c - 1)] = e;
  }
  return model;
}

}  // namespace

lm_space lm_expand(const IrtModel& model, const int32_t* INDX, const char* labels) {
  lm_space sp;
  const int NG = ngroups(), NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  std::vector<std::vector<int32_t>> lists(static_cast<std::size_t>(NG));
  for (int g = 1; g <= NG; ++g) dif_group_params(g, lists[static_cast<std::size_t>(g - 1)]);
  for (int g = 1; g <= NG; ++g)
    for (int32_t c : lists[static_cast<std::size_t>(g - 1)]) {
      // Where the parameter first appears in the group: its label and kind.
      std::string lab;
      bool item = false;
      for (int i = 1; i <= NI && lab.empty(); ++i) {
        const int r = (g - 1) * NI + i, ns = std::min(item_slots(irtpa2.JPTYPE(i), C, D), MAXSLT);
        for (int s = 1; s <= ns; ++s) {
          if (irtpat.IPAT(r, s) != c) continue;
          const std::string name = trimmed(labels + 32 * static_cast<std::size_t>(INDX[i - 1] - 1), 32);
          const std::string tail = s == 1 ? "_C1" : s <= C + 2 ? "_B" + std::to_string(s - 2) : "_A" + std::to_string(s - C - 2);
          lab = "G" + std::to_string(g) + "_" + name + tail;
          item = true;
          break;
        }
      }
      if (lab.empty()) lab = "G" + std::to_string(g) + (c == mulgrp.GMNCOD(g) ? "_MEAN" : "_S.D.");
      bool earlier = false;
      for (int h = 1; h < g && !earlier; ++h) {
        const auto& l = lists[static_cast<std::size_t>(h - 1)];
        earlier = std::find(l.begin(), l.end(), c) != l.end();
      }
      sp.target.push_back(model.mapped(c));
      sp.group.push_back(g);
      sp.label.push_back(lab);
      sp.status.push_back(item && earlier ? lm_candidate : lm_fixed);
    }
  // The parameters shared by all groups, in the order of their numbers.
  for (int c = 1; c <= model.npar; ++c) {
    bool listed = false;
    for (const auto& l : lists) listed = listed || std::find(l.begin(), l.end(), c) != l.end();
    if (listed) continue;
    sp.target.push_back(model.mapped(c));
    sp.group.push_back(0);
    sp.label.push_back("P" + std::to_string(c));
    sp.status.push_back(lm_fixed);
  }
  sp.m = static_cast<int>(sp.target.size());
  return sp;
}

std::vector<lm_step> lm_stepwise(int n, const lm_space& sp, const double* H, const double* s, double tol,
                                 std::vector<int32_t>& status, std::vector<double>* Aout) {
  const int m = sp.m;
  status = sp.status;
  std::vector<int> cand;  // expanded index of each candidate row
  for (int e = 0; e < m; ++e)
    if (status[static_cast<std::size_t>(e)] == lm_candidate) cand.push_back(e);
  const int K = static_cast<int>(cand.size()), q = n + K + 1, u = n + K;
  std::vector<double> A(static_cast<std::size_t>(q) * q, 0.0);
  auto a = [&](int i, int j) -> double& { return A[static_cast<std::size_t>(j) * q + i]; };
  auto h = [&](int i, int j) { return H[static_cast<std::size_t>(j) * m + i]; };
  // Base block: the constrained model's information M'HM and score M's.
  for (int e = 0; e < m; ++e) {
    const int te = sp.target[static_cast<std::size_t>(e)] - 1;
    a(u, te) += s[e];
    for (int f = 0; f < m; ++f) a(te, sp.target[static_cast<std::size_t>(f)] - 1) += h(e, f);
  }
  // Candidate rows: a released copy moves by its own increment.
  for (int k = 0; k < K; ++k) {
    const int e = cand[static_cast<std::size_t>(k)];
    a(u, n + k) = s[e];
    for (int f = 0; f < m; ++f) a(n + k, sp.target[static_cast<std::size_t>(f)] - 1) += h(e, f);
    for (int l = 0; l < K; ++l) a(n + k, n + l) = h(e, cand[static_cast<std::size_t>(l)]);
  }
  for (int i = 0; i < q; ++i)
    for (int j = 0; j < i; ++j) a(j, i) = a(i, j);
  std::vector<double> D(static_cast<std::size_t>(K));
  for (int k = 0; k < K; ++k) D[static_cast<std::size_t>(k)] = a(n + k, n + k);
  // Sweep the base model out; a parameter without information takes no part.
  for (int i = 0; i < n; ++i) {
    if (std::abs(a(i, i)) > TINY) {
      sweep(A, q, i);
    } else {
      for (int j = 0; j < q; ++j) a(i, j) = a(j, i) = 0.0;
    }
  }
  const double corner0 = a(u, u);
  std::vector<lm_step> steps;
  std::vector<bool> released(static_cast<std::size_t>(K), false);
  for (;;) {
    int best_k = -1;
    double best = 0.0;
    for (int k = 0; k < K; ++k) {
      if (released[static_cast<std::size_t>(k)]) continue;
      const double d = a(n + k, n + k);
      if (!(d > TINY) || !(D[static_cast<std::size_t>(k)] * tol < d)) continue;
      const double r = a(n + k, u);
      if (r != 0.0 && 2.0 * std::log(std::abs(r)) - std::log(d) > machin.EXPLIM) continue;
      const double inc = r * r / d;
      if (best <= inc) {
        best = inc;
        best_k = k;
      }
    }
    if (best_k < 0) break;
    const double pivot = a(n + best_k, n + best_k) / D[static_cast<std::size_t>(best_k)];
    released[static_cast<std::size_t>(best_k)] = true;
    const int e = cand[static_cast<std::size_t>(best_k)];
    status[static_cast<std::size_t>(e)] = -status[static_cast<std::size_t>(e)];
    sweep(A, q, n + best_k);
    lm_step st;
    st.k = e + 1;
    st.inc = best;
    st.pivot = pivot;
    if (best > 0.0) sa01ad(best, 1, st.inc_p);
    st.cum = corner0 - a(u, u);
    st.df = static_cast<int>(steps.size()) + 1;
    if (st.cum > 0.0) sa01ad(st.cum, st.df, st.cum_p);
    steps.push_back(st);
  }
  if (Aout) *Aout = A;
  return steps;
}

bool lm_information(const IrtModel& base, const lm_space& sp, const double* x, const iymat& IY, const dymat& DY,
                    std::vector<double>& H, std::vector<double>& s) {
  const int m = sp.m;
  std::vector<double> phi(static_cast<std::size_t>(m));
  for (int e = 0; e < m; ++e) phi[static_cast<std::size_t>(e)] = x[sp.target[static_cast<std::size_t>(e)] - 1];
  if (code_offset(base, sp) + m > 600) return false;
  const IrtModel model = expanded_model(base, sp);
  // The evaluation state is local to the test.
  EvalContext w;
  pcache P;
  gcache dP;
  s.assign(static_cast<std::size_t>(m), 0.0);
  H.assign(static_cast<std::size_t>(m) * m, 0.0);
  bool ok = dif_gradient(model, w, phi.data(), s.data(), IY, DY, P, dP);
  // The information by central differences of the gradient, column by column.
  for (int c = 1; c <= m && ok; ++c)
    ok = dif_gradient_column(model, w, P, dP, m, phi.data(), c, DSTEP, IY, DY,
                             H.data() + static_cast<std::size_t>(c - 1) * m);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < r; ++c) {
      const double v = 0.5 * (H[static_cast<std::size_t>(c) * m + r] + H[static_cast<std::size_t>(r) * m + c]);
      H[static_cast<std::size_t>(c) * m + r] = H[static_cast<std::size_t>(r) * m + c] = v;
    }
  return ok;
}

void lmcon(const IrtModel& model, const double* x, const iymat& IY, const dymat& DY, const int32_t* INDX,
           const char* labels) {
  const int n = model.npar, NI = model.NI;
  const lm_space sp = lm_expand(model, INDX, labels);
  const int m = sp.m;
  std::vector<double> H, s;
  // The expansion covers item parameters, group means and s.d.s and the
  // parameters shared by all groups; a Ramsay-curve density, whose coefficients
  // are read by their place in x, is not tested.
  std::vector<bool> covered(static_cast<std::size_t>(n), false);
  for (int32_t t : sp.target)
    if (t >= 1 && t <= n) covered[static_cast<std::size_t>(t - 1)] = true;
  const bool plain = choice_of<LatentDensity>(model.bsord) == LatentDensity::normal && std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
  const bool fits = code_offset(model, sp) + m <= 600;
  const bool ok = plain && fits && lm_information(model, sp, x, IY, DY, H, s);
  if (print.IDEBUG == 6 && ok) {
    lst("(A)", " TESTING INVERSION OF H MATRIX");
    std::vector<double> P(static_cast<std::size_t>(m) * (m + 1) / 2);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = H[static_cast<std::size_t>(j) * m + i];
    dif_dump_packed("", P.data(), m, 10, 11);
  }
  // Labels and candidates.
  lst("(/3X,'THE DIF ANCHOR ITEMS ARE:'/8X,'ITEM',3X,'NAME')");
  if (print.IDEBUG == 6)
    for (int i = 1; i <= NI; ++i) lst("(8X,I4,3X,A32)", INDX[i - 1], std::string(labels + 32 * static_cast<std::size_t>(INDX[i - 1] - 1), 32));
  if (print.IDEBUG == 6) {
    lst("('<LMLABL> inn =',20I4/(14X,20I4))", sp.status, static_cast<int>(lm_gradient));
    lst("('<LMLABL> LAB =',5(1X,A32)/(14X,5(1X,A32)))", sp.label);
  }
  lst("(//3X,'LMTEST TEST FOR DIF (TO RELEASE EQUALITY CONSTRAINTS)')");
  if (!ok) {
    lst("(/A)", !fits ? " *** NOTE *** THE MODEL HAS TOO MANY PARAMETERS FOR THE LAGRANGE-MULTIPLIER TEST; NO TEST."
                        : " *** NOTE *** THE LAGRANGE-MULTIPLIER TEST IS NOT AVAILABLE FOR THIS MODEL.");
    return;
  }
  // Only an item parameter that two groups share can be released: a model of
  // one group has none, and an empty table would read as a test that found
  // no DIF.
  if (std::none_of(sp.status.begin(), sp.status.end(), [](int32_t st) { return st == lm_candidate; })) {
    lst("(/A)", " *** NOTE *** NO ITEM PARAMETER IS SHARED BY TWO GROUPS (DIF NEEDS A MULTIPLE-GROUP MODEL); NO TEST.");
    return;
  }
  lst("(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',14X,'UNIVARIATE INCREMENT'/9X,34('-'),14X,20('-')/)");
  lst("(2X,'STEP  PARAMETER   CHI-SQUARE  D.F.  PROBABILITY',7X,'CHI-SQUARE  PROBABILITY'/"
      "2X,'---- -',10('-'),2X,10('-'),2X,4('-'),2X,11('-'),7X,10('-'),2X,11('-')/)");
  std::vector<int32_t> status;
  std::vector<double> A;
  const std::vector<lm_step> steps = lm_stepwise(n, sp, H.data(), s.data(), tech.TOL, status, &A);
  int step_no = 0;
  for (const lm_step& st : steps) {
    ++step_no;
    lst("(1X,I4,2X,A12,I4,F10.3,3X,I4,6X,F5.3,7X,F11.3,7X,F5.3)", step_no,
        (sp.label[static_cast<std::size_t>(st.k - 1)] + std::string(12, ' ')).substr(0, 12), st.k, st.cum, st.df, st.cum_p,
        st.inc, st.inc_p);
  }
  // A released parameter that the free ones nearly explain (its pivot below a
  // tenth of its own information: a variance inflation above 10) leaves the
  // information matrix of the released set close to singular; the differenced
  // information's own error is then magnified and the statistics from that
  // step on are not to be trusted.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (!(steps[k].pivot < LM_MIN_PIVOT)) continue;
    lst("(/A,I4,A/17X,A,F7.4,A/17X,A)", " *** WARNING *** AT STEP", static_cast<int>(k) + 1,
        " THE INFORMATION MATRIX IS NEARLY SINGULAR:",
        "THE PARAMETER KEEPS", steps[k].pivot, " OF ITS INFORMATION GIVEN THE FREE ONES;",
        "THE STATISTICS FROM THIS STEP ON ARE NOT RELIABLE.");
    break;
  }
  // How the steps are taken, and what to do after a large release: the
  // increments come from one gradient and information matrix, those of the
  // model with every constraint, so a large difference left in that model
  // colours every later step; only a new estimation with it free tells.
  if (!steps.empty())
    lst("(/A/14X,A/14X,A/14X,A/14X,A/14X,A)",
        " *** NOTE *** EACH STEP RELEASES THE PARAMETER WITH THE LARGEST INCREMENT GIVEN THOSE RELEASED BEFORE IT,",
        "ALL AT THE ESTIMATES OF THIS RUN WITH EVERY EQUALITY CONSTRAINT IN PLACE: NO STEP ESTIMATES THE",
        "MODEL AGAIN, SO AFTER A LARGE INCREMENT THE LATER ONES CAN FLAG PARAMETERS WITHOUT DIF. FREE THE",
        "PARAMETER OF A LARGE INCREMENT IN CONSTRAINTS AND RUN AGAIN (WITHOUT THE DIF SECTION, WITH EVERY",
        "OTHER ITEM PARAMETER HELD EQUAL ACROSS THE GROUPS): THE FALL OF -2 LOG LIKELIHOOD FROM THIS RUN'S",
        "IS THE LIKELIHOOD-RATIO TEST OF THAT RELEASE.");
  if (print.IDEBUG == 6) {
    const int q = static_cast<int>(std::lround(std::sqrt(static_cast<double>(A.size()))));
    lst("(A)", " HESSIAN MATRIX AFTER STEP");
    for (int i = 0; i < q; ++i) lst("(8E12.3)", implied(0, i, [&](int j) { return A[static_cast<std::size_t>(j) * q + i]; }));
    lst("('<LMCON INN =',20I4/(12X,20I4))", status, static_cast<int>(lm_gradient));
  }
  if (steps.empty()) lst("(/5X,'************'/10X,'NONE OF THE FREE PARAMETERS IS DROPPED IN THIS PROCESS.')");
}

}  // namespace vt
