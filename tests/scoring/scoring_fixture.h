// A small synthetic model for the scoring tests: items with their types and
// parameter codes, the quadrature grid built as the TECHNICAL set-up builds
// it, the pattern scratch file, the case-level matrix, persons grouped into
// patterns, and a listing in a temporary folder. Probabilities for the
// independent checks are written here from the model formulas, not taken from
// the response functions.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "data/patterns.h"
#include "support/grid.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "scoring/persons.h"
#include "support/test_support.h"

namespace scoring_test {

using namespace vt;

// Nodes and weights of intgra as the grid set-up makes them.
inline void build_grid(int nq, double B = 4.0) {
  vt_test::make_grid(nq, B);
  irtspe.QBOUND = B;
}

struct Model {
  int NI = 0, C = 2, D = 1, NG = 1;
  std::vector<double> x = std::vector<double>(500, 0.0);
  int next = 0;  // last free parameter number
  std::string labels = std::string(32 * 200, ' ');
  std::vector<int32_t> ivar;

  // types[i] and cats[i] of each item; codes are given per item and group below.
  Model(const std::vector<int>& types, const std::vector<int>& cats, int D_ = 1, int NG_ = 1,
        int nq = 21) {
    reset_records();
    irtdivide = {};
    NI = static_cast<int>(types.size());
    D = D_;
    NG = NG_;
    for (int k : cats) C = std::max(C, k);
    pspe.IVB = NI;
    irtsta.MAXCAT = C;
    facinf.NFACTR = D;
    mulgrp.NGRP = NG;
    for (int i = 1; i <= NI; ++i) {
      irtpa2.JPTYPE(i) = types[i - 1];
      irtpa2.JITEMC(i) = cats[i - 1];
      ivar.push_back(i);
      label(i, "ITEM" + std::to_string(i));
    }
    for (int g = 1; g <= NG; ++g) {
      mulgrp.GMNCOD(g) = 0;
      mulgrp.GSDCOD(g) = -1;
    }
    build_grid(nq);
  }
  void label(int v, const std::string& s) {
    labels.replace(static_cast<std::size_t>(32 * (v - 1)), s.size(), s);
  }
  // A free parameter with value v in slot s of item i of group g.
  int free(int i, int s, double v, int g = 1) {
    const int c = ++next;
    irtpat.IPAT((g - 1) * NI + i, s) = c;
    x[static_cast<std::size_t>(c - 1)] = v;
    return c;
  }
  int b(int h) const { return h + 1; }              // slot of b_h
  int a(int d) const { return C + 2 + d; }          // slot of a_d
  int s(int h) const { return C + D + 2 + h; }      // slot of s_h
  // Group g's mean and s.d. as free parameters.
  void group_scale(int g, double mu, double sd) {
    mulgrp.GMNCOD(g) = ++next;
    x[static_cast<std::size_t>(next - 1)] = mu;
    mulgrp.GSDCOD(g) = ++next;
    x[static_cast<std::size_t>(next - 1)] = sd;
  }
  void finish() { irtpat.NPAR = next; }
};

// The pattern scratch file from pattern rows (responses as stored: binary 0/1,
// polytomous 1..K, 999 missing; then the frequency).
inline void write_patterns(const std::vector<std::vector<int32_t>>& pats) {
  ASSERT_EQ(ptfile_start(), 0);
  std::vector<int32_t> cats;
  for (int i = 1; i <= pspe.IVB; ++i) cats.push_back(irtpa2.JITEMC(i));
  ptfile_write(cats);
  for (const auto& p : pats) ptfile_write(p);
  pspe.NNN = static_cast<int32_t>(pats.size());
}

// The stored patterns read back into the response matrix, as the scorers get them.
inline void load(iymat& IY) {
  dymat DY;
  readiy(IY, DY);
}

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
// Upper probability of a binary item with its guard: exactly 1 when exp(z) > 1000.
inline long double bin_upper(long double z, long double c = 0.0L) {
  const long double e = std::exp(z);
  return e <= 1000.0L ? c + e * (1.0L - c) / (e + 1.0L) : 1.0L;
}

using probfn = std::function<long double(int i, int g, const double* th, int y)>;

// Posterior mean and s.d. of every trait for one pattern (0-based responses,
// negative = missing): a plain sum over the full product grid with the node
// weights as prior, nodes mu + sd X(k), in long double.
inline std::vector<long double> direct(const probfn& P, const std::vector<int>& y, int g, double mu,
                                double sd, int D, const std::vector<double>& w1 = {}) {
  const int NQ = irtspe.NQ;
  int npt = 1;
  for (int d = 0; d < D; ++d) npt *= NQ;
  long double S = 0, T[4] = {0, 0, 0, 0}, Q[4] = {0, 0, 0, 0};
  for (int k = 0; k < npt; ++k) {
    double th[4];
    long double w = 1;
    int rest = k;
    for (int d = D - 1; d >= 0; --d) {
      const int q = rest % NQ + 1;
      rest /= NQ;
      th[d] = mu + sd * intgra.XQ(q);
      w *= w1.empty() ? intgra.WQ(q) : w1[q - 1];
    }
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

inline long double floor3(long double p) { return p < 0.001L ? 0.001L : p; }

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
  probfn prob() const {
    return [this](int i, int g, const double* th, int y) -> long double {
      const long double sh = 0.25L * (g - 1);
      if (i <= 3) {
        const long double p = bin_upper(a[i - 1] * th[0] - (b[i - 1] + sh));
        return floor3(y == 1 ? p : 1 - p);
      }
      const long double z[3] = {0, a[3] * th[0] - (gb[0] + sh), 2 * a[3] * th[0] - (gb[1] + sh)};
      const long double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
      return floor3(std::exp(z[y]) / S);
    };
  }
};

// Stored responses (polytomous 1..K) -> 0-based, 999 -> -1.
inline std::vector<int> zero_based(const std::vector<int32_t>& row, int NI) {
  std::vector<int> y;
  for (int i = 1; i <= NI; ++i) {
    const int v = row[i - 1];
    y.push_back(v == 999 ? -1 : (irtpa2.JITEMC(i) >= 3 ? v - 1 : v));
  }
  return y;
}

// The persons of a case-level run, group after group, with the pattern file
// rows they make.
struct PersonRows {
  std::vector<std::vector<int32_t>> persons;  // responses and the pattern number within the group
  std::vector<std::vector<int32_t>> pats;     // pattern file rows
  std::vector<int> pgroup;                    // group of each person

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
    mulgrp.NSUBJG(g) = static_cast<int32_t>(rows.size());
    mulgrp.NPATG(g) = static_cast<int32_t>(mine.size());
  }
  // Writes the pattern file, runs `scorer` on the case matrix with the listing
  // open on unit 3 in the file lst, and returns the listing lines.
  std::vector<std::string> score(const std::string& lst, const std::function<void(caseview)>& scorer) {
    write_patterns(pats);
    intgra.NSAMPL = static_cast<int32_t>(persons.size());
    EXPECT_EQ(uopen(3, lst, OpenStatus::New), 0);
    Cases cs(persons);
    scorer(cs.view());
    uclose(3);
    return vt_test::lines_of(vt_test::slurp(lst));
  }
};

}  // namespace scoring_test
