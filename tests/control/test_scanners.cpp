// Statement scanners: numbers, value codes, labels and label ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/scanners.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

// Gives one scanner call a reset run state and a listing file of its own. The table tests build
// one per row, so a KILL or a message from one row cannot reach the next.
struct Listing {
  // Must stay declared before path, whose initializer calls dir.file(); members are initialized in
  // the order of declaration.
  vt_test::TempDir dir;
  std::string path = dir.file("out.lst");
  Listing() {
    vt_test::reset_run();
    vt::uopen(vt::listing_unit(), path, vt::OpenStatus::Unknown);
  }
  // Closes the unit before reading, so that output still buffered is in the file. Call it once,
  // after the last scanner call whose messages matter.
  std::string text() {
    vt::uclose(vt::listing_unit());
    return vt_test::slurp(path);
  }
};

// First line of each glberr message the scanners raise.
std::string message(int code) {
  // Some entries are only part of a message, and code 9 spans a line break with its indent, so
  // callers search for the text instead of comparing it. An unlisted code yields "?", which makes
  // such a search fail unless the listing holds a question mark.
  switch (code) {
    case 1: return "ERROR: A VARIABLE MUST BE A USER-SPECIFIED LABEL";
    case 4: return "ERROR: SYNTAX ERROR IN THE LINE ABOVE.";
    case 8: return "ERROR: X-Y-Z AND X TO Y TO Z ARE DISALLOWED.";
    case 9: return "ERROR: VARIABLES BEFORE AND AFTER \"-\" OR \"TO\"\n                      MUST BE";
    case 10: return "ARE NOT IN ORDER (E.G. V9 TO V5).";
    case 11: return "ERROR: A FRACTION BETWEEN ZERO AND ONE WAS EXPECTED";
    case 12: return "ERROR: A POSITIVE NUMBER WAS EXPECTED BUT NOT FOUND.";
    case 13: return "ERROR: A NON-NEGATIVE NUMBER WAS EXPECTED BUT NOT FOUND.";
    case 14: return "ERROR: THE INTEGER PART OF A NUMBER EXCEEDS";
    case 15: return "ERROR: MORE THAN ONE EQUAL-SIGN WAS FOUND.";
    case 16: return "ERROR: A WHOLE NUMBER WAS EXPECTED, AND THIS ONE IS OUTSIDE";
  }
  return "?";
}

const char* NOTE = " *** NOTE *** THE FRACTIONAL PART OF THIS NUMBER IS IGNORED--";

// One call of getval and its expected outcome. The members are filled by position in the table, so
// a new one in the middle shifts the values of the rows.
struct ValCase {
  const char* text;
  int mode;
  char c1, c2, c3;
  int32_t ival;
  double frac;
  int32_t status;
  int32_t pos;  // where the scan stops
  int err;      // glberr code, 0 for none
  bool note;    // the fractional-part note
};

// The mode decides what is accepted. In mode 12, 0.5 first loses its fraction with a note and then
// fails as not positive, so both texts appear. Mode 3 takes 0.5 but refuses 1.5. With no number
// present, mode 100 returns 1, mode 900 returns 9999 and mode 0 returns 0. Mode 1000 reports 5A
// through status 2 alone, where mode 0 also raises the syntax error.
TEST(Getval, ModesStatusesAndLimits) {
  // Status tells what stopped the scan: 1 for the end of the statement or text, 0 for the first
  // delimiter, -1 for the second, 2 for a character that does not fit. When both delimiters are
  // commas, "5,6;" gives -1 at position 2, while in "5,;" the comma is passed over and the result
  // is 1 at position 3. The exponent is applied before the split, so 25E-1 returns 2 and 0.5.
  const ValCase cases[] = {
      {"2147483647;", 0, ',', ',', ';', 2147483647, 0.0, 1, 11, 0, false},
      {"2147483648;", 0, ',', ',', ';', 2147483647, 0.0, 1, 11, 14, false},
      {"1.5E2;", 0, ',', ',', ';', 150, 0.0, 1, 6, 0, false},
      {"25E-1;", 0, ',', ',', ';', 2, 0.5, 1, 6, 0, false},
      {"-3;", 1, ',', ',', ';', 3, 0.0, 1, 3, 13, false},
      {"-3;", 0, ',', ',', ';', -3, 0.0, 1, 3, 0, false},
      {"+-3;", 0, ',', ',', ';', 0, 0.0, 2, 2, 4, false},
      {"2.5;", 12, ',', ',', ';', 2, 0.0, 1, 4, 0, true},
      {"0.5;", 12, ',', ',', ';', 0, 0.0, 1, 4, 12, true},
      {"0.5;", 3, ',', ',', ';', 0, 0.5, 1, 4, 0, false},
      {"1.5;", 3, ',', ',', ';', 1, 0.5, 1, 4, 11, false},
      {"0;", 2, ',', ',', ';', 0, 0.0, 1, 2, 12, false},
      {";", 100, ',', ',', ';', 1, 0.0, 1, 1, 0, false},
      {";", 900, ',', ',', ';', 9999, 0.0, 1, 1, 0, false},
      {";", 0, ',', ',', ';', 0, 0.0, 1, 1, 0, false},
      {"5,;", 0, ',', ',', ';', 5, 0.0, 1, 3, 0, false},
      {"5,6;", 0, ',', ',', ';', 5, 0.0, -1, 2, 0, false},
      {"4,21);", 2, ',', ')', ';', 4, 0.0, 0, 2, 0, false},
      {"21);", 2, ',', ')', ';', 21, 0.0, -1, 3, 0, false},
      {"5*;", 0, ',', ',', ';', 5, 0.0, 1, 3, 0, false},
      {"5A;", 1000, ',', ',', ';', 5, 0.0, 2, 2, 0, false},
      {"5A;", 0, ',', ',', ';', 5, 0.0, 2, 2, 4, false},
      {"3-9;", 0, 'T', ',', ';', 3, 0.0, 0, 2, 0, false},
      {"7", 0, ',', ',', ';', 7, 0.0, 1, 1, 0, false},
      // Whole numbers beyond the integer range, in full or in exponent form:
      // refused, and returned at the limit (never as 0).
      {"2147483648;", 11, ',', ',', ';', 2147483647, 0.0, 1, 11, 16, false},
      {"3E9;", 11, ',', ',', ';', 2147483647, 0.0, 1, 4, 16, false},
      {"1E10;", 12, ',', ',', ';', 2147483647, 0.0, 1, 5, 16, false},
      {"1E308;", 11, ',', ',', ';', 2147483647, 0.0, 1, 6, 16, false},
      {"1E309;", 10, ',', ',', ';', 2147483647, 0.0, 1, 6, 16, false},
      {"-3E9;", 10, ',', ',', ';', -2147483647, 0.0, 1, 5, 16, false},
      {"2.5E2;", 11, ',', ',', ';', 250, 0.0, 1, 6, 0, false},
      {"2147483647E0;", 11, ',', ',', ';', 2147483647, 0.0, 1, 13, 0, false},
  };
  for (const auto& c : cases) {
    Listing l;
    std::string t = c.text;
    // No row expects -99, so an output that getval leaves unset shows up as a failure. Positions
    // count from 1.
    int32_t pos = 1, ival = -99, status = -99;
    double frac = -99.0;
    vt::getval(pos, static_cast<int32_t>(t.size()), ival, frac, t, status, c.c1, c.c2, c.c3, c.mode);
    const std::string out = l.text();
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(ival, c.ival);
    EXPECT_EQ(frac, c.frac);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(pos, c.pos);
    // An error raises KILL, but the note on a dropped fraction does not: "2.5;" in mode 12 must
    // leave it at 0.
    EXPECT_EQ(vt::error.KILL, c.err ? 1 : 0);
    if (c.err) {
      EXPECT_NE(out.find(message(c.err)), std::string::npos) << out;
    }
    // Checked in both directions, so a note that appears without cause fails too.
    EXPECT_EQ(out.find(NOTE) != std::string::npos, c.note) << out;
  }
}

// In mode 0 a value too large for the integer is accepted in exponent form: ival is 0 and frac
// carries the whole number, so 9.8E9 gives 0 and 9.8e9. Callers must therefore look at both
// outputs.
TEST(Getval, LargeNumbersTravelInTheFraction) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"9.8E9;", 9.8e9}, {"1E123;", 1e93}, {"3E-12;", 3e-12}, {"123456E-15;", 1.23456e-10}};
  for (const auto& c : cases) {
    Listing l;
    std::string t = c.text;
    int32_t pos = 1, ival = 0, status = 0;
    double frac = 0.0;
    vt::getval(pos, static_cast<int32_t>(t.size()), ival, frac, t, status, ',', ',', ';', 0);
    // The text is not compared; the call closes the listing unit before the next row opens its
    // own.
    l.text();
    EXPECT_EQ(ival, 0) << c.text;
    // The tolerance scales with the value, so 3e-12 is held to the same relative precision as
    // 9.8e9.
    EXPECT_NEAR(frac, c.value, c.value * 1e-14) << c.text;
    EXPECT_EQ(vt::error.KILL, 0) << c.text;
  }
}

// Compares the entire listing, so an extra line or a changed indent fails, unlike the searches in
// the table test.
TEST(Getval, EchoAndNoteLayout) {
  {
    Listing l;
    std::string t = "LE=2147483648;";
    int32_t pos = 4, ival = 0, status = 0;
    double frac = 0;
    // The scan starts at 4, just behind "LE=", and the echo starts there too: the keyword is not
    // repeated, but the closing ';' is.
    vt::getval(pos, 14, ival, frac, t, status, ',', ',', ';', 0);
    EXPECT_EQ(l.text(), std::string(10, ' ') + "2147483648;\n" + std::string(15, ' ') +
                            "ERROR: THE INTEGER PART OF A NUMBER EXCEEDS\n" + std::string(22, ' ') +
                            "2147483647.  USE EXPONENTIAL NOTATION (E.G. 9.8E9).\n");
  }
  {
    // Where only whole numbers are taken, exponent notation is no way out.
    Listing l;
    std::string t = "LE=2147483648;";
    int32_t pos = 4, ival = 0, status = 0;
    double frac = 0;
    vt::getval(pos, 14, ival, frac, t, status, ',', ',', ';', 11);
    EXPECT_EQ(l.text(), std::string(10, ' ') + "2147483648;\n" + std::string(15, ' ') +
                            "ERROR: A WHOLE NUMBER WAS EXPECTED, AND THIS ONE IS OUTSIDE\n" + std::string(22, ' ') +
                            "-2147483647 TO 2147483647, THE RANGE OF WHOLE NUMBERS.\n");
  }
  {
    Listing l;
    std::string t = "D=2.5;";
    int32_t pos = 3, ival = 0, status = 0;
    double frac = 0;
    // For the note, only the number itself is echoed, without the ';' that the error echo keeps.
    vt::getval(pos, 6, ival, frac, t, status, ',', ',', ';', 11);
    EXPECT_EQ(l.text(), std::string(NOTE) + "\n" + std::string(14, ' ') + "2.5\n");
  }
}

// A key is two characters; the rest of a longer word is skipped, so YES gives YE and the position
// moves to the ';' at 7. The flag is true when the value ends at ';', and false at a comma, at the
// end of the line or after a second equal sign. With "SE=Y;" the ';' itself becomes the second
// character of the key.
TEST(Getkey, ValueCodes) {
  struct Case {
    const char* stmt;
    int32_t pos;
    const char* key;  // key after the call ("XX" when left as it was)
    int32_t pos_after;
    bool flag;
    bool err;
  } cases[] = {
      {"SE=YES;", 4, "YE", 7, true, false},
      {"SE=Y;", 4, "Y;", 5, true, false},
      {"G=Y", 3, "XX", 3, false, false},  // one character at the end of a line: not read
      {"LD=CH,Q3;", 4, "CH", 6, false, false},
      {"O=A1,B2", 3, "A1", 5, false, false},
      {"O=ABC", 3, "AB", 5, false, false},
      {"A=B=C;", 3, "B=", 6, false, true},
      {"A=BC=D;", 3, "BC", 7, false, true},
  };
  for (const auto& c : cases) {
    Listing l;
    // getkey takes its text from these globals, not from an argument, so statement and length must
    // both be set before the call and must agree.
    vt::clist1.STMT = c.stmt;
    vt::nlist1.NSTLEN = static_cast<int32_t>(std::string(c.stmt).size());
    vt::fstr<2> key("XX");
    int32_t pos = c.pos;
    // Starts as the opposite of the expected value, so the check passes only if getkey sets the
    // flag, even in the row where it leaves the key alone.
    bool flag = !c.flag;
    vt::getkey(key, pos, 0, flag);
    const std::string out = l.text();
    SCOPED_TRACE(c.stmt);
    EXPECT_EQ(key.str(), c.key);
    EXPECT_EQ(pos, c.pos_after);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(out.find(message(15)) != std::string::npos, c.err);
    if (c.err) {
      // The echo holds the statement from its first character, although the scan began further in.
      EXPECT_EQ(out.substr(0, 10 + std::string(c.stmt).size()), std::string(10, ' ') + c.stmt);
    }
  }
}

// A label table of 32-character entries.
std::string table(const std::vector<std::string>& labels) {
  std::string t;
  // Each label fills exactly 32 characters with no separator, so entry k, counted from 0, starts
  // at 32 * k. The scanners get only a pointer and must be told the number of entries.
  for (const auto& s : labels) t += vt::fstr<32>(s).str();
  return t;
}

TEST(Getlab, FindsVariablesV999AndFactors) {
  // Five variables, V999, then two factors.
  const std::string tab = table({"ITEM1", "ITEM2", "ITEM3", "ITEM4", "ITEM5", "CONST", "ANX", "DEP"});
  // Type 1 is a variable, 2 a factor and 0 no match. NRAWVR is 5, so entries 1 to 5 are variables,
  // entry 6 is reported as 999, and factors count from 1 after it: DEP is entry 8 and gets index 8
  // - 5 - 1 = 2. Lower case and quotes still match, and in "ITEM4TOITEM5;" the label ends at the
  // TO, with status 0 at position 6.
  const struct {
    const char* text;
    int mode;
    int32_t type, index, status, pos;
  } cases[] = {
      {"ITEM3;", 3, 1, 3, 1, 6},
      {"CONST;", 3, 1, 999, 1, 6},
      {"DEP;", 3, 2, 2, 1, 4},
      {"item2,ITEM4;", 3, 1, 2, -1, 6},
      {"'ITEM1',;", 3, 1, 1, 1, 9},
      {"ITEM4TOITEM5;", 3, 1, 4, 0, 6},
      {"NOPE;", 3, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Listing l;
    // Splits the table into variables and factors, so it has to match the labels in tab before
    // getlab is called.
    vt::datraw.NRAWVR = 5;
    std::string t = c.text;
    int32_t pos = 1, type = -1, index = 0, status = -9;
    vt::getlab(tab.data(), 8, t, static_cast<int32_t>(t.size()), c.mode, pos, type, index, status);
    const std::string out = l.text();
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type, c.type);
    // After a failed lookup only the type, the message and KILL are checked; the other zeros in
    // the NOPE row are placeholders.
    if (c.type != 0) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(pos, c.pos);
      EXPECT_EQ(vt::error.KILL, 0);
    } else {
      EXPECT_NE(out.find(message(1)), std::string::npos);
      EXPECT_EQ(vt::error.KILL, 1);
    }
  }
  // An empty table finds nothing.
  Listing l;
  vt::datraw.NRAWVR = 5;
  std::string t = "X;";
  int32_t pos = 1, type = -1, index = 0, status = 0;
  vt::getlab(tab.data(), 0, t, 2, 3, pos, type, index, status);  // empty table
  EXPECT_EQ(type, 0);
  EXPECT_NE(l.text().find(message(1)), std::string::npos);
}

TEST(Gettoo, RangesAndTheirErrors) {
  // V1..V9 (the first named TOTAL), V999, F1, F2.
  const std::string tab = table({"TOTAL", "V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9", "V999", "F1", "F2"});
  // A single label comes back as a range with equal ends. TOTAL starts with the letters TO, so
  // "TOTALTOV5;" shows that the label is not cut at the first TO and the result is 1 to 5. The
  // errors cover ends in reverse order (10), a variable paired with a factor (9), a second
  // separator (8) and an unknown end label (1).
  const struct {
    const char* text;
    int32_t type, i1, i2;
    int err;
  } cases[] = {
      {"V2-V7;", 1, 2, 7, 0},   {"V3;", 1, 3, 3, 0},        {"V2TOV7;", 1, 2, 7, 0},
      {"TOTAL;", 1, 1, 1, 0},   {"TOTALTOV5;", 1, 1, 5, 0}, {"F1-F2;", 2, 1, 2, 0},
      {"V7-V2;", 0, 0, 0, 10},  {"TOTAL-F2;", 0, 0, 0, 9},     {"V2-V3-V4;", 0, 0, 0, 8},
      {"V2TOV3TOV4;", 0, 0, 0, 8}, {"V2TOXX;", 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Listing l;
    // Nine variables plus the V999 entry put F1 at entry 11, which gives factor index 11 - 9 - 1 =
    // 1.
    vt::datraw.NRAWVR = 9;
    std::string t = c.text;
    int32_t pos = 1, type = -1, i1 = 0, i2 = 0, status = 0;
    vt::gettoo(tab.data(), 12, t, static_cast<int32_t>(t.size()), 3, pos, type, i1, i2, status);
    const std::string out = l.text();
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type, c.type);
    // A good range must use up the statement, hence status 1. After an error i1, i2 and status are
    // not checked, and type 0 is the sign of failure.
    if (c.err == 0) {
      EXPECT_EQ(i1, c.i1);
      EXPECT_EQ(i2, c.i2);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(vt::error.KILL, 0);
    } else {
      EXPECT_NE(out.find(message(c.err)), std::string::npos) << out;
      EXPECT_EQ(vt::error.KILL, 1);
    }
  }
}

}  // namespace
