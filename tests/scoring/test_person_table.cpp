// The full EAP run: person table, RMSE line, item mean squares, score file and
// theta data file, compared with values worked out in the test from the 2PL
// formulas (posterior sums over the nodes, closed-form information and mean
// squares) and printed with C formatting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/units.h"
#include "scoring/eap.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

std::string cfmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string ifmt(const char* f, long long v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Binary 2PL items of D dimensions (slopes a[i][d]) in NG groups.
struct ScoreRun : PersonRows {
  vt_test::TempDir dir;
  Model m;
  std::vector<std::vector<double>> a;
  std::vector<double> b;

  ScoreRun(const std::vector<std::vector<double>>& a_, const std::vector<double>& b_, int D, int NG = 1)
      : m(std::vector<int>(b_.size(), 12), std::vector<int>(b_.size(), 2), D, NG), a(a_), b(b_) {
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= m.NI; ++i) {
        m.free(i, m.b(2), b[i - 1], g);
        for (int d = 1; d <= D; ++d) m.free(i, m.a(d), a[i - 1][d - 1], g);
      }
    m.finish();
    m.opt.model_file = dir.file("model.txt");
    m.opt.person_table = true;
    m.opt.write_scores = true;
    m.opt.parfile.clear();
  }
  long double P1(int i, const double* th) const {
    long double z = -b[i - 1];
    for (int d = 0; d < m.D; ++d) z += a[i - 1][d] * th[d];
    return bin_upper(z);
  }
  probfn prob() const {
    return [this](int i, int, const double* th, int y) { return floor3(y == 1 ? P1(i, th) : 1 - P1(i, th)); };
  }
  // Runs the scorer; returns the listing lines. *stopped, when given, tells
  // whether the scorer ended with a fatal stop.
  std::vector<std::string> run(int mode, colmat<double>& est, colmat<double>& se, bool* stopped = nullptr) {
    return score(m, dir.file("out.lst"), [&](caseview cases) {
      try {
        apabili(m.md, m.ps, m.opt, m.x.data(), est, se, cases, m.ivar.data(), m.labels.data(), mode);
      } catch (const StageStop&) {
        if (stopped == nullptr) throw;
        *stopped = true;
      }
    });
  }
};

// Everything a person row and its files should show, worked out independently.
struct Expect {
  double th[2], se[2], obs, exp, rho, infit, outfit;
  int tried;
};

std::vector<Expect> expected(const ScoreRun& r, std::vector<double>& itemB, std::vector<double>& itemA) {
  const int NI = r.m.NI, D = r.m.D;
  std::vector<Expect> out;
  std::vector<double> sb(NI, 0.0), sr(NI, 0.0), sw(NI, 0.0);
  std::vector<int> cnt(NI, 0);
  for (std::size_t c = 0; c < r.persons.size(); ++c) {
    const auto& row = r.persons[c];
    std::vector<int> y;
    for (int i = 0; i < NI; ++i) y.push_back(row[i] == 999 ? -1 : row[i]);
    const int g = r.pgroup[c];
    const double mu = g == 1 ? 0.0 : 0.5, sd = g == 1 ? 1.0 : 1.3;
    const auto ref = direct(r.m, r.prob(), y, g, mu, sd, D);
    Expect e{};
    for (int d = 0; d < D; ++d) {
      e.th[d] = static_cast<double>(ref[d]);
      e.se[d] = static_cast<double>(ref[D + d]);
    }
    double I = 0.0, r2 = 0.0, r2w = 0.0, wsum = 0.0;
    int terms = 0;
    for (int i = 1; i <= NI; ++i) {
      if (y[i - 1] < 0) continue;
      const double p = static_cast<double>(r.P1(i, e.th)), a1 = r.a[i - 1][0];
      e.obs += y[i - 1];
      e.exp += p;
      ++e.tried;
      I += a1 * a1 * p * (1 - p);
      ++terms;
      // The weight is the model variance of the response, whatever the slope.
      const double R2 = (y[i - 1] - p) * (y[i - 1] - p), W = p * (1 - p);
      r2 += R2;
      r2w += R2 / W;
      wsum += W;
      sb[i - 1] += R2 / W;
      sr[i - 1] += R2;
      sw[i - 1] += W;
      ++cnt[i - 1];
    }
    // The share of the trait's variance in the estimate's: the variance of the
    // person's own group.
    e.rho = I * sd * sd / (I * sd * sd + 1);
    e.infit = r2 / wsum;
    e.outfit = r2w / terms;
    out.push_back(e);
  }
  for (int i = 0; i < NI; ++i) {
    itemB.push_back(sb[i] / cnt[i]);
    itemA.push_back(sr[i] / sw[i]);
  }
  return out;
}

std::string row_line(int c, const Expect& e, int D) {
  std::string s = "     " + ifmt("%8lld", c) + ifmt("%8lld", e.tried) + ifmt("%8lld", static_cast<long long>(e.obs)) +
                  cfmt("%8.2f", e.obs / e.tried) + cfmt("%12.3f", e.exp);
  for (int d = 0; d < D; ++d) s += cfmt("%12.3f", e.th[d]) + cfmt("%12.3f", e.se[d]);
  return s + cfmt("%12.3f", e.rho) + cfmt("%12.3f", e.infit) + cfmt("%12.3f", e.outfit);
}

std::size_t find_line(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == text) return k;
  return lines.size();
}

const std::string LEFT = "      SUBJECT   TRIED  SCORES PERCENT EXP. SCORES  ";

TEST(PersonTable, OneTraitGolden) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
  r.group({{1, 0, 1}, {0, 0, 0}, {1, 1, 1}, {1, 0, 1}, {1, 999, 0}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "PARA FILE=");
  std::size_t k = find_line(lines, std::string(54, ' ') + "EAP");
  ASSERT_LT(k, lines.size());
  ASSERT_GE(k, 2u);
  EXPECT_EQ(lines[k - 1], "");
  EXPECT_EQ(lines[k - 2], "");
  std::vector<std::string> want = {
      LEFT + "TRAIT EST.        S.E. RELIABILITY    P. INFIT   P. OUTFIT"};
  double sse = 0.0;
  for (std::size_t c = 0; c < ex.size(); ++c) {
    want.push_back(row_line(static_cast<int>(c) + 1, ex[c], 1));
    sse += (ex[c].obs - ex[c].exp) * (ex[c].obs - ex[c].exp);
  }
  const std::vector<std::string> tail{"", "", "     ROOT MEAN SQUARED ERRORS IS " + cfmt("%12.3f", std::sqrt(sse / 5)),
                           "     PERSON INFIT AND OUTFIT STATISTICS ARE MEAN-SQUARE.",
                           "     OUTFIT = MEAN OF (Y - E)**2 / W; INFIT = SUM OF (Y - E)**2 / SUM OF W; E AND W ARE THE"
                           " EXPECTED ITEM SCORE",
                           "     AND ITS MODEL VARIANCE AT THE TRAIT ESTIMATE. UNDER THE MODEL BOTH ARE ABOUT 1.", "",
                           "     MEAN-SQUARE ITEM INFIT & OUTFIT", "",
                           std::string(9, ' ') + "    ITEM1       ITEM2       ITEM3   ",
                           "  OUTFIT " + cfmt("%12.3f", B[0]) + cfmt("%12.3f", B[1]) + cfmt("%12.3f", B[2]),
                           "  INFIT  " + cfmt("%12.3f", A[0]) + cfmt("%12.3f", A[1]) + cfmt("%12.3f", A[2]),
                           "", "  Latent Trait Estimates are written in " + r.dir.file("model_theta.dat"),
                           "  The R script to plot scores is in     " + r.dir.file("model_theta.r")};
  want.insert(want.end(), tail.begin(), tail.end());
  const std::vector<std::string> got(lines.begin() + static_cast<long>(k) + 1, lines.end());
  EXPECT_EQ(got, want);

  // Score file: 40 bytes a person, the row's values.
  const std::string sf = vt_test::slurp(r.dir.file("SCORE2KWF.TMP"));
  ASSERT_EQ(sf.size(), 40u * ex.size());
  for (std::size_t c = 0; c < ex.size(); ++c) {
    double v[5];
    std::memcpy(v, sf.data() + 40 * c, 40);
    EXPECT_EQ(v[0], ex[c].obs);
    EXPECT_NEAR(v[1], ex[c].exp, 1e-12);
    EXPECT_NEAR(v[2], ex[c].th[0], 1e-12);
    EXPECT_NEAR(v[3], ex[c].se[0], 1e-10);
    EXPECT_NEAR(v[4], ex[c].rho, 1e-10);
  }
  // Theta data file: header and one row per person.
  const auto td = vt_test::lines_of(vt_test::slurp(r.dir.file("model_theta.dat")));
  ASSERT_EQ(td.size(), ex.size() + 1);
  EXPECT_EQ(td[0], "R_SCORES\tE_SCORES\tTHETA\tSTDERR");
  for (std::size_t c = 0; c < ex.size(); ++c)
    EXPECT_EQ(td[c + 1], ifmt("%5lld", static_cast<long long>(ex[c].obs)) + "\t" + cfmt("%10.5f", ex[c].exp) +
                             "\t" + cfmt("%10.5f", ex[c].th[0]) + "\t" + cfmt("%10.5f", ex[c].se[0]));
  EXPECT_TRUE(vt_test::exists(r.dir.file("model_theta.r")));
}

TEST(PersonTable, TwoTraitsGolden) {
  ScoreRun r({{1.1, 0.0}, {0.0, 0.9}, {0.7, 0.6}, {0.5, 1.2}}, {0.2, -0.4, 0.1, 0.6}, 2);
  r.m.grid(11, 4.0);
  r.m.opt.write_scores = false;
  r.group({{1, 0, 1, 1}, {0, 1, 0, 0}, {1, 0, 1, 1}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);
  std::size_t k = find_line(lines, std::string(54, ' ') + "EAP");
  ASSERT_LT(k + 4, lines.size());
  EXPECT_EQ(lines[k + 1], "     " + LEFT.substr(5) +
                              "TRAIT EST1       S.E.1  TRAIT EST2       S.E.2   RELIABILITY    P. INFIT   P. OUTFIT");
  for (std::size_t c = 0; c < ex.size(); ++c) EXPECT_EQ(lines[k + 2 + c], row_line(static_cast<int>(c) + 1, ex[c], 2));
  // Persons 1 and 3 share a pattern: the same row apart from SUBJECT.
  EXPECT_EQ(lines[k + 2].substr(13), lines[k + 4].substr(13));
  EXPECT_FALSE(vt_test::exists(r.dir.file("SCORE2KWF.TMP")));
}

TEST(PersonTable, TwoGroupsUseTheirOwnPatternsAndHeadings) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1, 2);
  r.m.group_scale(2, 0.5, 1.3);
  r.m.finish();
  r.m.opt.person_table = true;
  r.group({{1, 0, 1}, {0, 0, 0}}, 1);
  r.group({{0, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 2);
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);
  const std::size_t g1 = find_line(lines, "      GROUP: 1" + std::string(41, ' ') + "EAP");
  const std::size_t g2 = find_line(lines, "      GROUP: 2" + std::string(41, ' ') + "EAP");
  ASSERT_LT(g1, g2);
  ASSERT_LT(g2 + 4, lines.size());
  EXPECT_EQ(lines[g1 + 2], row_line(1, ex[0], 1));
  EXPECT_EQ(lines[g1 + 3], row_line(2, ex[1], 1));
  for (int c = 3; c <= 5; ++c) EXPECT_EQ(lines[g2 + c - 1], row_line(c, ex[c - 1], 1)) << c;
  // Person 2 (group 1) and persons 3 and 5 (group 2) answer alike but are scored on their own scales.
  EXPECT_GT(std::abs(ex[1].th[0] - ex[2].th[0]), 0.05);
}

// With a grouping variable the persons of the two groups may alternate in the
// data: each person is found in its own group by the group code of column NI+2
// and keeps its data-order number as SUBJECT.
TEST(PersonTable, InterleavedGroupsFollowTheGroupCodes) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1, 2);
  r.m.group_scale(2, 0.5, 1.3);
  r.m.finish();
  r.group({{1, 0, 1}, {0, 0, 0}}, 1);
  r.group({{1, 1, 0}, {0, 0, 1}, {1, 1, 0}}, 2);
  r.m.opt.group_codes = {7, 9};
  // Data order: g2, g1, g2, g1, g2; a group-code column after the pattern number.
  const std::vector<std::size_t> order{2, 0, 3, 1, 4};
  std::vector<std::vector<int32_t>> persons;
  std::vector<int> pgroup;
  for (std::size_t k : order) {
    auto row = r.persons[k];
    row.push_back(r.pgroup[k] == 1 ? 7 : 9);
    persons.push_back(row);
    pgroup.push_back(r.pgroup[k]);
  }
  r.persons = persons;
  r.pgroup = pgroup;
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);
  const std::size_t g1 = find_line(lines, "      GROUP: 1" + std::string(41, ' ') + "EAP");
  const std::size_t g2 = find_line(lines, "      GROUP: 2" + std::string(41, ' ') + "EAP");
  ASSERT_LT(g1, g2);
  ASSERT_LT(g2 + 4, lines.size());
  EXPECT_EQ(lines[g1 + 2], row_line(2, ex[1], 1));
  EXPECT_EQ(lines[g1 + 3], row_line(4, ex[3], 1));
  EXPECT_EQ(lines[g2 + 2], row_line(1, ex[0], 1));
  EXPECT_EQ(lines[g2 + 3], row_line(3, ex[2], 1));
  EXPECT_EQ(lines[g2 + 4], row_line(5, ex[4], 1));
  // The score file holds the persons group after group.
  const std::string sf = vt_test::slurp(r.dir.file("SCORE2KWF.TMP"));
  ASSERT_EQ(sf.size(), 5u * 40u);
  double rec[5];
  std::memcpy(rec, sf.data() + 40, sizeof rec);  // second record: person 4 (group 1)
  EXPECT_EQ(rec[0], ex[3].obs);
  EXPECT_NEAR(rec[2], ex[3].th[0], 1e-12);
}

TEST(PersonTable, ComputeOnlyWritesNothingElse) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
  r.group({{1, 0, 1}, {0, 0, 0}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(1, est, se);
  EXPECT_EQ(lines, std::vector<std::string>{"PARA FILE="});
  EXPECT_FALSE(vt_test::exists(r.dir.file("SCORE2KWF.TMP")));
  EXPECT_FALSE(vt_test::exists(r.dir.file("model_theta.dat")));
  EXPECT_FALSE(vt_test::exists(r.dir.file("model_theta.r")));
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);
  EXPECT_NEAR(est(2, 1), ex[1].th[0], 1e-12);
  EXPECT_NEAR(se(1, 1), ex[0].se[0], 1e-10);
}

TEST(PersonTable, WithoutPersonTableSwitch) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
  r.m.opt.person_table = false;
  r.group({{1, 0, 1}, {0, 0, 0}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  EXPECT_EQ(find_line(lines, std::string(54, ' ') + "EAP"), lines.size());
  EXPECT_LT(find_line(lines, "      SUMMARY STATISTICS FOR LATENT TRAIT(S)"), lines.size());
  EXPECT_LT(find_line(lines, "     MEAN-SQUARE ITEM INFIT & OUTFIT"), lines.size());
  bool rmse = false;
  for (const auto& l : lines) rmse = rmse || l.rfind("     ROOT MEAN SQUARED ERRORS IS ", 0) == 0;
  EXPECT_TRUE(rmse);
  // The score file still gets every person.
  EXPECT_EQ(vt_test::slurp(r.dir.file("SCORE2KWF.TMP")).size(), 80u);
}

TEST(PersonTable, StandardisedItemValuesAtDebugLevel9) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
  r.m.md.debug = 9;
  r.group({{1, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(2, est, se);
  std::vector<double> B, A;
  const auto ex = expected(r, B, A);
  // Binary items: M4 / V^2 = (1 - 3V) / V and M4 - V^2 = V (1 - 4V).
  std::string outfit = "  OUTFIT ", infit = "  INFIT  ";
  for (int i = 1; i <= 3; ++i) {
    double qb = 0, qa = 0, s2 = 0;
    for (const auto& e : ex) {
      const double p = static_cast<double>(r.P1(i, e.th)), V = p * (1 - p);
      qb += (1 - 3 * V) / V;
      qa += V * (1 - 4 * V);
      s2 += V * V;
    }
    qb = std::sqrt(qb / 16 - 0.25);
    qa = std::sqrt(qa / s2);
    auto zt = [](double v, double q) { return (std::pow(v, 0.33329999446868896) - 1) * (3 / q) + q / 3; };
    outfit += cfmt("%12.3f", zt(B[i - 1], qb));
    infit += cfmt("%12.3f", zt(A[i - 1], qa));
  }
  const std::size_t k = find_line(lines, "     STANDARDIZED ITEM INFIT & OUTFIT");
  ASSERT_LT(k + 4, lines.size());
  EXPECT_EQ(lines[k + 3], outfit);
  EXPECT_EQ(lines[k + 4], infit);
}

}  // namespace

TEST(PersonTable, ScoreFileThatCannotBeWrittenIsRemovedAndNamed) {
  ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
  r.group({{1, 0, 1}, {0, 0, 0}, {1, 1, 1}}, 1);
  colmat<double> est, se;
  // The score file's writes fail past its first person (40 bytes), as on a full disk.
  ufail_writes(r.dir.file("SCORE2KWF.TMP"), 40);
  bool stopped = false;
  const auto lines = r.run(2, est, se, &stopped);
  ufail_writes("", 0);
  uforget_failure();
  EXPECT_TRUE(stopped);  // the run stops on it
  EXPECT_FALSE(vt_test::exists(r.dir.file("SCORE2KWF.TMP")));
  bool named = false;
  for (const auto& l : lines)
    named = named || l.find(" *** ERROR *** THE FILE " + r.dir.file("SCORE2KWF.TMP") + " COULD NOT BE WRITTEN (") == 0;
  EXPECT_TRUE(named);
  // The person table itself is complete.
  bool rmse = false;
  for (const auto& l : lines) rmse = rmse || l.rfind("     ROOT MEAN SQUARED ERRORS IS", 0) == 0;
  EXPECT_TRUE(rmse);
}

namespace {

// Figures of the person table that its F12.3 fields cannot show in fixed
// form (too large: the exponent form of the field) or that are not numbers are
// counted in a note under the table; a table whose figures all fit has no note.
TEST(PersonTable, FiguresTheFieldsCannotShowAreNamed) {
  const struct {
    double infit, outfit;
    int shown_as_stars;
  } cases[] = {{1.0, 1.0, 0}, {1.0, 1e9, 2}, {std::nan(""), 1.0, 2}};
  for (const auto& c : cases) {
    ScoreRun r({{1.2}, {0.8}, {1.5}}, {-0.3, 0.4, 0.9}, 1);
    r.m.opt.write_scores = false;
    r.group({{1, 0, 1}, {0, 0, 0}}, 1);
    const auto lines = r.score(r.m, r.dir.file("out.lst"), [&](caseview cases) {
      const IrtModel& md = r.m.md;
      const personmap pm = person_patterns(cases, r.m.ps.IY.rows, case_groups(md, r.m.opt));
      colmat<double> est, se;
      est.resize(r.m.ps.IY.rows, 1);
      se.resize(r.m.ps.IY.rows, 1);
      std::vector<double> OBS(static_cast<std::size_t>(r.m.ps.IY.rows), 1.0), EXP = OBS;
      persontable(md, r.m.opt, "EAP", 54, pm, r.m.ps.IY, est, se, OBS, EXP,
                  [&](int, int, int) { return personrow{0.5, c.infit, c.outfit}; });
    });
    int stars = 0;
    bool note = false;
    for (const auto& l : lines) {
      if (l.rfind("     ", 0) == 0 && (l.find("1.000000E+09") != std::string::npos || l.find("NaN") != std::string::npos))
        stars += 1;
      note = note || l == " *** NOTE *** " + std::to_string(c.shown_as_stars) +
                              " FIGURE(S) OF THE PERSON TABLE ARE TOO LARGE FOR THEIR FIELDS (EXPONENT FORM) OR NOT NUMBERS"
                              " (NaN):";
    }
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_EQ(stars, c.shown_as_stars) << c.infit << " " << c.outfit << "\n" << all;  // one per person row
    EXPECT_EQ(note, c.shown_as_stars > 0) << c.infit << " " << c.outfit;
  }
}

}  // namespace
