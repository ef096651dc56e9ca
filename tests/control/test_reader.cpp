// The model-file reader, the first pass with its stores, and the run driver's
// frame (memory check, side file, end of a run with input errors).
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "control/irt.h"
#include "control/rjmfil.h"
#include "control/reader.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

using vt_test::lines_of;
using vt_test::slurp;
using vt_test::spit;

// A model file on the model unit and a listing on the listing unit.
struct ModelRun {
  // Must stay the first member: the initialisers of model and listing call dir.file, and members
  // are initialised in declaration order.
  vt_test::TempDir dir;
  std::string model = dir.file("m.inp");
  std::string listing = dir.file("run.out");
  // Calls reset_run before it sets any global, so a test that presets a global of its own must do
  // so after construction. The constructor opens both units but reads nothing; the first record is
  // taken by readin or by the run() of a derived struct.
  explicit ModelRun(const std::string& text) {
    vt_test::reset_run();
    spit(model, text);
    vt::uopen(vt::nlist1.INUNIT, model, vt::OpenStatus::Old);
    vt::uopen(vt::listing_unit(), listing, vt::OpenStatus::Unknown);
    vt::pschar.TABCHR = '\t';
    vt::echofl.ECHOON = vt::LTRUE;
  }
  // Ends the run as well as returning the listing: both units are closed before the file is read
  // back, so no readin can follow. Some tests call it and drop the result just to close the units.
  std::vector<std::string> lines() {
    vt::uclose(vt::listing_unit());
    vt::uclose(vt::nlist1.INUNIT);
    return lines_of(slurp(listing));
  }
  // Joins the lines with a line end after each, the last one included, so a searched text that
  // ends in "\n" also matches at the end of the listing. Tests may call it repeatedly.
  std::string text() {
    std::string t;
    for (const auto& l : lines()) t += l + "\n";
    return t;
  }
};

// STMT is a fixed-length buffer, so it is cut to NSTLEN characters; a zero length gives an empty
// string, whatever the buffer still holds.
std::string stmt() { return vt::clist1.STMT.str().substr(0, vt::nlist1.NSTLEN); }
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char* INVALID = " NOTE: INVALID CONTROL STATEMENT FOUND";

// Letter case and blanks do not matter in a header, and STANDARD DEVIATIONS shares section 13 with
// STATISTICS. The two bad headers differ: /ti is noted and leaves the section number as it was,
// /XYZ is noted and gives 28.
TEST(Readin, SectionHeaders) {
  const struct {
    const char* line;
    int32_t sect;
    bool note;
  } cases[] = {
      {"/speci", 2, false},          {"/ S P E C I F I C A T I O N", 2, false},
      {"/SPECIFICATION", 2, false}, {"   /Standard Deviations", 13, false},
      {"/EQUATION", 4, false},      {"/STATISTICS", 13, false},
      {"/INTERACTION", 14, false},  {"/end", 27, false},
      {"/ti", 7, true},             {"/XYZ", 28, true},
  };
  for (const auto& c : cases) {
    ModelRun r(std::string(c.line) + "\n");
    // The preset 7 is what the /ti row expects back; without it that row could not show that the
    // section is left unchanged.
    vt::nlist1.ISECT = 7;  // the section before the header
    vt::readin();
    EXPECT_EQ(vt::nlist1.ISECT, c.sect) << c.line;
    EXPECT_EQ(vt::nlist1.NSTLEN, 0) << c.line;
    EXPECT_EQ(has(r.text(), INVALID), c.note) << c.line;
  }
}

// Statements come back in capitals without blanks, except inside quotes, where case and blanks are
// kept and double quotes become single ones. An empty line or a pure remark is skipped and the
// next record is taken, while a line holding just a tab is returned as an empty statement. Text
// after a semicolon stays on the line: "  a,b ;c" gives "A,B;C".
TEST(Readin, Compaction) {
  const struct {
    const char* line;
    const char* statement;
    int32_t records;  // records read up to the returned line
  } cases[] = {
      {"   ! a remark only", "LAST;", 2},
      {"", "LAST;", 2},
      {"NI = 5;  ! five items", "NI=5;", 1},
      {"Data = 'My File.txt';", "DATA='My File.txt';", 1},
      {"Data = \"x y\";", "DATA='x y';", 1},
      {"Ni = 5\t;", "NI=5;", 1},
      {"\t", "", 1},
      {"  a,b ;c", "A,B;C", 1},
  };
  for (const auto& c : cases) {
    // The added Last; record gives the reader something to return when the row's own line is
    // skipped; such rows expect LAST; and a record count of 2.
    ModelRun r(std::string(c.line) + "\nLast;\n");
    vt::readin();
    EXPECT_EQ(stmt(), c.statement) << c.line;
    EXPECT_EQ(vt::nlist1.NRECRD, c.records) << c.line;
    EXPECT_EQ(vt::nlist1.ISECT, 0) << c.line;
  }
}

// In these sections the record is read and counted but the statement length is 0 and the section
// number stays, so a caller cannot find the text through NSTLEN.
TEST(Readin, UncompactedSectionsReturnEmptyStatements) {
  for (int32_t s : {1, 17, 18, 19, 25}) {
    ModelRun r("Hello; World = 1\n");
    vt::nlist1.ISECT = s;
    vt::readin();
    EXPECT_EQ(vt::nlist1.NSTLEN, 0) << s;
    EXPECT_EQ(vt::nlist1.NRECRD, 1) << s;
    EXPECT_EQ(vt::nlist1.ISECT, s);
  }
}

TEST(Readin, EchoToListingAndSideFile) {
  // 89 characters: columns 1 to 80 are all x and become the statement in capitals, and the nine
  // left over, "xxxxxTAIL", are named in the warning in their original case.
  const std::string longline = std::string(85, 'x') + "TAIL";
  ModelRun r("NI = 5;\n" + longline + "\n");
  const std::string side = r.dir.file("side.RJM");
  vt::uopen(vt::html.ISIDUN, side, vt::OpenStatus::Unknown);
  vt::readin();
  vt::readin();
  vt::uclose(vt::html.ISIDUN);
  const std::string c1 = vt::fstr<80>("NI = 5;").str(), c2 = longline.substr(0, 80);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           "     1  " + c1, "     2  " + c2,
                           " *** WARNING *** LINE 2 RUNS PAST COLUMN 80; THIS TEXT AFTER COLUMN 80 IS NOT READ:",
                           std::string(17, ' ') + "xxxxxTAIL"}));
  // The side file takes the same 80-column records as the listing, but without line numbers and
  // without the warning.
  EXPECT_EQ(slurp(side), c1 + "\n" + c2 + "\n");
  EXPECT_EQ(stmt(), std::string(80, 'X'));
}

// Text past column 80 that the reader would have taken is named under the
// echo of its line; a remark, the tail of a header and trailing blanks are not.
TEST(Readin, TextPastColumn80IsNamed) {
  // Eighty blanks put whatever follows past column 80, however short the text before them.
  const std::string pad(80, ' ');
  const std::string head = " *** WARNING *** LINE 2 RUNS PAST COLUMN 80; THIS TEXT AFTER COLUMN 80 IS NOT READ:";
  const std::string long_tail = std::string(150, 'y');
  // Columns decide what is cut. In the first row 13 characters and 70 blanks put CASES at column
  // 84, so the whole statement is lost; in the second, 74 blanks and "CASES=" fill exactly 80
  // columns, so just "500;" is lost. In the long row the blanks before the tail are dropped, and
  // the 150 y's are shown as 100 followed by " ...".
  const struct {
    const char* what;
    std::string line;
    int32_t section;
    std::string shown;  // empty: no warning
    std::string statement;
  } cases[] = {
      {"a statement cut", "VARIABLES=10;" + std::string(70, ' ') + "CASES=500;", 0, "CASES=500;",
       "VARIABLES=10;"},
      {"a statement cut inside its value", std::string(74, ' ') + "CASES=500;", 0, "500;", "CASES="},
      {"a line blank up to column 80", pad + "  NI=5;  ", 0, "NI=5;", "LAST;"},
      {"a quoted name cut", "DATA='/d/" + std::string(71, 'a') + "b.dat';", 0, "b.dat';",
       "DATA='/d/" + std::string(71, 'a')},
      {"a ! inside quotes is no remark", "TR='a!" + pad + "b';", 0, "b';", "TR='a!"},
      {"a title line", "A title" + pad + "that goes on", 1, "that goes on", ""},
      {"a long cut text is shortened", "NI=5;" + pad + long_tail, 0, std::string(100, 'y') + " ...", "NI=5;"},
      {"a remark cut", "NI=5; ! a remark" + pad + "more remark", 0, "", "NI=5;"},
      {"a comment line cut", "! comment" + pad + "CASES=5;", 0, "", "LAST;"},
      {"the tail of a header", "/MODEL" + pad + "BINARY=ALL;", 0, "", ""},
      {"blanks and a carriage return only", "NI=5;" + pad + "  \r", 0, "", "NI=5;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The leading NI=4; makes the tested line record 2, the number in the expected warning. The
    // closing Last; is what the second read returns when the tested line is a remark or is blank
    // up to column 80.
    ModelRun r("NI=4;\n" + c.line + "\nLast;\n");
    vt::readin();
    // Set between the two reads, so that the first line is read as an ordinary statement and the
    // tested line in the section of its row. The title row uses 1, where no statement comes back
    // but the lost text is still named.
    vt::nlist1.ISECT = c.section;
    vt::readin();
    // The /MODEL row changes the section and so has no statement to compare.
    if (vt::nlist1.ISECT == c.section) {
      EXPECT_EQ(stmt(), c.statement.substr(0, 80));
    }
    const auto v = r.lines();
    ASSERT_GE(v.size(), 2u);
    // The echo of the tested line comes first, and the warning pair, when there is one, follows
    // directly at v[2] and v[3].
    EXPECT_EQ(v[1].substr(0, 8), "     2  ");
    if (c.shown.empty()) {
      for (const auto& l : v) EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    } else {
      ASSERT_GE(v.size(), 4u);
      EXPECT_EQ(v[2], head);
      EXPECT_EQ(v[3], std::string(17, ' ') + c.shown);
    }
  }
}

// The carriage return does not become part of the statement. The second record holds nothing else
// and is skipped, so the second read returns record 3.
TEST(Readin, CrLfLinesAndTheEndOfTheFile) {
  ModelRun r("NI = 5;\r\n\r\nNV=6;");  // CRLF records, a last line without a line end
  vt::readin();
  EXPECT_EQ(stmt(), "NI=5;");
  vt::readin();
  EXPECT_EQ(stmt(), "NV=6;");
  EXPECT_EQ(vt::nlist1.NRECRD, 3);
  for (int i = 0; i < 2; ++i) {  // no /END: the end of the file is section 27, every time
    // At the end of the file neither STMT nor NSTLEN is cleared, so a caller has to test for
    // section 27 before using the statement, or it would process NV=6; again. The end adds no line
    // to the listing.
    vt::readin();
    EXPECT_EQ(vt::nlist1.ISECT, 27);
    EXPECT_EQ(stmt(), "NV=6;");  // left as it was
  }
  const auto v = r.lines();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "     1  " + vt::fstr<80>("NI = 5;").str());
  EXPECT_EQ(v[2], "     3  " + vt::fstr<80>("NV=6;").str());
}

// The counter reaches 60 with the 60th record; the 61st leaves it at 4, not at 1 or 61.
TEST(Readin, PageLineCounterWrapsAfterSixty) {
  std::string text;
  for (int i = 0; i < 61; ++i) text += "A;\n";
  ModelRun r(text);
  for (int i = 0; i < 60; ++i) vt::readin();
  EXPECT_EQ(vt::nlist1.NLINES, 60);
  vt::readin();
  EXPECT_EQ(vt::nlist1.NLINES, 4);
  r.lines();
}

// Lines inside an open quote are counted from the line that opens it. Two reads and then nine make
// eleven: the warning is printed and the count returns to 0. Eleven more reads give the second
// warning, still inside the 32 lines of the file.
TEST(Readin, OpenQuoteWarningEveryElevenLines) {
  const std::string warn1 = " *** WARNING *** MORE THAN TEN LINES ARE INSIDE QUOTES.";
  const std::string warn2 = std::string(17, ' ') + "A QUOTE MAY BE MISSING.";
  std::string text = "TR='abc\n/END\n";
  for (int i = 0; i < 30; ++i) text += "more\n";
  ModelRun r(text);
  vt::readin();
  EXPECT_TRUE(vt::ltest(vt::echofl.INQUOT));
  vt::readin();  // a header inside quotes is statement text
  EXPECT_EQ(vt::nlist1.ISECT, 0);
  EXPECT_EQ(stmt(), "/END");
  for (int i = 0; i < 9; ++i) vt::readin();
  EXPECT_EQ(vt::echofl.NQLINE, 0);  // the 11th line warned
  for (int i = 0; i < 11; ++i) vt::readin();
  const std::string t = r.text();
  EXPECT_EQ(count_of(t, warn1), 2);
  EXPECT_TRUE(has(t, warn1 + "\n" + warn2 + "\n"));
  // Built after r.text() has closed the units, since both runs use the same unit numbers and the
  // same global state.
  ModelRun r2("A='x\n");
  vt::readin();
  vt::readin();  // the end of the file closes the quote
  EXPECT_FALSE(vt::ltest(vt::echofl.INQUOT));
  EXPECT_EQ(vt::echofl.NQLINE, 0);
  r2.lines();
}

// A carriage return and a line feed are passed over like blanks, but a tab counts as a character.
// The second argument limits the search, so "abcdef" with 3 gives 3; an all-blank text gives 0.
TEST(Nblank, LastCharacterThatIsNotBlankOrLineEnd) {
  EXPECT_EQ(vt::nblank("ab  ", 4), 2);
  EXPECT_EQ(vt::nblank("    ", 4), 0);
  EXPECT_EQ(vt::nblank("a\r\n", 3), 1);
  EXPECT_EQ(vt::nblank("\t ", 2), 1);
  EXPECT_EQ(vt::nblank("abcdef", 3), 3);
}

// ------------------------------------------------------------ first pass

// Runs the first pass over a model file with a statement store of `words` words.
struct Pass : ModelRun {
  // Backing store for st, which holds a raw pointer into it. The vector must not be resized after
  // construction, or st would point to released memory.
  std::vector<int32_t> words;
  vt::StmtStore st;
  explicit Pass(const std::string& text, int32_t nwords = 20000) : ModelRun(text), words(nwords, 0) {
    st = vt::StmtStore{words.data(), nwords};
  }
  void run() {
    // Replaces just a zero, so a group count set by the test before run() reaches the pass.
    vt::pspe.NGRDEF = vt::pspe.NGRDEF == 0 ? 1 : vt::pspe.NGRDEF;
    vt::prirt(words.data(), static_cast<int32_t>(words.size()), vt::CGSIZE);
  }
  // from is a 1-based position in the command text; the characters are returned as stored, with
  // nothing between statements.
  std::string cg(int32_t from, int32_t n) { return std::string(&vt::CG(from), n); }
  // Splits a section's text by its stored lengths, since the statements lie end to end without
  // separators: with lengths 5, 5, 13 the third statement starts 10 characters in.
  std::vector<std::string> statements(int32_t slot) {
    auto sec = vt::section_of(st, slot);
    std::vector<std::string> v;
    const char* t = sec.text;
    for (int32_t i = 0; i < sec.nstmt; ++i) {
      v.emplace_back(t, sec.len[i]);
      t += sec.len[i];
    }
    return v;
  }
};

const std::string RECORDS = " RECORDS OF INPUT MODEL FILE WERE READ";
const std::string MISSING = " *** ERROR *** = OR ; IS MISSING IN PREVIOUS SECTION";

// A section's table entries are a count word followed by one length per statement, and its slot
// holds the text offset times 1000 plus the entry offset. SPECIFICATION has five statements of 33
// characters in all and six entries, so MODEL gets 33 * 1000 + 6. A statement may run over
// records, as DATA= and 'x.dat'; do, or T and E=2;.
TEST(FirstPass, StatementStoreOfASmallFile) {
  Pass p("/TITLE\nA title; with = signs\n/SPECIFICATION\nVA=5;CA=6;\nDATA=\n'x.dat';\n"
         "EX=1;T\nE=2;\n/MODEL\nX = 1 ;\n/END\nnever read\n");
  p.run();
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_EQ(p.st.slot(vt::SL_SPECIFICATION), 0);
  EXPECT_EQ(p.st.entry(1), 5);
  // The end pointer is exclusive: these are entries 2 to 6, the five lengths. Entry 7 is already
  // the count word of MODEL.
  EXPECT_EQ(std::vector<int32_t>(&p.st.entry(2), &p.st.entry(7)), (std::vector<int32_t>{5, 5, 13, 5, 5}));
  EXPECT_EQ(p.cg(1, 37), "VA=5;CA=6;DATA='x.dat';EX=1;TE=2;X=1;");
  EXPECT_EQ(p.st.slot(vt::SL_MODEL), 33 * 1000 + 6);
  EXPECT_EQ(p.statements(vt::SL_MODEL), (std::vector<std::string>{"X=1;"}));
  EXPECT_EQ(p.st.nchar(), 37);
  EXPECT_EQ(p.st.nentry(), 8);
  for (int32_t s : {1, 2, 3, 5, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17}) EXPECT_EQ(p.st.slot(s), -1) << s;
  EXPECT_EQ(p.st.slot(vt::SL_LABELS), 37 * 1000);  // the label pointer: no labels
  // Positions are 1-based, so with 37 characters stored the labels would start at 38.
  EXPECT_EQ(vt::pspe.LBLPOS, 38);
  EXPECT_EQ(vt::irtset.IMODPR, 1);
  EXPECT_EQ(vt::nlist1.NRECRD, 11);
  // TITLE, SPECIFICATION, MODEL and END were read.
  EXPECT_EQ(vt::sectns.WORDS(1), (1 << 0) + (1 << 1) + (1 << 6) + (1 << 26));
  EXPECT_TRUE(vt::gotsec(7, 1));
  EXPECT_TRUE(vt::gotsec(27, 0));
  EXPECT_FALSE(vt::gotsec(5, 1));
  const auto v = p.lines();
  const std::vector<std::string> tail{"", "", "       11" + RECORDS};
  EXPECT_EQ(std::vector<std::string>(v.end() - 3, v.end()), tail);
  EXPECT_EQ(std::vector<std::string>(v.begin() + 2, v.begin() + 6),
            (std::vector<std::string>{"", "", "    PROGRAM CONTROL INFORMATION", ""}));
}

TEST(FirstPass, MissingSemicolonAndSecondEqualSign) {
  {
    Pass p("/MODEL\nA=1\n/END\n");
    p.run();
    EXPECT_EQ(p.st.entry(1), 0);  // the unfinished statement is not counted
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_EQ(count_of(p.text(), MISSING), 1);
  }
  {
    // A second = is an error in MODEL but is accepted in CONSTRAINTS, where the statement is
    // stored whole; hence one error from two statements of the same form.
    Pass p("/MODEL\nA=1=2;\n/CONSTRAINTS\nB=1=2;\n/END\n");
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_EQ(vt::irtsta.ICONPR, 1);
    EXPECT_EQ(p.statements(vt::SL_CONSTRAINTS), (std::vector<std::string>{"B=1=2;"}));
    EXPECT_EQ(count_of(p.text(), MISSING), 1);  // only the MODEL statement
  }
}

// Repetition is a warning and leaves KILL at 0; the slot ends up describing the second copy, so
// A=1; can no longer be reached through it.
TEST(FirstPass, RepeatedSectionWarnsAndTheLastCopyIsUsed) {
  Pass p("/MODEL\nA=1;\n/MODEL\nB=2;C=3;\n/END\n");
  p.run();
  EXPECT_EQ(p.statements(vt::SL_MODEL), (std::vector<std::string>{"B=2;", "C=3;"}));
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_TRUE(has(p.text(),
                  " *** WARNING *** THE FOLLOWING SECTION APPEARS MORE THAN ONCE IN THIS GROUP\n" +
                      std::string(17, ' ') + "ONLY THE LAST SECTION IS USED: MODEL              \n"));
  Pass q("/MATRIX\n1 2\n/MATRIX\n3 4\n/END\n");  // a skipped section warns as well
  q.run();
  EXPECT_TRUE(has(q.text(), "ONLY THE LAST SECTION IS USED: MATRIX             \n"));
}

TEST(FirstPass, RefusedAndSkippedSections) {
  {
    // INTERACTION stops the pass at its header, so the closing count of records is not printed.
    Pass p("/SPEC\nA=1;\n/INTERACTION\nX;\n/END\n");
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_EQ(vt::nlist1.NRECRD, 3);  // reading stops at the header
    const std::string t = p.text();
    EXPECT_TRUE(has(t, "\n\n *** ERROR *** THIS SECTION IS NOT IMPLEMENTED YET.\n"));
    EXPECT_FALSE(has(t, RECORDS));
  }
  {
    // DEFINE raises an error too, but reading goes on and the MODEL section after it is stored as
    // usual.
    Pass p("/DEFINE\nX=1;\n/MODEL\nA=1;\n/END\n");
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_EQ(p.statements(vt::SL_MODEL), (std::vector<std::string>{"A=1;"}));
    const std::string t = p.text();
    EXPECT_TRUE(has(t, " *** ERROR *** THE DEFINE SECTION CANNOT BE INTERPRETED BECAUSE PARAMETER\n" +
                           std::string(17, ' ') + "NAMES FROM A PREVIOUS RUN ARE NOT AVAILABLE.\n"));
    EXPECT_TRUE(has(t, RECORDS));
  }
  {
    Pass p("/TITLE\nT=1;\n/MATRIX\n1 2\n/MEANS\n1 2\n/TRANSFORMATIONS\nV1=2;\n/KURTOSIS\n3;\n"
           "/STANDARD DEVIATIONS\nX=1;\n/END\n");
    p.run();
    // Four characters are exactly "X=1;": nothing from TITLE, MATRIX, MEANS, TRANSFORMATIONS or
    // KURTOSIS enters the command text.
    EXPECT_EQ(p.st.nchar(), 4);  // only the STATISTICS statement (STA) was stored
    EXPECT_EQ(p.statements(vt::SL_STATISTICS), (std::vector<std::string>{"X=1;"}));
    EXPECT_EQ(vt::pspe.MSDFLG, 1);
    EXPECT_EQ(vt::error.KILL, 0);
  }
}

TEST(FirstPass, WhatEndsTheReading) {
  {
    // A statement before any header is named as such, and the file is read on.
    Pass p("NI=5;\n/SPECIFICATION\nNV=6;\n");
    p.run();
    EXPECT_EQ(vt::nlist1.NRECRD, 3);
    EXPECT_TRUE(has(p.text(), " *** ERROR *** LINE 1 COMES BEFORE THE FIRST SECTION HEADER: A MODEL FILE STARTS WITH A "
                              "HEADER SUCH AS\n"))
        << p.text();
    EXPECT_TRUE(has(p.text(), "        3" + RECORDS));
    EXPECT_EQ(vt::error.KILL, 1);
  }
  {
    // An unknown header ends the reading at record 3, so the SPECIFICATION below it is never
    // stored, yet the count of records is still printed.
    Pass p("/MODEL\nA=1;\n/XYZ\n/SPECIFICATION\nNV=6;\n");  // an unknown header
    p.run();
    EXPECT_EQ(vt::nlist1.NRECRD, 3);
    EXPECT_EQ(p.st.slot(vt::SL_SPECIFICATION), -1);
    const std::string t = p.text();
    EXPECT_TRUE(has(t, INVALID));
    EXPECT_TRUE(has(t, "        3" + RECORDS));
  }
  {
    Pass p("");
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_TRUE(has(p.text(), " *** NOTE *** NO PROGRAM INPUT WAS FOUND, SO THE PROGRAM STOPPED.\n"));
  }
}

TEST(FirstPass, SimulationType) {
  // The XY=G; row gives type 1 under a keyword that is neither TYPE nor TRIALS, so the value
  // decides the type. With both keywords given, the J of TRIALS wins over GEN; a numeric value
  // leaves the type at 0.
  const struct {
    const char* stmts;
    int32_t type;
  } cases[] = {{"TYPE=BOOT;", 2}, {"TRIALS=J;", 3}, {"TYPE=GEN;TRIALS=J;", 3}, {"NR=5;", 0}, {"XY=G;", 1}};
  for (const auto& c : cases) {
    Pass p(std::string("/SIMULATION\n") + c.stmts + "\n/END\n");
    p.run();
    EXPECT_EQ(vt::simuli.POPULATION, c.type) << c.stmts;
    EXPECT_EQ(vt::simuli.ISIMPR, 1);
    // Called to close the units before the next Pass opens them again.
    p.lines();
  }
}

// The limit comes from the slot word, whose last three decimal digits hold the entry offset. 998
// statements and their count word put MODEL at offset 999, which still fits; one more statement
// makes it 1000, which would run into the text offset.
TEST(FirstPass, MoreThan999CommandsBeforeASection) {
  auto model = [](int n) {
    std::string t = "/LMTEST\n";
    for (int i = 0; i < n; ++i) t += "A=1;\n";
    return t + "/MODEL\nB=1;\n/END\n";
  };
  {
    Pass p(model(998));  // 999 entries used: still room for MODEL
    p.run();
    EXPECT_EQ(vt::error.KILL, 0);
    EXPECT_EQ(p.statements(vt::SL_MODEL), (std::vector<std::string>{"B=1;"}));
    p.lines();
  }
  {
    Pass p(model(999));
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    // The refused section keeps the -1 of a section that was not stored, so later code does not
    // find a half-written entry.
    EXPECT_EQ(p.st.slot(vt::SL_MODEL), -1);
    const std::vector<std::string> want{
        "",
        " *** ERROR *** IN GROUP  1 THERE ARE MORE THAN 999 COMMANDS",
        std::string(15, ' ') + " BEFORE THIS SECTION.  TO RUN THIS MODEL,",
        " 1. MOVE THE LARGEST SECTION (MOST SEMICOLONS) TO JUST BEFORE /END.",
        " 2. USE SHORTCUTS IN THE VARIANCE AND COVARIANCE SECTIONS.",
        " (E.G. V1 TO V20 = *;"};
    const auto v = p.lines();
    ASSERT_GE(v.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(v.end() - 6, v.end()), want);
  }
}

TEST(FirstPass, CommandStoreAndStatementTableOverflow) {
  {
    std::string t = "/SPECIFICATION\n";
    const std::string line = "A='" + std::string(75, 'x') + "';";  // 80 characters
    for (int i = 0; i < 2600; ++i) t += line + "\n";               // 208,000 characters
    Pass p(t + "/END\n");
    p.run();
    EXPECT_EQ(vt::error.KILL, 1);
    const auto v = p.lines();
    EXPECT_EQ(std::vector<std::string>(v.end() - 3, v.end()),
              (std::vector<std::string>{"", " *** ERROR *** YOUR MODEL FILE (PLUS GENERATED COMMANDS)",
                                        std::string(15, ' ') +
                                            "HAS MORE THAN 200000 CHARACTERS.  YOU MUST REDUCE ITS SIZE."}));
  }
  {
    // A statement table of 6 entries: the count word and five lengths.
    Pass p("/LMTEST\nA;B;C;D;E;F;G;\n/MODEL\nX;\n/END\n", 125);
    p.run();
    // The errors add up because the pass goes on after the first overflow. LMTEST keeps the five
    // statements that fitted and drops F; and G;.
    EXPECT_EQ(vt::error.KILL, 2);  // LMTEST overflowed, MODEL found no room
    EXPECT_EQ(p.statements(vt::SL_LMTEST), (std::vector<std::string>{"A;", "B;", "C;", "D;", "E;"}));
    EXPECT_EQ(p.st.slot(vt::SL_MODEL), -1);
    EXPECT_EQ(count_of(p.text(), " *** ERROR *** NOT ENOUGH MEMORY TO STORE veltrum INSTRUCTIONS."), 2);
  }
}

TEST(FirstPass, EquateRunSkipsTheSpecificationAndLabels) {
  Pass p("/EQUATE\nX=1;\n/END\n");
  p.run();
  EXPECT_EQ(vt::pequate.IEQUPR, 1);
  EXPECT_EQ(p.st.slot(vt::SL_EQUATE), 0);
  // Differs from an ordinary run without labels, where this slot holds a pointer to the end of the
  // text. LBLPOS is still set: four characters are stored, so it is 5.
  EXPECT_EQ(p.st.slot(vt::SL_LABELS), -1);
  EXPECT_EQ(vt::pspe.LBLPOS, 5);
  p.lines();
}

TEST(FirstPass, CodebookWhenOutputAndSimulationAreGiven) {
  Pass p("/OUTPUT\nWTEST;\n/SIMULATION\nTYPE=GEN;\n/END\n");
  // Has to be set between construction, which resets the run, and run(), so that the pass has a
  // request to cancel.
  vt::tecinf.IOUTWT = 1;  // what WTEST asks for
  p.run();
  EXPECT_EQ(vt::tecinf.IOUTPR, 1);
  EXPECT_EQ(vt::tecinf.IOUTCB, 1);
  EXPECT_EQ(vt::tecinf.IOUTWT, 0);
  const std::string t = p.text();
  const std::string note = "\n\n *** NOTE: BECAUSE CODEBOOK IS PRODUCED, WEIGHT MATRIX AND\n"
                           "           LMTEST AND WTEST RESULTS ARE NOT WRITTEN ONTO\n";
  const auto at = t.find(note);
  // Stops the test here, because the substr below would otherwise start from a position that was
  // not found.
  ASSERT_NE(at, std::string::npos) << t;
  // Then the OUTPUT data file name, 256 characters after 11 blanks.
  const std::string name = t.substr(at + note.size(), t.find('\n', at + note.size()) - at - note.size());
  EXPECT_EQ(name.size(), 267u);
  EXPECT_EQ(name.substr(0, 11), std::string(11, ' '));
}

TEST(FirstPass, MultilevelPrescanAndGroupCount) {
  {
    Pass p("/SPECIFICATION\nMULTILEVEL=ML;\n/MODEL\nX=1;\n/END\n");
    // A count other than 1 shows that MULTILEVEL=ML together with a MODEL section brings it back
    // to 1, with a note. In the next block the 1 comes from run() itself and no note is printed.
    vt::pspe.NGRDEF = 2;
    p.run();
    EXPECT_EQ(vt::mlevel.MLMODE, 2);
    EXPECT_EQ(vt::pspe.NGRDEF, 1);
    EXPECT_TRUE(has(p.text(), " *** NOTE *** WHEN MULTILEVEL = ML AND A MODEL SECTION IS USED,\n" +
                                  std::string(14, ' ') + "veltrum ASSUMES THAT THERE IS ONE GROUP.\n"));
  }
  {
    Pass p("/SPECIFICATION\nMU=ML;\n/END\n");  // no MODEL: one group is all that was read
    p.run();
    EXPECT_EQ(vt::mlevel.MLMODE, 2);
    EXPECT_EQ(vt::pspe.NGRDEF, 1);
    const std::string t = p.text();
    EXPECT_FALSE(has(t, "ASSUMES"));
    EXPECT_TRUE(has(t, "        3" + RECORDS));
  }
  {
    Pass p("/SPECIFICATION\nMULTI=MU;\n/END\n");
    p.run();
    EXPECT_EQ(vt::mlevel.MLMODE, 3);
    p.lines();
  }
}

TEST(FirstPass, DebugDumpOfTheStores) {
  Pass p("/SPECIFICATION\nVA=5;CA=6;\n/MODEL\nA=1;\n/END\n");
  vt::print.IDEBUG = 1;
  p.run();
  const auto v = p.lines();
  // The dump does not follow the file: the MODEL statement comes first, under WTE. The total is
  // the length of the stored text, 4 + 5 + 5 = 14.
  const std::vector<std::string> want{" WTE  NO OF LINES=   1", "       4  A=1;",
                                      " SPE  NO OF LINES=   2", "       5  VA=5;",
                                      "       5  CA=6;",         "",
                                      " TOTAL SPACES=    14 BYTES", ""};
  // The SPECIFICATION parser's own debug lines follow the dump; find the dump itself.
  auto at = std::find(v.begin(), v.end(), want.front());
  ASSERT_LE(std::distance(at, v.end()), static_cast<std::ptrdiff_t>(v.size()));
  // Guards the range at to at + 8 below; when the first line is not found the distance is 0 and
  // the test stops here.
  ASSERT_GE(std::distance(at, v.end()), 8);
  EXPECT_EQ(std::vector<std::string>(at, at + 8), want);
}

// Words are unpacked from the last to the first, 30 bits each, lowest bit first. Word 2 fills
// bits[0] to bits[29] and word 1 starts at bits[30], so its value 5 (binary 101) sets bits[30] and
// bits[32]. The length of 35 takes just five bits of word 1.
TEST(Tenbin, BitsOfTheStoredWords) {
  const int32_t words[2] = {0x5, (1 << 29) | 0x2};
  int32_t bits[35] = {};
  vt::tenbin(words, bits, 35, 2);
  EXPECT_EQ(bits[1], 1);   // bit 2 of word 2
  EXPECT_EQ(bits[29], 1);  // bit 30 of word 2
  EXPECT_EQ(bits[0] + bits[2], 0);
  EXPECT_EQ(bits[30], 1);  // then word 1 from its lowest bit
  EXPECT_EQ(bits[31], 0);
  EXPECT_EQ(bits[32], 1);
}

// ------------------------------------------------------------ run driver frame

TEST(SideFile, NamedAfterTheListing) {
  vt_test::TempDir d;
  // An ending of up to three characters after the last dot is replaced by .RJM; a longer one such
  // as .html is kept and .RJM is added. A dot in a directory name is no ending. Where the result
  // would be the listing or the model file itself, .RJM is added to that full name instead, as
  // x.RJM and m.RJM show.
  const struct {
    std::string listing, model, side;
  } cases[] = {
      {"run.out", "m.inp", "run.RJM"},       {"run.ab", "m.inp", "run.RJM"},
      {"results", "m.inp", "results.RJM"},   {"a.b.c", "m.inp", "a.b.RJM"},
      {"run.html", "m.inp", "run.html.RJM"}, {"run.lst2", "m.inp", "run.lst2.RJM"},
      {"x.RJM", "m.inp", "x.RJM.RJM"},       {"m.out", "m.RJM", "m.RJM.RJM"},
      {"d.x/o", "m.inp", "d.x/o.RJM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vt::rjmnam(d.file(c.listing), d.file(c.model)), d.file(c.side)) << c.listing;
  const std::string longname = d.file(std::string(150, 'n'));
  EXPECT_EQ(vt::rjmnam(longname, ""), longname + ".RJM");  // never cut
}

// The driver on a model file, with the listing named `out`.
struct Drive : ModelRun {
  explicit Drive(const std::string& text, const std::string& out = "run.out") : ModelRun(text) {
    // ModelRun has already opened run.out on the listing unit. The path has to be changed along
    // with the unit, because lines() reads back whatever listing names.
    listing = dir.file(out);
    vt::uopen(vt::listing_unit(), listing, vt::OpenStatus::Unknown);
  }
  void run(int32_t lenig = 1000000) {
    // A negative length is raised to 0 for the vector, since converted to size_t it would ask for
    // an enormous block; the driver still gets the length as given.
    std::vector<int32_t> ig(static_cast<std::size_t>(std::max(lenig, 0)), 0);
    vt::irt(ig, lenig, vt::CGSIZE);
  }
};

// The check comes before the model file is read: the listing holds the message and no echoed line.
// KILL stays 0, so it does not tell a caller that the run was refused.
TEST(Driver, MemoryBelowTheMinimum) {
  Drive d("/END\n");
  d.run(999999);
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_EQ(d.lines(), (std::vector<std::string>{"", " *** ERROR ***   999999 INTEGER WORDS OF MEMORY WERE ALLOCATED.",
                                                 "  1000000WORDS ARE NEEDED", " EXIT CODE =    0",
                                                 " RUN AGAIN WITH LEN=1000000 OR MORE ON THE COMMAND LINE (THE WORK "
                                                 "MEMORY IN 4-BYTE WORDS; LEN=20000000 SUITS MOST RUNS)."}));
  EXPECT_FALSE(vt_test::exists(d.dir.file("run.RJM")));
}

TEST(Driver, FirstPassErrorsEndTheRun) {
  Drive d("/MODEL\nA=1=2;\n/END\n");
  d.run();
  EXPECT_FALSE(vt::uopened(vt::nlist1.INUNIT));  // the model file is closed
  const auto v = d.lines();
  EXPECT_EQ(std::vector<std::string>(v.end() - 3, v.end()),
            (std::vector<std::string>{"", "", "PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"}));
  EXPECT_FALSE(vt_test::exists(d.dir.file("run.RJM")));  // deleted after the first pass
}

TEST(Driver, MinimumMemoryRunsTheFirstPassWithoutErrorExit) {
  Drive d("/MODEL\nWE=1;\n/END\n");
  // Exactly the minimum is accepted; the previous size, 999999, is refused.
  d.run(1000000);
  const std::string t = d.text();
  EXPECT_FALSE(has(t, "INTEGER WORDS OF MEMORY"));
  EXPECT_TRUE(has(t, "        3" + RECORDS));
  // The passes find no error; the data stage then finds no item to analyse.
  EXPECT_EQ(count_of(t, "*** ERROR"), 1) << t;
  EXPECT_TRUE(has(t, " *** ERROR *** THERE ARE NO ITEMS: THE DATA HAVE NO VARIABLES")) << t;
}

TEST(Driver, SideFileKeptOnRequestAndNeverTheListing) {
  {
    Drive d("/MODEL\nWE=1;\n/END\n");
    // Set after construction because reset_run comes first there, and before run(), which decides
    // whether the side file is kept.
    vt::rjmwrt.KEEPSF = vt::LTRUE;
    d.run();
    // Closed before slurp so that the whole text is in the file when it is read.
    vt::uclose(vt::html.ISIDUN);
    d.lines();
    const auto v = lines_of(slurp(d.dir.file("run.RJM")));
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0], ">RJM START");
    EXPECT_EQ(v[1], "C80            2       1");
    EXPECT_EQ(v[4], ">PROGRAM CONTROL INFORMATION");
    EXPECT_EQ(v[5], "C80           -1       1");
    EXPECT_EQ(v[6], vt::fstr<80>("/MODEL").str());
    EXPECT_EQ(v[8], vt::fstr<80>("/END").str());
  }
  {
    Drive d("/MODEL\nWE=1;\n/END\n", "x.RJM");
    d.run();
    // Needed for its closing of the listing unit before the file is read directly below. Here the
    // listing has the side file's own ending, and it must survive the removal of the side file.
    const auto v = d.lines();
    EXPECT_TRUE(has(slurp(d.dir.file("x.RJM")), "PROGRAM CONTROL INFORMATION"));
    EXPECT_FALSE(vt_test::exists(d.dir.file("x.RJM.RJM")));
  }
}

}  // namespace
