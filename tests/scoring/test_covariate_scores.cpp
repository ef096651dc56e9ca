// Person scores of models with covariates: every pattern is scored with its
// own covariate values, as the likelihood takes them (a person covariate's
// term of every slope, an item covariate's shift of each item's logits, a
// group covariate level's shift). EAP, ML and MAP scores and their standard
// errors against R (tests/fixtures/covariate_scores/unit_ref.R, same
// parameters, same grid); with the effects at 0 the scores are those of the
// model without covariates, bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring/eap.h"
#include "scoring/mlmap.h"
#include "scoring/theta_irf.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

enum class Kind { sc, ic, gc };

// A model of each kind with the parameters of unit_ref.R; effects: whether
// the covariate's effects take their values or 0.
struct CovModel {
  Model m;
  explicit CovModel(Kind k, bool effects = true)
      : m(k == Kind::ic ? std::vector<int>{4, 4, 4} : std::vector<int>{12, 12, 12, 12},
          k == Kind::ic ? std::vector<int>{3, 3, 3} : std::vector<int>{2, 2, 2, 2}) {
    const double e = effects ? 1.0 : 0.0;
    m.md.ncov = 1;
    switch (k) {
      case Kind::sc: {
        const double a[4] = {1.0, 1.4, 0.8, 1.2}, B[4] = {0.5, -0.2, 0.0, -0.7};
        for (int i = 1; i <= 4; ++i) {
          m.free(i, m.b(2), -B[i - 1]);  // the logit is a theta - b: b = -B
          m.free(i, m.a(1), a[i - 1]);
        }
        m.md.nscov = 1;
        m.md.scovcd[0] = ++m.next;
        m.x[static_cast<std::size_t>(m.next - 1)] = 0.6 * e;
        break;
      }
      case Kind::ic: {
        const double a[3] = {1.0, 1.3, 0.9}, b2[3] = {-0.8, -0.3, -1.2}, b3[3] = {0.6, 1.0, 0.2},
                     beta[3] = {0.7, -0.5, 0.3};
        m.md.nicov = 1;
        for (int i = 1; i <= 3; ++i) {
          m.free(i, m.b(2), b2[i - 1]);
          m.free(i, m.b(3), b3[i - 1]);
          m.free(i, m.a(1), a[i - 1]);
          m.md.icovcd[static_cast<std::size_t>(i - 1) * 10] = ++m.next;
          m.x[static_cast<std::size_t>(m.next - 1)] = beta[i - 1] * e;
        }
        break;
      }
      case Kind::gc: {
        const double a[4] = {1.0, 1.2, 0.9, 1.5}, B[4] = {0.3, -0.4, 0.8, 0.0}, d2[4] = {0.6, 0.5, 0.7, 0.4},
                     d3[4] = {-0.5, -0.3, -0.6, -0.2};
        m.md.ngcov = 1;
        for (int i = 1; i <= 4; ++i) {
          m.free(i, m.b(2), -B[i - 1]);
          m.free(i, m.a(1), a[i - 1]);
          // Level 1 is the reference (code 0); levels 2 and 3 shift the logit.
          for (const auto& [lev, d] : {std::pair{2, d2[i - 1]}, std::pair{3, d3[i - 1]}}) {
            m.md.gcovcd[static_cast<std::size_t>(i - 1) * 10 + (lev - 1)] = ++m.next;
            m.x[static_cast<std::size_t>(m.next - 1)] = d * e;
          }
        }
        break;
      }
    }
    m.finish();
    m.opt.nsampl = 10;
  }
};

struct RefRow {
  const char* kind;
  double v, eap, eap_se, ml, ml_se, map, map_se;
};

// unit_ref.R's output, in its case order.
const RefRow REF[] = {
    {"sc", -1, 0.22363932, 0.88793264, 1.01476804, 1.89516571, 0.22652679, 0.88048852},
    {"sc", 0, 0.15744147, 0.69686916, 0.28888321, 0.91037050, 0.15818232, 0.67242560},
    {"sc", 1.5, 0.09126487, 0.48627291, 0.11225656, 0.50771962, 0.08925877, 0.45256562},
    {"sc", 0.4, 0.05561866, 0.62984508, 0.09746102, 0.75137327, 0.06227386, 0.60106329},
    {"sc", -0.8, 0.18548824, 0.85839292, 0.67124412, 1.60649410, 0.18926497, 0.84718942},
    {"ic", 0, 0.10409125, 0.73434119, 0.23054607, 1.03246997, 0.11137283, 0.71977101},
    {"ic", 1, -0.01137449, 0.75735645, -0.02013305, 1.13906118, -0.00876440, 0.75141102},
    {"ic", 1, -0.32273801, 0.70055996, -0.59010636, 0.98029950, -0.30525852, 0.69002961},
    {"ic", 0.5, -0.10279525, 0.86189765, -0.39784257, 1.61091781, -0.11049571, 0.85057194},
    {"gc", 1, -0.24355521, 0.68429943, -0.40460877, 0.89302099, -0.22723016, 0.65882755},
    {"gc", 2, -0.47955907, 0.68704888, -0.85343706, 0.91800738, -0.47304644, 0.66184376},
    {"gc", 3, -0.07357254, 0.68391424, -0.09020324, 0.87684227, -0.05109190, 0.65769985},
    {"gc", 2, 0.34282016, 0.71499930, 0.57204174, 1.03515036, 0.28854358, 0.69033891},
};

// The patterns of each kind as stored (graded 1..3, 999 missing; then the
// frequency), in the order of REF.
struct KindCase {
  Kind kind;
  const char* name;
  std::vector<std::vector<int32_t>> rows;
};
const KindCase KINDS[] = {
    {Kind::sc, "sc", {{1, 1, 0, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 0, 0, 1}, {0, 1, 1, 0, 1}, {1, 0, 999, 1, 1}}},
    {Kind::ic, "ic", {{2, 3, 1, 1}, {2, 3, 1, 1}, {1, 2, 2, 1}, {3, 999, 1, 1}}},
    {Kind::gc, "gc", {{1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {0, 1, 1, 1, 1}}},
};

// The pattern set of a kind, pattern p with covariate value values[p - 1].
const PatternSet& pattern_set(CovModel& cm, const KindCase& kc, std::vector<double> values) {
  const PatternSet& ps = cm.m.patterns(kc.rows);
  cm.m.ps.DY.resize(ps.IY.rows, 1);
  for (int p = 1; p <= ps.IY.rows; ++p) cm.m.ps.DY(p, 1) = values[static_cast<std::size_t>(p - 1)];
  return cm.m.ps;
}

std::vector<double> ref_values(const char* name) {
  std::vector<double> v;
  for (const RefRow& r : REF)
    if (std::string(r.kind) == name) v.push_back(r.v);
  return v;
}

TEST(CovariateScores, EachPatternScoredWithItsOwnCovariateAgainstR) {
  std::size_t at = 0;
  for (const KindCase& kc : KINDS) {
    SCOPED_TRACE(kc.name);
    CovModel cm(kc.kind);
    const PatternSet& ps = pattern_set(cm, kc, ref_values(kc.name));
    colmat<double> eap, eap_se, ml, ml_se, map, map_se;
    eapscores(cm.m.md, cm.m.opt, cm.m.x.data(), ps.IY, eap, eap_se, &ps.DY);
    mlmapscores(cm.m.md, cm.m.opt, cm.m.x.data(), ps.IY, ml, ml_se, false, &ps.DY);
    mlmapscores(cm.m.md, cm.m.opt, cm.m.x.data(), ps.IY, map, map_se, true, &ps.DY);
    for (int p = 1; p <= ps.IY.rows; ++p, ++at) {
      const RefRow& r = REF[at];
      SCOPED_TRACE("pattern " + std::to_string(p));
      EXPECT_NEAR(eap(p, 1), r.eap, 1e-7);
      EXPECT_NEAR(eap_se(p, 1), r.eap_se, 1e-7);
      EXPECT_NEAR(ml(p, 1), r.ml, 2e-5);
      EXPECT_NEAR(ml_se(p, 1), r.ml_se, 1e-4 * r.ml_se);
      EXPECT_NEAR(map(p, 1), r.map, 2e-5);
      EXPECT_NEAR(map_se(p, 1), r.map_se, 1e-4 * r.map_se);
    }
  }
  EXPECT_EQ(at, std::size_t(std::size(REF)));
}

// With every effect at 0 the covariate values change nothing: the scores are
// those of the same items without covariates, to the last bit; the figures
// of the person rows too (expected score, information).
TEST(CovariateScores, EffectsAtZeroGiveTheScoresWithoutCovariates) {
  for (const KindCase& kc : KINDS) {
    SCOPED_TRACE(kc.name);
    CovModel with(kc.kind, false), without(kc.kind, false);
    const PatternSet& ps = pattern_set(with, kc, ref_values(kc.name));
    without.m.md.ncov = without.m.md.nscov = without.m.md.nicov = without.m.md.ngcov = 0;
    const PatternSet& ps0 = without.m.patterns(kc.rows);
    for (int method = 0; method < 3; ++method) {
      colmat<double> e1, s1, e0, s0;
      if (method == 0) {
        eapscores(with.m.md, with.m.opt, with.m.x.data(), ps.IY, e1, s1, &ps.DY);
        eapscores(without.m.md, without.m.opt, without.m.x.data(), ps0.IY, e0, s0, &ps0.DY);
      } else {
        mlmapscores(with.m.md, with.m.opt, with.m.x.data(), ps.IY, e1, s1, method == 2, &ps.DY);
        mlmapscores(without.m.md, without.m.opt, without.m.x.data(), ps0.IY, e0, s0, method == 2, &ps0.DY);
      }
      std::vector<double> O1, E1, O0, E0;
      pscores(with.m.md, ps.IY, with.m.x.data(), e1, O1, E1, &ps.DY);
      pscores(without.m.md, ps0.IY, without.m.x.data(), e0, O0, E0);
      colmat<double> A1, A0;
      getalphaab(with.m.md, A1, with.m.x.data());
      getalphaab(without.m.md, A0, without.m.x.data());
      for (int p = 1; p <= ps.IY.rows; ++p) {
        EXPECT_EQ(e1(p, 1), e0(p, 1)) << "method " << method << " pattern " << p;
        EXPECT_EQ(s1(p, 1), s0(p, 1)) << "method " << method << " pattern " << p;
        EXPECT_EQ(E1[p - 1], E0[p - 1]) << "method " << method << " pattern " << p;
        double v = ps.DY(p, 1);
        EXPECT_EQ(trait_information(with.m.md, with.m.x.data(), ps.IY, A1, p, 1, &e1(p, 1), &v),
                  trait_information(without.m.md, without.m.x.data(), ps0.IY, A0, p, 1, &e0(p, 1)));
      }
    }
  }
}

// The theta derivatives with covariates (the ML and MAP gradients and
// information, the reliability's information) against central differences
// of the probabilities, for every family a subject covariate moves
// differently: sloped (2PL, graded, partial credit) and unsloped (rating
// scale, nominal), with an item covariate's shift beside it.
TEST(CovariateScores, ThetaDerivativesWithCovariatesAgainstDifferences) {
  // 2PL, graded, partial credit, rating scale, nominal.
  Model m({12, 4, 2, 3, 5}, {2, 3, 3, 3, 3});
  for (int i = 1; i <= 5; ++i) {
    m.free(i, m.b(2), -0.3 + 0.1 * i);
    if (i == 2) m.free(i, m.b(3), 0.9);
    else if (i != 1) m.free(i, m.b(3), 0.4);
    if (i <= 3) m.free(i, m.a(1), 0.8 + 0.2 * i);
  }
  m.free(4, m.s(2), 0.25);  // the rating scale's location
  m.free(5, m.s(2), 0.7);
  m.free(5, m.s(3), 1.6);
  m.md.ncov = 2;
  m.md.nicov = 1;
  m.md.nscov = 1;
  for (int i = 1; i <= 5; ++i) {
    m.md.icovcd[static_cast<std::size_t>(i - 1) * 10] = ++m.next;
    m.x[static_cast<std::size_t>(m.next - 1)] = 0.3 - 0.15 * i;
  }
  m.md.scovcd[0] = ++m.next;
  m.x[static_cast<std::size_t>(m.next - 1)] = -0.35;
  m.finish();
  colmat<double> ALPHA;
  getalphaab(m.md, ALPHA, m.x.data());
  const double v[2] = {0.8, 1.3}, h = 1e-5;
  for (int j = 1; j <= 5; ++j)
    for (const double th : {-1.7, 0.2, 1.4}) {
      double P[8], Pu[8], Pd[8];
      const double up = th + h, dn = th - h;
      const int K = pfuncall_exact(m.md, j, m.x.data(), &th, v, P);
      pfuncall_exact(m.md, j, m.x.data(), &up, v, Pu);
      pfuncall_exact(m.md, j, m.x.data(), &dn, v, Pd);
      const double a = ALPHA(j, 1) + alpha_shift(m.md, j, m.x.data(), v);
      for (int r = 0; r < K; ++r) {
        double g = 0.0, hh = 0.0;
        pdtheta_t(m.md, j, m.x.data(), r, &th, v, g, hh);
        EXPECT_NEAR(a * g, (Pu[r] - Pd[r]) / (2 * h), 1e-8) << "item " << j << " r " << r << " theta " << th;
        EXPECT_NEAR(a * a * hh, (Pu[r] - 2 * P[r] + Pd[r]) / (h * h), 2e-4) << "item " << j << " r " << r;
      }
    }
}

}  // namespace
