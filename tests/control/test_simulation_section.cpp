// The SIMULATION section and its error printer.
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

const std::string HEADER = " *** ERROR IN SIMULATION SECTION";
const std::string NO_ECHO(10, ' ');  // the echo of a check made at the end of the section

// Builds a message line with its exact indent, since listings are compared by whole lines. Most
// first lines use 15 blanks, continuation lines mostly 22, and the messages on true values 14.
std::string msg(const std::string& text, int indent = 15) { return std::string(indent, ' ') + text; }

// Raw data unless said otherwise.
struct Sim : StoredRun {
  // Set in the constructor body, so after the StoredRun base has been built and can no longer
  // overwrite it.
  explicit Sim(int mattyp = 3) { vt::pspe.MATTYP = mattyp; }
  // Parses the statements as one section. Tests that need other records, such as NRAWVR, set them
  // between construction and this call.
  void run(const Stmts& s) { vt::simsyn(s.n(), s.len.data(), s.text.data(), ""); }
};

TEST(Simulation, Settings) {
  Sim s;
  s.run({"REPLICATION=50;", "SEED=987;", "DATA='sim.dat';", "SAVE=SEPARATE;", "NORMAL=YES;"});
  EXPECT_EQ(vt::simuli.REPLICATION, 50);
  EXPECT_EQ(vt::simuld.SEED, 987.0);
  // The given seed lands in both fields. The second block shows the difference: without SEED= the
  // working field SEEDW gets 123456789.
  EXPECT_EQ(vt::simuld.SEEDW, 987.0);
  EXPECT_EQ(vt::cspe.SIMDAT.trim(), "sim.dat");
  EXPECT_TRUE(vt::cspe.DATA_PREFIX == vt::fstr<8>::blanks());
  EXPECT_EQ(vt::simuli.ISIMFL, 1);
  EXPECT_EQ(vt::simuli.ISAVTY, 1);
  EXPECT_EQ(vt::simuli.NORM, 1);
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_TRUE(s.lines().empty());

  Sim t;
  // Statements with an empty value, such as TUNE=; and BURN=;, or with no value at all are
  // accepted here without an error.
  t.run({"SAVE=NO;", "TUNE=;", "BURN=;", "PRIOR=UN;", "METHOD=GIBBS;", "CRIT;", "MAXIMUM;"});
  EXPECT_EQ(vt::simuli.ISIMFL, 0);
  EXPECT_EQ(vt::simuli.NORM, 0);  // cleared at the start of the section
  EXPECT_EQ(vt::simuld.SEEDW, 123456789.0);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(Simulation, TypeAndBootstrap) {
  const struct {
    Stmts stmts;
    // A missing count is marked differently by the two forms: TYPE=BOOT leaves -1 in NBOOT, a bare
    // BOOTSTRAP leaves 9999999 and POPULATION at 0. MBB=20 stores its count in NBOOT, MBT=20 does
    // not, and both set IMBB to -1.
    int population, nboot, imbb;
  } cases[] = {
      {{"TYPE=BOOT(200);"}, 2, 200, 0},
      {{"TYPE=BOOT;"}, 2, -1, 0},
      {{"BOOTSTRAP;"}, 0, 9999999, 0},
      {{"TYPE=DIRECT;"}, 1, 0, 0},
      {{"TYPE=SAMPLE;"}, 3, 0, 0},
      {{"MBB=20;"}, 0, 20, -1},
      {{"MBT=20;"}, 0, 0, -1},
  };
  for (const auto& c : cases) {
    Sim s;
    s.run(c.stmts);
    EXPECT_EQ(vt::simuli.POPULATION, c.population) << c.stmts.text;
    EXPECT_EQ(vt::simuli.NBOOT, c.nboot) << c.stmts.text;
    EXPECT_EQ(vt::simuli.IMBB, c.imbb) << c.stmts.text;
    EXPECT_EQ(vt::error.KILL, 0) << c.stmts.text;
  }
}

TEST(Simulation, SeedBelowOne) {
  Sim s;
  s.run({"SEED=0;"});
  EXPECT_EQ(vt::error.KILL, 1);
  const Lines ls = s.lines();
  // Fatal on purpose: with fewer than four lines, ls.end() - 4 below would point before the start
  // of the list.
  ASSERT_GE(ls.size(), 4u);
  // The scanner's own message comes first, then the section's.
  EXPECT_EQ(ls.front(), "          0;");
  // The echo line is blank because the seed is checked at the end of the section, when no single
  // statement is at hand.
  EXPECT_EQ(Lines(ls.end() - 4, ls.end()),
            (Lines{"", HEADER, NO_ECHO, msg("ERROR: THE SEED MUST BE AT LEAST 1.")}));
}

TEST(Simulation, Messages) {
  const struct {
    Stmts stmts;
    // 3 stands for raw data. The BOOTSTRAP=100 case uses 2, and that is what makes it fail: with
    // 3, bootstrap statements are accepted in the test above.
    int mattyp;
    Lines expected;  // after the header
  } cases[] = {
      {{"REPLICATION;"}, 3,
       {"          REPLICATION;", msg("ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"")}},
      {{"OUTPUT=X;"}, 3,
       {"          OUTPUT=X;", msg("ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS")}},
      {{"NORMAL=MAYBE;"}, 3,
       {"          NORMAL=MAYBE;", msg("ERROR: JACKNIFE, BOOTSTRAP, MBB, AND PARTITION"),
        msg("REQUIRE RAW DATA INPUT", 22)}},
      {{"BOOTSTRAP=100;"}, 2,
       {"          BOOTSTRAP=100;", msg("ERROR: JACKNIFE, BOOTSTRAP, MBB, AND PARTITION"),
        msg("REQUIRE RAW DATA INPUT", 22)}},
      {{"MISSING=1;", "TYPE=BOOT;"}, 3,
       {NO_ECHO, msg("ERROR: DATA GENERATION CONFLICTS WITH BOOTSTRAP OR JACKKNIFE")}},
      {{"MISSING=1;", "MBB=5;"}, 3,
       {NO_ECHO, msg("ERROR: MODEL-BASED BOOTSTRAP CONFLICTS WITH"),
        msg("JACKKNIFE OR DATA GENERATION", 22)}},
      {{"PARTITION;", "BOOTSTRAP=5;"}, 3,
       {NO_ECHO, msg("ERROR: PARTITION CONFLICTS WITH DATA GENERATION,"),
        msg("JACKKNIFE, BOOTSTRAP, OR MODEL-BASED BOOTSTRAP", 22)}},
      {{"MIXTURE;", "PARTITION;"}, 3, {NO_ECHO, msg("ERROR: PARTITION CONFLICTS WITH MIXTURE")}},
      {{"TCORR=0.3;"}, 3,
       {"          TCORR=0.3;", msg("ERROR: IF MISSING OR MAR IS USED, THEY MUST APPEAR IN THE"),
        msg("FIRST GROUP, AND THEY CANNOT BE USED TOGETHER.", 14)}},
      {{"TRUE=1.0,2P;"}, 3,
       {"          TRUE=1.0,2P;", msg("ERROR: CATEGORY OR DIMENSION COMMANDS SHOULD TRUEVALUE", 14)}},
  };
  for (const auto& c : cases) {
    // A new Sim for each case, so that neither the listing nor KILL carries over from the one
    // before.
    Sim s(c.mattyp);
    s.run(c.stmts);
    Lines want{"", HEADER};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    // The whole listing is compared, so a second message or a repeated header would fail the case
    // as well.
    EXPECT_EQ(s.lines(), want) << c.stmts.text;
    EXPECT_EQ(vt::error.KILL, 1) << c.stmts.text;
  }
  // Jackknife and bootstrap: the jackknife switch is only ever cleared here.
  Sim s;
  // Set after the constructor so that it is still 1 when the section is parsed.
  vt::simuli.IJACK = 1;
  s.run({"TYPE=BOOT(10);"});
  EXPECT_EQ(s.lines(), (Lines{"", HEADER, NO_ECHO, msg("ERROR: JACKKNIFE CONFLICTS WITH BOOTSTRAP")}));
}

TEST(Simulation, PrinterCodes) {
  StoredRun r;
  // The printer counts in this variable, and both calls share it. The header appears once, with
  // the first error; the second call adds its echo line alone.
  int32_t nerr = 0;
  vt::simerr(37, nerr, "TRUE=1;", 7);
  vt::simerr(99, nerr, "X;", 2);  // no message of its own
  EXPECT_EQ(nerr, 2);
  EXPECT_EQ(r.lines(), (Lines{"", HEADER, "          TRUE=1;",
                              msg("ERROR: TRUE VALUE TABLE HAS MORE THAN 200 ITEMS.", 14),
                              "          X;"}));
}

// The example table: three variables, two categories, one dimension.
const char* TRUE3 = "TRUE=1.0,0.5,0.0,2P,1.2,-0.3,0.0,2P,0.8,0.1,0.0,2P;";

TEST(Simulation, TrueValueTable) {
  Sim s;
  vt::datraw.NRAWVR = 3;
  vt::facinf.NFACTR = 1;
  // Filled with marks beforehand, so that the checks at the end can tell a column that was
  // rewritten (3 and 4) from one that was left alone (5).
  for (int i = 1; i <= 3; ++i) {
    vt::irtpat.IPAT(i, 3) = 7;
    vt::irtpat.IPAT(i, 4) = 7;
    vt::irtpat.IPAT(i, 5) = 100 + i;  // the slope codes
  }
  s.run({"CATEGORY=2;", "DIMENSION=1;", TRUE3});
  EXPECT_EQ(vt::error.KILL, 0);
  const auto& tp = vt::irttruepar;
  const double want[3][3] = {{1.0, 0.5, 0.0}, {1.2, -0.3, 0.0}, {0.8, 0.1, 0.0}};
  for (int i = 1; i <= 3; ++i) {
    // A row holds one leading value, the thresholds (one fewer than the categories) and one slope
    // per dimension. They go to column 1, to columns from 3 on, and, after a gap column, to the
    // slope columns. With two categories and one dimension, 1.0, 0.5, 0.0 land in columns 1, 3 and
    // 5.
    EXPECT_DOUBLE_EQ(tp.TPATMX(i, 1), want[i - 1][0]) << i;
    EXPECT_DOUBLE_EQ(tp.TPATMX(i, 3), want[i - 1][1]) << i;
    EXPECT_DOUBLE_EQ(tp.TPATMX(i, 5), want[i - 1][2]) << i;
    EXPECT_EQ(tp.NTHRS(i), 2) << i;
    EXPECT_EQ(tp.JTTYPE(i), 12) << i;
    // The section itself makes the item list: variables 1 to 3 in order, with IVB as their count.
    EXPECT_EQ(vt::polyto.IVDIS(i), i);
  }
  EXPECT_EQ(vt::pspe.IVB, 3);
  EXPECT_EQ(vt::irtsta.MAXCAT, 2);
  // Thresholds numbered item by item, the gap column fixed at 0, slopes after.
  for (int i = 1; i <= 3; ++i) {
    // Two categories mean one threshold per item, so item i gets threshold number i.
    EXPECT_EQ(vt::irtpat.IPAT(i, 3), i);
    EXPECT_EQ(vt::irtpat.IPAT(i, 4), 0);
    EXPECT_EQ(vt::irtpat.IPAT(i, 5), 100 + i);
  }
}

TEST(Simulation, PartialCreditRow) {
  Sim s;
  vt::datraw.NRAWVR = 1;
  s.run({"CATEGORY=3;", "DIMENSION=1;", "TRUE=0.0,0.4,-0.6,1.5,PC;"});
  EXPECT_EQ(vt::error.KILL, 0);
  const auto& tp = vt::irttruepar;
  EXPECT_EQ(tp.JTTYPE(1), 2);
  EXPECT_EQ(tp.NTHRS(1), 3);
  // Thresholds times the slope 1.5, then the first added to the second.
  EXPECT_NEAR(tp.TPATMX(1, 3), 0.6, 1e-15);
  EXPECT_NEAR(tp.TPATMX(1, 4), -0.9 + 0.6, 1e-15);
  // Three categories take threshold columns 3 and 4, which moves the gap to column 5 and the slope
  // to column 6.
  EXPECT_EQ(tp.TPATMX(1, 5), 0.0);
  EXPECT_EQ(tp.TPATMX(1, 6), 1.5);
}

TEST(Simulation, TrueTableShapeErrors) {
  // Writes a TRUE= statement of nvar equal rows, each with ncat + ndim numbers and a type. The
  // comma after the last row is then turned into the closing semicolon: table(1, 2, 1) gives
  // TRUE=0.5,0.5,0.5,2P;
  auto table = [](int nvar, int ncat, int ndim) {
    std::string t = "TRUE=";
    for (int i = 0; i < nvar; ++i) {
      for (int j = 0; j < ncat + ndim; ++j) t += "0.5,";
      t += "2P,";
    }
    t.back() = ';';
    return t;
  };
  const struct {
    int nvar, ncat, ndim;
    std::string stmt;
    // Two categories and one dimension need 2 + 1 = 3 numbers a row. The first case has rows of 2,
    // 3 and 3, the second has 2 in each row, so equal but too few. The third is one row over the
    // limit of 200, and the fourth has 28 + 2 = 30 numbers in its row.
    std::string message;
  } cases[] = {
      {3, 2, 1, "TRUE=1.0,0.5,2P,1.2,-0.3,0.0,2P,0.8,0.1,0.0,2P;",
       "ERROR: EACH ROW SHOULD HAVE THE SAME NUMBER OFCOLUMNS IN TRUE VALUE TABLE."},
      {3, 2, 1, "TRUE=1.0,0.5,2P,1.2,-0.3,2P,0.8,0.1,2P;",
       "ERROR: TRUE VALUE TABLE IS INCONSTENT WITH SPECIFIED CATEGORY AND DIMENSION INFORMATION"},
      {201, 2, 1, table(201, 2, 1), "ERROR: TRUE VALUE TABLE HAS MORE THAN 200 ITEMS."},
      {1, 28, 2, table(1, 28, 2), "ERROR: TOO MANY CATEGORIES AND DIMENSIONS FOR DATA GENERATION."},
  };
  for (const auto& c : cases) {
    Sim s;
    vt::datraw.NRAWVR = c.nvar;
    vt::irtsta.MAXCAT = 5;  // no pattern rearrangement here
    s.run({"CATEGORY=" + std::to_string(c.ncat) + ";", "DIMENSION=" + std::to_string(c.ndim) + ";",
           c.stmt});
    EXPECT_EQ(vt::error.KILL, 1) << c.message;
    const Lines ls = s.lines();
    EXPECT_EQ(ls.back(), msg(c.message, 14));
    EXPECT_EQ(std::count(ls.begin(), ls.end(), HEADER), 1);
    // Each table starts with 1.0 or 0.5, so a 0 here shows that the shape was refused before a
    // value was stored.
    EXPECT_EQ(vt::irttruepar.TPATMX(1, 1), 0.0) << c.message;  // nothing read
  }
}

TEST(Simulation, TrueCorrelations) {
  Sim s;
  // The values are the lower triangle row by row with its diagonal, 3 * 4 / 2 = 6 for three
  // dimensions. The pair (3,2) is therefore the fifth value, 0.4.
  s.run({"DIMENSION=3;", "TCORR=1.0,0.3,1.0,-0.2,0.4,1.0;"});
  EXPECT_EQ(vt::error.KILL, 0);
  const double want[6] = {1.0, 0.3, 1.0, -0.2, 0.4, 1.0};
  for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(vt::irttruepar.TCORR(k), want[k - 1]) << k;

  Sim t;
  // One dimension over the limit of 30. The single value is far too few for 31 dimensions, yet the
  // last line names the limit.
  t.run({"DIMENSION=31;", "TCORR=1.0;"});
  EXPECT_EQ(t.lines().back(), msg("ERROR: TRUE CORRELATIONS OF MORE THAN 30 DIMENSIONS.", 14));
}

TEST(Simulation, LongFormatIsCut) {
  Sim s;
  // The format has 252 characters with its parentheses. The first 240 are kept, the opening one
  // and 239 X, so the closing one is lost. SAVE=SE rules out a note about a missing SAVE= in the
  // exact listing below.
  s.run({"FORMAT='(" + std::string(250, 'X') + ")';", "SAVE=SE;"});
  EXPECT_EQ(vt::simul2.ISIMFM, -1);
  EXPECT_EQ(vt::simul2.SIMFMT.str(), "(" + std::string(239, 'X'));
  EXPECT_EQ(s.lines(), (Lines{" *** WARNING *** READING OF SIMULATION FORMAT STOPPED AT 240 CHARACTERS.",
                              "                 TRY TO SHORTEN THE FORMAT."}));
  // Cutting the format is a warning only and does not end the run.
  EXPECT_EQ(vt::error.KILL, 0);

  Sim t;
  t.run({"FORMAT='(5F3.1, 2X)';"});
  // Blanks inside the format are taken out.
  EXPECT_EQ(vt::simul2.SIMFMT.trim(), "(5F3.1,2X)");
}

}  // namespace

namespace {

TEST(Simulation, DebugTrace) {
  Sim s;
  vt::print.IDEBUG = 9;
  vt::datraw.NRAWVR = 1;
  // One item with two categories and two slopes: the traced row shows 1.00, an unused 0, the
  // threshold 0.50, the gap 0, then the slopes 0.70 and -0.25. The correlations are printed as a
  // triangle, one line per dimension.
  s.run({"REPLICATION=50;", "CATEGORY=2;", "DIMENSION=2;", "TRUE=1.0,0.5,0.7,-0.25,2P;",
         "TCORR=1.0,0.3,1.0;", "SAVE=NO;"});
  const Lines ls = s.lines();
  EXPECT_EQ(ls, (Lines{"<SIMSYN>", " REPLICATION=  50 NORM=   0 SEED=  123456789. POPULATION= 0",
                       " OUTPUT=" + std::string(60, ' ') + " DATA_PREFIX=      ",
                       " TPATMX=  1.00  0.00  0.50  0.00  0.70 -0.25",
                       "<SIMSYN> TRUE CORRELATION", "   1.00", "   0.30  1.00"}));
}

}  // namespace

namespace {

// Without SAVE= the replications' data are not written, and the listing says
// so, naming the DATA= file that a user would look for; SAVE= of any kind
// (SAVE=NO too) is a choice made and gets no note.
TEST(Simulation, NoSaveIsNamed) {
  // The first line is the same with and without DATA=; the file name appears in the second line
  // alone.
  const std::string note = " *** NOTE *** THE SIMULATION SECTION HAS NO SAVE=: THE DATA OF THE REPLICATIONS AND THEIR SUMMARY ARE";
  const struct {
    std::vector<std::string> stmts;
    const char* second;  // the note's second line; nullptr: no note
  } cases[] = {
      {{"REPLICATION=2;", "DATA='sim.dat';"},
       "              NOT WRITTEN (DATA='sim.dat' IS NOT WRITTEN). SAVE=SEPARATE; OR SAVE=COMBINED; WRITES THEM."},
      {{"REPLICATION=2;"}, "              NOT WRITTEN. SAVE=SEPARATE; OR SAVE=COMBINED; WRITES THEM."},
      {{"REPLICATION=2;", "DATA='sim.dat';", "SAVE=SE;"}, nullptr},
      {{"REPLICATION=2;", "SAVE=NO;"}, nullptr},
  };
  for (const auto& c : cases) {
    Sim s;
    s.run(Stmts(c.stmts));
    SCOPED_TRACE(c.stmts.back());
    EXPECT_EQ(vt::error.KILL, 0);
    const Lines ls = s.lines();
    const auto at = std::find(ls.begin(), ls.end(), note);
    // One check for both directions: the note must be there when a second line is expected and
    // absent otherwise. It is fatal, so the lines below can rely on the position found.
    ASSERT_EQ(at != ls.end(), c.second != nullptr) << s.text();
    if (c.second) {
      // The note could be the last line of the listing, and then there would be no next line to
      // read.
      ASSERT_NE(at + 1, ls.end());
      EXPECT_EQ(*(at + 1), c.second);
    }
  }
}

}  // namespace
