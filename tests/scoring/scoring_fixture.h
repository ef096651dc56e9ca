// A small synthetic model for the scoring tests: items with their types and
// parameter codes, the quadrature grid built as the TECHNICAL set-up builds
// it, the pattern scratch file, the case-level matrix, persons grouped into
// patterns, and a listing in a temporary folder. Probabilities for the
// independent checks are written here from the model formulas, not taken from
// the response functions.
// A small synthetic model for the scoring tests, built directly as the
// scorers read it: items with their types and parameter codes, the quadrature
// grid written out from its formula, the response patterns, the scoring
// options, the case-level matrix, persons grouped into patterns, and a listing
// in a temporary folder. Probabilities for the independent checks are written
// here from the model formulas, not taken from the response functions.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fstr.h"
#include "core/units.h"
#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "scoring/options.h"
#include "scoring/persons.h"
#include "support/test_support.h"

namespace scoring_test {

using namespace vt;

// The tests open their listing on vt::LISTING_UNIT.
using vt::LISTING_UNIT;

struct Model {
  int NI = 0, C = 2, D = 1, NG = 1;
  std::vector<double> x = std::vector<double>(500, 0.0);
  int next = 0;  // last free parameter number
  std::string labels = std::string(32 * 200, ' ');
  std::vector<int32_t> ivar;
  IrtModel md;          // the model the scorers read
  ScoringOptions opt;   // listing on LISTING_UNIT
  PatternSet ps;        // the response patterns (patterns())

  // types[i] and cats[i] of each item; codes are given per item and group below.
  // The grid: nq nodes equally spaced on [-B, B] with normal weights.
  Model(const std::vector<int>& types, const std::vector<int>& cats, int D_ = 1, int NG_ = 1,
        int nq = 21, double B = 4.0) {
    NI = static_cast<int>(types.size());
    D = D_;
    NG = NG_;
    for (int k : cats) C = std::max(C, k);
    md.NI = NI;
    md.NG = NG;
    md.C = C;
    md.D = D;
    md.nslots = std::min(2 * C + D + 3, MAXSLT);
    for (int i = 1; i <= NI; ++i) {
      md.type.push_back(item_kind_of(types[i - 1]));
      md.ncat.push_back(cats[i - 1]);
      ivar.push_back(i);
      label(i, "ITEM" + std::to_string(i));
    }
    md.pat.assign(static_cast<std::size_t>(MAXROW) * MAXSLT, 0);
    md.active.assign(MAXROW, 1);
    for (int c = 1; c <= 600; ++c) md.map1.push_back(c);
    md.fixed.assign(600, 0.0);
    md.icovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
    md.gcovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
    md.scovcd.assign(10, 0);
    md.crcod.assign(468, 0);
    md.knots.assign(50, 0);
    md.npatg.assign(static_cast<std::size_t>(NG), 0);
    md.gmncod.assign(static_cast<std::size_t>(NG), 0);
    md.gsdcod.assign(static_cast<std::size_t>(NG), -1);
    grid(nq, B);
    opt.listing = [](std::string_view line) { uwrite(LISTING_UNIT, line); };
  }
  // The grid of nq nodes on [-B, B]; B is also the bound of the ML/MAP search.
  void grid(int nq, double B) {
    md.NQ = nq;
    md.XQ.assign(MAXQ, 0.0);
    md.WQ.assign(MAXQ, 0.0);
    const double step = 2.0 * B / (nq - 1);
    for (int k = 1; k <= nq; ++k) {
      const double v = -B + (k - 1) * step;
      md.XQ[static_cast<std::size_t>(k - 1)] = v;
      md.WQ[static_cast<std::size_t>(k - 1)] = step * std::exp(-v * v / 2) / f32(2.5066282749176025);
    }
    opt.qbound = B;
  }
  void label(int v, const std::string& s) {
    labels.replace(static_cast<std::size_t>(32 * (v - 1)), s.size(), s);
  }
  // Parameter code of slot s of item i of group g.
  int32_t& code(int i, int s, int g = 1) {
    return md.pat[static_cast<std::size_t>((g - 1) * NI + i - 1) * MAXSLT + (s - 1)];
  }
  // A free parameter with value v in slot s of item i of group g.
  int free(int i, int s, double v, int g = 1) {
    const int c = ++next;
    code(i, s, g) = c;
    x[static_cast<std::size_t>(c - 1)] = v;
    return c;
  }
  int b(int h) const { return h + 1; }              // slot of b_h
  int a(int d) const { return C + 2 + d; }          // slot of a_d
  int s(int h) const { return C + D + 2 + h; }      // slot of s_h
  // Group g's mean and s.d. as free parameters.
  void group_scale(int g, double mu, double sd) {
    md.gmncod[static_cast<std::size_t>(g - 1)] = ++next;
    x[static_cast<std::size_t>(next - 1)] = mu;
    md.gsdcod[static_cast<std::size_t>(g - 1)] = ++next;
    x[static_cast<std::size_t>(next - 1)] = sd;
  }
  void finish() { md.npar = next; }
  // Patterns of group g.
  void npatg(int g, int n) { md.npatg[static_cast<std::size_t>(g - 1)] = n; }
  // The pattern set of pattern rows (responses as stored: binary 0/1,
  // polytomous 1..K, 999 missing; then the frequency): polytomous responses
  // count from 0 as the scorers take them, a missing one stays 998 or more.
  const PatternSet& patterns(const std::vector<std::vector<int32_t>>& pats) {
    ps = PatternSet{};
    ps.IY.resize(static_cast<int>(pats.size()), NI + 1);
    for (int p = 1; p <= ps.IY.rows; ++p)
      for (int j = 1; j <= NI + 1; ++j) {
        const int32_t v = pats[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(j - 1)];
        const int K = j <= NI ? md.item_ncat(j) : 0;
        ps.IY(p, j) = K >= 3 && K <= 10 ? v - 1 : v;
      }
    return ps;
  }
};

// Nodes and weights of the model's grid (1-based).
inline double XQ(const Model& m, int k) { return m.md.xq(k); }
inline double WQ(const Model& m, int k) { return m.md.wq(k); }

// A case-level matrix: rows of NI responses and the pattern number (within the group).
struct Cases {
  std::vector<int32_t> y;
  int n = 0;
  Cases(const std::vector<std::vector<int32_t>>& rows) {
    n = static_cast<int>(rows.size());
    const int cols = static_cast<int>(rows.front().size());
    y.assign(static_cast<std::size_t>(n * cols), 0);
    for (int c = 0; c < n; ++c)
      for (int k = 0; k < cols; ++k) y[static_cast<std::size_t>(k * n + c)] = rows[c][k];
  }
  caseview view() const { return caseview{y.data(), n}; }
};

inline double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }
// Upper probability of a binary item: c + (1 - c) / (1 + exp(-z)).
inline long double bin_upper(long double z, long double c = 0.0L) {
  return c + (1.0L - c) / (1.0L + std::exp(-z));
}

using probfn = std::function<long double(int i, int g, const double* th, int y)>;

inline long double floor3(long double p) { return p < 0.001L ? 0.001L : p; }

// The latent covariance matrix of a two-dimension model, [v1 c; c v2], its
// codes put into the model: a variance of 1 and a covariance of 0 as fixed
// values (codes -1 and 0), any other value a free parameter.
struct Cov2 {
  double v1 = 1.0, c = 0.0, v2 = 1.0;
  void place(Model& m) const {
    m.md.corrfc = true;
    auto put = [&](int pos, double v, int32_t fixed_code, double fixed_value) {
      int32_t code = fixed_code;
      if (v != fixed_value) {
        code = ++m.next;
        m.x[static_cast<std::size_t>(code - 1)] = v;
      }
      m.md.crcod[static_cast<std::size_t>(pos - 1)] = code;
    };
    put(1, v1, -1, 1.0);
    put(2, c, 0, 0.0);
    put(3, v2, -1, 1.0);
  }
  // The quadratic form t' S^-1 t (2 x 2 inverse written out) and the normal
  // density kernel exp(-t' S^-1 t / 2).
  template <class T>
  long double quad(const T* t) const {
    const long double det = static_cast<long double>(v1) * v2 - static_cast<long double>(c) * c;
    const long double u = t[0], v = t[1];
    return (v2 * u * u - 2.0L * c * u * v + v1 * v * v) / det;
  }
  long double kernel(const double* t) const { return std::exp(-quad(t) / 2); }
};

// Binary items on two dimensions, a1 theta_1 + a2 theta_2 - b, for the tests
// of correlated dimensions, and the latent scales those tests run through.
struct TwoDimItems {
  std::vector<double> a1, a2, b;
  // The items as free parameters of m (two dimensions), group 1 on the scale
  // (mu, sd) unless that is (0, 1), and the covariance matrix when given.
  void build(Model& m, double mu, double sd, const Cov2* cov) const {
    for (int i = 1; i <= static_cast<int>(b.size()); ++i) {
      m.free(i, m.b(2), b[i - 1]);
      m.free(i, m.a(1), a1[i - 1]);
      m.free(i, m.a(2), a2[i - 1]);
    }
    if (mu != 0.0 || sd != 1.0) m.group_scale(1, mu, sd);
    if (cov) cov->place(m);
    m.finish();
  }
  // The model's probabilities, floored at 0.001 as the marginal likelihood
  // takes them, or not (as the ML and MAP scorers take them).
  probfn prob(bool floored = true) const {
    return [this, floored](int i, int, const double* th, int y) -> long double {
      const long double p = bin_upper(a1[i - 1] * th[0] + a2[i - 1] * th[1] - b[i - 1]);
      const long double v = y == 1 ? p : 1 - p;
      return floored ? floor3(v) : v;
    };
  }
};
struct CovCase {
  Cov2 cov;
  double mu, sd;
  bool independent() const { return cov.c == 0.0 && cov.v1 == 1.0 && cov.v2 == 1.0; }
};
inline const CovCase COV_CASES[] = {{{1.0, 0.52, 1.0}, 0.0, 1.0},   // an estimated correlation
                                    {{1.5, -0.4, 0.8}, 0.0, 1.0},   // variances and a negative covariance
                                    {{1.0, 0.85, 1.0}, 0.3, 1.2},   // a strong one on a shifted scale
                                    {{1.0, 0.0, 1.0}, 0.0, 1.0}};   // forced to 0

// Posterior mean and s.d. of every trait for one pattern (0-based responses,
// negative = missing): a plain sum over the full product grid with the node
// weights as prior, nodes mu + sd X(k), in long double. With a covariance
// matrix the prior weight of a point is its normal kernel at the standardised
// nodes X(k) instead (the grid is equally spaced).
inline std::vector<long double> direct(const Model& m, const probfn& P, const std::vector<int>& y, int g, double mu,
                                double sd, int D, const std::vector<double>& w1 = {}, const Cov2* cov = nullptr) {
  const int NQ = m.md.NQ;
  int npt = 1;
  for (int d = 0; d < D; ++d) npt *= NQ;
  long double S = 0, T[4] = {0, 0, 0, 0}, Q[4] = {0, 0, 0, 0};
  for (int k = 0; k < npt; ++k) {
    double th[4], t[4];
    long double w = 1;
    int rest = k;
    for (int d = D - 1; d >= 0; --d) {
      const int q = rest % NQ + 1;
      rest /= NQ;
      t[d] = m.md.xq(q);
      th[d] = mu + sd * t[d];
      w *= w1.empty() ? m.md.wq(q) : w1[q - 1];
    }
    if (cov) w = cov->kernel(t);
    long double L = 1;
    for (std::size_t i = 0; i < y.size(); ++i)
      if (y[i] >= 0) L *= P(static_cast<int>(i) + 1, g, th, y[i]);
    S += w * L;
    for (int d = 0; d < D; ++d) {
      T[d] += w * L * th[d];
      Q[d] += w * L * th[d] * th[d];
    }
  }
  std::vector<long double> out;
  for (int d = 0; d < D; ++d) out.push_back(T[d] / S);
  for (int d = 0; d < D; ++d) out.push_back(std::sqrt(Q[d] / S - (T[d] / S) * (T[d] / S)));
  return out;
}

// Three 2PL items and a 3-category partial-credit item; group g's intercepts
// are shifted by 0.25 (g - 1).
struct Mixed {
  double a[4] = {1.1, 0.7, 1.6, 0.9}, b[3] = {-0.4, 0.5, 1.2}, gb[2] = {-0.3, 0.8};
  Model m;
  explicit Mixed(int NG) : m({12, 12, 12, 2}, {2, 2, 2, 3}, 1, NG) {
    for (int g = 1; g <= NG; ++g) {
      for (int i = 1; i <= 3; ++i) {
        m.free(i, m.b(2), b[i - 1] + 0.25 * (g - 1), g);
        m.free(i, m.a(1), a[i - 1], g);
      }
      m.free(4, m.b(2), gb[0] + 0.25 * (g - 1), g);
      m.free(4, m.b(3), gb[1] + 0.25 * (g - 1), g);
      m.free(4, m.a(1), a[3], g);
    }
  }
  // The model's probabilities, floored at 0.001 or not (as TwoDimItems::prob).
  probfn prob(bool floored = true) const {
    return [this, floored](int i, int g, const double* th, int y) -> long double {
      const long double sh = 0.25L * (g - 1);
      auto fl = [floored](long double v) { return floored ? floor3(v) : v; };
      if (i <= 3) {
        const long double p = bin_upper(a[i - 1] * th[0] - (b[i - 1] + sh));
        return fl(y == 1 ? p : 1 - p);
      }
      const long double z[3] = {0, a[3] * th[0] - (gb[0] + sh), 2 * a[3] * th[0] - (gb[1] + sh)};
      const long double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
      return fl(std::exp(z[y]) / S);
    };
  }
};

// Stored responses (polytomous 1..K) -> 0-based, 999 -> -1.
inline std::vector<int> zero_based(const Model& m, const std::vector<int32_t>& row) {
  std::vector<int> y;
  for (int i = 1; i <= m.NI; ++i) {
    const int v = row[i - 1];
    y.push_back(v == 999 ? -1 : (m.md.item_ncat(i) >= 3 ? v - 1 : v));
  }
  return y;
}

// The persons of a case-level run, group after group, with the pattern file
// rows they make.
struct PersonRows {
  std::vector<std::vector<int32_t>> persons;  // responses and the pattern number within the group
  std::vector<std::vector<int32_t>> pats;     // pattern file rows
  std::vector<int> pgroup;                    // group of each person
  std::vector<int32_t> npat, nsubj;           // patterns and persons of each group

  // One group's persons; each distinct row is a pattern, in first-seen order.
  void group(const std::vector<std::vector<int32_t>>& rows, int g) {
    std::vector<std::vector<int32_t>> mine;
    for (const auto& r : rows) {
      std::size_t k = 0;
      while (k < mine.size() && mine[k] != r) ++k;
      if (k == mine.size()) mine.push_back(r);
      auto row = r;
      row.push_back(static_cast<int32_t>(k + 1));
      persons.push_back(row);
      pgroup.push_back(g);
    }
    for (const auto& r : mine) {
      auto row = r;
      row.push_back(static_cast<int32_t>(std::count(rows.begin(), rows.end(), r)));
      pats.push_back(row);
    }
    if (npat.size() < static_cast<std::size_t>(g)) {
      npat.resize(static_cast<std::size_t>(g), 0);
      nsubj.resize(static_cast<std::size_t>(g), 0);
    }
    nsubj[static_cast<std::size_t>(g - 1)] = static_cast<int32_t>(rows.size());
    npat[static_cast<std::size_t>(g - 1)] = static_cast<int32_t>(mine.size());
  }
  // Puts the patterns, group sizes and sample size into m.
  void place(Model& m) const {
    m.patterns(pats);
    for (std::size_t g = 0; g < npat.size(); ++g) m.npatg(static_cast<int>(g) + 1, npat[g]);
    m.opt.group_persons = nsubj;
    m.opt.nsampl = static_cast<int32_t>(persons.size());
  }
  // place(m), then runs `scorer` on the case matrix with the listing open on
  // LISTING_UNIT in the file lst (whose folder is the listing folder of the
  // options), and returns the listing lines.
  std::vector<std::string> score(Model& m, const std::string& lst, const std::function<void(caseview)>& scorer) {
    place(m);
    m.opt.listing_folder = lst.substr(0, lst.find_last_of('/') + 1);
    EXPECT_EQ(uopen(LISTING_UNIT, lst, OpenStatus::New), 0);
    Cases cs(persons);
    scorer(cs.view());
    uclose(LISTING_UNIT);
    return vt_test::lines_of(vt_test::slurp(lst));
  }
};

}  // namespace scoring_test
