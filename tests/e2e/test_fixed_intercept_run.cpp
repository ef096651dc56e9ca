// A fixed intercept of a binary or graded item. The CONSTRAINTS value is the
// model's d of a theta - d; the listing shows the B of a theta + B, -d, that
// the likelihood uses, as it shows a free one. Held at the value the free
// maximum reaches, the run reaches the free -2 log L and prints the free B.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::free_parameters;

// The fields of item 1's row in the first table of estimates.
std::vector<std::string> item1_row(const std::string& listing) {
  const auto at = listing.find("-2 LOG LIKELIHOOD FUNCTION");
  const auto row = listing.find("\n       1  ITEM1 ", at);
  if (at == std::string::npos || row == std::string::npos) return {};
  std::istringstream in(listing.substr(row + 1, listing.find('\n', row + 1) - row - 1));
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

TEST(FixedInterceptRun, ShownAsTheInterceptTheLikelihoodUses) {
  const struct {
    const char* name;
    const char* data;
    int vars, cases;
    const char* model;
    int k;  // the intercept B_k of item 1 that is fixed
  } cases[] = {
      {"2PL", "demo.dat", 10, 500, "BINARY=ALL;\nPA=2P;\n", 1},
      {"graded", "graded.dat", 8, 1000, "GRADED=ALL;\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = vt_test::slurp(vt_test::source_path(std::string("examples/") + c.data));
    const std::string v = std::to_string(c.vars);
    auto model = [&](const std::string& constraints) {
      return "/TITLE\nfixed intercept\n/SPECIFICATION\nDATA='" + std::string(c.data) + "';\nVARIABLES=" + v +
             ";\nCASES=" + std::to_string(c.cases) + ";\nFORMAT=(" + v + "F1.0);\n/MODEL\n" + c.model +
             "ESTIMATION=MML;\n" + constraints + "/END\n";
    };
    ModelRun free;
    free.go("m.inp", model(""), c.data, data);
    ASSERT_EQ(free.res.status, 0) << free.listing;
    const std::vector<std::string> row = item1_row(free.listing);
    ASSERT_GT(row.size(), static_cast<std::size_t>(2 + c.k)) << free.listing;
    const std::string B = row[static_cast<std::size_t>(2 + c.k)];
    const std::string d = B[0] == '-' ? B.substr(1) : "-" + B;
    ModelRun fixed;
    fixed.go("m.inp", model("/CONSTRAINTS\nG1$1B" + std::to_string(c.k) + "=" + d + ";\n"), c.data, data);
    ASSERT_EQ(fixed.res.status, 0) << fixed.listing;
    EXPECT_EQ(free_parameters(fixed.listing), free_parameters(free.listing) - 1);
    // the three decimals of the printed B move -2 log L by far less than 0.01
    EXPECT_NEAR(vt_e2e::printed_m2ll(fixed.listing), vt_e2e::printed_m2ll(free.listing), 0.01);
    const std::vector<std::string> held = item1_row(fixed.listing);
    ASSERT_EQ(held.size(), row.size()) << fixed.listing;
    EXPECT_EQ(held[static_cast<std::size_t>(2 + c.k)], B) << fixed.listing;
  }
}

}  // namespace
