// Equality and fixed-value constraints on item parameters and the renumbering
// of the free parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/sections.h"
#include "control/patarg_run.h"
#include "stored_run.h"
#include "support/run_state.h"

namespace {

using namespace vt;
using patarg_test::PatRun;
using patarg_test::row;
using V = std::vector<int>;
using vt_test::Stmts;
constexpr int A = 1, B = 2, CL = 3, S = 4;  // parameter letters

TEST(ConstraintHelpers, RenumberingLists) {
  std::vector<int32_t> list{1, 2, 3, 7, 7, 6}, old(6);
  makeuq(list.data(), old.data(), 6);
  EXPECT_EQ(list, (std::vector<int32_t>{1, 2, 3, 4, 4, 5}));
  EXPECT_EQ(old, (std::vector<int32_t>{1, 2, 3, 7, 7, 6}));
  EXPECT_EQ(igpatn(7, list.data(), old.data(), 6), 4);
  EXPECT_EQ(igpatn(6, list.data(), old.data(), 6), 5);
  EXPECT_EQ(igpatn(9, list.data(), old.data(), 6), 0);

  std::vector<int32_t> a{5, 3, 7, 1}, perm(4);
  EXPECT_EQ(sortuq(4, a.data(), perm.data()), 4);
  EXPECT_EQ(perm, (std::vector<int32_t>{4, 2, 1, 3}));
  std::vector<int32_t> b{5, 3, 5, 1};
  EXPECT_EQ(sortuq(4, b.data(), perm.data()), 3);
}

TEST(ConstraintHelpers, ElementWords) {
  vt_test::reset_run();
  const int32_t indx[3] = {2, 5, 7};
  const int32_t eq[2] = {20102, 21005}, fx[2] = {-20102, -21005};
  for (const int32_t* w : {eq, fx}) {
    const conel e = conelm(w, indx, 3);
    EXPECT_EQ(e.n, 2);
    EXPECT_EQ(e.g, 1);
    EXPECT_EQ(e.k, 2);
    EXPECT_EQ(e.q, 1);
    EXPECT_EQ(e.var, 5);
    EXPECT_EQ(e.item, 2);  // variable 5 is the second item
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.flag, w == eq ? -1 : 0);
  }
  const int32_t absent[2] = {10101, 12004};
  const conel e = conelm(absent, indx, 3);
  EXPECT_FALSE(e.found);
  EXPECT_EQ(e.item, 4);
}

TEST(Constraints, EqualSlopesInOneGroup) {
  // 2PL, 3 items: intercepts 1..3, slopes 4..6; slopes of items 1 and 2 equal
  PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
  r.element(1, 1, A, 1, 1);
  r.element(1, 1, A, 1, 2);
  print.IDEBUG = 2;  // the unsorted echo shows the temporary code NPAR + 1
  r.run();
  EXPECT_GE(r.find("  ITEM01     0   0   1   0   7"), 0);
  EXPECT_EQ(row(1, 5), (V{0, 0, 1, 0, 4}));
  EXPECT_EQ(row(2, 5), (V{0, 0, 2, 0, 4}));
  EXPECT_EQ(row(3, 5), (V{0, 0, 3, 0, 5}));
  EXPECT_EQ(irtpat.NPAR, 5);
  EXPECT_EQ(mulgrp.GMNCOD(1), 0);
  EXPECT_EQ(mulgrp.GSDCOD(1), -1);
}

TEST(Constraints, InterleavedConstraintsKeepTheirOwnNumbers) {
  // constraint 1 ties the slopes of items 1 and 3, constraint 2 the intercepts
  // of items 2 and 3; their elements are listed interleaved
  PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
  r.element(1, 1, A, 1, 3);
  r.element(2, 1, B, 1, 3);
  r.element(1, 1, A, 1, 1);
  r.element(2, 1, B, 1, 2);
  r.run();
  // collection: intercepts 1, c2, c2, slopes c1, 5, c1 -> 1 2 2 3 4 3
  EXPECT_EQ(row(1, 5), (V{0, 0, 1, 0, 3}));
  EXPECT_EQ(row(2, 5), (V{0, 0, 2, 0, 4}));
  EXPECT_EQ(row(3, 5), (V{0, 0, 2, 0, 3}));
  EXPECT_EQ(irtpat.NPAR, 4);
}

TEST(Constraints, FixedValues) {
  PatRun r({{12, 2}, {12, 2}, {12, 2}, {12, 2}}, 1, 2);
  r.fixed(1, 1, A, 1, 1, 0.5f);
  r.fixed(2, 1, A, 1, 2, 2.0f);
  r.fixed(3, 1, A, 1, 3, 1.0f);
  r.fixed(4, 1, B, 1, 4, 0.5f);  // a second constraint with the same value
  r.run();
  EXPECT_EQ(irtpat.IPAT(1, 5), -3);
  EXPECT_EQ(irtpat.IPAT(2, 5), -4);
  EXPECT_EQ(irtpat.IPAT(3, 5), -1);
  EXPECT_EQ(irtpat.IPAT(4, 3), -5);
  EXPECT_EQ(irtpat.NFIXV, 4);
  EXPECT_EQ(pstart(-3), 0.5);
  EXPECT_EQ(pstart(-4), 2.0);
  EXPECT_EQ(pstart(-5), 0.5);
  // free: intercepts of items 1..3, slope of item 4
  EXPECT_EQ(row(4, 5), (V{0, 0, -5, 0, 4}));
  EXPECT_EQ(irtpat.NPAR, 4);
}

TEST(Constraints, TwoGroupsTiedIntercept) {
  // item 1's intercept tied across groups; the group-2 mean and s.d. are
  // free and take the last two numbers
  PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2, 2);
  r.element(1, 1, B, 1, 1);
  r.element(1, 2, B, 1, 1);
  print.IDEBUG = 2;
  r.run();
  EXPECT_GE(r.find("  ITEM01     0   0 801   0  10"), 0);  // group 2 before renumbering
  EXPECT_EQ(row(1, 5), (V{0, 0, 1, 0, 4}));
  EXPECT_EQ(row(4, 5), (V{0, 0, 1, 0, 9}));
  EXPECT_EQ(row(5, 5), (V{0, 0, 7, 0, 10}));
  EXPECT_EQ(row(6, 5), (V{0, 0, 8, 0, 11}));
  EXPECT_EQ(mulgrp.GMNCOD(2), 12);
  EXPECT_EQ(mulgrp.GSDCOD(2), 13);
  EXPECT_EQ(irtpat.NPAR, 13);
  EXPECT_EQ(irtpat.X0(12), 0.0);
  EXPECT_EQ(irtpat.X0(13), 1.0);
}

TEST(Constraints, NominalCategorySlopesAreRenumbered) {
  // D = 2, C = 3: binary items 1 and 2 on dimensions 1 and 2, a nominal item
  // with 3 categories; the two slopes are made equal
  PatRun r({{12, 2}, {12, 2}, {5, 3}}, 2, 2);
  r.mark_slope(1, 1);
  r.mark_slope(2, 2);
  r.mark_slope(3, 1);
  irtpat.ICRCOD(1) = -1;
  irtpat.ICRCOD(3) = -1;
  r.element(1, 1, A, 1, 1);
  r.element(1, 1, A, 2, 2);
  r.run();
  // before: intercepts 1 | 2 | 3 4, slopes 5 (a_1 of item 1), 6 (a_2 of item 2),
  // category slopes 7 8 in slots 9, 10
  EXPECT_EQ(row(1, 7), (V{0, 0, 1, 0, 0, 5, 0}));
  EXPECT_EQ(row(2, 7), (V{0, 0, 2, 0, 0, 0, 5}));
  EXPECT_EQ(row(3, 11), (V{0, 0, 3, 4, 0, 0, 0, 0, 6, 7, 0}));
  EXPECT_EQ(irtpat.NPAR, 7);
}

TEST(Constraints, OtherCodesFollowTheItemCodes) {
  // 2PL, 3 items, one item covariate (variable 4): covariate codes 7..9; two
  // slopes tied. The covariate codes follow the renumbered item codes.
  PatRun r({{12, 2}, {12, 2}, {12, 2}, {12, 2}}, 1, 2);
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 4;
  r.element(1, 1, A, 1, 1);
  r.element(1, 1, A, 1, 2);
  r.run();
  EXPECT_EQ(row(2, 5), (V{0, 0, 2, 0, 4}));
  EXPECT_EQ(row(3, 5), (V{0, 0, 3, 0, 5}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(irtpa2.ICOVCD(i, 1), 5 + i);
    EXPECT_EQ(irtpat.X0(5 + i), 0.5);
  }
  EXPECT_EQ(irtpat.NPAR, 8);
}

TEST(Constraints, StartValuesFollowTheRenumberedCodes) {
  // 3PL: the lower asymptotes of items 1 and 2 tied. After renumbering every
  // lower asymptote starts at 0.15 and every intercept and slope at 1.0.
  PatRun r({{13, 2}, {13, 2}, {13, 2}}, 1, 3);
  r.element(1, 1, CL, 1, 1);
  r.element(1, 1, CL, 1, 2);
  r.element(2, 1, A, 1, 3);  // an equality given a start value
  r.cval[1] = 1.4f;
  r.run();
  EXPECT_EQ(irtpat.NPAR, 8);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(irtpat.X0(irtpat.IPAT(i, 1)), f32(0.15)) << i;
    EXPECT_EQ(irtpat.X0(irtpat.IPAT(i, 3)), 1.0) << i;
  }
  EXPECT_EQ(irtpat.X0(irtpat.IPAT(1, 5)), 1.0);
  EXPECT_EQ(irtpat.X0(irtpat.IPAT(3, 5)), static_cast<double>(1.4f));
}

TEST(Constraints, ElementsThatNameNoParameterAreIgnored) {
  struct Case {
    int g, letter, k, var;
    const char* why;
  };
  const std::vector<Case> cases = {
      {1, A, 1, 9, "VARIABLE 9 IS NOT AN ITEM OF THE MODEL"},
      {1, A, 2, 1, "THE ITEM OF VARIABLE 1 HAS NO SUCH PARAMETER"},  // D = 1
      {1, B, 3, 1, "THE ITEM OF VARIABLE 1 HAS NO SUCH PARAMETER"},  // C = 2
      {1, S, 1, 1, "THE ITEM OF VARIABLE 1 HAS NO SUCH PARAMETER"},  // binary item
  };
  for (const auto& c : cases) {
    PatRun r({{12, 2}, {12, 2}}, 1, 2, 2);
    r.element(1, 1, A, 1, 2);
    r.element(1, c.g, c.letter, c.k, c.var);
    r.run();
    EXPECT_GE(r.find(std::string(" *** WARNING *** CONSTRAINT   1: ") + c.why +
                     "; THE ELEMENT IS IGNORED."),
              0)
        << c.why;
    // the remaining element frees nothing new and changes no other row
    EXPECT_EQ(row(1, 5), (V{0, 0, 1, 0, 3}));
    EXPECT_EQ(irtpat.NPAR, 10);
  }
}

// A group the run lacks is an input error naming the constraint and the group,
// in a model of several groups and of one alike.
TEST(Constraints, AGroupTheRunLacksIsAnInputError) {
  for (const int ng : {1, 2}) {
    PatRun r({{12, 2}, {12, 2}}, 1, 2, ng);
    r.element(1, 1, A, 1, 2);
    r.element(1, 3, A, 1, 1);
    error.KILL = 0;
    r.run();
    EXPECT_GE(r.find(" *** ERROR *** CONSTRAINT   1 NAMES GROUP 3, WHICH THE RUN DOES NOT HAVE: IT HAS " +
                     std::string(ng == 1 ? "1 GROUP." : "2 GROUPS.")),
              0)
        << ng;
    EXPECT_GE(error.KILL, 1);
    error.KILL = 0;
  }
}

// The pattern of 2PL items after the statements, read by the CONSTRAINTS
// section: every code of every item row, then the group means and s.d.s.
std::vector<int> pattern_of(int ni, int ng, const std::vector<std::string>& stmts) {
  PatRun r(std::vector<patarg_test::ItemSpec>(static_cast<size_t>(ni), {12, 2}), 1, 2, ng);
  datraw.NRAWVR = ni;
  for (int v = 1; v <= ni; ++v) polyto.IVDIS(v) = v;
  const Stmts st(stmts);
  subcon(st.n(), st.len.data(), st.text.data(), "", r.clist.data(), r.cval.data());
  EXPECT_EQ(error.KILL, 0);
  r.run();
  std::vector<int> p;
  for (int j = 1; j <= ni * ng; ++j)
    for (int c : row(j, 5)) p.push_back(c);
  for (int g = 1; g <= ng; ++g) {
    p.push_back(mulgrp.GMNCOD(g));
    p.push_back(mulgrp.GSDCOD(g));
  }
  p.push_back(irtpat.NPAR);
  return p;
}

// A parameter that several items share before the constraints (the common
// slope of 1P items, the thresholds of rating-scale items) stays one parameter
// when a statement names it at one item: a start value starts it, a fixed
// value fixes it, at every item; neither unties that item from the others.
TEST(Constraints, AStatementOnASharedParameterNamesItAtEveryItem) {
  using patarg_test::ItemSpec;
  struct Case {
    const char* what;
    ItemSpec item;
    int family, slot;
    std::vector<std::string> stmts;
    int npar;         // the free parameters after the statement
    int32_t code;     // the code every item's slot holds (0: item 1's, whatever it is)
    double start;     // its start value (0: not checked)
  };
  const std::vector<Case> cases = {
      {"1P start", {11, 2}, 1, 5, {"G1$1A1=1.2*;"}, 4, 0, static_cast<double>(1.2f)},
      {"1P fixed", {11, 2}, 1, 5, {"G1$2A1=1.5;"}, 3, -3, 0.0},
      {"RS start", {3, 4}, 2, 5, {"G1$XB3=0.4*;"}, 5, 0, static_cast<double>(0.4f)},
      {"RS list", {3, 4}, 2, 4, {"G1$XB2;"}, 5, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int NI = 3;
    PatRun r(std::vector<ItemSpec>(NI, c.item), 1, c.family);
    datraw.NRAWVR = NI;
    for (int v = 1; v <= NI; ++v) polyto.IVDIS(v) = v;
    const Stmts st(c.stmts);
    subcon(st.n(), st.len.data(), st.text.data(), "", r.clist.data(), r.cval.data());
    ASSERT_EQ(error.KILL, 0);
    r.run();
    EXPECT_EQ(irtpat.NPAR, c.npar);
    const int32_t code = c.code != 0 ? c.code : irtpat.IPAT(1, c.slot);
    for (int i = 1; i <= NI; ++i) EXPECT_EQ(irtpat.IPAT(i, c.slot), code) << "item " << i;
    if (c.code < -1) {
      EXPECT_EQ(pstart(code), 1.5);
    }
    if (c.start != 0.0) {
      EXPECT_EQ(irtpat.X0(code), c.start);
    }
  }
}

TEST(Constraints, EveryFormOfOneModelGivesOnePattern) {
  // Item parameters equal in every group, written as one all-groups
  // statement, as pairs with group 1, as a chain, as one list, backwards, or
  // mixed with repeats: one parameter per item and letter, and the means and
  // s.d.s of groups 2.. free.
  using L = std::vector<std::string>;
  const int NI = 4;
  for (int ng : {2, 3, 4}) {
    auto each = [&](auto&& f) {
      L out;
      for (int g = 2; g <= ng; ++g) f(out, g);
      return out;
    };
    auto tie = [](int g, int h, char x) {
      return "G" + std::to_string(g) + "$1-4" + x + "1=G" + std::to_string(h) + "$1-4" + x + "1;";
    };
    const L gx = {"GX$1-4A1;", "GX$1-4B1;"};
    std::string listA = "G1$1-4A1", listB = "G1$1-4B1";
    for (int g = 2; g <= ng; ++g) {
      listA += "=G" + std::to_string(g) + "$1-4A1";
      listB += "=G" + std::to_string(g) + "$1-4B1";
    }
    const struct {
      const char* form;
      L stmts;
    } forms[] = {
        {"with group 1", each([&](L& o, int g) { o.push_back(tie(1, g, 'A')), o.push_back(tie(1, g, 'B')); })},
        {"chained", each([&](L& o, int g) { o.push_back(tie(g - 1, g, 'A')), o.push_back(tie(g - 1, g, 'B')); })},
        {"backwards chain", each([&](L& o, int g) { o.push_back(tie(ng - g + 2, ng - g + 1, 'B')), o.push_back(tie(ng - g + 2, ng - g + 1, 'A')); })},
        {"one list", {listA + ";", listB + ";"}},
        {"mixed with repeats", each([&](L& o, int g) { o.push_back(tie(g - 1, g, 'A')), o.push_back("GX$1-4B1;"), o.push_back(tie(1, g, 'A')); })},
        {"item by item", each([&](L& o, int g) {
           for (int i = 1; i <= NI; ++i)
             for (char x : {'A', 'B'}) {
               const std::string it = "$" + std::to_string(i) + x + "1";
               o.push_back("G" + std::to_string(g) + it + "=G" + std::to_string(i % 2 ? 1 : g - 1) + it + ";");
             }
         })},
    };
    const std::vector<int> want = pattern_of(NI, ng, gx);
    // by hand: intercepts 1..4 and slopes 5..8 in every group, then a mean and
    // an s.d. for each group after the first
    for (int g = 0; g < ng; ++g)
      for (int i = 1; i <= NI; ++i)
        EXPECT_EQ(std::vector<int>(want.begin() + (g * NI + i - 1) * 5, want.begin() + (g * NI + i) * 5),
                  (V{0, 0, i, 0, NI + i}))
            << ng << " groups, item " << i;
    EXPECT_EQ(want.back(), 2 * NI + 2 * (ng - 1)) << ng;
    for (const auto& f : forms) EXPECT_EQ(pattern_of(NI, ng, f.stmts), want) << ng << " groups, " << f.form;
  }
  // One group: a chain of slopes through item 2, as two statements or one
  // with overlapping ranges.
  const auto chain = pattern_of(4, 1, {"G1$1A1=G1$2A1;", "G1$2A1=G1$3A1;"});
  EXPECT_EQ(chain, pattern_of(4, 1, {"G1$1-2A1=G1$2-3A1;"}));
  EXPECT_EQ(chain, pattern_of(4, 1, {"G1$3A1=G1$2A1;", "G1$1A1=G1$3A1;"}));
  EXPECT_EQ(chain.back(), 6);  // 4 intercepts, 2 slopes
  EXPECT_EQ(std::vector<int>(chain.begin(), chain.begin() + 20),
            (V{0, 0, 1, 0, 5, 0, 0, 2, 0, 5, 0, 0, 3, 0, 5, 0, 0, 4, 0, 6}));
}

TEST(Constraints, AFixedValueHoldsEveryParameterTiedToIt) {
  // slopes of items 1..3 tied in a chain, item 2's fixed at 0.5 (or 1.0):
  // all three are fixed; item 4 keeps its own slope
  for (const char* value : {"0.5", "1.0"}) {
    const auto p = pattern_of(4, 1, {"G1$1A1=G1$2A1;", "G1$3A1=G1$2A1;", std::string("G1$2A1=") + value + ";"});
    const bool one = std::string(value) == "1.0";
    const int code = one ? -1 : -3;  // -3: the first entry of the fixed-value table
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[static_cast<size_t>(i * 5 + 4)], code) << value << " item " << i + 1;
    EXPECT_EQ(p[19], 5) << value;
    EXPECT_EQ(p.back(), 5) << value;
    EXPECT_EQ(pstart(code), one ? 1.0 : 0.5) << value;
  }
}

TEST(Constraints, Listing) {
  // two equality elements on a_1 of item 1 in groups 1 and 2, and a fixed
  // value on b_12 (not a parameter of this model: listed, then ignored)
  PatRun r({{12, 2}, {12, 2}}, 1, 2, 2);
  r.element(1, 1, A, 1, 1);
  r.element(1, 2, A, 1, 1);
  r.fixed(2, 1, B, 12, 2, 0.3f);
  r.run();
  const auto l = r.lines();
  const int at = r.find(std::string(" ") + std::string(" CONSTRAINT   1 GROUP  1 ITEM01   A_1      ") +
                        std::string(21, ' '));
  ASSERT_GT(at, 0);
  EXPECT_EQ(l[at - 1], "");
  EXPECT_EQ(l[at + 1], std::string(17, ' ') + "GROUP  2 ITEM01   A_1" + std::string(27, ' '));
  EXPECT_EQ(l[at + 2], "  CONSTRAINT   2 GROUP  1 ITEM02   B_12 FIXED" + std::string(20, ' '));
  EXPECT_GE(r.find(" PATTERN MATRIX WITH CONSTRAINTS"), 0);
  // a_1 of item 1 is one parameter in both groups
  EXPECT_EQ(irtpat.IPAT(1, 5), irtpat.IPAT(3, 5));
}

}  // namespace
