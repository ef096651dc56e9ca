// Reading numbers from text records by an input FORMAT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "data/fmtread.h"

namespace {

struct Source {
  std::vector<std::string> lines;
  std::size_t at = 0;
  vt::RecordFn fn() {
    return [this](std::string& l) {
      if (at >= lines.size()) return -1;
      l = lines[at++];
      return 0;
    };
  }
};

struct Case {
  const char* fmt;
  std::vector<std::string> lines;
  std::vector<double> want;
};

constexpr double MISS = 1.0e30;

TEST(FmtReadTest, DescriptorsRepeatsGroupsAndPositions) {
  const std::vector<Case> cases = {
      {"(3F1.0)", {"123"}, {1, 2, 3}},
      {"(F5.2)", {"12345"}, {123.45}},                    // implied decimals
      {"(F5.2)", {"1.234"}, {1.234}},                     // an explicit point overrides them
      {"(F4.1,F4.1)", {"  29 -05"}, {2.9, -0.5}},
      {"(E8.2)", {"1.5E+02"}, {150}},
      {"(D7.2)", {" 1.5D2"}, {150}},
      {"(E6.1)", {"  15+2"}, {150}},                      // bare-sign exponent, implied decimal
      {"(E7.0)", {"25e-1"}, {2.5}},                       // lower-case letter
      {"(G6.2)", {"  1234"}, {12.34}},
      {"(ES8.2,EN8.2)", {"1.0E+01 2.0E+00"}, {10, 2}},
      {"(I3,I2)", {"12345"}, {123, 45}},
      {"(2X,F2.0)", {"ab12"}, {12}},                      // X skips columns
      {"(T5,F2.0,TL4,F2.0,TR2,F1.0)", {"12345678"}, {56, 34, 7}},
      {"(F1.0/F1.0)", {"1", "2"}, {1, 2}},
      {"(F1.0,2/F1.0)", {"1", "x", "3"}, {1, 3}},
      {"(2(F1.0,1X),F2.0)", {"1 2 34"}, {1, 2, 34}},
      {"(2(2F1.0,1X))", {"12 34 "}, {1, 2, 3, 4}},
      {"(F1.0,2(F1.0,(F1.0)))", {"12345"}, {1, 2, 3, 4, 5}},
      // Reversion: to the last top-level group with its repeat count.
      {"(F2.0,2(F1.0))", {"1023", "45"}, {10, 2, 3, 4, 5}},
      {"(F2.0,2(F1.0))", {"1023", "4567", "8"}, {10, 2, 3, 4, 5, 8}},
      {"(2F1.0)", {"12", "34", "5"}, {1, 2, 3, 4, 5}},
      // Blanks: BN ignores them, BZ reads zeros, a blank field is 0, short records pad.
      {"(F3.0)", {"1 2"}, {12}},
      {"(BZ,F3.0,BN,F3.0)", {"1 21 2"}, {102, 12}},
      {"(BZ,F3.0)", {"1"}, {100}},
      {"(3F2.0)", {" 1"}, {1, 0, 0}},
      // Scale factor: divides a value without exponent only.
      {"(2P,F4.0,E6.0)", {"12341.0E+1"}, {12.34, 10}},
      {"(-1P,F2.0)", {"12"}, {120}},
      // Missing-value character.
      {"(3F2.0)", {" * 1**"}, {MISS, 1, MISS}},
      {"3F1.0", {"123"}, {1, 2, 3}},                      // outer parentheses optional
      // One-column fields with implied decimals, a scale, blanks, the missing
      // character and a short record.
      {"(4F1.1)", {"1234"}, {0.1, 0.2, 0.3, 0.4}},
      {"(1P,3F1.0)", {"123"}, {0.1, 0.2, 0.3}},
      {"(BZ,3F1.0,BN,F1.0)", {"1 3 "}, {1, 0, 3, 0}},
      {"(5F1.0)", {"1*3"}, {1, MISS, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    vt::InFormat f(c.fmt);
    ASSERT_TRUE(f.ok()) << c.fmt << ": " << f.error();
    Source src{c.lines};
    std::vector<double> got(c.want.size(), -7.0);
    long rec = 0;
    std::vector<vt::BadField> bad;
    ASSERT_EQ(vt::fmt_read(f, src.fn(), got, {}, rec, &bad), 0) << c.fmt;
    EXPECT_TRUE(bad.empty()) << c.fmt;
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], c.want[k]) << c.fmt << " value " << k;
  }
}

TEST(FmtReadTest, EachReadStartsOnANewRecordAndTrailingSlashesPassRecords) {
  // The rest of a record is not read by the next case.
  {
    vt::InFormat f("(2F1.0)");
    Source src{{"129", "349"}};
    long rec = 0;
    std::vector<double> a(2), b(2);
    ASSERT_EQ(vt::fmt_read(f, src.fn(), a, {}, rec, nullptr), 0);
    ASSERT_EQ(vt::fmt_read(f, src.fn(), b, {}, rec, nullptr), 0);
    EXPECT_EQ(b, (std::vector<double>{3, 4}));
    EXPECT_EQ(rec, 2);
    EXPECT_EQ(vt::fmt_read(f, src.fn(), b, {}, rec, nullptr), -1);
  }
  // A '/' after the last value passes a record; ':' stops the format before it.
  {
    vt::InFormat f("(F1.0/)"), g("(F1.0:/)");
    Source s1{{"1", "x", "3"}}, s2{{"1", "2"}};
    long r1 = 0, r2 = 0;
    std::vector<double> v(1);
    ASSERT_EQ(vt::fmt_read(f, s1.fn(), v, {}, r1, nullptr), 0);
    ASSERT_EQ(vt::fmt_read(f, s1.fn(), v, {}, r1, nullptr), 0);
    EXPECT_EQ(v[0], 3);
    ASSERT_EQ(vt::fmt_read(g, s2.fn(), v, {}, r2, nullptr), 0);
    ASSERT_EQ(vt::fmt_read(g, s2.fn(), v, {}, r2, nullptr), 0);
    EXPECT_EQ(v[0], 2);
  }
  // The end of the records inside a case: not a case.
  {
    vt::InFormat f("(2F1.0/F1.0)");
    Source src{{"12"}};
    long rec = 0;
    std::vector<double> v(3);
    EXPECT_EQ(vt::fmt_read(f, src.fn(), v, {}, rec, nullptr), -1);
  }
}

TEST(FmtReadTest, UnreadableFieldsAreReportedWithRecordAndColumns) {
  vt::InFormat f("(2F2.0/3F2.0)");
  Source src{{" 1 2", " 3x4 5", " 6 7"}};
  long rec = 0;
  std::vector<vt::BadField> bad;
  std::vector<double> v(5);
  ASSERT_EQ(vt::fmt_read(f, src.fn(), v, {}, rec, &bad), 0);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].record, 2);
  EXPECT_EQ(bad[0].first_col, 3);
  EXPECT_EQ(bad[0].last_col, 4);
  EXPECT_EQ(bad[0].text, "x4");
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, MISS, 5}));
}

TEST(FmtReadTest, FieldConversionRules) {
  struct F {
    const char* text;
    int d, k;
    bool bz;
    int status;
    double value;
  };
  const std::vector<F> table = {
      {"1.5-3", 0, 0, false, 0, 0.0015}, {"-12", 1, 0, false, 0, -1.2}, {"+7", 0, 0, false, 0, 7},
      {" 1 . 5", 0, 0, false, 0, 1.5},   {"1.5E 2", 0, 0, true, 0, 150}, {"   ", 2, 0, false, 0, 0},
      {"**", 0, 0, false, 1, 0},         {"+", 0, 0, false, 2, 0},      {".", 0, 0, false, 2, 0},
      {"1.2.3", 0, 0, false, 2, 0},      {"1E", 0, 0, false, 2, 0},     {"1E+", 0, 0, false, 2, 0},
      {"1*", 0, 0, false, 2, 0},         {"1,5", 0, 0, false, 2, 0},    {"\t1", 0, 0, false, 2, 0},
      // Plain integers, and the cases next to them that need the full rules.
      {"  7", 0, 0, false, 0, 7},        {"-012", 0, 0, false, 0, -12}, {"1234567890123456789", 0, 0, false, 0, 1.2345678901234568e18},
      {"12", 0, 2, false, 0, 0.12},      {"1 2", 0, 0, false, 0, 12},  {"1 2", 0, 0, true, 0, 102},
      {"3 ", 0, 0, true, 0, 30},         {"1-", 0, 0, false, 2, 0},
      // One column: a digit, the same digit with implied decimals or a scale, a sign.
      {"4", 0, 0, false, 0, 4},          {"0", 0, 0, false, 0, 0},      {"4", 1, 0, false, 0, 0.4},
      {"4", 0, 1, false, 0, 0.4},        {"-", 0, 0, false, 2, 0},
  };
  for (const auto& t : table) {
    double v = -1;
    EXPECT_EQ(vt::fmt_field_value(t.text, t.d, t.k, t.bz, '*', v), t.status) << t.text;
    if (t.status == 0) {
      EXPECT_DOUBLE_EQ(v, t.value) << t.text;
    }
  }
  // A blank field is the one value read as -0.0 (a 0 that tells a blank from
  // an answer 0); a zero written with a sign reads as +0.
  for (const auto& t : table) {
    double z = -1;
    if (t.status != 0 || t.value != 0.0) continue;
    vt::fmt_field_value(t.text, t.d, t.k, t.bz, '*', z);
    EXPECT_EQ(std::signbit(z), std::string(t.text).find_first_not_of(' ') == std::string::npos) << t.text;
  }
  for (const char* zero : {"-0", "-0.0", "-0E3", " - 0", "+0"}) {
    double z = 1;
    EXPECT_EQ(vt::fmt_field_value(zero, 0, 0, false, '*', z), 0) << zero;
    EXPECT_EQ(z, 0.0) << zero;
    EXPECT_FALSE(std::signbit(z)) << zero;
  }
  double v = 0;
  EXPECT_EQ(vt::fmt_field_value("9", 0, 0, false, '9', v), 1);  // MC=9: a field of 9s is missing
  EXPECT_EQ(vt::fmt_field_value("*", 0, 0, false, ' ', v), 2);  // no missing character
  // The same through a read of one-column fields.
  vt::InFormat f("(3F1.0)");
  Source src{{"192"}};
  long rec = 0;
  std::vector<double> got(3);
  vt::InFmtOptions nines;
  nines.missing_char = '9';
  ASSERT_EQ(vt::fmt_read(f, src.fn(), got, nines, rec, nullptr), 0);
  EXPECT_EQ(got, (std::vector<double>{1, MISS, 2}));
}

TEST(FmtReadTest, FormatErrors) {
  for (const char* bad : {"(3Q1.0)", "(3F1.0", "3F1.0)", "(A5)", "(F)", "('x')", "(F2.0,3T4)", "(-F2.0)",
                          "(0F2.0)", "(BX,F1.0)", "()", "", "(5X)"}) {
    vt::InFormat f(bad);
    EXPECT_FALSE(f.ok()) << bad;
    EXPECT_FALSE(f.error().empty()) << bad;
  }
  // A reversion part without fields cannot read the remaining values.
  vt::InFormat f("(F1.0,(2X))");
  ASSERT_TRUE(f.ok());
  Source src{{"1", "2"}};
  long rec = 0;
  std::vector<double> v(2);
  EXPECT_EQ(vt::fmt_read(f, src.fn(), v, {}, rec, nullptr), 3);
}


// A read through the plan of a format's fields gives what the format's own
// reading gives (values, status, records, unreadable fields, records used) on
// every record; formats that need more than one record, or that revert, have
// no plan.
TEST(FmtReadTest, PlannedReadingEqualsTheFormatsReading) {
  struct Plan {
    const char* fmt;
    std::size_t nv;
    bool planned;
    int digits_from;  // -1: not one-column digits side by side
  };
  const Plan plans[] = {
      {"(30F1.0)", 30, true, 0},
      {"(5F1.0)", 3, true, 0},                 // fields left over
      {"(2X,4I1)", 4, true, 2},
      {"(3F1.0,T1,F1.0)", 4, true, -1},        // a column read twice
      {"(F2.0,F2.1,F1.0)", 3, true, -1},
      {"(BZ,3F2.0)", 3, true, -1},
      {"(2P,3F2.1)", 3, true, -1},
      {"(1X,2(F1.0,1X),TL2,F1.0,TR1,E4.1)", 4, true, -1},
      {"(3F1.0,:,/)", 3, true, 0},             // ':' stops before the '/'
      {"(3F1.0/)", 3, false, -1},              // a record passed after the case
      {"(2F1.0/2F1.0)", 4, false, -1},
      {"(2F1.0)", 4, false, -1},               // reversion to a new record
      {"(F1.1,2F1.0)", 3, true, -1},           // a one-column field with a decimal
  };
  const std::vector<std::string> records = {
      "123456789012345678901234567890", "000000000000000000000000000000", "1*3", "*", "", "   ", "9 8 7 6",
      "1.5-2.3+4", " 12 3x", "12345", "1\t2", "1E2 3.5", "-1-2-3-4-5", "12345678901234567890123456789012345"};
  for (const Plan& pl : plans) {
    SCOPED_TRACE(pl.fmt);
    const vt::InFormat f(pl.fmt);
    ASSERT_TRUE(f.ok());
    const vt::InPlan plan = vt::fmt_plan(f, pl.nv);
    ASSERT_EQ(plan.ok(), pl.planned);
    if (!pl.planned) continue;
    EXPECT_EQ(plan.digits_from, pl.digits_from);
    for (const char mc : {'*', ' ', '9'})
      for (const std::string& r : records) {
        SCOPED_TRACE("record '" + r + "', missing character '" + std::string(1, mc) + "'");
        vt::InFmtOptions opt;
        opt.missing_char = mc;
        const std::string_view lines[] = {r, "55555555555555555555555555555555"};
        for (std::size_t nl : {0, 1, 2}) {
          std::vector<double> a(pl.nv, -7), b(pl.nv, -7);
          std::vector<vt::BadField> bad_a, bad_b;
          long rec_a = 10, rec_b = 10;
          std::size_t used_a = 9, used_b = 9;
          const std::span<const std::string_view> given(lines, nl);
          for (int end : {-1, 5}) {
            const int st_a = vt::fmt_read_lines(f, given, end, a, opt, rec_a, &bad_a, used_a);
            const int st_b = vt::fmt_read_plan(plan, given, end, b, opt, rec_b, &bad_b, used_b);
            EXPECT_EQ(st_b, st_a);
            if (st_a == 0) {
              EXPECT_EQ(b, a);
            }
            EXPECT_EQ(rec_b, rec_a);
            EXPECT_EQ(used_b, used_a);
            ASSERT_EQ(bad_b.size(), bad_a.size());
            for (std::size_t k = 0; k < bad_a.size(); ++k) {
              EXPECT_EQ(bad_b[k].record, bad_a[k].record);
              EXPECT_EQ(bad_b[k].first_col, bad_a[k].first_col);
              EXPECT_EQ(bad_b[k].last_col, bad_a[k].last_col);
              EXPECT_EQ(bad_b[k].text, bad_a[k].text);
            }
          }
        }
      }
  }
}

}  // namespace
