// The VARIANCES, STATISTICS and DIF sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/sections.h"
#include "core/fstr.h"
#include "core/records.h"
#include "stored_run.h"

namespace {

using vt_test::Stmts;
using vt_test::StoredRun;
using Lines = std::vector<std::string>;

// The heading that comes before the messages of the DIF section. The STATISTICS section prints its
// own name in that place.
const std::string HEADER = " *** ERROR IN SPECIFICATION SECTION";

// Matches a whole listing line, blanks included, not a part of one.
bool has(const Lines& ls, const std::string& l) { return std::find(ls.begin(), ls.end(), l) != ls.end(); }

// ---------------------------------------------------------------- VARIANCES

// Packed positions of a two-dimensional factor covariance matrix.
constexpr int V11 = 1, C21 = 2, V22 = 3;

// Runs the VARIANCES section and reads back the two arrays it fills: a code for each matrix entry
// and the start values of the freed ones. NFACTR is set in the constructor body, after the base
// class has been built, so the base cannot overwrite it.
struct Var : StoredRun {
  explicit Var(int nfactr = 2) { vt::facinf.NFACTR = nfactr; }
  void run(const Stmts& s) { vt::subvar(s.n(), s.len.data(), s.text.data(), ""); }
  // Entry (i,j) with i >= j of the lower triangle is at i(i-1)/2 + j, so (2,1) is 2 and (3,3) is
  // 6. A code of 999 marks a freed entry, -1 a fixed variance and 0 a covariance that is not
  // estimated.
  int cod(int k) const { return vt::irtpat.ICRCOD(k); }
  // X0(500) holds the index of the last start value in use and the values follow from 501. It
  // reads 500 when nothing is freed and 501 after one entry.
  double x(int k) const { return vt::irtpat.X0(k); }
};

TEST(Variances, FullCovarianceFreesOffDiagonal) {
  Var v;
  v.run({"MO=FU;"});
  EXPECT_EQ(vt::facinf.ICORFC, 1);
  EXPECT_EQ(v.cod(V11), -1);
  EXPECT_EQ(v.cod(V22), -1);
  EXPECT_EQ(v.cod(C21), 999);
  EXPECT_EQ(v.x(501), 0.5);
  EXPECT_EQ(v.x(500), 501.0);
  EXPECT_EQ(v.cod(6), -1);  // (3,3) keeps its fixed variance
}

TEST(Variances, StatementTable) {
  // The star works in opposite ways. On a variance it frees the entry, so F2=0.8* is estimated and
  // F2=0.8 is not; on a covariance 0.3 frees it and 0.3* does not. A star alone frees either kind
  // with start value 0.5. The order of the two factors does not matter, and X1 is passed over
  // without an error.
  const struct {
    const char* stmt;
    int entry;     // packed entry freed, 0 none
    double start;  // its start value
  } cases[] = {
      {"F2=0.8*;", V22, static_cast<double>(0.8f)},  // read in single precision
      {"F2=0.8;", 0, 0.0},
      {"F1,F2=0.3;", C21, 0.3},
      {"F1,F2=0.3*;", 0, 0.0},
      {"F2,F1=*;", C21, 0.5},
      {"U0=*;", V11, 0.5},
      {"F1=*;", V11, 0.5},
      {"X1=*;", 0, 0.0},
  };
  for (const auto& c : cases) {
    Var v;
    v.run({c.stmt});
    EXPECT_EQ(vt::facinf.ICORFC, -1) << c.stmt;
    for (int k = 1; k <= 3; ++k) {
      const int want = (k == c.entry) ? 999 : (k == C21 ? 0 : -1);
      EXPECT_EQ(v.cod(k), want) << c.stmt << " entry " << k;
    }
    EXPECT_EQ(v.x(500), c.entry ? 501.0 : 500.0) << c.stmt;
    if (c.entry) {
      EXPECT_EQ(v.x(501), c.start) << c.stmt;
    }
    EXPECT_EQ(vt::error.KILL, 0) << c.stmt;
  }
}

TEST(Variances, VarianceStatementCancelsModel) {
  Var v;
  // The single statement undoes the model before it: the covariance returns to 0 and the start
  // values begin again, so the count is 501 and not 502.
  v.run({"MO=FU;", "F1=*;"});
  EXPECT_EQ(vt::facinf.ICORFC, -1);
  EXPECT_EQ(v.cod(V11), 999);
  EXPECT_EQ(v.cod(C21), 0);
  EXPECT_EQ(v.x(500), 501.0);

  Var w;
  // In this order MO=ID clears the covariance code, but the start value that the first statement
  // added still counts, so X0(500) stays 501.
  w.run({"F1,F2=0.3;", "MO=ID;"});
  EXPECT_EQ(vt::facinf.ICORFC, 0);
  EXPECT_EQ(w.cod(C21), 0);  // uncorrelated dimensions
  EXPECT_EQ(w.x(500), 501.0);
}

TEST(Variances, Limits) {
  const char* bad_dim = "               ERROR: A FACTOR NUMBER MUST BE BETWEEN 1 AND 30.";
  // F counts from 1 and U from 0, so U0 is dimension 1 and U30 would be dimension 31, as F31 is. A
  // pair is refused when either number is out of range.
  for (const char* stmt : {"F0=*;", "F31=0.5*;", "U30=*;", "F1,F31=0.3;"}) {
    Var v;
    v.run({stmt});
    EXPECT_EQ(vt::error.KILL, 1) << stmt;
    EXPECT_EQ(v.lines(), (Lines{std::string(10, ' ') + stmt, bad_dim})) << stmt;
    EXPECT_EQ(v.x(500), 500.0) << stmt;
  }
  {
    Var v;
    // The limit is the fixed 30 and not NFACTR, which is 2 here. Entry (30,30) is at 30*29/2 + 30
    // = 465.
    v.run({"F30=*;"});
    EXPECT_EQ(v.cod(465), 999);
    EXPECT_EQ(vt::error.KILL, 0);
  }
  // 15 correlated dimensions have 105 covariances; 100 start values fit.
  Var v(15);
  v.run({"MO=FU;"});
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_EQ(v.lines(), (Lines{"          MO=FU;",
                              "               ERROR: MORE THAN 100 FREE FACTOR VARIANCES AND COVARIANCES."}));
  // The indices 501 to 600 take 100 of the 15*14/2 = 105 covariances. The next one raises the
  // error, and the count stops at the last index that fits.
  EXPECT_EQ(v.x(500), 600.0);
}

// ---------------------------------------------------------------- STATISTICS

struct Sta : StoredRun {
  void run(const Stmts& s) { vt::substa(s.n(), s.len.data(), s.text.data(), 0, ""); }
};

TEST(Statistics, Switches) {
  Sta s;
  vt::irtsta.STADI = 1;
  // Two letters are enough for a value, as HS=YE shows.
  s.run({"QU=YES;", "CO=YES;", "FA=NO;", "HS=YE;", "XX=1;"});
  EXPECT_EQ(vt::irtsta.IQUINT, 1);
  EXPECT_EQ(vt::irtsta.STACO, 1);
  EXPECT_EQ(vt::irtsta.STAFA, 0);
  EXPECT_EQ(vt::irtsta.ISUPTH, 1);
  EXPECT_EQ(vt::irtsta.STADI, 0);  // reset at the start
  EXPECT_EQ(vt::error.KILL, 0);

  Sta d;
  d.run({"DI=FULL;"});
  EXPECT_EQ(vt::irtsta.STADI, 1);
}

TEST(Statistics, Errors) {
  Sta s;
  // An error does not end the section: each of the four statements is echoed with its message
  // under a single heading, and KILL is set to 1, not counted up. DI= takes FULL, so YES is
  // refused there.
  s.run({"QU=MAYBE;", "ZZ=YES;", "CO;", "DI=YES;"});
  EXPECT_EQ(vt::error.KILL, 1);
  // STATISTICS errors are headed by their own section's name.
  EXPECT_EQ(s.lines(), (Lines{"", " *** ERROR IN STATISTICS SECTION",
                              "          QU=MAYBE;",
                              "               ERROR: UNDEFINED SUBKEYWORD IN \"MATRIX\" SECTION",
                              "          ZZ=YES;",
                              "               ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS",
                              "          CO;",
                              "               ERROR: \"=\" NOT FOUND AFTER A KEYWORD",
                              "          DI=YES;",
                              "               ERROR: UNDEFINED SUBKEYWORD IN \"MATRIX\" SECTION"}));
  EXPECT_EQ(vt::irtsta.IQUINT, 0);
}

// ---------------------------------------------------------------- DIF

// Labels V1..Vn, V999, F1, F2 and two groups.
struct Dif : StoredRun {
  // The label table as one string of fixed 32-character fields without separators, so a label's
  // place in it gives its number. The order in which the constructor adds them therefore matters.
  std::string labels;
  explicit Dif(int nvar = 10, int ngrp = 2) {
    vt::datraw.NRAWVR = nvar;
    vt::facinf.NFACTR = 2;
    vt::mulgrp.NGRP = ngrp;
    auto add = [&](const std::string& l) { labels += vt::fstr<32>(l).str(); };
    for (int v = 1; v <= nvar; ++v) add("V" + std::to_string(v));
    add("V999");
    add("F1");
    add("F2");
  }
  void run(const Stmts& s) { vt::subdif(s.n(), s.len.data(), s.text.data(), labels.data()); }
  // An anchor holds its own variable number in IANCHR; other variables hold -1.
  std::vector<int> anchors(int n) const {
    std::vector<int> a;
    for (int v = 1; v <= n; ++v) a.push_back(vt::irtdif.IANCHR(v));
    return a;
  }
};

TEST(Dif, AnchorsAndTest) {
  Dif d;
  // Set to the code for SI first, so that the 2 read below can only come from TE=MH.
  vt::irtdif.IDIFTS = 1;
  d.run({"AN=V1-V3,V7;", "TE=MH;", "XY=1;"});
  EXPECT_EQ(d.anchors(10), (std::vector<int>{1, 2, 3, -1, -1, -1, 7, -1, -1, -1}));
  EXPECT_EQ(vt::irtdif.IDIFTS, 2);
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_TRUE(d.lines().empty());

  Dif s;
  // The unknown test name leaves the earlier choice in place and raises no error.
  s.run({"TE=SI;", "TE=XX;"});
  EXPECT_EQ(vt::irtdif.IDIFTS, 1);
  EXPECT_EQ(s.anchors(3), (std::vector<int>{-1, -1, -1}));
}

TEST(Dif, OnlyInputVariables) {
  // V999 is spelled like an input variable but stands right after the last one in the table, and
  // its position is what counts.
  for (const char* stmt : {"AN=F1;", "AN=V2,V999;"}) {
    Dif d;
    d.run({stmt});
    EXPECT_EQ(vt::error.KILL, 1) << stmt;
    EXPECT_EQ(d.lines(), (Lines{"", HEADER, std::string(10, ' ') + stmt,
                                "               ERROR: ONLY INPUT VARIABLES (V) MAY BE USED HERE."}))
        << stmt;
  }
  Dif d;
  d.run({"AN;"});
  EXPECT_TRUE(has(d.lines(), "               ERROR: \"=\" NOT FOUND AFTER A KEYWORD"));
}

TEST(Dif, WideDataFiles) {
  // Anchors beyond variable 200 are kept; a range of more than 200 is refused.
  Dif d(450);
  // V10-V209 is 209 - 10 + 1 = 200 variables and just fits, while V1-V201 is 201. The refused
  // range stores nothing, so IANCHR(1) stays -1, and the anchors of the first statement are kept.
  d.run({"AN=V449,V10-V209;", "AN=V1-V201;"});
  EXPECT_EQ(vt::irtdif.IANCHR(449), 449);
  EXPECT_EQ(vt::irtdif.IANCHR(450), -1);
  EXPECT_EQ(vt::irtdif.IANCHR(209), 209);
  EXPECT_EQ(vt::irtdif.IANCHR(9), -1);
  EXPECT_EQ(vt::irtdif.IANCHR(1), -1);
  EXPECT_TRUE(has(d.lines(), "               ERROR: MORE THAN 200 CATEGORICAL VARIABLES"));
}

TEST(Dif, SingleGroupNote) {
  Dif d(10, 1);
  // With one group the section only writes a note: the anchor is still stored and the run is not
  // stopped.
  d.run({"AN=V2;"});
  EXPECT_EQ(d.lines(), (Lines{"", "", " DIF ONLY WORKS IN MULTIPLE GROUP MODEL"}));
  EXPECT_EQ(vt::irtdif.IANCHR(2), 2);
  EXPECT_EQ(vt::error.KILL, 0);
}

}  // namespace

namespace {

TEST(Variances, DebugTrace) {
  Var v;
  vt::print.IDEBUG = 2;
  v.run({"MO=FU;"});
  // The codes are printed row by row as a lower triangle, so the second row shows the freed
  // covariance before the fixed variance. The start values in use follow, here the single 0.50.
  EXPECT_EQ(v.lines(), (Lines{"<SUBVAR> FACTOR COVARIANCE MATRIX", "    IIHPI    -1",
                              "    IIHPI   999   -1", "", "          0.50"}));
}

}  // namespace
