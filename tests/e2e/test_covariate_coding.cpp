// A person (SC=) or item (IC=) covariate recoded, plus 5, plus 50 or times
// 1000, is the same model: every gradient optimiser (and the EM, where it
// estimates the effects) says CONVERGED at the same -2 log L, with the
// estimates those of the recoded covariate. The values are R's maxima of the
// same likelihood in each coding (tests/fixtures/covariate_coding/
// covariate_coding_ref.R), which needs no recoding of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Coding {
  const char* name;
  double shift, mult;  // the covariate as coded: shift + mult v
};
const Coding CODINGS[] = {{"p0", 0.0, 1.0}, {"p5", 5.0, 1.0}, {"p50", 50.0, 1.0}, {"x1000", 0.0, 1000.0}};

// A figure of the listing: the number-th number (0-based) on the line that
// starts with head, after the line holding "LOGISTIC METRIC", carried back to
// the covariate as drawn and held against R's value there (R's maxima in the
// other codings are those values moved: see the script). An effect is
// multiplied by the coding's factor; a parameter that absorbs the effect's
// mean (a slope for SC=, an intercept for IC=) gets shift times the effect
// (of the line with effect_head, number effect_number) added back.
struct Figure {
  enum Role { plain, effect, absorber } role;
  const char* head;
  int number;
  double r0;  // R's value with the covariate as drawn
  double tol;
  const char* effect_head = nullptr;
  int effect_number = 0;
};

struct CodedRun {
  int coding;  // index into CODINGS
  int opt;
};

struct Case {
  const char* name;
  const char* data;      // a file of examples/ or of tests/fixtures/covariate_coding/
  int items;             // the columns before the covariate (items and a group code), one each
  const char* item_format;
  int vars, cases;
  const char* setup_lines;      // further SPECIFICATION lines
  const char* model;     // MODEL lines before ESTIMATION=MML;
  const char* sections;  // sections after MODEL
  double m2ll;           // R's maximum, the same in every coding
  std::vector<Figure> figures;
  std::vector<CodedRun> runs;
};

constexpr const char* COV9 = "       9  ITEM9     COVAR.";
constexpr const char* ITEM1 = "       1  ITEM1";
constexpr const char* ITEM2 = "       2  ITEM2";
constexpr const char* ITEM8 = "       8  ITEM8";

// The EM stops by its own criterion (a change of 0.001 per cycle): its estimates within this many times the tolerances.
constexpr double EM_TOL = 5.0;

const Case CASES[] = {
    // examples/covariate.dat, gamma on every slope: item 1's slope loses shift times gamma.
    {"sc_example", "covariate.dat", 8, "8F1.0", 9, 1500, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n", "",
     15055.5134,
     {{Figure::effect, COV9, 0, 0.553371, 1e-3},
      {Figure::absorber, ITEM1, 1, 1.0538, 3e-3, COV9, 0},
      {Figure::plain, ITEM1, 0, -1.0451, 3e-3}},
     {{0, 1}, {1, 1}, {2, 1}, {2, 3}, {2, 7}, {3, 1}, {3, 3}, {3, 7}}},
    // The same data with each item's own effect beta_j on its intercept B_j.
    {"ic_example", "covariate.dat", 8, "8F1.0", 9, 1500, "", "BINARY=ITEM1-ITEM8;\nPA=2P;\nIC=ITEM9;\n", "",
     15232.9629,
     {{Figure::effect, ITEM1, 3, 0.0385097, 1e-3},
      {Figure::effect, ITEM8, 3, -0.132448, 1e-3},
      {Figure::absorber, ITEM1, 0, -1.0711, 3e-3, ITEM1, 3},
      {Figure::absorber, ITEM8, 0, 0.6105, 3e-3, ITEM8, 3},
      {Figure::plain, ITEM1, 1, 1.0940, 3e-3}},
     {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {2, 7}, {3, 1}, {3, 3}, {3, 7}}},
    // Six graded items of four categories with an item covariate (graded_ic.dat): item 1's and 2's effects,
    // item 1's first intercept and slope.
    {"graded_ic", "graded_ic.dat", 6, "6F1.0", 7, 1200, "", "GRADED=ITEM1-ITEM6;\nIC=ITEM7;\n", "", 16881.7980,
     {{Figure::effect, ITEM1, 5, 0.605035, 1e-3},
      {Figure::effect, ITEM2, 5, -0.688213, 1e-3},
      {Figure::absorber, ITEM1, 0, 2.4537, 3e-3, ITEM1, 5},
      {Figure::plain, ITEM1, 3, 1.0695, 3e-3}},
     {{2, 1}, {2, 3}, {3, 7}}},
    // Two groups (twogroup_sc.dat: five items equal across the groups, gamma on every slope, group 2's mean and
    // s.d. free; R: 0.3812 and 1.2746 in every coding): gamma and item 1's slope in group 1's table.
    {"twogroup_sc", "twogroup_sc.dat", 6, "6F1.0", 7, 1200, "GROUP=ITEM6;\n", "BINARY=ITEM1-ITEM5;\nPA=2P;\nSC=ITEM7;\n",
     "/CONSTRAINTS\nG1$1-5A1=G2$1-5A1;\nG1$1-5B1=G2$1-5B1;\n", 7614.1933,
     {{Figure::effect, "       7  ITEM7     COVAR.", 0, 0.526334, 1e-3},
      {Figure::absorber, ITEM1, 1, 1.1991, 3e-3, "       7  ITEM7     COVAR.", 0}},
     {{2, 1}, {2, 7}, {3, 3}}},
};

std::string recoded(const std::string& data, int items, const Coding& c) {
  std::string out;
  for (const std::string& l : vt_test::lines_of(data)) {
    if (l.size() <= static_cast<std::size_t>(items)) continue;
    const double v = std::stod(l.substr(static_cast<std::size_t>(items)));
    char b[32];
    std::snprintf(b, sizeof b, "%12.3f", c.shift + c.mult * v);
    out += l.substr(0, static_cast<std::size_t>(items)) + b + "\n";
  }
  return out;
}

// The numbers on the line that starts with head after the line holding "LOGISTIC METRIC".
std::vector<double> numbers_on(const std::string& lst, const std::string& head) {
  return vt_test::numbers_on_line(lst, head, lst.find("LOGISTIC METRIC"));
}

double listed_m2ll(const std::string& lst) {
  const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
  const auto at = lst.find(key);
  return at == std::string::npos ? NAN : std::strtod(lst.c_str() + at + key.size(), nullptr);
}

class PersonCovariateCoding : public testing::TestWithParam<int> {};

TEST_P(PersonCovariateCoding, SameMaximumAndEstimatesInEveryCoding) {
  const Case& c = CASES[GetParam()];
  const std::string own = vt_test::source_path(std::string("tests/fixtures/covariate_coding/") + c.data);
  const std::string data = vt_test::slurp(vt_test::exists(own) ? own : vt_test::source_path(std::string("examples/") + c.data));
  for (const CodedRun& run : c.runs) {
    const Coding& cd = CODINGS[run.coding];
    const int opt = run.opt;
    SCOPED_TRACE(std::string(c.name) + ", " + cd.name + ", OPT=" + std::to_string(opt));
    vt_test::TempDir dir;
    vt_test::spit(dir.file("c.dat"), recoded(data, c.items, cd));
    vt_test::spit(dir.file("c.inp"), std::string("/TITLE\ncoding\n/SPECIFICATION\nDATA='c.dat';\nVARIABLES=") +
                                         std::to_string(c.vars) + ";\nCASES=" + std::to_string(c.cases) +
                                         ";\nFORMAT=(" + c.item_format + ",F12.3);\n" + c.setup_lines + "/MODEL\n" +
                                         c.model + "ESTIMATION=MML;\n" + c.sections +
                                         "/TECHNICAL\nDIGITS=6;\nITERATIONS=1000;\nOPT=" + std::to_string(opt) +
                                         ";\n/END\n");
    const auto res = vt_test::run_veltrum({"IN=c.inp", "OUT=c.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    EXPECT_NEAR(listed_m2ll(lst), c.m2ll, 2e-3) << lst;
    auto figure = [&](const char* head, int number) {
      const std::vector<double> v = numbers_on(lst, head);
      EXPECT_GT(v.size(), static_cast<std::size_t>(number)) << head << "\n" << lst;
      return v.size() > static_cast<std::size_t>(number) ? v[static_cast<std::size_t>(number)] : NAN;
    };
    for (const Figure& f : c.figures) {
      double v = figure(f.head, f.number);
      if (f.role == Figure::effect) v *= cd.mult;
      if (f.role == Figure::absorber) v += cd.shift * figure(f.effect_head, f.effect_number);
      EXPECT_NEAR(v, f.r0, f.tol * (opt == 2 ? EM_TOL : 1.0)) << f.head << " #" << f.number;
    }
  }
}

// The standard errors of the subject covariate's model as coded and plus 50:
// gamma's is the same in both codings, item 1's slope's plus 50 is that of
// a_1 - 50 gamma; R's from the Hessian of each coding (covariate_coding_ref.R).
TEST(PersonCovariateErrors, CarriedToTheCoding) {
  const std::string data = vt_test::slurp(vt_test::source_path("examples/covariate.dat"));
  struct Want {
    int coding;
    double gamma, a1, b1;
  };
  for (const Want& w : {Want{0, 0.05020, 0.12552, 0.07323}, Want{2, 0.05016, 2.50722, 0.07323}}) {
    SCOPED_TRACE(CODINGS[w.coding].name);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("c.dat"), recoded(data, 8, CODINGS[w.coding]));
    vt_test::spit(dir.file("c.inp"), "/TITLE\ns.e.\n/SPECIFICATION\nDATA='c.dat';\nVARIABLES=9;\nCASES=1500;\n"
                                     "FORMAT=(8F1.0,F12.3);\n/MODEL\nBINARY=ITEM1-ITEM8;\nPA=2P;\nSC=ITEM9;\n"
                                     "ESTIMATION=MML;\n/TECHNICAL\nDIGITS=6;\nSE=YES;\n/END\n");
    const auto res = vt_test::run_veltrum({"IN=c.inp", "OUT=c.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    const std::vector<double> item = numbers_on(lst, "                    s.e.");
    ASSERT_EQ(item.size(), 2u) << lst;
    EXPECT_NEAR(item[0], w.b1, 1e-3);
    EXPECT_NEAR(item[1], w.a1, 5e-3 * w.a1);
    const auto at = lst.find(COV9, lst.find("LOGISTIC METRIC"));
    ASSERT_NE(at, std::string::npos) << lst;
    const std::string next = vt_test::lines_of(lst.substr(at))[1];
    EXPECT_NEAR(std::strtod(next.c_str(), nullptr), w.gamma, 5e-4) << next;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, PersonCovariateCoding, testing::Range(0, static_cast<int>(std::size(CASES))),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(CASES[i.param].name) + "_" + std::to_string(i.param);
                         });

}  // namespace
