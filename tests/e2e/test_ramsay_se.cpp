// Standard errors of a Ramsay-curve run: every estimator prints the items on
// the standardised density's scale, and the standard errors are those of the
// printed values from the Hessian of -log L in the printed values (that of the
// likelihood's own parameters carried over by the chain rule, the gradient's
// term included). Reference: R's numerical Hessian (numDeriv) of -log L as a
// function of the printed values, at each run's estimates read at full
// precision from its saved files (tests/fixtures/ramsay_se_ref.R). On the
// demonstration data a direction of the density coefficients is flat: its
// coefficients print N/A with a warning naming them, the rest keep theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace vt_e2e;

std::string model(const std::string& data, int nvar, int n, int bs, int kn, const std::string& opt) {
  return "/TITLE\nRamsay curve\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + std::to_string(nvar) +
         ";\nCASES=" + std::to_string(n) + ";\nFORMAT=(" + std::to_string(nvar) +
         "F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nBS=" + std::to_string(bs) + ";\nKN=" + std::to_string(kn) +
         ";\nESTIMATION=MML;\n/TECHNICAL\nOPT=" + opt + ";\nSE=YES;\nITERATIONS=1000;\n/END\n";
}

// The item rows of the main table (B and a) or the "s.e." lines under them
// (N/A as NaN), in order.
std::vector<std::vector<double>> main_rows(const std::string& listing, bool errors) {
  std::vector<std::vector<double>> rows;
  const auto from = listing.find("LOGISTIC METRIC");
  if (from == NONE) return rows;
  const auto to = listing.find("FACTOR VARIANCE", from);
  for (const auto& line : vt_test::lines_of(listing.substr(from, to - from))) {
    const auto t = tokens(line);
    std::size_t k0;
    if (errors && !t.empty() && t[0] == "s.e.") k0 = 1;
    else if (!errors && t.size() >= 5 && all_digits(t[0])) k0 = 3;
    else continue;
    std::vector<double> v;
    for (std::size_t k = k0; k < t.size() && v.size() < 2; ++k) v.push_back(t[k] == "N/A" ? NAN : std::stod(t[k]));
    rows.push_back(v);
  }
  return rows;
}

// The line of density coefficients after " KNOTS" (offset 1) or of their
// standard errors (offset 2).
std::vector<double> knot_line(const std::string& listing, int offset) {
  const auto lines = vt_test::lines_of(listing);
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i].rfind(" KNOTS ", 0) != 0) continue;
    std::vector<double> v;
    for (const auto& s : tokens(lines[i + static_cast<std::size_t>(offset)])) v.push_back(s == "N/A" ? NAN : std::stod(s));
    return v;
  }
  return {};
}

// R's standard errors at each optimizer's estimates, read at full precision
// from the files its run writes (ramsay_se_ref.R): every optimiser reaches the
// one maximum, -2 log L 27950.281 at coefficients 62.843 -15.437 23.858, where
// the first coefficient's error, 11.65 by R's full Hessian (smallest
// eigenvalue 0.0058), passes the program's bound for a flat coefficient: it
// prints N/A, and the other errors are those with it held at its value (R's
// Hessian without its row and column). The lower maximum 27950.339 that the
// starts near a smooth density reach is left for this one.
struct Reference {
  std::vector<std::string> opts;
  std::vector<double> B, a, c;
};
const Reference REFS[] = {
    {{"1", "2", "3", "7"},
     {0.0626, 0.0619, 0.0601, 0.0560, 0.0565, 0.0590, 0.0621, 0.0618, 0.0648, 0.0725, 0.0757, 0.0820},
     {0.0821, 0.0854, 0.0843, 0.0769, 0.0790, 0.0852, 0.0929, 0.0894, 0.0963, 0.1096, 0.1075, 0.1170},
     {NAN, 0.6234, 2.2209}},
};
// R's errors from the whole Hessian (no coefficient held).
const Reference FULL = {
    {"1"},
    {0.0627, 0.0621, 0.0603, 0.0561, 0.0567, 0.0594, 0.0628, 0.0624, 0.0655, 0.0736, 0.0770, 0.0833},
    {0.0827, 0.0857, 0.0845, 0.0769, 0.0790, 0.0853, 0.0931, 0.0901, 0.0963, 0.1097, 0.1082, 0.1172},
    {11.6538, 2.8669, 5.7701}};

TEST(RamsaySe, EqualRsHessianOfThePrintedValuesOnEveryOptimizer) {
  const std::string data = vt_test::slurp(vt_test::source_path("tests/fixtures/ramsay_pd.dat"));
  std::vector<std::vector<double>> first;
  for (const Reference& ref : REFS) {
    for (const std::string& opt : ref.opts) {
      SCOPED_TRACE("OPT=" + opt);
      ModelRun run;
      run.go("r.inp", model("r.dat", 12, 2000, 2, 3, opt), "r.dat", data);
      ASSERT_EQ(run.res.status, 0) << run.res.out;
      // The flat coefficient is named; R's Hessian is positive definite there
      // (the maximum is attained, the coefficient only loosely pinned down),
      // and -2 log L rises along it on both sides: CONVERGED beside the warning.
      EXPECT_TRUE(run.has(" *** WARNING *** THE LIKELIHOOD IS FLAT OR STILL RISING IN A DIRECTION OF THE DENSITY "
                          "COEFFICIENTS"))
          << run.listing;
      EXPECT_TRUE(run.has("        25  DENSITY COEFFICIENT 1\n")) << run.listing;
      EXPECT_TRUE(run.has("ESTIMATION CONVERGED AT")) << run.listing;
      EXPECT_FALSE(run.has("NOT POSITIVE DEFINITE")) << run.listing;
      EXPECT_NEAR(printed_m2ll(run.listing), 27950.281, 0.01);
      const auto est = main_rows(run.listing, false);
      const auto se = main_rows(run.listing, true);
      ASSERT_EQ(est.size(), 12u) << run.listing;
      ASSERT_EQ(se.size(), 12u) << run.listing;
      // One scale for every estimator: the items agree (slopes within 0.1,
      // intercepts within 0.01), far from the scale of the density as
      // estimated (its s.d. is not 1).
      if (first.empty()) first = est;
      for (std::size_t j = 0; j < 12; ++j) {
        EXPECT_NEAR(est[j][0], first[j][0], 0.01) << "item " << j + 1;
        EXPECT_NEAR(est[j][1], first[j][1], 0.1) << "item " << j + 1;
        const double rB = ref.B[j], ra = ref.a[j];
        EXPECT_NEAR(se[j][0], rB, 0.02 * rB) << "item " << j + 1 << " B";
        EXPECT_NEAR(se[j][1], ra, 0.02 * ra) << "item " << j + 1 << " a";
      }
      const auto cse = knot_line(run.listing, 2);
      ASSERT_EQ(cse.size(), 3u) << run.listing;
      EXPECT_TRUE(std::isnan(cse[0])) << run.listing;
      for (std::size_t k = 1; k < 3; ++k) EXPECT_NEAR(cse[k], ref.c[k], 0.02 * ref.c[k]) << "coefficient " << k + 1;
    }
  }
}

// The diagonal of the inverse of the symmetric positive-definite n x n
// matrix A (Gauss-Jordan without pivoting).
std::vector<double> inverse_diagonal(std::vector<double> A, std::size_t n) {
  std::vector<double> I(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) I[i * n + i] = 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double p = A[k * n + k];
    for (std::size_t j = 0; j < n; ++j) {
      A[k * n + j] /= p;
      I[k * n + j] /= p;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      const double f = A[i * n + k];
      for (std::size_t j = 0; j < n; ++j) {
        A[i * n + j] -= f * A[k * n + j];
        I[i * n + j] -= f * I[k * n + j];
      }
    }
  }
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = I[i * n + i];
  return d;
}

TEST(RamsaySe, TheSavedHessianIsThatOfThePrintedValues) {
  // Its inverse is R's within 0.5% (the references are rounded to four
  // decimals; parameters: the 12 intercepts, the 12 slopes, the 3
  // coefficients), and without the flat first coefficient's row and column it
  // gives the printed standard errors. Before, it was taken at the
  // standardised items with the coefficients of the density as estimated.
  const std::string data = vt_test::slurp(vt_test::source_path("tests/fixtures/ramsay_pd.dat"));
  std::string inp = model("r.dat", 12, 2000, 2, 3, "1");
  inp.replace(inp.find("/END"), 4, "/SAVE\nFILE='pars.txt'; CONTENT=HE; TYPE=TEXT;\n/END");
  ModelRun run;
  run.go("r.inp", inp, "r.dat", data);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto lines = vt_test::lines_of(vt_test::slurp(run.dir.file("pars.txt")));
  std::size_t at = 0;
  while (at < lines.size() && tokens(lines[at]) != std::vector<std::string>{"2", "27", "27"}) ++at;
  ASSERT_LT(at + 27, lines.size());
  std::vector<double> H;
  for (std::size_t r = 1; r <= 27; ++r)
    for (const auto& t : tokens(lines[at + r])) H.push_back(std::stod(t));
  ASSERT_EQ(H.size(), 27u * 27u);
  const auto d = inverse_diagonal(H, 27);
  std::vector<double> Hh;  // the Hessian without the first coefficient (parameter 25)
  for (std::size_t r = 0; r < 27; ++r)
    for (std::size_t c = 0; c < 27; ++c)
      if (r != 24 && c != 24) Hh.push_back(H[r * 27 + c]);
  auto h = inverse_diagonal(Hh, 26);
  h.insert(h.begin() + 24, NAN);
  const auto se = main_rows(run.listing, true);
  const auto cse = knot_line(run.listing, 2);
  ASSERT_EQ(se.size(), 12u);
  ASSERT_EQ(cse.size(), 3u);
  for (std::size_t j = 0; j < 12; ++j) {
    EXPECT_NEAR(std::sqrt(h[j]), se[j][0], 0.0006) << "item " << j + 1 << " B";
    EXPECT_NEAR(std::sqrt(h[12 + j]), se[j][1], 0.0006) << "item " << j + 1 << " a";
    EXPECT_NEAR(std::sqrt(d[j]), FULL.B[j], 0.005 * FULL.B[j]) << "item " << j + 1 << " B";
    EXPECT_NEAR(std::sqrt(d[12 + j]), FULL.a[j], 0.005 * FULL.a[j]) << "item " << j + 1 << " a";
  }
  EXPECT_TRUE(std::isnan(cse[0]));
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      EXPECT_NEAR(std::sqrt(h[24 + k]), cse[k], 0.006) << "coefficient " << k + 1;
    }
    EXPECT_NEAR(std::sqrt(d[24 + k]), FULL.c[k], 0.005 * FULL.c[k]) << "coefficient " << k + 1;
  }
}

TEST(RamsaySe, AFlatDirectionOfTheDensityIsNamedAndTheRestKeepTheirErrors) {
  // The demonstration data with a cubic spline of 5 knots: the likelihood is
  // flat along the coefficients, its maximum attained (R's profiles below);
  // before, the Hessian was taken at the items of the standardised scale with
  // the coefficients of the estimated one (-2 log L 7559.74 there against
  // 5931.58) and every standard error was N/A, and UNCMIN and PSQP printed the
  // items on another scale.
  const std::string data = vt_test::slurp(vt_test::source_path("examples/demo.dat"));
  std::vector<std::vector<double>> first;
  for (const char* opt : {"1", "2", "3", "7"}) {
    SCOPED_TRACE(std::string("OPT=") + opt);
    ModelRun run;
    run.go("d.inp", model("d.dat", 10, 500, 3, 5, opt), "d.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_FALSE(run.has("THE HESSIAN IS NOT POSITIVE DEFINITE")) << run.listing;
    const auto w = run.at(" *** WARNING *** THE LIKELIHOOD IS FLAT OR STILL RISING IN A DIRECTION OF THE DENSITY COEFFICIENTS");
    ASSERT_NE(w, NONE) << run.listing;
    const auto est = main_rows(run.listing, false);
    const auto se = main_rows(run.listing, true);
    ASSERT_EQ(est.size(), 10u);
    ASSERT_EQ(se.size(), 10u);
    if (first.empty()) first = est;
    // Every optimiser keeps the highest value of the density's starts, one
    // point of a flat stretch (-2 log L 5931.376 to 5931.378, where the EM
    // alone ended before, the density's s.d. scaling every slope by 1.17
    // against the gradient optimisers' own ends at 5931.567). R's maximum
    // there is 5931.3756 (ramsay_kn_ref.R, BS=3 with 5 coefficients), and
    // its profile of each coefficient at 10, 20 and 40 units either side
    // lies above it everywhere (coefficient 1 at 5.09: -4.91 +0.0004, 15.09
    // +0.0024; coefficient 3 at 20.37: 10.37 +0.176, 30.37 +0.170, 40.37
    // +0.008): the maximum is attained, flat, and every optimiser says
    // CONVERGED beside the standard errors' warning.
    EXPECT_TRUE(run.has("ESTIMATION CONVERGED AT")) << run.listing;
    EXPECT_FALSE(run.has("THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT")) << run.listing;
    EXPECT_NEAR(printed_m2ll(run.listing), 5931.3756, 0.005);
    const double scale = est[0][1] / first[0][1];
    EXPECT_NEAR(scale, 1.0, 0.03);
    for (std::size_t j = 0; j < 10; ++j) {
      EXPECT_NEAR(est[j][0], first[j][0], 0.03) << "item " << j + 1;
      EXPECT_NEAR(est[j][1] / first[j][1], scale, 0.02 * scale) << "item " << j + 1;
      for (double s : se[j]) {
        EXPECT_TRUE(std::isfinite(s)) << "item " << j + 1;
        EXPECT_GT(s, 0.05);
        EXPECT_LT(s, 0.75);
      }
    }
    // The coefficients it names print N/A; the others print an error.
    const auto cse = knot_line(run.listing, 2);
    ASSERT_EQ(cse.size(), 5u);
    int na = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const bool named = run.listing.find("DENSITY COEFFICIENT " + std::to_string(k + 1), w) != NONE;
      EXPECT_EQ(std::isnan(cse[k]), named) << "coefficient " << k + 1;
      na += std::isnan(cse[k]) ? 1 : 0;
    }
    EXPECT_GE(na, 1);
    EXPECT_LT(na, 5);
  }
}

}  // namespace
