// The SPECIFICATION section: data file and format, variables, items, grouping,
// weights, clusters, missing data and switches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/secondpass.h"
#include "control/sections.h"
#include "core/fstr.h"
#include "core/records.h"
#include "labelled_run.h"

namespace {

using vt_test::Stmts;

// nvar variables labelled ITEM1 .. ITEMn; nothing selected yet, as after the
// first pass.
struct Spe : vt_test::LabelledRun {
  // The pass gets this as an argument and FI= stores its number here, so FI=2.5 is read back from
  // the fixture and not from a global record.
  double fi = 0.0;
  // Number of entries in the label table handed to the pass. It starts as the number of variables
  // and must be raised by hand when a test adds labels behind them.
  int32_t maxlab;
  explicit Spe(int32_t nvar) : LabelledRun(nvar), maxlab(nvar) {
    for (int32_t j = 1; j <= nvar; ++j) vt::polyto.IVDIS(j) = 0;
  }
  // Runs one pass over the statements, which travel as a count, their lengths and one joined text.
  // Results land in the global vt records, so a test must read them before it builds the next
  // fixture. With firstpass left false this is the complete pass, the one that resolves labels.
  void run(const Stmts& s, bool firstpass = false) {
    vt::subspe(s.n(), s.len.data(), s.text.data(), fi, firstpass, false, maxlab, labels.data());
  }
  // IVB is the number of selected items and IVDIS(1..IVB) holds their variable numbers, so the
  // result is in table order. It is meant for use after a complete pass: a first pass may set IVB
  // to 500 without a USE list having been read.
  std::vector<int32_t> items() const {
    std::vector<int32_t> v;
    for (int32_t k = 1; k <= vt::pspe.IVB; ++k) v.push_back(vt::polyto.IVDIS(k));
    return v;
  }
};

const std::string ERR = "               ERROR: ";
using Ints = std::vector<int32_t>;

TEST(SpecificationSection, NumberOfVariables) {
  {
    // The first pass runs with an empty label table, since it is the pass that learns how many
    // variables there are.
    Spe p(0);
    p.run({"VARIABLES=500;"}, true);
    EXPECT_EQ(vt::datraw.NRAWVR, 500);
    EXPECT_EQ(vt::pspe.IVB, 500);
    EXPECT_EQ(vt::error.KILL, 0);
  }
  {
    Spe p(0);
    p.run({"VARIABLES=501;"}, true);
    EXPECT_TRUE(p.has_lines({"***ERROR*** MODEL USES MORE THAN 500 ITEMS"}));
    // Too many variables sets KILL to 2, whereas the statement errors in this file set it to 1.
    // The count is refused before it is stored, so both counters stay 0.
    EXPECT_EQ(vt::error.KILL, 2);
    EXPECT_EQ(vt::datraw.NRAWVR, 0);  // not stored
    EXPECT_EQ(vt::pspe.IVB, 0);
  }
  {
    // The item tables hold 200 items.
    Spe p(201);
    // Without a USE list every variable becomes an item, so 201 variables overrun the 200 entries
    // by one. The next block reads the same 201 variables without an error because its USE list
    // keeps only five.
    p.run({"VA=201;"});
    EXPECT_TRUE(p.has(ERR + "MORE THAN 200 CATEGORICAL VARIABLES\n"));
    EXPECT_EQ(vt::error.KILL, 1);
  }
  {
    Spe p(201);
    p.run({"VA=201;", "CASES=40;", "US=ITEM1-ITEM5;"});
    EXPECT_EQ(p.items(), (Ints{1, 2, 3, 4, 5}));
    EXPECT_EQ(vt::pspe.NNN, 40);
    EXPECT_EQ(vt::error.KILL, 0);
  }
}

TEST(SpecificationSection, MissingDataModes) {
  // ME and JU are replaced by ML (5) with a note and no error. XX and MIXTURE= both leave the
  // default 1, but only XX is an input error, so the mode alone cannot tell these two apart.
  const struct {
    const char* stmt;
    int32_t mistyp;
    const char* line;  // a line the listing must hold, or nullptr
  } cases[] = {
      {"MISSING=ME;", 5, " *** MISSING = ME IS NOT IMPLEMENTED.  IT IS CHANGED TO MISSING = ML.\n"},
      {"MISSING=JU;", 5, " *** MISSING = JU IS NOT IMPLEMENTED.  IT IS CHANGED TO MISSING = ML.\n"},
      {"MISSING=PA;", 4, nullptr},
      {"MISSING=CO;", 1, nullptr},
      {"MISSING=ML;", 5, nullptr},
      {"MISSING=SK;", 6, nullptr},
      {"MISSING=XX;", 1, "ERROR: INVALID MISSING DATA PROCESS OPTION\n"},
      {"MIXTURE=3;", 1, nullptr},
  };
  for (const auto& c : cases) {
    Spe p(3);
    vt::cpmode.MISTYP = 3;  // replaced by the default of the pass
    p.run({c.stmt});
    EXPECT_EQ(vt::cpmode.MISTYP, c.mistyp) << c.stmt;
    if (c.line != nullptr) {
      EXPECT_TRUE(p.has(c.line)) << c.stmt << "\n" << p.text();
    }
    EXPECT_EQ(vt::error.KILL, std::string(c.stmt) == "MISSING=XX;" ? 1 : 0) << c.stmt;
  }
  // Both passes read the statement; the note is written once, by the complete pass.
  Spe p(3);
  p.run({"MISSING=ME;"}, true);
  EXPECT_EQ(vt::cpmode.MISTYP, 5);
  EXPECT_FALSE(p.has("NOT IMPLEMENTED")) << p.text();
}

TEST(SpecificationSection, FormatText) {
  const struct {
    const char* stmt;
    // Position 1 is a spare blank: a format that has its own parentheses is kept from position 2,
    // hence the leading blank. For 5F1.0 that blank becomes the opening parenthesis, giving
    // (5F1.0). The blank after a comma inside the format is dropped.
    const char* fmt;  // the field without its trailing blanks
  } cases[] = {
      {"FORMAT='(5F1.0)';", " (5F1.0)"},
      {"FORMAT='5F1.0';", "(5F1.0)"},
      {"FORMAT=(5F1.0);", " (5F1.0)"},
      {"FO='(5F1.0, 2X)';", " (5F1.0,2X)"},
      {"FORMAT='5F1.0;", "(5F1.0)"},  // no closing quote: up to the ';'
  };
  for (const auto& c : cases) {
    Spe p(5);
    p.run({c.stmt});
    EXPECT_EQ(vt::cspe.FMT.trim(), c.fmt) << c.stmt;
    EXPECT_EQ(vt::pspe.IFMT, 2);
  }
  // A format longer than the field: a warning, the first 240 characters, no
  // parentheses added.
  Spe p(5);
  const std::string longfmt(300, 'X');
  p.run({"FORMAT='" + longfmt + "';"});
  EXPECT_TRUE(p.has(" *** WARNING *** READING OF DATA FORMAT STOPPED AT 240 CHARACTERS.\n"
                    "                 TRY TO SHORTEN THE FORMAT.\n"))
      << p.text();
  // The field holds 240 characters: the spare blank in position 1 and 239 of the 300 X's. The
  // closing parenthesis would need room behind the text, and there is none.
  EXPECT_EQ(vt::cspe.FMT.str(), " " + std::string(239, 'X'));
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(SpecificationSection, DataFileNames) {
  const struct {
    const char* stmt;
    std::string name;  // after the model file's folder when it starts with '+'
  } cases[] = {
      {"DATA='scores.dat';", "+scores.dat"},
      {"DATA='/tmp/x.dat';", "/tmp/x.dat"},
      {"DATA=X.DAT;", "+X.DAT"},  // unquoted: up to the ';', not including it
      {"DA='sub/y.dat';", "sub/y.dat"},
      {"DATA='My File.txt';", "+My File.txt"},
  };
  for (const auto& c : cases) {
    Spe p(5);
    p.run({c.stmt});
    std::string want = c.name;
    // A bare name is placed in the model file's folder. A name with a slash in it, absolute or
    // relative such as sub/y.dat, is stored as written. The temporary folder is known only at run
    // time, so the table marks it with '+'.
    if (want[0] == '+') want = p.dir.path() + "/" + want.substr(1);
    EXPECT_EQ(vt::cspe.DATFIL(1).trim(), want) << c.stmt;
    EXPECT_EQ(vt::pspe.IDATPR, 1);
    EXPECT_EQ(vt::pspe.IDUNIT, 9);
  }
  Spe p(5);
  p.run({"VA=5;"});
  EXPECT_TRUE(vt::cspe.DATFIL(1).is_blank());
  // With no DATA= the name stays blank and the unit is 8; naming a file moves it to 9.
  EXPECT_EQ(vt::pspe.IDUNIT, 8);
}

// A grouping label that no variable has, named before the USE list (which
// then cannot select it yet), and one that the USE list read before leaves out.
const char* const NO_LABEL = " *** ERROR *** GROUP=ITEM6 NAMES NO VARIABLE: NO VARIABLE HAS THIS LABEL.";
const char* const LEFT_OUT = " *** ERROR *** GROUP=ITEM6 NAMES A VARIABLE THAT USE= LEAVES OUT: A GROUPING VARIABLE MUST BE";

TEST(SpecificationSection, ItemsAndGroupingVariable) {
  // USE selects in variable order, not in the order written: ITEM5,ITEM1 gives 1, 5. A grouping
  // variable is taken out of the items, so ITEM1-ITEM6 with GR=ITEM6 leaves 1 to 5 and GINDEX 6.
  // After a USE list, GR= must name a variable from that list; written before the list it finds no
  // label yet.
  const struct {
    Stmts stmts;
    Ints items;
    int32_t gindex;
    const char* error;  // GR names no variable it can take: an input error naming it
  } cases[] = {
      {{"VA=6;"}, {1, 2, 3, 4, 5, 6}, 0, nullptr},
      {{"VA=6;", "US=ITEM2-ITEM4,ITEM6;"}, {2, 3, 4, 6}, 0, nullptr},
      {{"VA=6;", "US=ITEM5,ITEM1;"}, {1, 5}, 0, nullptr},
      {{"VA=6;", "US=ITEM2TOITEM4;"}, {2, 3, 4}, 0, nullptr},
      {{"VA=6;", "US=ITEM1-ITEM6;", "GR=ITEM6;"}, {1, 2, 3, 4, 5}, 6, nullptr},
      {{"VA=6;", "US=ITEM1-ITEM3;", "GR=ITEM3;"}, {1, 2}, 3, nullptr},
      {{"VA=6;", "GR=ITEM6;"}, {1, 2, 3, 4, 5}, 6, nullptr},
      {{"VA=6;", "GR=ITEM6;", "US=ITEM1-ITEM6;"}, {1, 2, 3, 4, 5, 6}, 0, NO_LABEL},
      {{"VA=6;", "US=ITEM1-ITEM5;", "GR=ITEM6;"}, {1, 2, 3, 4, 5}, 0, LEFT_OUT},
      {{"VA=6;", "US=ITEM1-ITEM5;", "GR=ITEM7;"}, {1, 2, 3, 4, 5}, 0, "GROUP=ITEM7 NAMES NO VARIABLE"},
  };
  for (const auto& c : cases) {
    Spe p(6);
    p.run(c.stmts);
    // After an input error the pass ends: the items matter no more.
    if (c.error == nullptr) {
      EXPECT_EQ(p.items(), c.items) << c.stmts.text;
    }
    // A refused GR= leaves GINDEX at 0, the same value as when no grouping is asked for.
    EXPECT_EQ(vt::mulgrp.GINDEX, c.gindex) << c.stmts.text;
    // The table holds these same two pointers, so comparing addresses tells which message a row
    // expects. The ITEM7 row has its own text and equals neither, so both messages must be absent
    // there; its text is checked just below.
    for (const char* e : {NO_LABEL, LEFT_OUT})
      EXPECT_EQ(p.has(e), c.error == e) << c.stmts.text;
    if (c.error != nullptr) {
      EXPECT_TRUE(p.has(c.error)) << c.stmts.text;
    }
    EXPECT_EQ(vt::error.KILL, c.error != nullptr ? 1 : 0) << c.stmts.text;
    // NCATIT becomes 1 as soon as a USE list is read, also in the rows that end in an error, and
    // stays 0 without one.
    EXPECT_EQ(vt::polyto.NCATIT, c.stmts.text.find("US=") != std::string::npos ? 1 : 0);
  }
}

TEST(SpecificationSection, UseListErrors) {
  // V999 (entry NRAWVR + 1) and factors (the entries after it) are no items.
  for (const char* st : {"US=ITEM1,CONST;", "US=FONE;"}) {
    Spe p(4);
    p.label(5, "CONST");
    p.label(6, "FONE");
    // The two added labels sit behind the four variables, and the pass is told the table length
    // through maxlab. Raising it to 6 makes CONST and FONE known labels, so they are refused for
    // what they name and not as unknown labels.
    p.maxlab = 6;
    p.run({"VA=4;", st});
    EXPECT_TRUE(p.has(ERR + "ONLY INPUT VARIABLES (V) MAY BE USED HERE.\n")) << st;
    EXPECT_EQ(vt::error.KILL, 1);
  }
  Spe p(4);
  p.run({"VA=4;", "US=ITEM1,NOSUCH;"});
  EXPECT_TRUE(p.has("ERROR: A VARIABLE MUST BE A USER-SPECIFIED LABEL"));
  // The list is taken name by name: ITEM1 was already selected when NOSUCH failed, and it stays
  // selected.
  EXPECT_EQ(p.items(), (Ints{1}));
}

TEST(SpecificationSection, CaseWeightsAndRobustWeights) {
  const struct {
    Stmts stmts;
    // The first statement wins a conflict. WT=ITEM2 followed by CR= or by WT=ITEM3 keeps 2, while
    // CR= first leaves -1, the mark for robust weights, and the later WT= does not replace it.
    // Repeating the same variable is no conflict.
    int32_t iwtvar;
    int msg;  // suberr message, 0 for none
  } cases[] = {
      {{"WT=ITEM2;"}, 2, 0},
      {{"WT=ITEM2;", "WT=ITEM2;"}, 2, 0},
      {{"WT=ITEM2;", "CR=2,3;"}, 2, 15},
      {{"CR=2,3;", "WT=ITEM2;"}, -1, 15},
      {{"WT=ITEM2;", "WT=ITEM3;"}, 2, 16},
      {{"CR;"}, 0, 1},
  };
  // Indexed by message number, with null in the unused places. Index 0 means no message, so the
  // loop must test c.msg before it appends the text to a string.
  const char* msg[17] = {};
  msg[1] = "\"=\" NOT FOUND AFTER A KEYWORD";
  msg[15] = "CASE ROBUST WEIGHTS AND CASE WEIGHTS CANNOT BOTH BE USED.";
  msg[16] = "A CASE WEIGHT VARIABLE MAY BE SPECIFIED";
  for (const auto& c : cases) {
    Spe p(4);
    p.run(c.stmts);
    EXPECT_EQ(vt::cpmode.IWTVAR, c.iwtvar) << c.stmts.text;
    EXPECT_EQ(vt::error.KILL, c.msg ? 1 : 0) << c.stmts.text;
    if (c.msg) {
      EXPECT_TRUE(p.has(ERR + msg[c.msg])) << c.stmts.text << "\n" << p.text();
    }
  }
}

TEST(SpecificationSection, ClusterAndLoop) {
  {
    Spe p(6);
    p.run({"VA=6;", "CLUSTER=ITEM3;"});
    // CLUSTER= stores the variable number in two records and switches MLMODE to 1, so a change to
    // one of these has to keep the others in step.
    EXPECT_EQ(vt::mlevel.ICLUST, 3);
    EXPECT_EQ(vt::irtset.JFREQ, 3);
    EXPECT_EQ(vt::mlevel.MLMODE, 1);
    EXPECT_EQ(p.items(), (Ints{1, 2, 4, 5, 6}));  // the cluster column is no item
    EXPECT_EQ(vt::error.KILL, 0);
  }
  // CLUSTER= written twice is named as such, not as a LOOP= conflict; the
  // same variable twice is one cluster variable.
  {
    Spe p(6);
    p.run({"CLUSTER=ITEM3;", "CLUSTER=ITEM4;"});
    EXPECT_TRUE(p.has(" *** ERROR *** CLUSTER= IS WRITTEN TWICE, FOR VARIABLES 3 AND 4: A RUN HAS ONE CLUSTER VARIABLE.\n"))
        << p.text();
    EXPECT_FALSE(p.has("LOOP"));
    EXPECT_EQ(vt::error.KILL, 1);
    // KILL is still 1 from the run before. Reading 0 below also shows that a new fixture and its
    // run start without the earlier error.
    Spe q(6);
    q.run({"CLUSTER=ITEM3;", "CLUSTER=ITEM3;"});
    EXPECT_EQ(vt::mlevel.ICLUST, 3);
    EXPECT_EQ(vt::error.KILL, 0);
  }
  // Unlike the weight statements, the outcome here does not depend on the order: whichever comes
  // second raises the same message.
  for (const Stmts& s : {Stmts{"CLUSTER=ITEM3;", "LOOP=2;"}, Stmts{"LOOP=2;", "CLUSTER=ITEM3;"}}) {
    Spe p(6);
    p.run(s);
    EXPECT_TRUE(p.has_lines({"", " *** ERROR *** CLUSTER=... AND LOOP=... CANNOT COEXIST, AND ONLY",
                             "               ONE CLUSTER VARIABLE IS ALLOWED."}))
        << s.text << "\n" << p.text();
    EXPECT_EQ(vt::error.KILL, 1);
  }
  Spe p(6);
  p.run({"CLUSTER=NOSUCH;"});
  EXPECT_TRUE(p.has(" *** ERROR *** CLUSTER VARIABLE MUST BE V FOLLOWED BY A NUMBER.\n"
                    "               A LABEL CANNOT BE READ.\n"));
  EXPECT_EQ(vt::error.KILL, 1);
}

TEST(SpecificationSection, SwitchesCodesAndKeywordErrors) {
  const struct {
    const char* stmt;
    // A function, because the records must be read after the run and not when the table is built.
    // Some rows pack fields into one number: 39 is MATTYP 3 with IDUNIT 9. Rows that return a
    // constant 0 have no field to compare, so only KILL and the message decide them.
    std::function<double()> value;
    double want;
    const char* err;  // the suberr message, or nullptr
  } cases[] = {
      {"BINARY=NO;", [] { return vt::polyto.BINARY; }, 0, nullptr},
      {"BINARY=YES;", [] { return vt::polyto.BINARY; }, -1, nullptr},
      {"BI=MAYBE;", [] { return vt::polyto.BINARY; }, -1, nullptr},
      {"MC='x';", [] { return vt::cpmode.MISCHR.at1(1); }, 'X', nullptr},
      {"MC=;", [] { return vt::cpmode.MISCHR.at1(1); }, ' ', nullptr},
      {"OMIT=-1;", [] { return vt::adfnul.EXCOD1; }, -1.0, nullptr},
      {"RE=7.6;", [] { return vt::adfnul.EXCOD2; }, 7.0, nullptr},
      {"MA=RAW;", [] { return vt::pspe.MATTYP * 10 + vt::pspe.IDUNIT; }, 39, nullptr},
      {"MA=COR;", [] { return vt::pspe.MATTYP; }, 4, nullptr},
      {"MA=COV;", [] { return vt::pspe.MATTYP; }, 1, nullptr},
      {"MA=MOM;", [] { return vt::pspe.MATTYP; }, 2, nullptr},
      {"MA=XX;", [] { return vt::pspe.MATTYP; }, 0, "UNDEFINED SUBKEYWORD IN \"MATRIX\" SECTION"},
      {"ME=RO,UN;", [] { return vt::pspe.IROBST * 100 + vt::simul2.IPART * 10 + vt::pspe.IMETHD; }, 90,
       nullptr},
      {"ME=ML,SE;", [] { return vt::pspe.IMETHD; }, 0, "UNDEFINED SUBKEYWORD IN \"METHOD\" SECTION"},
      {"AN=ZS;", [] { return 0; }, 0, nullptr},
      {"AN=XX;", [] { return 0; }, 0, "UNDEFINED SUBKEYWORD IN \"ANALYSIS\" SECTION"},
      {"SE=OB;", [] { return 0; }, 0, nullptr},
      {"SE=XX;", [] { return 0; }, 0, "INVALID STANDARD ERROR OPTION"},
      {"MU=ML;", [] { return vt::mlevel.MLMODE; }, 2, nullptr},
      {"MU=MU;", [] { return vt::mlevel.MLMODE; }, 3, nullptr},
      {"HK=H;", [] { return vt::mlevel.MLMODE; }, 1, nullptr},
      {"EX=3;", [] { return 0; }, 0, nullptr},
      {"TE=1,2,3;", [] { return 0; }, 0, nullptr},
      {"ZZ=1;", [] { return 0; }, 0, "UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS"},
      {"VA5;", [] { return 0; }, 0, "\"=\" NOT FOUND AFTER A KEYWORD"},
  };
  for (const auto& c : cases) {
    Spe p(3);
    p.run({c.stmt});
    EXPECT_EQ(c.value(), c.want) << c.stmt;
    EXPECT_EQ(vt::error.KILL, c.err ? 1 : 0) << c.stmt;
    if (c.err) {
      // The newline after the text makes the match reach the end of the listing line, so a longer
      // message would fail.
      EXPECT_TRUE(p.has(ERR + c.err + "\n")) << c.stmt << "\n" << p.text();
    }
  }
  Spe p(3);
  p.run({"FI=2.5;", "KEYS='0101';"});
  EXPECT_EQ(p.fi, 2.5);
  EXPECT_TRUE(p.has("\n\n  ITEM KEYS ARE:\n0101\n"));
}

TEST(SpecificationSection, FirstPassActsOnlyOnItsKeywords) {
  Spe p(0);
  // VA= is the only statement here that takes effect in the first pass. US=, WT= and CL= are
  // recognised but wait, which is why their labels cause no error although the label table is
  // empty. ZZ= is unknown in either pass.
  p.run({"VA=4;", "US=ITEM1;", "WT=ITEM2;", "CL=ITEM3;", "ZZ=1;"}, true);
  EXPECT_EQ(vt::pspe.IVB, 4);  // every variable: US waits for the second pass
  EXPECT_EQ(vt::cpmode.IWTVAR, 0);
  // No cluster variable is -1, whereas no weight variable is 0, because IWTVAR uses -1 for robust
  // weights.
  EXPECT_EQ(vt::mlevel.ICLUST, -1);
  EXPECT_EQ(vt::pspe.MATTYP, 1);
  EXPECT_TRUE(p.has(ERR + "UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS"));  // still an error
}

TEST(SpecificationSection, OutputHtmlSwitchesHtmlMode) {
  Spe p(3);
  p.run({"OUTPUT=HTML;"});
  EXPECT_EQ(vt::html.IHTMFL(1), vt::LTRUE);
  // OUTPUT=HTML opens a unit and sets a flag in global records, which outlive the fixture. Both
  // are undone here so that later tests write no HTML.
  vt::uclose(vt::html.IDRWUN, false);  // FILE.HTM of this test
  vt::html.IHTMFL(1) = vt::LFALSE;
}

TEST(Adpren, ClosesAFormatInParentheses) {
  const struct {
    std::string in;
    // Position of the last character of the format; the span's size is the width of the field. In
    // the first row position 1 becomes '(' and position 7, just after n = 6, becomes ')'. When n
    // equals the width there is no position 7 and the text is left alone.
    int32_t n;
    std::string out;
  } cases[] = {
      {" 5F1.0  ", 6, "(5F1.0) "},
      {" (5F1.0)", 8, " (5F1.0)"},  // already closed
      {" 5F1.0", 6, " 5F1.0"},      // no room for ')'
      {"X5F1.0  ", 6, "X5F1.0  "},  // position 1 not blank
      {" (5F1.0 ", 7, "((5F1.0)"},  // opened but not closed
  };
  for (const auto& c : cases) {
    // adpren edits the characters in place, so it works on a copy and the table row stays usable
    // in the failure message.
    std::string t = c.in;
    vt::adpren(std::span<char>(t.data(), t.size()), c.n);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

}  // namespace
