// The LABELS section: the label table of variables, V999 and factors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/scanners.h"
#include "control/sections.h"
#include "core/fstr.h"
#include "core/records.h"
#include "stored_run.h"

namespace {

using vt_test::Stmts;

// count() matches this text whole, so both lines must stand directly after each other in the
// output, line break included.
const std::string WARNING =
    " *** WARNING *** SOME LABELS WERE IGNORED BECAUSE THEY WERE\n"
    "                 ASSIGNED TO VARIABLES WHICH DO NOT EXIST.\n";

struct Lab : vt_test::StoredRun {
  std::string table = std::string(32 * 40, '#');  // '#' shows what was never written
  int32_t nlab = 0;
  // The number of entries labsyn may fill. It must not exceed the 40 entries of 32 characters that
  // table holds; a label that does not fit turns it into -1.
  int32_t room = 40;
  explicit Lab(int32_t nraw) { vt::datraw.NRAWVR = nraw; }
  void run(const Stmts& s) { vt::labsyn(s.n(), s.len.data(), s.text.data(), table.data(), nlab, room); }
  // Entries count from 1 and lie end to end without separators: entry(3) is the 32 characters from
  // offset 64.
  std::string entry(int32_t k) const { return table.substr(static_cast<std::size_t>(32 * (k - 1)), 32); }
  int count(const std::string& what) {
    const std::string t = text();
    int n = 0;
    for (auto p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }
};

// Table entries have no terminator and are filled up with blanks, so an expected label needs the
// same 32 characters before it can compare equal.
std::string pad(const std::string& s) { return vt::fstr<32>(s).str(); }

TEST(Labels, VariablesV999AndFactors) {
  Lab l(10);
  // With 10 variables V999 takes entry 11 and factor k entry 11 + k. F2 therefore lands in 13,
  // which is also the label count, although only three labels were given.
  l.run({"V3=AGE;", "V999=CONST;", "F2=ANXIETY;"});
  EXPECT_EQ(l.nlab, 13);
  EXPECT_EQ(l.entry(3), pad("AGE"));
  EXPECT_EQ(l.entry(11), pad("CONST"));
  EXPECT_EQ(l.entry(13), pad("ANXIETY"));
  EXPECT_EQ(l.entry(12), std::string(32, ' '));  // F1: blank
  EXPECT_EQ(l.entry(1), std::string(32, ' '));
  EXPECT_EQ(l.entry(14), std::string(32, '#'));  // past the last label: untouched
  EXPECT_EQ(l.room, 40);
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_EQ(l.count("WARNING"), 0);
}

TEST(Labels, LabelsOfMissingVariablesWarnOnce) {
  Lab l(10);
  // V11 and V12 lie beyond the 10 variables and Q5 is no variable name, yet the three ignored
  // statements share one warning.
  l.run({"V11=X;", "V1=A;", "V12=Y;", "Q5=Z;"});
  EXPECT_EQ(l.nlab, 1);  // only V1=A; was used
  EXPECT_EQ(l.entry(1), pad("A"));
  EXPECT_EQ(l.count(WARNING), 1);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(Labels, LongQuotedAndLowerCaseLabels) {
  Lab l(5);
  l.run({"V1=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789;", "V2='my item';"});
  EXPECT_EQ(l.entry(1), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");  // the first 32
  EXPECT_EQ(l.entry(2), pad("MY ITEM"));                       // no quotes, upper case
  // A quoted label is found by name as a later section writes it.
  const std::string st = "'my item';";
  int32_t pos = 1, type = 0, index = 0, status = 0;
  vt::getlab(l.table.data(), l.nlab, st, static_cast<int32_t>(st.size()), 6, pos, type, index, status);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(vt::error.KILL, 0);
}

// The switch stays clear only while each label equals the name it is given to, character by
// character: V05 differs from V5 in spite of the same number, and V1 is not the default name of
// F1.
TEST(Labels, DefaultNamesLeaveTheLabelSwitchClear) {
  const struct {
    Stmts stmts;
    bool shown;
  } cases[] = {
      {{"V5=V5;", "V12=V12;", "F1=F1;"}, false},
      {{"V999=V999;"}, false},
      {{"V5=ITEM5;"}, true},
      {{"V5=V05;"}, true},
      {{"F1=V1;"}, true},
  };
  for (const auto& c : cases) {
    Lab l(20);
    l.run(c.stmts);
    EXPECT_EQ(vt::ltest(vt::lblsho.LBLSHO), c.shown) << c.stmts.text;
  }
}

TEST(Labels, NumbersThatAreNotPositive) {
  Lab l(5);
  l.run({"V0=A;", "V2=B;"});
  EXPECT_EQ(l.nlab, 2);  // V0 is reported by the scanner and ignored
  EXPECT_EQ(l.entry(2), pad("B"));
  EXPECT_TRUE(l.text().find("ERROR: A POSITIVE NUMBER WAS EXPECTED BUT NOT FOUND.") != std::string::npos);
  EXPECT_EQ(vt::error.KILL, 1);
}

TEST(Labels, TableFull) {
  Lab l(5);
  l.room = 2;
  // V3 needs entry 3 of a table with room for 2. V2 would have fitted, but it comes after the stop
  // and is not stored, so the count stays at 1.
  l.run({"V1=A;", "V3=C;", "V2=B;"});
  EXPECT_EQ(l.room, -1);
  EXPECT_EQ(l.nlab, 1);  // the parser stopped at V3
}

}  // namespace
