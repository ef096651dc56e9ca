// Item parameter files, anchor lists, linking constants and the true-score
// thetas (against R's uniroot, tests/fixtures/equate_ref.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/equate.h"
#include "data/itempar_file.h"
#include "core/fstr.h"
#include "support/test_support.h"

namespace {

// The one rule of every item parameter file: a field is the number written,
// with or without a decimal point (a whole number as R's write.csv writes it
// is that number), from the first 12 characters of the field.
TEST(ItemparFile, NumbersAreReadAsWritten) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    bool no_point;
  };
  const Case cases[] = {
      {"0.5", true, 0.5, false},       {"5", true, 5.0, true},          {"12", true, 12.0, true},
      {" -0.25 ", true, -0.25, false}, {"-3", true, -3.0, true},        {"", true, 0.0, false},
      {"   ", true, 0.0, false},       {"1.5E-3", true, 1.5e-3, false}, {"1.5d1", true, 15.0, false},
      {"2.5-1", true, 0.25, false},    {"25E-2", true, 0.25, true},     {"+3.", true, 3.0, false},
      {"1", true, 1.0, true},          {"-2", true, -2.0, true},        {"0", true, 0.0, true},
      {"0.12345678901234", true, 0.123456789, false},  // first 12 characters
      {"123456789.0123456", true, 123456789.01, false},
      {"abc", false, 0.0, false},      {"1.2.3", false, 0.0, false},    {"1.5E", false, 0.0, false},
      {"-", false, 0.0, false},        {"1e999", false, 0.0, false},    {"1.0E9999999", false, 0.0, false},
  };
  for (const Case& c : cases) {
    double v = -1.0;
    bool no_point = !c.no_point;
    EXPECT_EQ(vt::itempar_number(c.text, v, &no_point), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-12 * std::max(1.0, std::abs(c.value))) << c.text;
      EXPECT_EQ(no_point, c.no_point) << c.text;
    }
  }
}

TEST(ItemparFile, HeaderSkippedItemLinesReadBlankLinesLeftOut) {
  vt_test::TempDir dir;
  const std::string f = dir.file("form.par");
  vt_test::spit(f, "anything at all\nI1,0.5,1.2\n\nI2,5,12,extra\n  Long label  , -1.25 ,  0.8\n");
  std::vector<vt::itempar_item> items;
  int32_t bad = -1;
  std::vector<int32_t> whole;
  ASSERT_EQ(vt::read_itempar(f, items, bad, &whole), vt::itempar_status::ok);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "I1");
  EXPECT_DOUBLE_EQ(items[0].beta, 0.5);
  EXPECT_DOUBLE_EQ(items[0].alpha, 1.2);
  EXPECT_DOUBLE_EQ(items[1].beta, 5.0);  // no decimal point: the number written, its line named
  EXPECT_DOUBLE_EQ(items[1].alpha, 12.0);
  EXPECT_EQ(whole, std::vector<int32_t>{4});
  EXPECT_EQ(items[2].label, "  Long label");
  EXPECT_DOUBLE_EQ(items[2].beta, -1.25);

  vt_test::spit(f, "");
  EXPECT_EQ(vt::read_itempar(f, items, bad), vt::itempar_status::ok);
  EXPECT_TRUE(items.empty());

  vt_test::spit(f, "h\nI1,0.5,1.2\nI2,0.x,1\n");
  EXPECT_EQ(vt::read_itempar(f, items, bad), vt::itempar_status::bad_number);
  EXPECT_EQ(bad, 3);

  EXPECT_EQ(vt::read_itempar(dir.file("none.par"), items, bad), vt::itempar_status::cannot_open);

  // What the equated files hold reads back.
  const std::string line = vt::itempar_line("I7     ", -0.123456789, 1.5);
  EXPECT_EQ(line, "I7, -0.12345679,  1.50000000");
}

std::vector<char> labels_of(const std::vector<std::string>& names) {
  std::vector<char> l(32 * names.size(), ' ');
  for (std::size_t k = 0; k < names.size(); ++k) std::copy(names[k].begin(), names[k].end(), l.begin() + 32 * k);
  return l;
}

TEST(EquateAnchors, ListsOfLabelsAndRanges) {
  std::vector<std::string> names;
  for (int k = 1; k <= 10; ++k) names.push_back("I" + std::to_string(k));
  const auto labels = labels_of(names);
  struct Case {
    const char* list;
    std::vector<int32_t> marked;
  };
  const Case cases[] = {
      {"I1-I5,I9;", {1, 2, 3, 4, 5, 9}},
      {"'I2','I10';", {2, 10}},
      {"I3X;", {}},                 // differs from every label
      {"I7-I5;", {5, 6, 7}},        // a range written downwards
      {"I4;I8", {4}},               // after the last ';' nothing counts
      {"I1,,I2;", {1, 2}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> flags(10, 0);
    vt::eqtlab(c.list, labels.data(), 10, flags.data());
    std::vector<int32_t> got;
    for (int k = 1; k <= 10; ++k) {
      if (flags[k - 1] == 0) continue;
      EXPECT_EQ(flags[k - 1], k);
      got.push_back(k);
    }
    EXPECT_EQ(got, c.marked) << c.list;
  }
}

vt::eq_form form(std::vector<double> a, std::vector<double> b, std::vector<double> c = {}) {
  vt::eq_form f;
  f.alpha = std::move(a);
  f.beta = std::move(b);
  f.c = c.empty() ? std::vector<double>(f.beta.size(), 0.0) : std::move(c);
  f.labels.assign(32 * f.beta.size(), ' ');
  return f;
}

TEST(EquateLinking, KnownTransformIsRecoveredByBothMethods) {
  const double A = 1.5, B = 0.3;
  const std::vector<double> ax = {0.8, 1.1, 1.4, 0.9, 1.2}, bx = {-1.2, -0.5, 0.0, 0.4, 1.0};
  std::vector<double> ay, by;
  for (std::size_t i = 0; i < ax.size(); ++i) {
    ay.push_back(ax[i] / A);
    by.push_back(A * bx[i] + B);
  }
  const auto x = form(ax, bx), y = form(ay, by);
  const std::vector<int32_t> all = {1, 2, 3, 4, 5};
  const auto sx = vt::anchor_statistics(x, all.data()), sy = vt::anchor_statistics(y, all.data());
  EXPECT_EQ(sx.n, 5);
  for (const auto& l : {vt::link_mean_mean(sx, sy), vt::link_mean_sigma(sx, sy)}) {
    EXPECT_NEAR(l.A, A, 1e-12);
    EXPECT_NEAR(l.B, B, 1e-12);
  }
  for (auto m : {vt::link_method::none, vt::link_method::mean_mean, vt::link_method::mean_sigma,
                 vt::link_method::linear}) {
    const auto l = vt::link_chosen(m, sx, sy);
    EXPECT_EQ(l.A, static_cast<double>(static_cast<float>(l.A))) << static_cast<int>(m);  // single precision
    EXPECT_EQ(l.B, static_cast<double>(static_cast<float>(l.B))) << static_cast<int>(m);
    EXPECT_NEAR(l.A, A, 1e-6);
    EXPECT_NEAR(l.B, B, 1e-6);
  }
  // Mean slopes 1.2 and 1.0 give A = 1.2 by mean/mean.
  const auto x2 = form({1.0, 1.4}, {0.0, 1.0}), y2 = form({0.9, 1.1}, {0.0, 1.0});
  const std::vector<int32_t> two = {1, 2};
  EXPECT_NEAR(vt::link_mean_mean(vt::anchor_statistics(x2, two.data()), vt::anchor_statistics(y2, two.data())).A,
              1.2, 1e-12);
  // Only flagged items count.
  const std::vector<int32_t> some = {1, 0, 3, 0, 0};
  const auto s3 = vt::anchor_statistics(x, some.data());
  EXPECT_EQ(s3.n, 2);
  EXPECT_NEAR(s3.mean_beta, -0.6, 1e-12);
  EXPECT_NEAR(s3.sd_beta, 0.6, 1e-12);
}

TEST(EquateTrueScore, ThetasAgreeWithAnIndependentRootFinder) {
  // Eight three-parameter items: sum of c = 1.45, so only score 1 (at or below
  // the sum) takes the lower bound; the score 8 takes the upper bound.
  const auto x = form({1.0, 1.5, 0.8, 2.0, 1.2, 0.7, 1.8, 1.1}, {-1.5, -0.8, -0.2, 0.0, 0.5, 0.9, 1.4, 2.0},
                      {0.2, 0.15, 0.25, 0.1, 0.2, 0.2, 0.15, 0.2});
  const double want[6] = {-2.33852513891615, -0.996617301490624, -0.216678645766123, 0.466541331833668,
                          1.21251395197217,  2.16996322443328};
  std::vector<double> th(9);
  vt::true_score_thetas(x, th.data());
  EXPECT_EQ(th[0], -9.0);
  EXPECT_EQ(th[1], -9.0);
  for (int k = 2; k <= 7; ++k) EXPECT_NEAR(th[k], want[k - 2], 1e-4) << k;
  EXPECT_EQ(th[8], 9.0);
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(vt::true_score_has_theta(x, k), k >= 2 && k <= 7) << k;
  // A score equal to the sum of the asymptotes is only approached.
  EXPECT_FALSE(vt::true_score_has_theta(form({1, 1, 1, 1}, {0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5}), 2));
  EXPECT_TRUE(vt::true_score_has_theta(form({1, 1, 1, 1}, {0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5}), 3));

  // Steep items far apart: Newton's method alone leaves the curves' range and
  // ends in NaN; the bracketed steps still find the roots.
  const auto s = form({4, 4, 4, 4}, {-3, -1, 1, 3});
  std::vector<double> ts(5);
  vt::true_score_thetas(s, ts.data());
  EXPECT_NEAR(ts[1], -2.00004348970198, 1e-4);  // two-parameter items: score 1 has its root
  EXPECT_NEAR(ts[2], 0.0, 1e-4);
  EXPECT_NEAR(ts[3], 2.00004348970198, 1e-4);
  EXPECT_EQ(ts[4], 9.0);

  // Two identical forms: A = 1, B = 0, and the Y true score at each theta is
  // the X true score it was found for.
  const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto st = vt::anchor_statistics(x, all.data());
  const auto l = vt::link_chosen(vt::link_method::mean_sigma, st, st);
  EXPECT_EQ(l.A, 1.0);
  EXPECT_EQ(l.B, 0.0);
  for (int k = 2; k <= 7; ++k) EXPECT_NEAR(vt::true_score(x, l.A * th[k] + l.B), k, 1e-5);

  // The response function and its derivative.
  double p, dp, p2, dp2;
  const double h = 1e-6;
  vt::eqtirf(1.3, 0.4, 0.2, 0.7, p, dp);
  EXPECT_NEAR(p, 0.2 + 0.8 / (1.0 + std::exp(-1.3 * 0.3)), 1e-15);
  vt::eqtirf(1.3, 0.4, 0.2, 0.7 + h, p2, dp2);
  double p1, dp1;
  vt::eqtirf(1.3, 0.4, 0.2, 0.7 - h, p1, dp1);
  EXPECT_NEAR(dp, (p2 - p1) / (2 * h), 1e-8);
}

}  // namespace
