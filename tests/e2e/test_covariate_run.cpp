// Whole runs with person covariates: the covariate values travel with the cases
// into the case-by-case pattern file, and the estimates recover the effects the
// data were generated with (tolerances of about three standard errors at these
// sample sizes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Sim {
  std::mt19937_64 gen;
  explicit Sim(unsigned seed) : gen(seed) {}
  double unif() { return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0; }
  double norm() { return std::sqrt(-2.0 * std::log(unif())) * std::cos(6.283185307179586 * unif()); }
  char item(double logit) { return unif() < 1.0 / (1.0 + std::exp(-logit)) ? '1' : '0'; }
};

std::string fixed(double v, int w, int d) {
  char b[32];
  std::snprintf(b, sizeof b, "%*.*f", w, d, v);
  return b;
}

std::string model(const std::string& title, const std::string& setup_section, const std::string& statements,
                  const std::string& technical = "") {
  return "/TITLE\n" + title + "\n/SPECIFICATION\n" + setup_section + "/MODEL\n" + statements + "ESTIMATION=MML;\n" +
         (technical.empty() ? "" : "/TECHNICAL\n" + technical) + "/END\n";
}

// Numbers of the line of the listing that starts with `head`, after the first
// line that holds `section` (empty: from the top).
std::vector<double> numbers_after(const std::string& lst, const std::string& section, const std::string& head) {
  return vt_test::numbers_on_line(lst, head, section.empty() ? 0 : lst.find(section));
}

vt_test::RunResult run(vt_test::TempDir& dir, const std::string& data, const std::string& inp) {
  vt_test::spit(dir.file("c.dat"), data);
  vt_test::spit(dir.file("c.inp"), inp);
  return vt_test::run_veltrum({"IN=c.inp", "OUT=c.out", "LEN=4000000"}, dir.path());
}

// A subject covariate v adds gamma v to every slope. The covariate is the first
// column of the data, so the items follow it in the case matrix.
TEST(CovariateRun, SubjectCovariateOnTheSlopes) {
  vt_test::TempDir dir;
  Sim s(31u);
  const int N = 2500, I = 8;
  std::string data;
  for (int c = 0; c < N; ++c) {
    const double v = s.norm(), th = s.norm();
    data += fixed(v, 7, 3);
    for (int i = 0; i < I; ++i) data += s.item((1.0 + 0.5 * v) * th - 1.0 + 0.25 * i);
    data += '\n';
  }
  const auto res = run(dir, data,
                       model("Subject covariate", "DATA='c.dat';\nVARIABLES=9;\nCASES=2500;\nFORMAT=(F7.3,8F1.0);\n",
                             "GR=ITEM2-ITEM9;\nBINARY=ITEM2-ITEM9;\nPA=2P;\nSC=ITEM1;\n"));
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("c.out"));
  const auto gamma = numbers_after(lst, "", "       1  ITEM1     COVAR.");
  ASSERT_EQ(gamma.size(), 1u) << lst;
  EXPECT_NEAR(gamma[0], 0.5, 0.15);
  // The intercepts of the items in order: the covariate column is not an item.
  for (int i = 0; i < I; ++i) {
    const auto row = numbers_after(lst, "LOGISTIC METRIC", "       " + std::to_string(i + 2) + "  ITEM" + std::to_string(i + 2));
    ASSERT_GE(row.size(), 2u) << lst;
    EXPECT_NEAR(row[0], -1.0 + 0.25 * i, 0.2) << "item " << i + 1;
    EXPECT_NEAR(row[1], 1.0, 0.35) << "item " << i + 1;
  }
}

// An item covariate: each item has its own effect beta_j of the case's value. The
// general EM reaches the same estimates as the whole-vector optimiser.
TEST(CovariateRun, ItemCovariateEffectsOfEachItem) {
  vt_test::TempDir dir;
  Sim s(22u);
  const double beta[6] = {0.5, -0.5, 0.3, 0.0, 0.8, -0.2};
  std::string data;
  for (int c = 0; c < 3000; ++c) {
    const double v = std::round((2.0 * s.unif() - 1.0) * 1000.0) / 1000.0, th = s.norm();
    for (int i = 0; i < 6; ++i) data += s.item(1.2 * th - 0.3 + 0.1 * i + beta[i] * v);
    data += fixed(v, 7, 3) + "\n";
  }
  const std::string setup_section = "DATA='c.dat';\nVARIABLES=7;\nCASES=3000;\nFORMAT=(6F1.0,F7.3);\n";
  const std::string statements = "GR=ALL;\nBINARY=ITEM1-ITEM6;\nPA=2P;\nIC=ITEM7;\n";
  std::string lst[2];
  for (int k = 0; k < 2; ++k) {
    const auto res = run(dir, data, model("Item covariate", setup_section, statements,
                                          k == 0 ? "" : "OPT=2;\nCONVERGENCE=0.000001;\nITERATIONS=3000;\n"));
    ASSERT_EQ(res.status, 0) << res.out;
    lst[k] = vt_test::slurp(dir.file("c.out"));
  }
  for (int i = 0; i < 6; ++i) {
    const std::string head = "       " + std::to_string(i + 1) + "  ITEM" + std::to_string(i + 1);
    const auto row = numbers_after(lst[0], "LOGISTIC METRIC", head);
    ASSERT_EQ(row.size(), 4u) << lst[0];  // B, a, f, beta
    EXPECT_NEAR(row[3], beta[i], 0.25) << "item " << i + 1;
    const auto em = numbers_after(lst[1], "LOGISTIC METRIC", head);
    ASSERT_EQ(em.size(), 4u) << lst[1];
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(em[k], row[k], 2e-3) << "item " << i + 1 << " column " << k;
  }
  const auto m2ll = numbers_after(lst[0], "", "  -2 LOG LIKELIHOOD FUNCTION");
  const auto m2ll_em = numbers_after(lst[1], "", "  -2 LOG LIKELIHOOD FUNCTION");
  ASSERT_EQ(m2ll.size(), 1u);
  ASSERT_EQ(m2ll_em.size(), 1u);
  EXPECT_NEAR(m2ll_em[0], m2ll[0], 1e-3);
}

// A group covariate coded 1, 2, 3: the first code is the reference level and the
// two others shift every item's intercept by their level effect.
TEST(CovariateRun, GroupCovariateLevelsFromAnyCoding) {
  vt_test::TempDir dir;
  Sim s(23u);
  const double delta[3] = {0.0, 0.6, -0.4};
  std::string data;
  for (int c = 0; c < 3000; ++c) {
    const int g = 1 + static_cast<int>(3.0 * s.unif());
    const double th = s.norm();
    for (int i = 0; i < 8; ++i) data += s.item(th - 0.5 + 0.15 * i + delta[g - 1]);
    data += fixed(g, 2, 0) + "\n";
  }
  const auto res = run(dir, data,
                       model("Group covariate", "DATA='c.dat';\nVARIABLES=9;\nCASES=3000;\nFORMAT=(8F1.0,F2.0);\n",
                             "GR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=2P;\nGC=ITEM9;\n"));
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("c.out"));
  for (int i = 0; i < 8; ++i) {
    const auto row = numbers_after(lst, "DIF FOCAL GROUP", "       " + std::to_string(i + 1) + "  ITEM" + std::to_string(i + 1));
    ASSERT_EQ(row.size(), 2u) << lst;
    EXPECT_NEAR(row[0], delta[1], 0.3) << "item " << i + 1;
    EXPECT_NEAR(row[1], delta[2], 0.3) << "item " << i + 1;
  }
}

// A group covariate's levels are its distinct codes whatever their values: the
// same cases coded 1, 2, 3 or with the top level 8 or 9 (the response codes the
// items leave out), or 2, 3, 4, or 7, 8, 9, give one model (two level effects of
// each of the 6 items beside their 12 parameters) and one maximum. A level 8 or
// 9 was once dropped from the count while the likelihood still ranked it.
TEST(CovariateRun, GroupCovariateCodesAreLevelsWhateverTheirValues) {
  Sim s(31u);
  std::vector<int> level;
  std::string answers;
  for (int c = 0; c < 300; ++c) {
    const int g = static_cast<int>(3.0 * s.unif());
    const double th = s.norm() + 0.5 * g;
    for (int i = 0; i < 6; ++i) answers += s.item(th - 0.6 + 0.25 * i);
    level.push_back(g);
  }
  const int codings[][3] = {{1, 2, 3}, {1, 2, 8}, {1, 2, 9}, {2, 3, 4}, {7, 8, 9}};
  double first = NAN;
  for (const auto& code : codings) {
    SCOPED_TRACE(std::to_string(code[0]) + "," + std::to_string(code[1]) + "," + std::to_string(code[2]));
    std::string data;
    for (std::size_t c = 0; c < level.size(); ++c)
      data += answers.substr(6 * c, 6) + fixed(code[level[c]], 2, 0) + "\n";
    vt_test::TempDir dir;
    const auto res = run(dir, data,
                         model("Group covariate codes", "DATA='c.dat';\nVARIABLES=7;\nCASES=300;\nFORMAT=(6F1.0,F2.0);\n",
                               "BINARY=ITEM1-ITEM6;\nPA=2P;\nGC=ITEM7;\n"));
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    const auto npar = numbers_after(lst, "", " NUMBER OF FREE PARAMETERS");
    const auto m2ll = numbers_after(lst, "", "  -2 LOG LIKELIHOOD FUNCTION");
    ASSERT_EQ(npar.size(), 1u) << lst;
    ASSERT_EQ(m2ll.size(), 1u) << lst;
    EXPECT_EQ(npar[0], 24.0);
    if (std::isnan(first)) first = m2ll[0];
    EXPECT_NEAR(m2ll[0], first, 2e-3);
  }
}

// Two groups (codes 1 and 2 interleaved, group 2's trait 0.5 higher) with a
// subject covariate adding 0.5 v to every slope: the cases reach their groups'
// blocks, and the whole-vector optimiser, UNCMIN and PSQP reach one maximum,
// which recovers the effect.
TEST(CovariateRun, TwoGroupsWithASubjectCovariate) {
  vt_test::TempDir dir;
  Sim s(41u);
  std::string data;
  for (int c = 0; c < 1600; ++c) {
    const int g = 1 + c % 2;
    const double v = std::round((2.0 * s.unif() - 1.0) * 1000.0) / 1000.0, th = s.norm() + (g == 2 ? 0.5 : 0.0);
    for (int i = 0; i < 8; ++i) data += s.item((1.0 + 0.5 * v) * th - 0.6 + 0.15 * i);
    data += fixed(v, 7, 3) + std::to_string(g) + "\n";
  }
  double m2ll[3] = {0.0, 0.0, 0.0};
  const char* opt[3] = {"1", "3", "7"};
  for (int k = 0; k < 3; ++k) {
    const auto res = run(dir, data,
                         model("Two groups, subject covariate",
                               "DATA='c.dat';\nVARIABLES=10;\nCASES=1600;\nFORMAT=(8F1.0,F7.3,F1.0);\nGROUP=ITEM10;\n",
                               "GR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "OPT=" + std::string(opt[k]) + ";\n"));
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    EXPECT_NE(lst.find("   GROUP  1: N=     800"), std::string::npos) << lst;
    EXPECT_NE(lst.find("   GROUP  2: N=     800"), std::string::npos) << lst;
    const auto ll = numbers_after(lst, "", "  -2 LOG LIKELIHOOD FUNCTION");
    ASSERT_EQ(ll.size(), 1u) << lst;
    m2ll[k] = ll[0];
    const auto gamma = numbers_after(lst, "", "       9  ITEM9     COVAR.");
    ASSERT_EQ(gamma.size(), 1u) << lst;
    EXPECT_NEAR(gamma[0], 0.5, 0.2) << "optimizer " << opt[k];
  }
  EXPECT_NEAR(m2ll[1], m2ll[0], 0.01);
  EXPECT_NEAR(m2ll[2], m2ll[0], 0.01);
}

// Two levels with 50 clusters of 30 cases: theta = u + 0.8 x + e with var(u) =
// 0.5. In the random-intercept model (x left out: x varies within the clusters,
// so its 0.21 goes to the level-1 side, not to the clusters) the free
// random-effect value is var(u) itself (standard error about 0.1). The level-1
// covariate x with a fixed coefficient (no random effect of its own) estimates
// with a finite likelihood and recovers the effect of x.
TEST(CovariateRun, TwoLevelRandomInterceptAndAFixedLevelOneCoefficient) {
  vt_test::TempDir dir;
  Sim s(24u);
  std::string data;
  for (int k = 0; k < 50; ++k) {
    const double u = std::sqrt(0.5) * s.norm();
    for (int c = 0; c < 30; ++c) {
      const double x = std::round((2.0 * s.unif() - 1.0) * 100.0) / 100.0, th = u + 0.8 * x + s.norm();
      for (int i = 0; i < 8; ++i) data += s.item(th + 0.5 - 0.15 * i);
      data += fixed(k + 1, 4, 0) + fixed(x, 6, 2) + "\n";
    }
  }
  const std::string setup_section = "DATA='c.dat';\nVARIABLES=10;\nCASES=1500;\nFORMAT=(8F1.0,F4.0,F6.2);\nGR=ITEM9;\n";
  // Rasch items: with free slopes only a*sqrt(var theta) would be identified.
  const std::string items = "GR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RASCH;\n";
  auto u0 = [](const std::string& lst) {
    const auto v = numbers_after(lst, "MULTILEVEL MODEL ESTIMATIONS", "           U0");
    return v.empty() ? -1.0 : v[0];
  };
  {
    const auto res = run(dir, data, model("Random intercept", setup_section, items + "TH=B0;\nB0=G00+U0;\n", "Q=(4,11);\n"));
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    EXPECT_NEAR(u0(lst), 0.5, 0.15) << lst;
  }
  {
    const auto res = run(dir, data,
                         model("Level-1 covariate", setup_section, items + "TH=B0+B1*ITEM10;\nB0=G00+U0;\nB1=G10;\n", "Q=(4,9);\n"));
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(res.out.find("NaN"), std::string::npos) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    const auto ll = numbers_after(lst, "", "  -2 LOG LIKELIHOOD FUNCTION");
    ASSERT_EQ(ll.size(), 1u) << lst;
    EXPECT_TRUE(std::isfinite(ll[0]));
    const auto b1 = numbers_after(lst, "MULTILEVEL MODEL ESTIMATIONS", "    L2:    B1");
    ASSERT_EQ(b1.size(), 1u) << lst;
    EXPECT_NEAR(b1[0], 0.8, 0.3) << lst;
    EXPECT_GT(u0(lst), 0.0);
  }
}

}  // namespace
