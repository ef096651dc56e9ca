// Person scores of two-level models against a direct fine-grid computation in
// R (tests/fixtures/twolevel_scores/scores_ref.R): EAP of each case given
// every response of its cluster, MAP under the model's distribution of the
// case's trait given its covariates, on three structures (random intercept;
// level-2 covariate with a free residual scale; random intercept and random
// slope of a level-1 covariate) and clusters of 1 to 120 cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/irf.h"
#include "model/twolevel_trait.h"
#include "scoring/eap.h"
#include "scoring/mlmap.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

struct Record {
  int cluster;
  double x, w;
  std::vector<int32_t> y;
};

std::vector<Record> read_data() {
  std::ifstream in(vt_test::source_path("tests/fixtures/twolevel_scores/scores.dat"));
  std::vector<Record> r;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 25) continue;
    Record c;
    c.cluster = std::stoi(line.substr(0, 4));
    c.x = std::stod(line.substr(4, 6));
    c.w = std::stod(line.substr(10, 6));
    for (int i = 0; i < 8; ++i) c.y.push_back(line[17 + i] - '0');
    r.push_back(c);
  }
  return r;
}

// Columns eap, se, map, map s.e. of structure s (1..3) for every case.
std::vector<std::vector<double>> read_reference(int s) {
  std::ifstream in(vt_test::source_path("tests/fixtures/twolevel_scores/scores_ref.csv"));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> v;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<double> row;
    std::string cell;
    while (std::getline(ss, cell, ',')) row.push_back(std::stod(cell));
    v.push_back({row[1 + 4 * (s - 1)], row[2 + 4 * (s - 1)], row[3 + 4 * (s - 1)], row[4 + 4 * (s - 1)]});
  }
  return v;
}

const double A[8] = {0.8, 1.2, 1.0, 1.5, 0.7, 1.3, 0.9, 1.1};
const double CC[8] = {1.0, 0.6, 0.3, 0.1, -0.1, -0.4, -0.7, -1.0};

// The model of structure s with its parameters as free values, and the
// records' IY and DY (covariates, then the cluster number).
// shift: the covariate of the fixed part (w in S2, x in S3) coded w + shift or
// x + shift, the items' intercepts moved with it (the same model).
void build(Model& m, int s, const std::vector<Record>& data, double shift = 0.0) {
  const double k = (s == 2 ? 0.5 : s == 3 ? 0.3 : 0.0) * shift;  // the move of the trait's origin
  for (int i = 1; i <= 8; ++i) {
    m.free(i, m.b(2), -CC[i - 1] + A[i - 1] * k);  // the slot holds b of a theta - b
    m.free(i, m.a(1), A[i - 1]);
  }
  IrtModel& md = m.md;
  md.mlevel = 1;
  auto value = [&](double v) {
    const int c = ++m.next;
    m.x[static_cast<std::size_t>(c - 1)] = v;
    return c;
  };
  int L = 1, M = 1;
  if (s == 1) {
    md.crcod[0] = value(0.6);
  } else if (s == 2) {
    M = 2;
    m.code(501, 2) = value(0.5);  // G01
    md.crcod[0] = value(0.4);
    md.mldvar = value(0.8);
  } else {
    L = 2;
    m.code(502, 1) = value(0.3);  // G10
    md.crcod[0] = value(0.5);
    md.crcod[1] = value(0.4);     // correlation of u0 and u1
    md.crcod[2] = value(0.3);
  }
  md.mlnb = L;
  md.mlnw = M;
  md.nmlcov = (L - 1) + L * (M - 1);
  const int vrow = 500 + 1 + L;
  m.code(vrow, 1) = L - 1;
  for (int b = 1; b <= L; ++b) m.code(vrow + b, 1) = M - 1;
  m.finish();
  std::vector<std::vector<int32_t>> pats;
  for (const Record& r : data) {
    auto row = r.y;
    row.push_back(1);
    pats.push_back(row);
  }
  m.patterns(pats);
  const int np = static_cast<int>(data.size());
  m.ps.DY.resize(np, md.nmlcov + 1);
  for (int p = 1; p <= np; ++p) {
    const Record& r = data[static_cast<std::size_t>(p - 1)];
    m.ps.DY(p, 1) = (s == 2 ? r.w : s == 3 ? r.x : 0.0) + shift;
    m.ps.DY(p, md.nmlcov + 1) = r.cluster;
  }
  m.opt.nsampl = np;
}

TEST(TwoLevelScores, AgainstFineGridReference) {
  const std::vector<Record> data = read_data();
  ASSERT_EQ(data.size(), 237u);
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE("structure " + std::to_string(s));
    const auto ref = read_reference(s);
    ASSERT_EQ(ref.size(), data.size());
    Model m(std::vector<int>(8, 12), std::vector<int>(8, 2));
    build(m, s, data);
    // The items are those of the reference: P(1) = 1 / (1 + exp(-(a theta + c))).
    const double th = 0.7;
    for (int i = 1; i <= 8; ++i)
      EXPECT_NEAR(pfuncaq(m.md, i, m.x.data(), 1, &th), logistic(A[i - 1] * th + CC[i - 1]), 1e-12) << i;

    colmat<double> est, se, mest, mse;
    eapscores_twolevel(m.md, m.opt, m.x.data(), m.ps.IY, m.ps.DY, est, se);
    mlmapscores(m.md, m.opt, m.x.data(), m.ps.IY, mest, mse, true, &m.ps.DY);
    double worst[4] = {0, 0, 0, 0};
    for (int p = 1; p <= m.ps.IY.rows; ++p) {
      const auto& r = ref[static_cast<std::size_t>(p - 1)];
      const double got[4] = {est(p, 1), se(p, 1), mest(p, 1), mse(p, 1)};
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[k], r[k], 1e-4) << "case " << p << " column " << k;
        worst[k] = std::max(worst[k], std::fabs(got[k] - r[k]));
      }
    }
    std::printf("structure %d: largest differences EAP %.2e s.e. %.2e MAP %.2e s.e. %.2e\n", s, worst[0],
                worst[1], worst[2], worst[3]);
    // The EAP of a case draws on its cluster: the same responses in the large
    // cluster and alone (cluster 1 is one case) differ beyond the tolerance.
    EXPECT_GT(std::fabs(est(1, 1) - mest(1, 1)), 0.05);
  }
}

// ML scores are sought about the case's own trait distribution: within its
// mean +- 4 s.d. (tests/fixtures/twolevel_scores/ml_ref.R), all-right and
// all-wrong cases at those ends. With the fixed part's covariate coded w + c
// (the same model, the items' intercepts moved with it) every score and s.e.
// is the coding w's, the score moved by G01 c.
TEST(TwoLevelScores, MlAboutTheCaseOwnMean) {
  const std::vector<Record> data = read_data();
  std::ifstream in(vt_test::source_path("tests/fixtures/twolevel_scores/ml_ref.csv"));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> ref;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<double> row;
    for (std::string cell; std::getline(ss, cell, ',');) row.push_back(std::stod(cell));
    ref.push_back(row);
  }
  ASSERT_EQ(ref.size(), data.size());
  for (int s : {2, 3}) {
    SCOPED_TRACE("structure " + std::to_string(s));
    Model m(std::vector<int>(8, 12), std::vector<int>(8, 2));
    build(m, s, data);
    colmat<double> est, se;
    mlmapscores(m.md, m.opt, m.x.data(), m.ps.IY, est, se, false, &m.ps.DY);
    const int col = s == 2 ? 1 : 3;
    int ends = 0;
    for (int p = 1; p <= m.ps.IY.rows; ++p) {
      const auto& r = ref[static_cast<std::size_t>(p - 1)];
      EXPECT_NEAR(est(p, 1), r[col], 1e-4) << "case " << p;
      EXPECT_NEAR(se(p, 1), r[col + 1], 1e-4 * r[col + 1]) << "case " << p;
      int sum = 0;
      for (int v : data[static_cast<std::size_t>(p - 1)].y) sum += v;
      ends += (sum == 0 || sum == 8) && std::fabs(std::fabs(r[col]) - 4.0) > 0.1;
    }
    EXPECT_GT(ends, 3);  // all right or all wrong, at ends away from the fixed range [-4, 4]
  }
  Model m0(std::vector<int>(8, 12), std::vector<int>(8, 2));
  build(m0, 2, data);
  colmat<double> e0, s0;
  mlmapscores(m0.md, m0.opt, m0.x.data(), m0.ps.IY, e0, s0, false, &m0.ps.DY);
  for (double c : {10.0, 3000.0}) {
    SCOPED_TRACE("w + " + std::to_string(c));
    Model m(std::vector<int>(8, 12), std::vector<int>(8, 2));
    build(m, 2, data, c);
    for (bool map : {false, true}) {
      colmat<double> est, se, mest, mse;
      mlmapscores(m.md, m.opt, m.x.data(), m.ps.IY, est, se, map, &m.ps.DY);
      if (map) mlmapscores(m0.md, m0.opt, m0.x.data(), m0.ps.IY, mest, mse, true, &m0.ps.DY);
      const colmat<double>& e1 = map ? mest : e0;
      const colmat<double>& s1 = map ? mse : s0;
      for (int p = 1; p <= m.ps.IY.rows; ++p) {
        EXPECT_NEAR(est(p, 1), e1(p, 1) + 0.5 * c, 1e-4) << "case " << p << (map ? " MAP" : " ML");
        EXPECT_NEAR(se(p, 1), s1(p, 1), 1e-4) << "case " << p << (map ? " MAP" : " ML");
      }
    }
  }
}

// The model's trait distribution: the fixed part and sigma^2 + z'Tz, and the
// trait moments over the records.
TEST(TwoLevelScores, TraitVarianceOfTheFittedModel) {
  const std::vector<Record> data = read_data();
  Model m(std::vector<int>(8, 12), std::vector<int>(8, 2));
  build(m, 3, data);
  const tl_fitted t = tl_fit(m.md, m.x.data());
  ASSERT_EQ(t.nr, 2);
  const double x = 1.5, c = 0.4 * std::sqrt(0.5 * 0.3);
  double z[MAXDIM];
  m.ps.DY(5, 1) = x;
  t.design(m.ps.DY, 5, z);
  EXPECT_NEAR(t.variance(z), 1.0 + 0.5 + 2 * x * c + x * x * 0.3, 1e-12);
  EXPECT_NEAR(t.mean(m.ps.DY, 5), 0.3 * x, 1e-12);
  const std::vector<double> V = trait_variances(m.md, m.x.data(), m.ps);
  EXPECT_NEAR(V[4], t.variance(z), 1e-12);

  Model m2(std::vector<int>(8, 12), std::vector<int>(8, 2));
  build(m2, 2, data);
  const tl_moments mo = tl_trait_moments(m2.md, m2.x.data(), m2.ps.IY, m2.ps.DY);
  double s1 = 0, s2 = 0;
  for (const Record& r : data) s1 += 0.5 * r.w;
  s1 /= data.size();
  for (const Record& r : data) s2 += (0.5 * r.w - s1) * (0.5 * r.w - s1);
  s2 /= data.size();
  EXPECT_NEAR(mo.mean, s1, 1e-12);
  EXPECT_NEAR(mo.sd, std::sqrt(0.64 + 0.4 + s2), 1e-12);
}

}  // namespace
