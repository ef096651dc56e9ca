// Initial values of the global records.
#include <gtest/gtest.h>

#include <cmath>

#include "core/records.h"
#include "support/run_state.h"

using namespace vt;

// Pins down the starting state of the global records that the rest of the program reads and
// changes. The first test resets the run and compares integers, reals and character fields with
// literal values; the second dirties a few records and expects the reset to undo it. The last
// covers the rounding to single precision that some of those starting values depend on.
TEST(Records, NonZeroInitialValues) {
  // The records are global, so values left by an earlier test in the same process would otherwise
  // be compared here.
  vt_test::reset_run();
  // Widening to long long lets integers and characters share one table; '*' is compared by its
  // character code.
  struct IntCase {
    const char* name;
    long long got, want;
  };
  const IntCase ints[] = {
      {"nlist1.INUNIT", nlist1.INUNIT, 8},     {"listing_unit()", listing_unit(), 3},
      {"nlist1.ICHAR0", nlist1.ICHAR0, 48},    {"nlist1.ICASE", nlist1.ICASE, -32},
      {"nlist1.ISIMUN", nlist1.ISIMUN, 20},    {"nlist1.ISUMUN", nlist1.ISUMUN, 4},
      {"html.ISIDUN", html.ISIDUN, 21},        {"html.IDRWUN", html.IDRWUN, 22},
      {"iolist.IWBUNT", iolist.IWBUNT, 1},     {"iolist.IBINUN", iolist.IBINUN, 29},
      {"iolist.IJKUNT", iolist.IJKUNT, 27},    {"print.JPROUT", print.JPROUT, 1},
      {"print.JDIGIT", print.JDIGIT, 3},       {"tech.ITENOR", tech.ITENOR, 100},
      {"tech2.ICONVT", tech2.ICONVT, 2},       {"cpmode.MISTYP", cpmode.MISTYP, 1},
      {"cpmode.NMISS", cpmode.NMISS, 99999},   {"polyto.IVDIS(499)", polyto.IVDIS(499), 77},
      {"polyto.IVDIS(500)", polyto.IVDIS(500), 88}, {"polyto.IVDIS(1)", polyto.IVDIS(1), 0},
      {"datraw.DATYPE", datraw.DATYPE, -2},    {"mlevel.MLFLG1", mlevel.MLFLG1, 1},
      {"mlevel.ICLUST", mlevel.ICLUST, -1},    {"grpsec.MAXGRP", grpsec.MAXGRP, 100},
      {"grpsec.NSLOT", grpsec.NSLOT, 17},      {"tecinf.IOUTLI", tecinf.IOUTLI, 1},
      {"tecinf.IOUTPR", tecinf.IOUTPR, 0},     {"savflg.ISVTYP", savflg.ISVTYP, 2},
      {"savflg.ISVDEC", savflg.ISVDEC, 5},     {"simuli.REPLICATION", simuli.REPLICATION, 1},
      {"simuli.NORM", simuli.NORM, 1},         {"polyto.BINARY", polyto.BINARY, 0},
      {"savchr.SAVMRK", savchr.SAVMRK, '*'},   {"pschar.TABCHR", pschar.TABCHR, 0},
  };
  // EXPECT rather than ASSERT goes on after a mismatch, and the name tells which row failed.
  for (const auto& c : ints) EXPECT_EQ(c.got, c.want) << c.name;

  // The f suffix matters: the double 0.001 differs from the single-precision value, so an exact
  // comparison with it would fail.
  EXPECT_EQ(tech.CONVCR, 0.001f);
  EXPECT_EQ(tech.TOL, 1.0e-6f);
  EXPECT_EQ(cpmode.DMISS, 1.0e30);
  EXPECT_EQ(adfnul.EXCOD1, 9.0);
  EXPECT_EQ(adfnul.EXCOD2, 8.0);
  EXPECT_EQ(simuld.SEED, 123456789.0);
  EXPECT_EQ(alfcom.LCSEED, 123456789.0);
  EXPECT_EQ(machin.EPSMAC, 2.22e-16);
  // This is 174.65 rounded to single precision and widened to double, as f32(174.65) gives below.
  EXPECT_EQ(machin.EXPLIM, 174.64999389648438);
  EXPECT_DOUBLE_EQ(mthcon.PI2, 2 * 3.14159265358979323846);
  // Squaring a rounded root need not give pi to the last bit, so the comparison allows a few units
  // in the last place.
  EXPECT_DOUBLE_EQ(mthcon.SQPI * mthcon.SQPI, 3.14159265358979323846);
  EXPECT_DOUBLE_EQ(mthcon.RSQ2PI, 1.0 / std::sqrt(2 * 3.14159265358979323846));
  EXPECT_DOUBLE_EQ(mthcon.LSQ2PI, std::log(std::sqrt(2 * 3.14159265358979323846)));
  EXPECT_DOUBLE_EQ(mthcon.ALN10, std::log(10.0));
  EXPECT_DOUBLE_EQ(mthcon.SQR2, std::sqrt(2.0));

  EXPECT_EQ(clist1.SPCHR.str(), "VFED=.+-,!* ();/");
  EXPECT_EQ(clist1.CARD.c[0], '\0');  // zero bytes until written
  // The trailing blanks count: the mark is one character followed by three blanks.
  EXPECT_EQ(html.SIDMRK.str(), ">   ");
  EXPECT_EQ(cpmode.MISCHR.str(), "*   ");
  EXPECT_EQ(cspe.OUTDAT.str(), std::string(256, ' '));
  EXPECT_EQ(cspe.FMT.c[0], '\0');
  EXPECT_EQ(glbfmt.FMT3.trim(),
            "(/2X,'*** WARNING *** TEST RESULTS MAY NOT BE APPROPRIATE DUE TO CONDITION CODE'/)");
  EXPECT_EQ(glbfmt.FMT2.trim(),
            "(///9X,'CUMULATIVE MULTIVARIATE STATISTICS',10X,'UNIVARIATE INCREMENT'/9X,34('-'),10X,"
            "20('-')//9X,'STEP  PARAMETER   STATISTIC   D.F.',15X,'STATISTIC '/9X,'---- -',10('-'),2X,"
            "9('-'),3X,4('-'),15X,9('-')/)");
}

TEST(Records, ResetRestoresInitialValues) {
  // Each value written here differs from its initial one, so a reset that did nothing would fail.
  tech.ITENOR = 5;
  CG(1) = 'X';
  irtpat.IPAT(600, 30) = 7;
  vt_test::reset_run();
  EXPECT_EQ(tech.ITENOR, 100);
  EXPECT_EQ(CG(1), '\0');
  EXPECT_EQ(irtpat.IPAT(600, 30), 0);
}

TEST(Records, SinglePrecisionLiterals) {
  // 0.05 has no exact binary form; its nearest single lies about 7.5e-10 above it, and widening to
  // double keeps that difference.
  EXPECT_EQ(f32(0.05), 0.05000000074505806);
  EXPECT_EQ(f32(1.7), 1.7000000476837158);
  EXPECT_EQ(f32(174.65), 174.64999389648438);
}
