// The run driver's set-up of the stages' inputs: the model built from the
// records, the pattern set read back from the pattern step's scratch file, and
// the refusal of a grid whose points the walks cannot number.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "data/patterns.h"
#include "model/param.h"
#include "support/run_state.h"
#include "support/stops.h"
#include "support/test_support.h"

namespace {

using namespace vt;

// Every field of the model comes from its record: a two-group graded and 3P
// model with a fixed value, an inactive row, a renumbered parameter, correlated
// factors, covariates, a Ramsay curve and two-level sizes.
TEST(ModelSetup, ModelMirrorsTheRecords) {
  vt_test::reset_run();
  irtdivide = {};
  pspe.IVB = 2;
  mulgrp.NGRP = 2;
  irtsta.MAXCAT = 3;
  facinf.NFACTR = 2;
  facinf.ICORFC = 1;
  irtspe.NQ = 5;
  irtpat.NPAR = 7;
  print.IDEBUG = 3;
  irtpa2.JPTYPE(1) = 13;
  irtpa2.JITEMC(1) = 2;
  irtpa2.JPTYPE(2) = 4;
  irtpa2.JITEMC(2) = 3;
  irtpat.IPAT(1, slot_b(2, 3)) = 1;
  irtpat.IPAT(3, slot_a(2, 3)) = 5;
  irtpat.IPAT(4, 1) = -3;
  irtpat.FIXED(2) = 0.25;
  irtdivide.IACTIV(2) = 0;
  irtdivide.MAP1(5) = 7;
  irtpa2.NCOV = 2;
  irtcov.NICOVT = 1;
  irtcov.NSCOVT = 1;
  irtpa2.ICOVCD(3, 1) = 6;
  irtcov.SCOVCD(1) = 4;
  irtcov.GCOVCD(2, 4) = 3;
  tech2.NCONT = 1;
  mulgrp.NPATG(1) = 11;
  mulgrp.NPATG(2) = 9;
  mulgrp.GMNCOD(2) = 2;
  mulgrp.GSDCOD(2) = -3;
  irtpat.ICRCOD(2) = 6;
  intgra.XQ(3) = 0.5;
  intgra.WQ(3) = 0.125;
  irtrc.IBSORD = 3;
  irtrc.NKNOT = 4;
  irtrc.IKNOTS(4) = 7;
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 2;
  mlirtc.MLNW = 3;
  mlirtc.MLDVAR = 5;
  mlirtc.NMLCOV = 1;

  const IrtModel m = model_from_records();
  EXPECT_EQ(m.NI, 2);
  EXPECT_EQ(m.NG, 2);
  EXPECT_EQ(m.C, 3);
  EXPECT_EQ(m.D, 2);
  EXPECT_EQ(m.NQ, 5);
  EXPECT_EQ(m.npar, 7);
  EXPECT_EQ(m.nslots, 2 * 3 + 2 + 3);
  EXPECT_EQ(m.debug, 3);
  EXPECT_EQ(m.type, (std::vector<ItemKind>{ItemKind::three_pl, ItemKind::graded}));
  EXPECT_EQ(m.item_type(2), ItemKind::graded);
  EXPECT_EQ(m.item_ncat(2), 3);
  EXPECT_EQ(m.code(1, slot_b(2, 3)), 1);
  EXPECT_EQ(m.code(3, slot_a(2, 3)), 5);
  EXPECT_EQ(m.item_of(3), 1);
  // Codes read through the map and the fixed-value table.
  const double x[7] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  EXPECT_EQ(m.val(5, x), 0.7);
  EXPECT_EQ(m.val(-3, x), 0.25);
  EXPECT_EQ(m.val(-1, x), 1.0);
  EXPECT_EQ(m.val(0, x), 0.0);
  EXPECT_TRUE(m.row_active(1));
  EXPECT_FALSE(m.row_active(2));
  EXPECT_EQ(m.ncov, 2);
  EXPECT_EQ(m.nicov, 1);
  EXPECT_EQ(m.nscov, 1);
  EXPECT_EQ(m.icov_code(3, 1), 6);
  EXPECT_EQ(m.scovcd[0], 4);
  EXPECT_EQ(m.gcov_code(2, 4), 3);
  EXPECT_EQ(m.ncont, 1);
  EXPECT_EQ(m.npat_of(1), 11);
  EXPECT_EQ(m.npat_of(2), 9);
  double mean = 0.0, sd = 0.0;
  m.meansd(x, 2, mean, sd);
  EXPECT_EQ(mean, 0.2);
  EXPECT_EQ(sd, 0.25);
  EXPECT_TRUE(m.correlated());
  EXPECT_EQ(m.corr_code(2), 6);
  EXPECT_EQ(m.xq(3), 0.5);
  EXPECT_EQ(m.wq(3), 0.125);
  EXPECT_EQ(m.bsord, 3);
  EXPECT_EQ(m.nknot, 4);
  EXPECT_EQ(m.knots[3], 7);
  EXPECT_EQ(m.mlevel, 1);
  EXPECT_EQ(m.mlnb, 2);
  EXPECT_EQ(m.mlnw, 3);
  EXPECT_EQ(m.mldvar, 5);
  EXPECT_EQ(m.nmlcov, 1);
  // Later changes of the records leave the model as it was built.
  irtpat.IPAT(1, slot_b(2, 3)) = 9;
  EXPECT_EQ(m.code(1, slot_b(2, 3)), 1);
}

// The ordinary grid and the two-level grid each must number their points in an
// int; the first that cannot is refused on the listing.
TEST(ModelSetup, GridsBeyondAnIntAreRefused) {
  struct Case {
    int nq, nf, mlnb;
    const char* line;  // the listing line, or nullptr when the grids fit
  };
  const Case cases[] = {
      {15, 7, 0, nullptr},
      {15, 8, 0, " *** ERROR *** A QUADRATURE GRID OF  15 NODES IN  8 DIMENSIONS HAS MORE POINTS THAN THE "
                 "PROGRAM CAN COUNT; NOTHING IS ESTIMATED"},
      {15, 1, 6, nullptr},
      {15, 1, 7, " *** ERROR *** A QUADRATURE GRID OF  15 NODES IN  8 DIMENSIONS HAS MORE POINTS THAN THE "
                 "PROGRAM CAN COUNT; NOTHING IS ESTIMATED"},
  };
  for (const Case& c : cases) {
    vt_test::reset_run();
    irtspe.NQ = c.nq;
    facinf.NFACTR = c.nf;
    mlirtc.MLNB = c.mlnb;
    vt_test::TempDir dir;
    ASSERT_EQ(uopen(3, dir.file("out.lst"), OpenStatus::New), 0);
    const bool refused = grid_refused();
    uclose(3);
    const std::string text = vt_test::slurp(dir.file("out.lst"));
    SCOPED_TRACE(testing::Message() << c.nq << " nodes, " << c.nf << " factors, " << c.mlnb << " coefficients");
    EXPECT_EQ(refused, c.line != nullptr);
    EXPECT_EQ(text, c.line ? std::string(c.line) + "\n" : std::string());
  }
}


TEST(PatternSet, ShiftsPolytomousItemsAndReadsCovariates) {
  vt_test::TempDir dir;
  vt_test::reset_run();
  ASSERT_EQ(uopen(3, dir.file("out.lst"), OpenStatus::New), 0);
  pspe.IVB = 2;
  pspe.NNN = 3;
  tech2.NCONT = 1;
  print.IDEBUG = 2;
  ASSERT_EQ(ptfile_start(), 0);
  const std::vector<int32_t> cats = {2, 4, 3};  // the continuous variable's count follows
  ptfile_write(cats);
  const std::vector<std::vector<int32_t>> pats = {{1, 4, 3}, {0, 999, 2}, {999, 1, 1}};
  for (const auto& p : pats) ptfile_write(p);
  for (double v : {0.25, -1.5, 2.0}) ptfile_write(std::vector<double>{v});
  const PatternSet ps = read_pattern_set();
  const iymat& IY = ps.IY;
  const dymat& DY = ps.DY;
  EXPECT_EQ(ps.npat(), 3);
  uclose(PATTERN_UNIT, false);
  uclose(3);
  const int want[3][3] = {{1, 3, 3}, {0, 998, 2}, {999, 0, 1}};
  for (int p = 1; p <= 3; ++p)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(IY(p, j), want[p - 1][j - 1]) << p << "," << j;
  ASSERT_EQ(DY.cols, 1);
  EXPECT_EQ(DY(1, 1), 0.25);
  EXPECT_EQ(DY(2, 1), -1.5);
  EXPECT_EQ(DY(3, 1), 2.0);
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("out.lst")));
  const std::vector<std::string> dump = {"",         "<READIY> IY", "  1  3  3", "  0998  2",
                                         "999  0  1", "",           "<READIY> DY", " 0.25",
                                         "-1.50",    " 2.00"};
  EXPECT_EQ(lines, dump);
}

// The pattern matrix the pattern step leaves in memory gives the same pattern
// set as the file it wrote, read back: compressed patterns, and every case its
// own record with a frequency column; binary, four- and three-category items
// with missing responses.
TEST(PatternSet, InMemoryPatternsAreTheFilesRecords) {
  for (const bool freq_column : {false, true}) {
    SCOPED_TRACE(freq_column ? "frequency column" : "compressed");
    vt_test::TempDir dir;
    vt_test::reset_run();
    ASSERT_EQ(uopen(3, dir.file("out.lst"), OpenStatus::New), 0);
    const int32_t NI = 3, N = 40;
    pspe.IVB = NI;
    irtpa2.JITEMC(1) = 2;
    irtpa2.JITEMC(2) = 4;
    irtpa2.JITEMC(3) = 3;
    irtset.JFREQ = freq_column ? 4 : 0;
    std::vector<int32_t> IY(static_cast<std::size_t>(N) * (NI + 2), 0);
    auto y = [&](int m, int c) -> int32_t& { return IY[static_cast<std::size_t>(c - 1) * N + (m - 1)]; };
    for (int m = 1; m <= N; ++m) {
      y(m, 1) = m % 7 == 0 ? 999 : m % 2;
      y(m, 2) = m % 5 == 0 ? 999 : 1 + (m * 3) % 4;
      y(m, 3) = 1 + (m / 3) % 3;
      y(m, NI + 1) = 1 + m % 3;
      y(m, NI + 2) = 1;
    }
    const std::vector<int32_t> items = {1, 2, 3};
    std::vector<int32_t> pat, freq;
    const int32_t P = getptn(items, IY, {}, {}, pat, freq, N, NI);
    ASSERT_GT(P, 0);
    pspe.NNN = P;
    const PatternSet from_file = read_pattern_set();
    const PatternSet in_memory = pattern_set_of(pat, NI, P);
    uclose(PATTERN_UNIT, false);
    uclose(3);
    EXPECT_EQ(in_memory.IY.rows, from_file.IY.rows);
    EXPECT_EQ(in_memory.IY.cols, from_file.IY.cols);
    EXPECT_EQ(in_memory.IY.v, from_file.IY.v);
    EXPECT_EQ(in_memory.DY.cols, 0);
    EXPECT_EQ(from_file.DY.cols, 0);
  }
}

TEST(PatternSetDeathTest, ShortFileStops) {
  EXPECT_EXIT(
      vt_test::as_run([&] {
        console_redirect(&std::cerr, nullptr);
        vt_test::reset_run();
        pspe.IVB = 2;
        pspe.NNN = 3;
        ptfile_start();
        ptfile_write(std::vector<int32_t>{2, 2});
        ptfile_write(std::vector<int32_t>{1, 0, 5});
        read_pattern_set();
      }),
      testing::ExitedWithCode(1), "PATTERN SCRATCH FILE");
}

}  // namespace
