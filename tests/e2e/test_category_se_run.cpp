// With SE=YES the s.e. line of a nominal item has an entry under each
// category slope S_h, and that of a rating-scale item under its location S_1:
// the errors of R's numerical Hessian at R's maximum of the same likelihood
// (tests/fixtures/category_se_ref.R, numDeriv; values frozen below), the
// values the outcome report prints, on more than one optimiser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

// The words of the estimate row of each item in the first item table and of
// the s.e. line under it.
struct ItemLines {
  std::vector<std::string> est, se;
};
std::vector<ItemLines> item_lines(const std::string& listing) {
  std::vector<ItemLines> out;
  const auto at = listing.find("LOGISTIC METRIC");
  if (at == NONE) return out;
  for (const auto& line : vt_test::lines_of(listing.substr(at))) {
    const auto t = tokens(line);
    if (t.size() >= 4 && vt_e2e::all_digits(t[0])) {
      out.push_back({t, {}});
    } else if (!t.empty() && t[0] == "s.e." && !out.empty()) {
      out.back().se = t;
    } else if (!out.empty()) {
      break;
    }
  }
  return out;
}

// The cells of the outcome report's s.e. row under item label's row.
std::vector<std::string> report_se(const std::string& html, const std::string& label) {
  std::vector<std::string> v;
  auto p = html.find("<td>" + label + "</td>", html.find("PARAMETER ESTIMATES:"));
  if (p == NONE) return v;
  p = html.find("<td>s.e.</td>", p);
  const auto end = html.find("</tr>", p);
  for (p += 13; (p = html.find("<td>", p)) != NONE && p < end; p += 4)
    v.push_back(html.substr(p + 4, html.find("</td>", p) - p - 4));
  return v;
}

TEST(CategorySeRun, NominalAndRatingScaleLocationsHaveTheirErrors) {
  const struct {
    const char* example;
    std::size_t first_s;  // the column of S_1 among the words after the type (B_1 B_2 B_3 a_1 = 0..3)
    std::vector<std::vector<double>> r;  // R's errors of each item's S parameters
  } cases[] = {
      {"nominal", 4,
       {{0.17267, 0.17921, 0.19975}, {0.19018, 0.21300, 0.24557}, {0.19247, 0.23431, 0.27625},
        {0.21382, 0.28247, 0.34713}, {0.15168, 0.17540, 0.23785}, {0.14958, 0.19288, 0.26135},
        {0.17251, 0.21595, 0.29709}, {0.19260, 0.26928, 0.33514}}},
      {"ratingscale", 4,
       {{0.06626}, {0.06463}, {0.06378}, {0.06276}, {0.06222}, {0.06148}, {0.06112}, {0.06082}}},
  };
  const std::string data = vt_test::slurp(vt_test::source_path("examples/gpc.dat"));
  for (const auto& c : cases)
    for (const std::string opt : {"", "OPT=3;\n"}) {
      SCOPED_TRACE(std::string(c.example) + " " + opt);
      std::string model = vt_test::slurp(vt_test::source_path(std::string("examples/") + c.example + ".inp"));
      model.replace(model.find("/END"), 4, "/TECHNICAL\nSE=YES;\n" + opt + "/END");
      ModelRun run;
      run.go("m.inp", model, "gpc.dat", data, 3000000);
      ASSERT_EQ(run.res.status, 0) << run.listing;
      const auto rows = item_lines(run.listing);
      ASSERT_EQ(rows.size(), 8u) << run.listing;
      const std::string html = vt_test::slurp(run.dir.file("run.html"));
      for (std::size_t j = 0; j < 8; ++j) {
        const auto& l = rows[j];
        const std::size_t n = c.r[j].size();
        // s.e. line: "s.e.", the B's (the first a dash for rating scale), a dash under a_1, the S errors
        ASSERT_EQ(l.se.size(), 1 + c.first_s + n) << "item " << j + 1 << "\n" << run.listing;
        EXPECT_EQ(l.se[4], "-") << "item " << j + 1;
        const auto rep = report_se(html, "ITEM" + std::to_string(j + 1));
        ASSERT_EQ(rep.size(), c.first_s + n) << "item " << j + 1;
        for (std::size_t k = 0; k < n; ++k) {
          const std::string& cell = l.se[1 + c.first_s + k];
          EXPECT_NEAR(std::stod(cell), c.r[j][k], 0.02 * c.r[j][k]) << "item " << j + 1 << " S_" << k + 1;
          EXPECT_EQ(std::stod(cell), std::stod(rep[c.first_s + k])) << "item " << j + 1 << " S_" << k + 1;
        }
      }
    }
}

}  // namespace
