// One item family, three users: the likelihood's probabilities (model/irf.h),
// the scorers' derivatives by the trait (scoring/theta_irf.h) and the data
// generator's probabilities and draws (analyses/gendat.h) agree for every item
// type code, on two dimensions, at the same parameter values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyses/gendat.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/param.h"
#include "scoring/theta_irf.h"
#include "support/model_builder.h"

using namespace vt;

namespace {

constexpr int C = 4, D = 2, NSLOT = 2 * C + D + 3;

struct Case {
  int code;  // item type code as the model file gives it
  int K;     // categories
};
// Every type code with a response function, and one without.
const Case kCases[] = {{1, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {2, 4}, {2, 3},
                       {3, 4}, {4, 4}, {4, 2}, {5, 4}, {5, 3}, {7, 2}};

// Slot values that keep every probability well inside (0.001, 1): increasing
// thresholds (the graded family's cumulative bounds need them), slopes,
// category slopes, a small asymptote and the rating location.
double slot_value(const Case& c, int s) {
  if (s == 1) return c.code == 13 || c.code == 1 ? 0.15 : 0.0;
  if (s <= C + 2) {
    const int h = s - 1;  // threshold h = 2..C+1
    return -0.6 + 0.45 * (h - 2);
  }
  if (s <= C + 2 + D) return 0.5 + 0.3 * (s - C - 2);
  return s == slot_s(2, C, D) ? 0.35 : 0.4 + 0.25 * (s - C - D - 2);
}

}  // namespace

TEST(ItemFamilyTie, LikelihoodScoringAndGeneratorAgreeForEveryItemType) {
  const int NI = static_cast<int>(std::size(kCases));
  IrtModel m = vt_test::blank_model(NI, C, D);
  std::vector<double> x(static_cast<std::size_t>(NI) * NSLOT);
  std::vector<double> tp(static_cast<std::size_t>(NI) * NSLOT, 0.0);
  std::vector<int32_t> types(static_cast<std::size_t>(NI));
  for (int i = 1; i <= NI; ++i) {
    const Case& c = kCases[i - 1];
    vt_test::item(m, i, c.code, c.K);
    types[static_cast<std::size_t>(i - 1)] = c.code;
    for (int s = 1; s <= NSLOT; ++s) {
      const int code = (i - 1) * NSLOT + s;
      vt_test::code(m, i, s) = code;
      x[static_cast<std::size_t>(code - 1)] = slot_value(c, s);
      tp[static_cast<std::size_t>(s - 1) * NI + (i - 1)] = slot_value(c, s);  // the same line, by slot
    }
  }
  m.npar = NI * NSLOT;
  const true_table t{tp.data(), NI, NI, C, D, NSLOT, types.data()};
  colmat<double> alpha;
  getalphaab(m, alpha, x.data());

  for (const auto& th : std::vector<std::vector<double>>{{-1.3, 0.4}, {0.0, 0.0}, {0.7, 0.5}, {1.4, -0.8}}) {
    for (int i = 1; i <= NI; ++i) {
      const Case& c = kCases[i - 1];
      const bool irf = c.code != 7;
      // The generator draws a binary item as two categories whatever the model says.
      const int K = c.K;
      std::vector<double> gen(static_cast<std::size_t>(K));
      category_probs(t, i, K, th.data(), gen.data());
      double sum = 0.0, cum = 0.0;
      for (int r = 0; r < K; ++r) {
        const double lik = pfuncaq(m, i, x.data(), r, th.data());
        sum += gen[static_cast<std::size_t>(r)];
        if (irf) {
          EXPECT_GT(lik, 0.001) << "code " << c.code;
          EXPECT_NEAR(gen[static_cast<std::size_t>(r)], lik, 1e-15) << "code " << c.code << " r " << r;
        } else {
          EXPECT_EQ(lik, 0.001);
          EXPECT_EQ(gen[static_cast<std::size_t>(r)], 0.0);
        }
        // The trait derivatives of the scorers against central differences of
        // the likelihood's probability, per dimension through the slope table.
        const double g = pgradab_t(m, i, x.data(), r, th.data());
        const double h2 = phessab_t(m, i, x.data(), r, th.data());
        for (int d = 1; d <= D; ++d) {
          const double e = 1e-5;
          std::vector<double> up = th, dn = th;
          up[static_cast<std::size_t>(d - 1)] += e;
          dn[static_cast<std::size_t>(d - 1)] -= e;
          const double fd = (pfuncaq(m, i, x.data(), r, up.data()) - pfuncaq(m, i, x.data(), r, dn.data())) / (2 * e);
          const double fd2 = (pfuncaq(m, i, x.data(), r, up.data()) - 2 * lik + pfuncaq(m, i, x.data(), r, dn.data())) /
                             (e * e);
          const double a = alpha(i, d);
          EXPECT_NEAR(a * g, irf ? fd : 0.0, 1e-9) << "code " << c.code << " r " << r << " d " << d;
          EXPECT_NEAR(a * a * h2, irf ? fd2 : 0.0, 2e-5) << "code " << c.code << " r " << r << " d " << d;
        }
        // A uniform just below the cumulative probability through r draws the
        // category r (binary: 0/1, polytomous 1..K); just above draws the next.
        cum += gen[static_cast<std::size_t>(r)];
        if (irf && r < K - 1) {
          const int got = family_draw(t.family(i), gen.data(), K, cum - 1e-9);
          const int next = family_draw(t.family(i), gen.data(), K, cum + 1e-9);
          const int base = binary_response(t.family(i)) ? 0 : 1;
          EXPECT_EQ(got, r + base) << "code " << c.code;
          EXPECT_EQ(next, r + 1 + base) << "code " << c.code;
        }
      }
      EXPECT_NEAR(sum, irf ? 1.0 : 0.0, 1e-14) << "code " << c.code;
    }
  }
}
