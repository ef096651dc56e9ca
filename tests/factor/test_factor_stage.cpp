// The stage entries: settings from the records, the memory shortfall reported
// with the stage's exit code, and the slopes of an MML run handed to the
// rotation as loadings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/records.h"
#include "factor/factor_services.h"
#include "factor/factor_stage.h"
#include "factor/facsub.h"
#include "factor_fixture.h"
#include "support/run_state.h"

namespace {

using namespace vt;
using facfix::Vec;

long long fit_need = 0;
int32_t fit_code = 0;
bool record_fits(long long need, int32_t code) {
  fit_need = need;
  fit_code = code;
  return need <= dynam.LENIG;
}
int rotations = 0;
Vec rotated;
bool rotated_only = false;
facrot_call last_call;
void record_rotation(const facrot_call& c) {
  ++rotations;
  rotated.assign(c.A, c.A + c.nvar * c.m);
  rotated_only = c.rotation_only;
  last_call = c;
}

TEST(FactorStage, ExtractionWritesBackAndReportsShortWorkSpace) {
  vt_test::reset_run();
  facfix::Names names(4);
  const Vec R = facfix::compound(4, 0.5);
  facinf.IEXTRA = 0;
  facinf.IROTAT = 4;  // orthoblique: Little Jiffy
  facinf.ITARGT = 1;  // a partially specified target follows
  facinf.FLOAD = 0.3f;
  facinf.EIGMIN = 1.0f;
  dynam.LENIG = 1000000;
  rotations = 0;
  fit_code = 0;
  facfix::capture([&] { facsub_stage(4, R.data(), names.labels.data(), names.order.data(), {&record_fits, &record_rotation}); });
  EXPECT_EQ(facinf.IEXTRA, 1);
  EXPECT_EQ(facinf.NFACTR, 1);
  EXPECT_EQ(rotations, 1);
  EXPECT_EQ(fit_code, 0);
  // The rotation gets its code, target and cut-off with the call.
  EXPECT_EQ(last_call.rotation, Rotation::orthoblique);
  EXPECT_EQ(last_call.target, target_kind::partial);
  EXPECT_EQ(last_call.cutoff, 0.3f);
  // Too little memory: the stage memory message with exit code 2, nothing printed by the stage.
  dynam.LENIG = 200;
  const std::string t =
      facfix::capture([&] { facsub_stage(4, R.data(), names.labels.data(), names.order.data(), {&record_fits, &record_rotation}); });
  EXPECT_EQ(fit_code, 2);
  EXPECT_GT(fit_need, 200);
  EXPECT_EQ(rotations, 1);
  EXPECT_EQ(t, "");
  // A failed extraction raises the error count.
  dynam.LENIG = 1000000;
  facinf.IEXTRA = 3;
  facinf.IROTAT = 1;
  facinf.NFACTR = 4;
  facinf.EIGMIN = 0.0f;
  facfix::capture([&] { facsub_stage(4, R.data(), names.labels.data(), names.order.data(), {&record_fits, &record_rotation}); });
  EXPECT_EQ(error.KILL, 1);
  EXPECT_EQ(rotations, 1);
  vt_test::reset_run();
}

TEST(FactorStage, SlopesRotatedAsLoadings) {
  vt_test::reset_run();
  facfix::Names names(2);
  pspe.IVB = 2;
  facinf.NFACTR = 2;
  irtsta.MAXCAT = 2;
  irtspe.IESTMT = 1;
  dynam.LENIG = 1000000;
  // Item 1: slopes fixed at 1 and 0; item 2: free parameters 3 and 4.
  irtpat.IPAT(1, 5) = -1;
  irtpat.IPAT(1, 6) = 0;
  irtpat.IPAT(2, 5) = 3;
  irtpat.IPAT(2, 6) = 4;
  const double E[] = {0.0, 0.0, 1.5, 0.8};
  rotations = 0;
  const std::string t = facfix::capture([&] { rotate_slopes(E, names.order.data(), names.labels.data(), {&record_fits, &record_rotation}); });
  ASSERT_EQ(rotations, 1);
  EXPECT_TRUE(rotated_only);
  const double D = f32(1.7);
  EXPECT_NEAR(rotated[0], 1.0 / (D * std::sqrt(1.0 + 1.0 / (D * D))), 1e-15);
  EXPECT_NEAR(rotated[1], 1.5 / (D * std::sqrt(1.0 + (2.25 + 0.64) / (D * D))), 1e-15);
  EXPECT_EQ(rotated[2], 0.0);
  EXPECT_NE(t.find("   1 ITEM1      0.507   0.000"), std::string::npos);
  // Without a rotation entry nothing is rotated.
  facfix::capture([&] { rotate_slopes(E, names.order.data(), names.labels.data(), {&record_fits, nullptr}); });
  EXPECT_EQ(rotations, 1);
  // Short memory after Monte-Carlo EM: exit code 8.
  irtspe.IESTMT = 2;
  dynam.LENIG = 10;
  fit_code = 0;
  facfix::capture([&] { rotate_slopes(E, names.order.data(), names.labels.data(), {&record_fits, &record_rotation}); });
  EXPECT_EQ(fit_code, 8);
  vt_test::reset_run();
}

}  // namespace
