// Recovery of known effects by the whole-vector estimator on simulated data: a
// subject covariate that adds to every slope (one group, and two groups against
// an independent reference maximum), and a two-level model with random cluster
// effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <sstream>
#include <vector>

#include "core/units.h"
#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"
#include "model/likelihood.h"
#include "numeric/matrix.h"

namespace {

using namespace vt;

// Deterministic draws: uniform from the generator, normal by Box-Muller.
struct Draw {
  std::mt19937_64 gen;
  explicit Draw(unsigned s) : gen(s) {}
  double unif() { return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0; }
  double norm() { return std::sqrt(-2.0 * std::log(unif())) * std::cos(6.283185307179586 * unif()); }
};

// Standard error of free parameter k at the estimate x: the inverse of the
// numerical Hessian of -log L.
double stderr_of(const IrtModel& m, std::vector<double> x, int k, const iymat& IY, const dymat& DY) {
  const int n = static_cast<int>(x.size());
  std::vector<double> h(static_cast<std::size_t>(n) * n), hi(h.size());
  numerical_hessian(m, n, x.data(), h.data(), IY, DY);
  int ier = 0;
  invmatrix(h.data(), hi.data(), n, ier);
  EXPECT_EQ(ier, 0);
  return std::sqrt(hi[static_cast<std::size_t>(k - 1) * n + (k - 1)]);
}

// The same from a Hessian of central second differences of -log L (for models
// whose gradient has forward quotients, which a difference of the gradient
// cannot take again).
double stderr_by_f(const IrtModel& m, std::vector<double> x, int k, const iymat& IY, const dymat& DY,
                   double h = 1e-3) {
  const int n = static_cast<int>(x.size());
  auto f = [&](const std::vector<double>& v) {
    double fv = 0.0;
    pcache fa;
    if (likform_uses_caches(m)) makefarray(m, v.data(), fa);
    EvalContext w;
    girtfcnall(m, w, v.data(), fv, IY, DY, fa);
    return fv;
  };
  std::vector<double> H(static_cast<std::size_t>(n) * n), Hi(H.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      auto at = [&](double si, double sj) {
        std::vector<double> v = x;
        v[i] += si * h;
        v[j] += sj * h;
        return f(v);
      };
      const double e = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
      H[static_cast<std::size_t>(i) * n + j] = H[static_cast<std::size_t>(j) * n + i] = e;
    }
  int ier = 0;
  invmatrix(H.data(), Hi.data(), n, ier);
  EXPECT_EQ(ier, 0);
  return std::sqrt(Hi[static_cast<std::size_t>(k - 1) * n + (k - 1)]);
}

struct Quiet {
  std::ostringstream out;
  std::istringstream in;
  Quiet() { console_redirect(&out, &in); }
  ~Quiet() { console_redirect(nullptr, nullptr); }
};

// The whole-vector estimate of the model of f; false when refused.
bool estimate(mmlt::Fit& f, const iymat& IY, const dymat& DY, std::vector<double>& x, double* fout) {
  Quiet q;
  x.assign(static_cast<std::size_t>(f.m.npar), 0.0);
  int iter = 0;
  return lbfgsb(f.setup(), x.data(), fout, iter, IY, DY).end != lbfgsb_end::refused;
}

// Binary 2P items: intercept slot 3, slope slot 5; free codes 2i-1, 2i.
void binary_items(IrtModel& m, int NI) {
  for (int i = 1; i <= NI; ++i) {
    m.type[static_cast<std::size_t>(i - 1)] = ItemKind::two_pl;
    m.ncat[static_cast<std::size_t>(i - 1)] = 2;
    mmlt::code(m, i, 3) = 2 * i - 1;
    mmlt::code(m, i, 5) = 2 * i;
  }
  m.npar = 2 * NI;
}

TEST(CovariateFit, SubjectCovariateEffectOnTheSlopesIsRecovered) {
  const int NI = 10, N = 3000;
  const double gamma = 0.5;
  mmlt::Fit f;
  IrtModel& m = f.m;
  m = mmlt::base(NI, 2, 1, 21);
  binary_items(m, NI);
  m.ncov = 1;
  m.nscov = 1;
  mmlt::scov(m, 1) = ++m.npar;
  std::vector<double> a(NI), b(NI);
  for (int i = 0; i < NI; ++i) {
    a[i] = 0.8 + 0.08 * i;
    b[i] = -0.8 + 0.16 * i;
  }
  Draw dr(20261214u);
  iymat IY;
  dymat DY;
  IY.resize(N, NI + 1);
  DY.resize(N, 1);
  for (int c = 1; c <= N; ++c) {
    const double th = dr.norm(), v = 2.0 * dr.unif() - 1.0;
    DY(c, 1) = v;
    for (int i = 1; i <= NI; ++i) {
      const double z = (a[i - 1] + gamma * v) * th - b[i - 1];
      IY(c, i) = dr.unif() < 1.0 / (1.0 + std::exp(-z)) ? 1 : 0;
    }
    IY(c, NI + 1) = 1;
  }
  const std::vector<double> nodes(m.XQ.data(), m.XQ.data() + 21);
  std::vector<double> x;
  double fout[2];
  ASSERT_TRUE(estimate(f, IY, DY, x, fout));
  const int cg = m.scovcd[0];
  const double se = stderr_of(m, x, cg, IY, DY);
  RecordProperty("gamma_estimate", std::to_string(x[cg - 1]));
  RecordProperty("gamma_se", std::to_string(se));
  EXPECT_GT(se, 0.005);
  EXPECT_LT(se, 0.2);
  EXPECT_NEAR(x[cg - 1], gamma, 3.0 * se);
  for (int i = 1; i <= NI; ++i) {
    EXPECT_NEAR(x[2 * i - 1], a[i - 1], 0.25) << "slope " << i;
    EXPECT_NEAR(x[2 * i - 2], b[i - 1], 0.2) << "intercept " << i;
  }
  // The nodes are those of the grid, bit for bit.
  EXPECT_TRUE(std::equal(nodes.begin(), nodes.end(), m.XQ.data()));
}

// Two groups, six 2P items held equal across the groups, a subject covariate on
// every slope, group 2's mean and s.d. free: the estimate equals the maximum of
// the same floored likelihood on the same grid found by R's optim, frozen from
// tests/fixtures/groupcov/twogroup_cov.R (which also wrote the data: group,
// responses, covariate value per case).
TEST(CovariateFit, TwoGroupsMatchReferenceMaximum) {
  const int NI = 6;
  mmlt::Fit f;
  IrtModel& m = f.m;
  m = mmlt::base(NI, 2, 1, 21);
  binary_items(m, NI);
  m.NG = 2;
  m.npatg.assign(2, 0);
  m.gmncod.assign(2, 0);
  m.gsdcod.assign(2, 0);
  for (int i = 1; i <= NI; ++i) {  // the groups share every item parameter
    mmlt::code(m, NI + i, 3) = m.code(i, 3);
    mmlt::code(m, NI + i, 5) = m.code(i, 5);
  }
  m.ncov = 1;
  m.nscov = 1;
  mmlt::scov(m, 1) = ++m.npar;
  m.gmncod[1] = ++m.npar;
  m.gsdcod[1] = ++m.npar;
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/fixtures/groupcov/twogroup_cov.dat");
  ASSERT_TRUE(in.good());
  std::vector<int> grp;
  std::vector<std::string> resp;
  std::vector<double> cov;
  int g = 0;
  std::string y;
  double z = 0.0;
  while (in >> g >> y >> z) {
    grp.push_back(g);
    resp.push_back(y);
    cov.push_back(z);
  }
  const int N = static_cast<int>(grp.size());
  ASSERT_EQ(N, 800);
  iymat IY;
  dymat DY;
  IY.resize(N, NI + 1);
  DY.resize(N, 1);
  for (int p = 1; p <= N; ++p) {
    for (int i = 1; i <= NI; ++i) IY(p, i) = resp[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(i - 1)] - '0';
    IY(p, NI + 1) = 1;
    DY(p, 1) = cov[static_cast<std::size_t>(p - 1)];
    ++m.npatg[static_cast<std::size_t>(grp[static_cast<std::size_t>(p - 1)] - 1)];
  }
  ASSERT_EQ(select_likform(m), likform::cov);
  std::vector<double> x;
  double fout[2];
  ASSERT_TRUE(estimate(f, IY, DY, x, fout));
  // R: optim (BFGS) over intercept, slope per item, the covariate effect, mean, s.d.
  const double ref_m2ll = 5874.205474;
  const double ref[15] = {-0.868619, 1.066062, -0.426935, 1.246143, 0.123529, 1.516126, 0.413674, 1.418694,
                          0.955769,  0.772161, 0.293148,  1.085588, 0.495137, 0.554061, 1.114585};
  RecordProperty("minus2logL", std::to_string(fout[1]));
  RecordProperty("gamma_mean_sd", std::to_string(x[12]) + " " + std::to_string(x[13]) + " " + std::to_string(x[14]));
  EXPECT_NEAR(fout[1], ref_m2ll, 0.05);
  for (int c : {m.scovcd[0], m.mean_code(2), m.sd_code(2)})
    EXPECT_NEAR(x[c - 1], ref[c - 1], 0.01) << "parameter " << c;
  for (int c = 1; c <= 2 * NI; ++c) EXPECT_NEAR(x[c - 1], ref[c - 1], 0.02) << "item parameter " << c;
  // The reference maximum is a maximum of the program's likelihood as well.
  double fr = 0.0;
  pcache fa;
  EvalContext w;
  girtfcnall(m, w, ref, fr, IY, DY, fa);
  EXPECT_NEAR(2.0 * fr, ref_m2ll, 1e-4);
}

TEST(TwoLevelFit, ClusterVarianceIsRecovered) {
  // theta = u_cluster + e, var(e) = 1 (sigma fixed), var(u) = 0.5. The free
  // diagonal entry t of the random-effect matrix is var(u); the cases of a
  // cluster (consecutive records, the cluster number in the last DY column)
  // share u. The slopes are fixed at 1.
  const int NI = 10, NC = 50, per = 30, N = NC * per;
  const double varu = 0.5;
  mmlt::Fit f;
  IrtModel& m = f.m;
  m = mmlt::base(NI, 2, 1, 11);
  for (int i = 1; i <= NI; ++i) {
    m.type[static_cast<std::size_t>(i - 1)] = ItemKind::two_pl;
    m.ncat[static_cast<std::size_t>(i - 1)] = 2;
    mmlt::code(m, i, 3) = i;
    mmlt::code(m, i, 5) = -1;
  }
  m.npar = NI;
  m.mlevel = 1;
  m.mlnb = 1;
  m.mlnw = 1;
  m.mldvar = 0;
  mmlt::code(m, 501, 1) = 0;  // level-2 intercept fixed at 0
  const int ct = ++m.npar;
  mmlt::corr(m, 1) = ct;
  std::vector<double> a(NI), b(NI);
  for (int i = 0; i < NI; ++i) {
    a[i] = 1.0;
    b[i] = -0.7 + 0.14 * i;
  }
  Draw dr(777u);
  iymat IY;
  IY.resize(N, NI + 1);
  dymat DY;
  DY.resize(N, 1);
  for (int k = 0; k < NC; ++k) {
    const double u = std::sqrt(varu) * dr.norm();
    for (int c = 1 + k * per; c <= (k + 1) * per; ++c) {
      DY(c, 1) = k + 1;
      const double th = u + dr.norm();
      for (int i = 1; i <= NI; ++i) {
        const double z = a[i - 1] * th - b[i - 1];
        IY(c, i) = dr.unif() < 1.0 / (1.0 + std::exp(-z)) ? 1 : 0;
      }
      IY(c, NI + 1) = 1;
    }
  }
  Quiet q;
  std::vector<double> x(m.npar);
  double fout[2];
  int iter = 0;
  const auto res = lbfgsb(f.setup(), x.data(), fout, iter, IY, DY);
  ASSERT_NE(res.end, lbfgsb_end::refused);
  const double t = x[ct - 1], se = stderr_by_f(m, x, ct, IY, DY);
  RecordProperty("t_estimate", std::to_string(t));
  RecordProperty("t_se", std::to_string(se));
  EXPECT_GT(se, 0.005);
  EXPECT_LT(se, 0.3);
  EXPECT_NEAR(t, varu, 3.0 * se);
  for (int i = 1; i <= NI; ++i) EXPECT_NEAR(x[i - 1], b[i - 1], 0.2) << "intercept " << i;
}

}  // namespace
