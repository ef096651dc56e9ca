// Listing formatter: each expected text below was worked out by hand from the
// rules of formatted output, not taken from the formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fmt.h"

namespace {

using vt::FArgs;
using vt::fmts;
using vt::Lg;

struct Case {
  const char* fmt;
  FArgs args;
  const char* want;  // lines joined with '\n'
};

std::string run(const Case& c) {
  std::string out;
  bool first = true;
  for (const auto& l : vt::format_lines(c.fmt, c.args)) {
    if (!first) out += '\n';
    out += l;
    first = false;
  }
  return out;
}

void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << "format " << c.fmt;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Fmt, IntegerFields) {
  check_table({
      {"(I5)", {42}, "   42"},
      {"(I5)", {-42}, "  -42"},
      {"(I3)", {1234}, "***"},
      {"(I3)", {-99}, "-99"},
      {"(I2)", {-10}, "**"},
      {"(I5.3)", {7}, "  007"},
      {"(I5.3)", {-7}, " -007"},
      {"(I4.0)", {0}, "    "},
      {"(I0)", {-123}, "-123"},
      {"(SP,I4)", {5}, "  +5"},
      {"(I4)", {2.5}, "****"},  // a real in an integer field is an error
      {"(I12)", {9876543210LL}, "  9876543210"},
  });
}

TEST(Fmt, FixedFields) {
  check_table({
      {"(F5.2)", {0.125}, " 0.13"},    // exact binary half: away from zero
      {"(F6.2)", {-0.125}, " -0.13"},
      {"(F6.2)", {2.675}, "  2.67"},   // stored as 2.67499999...
      {"(F8.2)", {1.005}, "    1.00"}, // stored as 1.00499999...
      {"(F4.0)", {2.5}, "  3."},
      {"(F4.0)", {-2.5}, " -3."},
      {"(F4.0)", {0.5}, "  1."},
      {"(F4.3)", {0.5}, ".500"},       // leading zero dropped only to fit
      {"(F5.3)", {0.5}, "0.500"},
      {"(F0.3)", {0.5}, "0.500"},
      {"(F5.2)", {-0.001}, "-0.00"},   // rounds to zero, keeps its sign
      {"(F4.2)", {-0.001}, "-.00"},
      {"(F5.2)", {-0.0}, " 0.00"},
      {"(F10.4)", {1e-5}, "    0.0000"},
      // A value too wide for its field shows itself in the exponent form of
      // the same width, with the most decimals that fit; asterisks only where
      // not even that does.
      {"(F6.1)", {12345.0}, "1.E+04"},
      {"(F7.1)", {12345.0}, "12345.0"},
      {"(F12.5)", {1234567.891}, "1.234568E+06"},
      {"(F12.5)", {-1234567.891}, "-1.23457E+06"},
      {"(F10.3)", {-2.0991326e6}, "-2.099E+06"},
      {"(F10.3)", {9.99996e9}, "1.0000E+10"},  // the rounding carries into the exponent
      {"(F8.3)", {1e300}, "1.0E+300"},          // three exponent digits keep the letter: one decimal less
      {"(SP,F10.3)", {1e7}, "+1.000E+07"},
      {"(F5.1)", {123456.0}, "1E+05"},            // no room for the point
      {"(F5.1)", {-99.96}, "*****"},   // rounds to -100.0; "-1E+02" needs 6 columns
      {"(F6.1)", {-99.96}, "-100.0"},
      {"(2PF8.2)", {12345.0}, "1.23E+06"},          // the scale factor's value
      {"(F8.3)", {3}, "   3.000"},     // an integer prints as a real
      {"(F6.2)", {"x"}, "******"},
      {"(F10.3)", {kNaN}, "       NaN"},
      {"(F10.3)", {kInf}, "  Infinity"},
      {"(F10.3)", {-kInf}, " -Infinity"},
      {"(F8.2)", {-kInf}, "    -Inf"},
      {"(F2.1)", {kNaN}, "**"},
  });
}

TEST(Fmt, ExponentFields) {
  check_table({
      {"(E12.4)", {-4.0}, " -0.4000E+01"},
      {"(E12.4)", {4.0}, "  0.4000E+01"},
      {"(E10.4)", {-4.0}, "-.4000E+01"},
      {"(E9.4)", {-4.0}, "*********"},
      {"(E12.4)", {0.0}, "  0.0000E+00"},
      {"(E12.4)", {123456.0}, "  0.1235E+06"},
      {"(E12.4)", {9.99996}, "  0.1000E+02"},
      {"(E12.4)", {7}, "  0.7000E+01"},
      {"(E10.3)", {1e100}, "0.100E+101"},   // three exponent digits keep the letter
      {"(E10.3)", {1e-100}, " 0.100E-99"},
      {"(E10.3)", {1.5e-101}, "0.150E-100"},
      {"(E10.3)", {-1.5e-101}, "-.150E-100"},  // the optional zero gives way first
      {"(E9.3)", {-1.5e-101}, "-.15E-100"},    // then a digit
      {"(ES10.3)", {1.069577e-120}, "1.070E-120"},
      {"(ES9.3)", {-1.069577e-120}, "-1.1E-120"},
      {"(E15.7)", {-1.069577e-120}, "-0.1069577E-119"},
      {"(E12.4E3)", {4.0}, " 0.4000E+001"},
      {"(E10.3E1)", {1e10}, "**********"},
      {"(ES12.4)", {1234.5}, "  1.2345E+03"},
      {"(ES11.3)", {-0.0625}, " -6.250E-02"},
      {"(D14.6)", {1.0}, "  0.100000D+01"},
      {"(D12.4)", {-4.0}, " -0.4000D+01"},
      {"(D11.4)", {1e200}, "0.1000D+201"},
      {"(E11.3)", {kNaN}, "        NaN"},
  });
}

// The digits of an E field against the exact decimal expansion of the double
// (glibc prints it whole with 800 significant digits), rounded half away from
// zero here by hand: wide exponents, exact binary halves and their neighbours,
// and values whose expansion runs on far past the digits kept.
TEST(Fmt, ExponentDigitsAreTheExactExpansionRounded) {
  auto reference = [](double v, int d) {
    char exact[900];
    std::snprintf(exact, sizeof exact, "%.799e", std::fabs(v));
    std::string dig(1, exact[0]);
    dig += std::string(exact + 2, exact + 801);
    int exp10 = std::atoi(exact + 802) + 1;  // |v| = 0.dig x 10^exp10
    std::string kept = dig.substr(0, static_cast<std::size_t>(d));
    if (dig[static_cast<std::size_t>(d)] >= '5') {
      int i = d - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++kept[static_cast<std::size_t>(i)];
      } else {
        kept = "1" + kept.substr(0, kept.size() - 1);
        ++exp10;
      }
    }
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    const std::string s = (v < 0 ? "-0." : "0.") + kept + e;
    return std::string(24 - s.size(), ' ') + s;
  };
  std::vector<double> values = {0.125, 0.375, 2.5, 1.0 / 1024, 0.12499999999999999, 2.675, 1.005, 9.5, 99.5};
  for (const double h : {0.125, 2.5, 0.0625})
    values.insert(values.end(), {std::nextafter(h, 0.0), std::nextafter(h, 1.0)});
  std::uint64_t x = 88172645463325252ull;  // xorshift: values over 10^-80 .. 10^80
  for (int k = 0; k < 400; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const double m = 1.0 + static_cast<double>(x % 1000000007) / 1000000007.0;
    values.push_back((k % 2 ? -1 : 1) * m * std::pow(10.0, static_cast<int>(x % 161) - 80));
  }
  for (const double v : values)
    for (int d = 1; d <= 17; ++d) EXPECT_EQ(vt::fmt_E(v, 24, d), reference(v, d)) << v << " d=" << d;
}

TEST(Fmt, GeneralFieldsEitherSideOfTheBoundary) {
  check_table({
      {"(G12.5)", {99999.4}, "  99999.    "},
      {"(G12.5)", {99999.5}, " 0.10000E+06"},
      {"(G12.5)", {0.1}, " 0.10000    "},
      {"(G12.5)", {0.0999}, " 0.99900E-01"},
      {"(G12.5)", {0.099999999}, " 0.10000    "},  // reaches 0.1 by rounding
      {"(G12.5)", {0.0}, "  0.0000    "},
      {"(G12.5)", {3.14159265}, "  3.1416    "},
      {"(G12.5)", {-12.5}, " -12.500    "},
      {"(G10.3)", {1234.0}, " 0.123E+04"},
      {"(G12.5E3)", {1.0}, " 1.0000     "},
      {"(G12.5E3)", {99999.5}, "0.10000E+006"},
      {"(G6.5)", {1.0}, "******"},
      {"(G5.1)", {"abc"}, "  abc"},
      {"(G3.1)", {Lg{true}}, "  T"},
  });
}

TEST(Fmt, ScaleFactor) {
  check_table({
      {"(1PE12.4)", {4.0}, "  4.0000E+00"},
      {"(-1PE12.4)", {4.0}, "  0.0400E+02"},
      {"(2PE12.4)", {4.0}, "  40.000E-01"},
      {"(5PE12.4)", {4.0}, "  40000.E-04"},
      {"(6PE12.4)", {4.0}, "************"},  // k out of range for d = 4
      {"(-4PE12.4)", {4.0}, "************"},
      {"(1PD12.4)", {4.0}, "  4.0000D+00"},
      {"(2PF8.3)", {1.5}, " 150.000"},
      {"(-2PF8.3)", {150.0}, "   1.500"},
      {"(1P,E10.3,F6.2)", {4.0, 2.0}, " 4.000E+00 20.00"},  // kP stays in force
      {"(1PG12.5)", {4.0}, "  4.0000    "},  // no effect in the fixed form
      {"(1PG12.5)", {1e6}, " 1.00000E+06"},
  });
}

TEST(Fmt, TextLogicalAndSignItems) {
  vt::fstr<6> label("ab");
  check_table({
      {"(A5)", {"abc"}, "  abc"},
      {"(A2)", {"abc"}, "ab"},
      {"(A)", {"abc"}, "abc"},
      {"(A3)", {5}, "***"},
      {"(L3)", {Lg{true}}, "  T"},
      {"(L1)", {Lg{false}}, "F"},
      {"(2L2)", {vt::LTRUE, 2}, " T F"},  // integer logicals: lowest bit
      {"('it''s')", {}, "it's"},
      {"(\"say \"\"hi\"\"\")", {}, "say \"hi\""},
      {"(5Hab,cd,'|')", {}, "ab,cd|"},
      {"(SP,I3,F6.2,S,I3)", {5, 1.5, 7}, " +5 +1.50  7"},
      {"(BN,I3,BZ,I3)", {1, 2}, "  1  2"},
      {"( 2x , i3 , f6.2 )", {7, 1.5}, "    7  1.50"},
      {"2X,I3", {7}, "    7"},  // without the outer parentheses
  });
  EXPECT_EQ(fmts("(A,'|')", label), "ab    |");  // all six characters
}

TEST(Fmt, PositionItemsAndSlash) {
  check_table({
      {"(1X,'a',T5,'b')", {}, " a  b"},
      {"('abcdef',TL3,'XY')", {}, "abcXYf"},
      {"('ab',TR2,'c')", {}, "ab  c"},
      {"(T3,'x',T1,'y')", {}, "y x"},
      {"('ab',3X)", {}, "ab"},  // position items alone do not lengthen a line
      {"(1X)", {}, ""},
      {"('a',/,'b')", {}, "a\nb"},
      {"('a'//'b')", {}, "a\n\nb"},
      {"('a',2/'b')", {}, "a\n\nb"},
      {"(I3,/)", {1}, "  1\n"},
  });
}

TEST(Fmt, RepeatsReversionAndStop) {
  check_table({
      {"(3I3)", {1, 2, 3}, "  1  2  3"},
      {"(2(I2,'x'))", {1, 2}, " 1x 2x"},
      {"(2(I1,2(A1)))", {1, "a", "b", 2, "c", "d"}, "1ab2cd"},
      // no group: the whole format again on a new line, stopping at the third I3
      {"(1X,3I3)", {1, 2, 3, 4, 5}, "   1  2  3\n   4  5"},
      // reversion to the last top-level group only
      {"(' h',2(I2),(' v',I2))", {1, 2, 3, 4, 5}, " h 1 2 v 3\n v 4\n v 5"},
      // ... with its repeat count
      {"('x',2(I2,'-'))", {1, 2, 3, 4, 5}, "x 1- 2-\n 3- 4-\n 5-"},
      // ... and the items after it
      {"(2(I2),'|')", {1, 2, 3}, " 1 2|\n 3"},
      {"('<',(I1,2(I1)),'>')", {1, 2, 3, 4, 5, 6}, "<123>\n456>"},
      // values run out: text before the next data item is still written
      {"(' a=',I2,' b=',I2)", {1}, " a= 1 b="},
      {"(' a=',I2,:,' b=',I2)", {1}, " a= 1"},
      {"(I2,/,I2)", {1}, " 1\n"},
      {"(I5)", {}, ""},
      {"(' x',I2)", {}, " x"},
      {"(' x')", {1}, " x"},  // surplus values and no data item: no endless loop
  });
}

TEST(Fmt, ClosingLinesLayout) {
  EXPECT_EQ(fmts("(2X,'today is ',I4,'/',I2,'/',I2)", 2026, 3, 5), "  today is 2026/ 3/ 5");
  // a single-precision CPU time; 0.0625 is an exact binary half at 3 decimals
  EXPECT_EQ(fmts("('  CPU time = ',F15.3,' seconds ')", 0.0625f),
            "  CPU time =           0.063 seconds ");
  EXPECT_EQ(fmts("('  CPU time = ',F15.3,' seconds ')", 1234.5f),
            "  CPU time =        1234.500 seconds ");
}

TEST(Fmt, MalformedFormatsThrow) {
  for (const char* f : {"(I5", "(Q5)", "(F5)", "(I5))", "('abc)", "(0I3)"})
    EXPECT_THROW(vt::format_lines(f, {1}), std::invalid_argument) << f;
}

TEST(Fmt, SingleFields) {
  EXPECT_EQ(vt::fmt_I(42, 5), "   42");
  EXPECT_EQ(vt::fmt_I(7, 4, 2), "  07");
  EXPECT_EQ(vt::fmt_F(0.125, 5, 2), " 0.13");
  EXPECT_EQ(vt::fmt_E(-4.0, 12, 4), " -0.4000E+01");
  EXPECT_EQ(vt::fmt_E(4.0, 12, 4, 3), " 0.4000E+001");
  EXPECT_EQ(vt::fmt_D(1.0, 14, 6), "  0.100000D+01");
  EXPECT_EQ(vt::fmt_G(99999.5, 12, 5), " 0.10000E+06");
  EXPECT_EQ(vt::fmt_G(99999.4, 12, 5), "  99999.    ");
  EXPECT_EQ(vt::fmt_A("abc", 2), "ab");
  EXPECT_EQ(vt::fmt_A("abc", 5), "  abc");
  EXPECT_EQ(vt::fmt_L(true, 3), "  T");
}

// An estimate or a standard error that is not 0 but would print as 0 at the
// field's decimals (a coefficient of a covariate coded in thousands) shows
// itself in the exponent form of the same width, whatever the figure beside
// it; 0 itself, a value that shows, and one that is not a number stand as
// the plain field.
TEST(Fmt, AFigureThatIsNotZeroNeverPrintsAsZero) {
  struct Case {
    double v;
    int w, d;
    const char* want;
  };
  const Case cases[] = {
      {0.000207, 10, 3, "2.0700E-04"},
      {-0.000207, 10, 3, "-2.070E-04"},
      {0.000207, 8, 3, "2.07E-04"},
      {0.000207, 10, 6, "  0.000207"},  // DIGITS=6 shows it
      {0.000604, 10, 1, "6.0400E-04"},
      {0.04, 10, 1, "4.0000E-02"},      // DIGITS=1
      {0.05, 10, 1, "       0.1"},      // rounds away from 0
      {-0.04, 10, 1, "-4.000E-02"},     // "-0.0" is no figure either
      {0.0005, 10, 3, "     0.001"},
      {0.0, 10, 3, "     0.000"},
      {-0.0, 10, 3, "     0.000"},
      {kNaN, 10, 3, "       NaN"},
      {1.5e-130, 10, 3, "1.500E-130"},  // a three-digit exponent keeps its letter
      {-1.5e-130, 10, 3, "-1.50E-130"},
      {2.3e-7, 12, 5, "2.300000E-07"},
      // Too wide for d decimals: the most decimals that fit, never fewer
      // digits than the exponent form (DIGITS=6 keeps DIGITS=3's digits).
      {12345678.9, 10, 3, "12345678.9"},
      {-1770.958012, 10, 6, "-1770.9580"},
      {-1770.958012, 10, 3, " -1770.958"},
      {-12345678.94, 10, 6, "-12345679."},
      {1.5e12, 10, 3, "1.5000E+12"},      // no fixed form fits: the exponent form
      {485667.689, 10, 3, "485667.689"},  // fills the field: fmt_apart puts the blank
  };
  for (const Case& c : cases) EXPECT_EQ(vt::fmt_F_shown(c.v, c.w, c.d), c.want) << c.v << " F" << c.w << "." << c.d;
  EXPECT_TRUE(vt::fits_F(99999.9, 7, 1));
  EXPECT_FALSE(vt::fits_F(999999.96, 7, 1));  // rounds to 1000000.0
  EXPECT_FALSE(vt::fits_F(kNaN, 10, 3));
}

// Every figure of an estimate's field, over widths, decimals (DIGITS= 1 to 6),
// signs and magnitudes from 1e-130 to 1e130: the field has exactly its width,
// the figure reads back (strtod) to the value within half a unit of its last
// digit, a value that is not 0 never reads back as 0, and an exponent always
// has its letter.
TEST(Fmt, EveryShownFigureReadsBackToItsValue) {
  std::vector<double> values;
  for (int e = -130; e <= 130; e += 7)
    for (double m : {1.0, 1.2345678, 4.9999999, 9.9999996})
      for (double s : {1.0, -1.0}) values.push_back(s * m * std::pow(10.0, e));
  for (double v : {0.0005, -0.0005, 0.00049999, 99999.9996, -12.5, 100.25, 1.346048, -12345.5, 485667.689})
    values.push_back(v);
  for (int w : {8, 10, 12, 14})
    for (int d = 1; d <= 6; ++d)
      for (double v : values) {
        const std::string f = vt::fmt_F_shown(v, w, d);
        SCOPED_TRACE(std::to_string(v) + " F" + std::to_string(w) + "." + std::to_string(d) + " \"" + f + "\"");
        ASSERT_EQ(f.size(), std::size_t(w));
        ASSERT_EQ(f.find('*'), std::string::npos);
        char* end = nullptr;
        const double back = std::strtod(f.c_str(), &end);
        EXPECT_EQ(std::string(end).find_first_not_of(' '), std::string::npos);  // one number, nothing after it
        EXPECT_NE(back, 0.0);
        // Half a unit of the last digit shown.
        const auto e = f.find('E');
        const std::string mant = f.substr(0, e);
        const int decimals = int(mant.size() - mant.find('.') - 1);
        const double unit = std::pow(10.0, -decimals) * (e == std::string::npos ? 1.0 : std::pow(10.0, std::atoi(f.c_str() + e + 1)));
        EXPECT_LE(std::fabs(back - v), 0.5000001 * unit);
      }
}

// Two figures never run together: a number that fills its whole field right
// after a word or another figure is written after a blank; a field that
// begins with a blank, one after a blank or a sign such as '=', and integers
// (digits written side by side, a name such as B0) stand as they are.
TEST(Fmt, FiguresThatFillTheirFieldStandApart) {
  check_table({
      {"(A4,F10.6)", {"2PL", -12.5}, " 2PL -12.500000"},
      {"(2F10.6)", {1.346048, 100.25}, "  1.346048 100.250000"},
      {"(A4,F10.3)", {"2PL", -12345.5}, " 2PL -12345.500"},
      {"(A4,F10.3)", {"2PL", -1234.5}, " 2PL -1234.500"},  // a blank of its own: as before
      {"(I10,F12.4)", {1, -485666.98027}, "         1 -485666.9803"},
      {"(F8.3,F8.3)", {1.0, 1.5e30}, "   1.000 1.50E+30"},  // the exponent form fills its field
      {"(F8.3,E8.2)", {1.0, -1.5e30}, "   1.000 -.15E+31"},
      {"(2I3)", {123, 456}, "123456"},                     // integers side by side: a pattern of digits
      {"(A,I1)", {"B", 0}, "B0"},
      {"(A,F6.3)", {"x=", -1.234}, "x=-1.234"},
      {"(F6.3)", {-1.234}, "-1.234"},                      // the line's first field
      {"(A,1X,F6.3)", {"s.e.", -1.234}, "s.e. -1.234"},
  });
  EXPECT_EQ(vt::fmt_apart("-12.500000"), " -12.500000");
  EXPECT_EQ(vt::fmt_apart("    -1.250"), "    -1.250");
  EXPECT_EQ(vt::fmt_apart(""), "");
}

// A file written to be read back keeps every digit the listing shows: the
// fixed form where it holds as many significant digits as the listing's
// figure, the exponent form of the same width where it would hold fewer.
TEST(Fmt, AFigureKeptForReadingBack) {
  struct Case {
    double v;
    int w, d;
    const char* shown;
    const char* want;
  };
  const Case cases[] = {
      {0.000604, 12, 5, "6.0400E-04", "6.040000E-04"},  // F12.5 "0.00060" would keep 2 digits of 5
      {-0.000604, 12, 5, "-6.040E-04", "-6.04000E-04"},
      {0.000604, 12, 6, "  0.000604", "    0.000604"},
      {1.346048, 14, 6, "  1.346048", "      1.346048"},
      {-1.26348, 14, 5, "    -1.263", "      -1.26348"},
      {0.0, 12, 5, "     0.000", "     0.00000"},
      {1.5e6, 12, 5, "1500000.000", "1500000.0000"},  // too wide for F12.5: fewer decimals
      {1.5e6, 12, 5, "1.5000E+06", "1500000.0000"},
      {1.5e-130, 12, 5, "1.500E-130", "1.50000E-130"},
  };
  for (const Case& c : cases) EXPECT_EQ(vt::fmt_F_keep(c.v, c.w, c.d, c.shown), c.want) << c.v;
  EXPECT_EQ(vt::significant_digits("  0.00060"), 2);
  EXPECT_EQ(vt::significant_digits("6.0391E-04"), 5);
  EXPECT_EQ(vt::significant_digits("-1.26348"), 6);
  EXPECT_EQ(vt::significant_digits("     0.000"), 0);
  EXPECT_EQ(vt::significant_digits("100.250"), 6);
}

TEST(Fmt, ArraysAndImpliedLoops) {
  EXPECT_EQ(fmts("(5I3)", vt::implied(1, 5, [](int i) { return i * i; })), "  1  4  9 16 25");
  auto nested = vt::implied(1, 2, [](int i) {
    return vt::implied(1, 2, [i](int j) { return 10 * i + j; });
  });
  EXPECT_EQ(fmts("(4I3)", nested), " 11 12 21 22");
  EXPECT_EQ(fmts("(3I2)", vt::implied(5, 1, -2, [](int i) { return i; })), " 5 3 1");
  EXPECT_EQ(fmts("(I2)", vt::implied(2, 1, [](int i) { return i; })), "");
  vt::mat1<int, 2, 2> m;
  m(1, 1) = 1;
  m(2, 1) = 2;
  m(1, 2) = 3;
  m(2, 2) = 4;
  EXPECT_EQ(fmts("(4I2)", m), " 1 2 3 4");  // first index fastest
  std::vector<vt::fstr<3>> names{vt::fstr<3>("ab"), vt::fstr<3>("c")};
  EXPECT_EQ(fmts("(2A,'|')", names), "ab c  |");
}

TEST(Fmt, FreeFormat) {
  const std::vector<std::pair<vt::FArg, const char*>> cases{
      {42, "42"},
      {-7, "-7"},
      {0.5, "0.5"},
      {3.0, "3.0"},
      {0.0, "0.0"},
      {1234567.0, "1234567.0"},
      {12345678.0, "1.234568E+07"},
      {0.001, "0.001"},
      {0.0001234, "1.234E-04"},
      {1.0 / 3.0, "0.3333333"},
      {2.0 / 3.0, "0.6666667"},
      {-2.5e-10, "-2.5E-10"},
      {"ab c", "ab c"},
      {Lg{true}, "T"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(vt::free_item(arg), want);
  EXPECT_EQ(vt::freefmt("Model ==>", "a.inp"), " Model ==> a.inp");
  EXPECT_EQ(vt::freefmt(1, 2.5, Lg{false}), " 1 2.5 F");
}

}  // namespace
