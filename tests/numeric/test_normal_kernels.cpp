// The normal-distribution kernels against the C library's log, exp and erfc (their
// stated accuracy, range by range), and the same bits from every instruction set
// the processor runs, at block lengths around the vector widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "numeric/node_kernels.h"
#include "numeric/normal_kernels.h"

namespace {

using vt::NodeIsa;

struct Restore {
  NodeIsa was = vt::node_isa();
  ~Restore() { vt::set_node_isa(was); }
};

// Largest relative error of f(x) against ref(x) over `count` points spread
// evenly on [lo, hi] (on a log scale when log_scale).
template <class Kernel, class Ref>
double worst_relative(Kernel f, Ref ref, double lo, double hi, bool log_scale, int count = 20001) {
  std::vector<double> x(static_cast<std::size_t>(count)), r(x.size());
  for (int k = 0; k < count; ++k) {
    const double t = double(k) / (count - 1);
    x[static_cast<std::size_t>(k)] = log_scale ? std::exp(std::log(lo) + t * (std::log(hi) - std::log(lo)))
                                               : lo + t * (hi - lo);
  }
  f(x.data(), r.data(), count);
  double worst = 0.0;
  for (int k = 0; k < count; ++k) {
    const double want = ref(x[static_cast<std::size_t>(k)]);
    if (want == 0.0) continue;
    worst = std::max(worst, std::fabs(r[static_cast<std::size_t>(k)] - want) / std::fabs(want));
  }
  return worst;
}

TEST(NormalKernels, LogAgreesWithTheLibraryToTwoUnitsInTheLastPlace) {
  auto ref = [](double x) { return std::log(x); };
  const struct {
    double lo, hi;
    bool log_scale;
  } ranges[] = {
      {2.3e-308, 1e-300, true},  // smallest normal numbers
      {1e-300, 1e300, true},
      {0.70, 0.72, false},      // the switch of the exponent at sqrt(1/2)
      {0.999, 1.001, false},    // ln x near 0
      {1.40, 1.43, false},      // and at sqrt 2
  };
  for (const auto& r : ranges)
    EXPECT_LE(worst_relative(vt::log_block, ref, r.lo, r.hi, r.log_scale), 4.5e-16) << r.lo << " " << r.hi;
  double one = 1.0, ln1 = -1.0;
  vt::log_block(&one, &ln1, 1);
  EXPECT_EQ(ln1, 0.0);
}

TEST(NormalKernels, ExpAgreesWithTheLibraryToTwoUnitsInTheLastPlace) {
  auto ref = [](double x) { return std::exp(x); };
  const struct {
    double lo, hi;
  } ranges[] = {{-0.35, 0.0}, {-3.0, -0.35}, {-60.0, -3.0}, {-708.0, -60.0}};
  for (const auto& r : ranges)
    EXPECT_LE(worst_relative(vt::exp_neg_block, ref, r.lo, r.hi, false), 4.5e-16) << r.lo << " " << r.hi;
  const double x[] = {0.0, -708.0, -708.5, -1e300, -HUGE_VAL};
  double e[5];
  vt::exp_neg_block(x, e, 5);
  EXPECT_EQ(e[0], 1.0);
  EXPECT_GT(e[1], 0.0);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(e[k], 0.0) << x[k];
}

TEST(NormalKernels, UpperTailAgreesWithErfcToItsStatedAccuracy) {
  auto ref = [](double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); };
  // The accuracy of the rational approximations, relative to the tail itself.
  const struct {
    double lo, hi, tol;
  } ranges[] = {
      {-40.0, -0.66, 1e-15},  // tail near 1
      {-0.66, 0.66, 1e-15},   // the central range
      {0.66, 5.66, 1e-14},    // the middle range
      {5.66, 12.0, 5e-14},    // the far range
      {12.0, 37.5, 3e-13},    // down to 1e-300 and below
  };
  for (const auto& r : ranges)
    EXPECT_LE(worst_relative(vt::normal_upper_block, ref, r.lo, r.hi, false), r.tol) << r.lo << " " << r.hi;
  const double x[] = {0.0, -0.66291, 0.66291, 5.656854248, 40.0};
  double q[5];
  vt::normal_upper_block(x, q, 5);
  EXPECT_EQ(q[0], 0.5);
  EXPECT_NEAR(q[1] + q[2], 1.0, 2e-16);
  EXPECT_NEAR(q[3], 7.7e-9, 0.1e-9);
  EXPECT_LT(q[4], 1e-300);
}

TEST(NormalKernels, EveryInstructionSetGivesTheSameBits) {
  Restore restore;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  constexpr int LEN = 77;  // whole vectors of every width and a rest
  std::vector<double> pos(LEN), x(LEN), m(LEN), uu(LEN), neg(LEN);
  std::vector<int32_t> y(LEN);
  for (int k = 0; k < LEN; ++k) {
    pos[k] = std::exp(-690.0 * u(gen) * u(gen)) * (k % 5 == 0 ? 1e150 : 1.0);
    x[k] = -12.0 + 50.0 * u(gen) * u(gen);
    m[k] = (k % 11 == 0 ? 45.0 : 6.0) * (2.0 * u(gen) - 1.0);
    neg[k] = -16.0 * std::fabs(m[k]);  // down to -720, past the exponential's floor
    uu[k] = k % 13 == 0 ? 1e-305 : u(gen);
    y[k] = k % 3 == 2 ? (k % 2 ? 999 : -1) : k % 3;
  }
  std::vector<std::vector<double>> first;
  int sets = 0;
  for (NodeIsa isa : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512}) {
    if (!vt::set_node_isa(isa)) continue;
    ++sets;
    for (int len : {LEN, 1, 3, 8, 9, 17}) {
      std::vector<std::vector<double>> out(4, std::vector<double>(LEN, -7.0));
      vt::log_block(pos.data(), out[0].data(), len);
      vt::normal_upper_block(x.data(), out[1].data(), len);
      vt::trunc_normal_block(m.data(), y.data(), uu.data(), out[2].data(), len);
      vt::exp_neg_block(neg.data(), out[3].data(), len);
      if (first.empty()) {
        ASSERT_EQ(len, LEN);
        first = out;
        continue;
      }
      for (int f = 0; f < 4; ++f)
        for (int k = 0; k < len; ++k)
          EXPECT_EQ(std::memcmp(&out[f][k], &first[f][k], sizeof(double)), 0)
              << vt::node_isa_name(isa) << " kernel " << f << " element " << k << " of " << len;
    }
  }
  EXPECT_GE(sets, 1);
}

}  // namespace
