// The CONSTRAINTS section: packed constraint elements and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "control/constraints.h"
#include "control/sections.h"
#include "core/records.h"
#include "stored_run.h"
#include "support/stops.h"

namespace {

using vt_test::Stmts;
using vt_test::StoredRun;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

constexpr float NOVAL = 1.0e30f;

// Six items V1..V6 and ngrp groups.
struct Con : StoredRun {
  vt::ConElements el{};
  vt::ConValues val{};
  explicit Con(int32_t ngrp = 1) {
    vt::pspe.IVB = 6;
    vt::datraw.NRAWVR = 6;
    for (int v = 1; v <= 6; ++v) vt::polyto.IVDIS(v) = v;
    vt::mulgrp.NGRP = ngrp;
  }
  void run(const Stmts& s) { vt::subcon(s.n(), s.len.data(), s.text.data(), "", el.data(), val.data()); }
  int32_t K() const { return el(1); }
  int32_t E() const { return el(2); }
  Pairs elements() const {
    Pairs p;
    for (int32_t e = 1; e <= el(2); ++e) p.emplace_back(el(2 * e + 3), el(2 * e + 4));
    return p;
  }
  bool has_line(const std::string& l) {
    auto ls = lines();
    return std::find(ls.begin(), ls.end(), l) != ls.end();
  }
};

// The words below are written out by hand from the packing rule
// s*(k*10000 + g*100 + p), s*(k*10000 + t*1000 + v).

TEST(Constraints, FixedValue) {
  Con c;
  c.run({"G1$3A1=1.0;"});
  EXPECT_EQ(c.K(), 1);
  EXPECT_EQ(c.E(), 1);
  EXPECT_EQ(c.elements(), (Pairs{{-10101, -11003}}));
  EXPECT_EQ(c.val(1), 1.0f);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(Constraints, EqualItemsAcrossTwoElements) {
  Con c;
  c.run({"G1$1-3A1=G1$4-6A1;"});
  EXPECT_EQ(c.K(), 3);
  EXPECT_EQ(c.E(), 6);
  EXPECT_EQ(c.elements(), (Pairs{{10101, 11001},
                                 {20101, 21002},
                                 {30101, 31003},
                                 {10101, 11004},
                                 {20101, 21005},
                                 {30101, 31006}}));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(c.val(k), NOVAL) << k;
}

TEST(Constraints, AllGroupsShareOneNumberPerItem) {
  Con c(2);
  c.run({"GX$1-2B1;"});
  EXPECT_EQ(c.K(), 2);
  EXPECT_EQ(c.E(), 4);
  EXPECT_EQ(c.elements(), (Pairs{{10101, 12001}, {10201, 12001}, {20101, 22002}, {20201, 22002}}));

  Con d(2);
  d.run({"GX$1A1;"});
  EXPECT_EQ(d.K(), 1);
  EXPECT_EQ(d.E(), 2);
  EXPECT_EQ(d.elements(), (Pairs{{10101, 11001}, {10201, 11001}}));
}

TEST(Constraints, FixedThenEqualStatements) {
  Con c;
  c.run({"G1$2C1=0.2;", "G1$5A1=G1$6A1;"});
  EXPECT_EQ(c.K(), 2);
  EXPECT_EQ(c.E(), 3);
  EXPECT_EQ(c.elements(), (Pairs{{-10101, -13002}, {20101, 21005}, {20101, 21006}}));
  EXPECT_EQ(c.val(1), 0.2f);
  EXPECT_EQ(c.val(2), NOVAL);
}

TEST(Constraints, SignAndStartValue) {
  Con c;
  c.run({"G1$3A1=-0.5;", "G1$4S2=0.5*;"});
  EXPECT_EQ(c.elements(), (Pairs{{-10101, -11003}, {20102, 24004}}));
  EXPECT_EQ(c.val(1), -0.5f);
  EXPECT_EQ(c.val(2), 0.5f);
}

TEST(Constraints, MissingDollarOrLetterStillGoesOut) {
  Con c;
  c.run({"G1A1;", "G1$3=1.0;"});
  // G1A1; is read as a number first: a syntax error, then item 1 by default.
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_EQ(c.elements(), (Pairs{{10101, 11001}, {-20100, -20003}}));
  EXPECT_TRUE(c.has_line(" *** ERROR, NO \"$\" CHARACTER FOUND"));
  EXPECT_TRUE(c.has_line(" *** ERROR, Parameter character is not one of A, B, C, or S characters"));
}

// A statement without "$" or without a parameter letter names no parameter the
// user meant: each is an input error by itself (no other message counts one).
TEST(Constraints, MissingDollarOrLetterIsAnInputError) {
  const struct {
    const char* stmt;
    bool nodollar, noletter;
  } cases[] = {
      {"G1=1.0;", true, true},
      {"A1=1.0;", true, false},
      {"G1$3=1.0;", false, true},
      {"G1$1A1=G1$2;", false, true},
  };
  for (const auto& k : cases) {
    Con c;
    c.run({k.stmt, "G1$4A1=1.0;"});
    EXPECT_EQ(vt::error.KILL, 1) << k.stmt;
    EXPECT_EQ(c.has_line(" *** ERROR, NO \"$\" CHARACTER FOUND"), k.nodollar) << k.stmt;
    EXPECT_EQ(c.has_line(" *** ERROR, Parameter character is not one of A, B, C, or S characters"), k.noletter)
        << k.stmt;
  }
}

TEST(Constraints, AllItemsTakeTheSelectedVariables) {
  // Items are V2, V4 and V6; $X covers them in every group.
  Con c(2);
  vt::pspe.IVB = 3;
  vt::polyto.IVDIS.fill(0);
  vt::polyto.IVDIS(1) = 2;
  vt::polyto.IVDIS(2) = 4;
  vt::polyto.IVDIS(3) = 6;
  c.run({"GX$XA1=1.0;"});
  EXPECT_EQ(c.K(), 3);
  EXPECT_EQ(c.elements(), (Pairs{{-10101, -11002},
                                 {-10201, -11002},
                                 {-20101, -21004},
                                 {-20201, -21004},
                                 {-30101, -31006},
                                 {-30201, -31006}}));
}

TEST(Constraints, RatingScaleNeedsAllItems) {
  {
    Con c;
    vt::irtpa2.JPTYPE(4) = 3;
    c.run({"G1$XA1=1.0;"});
    EXPECT_EQ(c.E(), 6);
    EXPECT_EQ(vt::error.KILL, 0);
  }
  Con c;
  vt::irtpa2.JPTYPE(4) = 3;
  EXPECT_EXIT(vt_test::as_run([&] { c.run({"G1$2A1=1.0;"}); }), testing::ExitedWithCode(2), "");
  EXPECT_TRUE(c.has_line(
      "    RSM REQUIRES GLOBAL VARIABLE CONSTRAINTS, THE CONSTRAINT IS INCORRECT.  TRY TO USE \"$X\""));
}

TEST(Constraints, FieldLimitsAndMismatchedElements) {
  const struct {
    const char* stmt;
    const char* message;
  } cases[] = {
      {"G100$1A1=1.0;", "A GROUP NUMBER IN A CONSTRAINT MAY NOT EXCEED 99."},
      {"G1$1A100=1.0;", "A PARAMETER INDEX IN A CONSTRAINT MAY NOT EXCEED 99."},
      {"G1$1000A1=1.0;", "A VARIABLE NUMBER IN A CONSTRAINT MAY NOT EXCEED 999."},
      {"G1$1-3A1=G1$4-5A1;", "THE ELEMENTS OF A CONSTRAINT MUST COVER THE SAME NUMBER OF ITEMS."},
      {"G1$5-3A1=1.0;", "ARE NOT IN ORDER (E.G. V9 TO V5)."},
  };
  for (const auto& cs : cases) {
    Con c;
    c.run({"G1$1A1=1.0;", cs.stmt, "G1$2B1=2.0;"});
    EXPECT_EQ(vt::error.KILL, 1) << cs.stmt;
    EXPECT_TRUE(c.has_line(std::string(10, ' ') + cs.stmt)) << cs.stmt;
    const std::string msg = std::string(cs.message).rfind("ARE", 0) == 0
                                ? std::string(22, ' ') + cs.message
                                : std::string(15, ' ') + "ERROR: " + cs.message;
    EXPECT_TRUE(c.has_line(msg)) << cs.stmt;
    // The refused statement adds nothing; the next one takes the next number.
    EXPECT_EQ(c.elements(), (Pairs{{-10101, -11001}, {-20101, -22002}})) << cs.stmt;
    EXPECT_EQ(c.K(), 2) << cs.stmt;
  }
}

// Statements that name one parameter are one constraint: two values for it
// cannot both be honoured, whether named directly or through an equality.
TEST(Constraints, OneParameterFixedAtTwoValuesIsAnInputError) {
  const struct {
    int32_t ngrp;
    std::vector<std::string> stmts;
    const char* refused;  // nullptr: every statement can be honoured
  } cases[] = {
      {1, {"G1$1A1=1.0;", "G1$1A1=2.0;"}, "G1$1A1=2.0;"},
      {1, {"G1$1A1=G1$2A1;", "G1$1A1=0.5;", "G1$2A1=0.7;"}, "G1$2A1=0.7;"},
      {1, {"G1$1-2A1=0.5;", "G1$3A1=G1$2A1;", "G1$3A1=G1$4A1;", "G1$4A1=0.6;"}, "G1$4A1=0.6;"},
      {3, {"G1$1B1=G2$1B1;", "G2$1B1=G3$1B1;", "G3$1B1=1.5;", "GX$1B1=-1.0;"}, "GX$1B1=-1.0;"},
      {1, {"G1$2C1=0.2;", "G1$2C2=0.25;"}, "G1$2C2=0.25;"},  // one lower asymptote
      {1, {"G1$1A1=0.5;", "G1$1A1=0.5;"}, nullptr},
      {1, {"G1$1A1=G1$2A1;", "G1$2A1=0.5;", "G1$1A1=0.5;"}, nullptr},
      {2, {"G1$1A1=0.5;", "G2$1A1=0.7;"}, nullptr},  // two parameters
      {1, {"G1$1A1=0.5;", "G1$1B1=0.7;"}, nullptr},
      {1, {"G1$1A1=0.5*;", "G1$1A1=0.7*;"}, nullptr},  // start values only
  };
  const std::string msg =
      "               ERROR: A PARAMETER OF THIS STATEMENT IS ALSO FIXED (OR HELD EQUAL TO ONE FIXED) AT ANOTHER VALUE.";
  for (const auto& cs : cases) {
    Con c(cs.ngrp);
    c.run(Stmts(cs.stmts));
    const std::string at = cs.stmts.front();
    EXPECT_EQ(vt::error.KILL, cs.refused ? 1 : 0) << at;
    EXPECT_EQ(c.has_line(msg), cs.refused != nullptr) << at;
    if (cs.refused) {
      EXPECT_TRUE(c.has_line(std::string(10, ' ') + cs.refused)) << at;
    }
  }
}

TEST(Constraints, TablesFull) {
  {
    // 99 groups by 6 items need 594 elements; the table holds 498.
    Con c(99);
    c.run({"GX$1-6A1;"});
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_TRUE(c.has_line("               ERROR: MORE THAN 498 CONSTRAINT ELEMENTS; THE TABLE IS FULL."));
    EXPECT_EQ(c.E(), 0);
  }
  Con c;
  Stmts s{};
  for (int i = 0; i < 402; ++i) s.add("G1$1A1=1.0;");
  c.run(s);
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_EQ(c.K(), 400);
  EXPECT_EQ(c.E(), 400);
  EXPECT_EQ(c.val(400), 1.0f);
  auto ls = c.lines();
  EXPECT_EQ(std::count(ls.begin(), ls.end(),
                       "               ERROR: MORE THAN 400 CONSTRAINTS; THE VALUE TABLE IS FULL."),
            1);
}

}  // namespace

namespace {

TEST(Constraints, DebugTrace) {
  Con c;
  vt::print.IDEBUG = 2;  // tokens only
  c.run({"G1$1-2A1=G1$3-4S2;"});
  EXPECT_EQ(c.lines(), (std::vector<std::string>{"         TOKEN 1=G1$1-2.A1", "         TOKEN 2=G1$3-4.S2"}));
}

}  // namespace

// Items are named by their variables' columns: an element that names a
// column past the variables of the model (item 7 of 6) is an input error
// naming that column, whatever side of the statement it stands on.
TEST(Constraints, AnItemPastTheVariablesIsAnInputErrorNamingIt) {
  const struct {
    const char* stmt;
    int32_t named;  // the column named in the error; 0: accepted
  } cases[] = {
      {"G1$7A1=0.5;", 7},
      {"G1$5-8A1=1.0;", 7},
      {"G1$1A1=G1$9A1;", 9},
      {"G1$11A1=G1$1A1;", 11},
      {"G1$6A1=0.5;", 0},
  };
  for (const auto& cs : cases) {
    Con c(1);
    c.run(Stmts({cs.stmt}));
    SCOPED_TRACE(cs.stmt);
    EXPECT_EQ(vt::error.KILL, cs.named ? 1 : 0);
    const std::string line = "               ERROR: VARIABLE " + std::to_string(cs.named) +
                             " OF THIS STATEMENT IS NO VARIABLE OF THE MODEL (ITEMS ARE NAMED BY THEIR COLUMNS IN THE DATA).";
    EXPECT_EQ(c.has_line(line), cs.named != 0);
    if (cs.named) {
      EXPECT_EQ(c.E(), 0) << "nothing of the statement is kept";
    }
  }
}
