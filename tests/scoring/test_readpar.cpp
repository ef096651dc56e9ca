// The item parameter file: number fields with 8 implied decimals, the reader's
// echo and limits, and its use by EAP scoring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/units.h"
#include "scoring/eap.h"
#include "scoring/readpar.h"
#include "scoring_fixture.h"
#include "support/stops.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Mirrors the number format of the reader's echo: 0.5 becomes 0.5000 with six blanks before it.
std::string f124(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%12.4f", v);
  return b;
}

// The listing on LISTING_UNIT in a temporary folder, and its writer.
struct Listing {
  // Members are initialised in the order declared, so dir must stay ahead of folder, which is
  // built from its path.
  vt_test::TempDir dir;
  LineWriter out = [](std::string_view line) { uwrite(LISTING_UNIT, line); };
  std::string folder = dir.path() + "/";
  // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
  // recorded and the test goes on.
  Listing() { EXPECT_EQ(uopen(LISTING_UNIT, dir.file("out.lst"), OpenStatus::New), 0); }
  // The unit is closed before the file is read back, so the lines written through out are there.
  // Nothing more can be written through out afterwards.
  std::vector<std::string> close() {
    uclose(LISTING_UNIT);
    return vt_test::lines_of(vt_test::slurp(dir.file("out.lst")));
  }
};

TEST(ReadPar, ReadsLabelsAndValuesFromTheListingFolder) {
  Listing l;
  // The rows cover a label with a trailing blank, whole numbers, an empty line, a label over 32
  // characters and a surplus fourth field.
  vt_test::spit(l.dir.file("items.csv"),
                "ITEMNAME,BETA(B),ALPHA\nI1,0.5,1.2\nI2 ,5,12\n\nA-LABEL-LONGER-THAN-32-CHARACTERS-X,-1.0,2.0,9\n");
  std::vector<double> table(3 * 10, 0.0);
  std::string labels(32 * 10, '?');
  // On entry n is the number of table rows to skip, on return the number of items read. The first
  // item therefore lands at table[3 * 2], three doubles to a row.
  int32_t n = 2;  // two rows in use before
  readpar(l.out, l.folder, table.data(), labels.data(), "items.csv", n, 8);
  const auto lines = l.close();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(table[3 * 2], 0.5);
  EXPECT_EQ(table[3 * 2 + 1], 1.2);
  EXPECT_EQ(table[3 * 3], 5.0);  // whole numbers are the numbers written, their line named
  EXPECT_EQ(table[3 * 3 + 1], 12.0);
  EXPECT_EQ(table[3 * 4], -1.0);
  EXPECT_EQ(table[3 * 4 + 1], 2.0);
  // Labels are stored from the start of the buffer, not after the two rows in use, each padded
  // with blanks or cut to 32 characters. The '?' at 96 shows that nothing was written past the
  // third.
  EXPECT_EQ(labels.substr(0, 32), "I1" + std::string(30, ' '));
  EXPECT_EQ(labels.substr(32, 32), "I2" + std::string(30, ' '));
  EXPECT_EQ(labels.substr(64, 32), "A-LABEL-LONGER-THAN-32-CHARACTER");
  EXPECT_EQ(labels.substr(96, 1), "?");
  const std::vector<std::string> want{" OUTFIL=" + l.dir.path() + "/", " DSN   =items.csv",
                                      "   1  " + f124(0.5) + f124(1.2), "   2  " + f124(5.0) + f124(12.0),
                                      "   3  " + f124(-1.0) + f124(2.0),
                                      " *** NOTE *** LINE 3 OF THE ITEM PARAMETER FILE " + l.dir.path() +
                                          "/items.csv HOLDS A NUMBER WITHOUT A",
                                      "              DECIMAL POINT: IT IS READ AS THE NUMBER WRITTEN (1 IS 1.0, -2 IS -2.0)."};
  EXPECT_EQ(lines, want);
}

TEST(ReadPar, EmptyFileAndCapacity) {
  Listing l;
  vt_test::spit(l.dir.file("empty.csv"), "");
  vt_test::spit(l.dir.file("three.csv"), "H\nA,1.0,1.0\nB,2.0,2.0\nC,3.0,3.0\n");
  std::vector<double> table(3 * 4, 0.0);
  std::string labels(32 * 4, ' ');
  int32_t n = 0;
  readpar(l.out, l.folder, table.data(), labels.data(), "empty.csv", n, 4);
  EXPECT_EQ(n, 0);
  n = 0;
  // The limit is 2, but table and labels have room for 4, so a third item stored by mistake would
  // show up in the checks below.
  readpar(l.out, l.folder, table.data(), labels.data(), l.dir.file("three.csv"), n, 2);  // absolute name
  l.close();
  // The count can exceed the limit, so a caller has to compare the two before using the rows.
  EXPECT_EQ(n, 3);  // all lines counted, two stored
  EXPECT_EQ(table[3], 2.0);
  EXPECT_EQ(table[6], 0.0);
  EXPECT_EQ(labels.substr(64, 1), " ");
}

TEST(ReadPar, MissingFileStops) {
  Listing l;
  std::vector<double> table(3, 0.0);
  std::string labels(32, ' ');
  int32_t n = 0;
  // Other tests of this program start the scorers' thread pool; a forked
  // child of a threaded process may not run, so the child is a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vt_test::as_run([&] { readpar(l.out, l.folder, table.data(), labels.data(), "nothere.csv", n, 1); }), testing::ExitedWithCode(1), "");
  // The exit happens in the child process, so the listing is still open here.
  l.close();
}

// A 3-item 2PL model whose intercepts are parameters 1..3 and slopes 4..6.
struct PfModel {
  Model m{{12, 12, 12}, {2, 2, 2}};
  PfModel() {
    // Both loops are needed: freeing all intercepts before the slopes gives the parameter order
    // that want relies on below. The starting values differ from those in the files, so parameters
    // left unread would be noticed.
    for (int i = 1; i <= 3; ++i) m.free(i, m.b(2), 0.1 * i);
    for (int i = 1; i <= 3; ++i) m.free(i, m.a(1), 1.0);
    m.finish();
    m.patterns({{1, 0, 1, 2}, {0, 0, 1, 1}});
    m.opt.nsampl = 3;
  }
};

TEST(ReadPar, EapTakesTheFileParameters) {
  vt_test::TempDir dir;
  PfModel pm;
  vt_test::spit(dir.file("p.csv"), "ITEMNAME,BETA(B),ALPHA\nQ1,-0.5,1.5\nQUESTION-TWO-LONG,0.25,0.75\nQ3,1.0,2.0\n");
  // A bare name is looked up in parfile_folder, which is given with its closing slash.
  pm.m.opt.parfile = "p.csv";
  pm.m.opt.parfile_folder = dir.path() + "/";  // the model file's folder
  ASSERT_EQ(uopen(LISTING_UNIT, dir.file("out.lst"), OpenStatus::New), 0);
  colmat<double> est, se;
  Cases cs({{1, 0, 1, 1}, {0, 0, 1, 2}});
  apabili(pm.m.md, pm.m.ps, pm.m.opt, pm.m.x.data(), est, se, cs.view(), pm.m.ivar.data(), pm.m.labels.data(), 1);
  uclose(LISTING_UNIT);
  // The file holds an intercept and a slope on each line, while x holds the three intercepts and
  // then the three slopes.
  const double want[6] = {-0.5, 0.25, 1.0, 1.5, 0.75, 2.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(pm.m.x[k], want[k]) << k;
  EXPECT_EQ(pm.m.labels.substr(32, 32), "QUESTION-TWO-LONG" + std::string(15, ' '));
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("out.lst")));
  // The table prints labels right-aligned in 12 columns, so QUESTION-TWO-LONG is cut there
  // although m.labels keeps it whole.
  const std::vector<std::string> tail{"",
                                      "",
                                      "INTERCEPTED ITEM PARAMETERS",
                                      "ITEMNAME         BETA(B)      ALPHA",
                                      "          Q1    -0.50000     1.50000",
                                      "QUESTION-TWO     0.25000     0.75000",
                                      "          Q3     1.00000     2.00000"};
  // Guards the iterator arithmetic below, and the extra line keeps lines[0] apart from the tail.
  ASSERT_GE(lines.size(), tail.size() + 1);
  EXPECT_EQ(lines[0], "PARA FILE=p.csv");
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
  // The estimates use the file's parameters: P(1) = logistic(a theta - b).
  probfn P = [&](int i, int, const double* th, int y) -> long double {
    // Items count from 1, so item 2 takes its slope from want[4] = 0.75 and its intercept from
    // want[1] = 0.25.
    const long double p = bin_upper(want[i + 2] * th[0] - want[i - 1]);
    return floor3(y == 1 ? p : 1 - p);
  };
  EXPECT_NEAR(est(1, 1), static_cast<double>(direct(pm.m, P, {1, 0, 1}, 1, 0.0, 1.0, 1)[0]), 1e-12);
}

TEST(ReadPar, FileWithMoreItemsThanTheModelIsRefused) {
  vt_test::TempDir dir;
  PfModel pm;
  // Four items against a model of three: apabili must stop with exit code 1.
  vt_test::spit(dir.file("p.csv"), "H\nA,0,1\nB,0,1\nC,0,1\nD,0,1\n");
  pm.m.opt.parfile = "p.csv";
  pm.m.opt.parfile_folder = dir.path() + "/";  // the model file's folder
  ASSERT_EQ(uopen(LISTING_UNIT, dir.file("out.lst"), OpenStatus::New), 0);
  colmat<double> est, se;
  Cases cs({{1, 0, 1, 1}, {0, 0, 1, 2}});
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // as in MissingFileStops
  EXPECT_EXIT(vt_test::as_run([&] { apabili(pm.m.md, pm.m.ps, pm.m.opt, pm.m.x.data(), est, se, cs.view(), pm.m.ivar.data(), pm.m.labels.data(), 1); }),
              testing::ExitedWithCode(1), "");
  uclose(LISTING_UNIT);
}

}  // namespace
