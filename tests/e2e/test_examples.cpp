// Every example of examples/ runs as shipped, and its key figures agree with
// independent computations: maximum-likelihood fits of the same data in R
// (tests/fixtures/examples_ref.R, values frozen here), closed forms, the
// known values the data were drawn from (examples/make_data.R), and the
// likelihood recomputed here from each output file's printed parameters,
// which pins the sign convention of that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;
using vt_e2e::tokens;

// The data files each example reads (besides its model file).
struct Example {
  const char* stem;
  std::vector<const char*> inputs;
};
const std::vector<Example> EXAMPLES = {
    {"demo", {"demo.dat"}},           {"threepl", {"threepl.dat"}},   {"graded", {"graded.dat"}},
    {"gpc", {"gpc.dat"}},             {"twogroup", {"twogroup.dat"}}, {"twodim", {"twodim.dat"}},
    {"covariate", {"covariate.dat"}}, {"em", {"demo.dat"}},           {"adaptive", {"twodim.dat"}},
    {"scores_eap", {"demo.dat"}},     {"scores_ml", {"demo.dat"}},    {"scores_map", {"demo.dat"}},
    {"factor", {"factor.dat"}},       {"mcmc", {"ogive.dat"}},        {"mcem", {"graded.dat"}},
    {"dif", {"dif.dat"}},             {"dif_anchor", {"dif.dat"}},    {"classes", {"classes.dat"}},
    {"mokken", {"demo.dat"}},
    {"nominal", {"gpc.dat"}},         {"ratingscale", {"gpc.dat"}},   {"equate", {"formx.par", "formy.par"}},
    {"simulation", {}},               {"twolevel", {"twolevel.dat"}},
};

// One example run in a fresh folder, with the listing <stem>.out.
struct ExampleRun {
  vt_test::TempDir dir;
  vt_test::RunResult res;
  std::string listing;
  std::string stem_;
  // `extra` (sections) goes before the model file's /END: the example with
  // the settings the guide names beside a figure.
  explicit ExampleRun(const std::string& stem, const std::string& extra = "") : stem_(stem) {
    const Example* ex = nullptr;
    for (const auto& e : EXAMPLES)
      if (stem == e.stem) ex = &e;
    if (ex == nullptr) return;
    for (const std::string f : ex->inputs) copy(f);
    copy(stem + ".inp");
    if (!extra.empty()) {
      std::string text = vt_test::slurp(dir.file(stem + ".inp"));
      text.insert(text.rfind("/END"), extra);
      vt_test::spit(dir.file(stem + ".inp"), text);
    }
    // The listing's name differs from the model file's, so that the names of
    // the files made from either are told apart.
    res = vt_test::run_veltrum({"IN=" + stem + ".inp", "OUT=" + out(""), "LEN=20000000"}, dir.path());
    listing = file(out(""));
  }
  // The listing's name with the ending `ext` in place of its own.
  std::string out(const std::string& ext) const { return "run_" + stem_ + (ext.empty() ? ".lst" : ext); }
  void copy(const std::string& f) { vt_test::spit(dir.file(f), vt_test::slurp(vt_test::source_path("examples/" + f))); }
  std::string file(const std::string& name) const {
    return vt_test::exists(dir.file(name)) ? vt_test::slurp(dir.file(name)) : "";
  }
  bool has(const std::string& s) const { return listing.find(s) != NONE; }
};

// Each example runs once per test program; the tests read its files.
const ExampleRun& example(const std::string& stem, const std::string& extra = "") {
  static std::map<std::string, std::unique_ptr<ExampleRun>> runs;
  auto& r = runs[stem + "\n" + extra];
  if (!r) r = std::make_unique<ExampleRun>(stem, extra);
  return *r;
}

// The numbers on the first line that begins with `head` after the first
// occurrence of `after` (empty when there is none); words that are not
// numbers are skipped.
std::vector<double> numbers_at(const std::string& text, const std::string& head, const std::string& after = "") {
  const auto from = after.empty() ? 0 : text.find(after);
  if (from == NONE) return {};
  for (const auto& line : vt_test::lines_of(text.substr(from)))
    if (line.rfind(head, 0) == 0) {
      std::vector<double> v;
      for (const auto& t : tokens(line.substr(head.size()))) {
        char* end = nullptr;
        const double x = std::strtod(t.c_str(), &end);
        if (end != t.c_str() && (*end == '\0' || *end == '@')) v.push_back(x);
      }
      return v;
    }
  return {};
}

// The numbers of the lines that follow the line `head`, up to an empty line.
std::vector<double> numbers_below(const std::string& text, const std::string& head) {
  std::vector<double> v;
  bool in = false;
  for (auto line : vt_test::lines_of(text)) {
    if (!in) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      in = line == head;
      continue;
    }
    if (tokens(line).empty()) {
      if (!v.empty()) break;
      continue;
    }
    for (const auto& t : tokens(line)) v.push_back(std::stod(t));
  }
  return v;
}

bool is_number(const std::string& t) {
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return end != t.c_str() && *end == '\0';
}

// The main estimate table of the listing (after "... METRIC"): per item its
// estimates and, where printed, their standard errors.
struct Row {
  std::vector<double> est, se;
};
std::vector<Row> estimate_rows(const std::string& listing) {
  std::vector<Row> rows;
  const auto at = listing.find("METRIC-");
  if (at == NONE) return rows;
  bool started = false;
  for (const auto& line : vt_test::lines_of(listing.substr(at))) {
    const auto t = tokens(line);
    if (t.empty()) {
      if (started) break;
      continue;
    }
    if (vt_e2e::all_digits(t[0]) && t.size() > 3) {
      // Number, label (may be blank), type, then the estimates.
      started = true;
      rows.push_back({});
      for (std::size_t k = is_number(t[2]) || t[2] == "-" ? 2 : 3; k < t.size(); ++k)
        rows.back().est.push_back(t[k] == "-" ? 0.0 : std::stod(t[k]));
    } else if (t[0] == "s.e." && !rows.empty()) {
      // An estimate held on its bound has no error ("BOUND"): NaN.
      for (std::size_t k = 1; k < t.size(); ++k)
        rows.back().se.push_back(t[k] == "BOUND" ? std::nan("") : std::stod(t[k]));
    }
  }
  return rows;
}

// The responses of a data file, one digit a column, first `n` columns.
std::vector<std::vector<int>> responses(const std::string& file, int n) {
  std::vector<std::vector<int>> y;
  for (const auto& line : vt_test::lines_of(vt_test::slurp(vt_test::source_path("examples/" + file)))) {
    if (line.size() < static_cast<std::size_t>(n)) continue;
    std::vector<int> r;
    for (int j = 0; j < n; ++j) r.push_back(line[j] - '0');
    y.push_back(r);
  }
  return y;
}

// -2 log L over the default grid with every category probability floored at
// 0.001; prob(j, k, theta) is the probability that item j answers in the
// k-th category of the data (k = the code, or code - 1 for codes 1..m).
using Prob = std::function<double(std::size_t, int, double)>;
double m2ll(const std::vector<std::vector<int>>& y, const Prob& prob) {
  const vt_e2e::Grid g;
  double s = 0;
  for (const auto& r : y) {
    double l = 0;
    for (std::size_t q = 0; q < g.x.size(); ++q) {
      double p = g.w[q];
      for (std::size_t j = 0; j < r.size(); ++j) p *= std::max(prob(j, r[j], g.x[q]), 0.001);
      l += p;
    }
    s += std::log(l);
  }
  return -2 * s;
}
double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// Graded probability of category k (0-based) from cumulative logits z[0] > z[1] > ...
double graded(const std::vector<double>& z, int k) {
  const double up = k == 0 ? 1.0 : logistic(z[k - 1]);
  const double lo = k == static_cast<int>(z.size()) ? 0.0 : logistic(z[k]);
  return up - lo;
}

// The numbers of the cells of the report's first estimate table after the cell <td>label</td>.
std::vector<double> report_row(const std::string& html, const std::string& label) {
  const auto table = html.find("class=\"parestimation\"");
  auto p = html.find("<td>" + label + "</td>", table == NONE ? 0 : table);
  std::vector<double> v;
  if (table == NONE || p == NONE) return v;
  const auto end = html.find("</tr>", p);
  p += label.size() + 9;
  while ((p = html.find("<td>", p)) != NONE && p < end) {
    v.push_back(std::stod(html.substr(p + 4)));
    p += 4;
  }
  return v;
}

// An MML example with its printed -2 log L, its data and its estimate rows.
struct Fitted {
  const ExampleRun& r;
  double printed;
  std::vector<std::vector<int>> y;
  std::vector<Row> rows;
  Fitted(const std::string& stem, int items, const std::string& data = "")
      : r(example(stem)), printed(vt_e2e::printed_m2ll(r.listing)), y(responses(data.empty() ? stem + ".dat" : data, items)),
        rows(estimate_rows(r.listing)) {}
};

// The frozen output of tests/fixtures/examples_ref.R.
constexpr double R_DEMO_M2LL = 5933.9952, R_GRADED_M2LL = 20369.7558, R_GPC_M2LL = 19054.2755;
constexpr double R_TWOGROUP_M2LL = 13852.2852, R_TWOGROUP_MEAN2 = 0.3377, R_TWOGROUP_SD2 = 1.0551;
constexpr double R_3PL_M2LL = 22227.7188;
constexpr double R_TWODIM_UNCORRELATED_M2LL = 22265.6003;
constexpr double R_TWODIM_M2LL = 22095.7976, R_TWODIM_CORRELATION = 0.5495;
constexpr double R_COVARIATE_M2LL = 15055.5134, R_COVARIATE_GAMMA = 0.5534;
const std::vector<double> R_GRADED_A = {0.9294, 1.3449, 0.8457, 1.7285, 1.0435, 1.5042, 0.8695, 2.0244};
const std::vector<double> R_MH = {4.6068, 0.0003, 0.0116, 113.0360, 0.4869, 4.2908, 9.7286, 0.0000, 1.0127, 4.2663};
const std::vector<double> R_DEMO_SX2 = {5.147, 9.828, 2.592, 14.835, 2.623, 3.208, 7.538, 10.247, 3.259, 11.244};
const std::vector<double> R_GRADED_SX2 = {53.594, 40.097, 59.933, 56.343, 30.032, 65.434, 36.990, 44.375};
const std::vector<double> R_DEMO_SX2_P = {0.642, 0.199, 0.920, 0.038, 0.918, 0.865, 0.375, 0.175, 0.860, 0.128};
const std::vector<double> R_GRADED_SX2_P = {0.451, 0.904, 0.239, 0.351, 0.995, 0.117, 0.954, 0.795};
constexpr double R_DIF_ANCHOR_M2LL = 23193.5637, R_DIF_ANCHOR_MEAN2 = -0.0814, R_DIF_ANCHOR_SD2 = 0.8933;
// Items 4-10: group 2's location less group 1's, and that over its standard error.
const std::vector<double> R_DIF_ANCHOR_DIF = {0.8007, -0.0128, -0.1225, -0.2054, 0.0192, -0.0786, -0.1940};
const std::vector<double> R_DIF_ANCHOR_Z = {7.406, -0.110, -1.170, -2.034, 0.203, -0.668, -1.656};
constexpr double R_CLASSES_LOGLIK = -2945.0875, R_CLASSES_ETA1 = 0.3832;
const std::vector<double> R_MOKKEN_HI = {0.2446, 0.2555, 0.2902, 0.2849, 0.1644, 0.2736, 0.3104, 0.2513, 0.3370, 0.2278};
constexpr double R_MOKKEN_H = 0.2646;
const std::vector<double> R_MOKKEN_ZI = {9.0181, 10.2311, 13.0115, 14.1647, 8.1813, 12.9823, 13.2448, 12.2733, 16.4068, 8.5845};

}  // namespace

// Every model file in examples/ is in the table above, and every example ends
// with status 0, its closing lines and no error, refusal or invalid result in
// its listing.
TEST(Examples, EveryExampleRunsCleanly) {
  std::set<std::string> listed, shipped;
  for (const auto& e : EXAMPLES) listed.insert(e.stem);
  for (const auto& f : std::filesystem::directory_iterator(vt_test::source_path("examples")))
    if (f.path().extension() == ".inp") shipped.insert(f.path().stem().string());
  EXPECT_EQ(listed, shipped);
  for (const auto& e : EXAMPLES) {
    const ExampleRun& r = example(e.stem);
    EXPECT_EQ(r.res.status, 0) << e.stem << "\n" << r.res.out;
    EXPECT_TRUE(r.has("  CPU time =")) << e.stem;
    for (const char* bad : {"ERROR:", "*** ERROR", "PROGRAM TERMINATED", "PROGRAM EXIT DUE TO", "NOT WRITTEN",
                            "NOT VALID", "MAY NOT CONVERG", "IS IGNORED", "*** WARNING"})
      EXPECT_FALSE(r.has(bad)) << e.stem << ": " << bad;
  }
}

// ------------------------------------------------------------ figures of the guide

// The text with every run of blanks and line ends as one blank, so that a
// figure is found however the guide wraps its lines or the listing pads its
// columns.
std::string squeezed(const std::string& text) {
  std::string s;
  for (const char ch : text) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
    if (!blank) s += ch;
    else if (!s.empty() && s.back() != ' ') s += ' ';
  }
  return s;
}

// The figures a listing shows for a quote: the groups of the first (or last)
// match of a pattern after a literal text, both on the squeezed listing.
using Figures = std::function<std::vector<std::string>(const std::string&)>;
Figures in_listing(const std::string& pattern, const std::string& after = "", bool last = false) {
  return [=](const std::string& text) {
    std::vector<std::string> got;
    const auto from = text.find(after);
    if (from == NONE) return got;
    const std::regex re(pattern);
    for (std::sregex_iterator m(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), re), e; m != e; ++m) {
      got.clear();
      for (std::size_t k = 1; k < m->size(); ++k) got.push_back((*m)[k]);
      got.push_back("at: " + m->str());  // the matched text, for the message
      if (!last) break;
    }
    return got;
  };
}

// A figure of the guide equals the listing's when it is the same text or the
// listing's number rounded to the guide's decimals.
bool same_figure(const std::string& guide, const std::string& listing) {
  if (guide == listing) return true;
  if (!is_number(guide) || !is_number(listing)) return false;
  const auto dot = guide.find('.');
  const int decimals = dot == NONE ? 0 : static_cast<int>(guide.size() - dot - 1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::stod(listing));
  return guide == buf || (std::string(buf) == "-" + guide);  // -0 rounds to 0
}

// Every figure the guide quotes from a shipped example is the figure that
// example's listing prints: each pattern matches the guide once, its groups
// are the quoted figures, and the listing's pattern gives the same figures in
// the same order. A figure that an estimator change moves fails here with the
// guide's sentence and the listing's line.
TEST(Examples, FiguresTheGuideQuotesAreTheListings) {
  const std::string guide = squeezed(vt_test::slurp(vt_test::source_path("docs/USER_GUIDE.md")));
  // The row of the item DIF table of an item: location (s.e.) in both groups,
  // the adjusted locations, DIF and SIB.
  const std::string dif_row = R"( (\S+)\( ?(\S+)\) (\S+)\( ?(\S+)\) (\S+) (\S+) (\S+) (\S+))";
  const std::string item_dif = R"( \S+\( ?\S+\) \S+\( ?\S+\) \S+ \S+ (\S+) (\S+))";
  const std::string mean_sd = R"(MEAN (\S+) STANDARD DEVIATION (\S+))";
  // Class 1's and class 2's smallest and largest probability of answering 1.
  const Figures class_ranges = [](const std::string& text) {
    std::vector<std::string> got;
    const auto at = text.find("ESTIMATED PI PARAMETERS FOR BINARY ITEMS CLASS 1 2 3 4 5 6 ");
    if (at == NONE) return got;
    std::istringstream in(text.substr(at + 59));
    for (int row = 0; row < 3; ++row) {
      double cls = 0, lo = 1, hi = 0, v = 0;
      in >> cls;
      for (int j = 0; j < 6; ++j) {
        in >> v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (row == 1) continue;  // class 1's second row: the answers 0
      got.push_back(std::to_string(lo));
      got.push_back(std::to_string(hi));
    }
    return got;
  };
  // The items whose lower asymptote ends on its bound.
  const Figures on_bound = [](const std::string& text) {
    std::vector<std::string> got;
    const std::regex re(R"( (\d+) ITEM\d+ 3PL 0\.010#)");
    for (std::sregex_iterator m(text.begin(), text.end(), re), e; m != e; ++m) got.push_back((*m)[1]);
    return got;
  };
  // The figures of a listing pattern in the order the guide names them.
  const auto reordered = [](const Figures& f, std::vector<std::size_t> order) -> Figures {
    return [=](const std::string& text) {
      const std::vector<std::string> got = f(text);
      if (got.size() <= order.size()) return got;
      std::vector<std::string> out;
      for (const std::size_t k : order) out.push_back(got[k]);
      out.push_back(got.back());  // the matched text
      return out;
    };
  };
  // The smallest and largest lower asymptote of the 3PL table and the largest
  // standard error of one.
  const Figures asymptote_range = [](const std::string&) {
    const auto rows = estimate_rows(example("threepl").listing);
    if (rows.empty()) return std::vector<std::string>{};
    double lo = 1, hi = 0, se = 0;
    for (const auto& r : rows) {
      lo = std::min(lo, r.est[0]);
      hi = std::max(hi, r.est[0]);
      if (!r.se.empty() && !std::isnan(r.se[0])) se = std::max(se, r.se[0]);
    }
    std::vector<std::string> got;
    for (const double v : {lo, hi, se}) got.push_back(std::to_string(v));
    return got;
  };
  const Figures m2ll_aic_bic = in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+) ITEM AIC (\S+) ITEM BIC (\S+))");
  const std::string em_loose = "/TECHNICAL\nOPT=2;\nCONVERGENCE=5;\n", em_tight = "/TECHNICAL\nOPT=2;\nCONVERGENCE=0.0000001;\n";
  const Figures cycles_m2ll = in_listing(R"(ESTIMATION (?:CONVERGED|MAY NOT CONVERG) AT (\d+) ITERATIONS.*? -2 LOG LIKELIHOOD FUNCTION (\S+))");
  const struct {
    const char* stem;
    std::string quote;  // over the squeezed guide
    Figures listing;
    std::string extra = "";  // settings the guide names beside the figure
  } quotes[] = {
      {"demo", R"(-2 LOG LIKELIHOOD FUNCTION (\d+\.\d+))", in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+))")},
      {"demo", R"( 1 ITEM1 2PL (\S+) (\S+) (\S+))", in_listing(R"( 1 ITEM1 2PL (\S+) (\S+) (\S+))")},
      {"demo", R"(with probability 1 / \(1 \+ exp\(-\((\S+)·theta \+ (\S+)\)\)\))",
       in_listing(R"( 1 ITEM1 2PL (?=\S+ (\S+))(\S+))")},
      {"demo", R"(b_1 = -1\.263/0\.825 = (\S+) in the derived table)", in_listing(R"(b_1 a_1 f_1 1 ITEM1 2PL (\S+))")},
      {"twogroup", R"(estimated for group 2 \((\S+) and (\S+) here\))", in_listing(mean_sd, "", true)},
      {"twogroup", R"(group 2's mean (\S+) and s\.d\. (\S+); its rows)", in_listing(mean_sd, "", true)},
      {"twogroup", R"(`GROUP MEAN IS FREE PARAMETER (\d+), GROUP S\.D\. IS FREE PARAMETER (\d+)`)",
       in_listing(R"(GROUP MEAN IS FREE PARAMETER (\d+), GROUP S\.D\. IS FREE PARAMETER (\d+))", "", true)},
      {"dif_anchor", R"(s\.d\. are estimated \((\S+) and (\S+)\))", in_listing(mean_sd, "", true)},
      {"dif_anchor", "ITEM1" + dif_row, in_listing("ITEM1" + dif_row, "ADJUSTED LOCATION")},
      {"dif_anchor", "ITEM4" + dif_row, in_listing("ITEM4" + dif_row, "ADJUSTED LOCATION")},
      {"dif_anchor", "ITEM5" + dif_row, in_listing("ITEM5" + dif_row, "ADJUSTED LOCATION")},
      {"dif_anchor", R"(Item 4 is (\S+) harder in group 2, (\S+) standard errors away)",
       in_listing("ITEM4" + item_dif, "ADJUSTED LOCATION")},
      {"dif_anchor", R"(item 7 passes the 5% bound narrowly \(`SIB` ([0-9.]+)\))",
       in_listing("ITEM7" + std::string(R"( \S+\( ?\S+\) \S+\( ?\S+\) \S+ \S+ \S+ (\S+))"), "ADJUSTED LOCATION")},
      {"covariate", R"(`ITEM9 COVAR\. ([-0-9.]+)` in `covariate\.inp`)", in_listing(R"(ITEM9 COVAR\. ([-0-9.]+))")},
      {"threepl", R"(the asymptotes of items (\d+), (\d+) and (\d+) end on 0\.010)", on_bound},
      {"threepl", R"(the s\.e\. of item 6's intercept is (\S+) with the asymptote held)",
       in_listing(R"( 6 ITEM6 3PL 0\.010# \S+ \S+ \S+ s\.e\. BOUND (\S+))")},
      {"threepl", R"(the 3PL example converges at (\d+) iterations)",
       in_listing(R"(ESTIMATION CONVERGED AT (\d+) ITERATIONS)")},
      {"twolevel", R"(990 pupils in 60 schools: -2 log L ([0-9.]+),)",
       in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+))")},
      {"twolevel", R"(60 schools: -2 log L [0-9.]+, cluster variance (\S+) \(s\.e\. ([0-9.]+)\))",
       in_listing(R"(L2: U0 U0 (\S+) s\.e\. (\S+))", "MULTILEVEL MODEL ESTIMATIONS")},
      {"twolevel", R"(in the example (\S+) and (\S+) = sqrt\(1 \+ [0-9.]+\))", in_listing(mean_sd)},
      {"twolevel", R"(in the example \S+ and \S+ = sqrt\(1 \+ ([0-9.]+)\))", in_listing(R"(L2: U0 U0 (\S+))", "MULTILEVEL MODEL ESTIMATIONS")},
      {"classes", R"(class 1 \(proportion (\S+)\))", in_listing(R"(ESTIMATED ETA PARAMETERS (\S+))")},
      {"classes", R"(answers every item 1 with probability (\S+) to (\S+) and class 2 with (\S+) to ([0-9.]+[0-9]))",
       class_ranges},
      {"dif", R"(made harder in group 2, has DELTA ([-0-9.]+)\))",
       in_listing(R"(ITEM4 \S+ \S+ ([-0-9.]+)@?)", "MANTEL-HAENSZEL TEST")},
      {"scores_eap", R"(`S-DF` = 9 × 1 - 2 = (\d+);)", in_listing(R"(T:S-G\^2 1 ITEM1 \S+ \S+ \S+ \S+ \S+ (\S+))")},
      {"graded", R"(`S-DF` = 19 × 3 - 4 = (\d+)\.)", in_listing(R"(T:S-G\^2 1 ITEM1 \S+ \S+ \S+ \S+ \S+ (\S+))")},
      {"threepl", R"(the estimates run from (\S+) to (\S+) with standard errors up to (\S+)\.)", asymptote_range},
      {"threepl", R"(\), where the listing prints ([0-9.]+[0-9])\.)", in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+))")},
      {"graded", R"(item 5's (\S+), s\.e\. (\S+), is the farthest)",
       in_listing(R"( 5 ITEM5 GRM \S+ \S+ \S+ (\S+) \S+ s\.e\. \S+ \S+ \S+ (\S+))")},
      {"graded", R"(the smallest, item 6's, is (\S+)\))", in_listing(R"( 6 ITEM6 \d+ \S+ \S+ \S+ \S+ \S+ (\S+))", "ITEM FITS")},
      {"gpc", R"(\| `gpc\.inp` \| (\S+) \| (\S+) \| (\S+) \|)", m2ll_aic_bic},
      {"ratingscale", R"(\| `ratingscale\.inp` \| (\S+) \| (\S+) \| (\S+) \|)", m2ll_aic_bic},
      {"nominal", R"(\| `nominal\.inp` \| (\S+) \| (\S+) \| (\S+) \|)", m2ll_aic_bic},
      {"twogroup", R"(estimates (\S+) and (\S+) the standard errors (\S+) and (\S+), so)",
       reordered(in_listing(R"(MEAN (\S+) s\.e\. (\S+) STANDARD DEVIATION (\S+) s\.e\. (\S+))", "", true), {0, 2, 1, 3}),
       "/TECHNICAL\nSE=YES;\n"},
      {"adaptive", R"(and ends at -2 log L (\S+), against)", in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+))")},
      {"twodim", R"(, against (\S+) here: the difference)", in_listing(R"(-2 LOG LIKELIHOOD FUNCTION (\S+))")},
      {"factor", R"("GOODNESS-OF-FIT CHI-SQUARE" (\S+) within 1%)", in_listing(R"(GOODNESS-OF-FIT CHI-SQUARE = (\S+))")},
      {"mcmc", R"(2\.306 against (\S+), posterior s\.d\. ([0-9.]+[0-9])\))",
       in_listing(R"( 6 ITEM6 2PL \S+ (\S+) \S+ s\.e\. \S+ (\S+))")},
      {"classes", R"(and the log-likelihood (\S+) of the listing's)", in_listing(R"(Log-likelihood (\S+))")},
      {"equate", R"(\((\S+) / (\S+) under the anchor table\) and B = (\S+) - A × (\S+) from)",
       reordered(in_listing(R"(MEAN (\S+) (\S+) with 5 items anchoring S\.D\. (\S+) (\S+))"), {3, 2, 1, 0})},
      {"equate", R"(prints (\S+) and (\S+), the row of X score 4)", in_listing(R"( 4 (\S+) (\S+) 5 )", "IRT TRUE SCORE EQUATING")},
      {"demo", R"(the run ends at (\d+) iterations \(L-BFGS-B's, after the 6 cycles\) at -2 log L (\S+) and)", cycles_m2ll, em_loose},
      {"demo", R"(`CONVERGENCE=0\.0000001;` after (\d+) cycles at ([0-9.]+[0-9]),)", cycles_m2ll, em_tight},
  };
  for (const auto& q : quotes) {
    const std::regex re(q.quote);
    std::vector<std::smatch> found;
    for (std::sregex_iterator m(guide.begin(), guide.end(), re), e; m != e; ++m) found.push_back(*m);
    ASSERT_EQ(found.size(), 1u) << "the guide should hold this quote once: " << q.quote;
    const std::string listing = squeezed(example(q.stem, q.extra).listing);
    std::vector<std::string> shown = q.listing(listing);
    std::string where;
    if (!shown.empty() && shown.back().rfind("at: ", 0) == 0) {
      where = shown.back().substr(4);
      shown.pop_back();
    }
    const std::smatch& g = found[0];
    ASSERT_EQ(shown.size() + 1, g.size()) << q.stem << ": the listing has no match for the guide's \"" << g.str()
                                           << "\"";
    for (std::size_t k = 1; k < g.size(); ++k)
      EXPECT_TRUE(same_figure(g[k], shown[k - 1]))
          << "the guide says \"" << g.str() << "\" (figure " << k << ": " << g[k] << ") but the listing of "
          << q.stem << ".inp prints " << shown[k - 1] << (where.empty() ? "" : " in \"" + where + "\"");
  }
}

// The standard errors of a two-level model, the longest phase of its run,
// are announced on the console with the gradients they take (forward
// differences: one for each free parameter and one at the estimates); a
// one-level run's, which take a moment, are not.
TEST(Examples, TwoLevelStandardErrorsAreAnnounced) {
  const ExampleRun& r = example("twolevel");
  const auto free = numbers_at(r.listing, " NUMBER OF FREE PARAMETERS");
  ASSERT_EQ(free.size(), 1u) << r.listing;
  const std::string line = " Standard errors: the Hessian from " + std::to_string(static_cast<int>(free[0]) + 1) +
                           " gradients of the likelihood ...\n";
  const auto at = r.res.out.find(line);
  EXPECT_NE(at, NONE) << r.res.out;
  EXPECT_LT(at, r.res.out.find(" ... veltrum is done ..."));
  EXPECT_EQ(example("graded").res.out.find("Standard errors:"), NONE);
}

// A block of the guide that quotes an output of an example (the listing, a
// saved file, the model file) is marked by the line before it:
//   <!-- quoted: STEM, FILE[, with SECTION|LINE|...] -->
// FILE is `listing` or a file the run writes in its folder; the sections
// after "with" (lines split at "|") go before the model file's /END. Each line
// of the block is a line of the file, in order and together, compared after
// trailing blanks are cut: a line "..." stands for lines left out, and a line
// ending in " ..." for a line that begins with the text before it. A quoted
// block that the program's output no longer holds fails, naming its first
// line that differs.
bool quote_matches(const std::vector<std::string>& q, std::size_t qi, const std::vector<std::string>& f, std::size_t fi,
                   std::size_t& reached) {
  reached = std::max(reached, qi);
  if (qi == q.size()) return true;
  if (q[qi] == "...") {
    for (std::size_t k = fi; k <= f.size(); ++k)
      if (quote_matches(q, qi + 1, f, k, reached)) return true;
    return false;
  }
  if (fi == f.size()) return false;
  const std::string& line = q[qi];
  const bool prefix = line.size() > 4 && line.compare(line.size() - 4, 4, " ...") == 0;
  const std::string head = prefix ? line.substr(0, line.find_last_not_of(' ', line.size() - 5) + 1) : line;
  const bool same = prefix ? f[fi].rfind(head, 0) == 0 : f[fi] == line;
  return same && quote_matches(q, qi + 1, f, fi + 1, reached);
}

std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> v = vt_test::lines_of(text);
  for (auto& l : v) l.erase(l.find_last_not_of(" \r") + 1);
  return v;
}

TEST(Examples, QuotedOutputsOfTheGuideAreTheProgramsOutput) {
  const std::string guide = vt_test::slurp(vt_test::source_path("docs/USER_GUIDE.md"));
  const std::regex marked(R"(<!-- quoted: (\w+), ([^, ]+)(?:, with (.*?))? -->\n```\n([\s\S]*?)\n```)");
  int quoted = 0;
  for (std::sregex_iterator m(guide.begin(), guide.end(), marked), e; m != e; ++m) {
    ++quoted;
    const std::string stem = (*m)[1], file = (*m)[2];
    std::string extra = (*m)[3];
    std::replace(extra.begin(), extra.end(), '|', '\n');
    if (!extra.empty()) extra += "\n";
    SCOPED_TRACE(stem + ".inp, " + file + (extra.empty() ? "" : ", with " + std::string((*m)[3])));
    const ExampleRun& r = example(stem, extra);
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    const std::string text = file == "listing" ? r.listing : r.file(file);
    ASSERT_FALSE(text.empty()) << "the run wrote no " << file;
    const auto q = trimmed_lines((*m)[4]), f = trimmed_lines(text);
    bool found = false;
    std::size_t reached = 0;
    for (std::size_t start = 0; start < f.size() && !found; ++start) found = quote_matches(q, 0, f, start, reached);
    EXPECT_TRUE(found) << "the guide's quotation differs from the output from its line " << reached + 1 << ": \""
                       << (reached < q.size() ? q[reached] : "") << "\"";
  }
  // Every block of the guide that shows a listing line, a saved file's line
  // or a model file is marked: a block that starts like one and is not
  // marked fails here.
  const std::regex block(R"((<!-- quoted:[^\n]*\n)?```\n([^\n]*))");
  const std::regex output_like(R"(^(/TITLE|  ESTIMATION |\s+\d+\s+\d+\s+\d+$|   LABEL ))");
  bool open = false;
  for (std::sregex_iterator m(guide.begin(), guide.end(), block), e; m != e; ++m) {
    open = !open;  // fences alternate: an opening one, then its closing one
    if (!open) continue;
    const std::string first = (*m)[2];
    if (std::regex_search(first, output_like)) {
      EXPECT_TRUE((*m)[1].matched) << "an unmarked quotation: " << first;
    }
  }
  EXPECT_GE(quoted, 7);
}

// The checks the guide offers a user are R code in a block marked by the
// line before it,
//   <!-- R check: STEM -->
// and what R prints is the next block marked <!-- R prints -->. Each check
// runs in the folder of that example's run (its data and output files), as a
// user runs it, and must print what the guide shows.
struct GuideRCheck {
  std::string stem, code, prints;
};

// The guide's R checks, read once a test program (a plain scan: every test
// program names its tests from them at its start).
const std::vector<GuideRCheck>& guide_r_checks() {
  static const std::vector<GuideRCheck> checks = [] {
    const std::string guide = vt_test::slurp(vt_test::source_path("docs/USER_GUIDE.md"));
    const std::string head = "<!-- R check: ", open = " -->\n```\n", prints = "<!-- R prints -->\n```\n";
    std::vector<GuideRCheck> v;
    for (std::size_t at = guide.find(head); at != NONE; at = guide.find(head, at + 1)) {
      const std::size_t stem = at + head.size(), code = guide.find(open, stem);
      if (code == NONE) break;
      const std::size_t code_end = guide.find("\n```\n", code + open.size());
      const std::size_t out = code_end == NONE ? NONE : guide.find(prints, code_end);
      if (out == NONE || out > guide.find(head, stem)) continue;  // no R prints block before the next check
      const std::size_t out_end = guide.find("\n```", out + prints.size());
      if (out_end == NONE) break;
      v.push_back({guide.substr(stem, code - stem), guide.substr(code + open.size(), code_end - code - open.size()),
                   guide.substr(out + prints.size(), out_end - out - prints.size())});
    }
    return v;
  }();
  return checks;
}

TEST(Examples, EveryRCheckOfTheGuideShowsWhatRPrints) {
  const std::string guide = vt_test::slurp(vt_test::source_path("docs/USER_GUIDE.md"));
  const std::regex any_check("<!-- R check: ");
  const auto checks = static_cast<std::ptrdiff_t>(guide_r_checks().size());
  EXPECT_EQ(checks, std::distance(std::sregex_iterator(guide.begin(), guide.end(), any_check), std::sregex_iterator()))
      << "an R check of the guide without its <!-- R prints --> block";
  EXPECT_GE(checks, 8);
}

// One R check a test (the checks' R runs take seconds each).
class ExamplesRCheck : public testing::TestWithParam<std::size_t> {};

TEST_P(ExamplesRCheck, PrintsWhatTheGuideShows) {
  if (std::system("command -v Rscript > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Rscript is not installed: the guide's R checks are not run";
  ASSERT_LT(GetParam(), guide_r_checks().size());
  const GuideRCheck& c = guide_r_checks()[GetParam()];
  SCOPED_TRACE("the R check of " + c.stem + " number " + std::to_string(GetParam() + 1));
  const ExampleRun& r = example(c.stem);
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  vt_test::spit(r.dir.file("guide_check.R"), c.code + "\n");
  const std::string cmd = "cd '" + r.dir.path() + "' && Rscript guide_check.R > guide_check.out 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::string printed = vt_test::slurp(r.dir.file("guide_check.out"));
  EXPECT_EQ(rc, 0) << printed;
  EXPECT_EQ(trimmed_lines(printed), trimmed_lines(c.prints)) << "R prints\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(OfTheGuide, ExamplesRCheck, testing::Range(std::size_t{0}, guide_r_checks().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return guide_r_checks()[info.param].stem + "_" + std::to_string(info.param + 1);
                         });

// The marginal-likelihood fits reach the maximum that an independent
// maximiser finds for the same data, grid and floor: L-BFGS-B (demo, 3PL,
// graded, partial credit, two groups with their mean and s.d., the slope
// covariate, two correlated dimensions),
// the one-dimensional EM, and the EM with adaptive quadrature.
TEST(Examples, MaximaAgreeWithAnIndependentFit) {
  const struct {
    const char* stem;
    double m2ll;
  } cases[] = {{"demo", R_DEMO_M2LL},         {"em", R_DEMO_M2LL}, {"threepl", R_3PL_M2LL},
               {"graded", R_GRADED_M2LL},     {"gpc", R_GPC_M2LL},
               {"twogroup", R_TWOGROUP_M2LL}, {"adaptive", R_TWODIM_UNCORRELATED_M2LL},
               {"covariate", R_COVARIATE_M2LL}, {"twodim", R_TWODIM_M2LL}};
  for (const auto& c : cases) {
    const ExampleRun& r = example(c.stem);
    EXPECT_NEAR(vt_e2e::printed_m2ll(r.listing), c.m2ll, 0.01) << c.stem;
    if (std::string(c.stem) == "twogroup") {
      const auto group2 = r.listing.find("   GROUP  2: N=");
      ASSERT_NE(group2, NONE);
      EXPECT_NEAR(numbers_at(r.listing.substr(group2), "   MEAN")[0], R_TWOGROUP_MEAN2, 0.002);
      EXPECT_NEAR(numbers_at(r.listing.substr(group2), "   STANDARD DEVIATION")[0], R_TWOGROUP_SD2, 0.002);
    }
    if (std::string(c.stem) == "twodim") {
      const auto corr = numbers_at(r.listing, "        F2", "FACTOR VARIANCE/COVARIANCE");
      ASSERT_FALSE(corr.empty());
      EXPECT_NEAR(corr[0], R_TWODIM_CORRELATION, 0.002);
    }
    if (std::string(c.stem) == "covariate") {
      EXPECT_NEAR(numbers_at(r.listing, "       9  ITEM9     COVAR.")[0], R_COVARIATE_GAMMA, 0.01);
    }
  }
}

// The sign convention of each file, read from the files themselves: the
// likelihood recomputed from the printed parameters under the stated form
// gives the printed -2 log L (and the opposite sign would not).
//   listing, binary and graded:  a theta + B_k        (P(X > k) for graded)
//   listing, partial credit:     h a theta - B_h      (category h + 1 against the first)
//   saved parameter file:        a theta - d_k, d_k = -B_k (3PL: c last)
//   outcome report:              a theta - B_k, its B_k = -listing B_k; partial credit as the listing
TEST(Examples, SignConventionsOfListingParameterFileAndReport) {
  {
    const Fitted f("threepl", 12);
    const auto& [r, printed, y, rows] = f;  // c, B, a, f
    ASSERT_EQ(rows.size(), 12u);
    const auto listing = [&](std::size_t j, int k, double t) {
      const double p = rows[j].est[0] + (1 - rows[j].est[0]) * logistic(rows[j].est[2] * t + rows[j].est[1]);
      return k == 1 ? p : 1 - p;
    };
    EXPECT_NEAR(m2ll(y, listing), printed, 0.05);
    // Saved parameter file: header lines, the labels, then per item its model
    // code, its number of parameters... d, a, c.
    const auto par = vt_test::lines_of(r.file("threepl.par"));
    ASSERT_GE(par.size(), 15u);
    EXPECT_NEAR(numbers_at(par[1], "")[0], printed, 0.01);
    std::vector<std::vector<double>> p;
    for (std::size_t i = 3; i < 15; ++i) p.push_back(numbers_at(par[i], ""));
    const auto saved = [&](std::size_t j, int k, double t) {
      const double q = p[j][4] + (1 - p[j][4]) * logistic(p[j][3] * t - p[j][2]);
      return k == 1 ? q : 1 - q;
    };
    EXPECT_NEAR(m2ll(y, saved), printed, 0.05);
    const auto flipped = [&](std::size_t j, int k, double t) {
      const double q = p[j][4] + (1 - p[j][4]) * logistic(p[j][3] * t + p[j][2]);
      return k == 1 ? q : 1 - q;
    };
    EXPECT_GT(std::fabs(m2ll(y, flipped) - printed), 10.0);
    // The outcome report prints gamma, B, alpha with B = -(listing B).
    const auto rep = report_row(r.file(r.out(".html")), "ITEM1");
    ASSERT_GE(rep.size(), 3u);
    EXPECT_DOUBLE_EQ(rep[1], -rows[0].est[1]);
  }
  {
    const Fitted f("graded", 8);
    const auto& [r, printed, y, rows] = f;  // B_1..B_3, a, f
    ASSERT_EQ(rows.size(), 8u);
    const auto listing = [&](std::size_t j, int k, double t) {
      std::vector<double> z;
      for (int h = 0; h < 3; ++h) z.push_back(rows[j].est[3] * t + rows[j].est[h]);
      return graded(z, k - 1);
    };
    EXPECT_NEAR(m2ll(y, listing), printed, 0.05);
    const auto par = vt_test::lines_of(r.file("graded.par"));
    ASSERT_GE(par.size(), 11u);
    std::vector<std::vector<double>> p;
    for (std::size_t i = 3; i < 11; ++i) p.push_back(numbers_at(par[i], ""));  // code, categories, d_1..d_3, a
    const auto saved = [&](std::size_t j, int k, double t) {
      std::vector<double> z;
      for (int h = 0; h < 3; ++h) z.push_back(p[j][5] * t - p[j][2 + h]);
      return graded(z, k - 1);
    };
    EXPECT_NEAR(m2ll(y, saved), printed, 0.05);
    for (std::size_t j = 0; j < 8; ++j) {
      const auto rep = report_row(r.file(r.out(".html")), "ITEM" + std::to_string(j + 1));
      ASSERT_EQ(rep.size(), 4u);
      for (int h = 0; h < 3; ++h) EXPECT_DOUBLE_EQ(rep[h], -rows[j].est[h]) << j;
      EXPECT_DOUBLE_EQ(rep[3], rows[j].est[3]);
    }
  }
  {
    const Fitted f("gpc", 8);
    const auto& [r, printed, y, rows] = f;  // B_1..B_3, a, location
    ASSERT_EQ(rows.size(), 8u);
    const auto listing = [&](std::size_t j, int k, double t) {
      double z[4] = {0, 0, 0, 0}, s = 0;
      for (int h = 1; h <= 3; ++h) z[h] = h * rows[j].est[3] * t - rows[j].est[h - 1];
      for (double v : z) s += std::exp(v);
      return std::exp(z[k - 1]) / s;
    };
    EXPECT_NEAR(m2ll(y, listing), printed, 0.05);
    // The location column is the mean of the B_h.
    for (const auto& row : rows) EXPECT_NEAR(row.est[4], (row.est[0] + row.est[1] + row.est[2]) / 3, 0.002);
    EXPECT_EQ(report_row(r.file(r.out(".html")), "ITEM2"), std::vector<double>(rows[1].est.begin(), rows[1].est.end() - 1));
  }
  {
    // Nominal items: P(category h + 1) proportional to exp(S_h theta + B_h).
    const Fitted f("nominal", 8, "gpc.dat");
    const auto& [r, printed, y, rows] = f;  // B_1..B_3, a (fixed), S_1..S_3
    ASSERT_EQ(rows.size(), 8u);
    const auto nominal = [&](std::size_t j, int k, double t) {
      double z[4] = {0, 0, 0, 0}, s = 0;
      for (int h = 1; h <= 3; ++h) z[h] = rows[j].est[3 + h] * t + rows[j].est[h - 1];
      for (double v : z) s += std::exp(v);
      return std::exp(z[k - 1]) / s;
    };
    EXPECT_NEAR(m2ll(y, nominal), printed, 0.05);
  }
  {
    // Rating scale: P(category h + 1) proportional to exp(h (theta - S_1) - B_h),
    // the B_h common to the items, B_1 fixed at 0.
    const Fitted f("ratingscale", 8, "gpc.dat");
    const auto& [r, printed, y, rows] = f;  // B_1..B_3, a (fixed), S_1
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.est[0], 0.0);
      EXPECT_EQ(row.est[1], rows[0].est[1]);
      EXPECT_EQ(row.est[2], rows[0].est[2]);
    }
    const auto rating = [&](std::size_t j, int k, double t) {
      double z[4] = {0, 0, 0, 0}, s = 0;
      for (int h = 1; h <= 3; ++h) z[h] = h * (t - rows[j].est[4]) - rows[j].est[h - 1];
      for (double v : z) s += std::exp(v);
      return std::exp(z[k - 1]) / s;
    };
    EXPECT_NEAR(m2ll(y, rating), printed, 0.05);
  }
  {
    // Item plot files: the binary file as named, its text twin and R script;
    // the text file holds a and b of a (theta - b), b = -B/a of the listing.
    const ExampleRun& r = example("em");
    const auto rows = estimate_rows(r.listing);  // B, a, f
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_TRUE(vt_test::exists(r.dir.file("em_items.pvb")));
    EXPECT_TRUE(vt_test::exists(r.dir.file("em_items.r")));
    const auto dat = vt_test::lines_of(r.file("em_items.dat"));
    ASSERT_EQ(dat.size(), 11u);
    EXPECT_EQ(dat[0].substr(0, 13), "ALPHA1,BETA1,");
    for (std::size_t j = 0; j < 10; ++j) {
      std::string line = dat[j + 1];
      for (auto& ch : line)
        if (ch == ',') ch = ' ';
      const auto v = numbers_at(line, "");
      ASSERT_EQ(v.size(), 2u);
      EXPECT_NEAR(v[0], rows[j].est[1], 0.0006) << j;
      EXPECT_NEAR(v[1], -rows[j].est[0] / rows[j].est[1], 0.002) << j;
    }
  }
}

// Known values of the simulated data are recovered: the 3PL's response curves,
// the correlation of two dimensions, the slope covariate, MCMC posterior
// means (normal-ogive values times 1.7 on the listing's logistic metric).
TEST(Examples, KnownValuesAreRecovered) {
  {
    const ExampleRun& r = example("threepl");
    const double a[12] = {1.2, 0.8, 1.5, 1.0, 1.7, 0.9, 1.3, 1.1, 1.6, 0.7, 1.4, 1.0};
    const double b[12] = {-1.5, -1.0, -0.6, -0.3, 0.0, 0.2, 0.4, 0.6, 0.9, 1.1, 1.4, -0.1};
    const auto rows = estimate_rows(r.listing);
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t j = 0; j < 12; ++j)
      for (double t = -1.5; t <= 2; t += 0.25) {
        const double truth = 0.2 + 0.8 * logistic(a[j] * (t - b[j]));
        const double est = rows[j].est[0] + (1 - rows[j].est[0]) * logistic(rows[j].est[2] * t + rows[j].est[1]);
        // Coarse, and where the cases are: the lower asymptote of an easy item is
        // weakly determined by 1,500 cases (the fit itself is checked against R).
        EXPECT_NEAR(est, truth, 0.12) << "item " << j + 1 << " theta " << t;
      }
  }
  {
    const ExampleRun& r = example("twodim");
    const auto corr = numbers_at(r.listing, "        F2", "FACTOR VARIANCE/COVARIANCE");
    ASSERT_FALSE(corr.empty());
    EXPECT_NEAR(corr[0], 0.5, 0.1);
    // Items 1-6 load on F1 only, items 7-12 on F2 only: slopes near 1.0-1.5.
    const auto rows = estimate_rows(r.listing);  // B, a_1, a_2, f_1, f_2
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_EQ(rows[j].est[j < 6 ? 2 : 1], 0.0) << j;
      EXPECT_NEAR(rows[j].est[j < 6 ? 1 : 2], 1.2, 0.5) << j;
    }
  }
  {
    const ExampleRun& r = example("mcmc");
    const double a[6] = {0.8, 1.0, 1.2, 0.7, 0.9, 1.1}, g[6] = {-0.8, -0.4, 0.0, 0.2, 0.5, 0.9};
    const auto rows = estimate_rows(r.listing);  // B, a, f with s.e.
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t j = 0; j < 6; ++j) {
      ASSERT_EQ(rows[j].se.size(), 2u);
      EXPECT_NEAR(rows[j].est[0], -1.7 * g[j], 3.5 * rows[j].se[0]) << j;
      EXPECT_NEAR(rows[j].est[1], 1.7 * a[j], 3.5 * rows[j].se[1]) << j;
    }
    // The draws file holds b and a of the normal ogive a theta - b.
    const auto draws = vt_test::lines_of(r.file(r.out(".par")));
    ASSERT_GT(draws.size(), 100u);
    EXPECT_EQ(tokens(draws[0])[0], "Beta1");
    EXPECT_TRUE(vt_test::exists(r.dir.file(r.out(".xml"))));
    double mean_b = 0;
    for (std::size_t k = 1; k < draws.size(); ++k) mean_b += std::stod(tokens(draws[k])[0]) / (draws.size() - 1);
    EXPECT_NEAR(-1.7 * mean_b, rows[0].est[0], 0.01);
  }
  {
    // Monte-Carlo EM fits the graded data with a normal ogive: its loadings
    // agree with those of the logistic fit in R, f = a / sqrt(a^2 + 1.7^2).
    const ExampleRun& r = example("mcem");
    const auto rows = estimate_rows(r.listing);  // B_1..B_3, a, f
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t j = 0; j < 8; ++j)
      EXPECT_NEAR(rows[j].est[4], R_GRADED_A[j] / std::hypot(R_GRADED_A[j], 1.7), 0.03) << j;
  }
}

// Person scores: the EAP of the score file is the posterior mean over the
// grid under the printed parameters; an ML score sets the derivative of the
// log-likelihood to zero, a MAP score that of the log-posterior (N(0, 1) prior).
TEST(Examples, PersonScoresSolveTheirEquations) {
  const auto y = responses("demo.dat", 10);
  for (const char* method : {"eap", "ml", "map"}) {
    const std::string stem = std::string("scores_") + method;
    const ExampleRun& r = example(stem);
    const auto rows = estimate_rows(r.listing);
    ASSERT_EQ(rows.size(), 10u) << method;
    const auto lines = vt_test::lines_of(r.file(stem + "_theta.dat"));
    ASSERT_EQ(lines.size(), y.size() + 1) << method;
    EXPECT_EQ(lines[0], "R_SCORES\tE_SCORES\tTHETA\tSTDERR");
    EXPECT_TRUE(r.has("  ITEM FITS                    CHI-SQUARE")) << method;
    const vt_e2e::Grid g;
    int checked = 0;
    for (std::size_t c = 0; c < 60; ++c) {
      const auto v = numbers_at(lines[c + 1], "");
      int raw = 0;
      for (int x : y[c]) raw += x;
      ASSERT_EQ(v[0], raw);
      const double t = v[2];
      auto p = [&](std::size_t j, double th) { return logistic(rows[j].est[1] * th + rows[j].est[0]); };
      if (std::string(method) == "eap") {
        double num = 0, den = 0;
        for (std::size_t q = 0; q < g.x.size(); ++q) {
          double l = g.w[q];
          for (std::size_t j = 0; j < 10; ++j) l *= y[c][j] ? p(j, g.x[q]) : 1 - p(j, g.x[q]);
          num += l * g.x[q];
          den += l;
        }
        EXPECT_NEAR(t, num / den, 0.003) << "case " << c;
        ++checked;
      } else if (raw > 0 && raw < 10) {
        double d = std::string(method) == "map" ? -t : 0.0;
        for (std::size_t j = 0; j < 10; ++j) d += rows[j].est[1] * (y[c][j] - p(j, t));
        EXPECT_NEAR(d, 0.0, 0.01) << method << " case " << c << " theta " << t;
        ++checked;
      }
    }
    EXPECT_GT(checked, 40) << method;
  }
}

// The summed-score item fit S-X^2 of each item, binary and graded, is the
// statistic computed in R from the same data at the R fit's maximum, and its
// p-value R's chi-square tail at its S-DF: the summed scores from K-1 to the
// highest score less K-1 that a case of the data file has (counted here from
// the file) times K - 1, less the item's free parameters. For the guide's two
// worked figures: 10 binary 2PL items, scores 1..9, 9 - 2 = 7; 8 graded items
// of 4 categories, scores 3..21, 19 x 3 - 4 = 53.
const std::string ITEM_FIT_HEADER =
    "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2  S-DF   P-VALUE   T:S-G^2";

TEST(Examples, SummedScoreItemFitAgreesWithAnIndependentComputation) {
  const struct {
    const char* stem;
    const char* data;
    int K, lowest;  // categories and the smallest code of every item
    const std::vector<double>& sx2;
    const std::vector<double>& p;
    int df;
  } cases[] = {{"scores_eap", "demo.dat", 2, 0, R_DEMO_SX2, R_DEMO_SX2_P, 7},
               {"graded", "graded.dat", 4, 1, R_GRADED_SX2, R_GRADED_SX2_P, 53}};
  for (const auto& c : cases) {
    // The summed scores the cases have, within K-1 .. MAXS-K+1.
    std::set<int> scores;
    int maxs = 0;
    for (const auto& line : vt_test::lines_of(vt_test::slurp(vt_test::source_path(std::string("examples/") + c.data)))) {
      if (line.empty()) continue;
      int s = 0;
      for (char ch : line) s += ch - '0' - c.lowest;
      maxs = static_cast<int>(line.size()) * (c.K - 1);
      scores.insert(s);
    }
    int in_sum = 0;
    for (int s : scores) in_sum += s >= c.K - 1 && s <= maxs - (c.K - 1);
    EXPECT_EQ(in_sum * (c.K - 1) - (c.K == 2 ? 2 : c.K), c.df) << c.stem;
    const ExampleRun& r = example(c.stem);
    const auto at = r.listing.find(ITEM_FIT_HEADER);
    ASSERT_NE(at, NONE) << c.stem;
    const auto lines = vt_test::lines_of(r.listing.substr(at));
    for (std::size_t j = 0; j < c.sx2.size(); ++j) {
      const auto t = tokens(lines[j + 1]);
      ASSERT_EQ(t.size(), 10u) << c.stem << " " << lines[j + 1];
      // DFS of the interval statistics: 10 intervals x (categories - 1) less the
      // free parameters: 10 - 2 for a 2PL item, 10 x 3 - 4 for a 4-category graded one.
      EXPECT_EQ(t[2], std::string(c.stem) == "graded" ? "26" : "8") << c.stem << " item " << j + 1;
      EXPECT_NEAR(std::stod(t[6]), c.sx2[j], 0.01) << c.stem << " item " << j + 1;
      EXPECT_EQ(t[7], std::to_string(c.df)) << c.stem << " item " << j + 1;
      // The printed statistic is rounded to 0.01, which moves the p-value by up to 0.001.
      EXPECT_NEAR(std::stod(t[8]), c.p[j], 0.0021) << c.stem << " item " << j + 1;
    }
  }
}

// The item mean squares of the EAP examples, binary and graded, are those
// computed in R from the same data at the R fit's maximum and its EAP scores
// (tests/fixtures/examples_ref.R): OUTFIT the mean of (y - E)^2 / V,
// INFIT sum (y - E)^2 / sum V, V the model variance of the item score. With the
// weight a^2 V they were 1 / a^2 times larger (0.14 for a = 2.0).
TEST(Examples, ItemMeanSquaresAgreeWithR) {
  const struct {
    const char* stem;
    std::vector<double> outfit, infit;
  } cases[] = {
      {"scores_eap",
       {0.9207, 0.8705, 0.8027, 0.7664, 0.9489, 0.8189, 0.7596, 0.8495, 0.5661, 0.9240},
       {0.9390, 0.9155, 0.8523, 0.8327, 0.9549, 0.8786, 0.8588, 0.8868, 0.7271, 0.9593}},
      {"graded",
       {0.9328, 0.8392, 0.9330, 0.7533, 0.9032, 0.8160, 0.9356, 0.6614},
       {0.9349, 0.8694, 0.9405, 0.7993, 0.9130, 0.8380, 0.9438, 0.7291}},
  };
  for (const auto& c : cases) {
    const ExampleRun& r = example(c.stem);
    ASSERT_TRUE(r.has("     MEAN-SQUARE ITEM INFIT & OUTFIT")) << c.stem;
    std::vector<double> outfit, infit;
    for (const auto& l : vt_test::lines_of(r.listing)) {
      // The item rows, not the line that defines them.
      if (l.rfind("  OUTFIT ", 0) != 0 && l.rfind("  INFIT  ", 0) != 0) continue;
      const auto t = tokens(l);
      for (std::size_t k = 1; k < t.size(); ++k) (t[0] == "OUTFIT" ? outfit : infit).push_back(std::stod(t[k]));
    }
    ASSERT_EQ(outfit.size(), c.outfit.size()) << c.stem;
    ASSERT_EQ(infit.size(), c.infit.size()) << c.stem;
    for (std::size_t j = 0; j < outfit.size(); ++j) {
      // Printed to 3 decimals from estimates that agree with R's to about 4.
      EXPECT_NEAR(outfit[j], c.outfit[j], 0.0015) << c.stem << " item " << j + 1;
      EXPECT_NEAR(infit[j], c.infit[j], 0.0015) << c.stem << " item " << j + 1;
    }
  }
}

// The analyses that do not fit an IRT model: polychoric factor analysis with
// OBLIMIN read as OBLISIM, Mantel-Haenszel DIF, latent classes, Mokken
// scaling, equating and the simulation study.
TEST(Examples, AnalysesAgreeWithTheirReferences) {
  {
    const ExampleRun& r = example("factor");
    ASSERT_TRUE(r.has(" FACTOR LOADINGS FROM OBLISIM ROTATION")) << r.listing;
    const auto at = r.listing.find(" FACTOR LOADINGS FROM OBLISIM ROTATION");
    for (int j = 1; j <= 8; ++j) {
      const auto l = numbers_at(r.listing.substr(at), "   " + std::to_string(j) + " ITEM" + std::to_string(j));
      ASSERT_EQ(l.size(), 2u) << j;
      // Items 1-4 measure one factor, items 5-8 the other.
      const bool first = std::fabs(l[0]) > std::fabs(l[1]);
      EXPECT_GT(std::max(std::fabs(l[0]), std::fabs(l[1])), 0.45) << j;
      EXPECT_LT(std::min(std::fabs(l[0]), std::fabs(l[1])), 0.15) << j;
      if (j > 1) {
        const auto l1 = numbers_at(r.listing.substr(at), "   1 ITEM1");
        const bool same_as_item1 = (std::fabs(l1[0]) > std::fabs(l1[1])) == first;
        EXPECT_EQ(same_as_item1, j <= 4) << j;
      }
    }
    const auto corr = numbers_at(r.listing, "     F2", "FACTOR CORRELATIONS FOR ROTATED FACTORS");
    ASSERT_FALSE(corr.empty());
    EXPECT_NEAR(std::fabs(corr[0]), 0.4, 0.1);
    // The chi-square is 800 times factanal's minimum on the pairwise maximum
    // likelihood polychoric matrix (tests/fixtures/factor_chisq/ref.R): the
    // correlations at their maximum, the criterion at the printed solution.
    const auto chi = numbers_at(r.listing, " GOODNESS-OF-FIT CHI-SQUARE =");
    ASSERT_FALSE(chi.empty());
    EXPECT_NEAR(chi[0], 35.7755, 0.002);
  }
  {
    const ExampleRun& r = example("dif");
    for (int j = 1; j <= 10; ++j) {
      std::string head = "        " + std::string(j < 10 ? " " : "") + std::to_string(j) + "  ITEM" + std::to_string(j);
      const auto v = numbers_at(r.listing, head, "MANTEL-HAENSZEL TEST");
      ASSERT_EQ(v.size(), 3u) << head;
      EXPECT_NEAR(v[0], R_MH[j - 1], 0.001 + 1e-4 * R_MH[j - 1]) << j;
    }
    EXPECT_TRUE(r.has("         4  ITEM4          113.036    0.000    2.890@\n"));
  }
  {
    // Item DIF with items 1-3 as anchors: the concurrent model's maximum,
    // group 2's mean and s.d., and each item's difference and its ratio to its
    // standard error, against the fit and the delta-method standard errors in R.
    // The listing prints the differences and ratios unsigned.
    const ExampleRun& r = example("dif_anchor");
    EXPECT_NEAR(vt_e2e::printed_m2ll(r.listing), R_DIF_ANCHOR_M2LL, 0.01);
    EXPECT_NEAR(numbers_at(r.listing, "   MEAN", "   GROUP  2: N=")[0], R_DIF_ANCHOR_MEAN2, 0.0006);
    EXPECT_NEAR(numbers_at(r.listing, "   STANDARD DEVIATION", "   GROUP  2: N=")[0], R_DIF_ANCHOR_SD2, 0.0006);
    const auto table = r.listing.find("   ITEM DIF ANALYSIS");
    ASSERT_NE(table, NONE) << r.listing;
    for (int j = 1; j <= 3; ++j) {
      const auto at = r.listing.find("\n   ITEM" + std::to_string(j) + " ", table);
      ASSERT_NE(at, NONE);
      EXPECT_NE(r.listing.substr(at + 1, r.listing.find('\n', at + 1) - at - 1).find("ANCHOR"), NONE) << j;
    }
    for (int j = 4; j <= 10; ++j) {
      const auto v = numbers_at(r.listing, "   ITEM" + std::to_string(j) + (j < 10 ? "  " : " "), "   ITEM DIF ANALYSIS");
      ASSERT_EQ(v.size(), 4u) << j;  // adjusted locations G1, G2; DIF; SIB
      EXPECT_NEAR(v[1] - v[0], R_DIF_ANCHOR_DIF[j - 4], 0.0011) << j;
      EXPECT_NEAR(v[2], std::fabs(R_DIF_ANCHOR_DIF[j - 4]), 0.0011) << j;
      EXPECT_NEAR(v[3], std::fabs(R_DIF_ANCHOR_Z[j - 4]), 0.01) << j;
    }
    EXPECT_TRUE(r.has("   GROUP 2 IS ON GROUP 1'S METRIC THROUGH 3 ANCHOR ITEM(S) HELD EQUAL ACROSS THE GROUPS.\n"));
  }
  {
    const ExampleRun& r = example("classes");
    EXPECT_NEAR(numbers_at(r.listing, "   Log-likelihood")[0], R_CLASSES_LOGLIK, 0.01);
    const auto eta = numbers_below(r.listing, "   ESTIMATED ETA PARAMETERS");
    ASSERT_EQ(eta.size(), 2u);
    EXPECT_NEAR(eta[0], R_CLASSES_ETA1, 0.005);
  }
  {
    const ExampleRun& r = example("mokken");
    const auto hi = numbers_below(r.listing, " HI");
    ASSERT_EQ(hi.size(), 10u);
    const auto zi = numbers_below(r.listing, " ZI");
    ASSERT_EQ(zi.size(), 10u);
    for (std::size_t j = 0; j < 10; ++j) {
      EXPECT_NEAR(hi[j], R_MOKKEN_HI[j], 0.0006) << j;
      EXPECT_NEAR(zi[j], R_MOKKEN_ZI[j], 0.0006) << j;
    }
    const auto h = r.listing.find("\n H\n");
    ASSERT_NE(h, NONE);
    EXPECT_NEAR(std::stod(r.listing.substr(h + 4)), R_MOKKEN_H, 0.0006);
  }
  {
    // theta_Y = 1.2 theta_X - 0.4 by construction of the two forms.
    const ExampleRun& r = example("equate");
    EXPECT_TRUE(r.has("     A      1.200          1.200\n     B     -0.400         -0.400\n")) << r.listing;
    const auto x = vt_test::lines_of(r.file("Xformx.DAT"));
    ASSERT_GE(x.size(), 9u);
    EXPECT_EQ(x[0], "ITEMNAME,BETA(B),ALPHA");
    const double bx[8] = {-1.2, -0.6, -0.1, 0.4, 1.0, -0.8, 0.3, 1.3}, ax[8] = {1.0, 1.3, 0.8, 1.5, 1.1, 0.9, 1.2, 1.4};
    for (int i = 0; i < 8; ++i) {
      std::string line = x[i + 1];
      for (auto& ch : line)
        if (ch == ',') ch = ' ';
      const auto t = tokens(line);
      ASSERT_EQ(t.size(), 3u);
      EXPECT_EQ(t[0], "X" + std::to_string(i + 1));
      EXPECT_NEAR(std::stod(t[1]), 1.2 * bx[i] - 0.4, 1e-6);
      EXPECT_NEAR(std::stod(t[2]), ax[i] / 1.2, 1e-6);
    }
    // True score 1 of the two-parameter form X has its root (uniroot in
    // tests/fixtures/equate_ref.R): theta, the Y true score there, and its
    // Y-scale theta in the second table.
    const auto t1 = tokens(r.listing.substr(r.listing.find("IRT TRUE SCORE EQUATING")));
    const auto row = std::find(t1.begin(), t1.end(), "1");
    ASSERT_LT(row + 2, t1.end());
    EXPECT_NEAR(std::stod(row[1]), -2.01711784268152, 5.1e-4);
    EXPECT_NEAR(std::stod(row[2]), 0.911861781312801, 5.1e-4);
    EXPECT_TRUE(r.has(" SCORE =    0     NO FINITE THETA\n SCORE =    1       -2.8205\n")) << r.listing;
    EXPECT_TRUE(r.has(" SCORE =    8     NO FINITE THETA\n"));
  }
  {
    const ExampleRun& r = example("simulation");
    const auto lines = vt_test::lines_of(r.file("SUMMARY.DAT"));
    ASSERT_EQ(lines.size(), 7u);  // labels, true values, 5 replications
    const auto labels = tokens(lines[0]);
    const double b[6] = {1.0, 0.5, 0.0, -0.3, -0.7, -1.2}, a[6] = {0.8, 1.0, 1.2, 1.4, 0.9, 1.1};
    auto col = [&](const std::string& l) {
      for (std::size_t k = 0; k < labels.size(); ++k)
        if (labels[k] == l) return k;
      return labels.size();
    };
    for (int i = 0; i < 6; ++i) {
      const std::string n = "00" + std::to_string(i + 1);
      for (int kind = 0; kind < 2; ++kind) {
        const auto k = col((kind == 0 ? "BETA" : "ALPA") + n);
        ASSERT_LT(k, labels.size()) << n;
        EXPECT_DOUBLE_EQ(numbers_at(lines[1], "")[k], kind == 0 ? b[i] : a[i]);
        // The mean of the 5 replications within 4.5 of its Monte Carlo standard errors.
        double m = 0, v = 0;
        for (int rep = 2; rep < 7; ++rep) m += numbers_at(lines[rep], "")[k] / 5;
        for (int rep = 2; rep < 7; ++rep) v += std::pow(numbers_at(lines[rep], "")[k] - m, 2) / 4;
        EXPECT_NEAR(m, kind == 0 ? b[i] : a[i], 4.5 * std::sqrt(v / 5)) << labels[k];
      }
    }
    // BETA of the summary is -B of the listing: replication 1, item 1.
    const auto rows = estimate_rows(r.listing);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(numbers_at(lines[2], "")[col("BETA001")], -rows[0].est[0], 0.0006);
    EXPECT_EQ(vt_test::lines_of(r.file("simulated.dat")).size(), 2500u);
  }
}

// The stylesheet template shipped beside the examples: an MCMC run started in a
// folder holding it writes dakro.xsl, and the XML result file viewed through it
// shows every item parameter with the estimate the XML file holds.
TEST(Examples, ShippedStylesheetTemplateShowsTheMcmcEstimates) {
  if (std::system("command -v xsltproc >/dev/null 2>&1") != 0) GTEST_SKIP() << "xsltproc is not installed";
  vt_test::TempDir dir;
  for (const char* f : {"mcmc.inp", "ogive.dat", "xsl.tpl"})
    vt_test::spit(dir.file(f), vt_test::slurp(vt_test::source_path(std::string("examples/") + f)));
  const auto res = vt_test::run_veltrum({"IN=mcmc.inp", "OUT=run.lst", "LEN=20000000"}, dir.path());
  ASSERT_EQ(res.status, 0);
  ASSERT_TRUE(vt_test::exists(dir.file("dakro.xsl")));
  const std::string html = dir.file("run.html.out");
  ASSERT_EQ(std::system(("xsltproc -o " + html + " " + dir.file("dakro.xsl") + " " + dir.file("run.xml") +
                         " 2>/dev/null").c_str()),
            0);
  const std::string page = vt_test::slurp(html), xml = vt_test::slurp(dir.file("run.xml"));
  // Each <EST> of the XML file is a cell of the page: 6 items, a beta and an
  // alpha on two metrics.
  std::size_t ests = 0;
  for (auto p = xml.find("<EST>"); p != std::string::npos; p = xml.find("<EST>", p + 1)) {
    const auto q = xml.find("</EST>", p);
    std::string v = xml.substr(p + 5, q - p - 5);
    v.erase(0, v.find_first_not_of(' '));
    EXPECT_NE(page.find("<td>" + v + "</td>"), std::string::npos) << v;
    ++ests;
  }
  EXPECT_EQ(ests, 24u);
  for (int i = 1; i <= 6; ++i) EXPECT_NE(page.find(">ITEM" + std::to_string(i) + "<"), std::string::npos) << i;
  EXPECT_NE(page.find("LOGISTIC METRIC"), std::string::npos);
  // The page loads nothing from elsewhere.
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
}
