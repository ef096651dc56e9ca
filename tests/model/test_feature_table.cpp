// The table of features by estimation path: the guide's table of statements by
// path is the same table, and a run's features are refused exactly on the
// paths that do not apply them.
#include "model/feature_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace vt;

// The cells of the guide's table after its marker: one row of "yes"/"no" per
// statement, in the columns' order.
std::vector<std::vector<std::string>> guide_rows() {
  const std::string guide = vt_test::slurp(vt_test::source_path("docs/USER_GUIDE.md"));
  const auto at = guide.find("<!-- statement paths -->");
  std::vector<std::vector<std::string>> rows;
  if (at == std::string::npos) return rows;
  std::istringstream in(guide.substr(at));
  std::string line;
  std::getline(in, line);
  for (int n = 0; std::getline(in, line) && line.rfind("|", 0) == 0; ++n) {
    if (n < 2) continue;  // the head and its rule
    std::vector<std::string> cells;
    std::istringstream cs(line);
    for (std::string c; std::getline(cs, c, '|');) {
      c.erase(0, c.find_first_not_of(' '));
      c.erase(c.find_last_not_of(' ') + 1);
      cells.push_back(c);
    }
    // "", statement, what, then one cell per path.
    rows.emplace_back(cells.begin() + 3, cells.end());
  }
  return rows;
}

TEST(FeatureTable, TheGuidesTableIsTheCodesTable) {
  const auto rows = guide_rows();
  const auto table = feature_table();
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t f = 0; f < table.size(); ++f) {
    EXPECT_EQ(static_cast<std::size_t>(table[f].feature), f) << "the table's rows follow the enum";
    ASSERT_EQ(rows[f].size(), static_cast<std::size_t>(PATH_COUNT)) << table[f].what;
    for (int p = 0; p < PATH_COUNT; ++p)
      EXPECT_EQ(rows[f][static_cast<std::size_t>(p)], path_applies(static_cast<Path>(p), table[f].feature) ? "yes" : table[f].noted ? "note" : "no")
          << table[f].what << " on " << path_name(static_cast<Path>(p));
  }
}

// A feature is refused on the first path of the run that does not apply it,
// once, and the refusal names the statement and the estimators that apply it.
TEST(FeatureTable, RefusalsNameTheStatementAndThePathsThatApplyIt) {
  struct Row {
    std::vector<Feature> features;
    std::vector<Path> paths;
    std::vector<Feature> refused;
  };
  const Row rows[] = {
      {{Feature::groups}, {Path::gradient}, {}},
      {{Feature::groups}, {Path::em}, {Feature::groups}},
      {{Feature::groups, Feature::person_covariates}, {Path::gradient, Path::ramsay}, {Feature::groups}},
      {{Feature::knots}, {Path::gradient}, {Feature::knots}},
      {{Feature::ramsay_curve}, {Path::gradient, Path::ramsay}, {}},
      {{Feature::two_level, Feature::person_covariates}, {Path::two_level}, {Feature::person_covariates}},
      {{Feature::two_level}, {Path::mcem}, {Feature::two_level}},
      {{Feature::weights}, {Path::two_level}, {}},  // noted by the run, not refused
  };
  for (const Row& r : rows) {
    const auto got = refusals(r.features, r.paths);
    ASSERT_EQ(got.size(), r.refused.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].feature, r.refused[k]);
  }
  model_statements st;
  const auto text = refusal_text({Feature::person_covariates, Path::mcem}, st);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text[0], " *** ERROR *** SC= (PERSON COVARIATES) IS NOT APPLIED BY MONTE-CARLO EM (ESTIMATION=MCEM):");
  EXPECT_EQ(text[2], "                 L-BFGS-B, UNCMIN OR PSQP (OPT=1, 3 OR 7)");
  st.shared_by = "RS=";
  EXPECT_EQ(refusal_text({Feature::equalities, Path::em}, st)[0].substr(0, 22), " *** ERROR *** RS= (ON");
  // A feature only a side path applies names that path.
  EXPECT_EQ(refusal_text({Feature::knots, Path::gradient}, st)[2], "                 A RAMSAY CURVE (BS=)");
}

}  // namespace
