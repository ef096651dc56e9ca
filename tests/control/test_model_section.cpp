// The MODEL section: methods, families, item model types, factor patterns,
// covariates, the two-level lists and the errors that stop the program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "control/secondpass.h"
#include "core/fstr.h"
#include "core/records.h"
#include "labelled_run.h"
#include "support/stops.h"
#include "support/test_support.h"

namespace {

using vt_test::Stmts;
using Ints = std::vector<int32_t>;

// nvar variables, all selected, labelled ITEM1 .. ITEMn unless renamed.
struct Mod : vt_test::LabelledRun {
  using LabelledRun::LabelledRun;
  // The results land in the global records of vt, not in this object, which is why the helpers
  // below are static and a test reads the records straight after the run.
  void run(const Stmts& s) { vt::submod(s.n(), s.len.data(), s.text.data(), labels.data()); }
  // The model types of rows 1 to n. Rows follow the selected items and not the variable numbers,
  // so after a compaction row 3 may belong to variable 5. A row that no statement named holds -1.
  static Ints types(int32_t n) {
    Ints v;
    for (int32_t i = 1; i <= n; ++i) v.push_back(vt::irtpa2.JPTYPE(i));
    return v;
  }
  // Both ends are included: slots(1, 5, 6) gives two values, the loadings of row 1 on factors 1
  // and 2. The two-level lists are read the same way from rows 500 and up.
  static Ints slots(int32_t row, int32_t from, int32_t to) {
    Ints v;
    for (int32_t s = from; s <= to; ++s) v.push_back(vt::irtpat.IPAT(row, s));
    return v;
  }
};

const std::string FAMILY_NOTE = " *** NOTE *** NO PARAMETER TYPE (PA=) WAS GIVEN FOR THE BINARY ITEMS;";

// The family may come before or after the list of binary items, so PA=1PL; ahead of BI=ALL; still
// gives type 11. The note belongs to binary items without a family; graded items get type 4 and no
// note.
TEST(ModelSection, BinaryItemsTakeTheFamily) {
  const struct {
    Stmts stmts;
    int32_t type;
    bool note;
  } cases[] = {
      {{"BI=ALL;", "PA=2PL;"}, 12, false},
      {{"BI=ALL;", "PA=RASCH;"}, 14, false},
      {{"PA=1PL;", "BI=ALL;"}, 11, false},
      {{"BINARY=ALL;", "PA=3PL;"}, 13, false},
      {{"BI=ALL;"}, 12, true},  // no family given: the 2P model, with a note
      {{"GR=ALL;"}, 4, false},
  };
  for (const auto& c : cases) {
    Mod m(4);
    m.run(c.stmts);
    EXPECT_EQ(m.types(4), Ints(4, c.type)) << c.stmts.text;
    EXPECT_EQ(m.has(FAMILY_NOTE), c.note) << c.stmts.text;
    EXPECT_EQ(vt::pspe.IVB, 4);
    EXPECT_EQ(vt::error.KILL, 0);
  }
}

TEST(ModelSection, KeywordValues) {
  // The value is a callable because the record must be read after the statement has run; a plain
  // number in the table would be taken before the first run. Where two records matter, one is
  // weighted by 10 so that a single number checks both: family 2 with constant 1.0 gives 21.0, and
  // PV=YES; setting both switches gives 11.
  const struct {
    const char* stmt;
    std::function<double()> value;
    double want;
  } cases[] = {
      {"ESTIMATION=MCEM;", [] { return vt::irtspe.IESTMT; }, 2},
      {"ESTIMATION=MCMC;", [] { return vt::irtspe.IESTMT; }, 3},
      {"ESTIMATION=MML;", [] { return vt::irtspe.IESTMT; }, 1},
      {"ESTIMATION=MOKKEN;", [] { return vt::irtspe.IESTMT; }, 4},
      {"TRAIT=ML;", [] { return vt::irtspe.ISCORE; }, 1},
      {"TRAIT=EAP;", [] { return vt::irtspe.ISCORE; }, 2},
      {"TRAIT=MAP;", [] { return vt::irtspe.ISCORE; }, 3},
      {"TRAIT=MCMC;", [] { return vt::irtspe.ISCORE; }, 4},
      {"TRAIT=NO;", [] { return vt::irtspe.ISCORE; }, 0},
      {"PA=3PL,NORMAL;", [] { return vt::irtspe.IFAMLY; }, 3},
      {"PA=3PL,NORMAL;", [] { return vt::irtpat.DCONST; }, 1.7000000476837158},
      {"PA=2PL,LOGISTIC;", [] { return vt::irtpat.DCONST; }, 1.0},
      {"PA=2PL;", [] { return vt::irtspe.IFAMLY * 10 + vt::irtpat.DCONST; }, 21.0},
      {"ROTATION=VARIMAX;", [] { return vt::facinf.IROTAT; }, 1},
      {"RO=OBLIMIN;", [] { return vt::facinf.IROTAT; }, 13},
      {"RO=PP;", [] { return vt::facinf.IROTAT; }, 14},
      {"HOSHINO=YES;", [] { return vt::irtspe.IHOSHI; }, 1},
      {"PV=YES;", [] { return vt::irtspe.IWRBAK * 10 + vt::irtspe.IPERSN; }, 11},
      {"PV=NO;", [] { return vt::irtspe.IWRBAK * 10 + vt::irtspe.IPERSN; }, 0},
      {"KWF=YES;", [] { return vt::irtspe.IWRBAK; }, 1},
      {"KW=YES;", [] { return vt::irtspe.IWRBAK; }, 0},
      {"TO=YES;", [] { return vt::irtspe.IPERSN; }, 1},
      {"TF=NO;", [] { return vt::irtspe.ICURVF; }, 0},
      {"LC=YES;", [] { return vt::irtsta.ICLSGR; }, 1},
      {"CLASSES=3;", [] { return vt::irtspe.NCLASS; }, 3},
      {"BURNIN=500;", [] { return vt::tech.ITRELP; }, 500},
      {"DE=3.5;", [] { return vt::irtspe.QBOUND; }, 3.5},
      {"SEED=77;", [] { return vt::irtspe.ISEED; }, 77},
      {"NP=5;", [] { return vt::irtspe.ISEED; }, 5},
      {"BS=2;", [] { return vt::irtrc.IBSORD; }, 2},
      {"KN=50;", [] { return vt::irtrc.NKNOT; }, 50},
      {"WE=ANY;", [] { return vt::irtrc.NKNOT; }, 5},
  };
  for (const auto& c : cases) {
    Mod m(3);
    m.run({c.stmt});
    // The comparison is exact, without a tolerance. The constant of NORMAL is therefore written as
    // 1.7000000476837158, the double value of the float 1.7f; a plain 1.7 would not match.
    EXPECT_EQ(c.value(), c.want) << c.stmt;
    EXPECT_EQ(vt::error.KILL, 0) << c.stmt;
  }
  Mod m(3);
  // A file name is text and does not fit the numeric table above. The quotes are dropped, the
  // lower case is kept, and trim() removes the padding of the fixed-length record before the
  // comparison.
  m.run({"PF='pars.csv';"});
  EXPECT_EQ(vt::cspe.PARFIL.trim(), "pars.csv");
}

// A latent class analysis needs its number of classes: without CLASS=, or
// with more classes than it fits, the MODEL section refuses it, naming CLASS=.
TEST(ModelSection, LatentClassesNeedTheirNumber) {
  // The two statements are accepted in either order, so the number of classes can only be judged
  // once the whole section is read. The limits are tried at 10, which passes, and at 11, which is
  // refused.
  const struct {
    std::vector<std::string> stmts;
    const char* line;  // nullptr: accepted
  } cases[] = {
      {{"ESTIMATION=LATENT;", "CLASS=3;"}, nullptr},
      {{"CLASS=10;", "ESTIMATION=LATENT;"}, nullptr},
      {{"ESTIMATION=LATENT;"},
       " *** ERROR *** ESTIMATION=LATENT NEEDS THE NUMBER OF CLASSES: GIVE CLASS=n; (1 TO 10) IN THE MODEL SECTION."},
      {{"ESTIMATION=LATENT;", "CLASS=11;"},
       " *** ERROR *** CLASS=11 IS OUTSIDE THE 1 TO 10 CLASSES A LATENT CLASS ANALYSIS FITS."},
      {{"ESTIMATION=MML;"}, nullptr},  // no classes asked for
  };
  for (const auto& c : cases) {
    Mod m(3);
    m.run(Stmts(c.stmts));
    SCOPED_TRACE(c.stmts.front());
    EXPECT_EQ(vt::error.KILL, c.line ? 1 : 0) << m.text();
    if (c.line) {
      EXPECT_TRUE(m.has_lines({c.line})) << m.text();
    } else {
      // An accepted run must not mention classes at all, so the search is for the bare word and
      // not for one of the two messages.
      EXPECT_EQ(m.text().find("CLASS"), std::string::npos) << m.text();
    }
  }
}

TEST(ModelSection, InputErrors) {
  // Each statement is wrong on its own and runs alone, so the message and the error flag can come
  // from no other statement. Limits are tried one step beyond: 51 knots for 50, 27 factors for 26,
  // 8 item covariates for 7.
  const struct {
    const char* stmt;
    const char* line;
  } cases[] = {
      {"KN=51;", " NUMBER OF KNOTS EXCEEDS 50, ABORTED"},
      {"FA=27;", " *** ERROR *** MORE THAN 26 FACTORS."},
      {"ITEM1ONF27;", " *** ERROR *** FACTOR F27 IS OUTSIDE 1 TO 26."},
      {"IC=ITEM1,ITEM2,ITEM3,ITEM4,ITEM5,ITEM6,ITEM7,ITEM8;", " *** ERROR *** MORE THAN 7 ITEM COVARIATES."},
      {"ES;", "               ERROR: \"=\" NOT FOUND AFTER A KEYWORD"},
      {"DE=-4;", " *** ERROR *** THE QUADRATURE BOUND DE= MUST BE POSITIVE; -4.000 IS REFUSED."},
      {"DE=0;", " *** ERROR *** THE QUADRATURE BOUND DE= MUST BE POSITIVE; 0.000 IS REFUSED."},
      // A value that no table of the keyword holds, and ESTIMATION cut to ES.
      {"ESTIMATION=ML;",
       " *** ERROR *** THE VALUE 'ML' OF ESTIMATION= IS NOT KNOWN; ESTIMATION= TAKES MML, MCEM, MCMC, MOKKEN OR LATENT."},
      {"ESTIMATION=MLL;",
       " *** ERROR *** THE VALUE 'MLL' OF ESTIMATION= IS NOT KNOWN; ESTIMATION= TAKES MML, MCEM, MCMC, MOKKEN OR LATENT."},
      {"ES=MML;", " *** ERROR *** THE KEYWORD ES= IS NOT KNOWN; THE METHOD IS GIVEN BY ESTIMATION=."},
      {"TRAIT=XX;", " *** ERROR *** THE VALUE 'XX' OF TRAIT= IS NOT KNOWN; TRAIT= TAKES ML, EAP, MAP, MCMC OR NO."},
      {"PA=XX,NORMAL;", " *** ERROR *** THE VALUE 'XX' OF PA= IS NOT KNOWN; PA= TAKES 1PL, 2PL, 3PL OR RASCH."},
      {"RO=ZZ;",
       " *** ERROR *** THE VALUE 'ZZ' OF ROTATION= IS NOT KNOWN; ROTATION= TAKES ONE OF THE ROTATIONS THAT THE GUIDE LISTS."},
  };
  for (const auto& c : cases) {
    // Eight variables, because the IC= case lists ITEM1 to ITEM8 and has to fail on their number,
    // not on an unknown label.
    Mod m(8);
    m.run({c.stmt});
    EXPECT_TRUE(m.has_lines({c.line})) << c.stmt << "\n" << m.text();
    // These errors set the flag and submod returns; unknown labels in a range, tested further
    // down, end the program instead.
    EXPECT_EQ(vt::error.KILL, 1) << c.stmt;
  }
  EXPECT_EQ(vt::irtrc.NKNOT, 5);
}

TEST(ModelSection, ExploratoryPatternIsATriangle) {
  Mod m(5);
  m.run({"BI=ALL;", "PA=2PL;", "FA=3;"});
  // An assertion that ends the test, since the loops below read three factor slots per item and
  // mean nothing with another number of factors.
  ASSERT_EQ(vt::facinf.NFACTR, 3);
  std::set<int32_t> codes;
  for (int32_t i = 1; i <= 5; ++i)
    for (int32_t d = 1; d <= 3; ++d) {
      // Slot d + 4 holds the loading on factor d. Item 1 loads on factor 1 only, item 2 on factors
      // 1 and 2, and items 3 to 5 on all three; the zeros above the diagonal are loadings left out
      // of the model.
      const int32_t c = vt::irtpat.IPAT(i, d + 4);
      if (i < d) {
        EXPECT_EQ(c, 0) << i << "," << d;
      } else {
        EXPECT_GT(c, 0) << i << "," << d;
        // 999 is the mark a list leaves in a slot, not a parameter number, so it must have been
        // replaced by a real code here.
        EXPECT_NE(c, 999);
        codes.insert(c);
      }
    }
  EXPECT_EQ(codes.size(), 12u);  // 5 + 4 + 3 loadings, every code its own
  // Unit variances and uncorrelated factors (packed by rows).
  EXPECT_EQ(Ints(vt::irtpat.ICRCOD.v.begin(), vt::irtpat.ICRCOD.v.begin() + 6), (Ints{-1, 0, -1, 0, 0, -1}));
}

TEST(ModelSection, FactorLinesInEitherOrder) {
  // The factor count must come from the highest factor named and not from the last line read: both
  // orders have to give 2 factors and the same loadings.
  for (const Stmts& s : {Stmts{"GR=ITEM1-ITEM4;", "ITEM1-ITEM2ONF2;", "ITEM3-ITEM4ONF1;"},
                         Stmts{"GR=ITEM1-ITEM4;", "ITEM3-ITEM4ONF1;", "ITEM1-ITEM2ONF2;"}}) {
    Mod m(4);
    m.run(s);
    EXPECT_EQ(vt::facinf.NFACTR, 2) << s.text;
    EXPECT_EQ(m.types(4), Ints(4, 4));
    std::set<int32_t> codes;
    for (int32_t i = 1; i <= 4; ++i) {
      // Slots 5 and 6 are the loadings on F1 and F2. Items 1 and 2 were put on F2, so their code
      // is expected in 6 and a zero in 5; for items 3 and 4 it is the reverse.
      const int32_t on = i <= 2 ? 6 : 5, off = i <= 2 ? 5 : 6;
      EXPECT_GT(vt::irtpat.IPAT(i, on), 0) << s.text << " item " << i;
      EXPECT_EQ(vt::irtpat.IPAT(i, off), 0) << s.text << " item " << i;
      EXPECT_EQ(vt::irtpat.IPAT(i, 3), 999);  // the list marks b1
      codes.insert(vt::irtpat.IPAT(i, on));
    }
    // Four items with four different codes: no two slopes of the graded items are tied to each
    // other.
    EXPECT_EQ(codes.size(), 4u);
  }
  // Rasch slopes are fixed at 1; 1P slopes share one code.
  Mod r(4);
  r.run({"BI=ALL;", "PA=RASCH;", "ITEM1-ITEM2ONF1;", "ITEM3-ITEM4ONF2;"});
  // In these slots -1 stands for a slope that is fixed and 0 for no loading, so neither carries a
  // parameter number.
  EXPECT_EQ(r.slots(1, 5, 6), (Ints{-1, 0}));
  EXPECT_EQ(r.slots(4, 5, 6), (Ints{0, -1}));
  Mod o(4);
  o.run({"BI=ALL;", "PA=1PL;", "ITEM1-ITEM2ONF1;", "ITEM3-ITEM4ONF2;"});
  // The code itself is not prescribed, only that it is positive and that items on the other factor
  // carry the same one. It is read before the comparisons with items 2 and 3.
  const int32_t c = vt::irtpat.IPAT(1, 5);
  EXPECT_GT(c, 0);
  EXPECT_EQ(o.slots(2, 5, 6), (Ints{c, 0}));
  EXPECT_EQ(o.slots(3, 5, 6), (Ints{0, c}));
  // "ON" not followed by a factor: a message and nothing else.
  Mod x(4);
  x.run({"GR=ALL;", "ITEM1ONX;"});
  EXPECT_TRUE(x.has_lines({" /MODEL - ERROR IN FACTOR SPECIFICATION"}));
  EXPECT_EQ(vt::facinf.NFACTR, 1);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(ModelSection, CategoryCountsOfAList) {
  // A count in parentheses holds for its own item and those after it until another count appears.
  // In the third list V1(3) also covers V2, and V3(5) covers V4 and V5, which gives 3, 3, 5, 5, 5.
  // A count on the last item of a range reaches none of the items, so V1-V5(4) leaves zeros.
  const struct {
    const char* stmt;
    Ints counts;
  } cases[] = {
      {"GP=V1(4)-V5;", {4, 4, 4, 4, 4}},
      {"GP=V1-V5(4);", {0, 0, 0, 0, 0}},
      {"GP=V1(3),V2,V3(5)-V4,V5;", {3, 3, 5, 5, 5}},
  };
  for (const auto& c : cases) {
    Mod m(5);
    // The lists use the short names V1 to V5, so the default labels ITEM1 to ITEM5 have to be
    // replaced before the section is read.
    for (int32_t j = 1; j <= 5; ++j) m.label(j, "V" + std::to_string(j));
    m.run({c.stmt});
    Ints counts;
    for (int32_t i = 1; i <= 5; ++i) counts.push_back(vt::irtpa2.JITEMC(i));
    EXPECT_EQ(counts, c.counts) << c.stmt;
    EXPECT_EQ(m.types(5), Ints(5, 2)) << c.stmt;
  }
}

TEST(ModelSection, SelectionIsCompacted) {
  // Variables 1..5, items 1, 2, 4, 5 selected; item 4 named by no statement.
  Mod m(5);
  // The fixture selects all five variables. To leave out variable 3, the count, the list of
  // selected variables and the zero behind its last entry must all be changed together, before the
  // run.
  vt::pspe.IVB = 4;
  const Ints sel{1, 2, 4, 5};
  for (int32_t k = 1; k <= 4; ++k) {
    vt::polyto.IVDIS(k) = sel[static_cast<std::size_t>(k - 1)];
    vt::irtpa2.JITEMC(k) = 10 + k;
  }
  vt::polyto.IVDIS(5) = 0;
  // ITEM3 is a known label but not selected, so naming it changes nothing. Item 4 is selected but
  // named nowhere; it drops out, and item 5 moves from row 4 to row 3. The selection 1, 2, 4, 5
  // becomes 1, 2, 5, 0, and the freed last row has type -1.
  m.run({"GR=ITEM1-ITEM2,ITEM5,ITEM3;", "ITEM5ONF1;"});
  EXPECT_EQ(Ints({vt::polyto.IVDIS(1), vt::polyto.IVDIS(2), vt::polyto.IVDIS(3), vt::polyto.IVDIS(4)}),
            (Ints{1, 2, 5, 0}));
  EXPECT_EQ(m.types(4), (Ints{4, 4, 4, -1}));
  EXPECT_EQ(vt::irtpat.IPAT(3, 5), 999);  // the row moved with its item
  // A model line before any type keyword gives type 0.
  Mod z(3);
  // ITEM1 gets its row from the factor line, when no type is known yet, and the later GR= does not
  // name it. Type 0 thus means named without a type, as opposed to -1, not named at all.
  z.run({"ITEM1ONF1;", "GR=ITEM2-ITEM3;"});
  EXPECT_EQ(z.types(3), (Ints{0, 4, 4}));
}

TEST(ModelSection, UnknownLabelsAndRangesStopTheProgram) {
  const struct {
    const char* stmt;
    std::vector<std::string> lines;
  } cases[] = {
      {"GR=ITEM1,NOSUCH;", {" ERROR -- ONE OF VARIABLES          OR NOSUCH   NOT FOUND IN   0"}},
      {"GR=ITEM1-ITEM5;",
       {"<PATFIL2> ITEM LABEL ITEM5    NOT FOUND", " ERROR -- ONE OF VARIABLES ITEM1    OR ITEM5    NOT FOUND IN   0"}},
      {"BI=ITEM1(2)-ITEM3(3);", {" ERROR -- PARAMETER TYPE IN BINARY MOMDEL"}},
  };
  for (const auto& c : cases) {
    Mod m(5);
    vt::pspe.IVB = 4;  // ITEM5 is not selected
    // The statement runs in a child process that must end with code 2. Changes to the records stay
    // in that child, so afterwards only the text it wrote can be checked, not the records.
    EXPECT_EXIT(vt_test::as_run([&] { m.run({c.stmt}); }), testing::ExitedWithCode(2), "") << c.stmt;
    EXPECT_TRUE(m.has_lines(c.lines)) << c.stmt << "\n" << m.text();
  }
  // A single label that is not selected changes nothing.
  Mod m(5);
  vt::pspe.IVB = 4;
  m.run({"GR=ITEM1,ITEM5;"});
  // Unlike the end of a range, a single unselected label is passed over: ITEM1 still gets its type
  // and the program goes on.
  EXPECT_EQ(m.types(4), (Ints{4, -1, -1, -1}));
}

TEST(ModelSection, PlotFile) {
  const struct {
    const char* stmt;
    std::string name;  // after the model file's folder when it starts with '+'
  } cases[] = {
      {"PLOT='plot.txt';", "+plot.txt"},
      {"PL='/a/b.txt';", "/a/b.txt"},
      {"PL=P.TXT;", "+P.TXT"},
  };
  for (const auto& c : cases) {
    Mod m(2);
    m.run({c.stmt});
    std::string want = c.name;
    // The folder of the run differs from run to run, so the table marks it with '+'. For
    // "+plot.txt" the mark is replaced by the folder and a slash; "/a/b.txt" is absolute and must
    // come through unchanged.
    if (want[0] == '+') want = m.dir.path() + "/" + want.substr(1);
    EXPECT_EQ(vt::irtstr.PLTFIL.trim(), want) << c.stmt;
    EXPECT_EQ(vt::irtspe.IPLOT, 1);
  }
}

TEST(ModelSection, TwoLevelLists) {
  Mod m(6);
  m.label(4, "X1");
  m.label(5, "X2");
  m.label(6, "W1");
  // B1 is given twice, first before the TH= line that introduces the coefficients and then with
  // its full equation. The checks below expect the terms of the second one, G11, W1 and U1.
  m.run({"B1=G10;", "GR=ALL;", "TH=B0+B1*X1+B2*X2;", "B1=G10+G11*W1+U1;"});
  EXPECT_EQ(vt::mlirtc.MLEVEL, 1);
  EXPECT_EQ(vt::mlirtc.MLNB, 3);
  EXPECT_EQ(vt::mlirtc.MLNW, 2);
  EXPECT_EQ(vt::mlirtc.MLNU, 2);  // the U table reaches U1
  // Rows from 500 up hold the two-level lists instead of item parameters. A covariate list starts
  // with its length, followed by variable numbers: 2, 4, 5 means two covariates, variables 4 (X1)
  // and 5 (X2).
  EXPECT_EQ(m.slots(500, 1, 3), (Ints{1, 2, 3}));  // the random coefficients B0..B2
  EXPECT_EQ(m.slots(504, 1, 3), (Ints{2, 4, 5}));  // level-1 list: count, X1, X2
  EXPECT_EQ(m.slots(502, 1, 2), (Ints{2, 2}));     // B1: G10 and G11
  EXPECT_EQ(m.slots(505, 1, 2), (Ints{0, 0}));     // level-2 list 1: empty
  EXPECT_EQ(m.slots(506, 1, 2), (Ints{1, 6}));     // level-2 list 2: W1
  // U1 is the random effect of B1 (dimension 2); B0 has none.
  EXPECT_EQ(vt::irtpat.ICRCOD(1), 0);
  // The covariances are packed by rows, so elements 1 and 3 are the variances of dimensions 1 and
  // 2. Only the second gets a parameter.
  EXPECT_GT(vt::irtpat.ICRCOD(3), 0);
  // The level-1 covariates leave the items.
  EXPECT_EQ(vt::pspe.IVB, 4);
  // X1 and X2 were variables 4 and 5 of the six. The count falls from 6 to 4 and their places in
  // the selection are cleared.
  EXPECT_EQ(Ints({vt::polyto.IVDIS(4), vt::polyto.IVDIS(5)}), (Ints{0, 0}));
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(ModelSection, Covariates) {
  {
    Mod m(5);
    m.run({"GR=ALL;", "SC=ITEM5;", "IC=ITEM4;"});
    EXPECT_EQ(vt::irtcov.NSCOVT, 1);
    // Covariates are stored by variable number: ITEM5 as 5 and ITEM4 as 4, each kind in a record
    // of its own.
    EXPECT_EQ(vt::irtcov.JCOVT(1), 5);
    EXPECT_EQ(vt::irtcov.NICOVT, 1);
    EXPECT_EQ(vt::irtset.NIRTS(1), 4);
  }
  {
    // GC takes every selected variable whose label begins with the name.
    Mod m(5);
    m.label(3, "AGE1");
    m.label(4, "AGE2");
    m.run({"GR=ALL;", "GC=AGE;"});
    EXPECT_EQ(vt::irtcov.NGCOVT, 2);
    EXPECT_EQ(Ints({vt::irtcov.GCOVT(1), vt::irtcov.GCOVT(2)}), (Ints{3, 4}));
    // GR=ALL; had already given all five variables type 4. GC= takes variables 3 and 4 out of the
    // items again by setting their type to 0.
    EXPECT_EQ(m.types(5), (Ints{4, 4, 0, 0, 4}));
  }
  {
    Mod m(5);
    // A grouping variable is set before the run. GC= is then skipped with a message, no group
    // covariate is counted, and the program does not stop.
    vt::mulgrp.GINDEX = 9;
    m.run({"GR=ALL;", "GC=ITEM1;"});
    EXPECT_EQ(vt::irtcov.NGCOVT, 0);
    EXPECT_TRUE(m.has_lines({"", "    MULTIPLE GROUP MODEL CANNOT CO-EXIST WITH GCOVARIATE. THIS STATEMENT IS IGNORED."}));
  }
  {
    Mod m(5);
    // ITEM2 is asked to be both another covariate and a group covariate. This conflict ends the
    // program with code 2, where the grouping variable above only caused the statement to be
    // ignored.
    EXPECT_EXIT(vt_test::as_run([&] { m.run({"GR=ALL;", "SC=ITEM2;", "GC=ITEM2;"}); }), testing::ExitedWithCode(2), "");
    EXPECT_TRUE(m.has_lines({"", "<SUBMOD> GROUP COVARIATE CANNOT COEXIST WITH OTHER COVARAITES."}));
  }
}

}  // namespace
