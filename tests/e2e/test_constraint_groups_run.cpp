// Equality constraints across several groups, written in every form a user
// may choose (each later group tied to group 1, a chain of neighbours, the
// all-groups form, one list, mixtures with repeats): one model, so one -2 log
// L and one count of free parameters, those of R's maximisation of that model
// (tests/fixtures/constraints_groups_ref.R, values frozen below).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::free_parameters;
using L = std::vector<std::string>;

struct Family {
  const char* name;
  const char* data;
  int items;
  const char* model;    // the MODEL statements that pick the items' kind
  std::vector<char> letters;  // the parameters tied across the groups
};

const Family TWO_PL{"2PL", "constraints_2pl.dat", 8, "BINARY=ALL;\nPA=2P;\n", {'A', 'B'}};
const Family GRADED{"graded", "constraints_graded.dat", 6, "GRADED=ALL;\n", {'A', 'B'}};

std::string items(const Family& f) { return "$1-" + std::to_string(f.items); }
std::string tie(const Family& f, int g, int h, char x, int k = 1) {
  const std::string p = items(f) + x + std::to_string(k);
  return "G" + std::to_string(g) + p + "=G" + std::to_string(h) + p + ";";
}
// The letters and indexes of a family's tied parameters: B1.. for every
// threshold of the graded items.
std::vector<std::pair<char, int>> params(const Family& f) {
  std::vector<std::pair<char, int>> p{{'A', 1}, {'B', 1}};
  if (&f == &GRADED) p.emplace_back('B', 2);
  return p;
}

// The statement forms of one model with ng groups.
std::vector<std::pair<std::string, L>> forms(const Family& f, int ng) {
  auto each = [&](const std::function<void(L&, char, int, int)>& add) {
    L out;
    for (auto [x, k] : params(f))
      for (int g = 2; g <= ng; ++g) add(out, x, k, g);
    return out;
  };
  L gx, list;
  for (auto [x, k] : params(f)) {
    const std::string p = items(f) + x + std::to_string(k);
    gx.push_back("GX" + p + ";");
    std::string l = "G1" + p;
    for (int g = 2; g <= ng; ++g) l += "=G" + std::to_string(g) + p;
    list.push_back(l + ";");
  }
  return {
      {"GX", gx},
      {"with group 1", each([&](L& o, char x, int k, int g) { o.push_back(tie(f, 1, g, x, k)); })},
      {"chained", each([&](L& o, char x, int k, int g) { o.push_back(tie(f, g - 1, g, x, k)); })},
      {"chain from the last group", each([&](L& o, char x, int k, int g) { o.push_back(tie(f, ng - g + 2, ng - g + 1, x, k)); })},
      {"one list", list},
      {"chained, repeated, then GX", each([&](L& o, char x, int k, int g) {
         o.push_back(tie(f, g - 1, g, x, k));
         o.push_back(tie(f, 1, g, x, k));
         if (g == ng) o.push_back("GX" + items(f) + x + std::to_string(k) + ";");
       })},
  };
}

std::string model_file(const Family& f, int ng, const L& stmts, const std::string& opt) {
  const int vars = f.items + 1;
  std::string m = "/TITLE\nconstraints across groups\n/SPECIFICATION\nDATA='" + std::string(f.data) +
                  "';\nVARIABLES=" + std::to_string(vars) + ";\nCASES=" + std::to_string(400 * ng) +
                  ";\nFORMAT=(" + std::to_string(vars) + "F1.0);\nGROUP=ITEM" + std::to_string(vars) +
                  ";\n/MODEL\n" + f.model + "ESTIMATION=MML;\n";
  if (!opt.empty()) m += "/TECHNICAL\n" + opt + "\n";
  m += "/CONSTRAINTS\n";
  for (const auto& s : stmts) m += s + "\n";
  return m + "/END\n";
}

TEST(ConstraintGroupsRun, EveryFormGivesTheModelOfR) {
  const struct {
    const Family& f;
    int ng;
    double m2ll;  // R
    int npar;     // R's parameter vector: the items' parameters once, a mean and s.d. per later group
    std::vector<std::string> opts;
  } cases[] = {
      {TWO_PL, 2, 8049.067, 18, {"", "OPT=3;"}},
      {TWO_PL, 3, 12100.459, 20, {"", "OPT=7;"}},
      {TWO_PL, 4, 16119.113, 22, {""}},
      {GRADED, 3, 14875.356, 22, {"", "OPT=3;"}},
  };
  for (const auto& c : cases) {
    const std::string data = vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/") + c.f.data));
    for (const auto& opt : c.opts)
      for (const auto& [form, stmts] : forms(c.f, c.ng)) {
        // the other optimisers on two forms each
        if (!opt.empty() && form != "GX" && form != "chained") continue;
        SCOPED_TRACE(std::string(c.f.name) + ", " + std::to_string(c.ng) + " groups, " + form + " " + opt);
        ModelRun run;
        run.go("m.inp", model_file(c.f, c.ng, stmts, opt), c.f.data, data);
        ASSERT_EQ(run.res.status, 0) << run.listing;
        EXPECT_EQ(free_parameters(run.listing), c.npar);
        EXPECT_NEAR(vt_e2e::printed_m2ll(run.listing), c.m2ll, 0.006);
        EXPECT_TRUE(run.has("  ESTIMATION CONVERGED AT")) << run.listing;
      }
  }
}

// A statement that would fix a parameter at a second value is an input error
// that names the statement.
TEST(ConstraintGroupsRun, TwoValuesForOneParameterEndTheRun) {
  const std::string data = vt_test::slurp(vt_test::source_path("tests/fixtures/constraints_2pl.dat"));
  ModelRun run;
  run.go("m.inp", model_file(TWO_PL, 3, {"GX$1-8A1;", "G1$1-8B1=G2$1-8B1;", "G2$1B1=0.5;", "G3$1B1=G1$1B1;", "G3$1B1=-0.5;"}, ""),
         TWO_PL.data, data);
  EXPECT_EQ(run.res.status, 2) << run.listing;
  EXPECT_TRUE(run.has("\n          G3$1B1=-0.5;\n               ERROR: A PARAMETER OF THIS STATEMENT IS ALSO FIXED")) << run.listing;
  EXPECT_FALSE(run.has("-2 LOG LIKELIHOOD FUNCTION"));
}

}  // namespace
