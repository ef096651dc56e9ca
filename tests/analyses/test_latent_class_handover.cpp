// Hand-over of latent classes: the class file, the pattern file regrouped by
// class, the cases reordered for a multiple-group estimation and the
// cross-class equality constraints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "control/model_setup.h"
#include "analyses/lca_handover.h"
#include "core/records.h"
#include "core/units.h"
#include "data/patterns.h"
#include "model/likelihood.h"
#include "scoring/persons.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Five pattern rows of three items: binary, 10 categories (1-based), and 3
// categories (1-based, 999 missing), then the frequency.
constexpr int NI = 3, R = 5;
const std::vector<int32_t> Y = {0, 1, 1, 0, 1, /**/ 10, 1, 4, 7, 2, /**/ 3, 999, 1, 2, 2, /**/ 4, 2, 1, 3, 5};

void setup() {
  vt_test::reset_run();
  pspe.IVB = NI;
  irtpa2.JITEMC(1) = 2;
  irtpa2.JITEMC(2) = 10;
  irtpa2.JITEMC(3) = 3;
}

}  // namespace

TEST(LatentClassHandover, PatternFileRegroupedByClass) {
  setup();
  // Class 2 gets no row.
  const int32_t cls[R] = {3, 1, 3, 1, 3};
  dymat DY;
  DY.resize(R, 1);
  for (int i = 1; i <= R; ++i) DY(i, 1) = 0.5 * i;
  std::vector<int32_t> order;
  lc_regroup(NI, R, 3, Y.data(), cls, DY, order);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 1, 3, 5}));
  EXPECT_EQ(mulgrp.NGRP, 3);
  EXPECT_EQ(mulgrp.NSUBJG(1), 2 + 3);
  EXPECT_EQ(mulgrp.NPATG(1), 2);
  EXPECT_EQ(mulgrp.NSUBJG(2), 0);
  EXPECT_EQ(mulgrp.NPATG(2), 0);
  EXPECT_EQ(mulgrp.NSUBJG(3), 4 + 1 + 5);
  EXPECT_EQ(mulgrp.NPATG(3), 3);

  // The records as written: category counts, then responses, frequency, class.
  ptfile_rewind();
  std::vector<int32_t> rec(NI + 2);
  ASSERT_EQ(ptfile_read(std::span<int32_t>(rec)), NI);
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(rec[1], 10);
  EXPECT_EQ(rec[2], 3);
  for (int32_t old : order) {
    ASSERT_EQ(ptfile_read(std::span<int32_t>(rec)), NI + 2);
    for (int j = 1; j <= NI + 1; ++j) EXPECT_EQ(rec[j - 1], Y[(j - 1) * R + old - 1]);
    EXPECT_EQ(rec[NI + 1], cls[old - 1]);
  }
  std::vector<double> v(1);
  for (int32_t old : order) {
    ASSERT_EQ(ptfile_read(std::span<double>(v)), 1);
    EXPECT_EQ(v[0], 0.5 * old);
  }
  EXPECT_EQ(ptfile_read(std::span<double>(v)), -1);

  // Read back as the estimators read it: the same rows in class order, items
  // with 3 to 10 categories counted from 0.
  pspe.NNN = R;
  tech2.NCONT = 1;
  const PatternSet read = read_pattern_set();
  const iymat& IY = read.IY;
  const dymat& D2 = read.DY;
  for (int k = 1; k <= R; ++k) {
    const int old = order[k - 1];
    EXPECT_EQ(IY(k, 1), Y[old - 1]);
    EXPECT_EQ(IY(k, 2), Y[R + old - 1] - 1);
    EXPECT_EQ(IY(k, 3), Y[2 * R + old - 1] - 1);
    EXPECT_EQ(IY(k, 4), Y[3 * R + old - 1]);
    EXPECT_EQ(D2(k, 1), 0.5 * old);
  }
}

TEST(LatentClassHandover, CasesFollowTheirClassIntoTheGroups) {
  setup();
  const int32_t cls[R] = {2, 1, 2, 1, 1};
  // Row frequencies that count the cases below.
  std::vector<int32_t> y = Y;
  const int32_t f[R] = {1, 2, 1, 1, 1};
  std::copy(f, f + R, y.begin() + NI * R);
  dymat DY;
  std::vector<int32_t> order;
  lc_regroup(NI, R, 2, y.data(), cls, DY, order);
  std::vector<int32_t> pos(R);
  for (int k = 0; k < R; ++k) pos[order[k] - 1] = k + 1;
  // Seven cases: their responses (only the first item kept distinct here),
  // pattern row, group code.
  const int n = 7;
  const std::vector<int32_t> row = {1, 2, 3, 4, 5, 2, 0};
  std::vector<int32_t> cases(static_cast<std::size_t>(n) * (NI + 2), 0);
  for (int c = 0; c < n; ++c) {
    cases[c] = 100 + c;
    cases[NI * n + c] = row[c];
  }
  lc_regroup_cases(cases, n, NI, row, cls, pos);
  // Class 1 (rows 2, 4, 5) first, in data order, then class 2, then the case
  // without a row.
  const int32_t id[n] = {101, 103, 104, 105, 100, 102, 106};
  const int32_t local[n] = {1, 2, 3, 1, 1, 2, 0};
  const int32_t grp[n] = {1, 1, 1, 1, 2, 2, 0};
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(cases[k], id[k]);
    EXPECT_EQ(cases[NI * n + k], local[k]);
    if (grp[k] > 0) {
      EXPECT_EQ(cases[(NI + 1) * n + k], grp[k]);
    }
  }
  // The multiple-group person map finds every case's regrouped row.
  const personmap pm = person_patterns(caseview{cases.data(), n}, R);
  for (int k = 0; k < n - 1; ++k) {
    const int old = row[id[k] - 100];
    EXPECT_EQ(pm.pat[k], pos[old - 1]) << k;
    EXPECT_EQ(pm.grp[k], cls[old - 1]) << k;
  }
}

TEST(LatentClassHandover, ClassFileHoldsOneDoublePerCase) {
  setup();
  vt_test::TempDir dir;
  const std::string path = dir.file("LCCLASS2KWF.TMP");
  const int32_t cls[R] = {2, 1, 3, 1, 2};
  const std::vector<int32_t> row = {5, 1, 3, 3, 0, 2};
  ASSERT_TRUE(lc_classfile(path, row.data(), 6, cls));
  const std::string bytes = vt_test::slurp(path);
  ASSERT_EQ(bytes.size(), 8u * 6u);
  double v[6];
  std::memcpy(v, bytes.data(), sizeof v);
  const double want[6] = {2, 2, 3, 3, 0, 1};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(v[c], want[c]);
}

TEST(LatentClassHandover, ConstraintsHoldTheItemsEqualAcrossClasses) {
  setup();
  // Items: 3PL binary (var 7), 2PL binary (var 8), 3 categories (var 9).
  irtpa2.JITEMC(2) = 2;
  irtpa2.JPTYPE(1) = 13;
  irtpa2.JPTYPE(2) = 12;
  irtpa2.JPTYPE(3) = 4;
  const int32_t INDX[NI] = {7, 8, 9};
  std::vector<int32_t> L(1000, -5);
  // Sets: item 1 C, B, A; item 2 B, A; item 3 B1, B2, A: 8 sets of 3 entries.
  ASSERT_EQ(lc_classcon(L.data(), INDX, NI, 3, 0, 498), 24);
  EXPECT_EQ(L[0], 8);
  EXPECT_EQ(L[1], 24);
  struct Want { int set, kind, k, var; };
  const Want w[8] = {{1, 3, 1, 7}, {2, 2, 1, 7}, {3, 1, 1, 7}, {4, 2, 1, 8},
                     {5, 1, 1, 8}, {6, 2, 1, 9}, {7, 2, 2, 9}, {8, 1, 1, 9}};
  for (int s = 0; s < 8; ++s)
    for (int g = 1; g <= 3; ++g) {
      const int e = 3 * s + g;  // entry number
      EXPECT_EQ(L[2 * e + 2], w[s].set * 10000 + g * 100 + w[s].k) << e;
      EXPECT_EQ(L[2 * e + 3], w[s].set * 10000 + w[s].kind * 1000 + w[s].var) << e;
    }
  // With a DIF test of single items only the slopes of 2P and 3P families.
  irtspe.IFAMLY = 2;
  ASSERT_EQ(lc_classcon(L.data(), INDX, NI, 2, 1, 498), 6);
  EXPECT_EQ(L[0], 3);
  EXPECT_EQ(L[5], 2 * 10000 + 1000 + 7 - 10000);  // set 1, slope of variable 7
  irtspe.IFAMLY = 1;
  EXPECT_EQ(lc_classcon(L.data(), INDX, NI, 2, 1, 498), 0);
  EXPECT_EQ(L[0], 0);
  // A list that would not fit is left empty.
  EXPECT_EQ(lc_classcon(L.data(), INDX, NI, 10, 0, 50), -1);
  EXPECT_EQ(L[0], 0);
  EXPECT_EQ(L[1], 0);
}
