// Generated data: the response models against their closed forms, category
// proportions of a large sample against the model's marginal probabilities,
// the draw rules at their edges, the category count of the true-value table,
// and the generation entry (same seed, same data; nothing to generate).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/gendat.h"
#include "model/item_family.h"
#include "core/records.h"
#include "core/units.h"
#include "numeric/rng.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// A true-value table of up to 8 items with K = 4 threshold values and D = 1:
// column 1 the asymptote, 3..5 thresholds, 7 the slope, 9 the rating-scale
// location, 8 + k the nominal category slope k.
struct Table {
  std::vector<double> tp = std::vector<double>(8 * 31, 0.0);
  std::vector<int32_t> type = std::vector<int32_t>(8, 0);
  int ni = 0;
  double& at(int i, int c) { return tp[static_cast<std::size_t>(c - 1) * 8 + (i - 1)]; }
  true_table view(int K = 4, int D = 1) const { return {tp.data(), 8, ni, K, D, 31, type.data()}; }
  int add(int32_t t, std::vector<double> thr, double a, double c = 0.0) {
    ++ni;
    type[ni - 1] = t;
    at(ni, 1) = c;
    for (std::size_t k = 0; k < thr.size(); ++k) at(ni, static_cast<int>(k) + 3) = thr[k];
    at(ni, 7) = a;
    return ni;
  }
};

// The models written out independently of the generator: probabilities of the
// categories 1..K at theta.
std::vector<double> model_probs(int t, const std::vector<double>& s, double a, double c, double theta,
                                double loc = 0.0, const std::vector<double>& alpha = {}) {
  const int K = static_cast<int>(s.size()) + 1;
  std::vector<double> p(K);
  if (t == 12 || t == 13) {
    const double P = c + (1 - c) * logistic(a * theta - s[0]);
    return {1 - P, P};
  }
  if (t == 4) {
    std::vector<double> cum(K + 1, 0.0);  // P(y <= k)
    for (int k = 1; k < K; ++k) cum[k] = logistic(s[k - 1] - a * theta);
    cum[K] = 1.0;
    for (int k = 1; k <= K; ++k) p[k - 1] = cum[k] - cum[k - 1];
    return p;
  }
  double sum = 0.0;
  for (int k = 0; k < K; ++k) {
    double e = 0.0;
    if (k > 0) {
      if (t == 2) e = k * a * theta - s[k - 1];
      if (t == 3) e = k * (theta - loc) - s[k - 1];
      if (t == 5) e = alpha[k - 1] * theta + s[k - 1];
    }
    p[k] = std::exp(e);
    sum += p[k];
  }
  for (auto& x : p) x /= sum;
  return p;
}

}  // namespace

TEST(GeneratedData, ModelProbabilitiesMatchTheirClosedForms) {
  Table tb;
  tb.add(12, {0.4}, 1.3);
  tb.add(13, {-0.2}, 0.9, 0.2);
  tb.add(2, {0.3, -0.5, 0.8}, 1.1);
  const int rs = tb.add(3, {0.2, 0.4, -0.3}, 0.0);
  tb.at(rs, 9) = 0.5;  // location
  tb.add(4, {-1.0, 0.2, 1.1}, 1.4);
  const int nr = tb.add(5, {0.1, -0.4, 0.6}, 0.0);
  tb.at(nr, 9) = 0.7;
  tb.at(nr, 10) = 1.2;
  tb.at(nr, 11) = 1.9;
  const true_table t = tb.view();
  for (double theta : {-2.0, 0.0, 0.7}) {
    std::vector<double> p(4);
    category_probs(t, 1, 2, &theta, p.data());
    EXPECT_NEAR(p[1], model_probs(12, {0.4}, 1.3, 0, theta)[1], 1e-14);
    category_probs(t, 2, 2, &theta, p.data());
    EXPECT_NEAR(p[1], model_probs(13, {-0.2}, 0.9, 0.2, theta)[1], 1e-14);
    const struct {
      int item, type;
      std::vector<double> want;
    } poly[] = {
        {3, 2, model_probs(2, {0.3, -0.5, 0.8}, 1.1, 0, theta)},
        {4, 3, model_probs(3, {0.2, 0.4, -0.3}, 0, 0, theta, 0.5)},
        {5, 4, model_probs(4, {-1.0, 0.2, 1.1}, 1.4, 0, theta)},
        {6, 5, model_probs(5, {0.1, -0.4, 0.6}, 0, 0, theta, 0, {0.7, 1.2, 1.9})},
    };
    for (const auto& c : poly) {
      category_probs(t, c.item, 4, &theta, p.data());
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], c.want[k], 1e-14) << "type " << c.type << " k " << k;
    }
  }
}

TEST(GeneratedData, DrawRulesAtTheirEdges) {
  // Binary: a uniform equal to 1 - P answers 1; c = 1 always answers 1.
  const double p[2] = {0.25, 0.75};
  EXPECT_EQ(family_draw(ItemKind::two_pl, p, 2, 0.25), 1);
  EXPECT_EQ(family_draw(ItemKind::two_pl, p, 2, 0.2499999), 0);
  Table tb;
  tb.add(13, {3.0}, 1.0, 1.0);
  double theta = -4.0, q[2];
  category_probs(tb.view(), 1, 2, &theta, q);
  EXPECT_DOUBLE_EQ(q[0], 0.0);
  EXPECT_EQ(family_draw(ItemKind::two_pl, q, 2, 1e-12), 1);
  // Polytomous inversion; a uniform beyond the rounded total stops at the last
  // category; items of no generated type answer 0.
  const double r[3] = {0.2, 0.5, 0.3 - 1e-12};
  EXPECT_EQ(family_draw(ItemKind::graded, r, 3, 0.1), 1);
  EXPECT_EQ(family_draw(ItemKind::graded, r, 3, 0.2), 1);
  EXPECT_EQ(family_draw(ItemKind::graded, r, 3, 0.2000001), 2);
  EXPECT_EQ(family_draw(ItemKind::graded, r, 3, 0.75), 3);
  EXPECT_EQ(family_draw(ItemKind::graded, r, 3, 0.9999999999999), 3);
  EXPECT_EQ(family_draw(ItemKind::none, r, 3, 0.5), 0);
  EXPECT_EQ(family_draw(item_kind_of(6), r, 3, 0.5), 0);
  EXPECT_EQ(tb.view().family(1), ItemKind::three_pl);  // type code 13
}

TEST(GeneratedData, CategoryCountOfTheTrueValueTable) {
  Table tb;
  tb.add(12, {0.0}, 1.0);             // binary, threshold exactly 0
  tb.add(4, {-0.5, 0.5, 0.0}, 1.0);   // trailing 0: three categories
  tb.add(2, {0.0, 0.0, 0.0}, 1.0);    // every value 0: all K categories
  tb.add(4, {-1.0, 0.0, 1.0}, 1.0);   // an inner 0 is a threshold
  const true_table t = tb.view();
  EXPECT_EQ(true_ncat(t, 1), 2);
  EXPECT_EQ(true_ncat(t, 2), 3);
  EXPECT_EQ(true_ncat(t, 3), 4);
  EXPECT_EQ(true_ncat(t, 4), 4);
}

TEST(GeneratedData, NormalDeviates) {
  // Box-Muller on the FMRG stream: the values come from the uniforms in
  // pairs, an odd count spends one more uniform on the last angle.
  reset_rng();
  double seed = 987654.0;
  fmrgi(0, seed);
  double u[4];
  randu(4, u);
  seed = 987654.0;
  fmrgi(0, seed);
  double z[3];
  randn(3, z);
  const double tp = 6.283185307179586;
  EXPECT_DOUBLE_EQ(z[0], std::sqrt(-2 * std::log(u[0])) * std::cos(tp * u[1]));
  EXPECT_DOUBLE_EQ(z[1], std::sqrt(-2 * std::log(u[0])) * std::sin(tp * u[1]));
  EXPECT_DOUBLE_EQ(z[2], std::sqrt(-2 * std::log(u[2])) * std::cos(tp * u[3]));
  double next = 0.0, again = 0.0;
  randu(1, &next);
  seed = 987654.0;
  fmrgi(0, seed);
  double skip[5];
  randu(5, skip);
  again = skip[4];
  EXPECT_EQ(next, again);

  // Moments of many deviates.
  std::vector<double> x(200001);
  randn(static_cast<int32_t>(x.size()), x.data());
  double m = 0, v = 0;
  for (double y : x) m += y;
  m /= x.size();
  for (double y : x) v += (y - m) * (y - m);
  v /= x.size() - 1;
  EXPECT_NEAR(m, 0.0, 4 / std::sqrt(double(x.size())));
  EXPECT_NEAR(v, 1.0, 4 * std::sqrt(2.0 / x.size()));
}

TEST(GeneratedData, CategoryProportionsMatchTheModel) {
  // One item of every type; theta ~ N(0, 1). The expected proportion of a
  // category is the model probability integrated over the normal density
  // (midpoint rule on [-8, 8]); every observed proportion lies within 3
  // binomial standard errors of it.
  Table tb;
  tb.add(12, {0.0}, 1.2);
  tb.add(13, {0.5}, 1.5, 0.2);
  tb.add(2, {-0.4, 0.3, 0.9}, 0.8);
  const int rs = tb.add(3, {0.4, -0.2, 0.5}, 0.0);
  tb.at(rs, 9) = -0.3;
  tb.add(4, {-1.2, 0.0, 1.0}, 1.3);
  const int nr = tb.add(5, {0.3, -0.2, 0.4}, 0.0);
  tb.at(nr, 9) = 0.5;
  tb.at(nr, 10) = 1.0;
  tb.at(nr, 11) = 1.6;
  const true_table t = tb.view();
  const int N = 40000;
  std::vector<int32_t> IY(static_cast<std::size_t>(N) * t.ni);
  reset_rng();
  double seed = 24680.0;
  fmrgi(0, seed);
  gen_scratch s;
  std::vector<char> seen;
  int maxcat = 0;
  generate_cases(t, N, IY.data(), N, nullptr, s, seen, maxcat);
  EXPECT_EQ(maxcat, 4);

  const struct {
    int type;
    std::vector<double> s;
    double a, c, loc;
    std::vector<double> alpha;
  } items[] = {
      {12, {0.0}, 1.2, 0, 0, {}},
      {13, {0.5}, 1.5, 0.2, 0, {}},
      {2, {-0.4, 0.3, 0.9}, 0.8, 0, 0, {}},
      {3, {0.4, -0.2, 0.5}, 0, 0, -0.3, {}},
      {4, {-1.2, 0.0, 1.0}, 1.3, 0, 0, {}},
      {5, {0.3, -0.2, 0.4}, 0, 0, 0, {0.5, 1.0, 1.6}},
  };
  for (int i = 1; i <= t.ni; ++i) {
    const auto& it = items[i - 1];
    const bool binary = it.type > 10;
    const int K = binary ? 2 : 4;
    std::vector<double> expect(K, 0.0);
    const double h = 0.001;
    for (double th = -8 + h / 2; th < 8; th += h) {
      const auto p = model_probs(it.type, it.s, it.a, it.c, th, it.loc, it.alpha);
      const double w = h * std::exp(-0.5 * th * th) / std::sqrt(2 * M_PI);
      for (int k = 0; k < K; ++k) expect[k] += w * p[k];
    }
    std::vector<int> count(K, 0);
    for (int c = 0; c < N; ++c) {
      const int y = IY[static_cast<std::size_t>(i - 1) * N + c];
      const int k = binary ? y : y - 1;  // binary 0/1, polytomous 1..K
      ASSERT_TRUE(k >= 0 && k < K) << "item " << i << " response " << y;
      ++count[k];
    }
    for (int k = 0; k < K; ++k) {
      const double se = std::sqrt(expect[k] * (1 - expect[k]) / N);
      EXPECT_NEAR(double(count[k]) / N, expect[k], 3 * se) << "item " << i << " category " << k + 1;
      EXPECT_TRUE(seen[static_cast<std::size_t>(k) * t.ni + (i - 1)]) << "item " << i;
    }
  }
}

namespace {

// The generation entry on a three-item binary table with the listing and the
// simulated-data file in a temporary folder.
struct Entry {
  vt_test::TempDir dir;
  std::vector<int32_t> IY;
  std::string listing;
  Entry() {
    vt_test::reset_run();
    reset_rng();
    pspe.IVB = 3;
    facinf.NFACTR = 1;
    auto& tp = irttruepar;
    tp.JSCAT = 2;
    const double b[3] = {0.5, -0.3, 0.0}, a[3] = {1.2, 0.8, 1.5};
    for (int i = 1; i <= 3; ++i) {
      tp.JTTYPE(i) = 12;
      tp.TPATMX(i, 3) = b[i - 1];
      tp.TPATMX(i, 5) = a[i - 1];
    }
  }
  int run(int32_t& first, double& seed, int n, bool save) {
    simuli.ISIMFL = save ? 1 : 0;
    uopen(3, dir.file("run.out"), OpenStatus::Append);
    uopen(20, dir.file("sim.dat"), OpenStatus::Append);
    const int st = gendat(first, seed, IY, n);
    uclose(20);
    uclose(3);
    listing = vt_test::slurp(dir.file("run.out"));
    return st;
  }
};

}  // namespace

TEST(GeneratedData, SameSeedSameDataAndTheStreamContinues) {
  std::string file[2];
  std::vector<int32_t> first_rep[2];
  for (int k = 0; k < 2; ++k) {
    Entry e;
    int32_t first = LTRUE;
    double seed = 4567.0;
    EXPECT_EQ(e.run(first, seed, 50, true), 0);
    EXPECT_EQ(first, LFALSE);
    first_rep[k] = e.IY;
    e.run(first, seed, 50, true);
    EXPECT_NE(std::vector<int32_t>(e.IY.begin(), e.IY.begin() + 150),
              std::vector<int32_t>(first_rep[k].begin(), first_rep[k].begin() + 150));
    file[k] = vt_test::slurp(e.dir.file("sim.dat"));
    // Whole rows: frequency 1, group 0.
    for (int c = 0; c < 50; ++c) {
      EXPECT_EQ(e.IY[150 + c], 1);
      EXPECT_EQ(e.IY[200 + c], 0);
    }
  }
  EXPECT_EQ(first_rep[0], first_rep[1]);
  EXPECT_EQ(file[0], file[1]);
  const auto lines = vt_test::lines_of(file[0]);
  ASSERT_EQ(lines.size(), 100u);  // both replications, one after the other
  for (int c = 0; c < 50; ++c) {
    std::string want;
    for (int i = 0; i < 3; ++i) want += " " + std::to_string(first_rep[0][static_cast<std::size_t>(i) * 50 + c]);
    EXPECT_EQ(lines[c], want);
  }
}

TEST(GeneratedData, NothingSavedWithoutTheSaveSwitchAndNoTableEndsTheAnalysis) {
  Entry e;
  int32_t first = LTRUE;
  double seed = 11.0;
  e.run(first, seed, 20, false);
  EXPECT_EQ(vt_test::slurp(e.dir.file("sim.dat")), "");
  EXPECT_EQ(error.KILL, 0);

  // Fewer than 2 categories: a listing error, the error count set, the
  // matrix untouched.
  Entry f;
  irttruepar.JSCAT = 1;
  f.IY.assign(5, 7);
  int32_t first2 = LTRUE;
  EXPECT_EQ(f.run(first2, seed, 20, true), -1);
  EXPECT_EQ(error.KILL, 1);
  EXPECT_EQ(f.IY, std::vector<int32_t>(5, 7));
  EXPECT_NE(f.listing.find("FEWER THAN 2 CATEGORIES"), std::string::npos) << f.listing;
}

TEST(GeneratedData, AMissingCategoryIsReported) {
  Entry e;
  irttruepar.TPATMX(2, 3) = 30.0;  // item 2 practically never answers 1
  int32_t first = LTRUE;
  double seed = 5.0;
  std::ostringstream con;
  console_redirect(&con, nullptr);
  EXPECT_EQ(e.run(first, seed, 30, false), 1);
  console_redirect(nullptr, nullptr);
  EXPECT_NE(con.str().find("Warning: Item"), std::string::npos) << con.str();
  EXPECT_NE(con.str().find(" 2  has missing categories!"), std::string::npos) << con.str();
  EXPECT_EQ(con.str().find(" 1  has missing"), std::string::npos);
}

TEST(GeneratedData, CorrelatedAbilities) {
  // Two items, each on its own factor, factors correlated 0.6: the share of
  // cases answering both items 1 matches the model integrated over the
  // bivariate normal density (within 3 binomial standard errors), and the
  // listing shows the mean and covariance echo of the multivariate set-up.
  Entry e;
  pspe.IVB = 2;
  facinf.NFACTR = 2;
  facinf.ICORFC = 1;
  auto& tp = irttruepar;
  tp.TCORR(1) = 1.0;
  tp.TCORR(2) = 0.6;
  tp.TCORR(3) = 1.0;
  const double b1 = 0.2, b2 = -0.3, a = 1.5;
  tp.TPATMX(1, 3) = b1;
  tp.TPATMX(1, 5) = a;
  tp.TPATMX(1, 6) = 0.0;
  tp.TPATMX(2, 3) = b2;
  tp.TPATMX(2, 5) = 0.0;
  tp.TPATMX(2, 6) = a;
  const int N = 30000;
  int32_t first = LTRUE;
  double seed = 31.0;
  e.run(first, seed, N, false);
  int both = 0;
  for (int c = 0; c < N; ++c) both += e.IY[c] == 1 && e.IY[N + c] == 1;
  double expect = 0.0;
  const double h = 0.02, r = 0.6, det = 1 - r * r;
  for (double t1 = -7 + h / 2; t1 < 7; t1 += h)
    for (double t2 = -7 + h / 2; t2 < 7; t2 += h) {
      const double dens = std::exp(-(t1 * t1 - 2 * r * t1 * t2 + t2 * t2) / (2 * det)) / (2 * M_PI * std::sqrt(det));
      expect += h * h * dens * logistic(a * t1 - b1) * logistic(a * t2 - b2);
    }
  EXPECT_NEAR(double(both) / N, expect, 3 * std::sqrt(expect * (1 - expect) / N));
  // Independent factors would give a clearly smaller share.
  double indep = 0.0;
  for (double t = -7 + h / 2; t < 7; t += h) indep += h * std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI) * logistic(a * t - b1);
  double indep2 = 0.0;
  for (double t = -7 + h / 2; t < 7; t += h) indep2 += h * std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI) * logistic(a * t - b2);
  EXPECT_GT(expect - indep * indep2, 10 * std::sqrt(expect * (1 - expect) / N));
  EXPECT_NE(e.listing.find(" MEAN "), std::string::npos) << e.listing;
  EXPECT_NE(e.listing.find(" covm "), std::string::npos);
}
