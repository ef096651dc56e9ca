// The OUTPUT and PRINT sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/sections.h"
#include "core/records.h"
#include "section_run.h"

namespace {

using vt_test::SectionRun;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- OUTPUT

const Lines UNDEFINED{" *** ERROR *** UNDEFINED KEYWORD FOUND",
                      "                CONSULT YOUR MANUAL FOR CORRECT KEYWORD"};
const std::string NOT_ENDED = " *** WARNING *** KEYWORD MAY NOT BE ENDED WITH A \";\"";

// Parses the section while it is being constructed, so the records already hold the outcome when a
// test reads them. The case loops expect exact flag lists, which works only because a new Output
// starts from cleared records.
struct Output : SectionRun {
  explicit Output(const std::string& lines) : SectionRun("/OUTPUT\n" + lines + "\n/END\n") {
    parse(vt::infsyn);
  }
};

// The 16 flags in the order of their keyword table (SE shares ST's flag).
std::vector<int32_t> flags() {
  const auto& t = vt::tecinf;
  // Position counts here: element i - 1 of this list is the flag that only() calls i, so CB is 14
  // and LI is 16. A flag moved in one place must move in the other.
  return {t.IOUTPA, t.IOUTST, t.IOUTGR, t.IOUTCO, t.IOUTSI, t.IOUTIN, t.IOUTDE, t.IOUTWE,
          t.IOUTWT, t.IOUTLM, t.IOUTSS, t.IOUTRS, t.IOUTFM, t.IOUTCB, t.IOUTUN, t.IOUTLI};
}
// Takes flag numbers counted from 1: only({1, 14}) sets v[0] and v[13], and an empty list gives
// sixteen zeros. A number outside 1 to 16 would write outside the vector.
std::vector<int32_t> only(std::initializer_list<int> on) {
  std::vector<int32_t> v(16, 0);
  for (int i : on) v[i - 1] = 1;
  return v;
}

// CODEBOOK and CORRELATION share their first two letters yet set different flags, 14 and 4. ALL
// turns on flags 1 to 12 and leaves FM, CB, UN and LI off.
TEST(Output, FlagKeywords) {
  const struct {
    const char* line;
    std::vector<int32_t> flags;  // PA ST GR CO SI IN DE WE WT LM SS RS FM CB UN LI
  } cases[] = {
      {"PARAMETERS; STANDARD;", only({1, 2})},
      {"SE;", only({2})},
      {"CODEBOOK;", only({14})},
      {"CORRELATION;", only({4})},
      {"ALL;", only({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"PA,ST;", only({1})},  // only ';' ends a keyword
      {"FM;UN;LI;GR;SI;IN;DE;WE;WT;LM;SS;RS;", only({3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16})},
  };
  for (const auto& c : cases) {
    Output o(c.line);
    EXPECT_EQ(flags(), c.flags) << c.line;
    EXPECT_EQ(vt::error.KILL, 0) << c.line;
    EXPECT_TRUE(o.messages().empty()) << c.line;
  }
  // Flags stay set from an earlier section; only LI is cleared at the start.
  SectionRun r("/OUTPUT\nPA;LI;\n/TITLE\nt\n/OUTPUT\nST;\n/END\n");
  // The order matters: the first parse sets PA and LI, skip() gets past the TITLE section, and the
  // second parse adds ST. PA survives from the first section while LI does not, hence 1 and 2.
  r.parse(vt::infsyn);
  vt::skip();
  r.again(vt::infsyn);
  EXPECT_EQ(flags(), only({1, 2}));
}

// A quoted name keeps its case and an unquoted one is folded to upper case. A missing or empty
// name gives ZULOUT.DAT.
TEST(Output, DataFileName) {
  const struct {
    const char* line;
    const char* name;
    std::vector<int32_t> flags;
  } cases[] = {
      {"DATA='res.dat';", "res.dat", only({})},
      {"DATA=res.dat;", "RES.DAT", only({})},
      {"PA;", "ZULOUT.DAT", only({1})},
      {"DATA='res.dat';PA;", "res.dat", only({1})},
      {"DATA='';", "ZULOUT.DAT", only({})},
  };
  for (const auto& c : cases) {
    Output o(c.line);
    EXPECT_EQ(vt::cspe.OUTDAT.trim(), c.name) << c.line;
    EXPECT_EQ(flags(), c.flags) << c.line;
    // The name sits in a field of 256 characters whatever its length, which is why the comparison
    // above trims it.
    EXPECT_EQ(vt::cspe.OUTDAT.str().size(), 256u);
  }
}

TEST(Output, UndefinedKeywordsAndUnendedOnes) {
  {
    Output o("PA=YES;");  // YES is read as the next keyword, and the hint names the value
    // PA takes effect before the value is met, so its flag stays set even though the section ends
    // in an error.
    EXPECT_EQ(vt::tecinf.IOUTPA, 1);
    EXPECT_EQ(vt::error.KILL, 1);
    Lines with_value = UNDEFINED;
    with_value.push_back("                THE KEYWORDS OF THIS SECTION TAKE NO VALUE: WRITE PA; ALONE.");
    EXPECT_EQ(o.messages(), with_value);
  }
  {
    Output o("ST;\nPA");  // the last item of a line without ';'
    EXPECT_EQ(vt::tecinf.IOUTPA, 0);
    EXPECT_EQ(vt::tecinf.IOUTST, 1);
    EXPECT_EQ(vt::error.KILL, 0);
    EXPECT_EQ(o.messages(), Lines{NOT_ENDED});
  }
}

// ---------------------------------------------------------------- PRINT

const std::string NO_EQUAL = "          ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"";
const std::string BAD_KEY = "          ERROR: INVALID KEYWORD FOUND, CHECK THE FIRST THREE CHARACTERS";

// Works as Output does, with the PRINT parser; a body of one line makes a deck of three lines.
struct Print : SectionRun {
  explicit Print(const std::string& lines) : SectionRun("/PRINT\n" + lines + "\n/END\n") {
    parse(vt::prtout);
  }
};

TEST(Print, KeywordsAndValues) {
  {
    Print p("CL=YES;FA=YES;WT=YES;NP=77;DE=3.5;LE=1;");
    EXPECT_EQ(vt::irtsta.STACO, 1);
    EXPECT_EQ(vt::irtsta.STAFA, 1);
    EXPECT_EQ(vt::modmod.IRWLD, 1);
    EXPECT_EQ(vt::irtspe.ISEED, 77);
    EXPECT_EQ(vt::irtspe.QBOUND, 3.5);
    EXPECT_EQ(vt::print.IDEBUG, 1);
    EXPECT_EQ(vt::error.KILL, 0);
    EXPECT_TRUE(p.messages().empty());
  }
  // WP gives 1 for YES and 2 for NO or an unknown value such as XX; 0 means it was not given. An
  // unknown value for QU does not clear the 1 set before it.
  const struct {
    const char* line;
    int32_t iquint, jwdiff;
  } cases[] = {{"QU=YES;", 1, 0}, {"QU=NO;", 0, 0}, {"WP=NO;", 0, 2},
               {"WP=XX;", 0, 2},  {"WP=YES;", 0, 1}, {"QU=YES;QU=MAYBE;", 1, 0}};
  for (const auto& c : cases) {
    Print p(c.line);
    EXPECT_EQ(vt::irtsta.IQUINT, c.iquint) << c.line;
    EXPECT_EQ(vt::wald2.JWDIFF, c.jwdiff) << c.line;
  }
}

TEST(Print, QuadratureBoundMustBePositive) {
  for (const char* line : {"DE=-4;", "DE=0;", "DE=-0.5;"}) {
    Print p(line);
    EXPECT_GE(vt::irtspe.QBOUND, 0.0) << line;  // the refused bound is not taken
    EXPECT_EQ(vt::error.KILL, 1) << line;
    // Must be an ASSERT, since the next check indexes the first message.
    ASSERT_EQ(p.messages().size(), 1u) << line;
    EXPECT_NE(p.messages()[0].find(" *** ERROR *** THE QUADRATURE BOUND DE= MUST BE POSITIVE"), std::string::npos)
        << p.messages()[0];
  }
}

TEST(Print, SectionStartResets) {
  SectionRun r("/PRINT\n\n/END\n");
  // These values are set after construction and before the parse, so a changed value can only come
  // from the parser's own start.
  vt::print.JPROUT = 1;
  vt::print.JDIGIT = 6;
  vt::irtsta.IQUINT = 1;
  vt::print.IDEBUG = 4;
  vt::irtspe.ISEED = 9;
  vt::rjmwrt.KEEPSF = vt::LTRUE;
  r.parse(vt::prtout);
  EXPECT_EQ(vt::print.JPROUT, 0);  // 124 columns
  EXPECT_EQ(vt::print.JDIGIT, 3);
  EXPECT_EQ(vt::irtsta.IQUINT, 0);
  EXPECT_EQ(vt::rjmwrt.KEEPSF, vt::LFALSE);
  EXPECT_EQ(vt::print.IDEBUG, 4);  // not reset
  EXPECT_EQ(vt::irtspe.ISEED, 9);
}

TEST(Print, KeepSideFile) {
  {
    Print p("RJ;");
    EXPECT_EQ(vt::rjmwrt.KEEPSF, vt::LTRUE);
    EXPECT_EQ(vt::error.KILL, 0);
    EXPECT_TRUE(p.messages().empty());
  }
  {
    Print p("RJ=YES;");  // kept, and then YE is read as a keyword
    EXPECT_EQ(vt::rjmwrt.KEEPSF, vt::LTRUE);
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_EQ(p.messages(), Lines{NO_EQUAL});
  }
}

TEST(Print, ROutputFileOncePerRun) {
  SectionRun r("/PRINT\nRO='out.r';\n/TITLE\nt\n/PRINT\nRO='other.r';RO='x.r';\n/END\n");
  r.parse(vt::prtout);
  EXPECT_EQ(vt::misc.IRTEST, 1);
  EXPECT_EQ(vt::rreport.RFILE.trim(), "out.r");
  EXPECT_TRUE(r.messages().empty());
  vt::skip();
  r.again(vt::prtout);
  EXPECT_EQ(vt::rreport.RFILE.trim(), "out.r");
  // The parentheses build two equal lines, one for each RO refused in the second section.
  const Lines note(2, " *** NOTE *** THE RETEST OPTION IS ALREADY ACTIVE.");
  EXPECT_EQ(r.messages(), note);
  EXPECT_EQ(vt::error.KILL, 0);

  Print p("ROLL=YES;");  // RO with third letter L: no file
  EXPECT_EQ(vt::misc.IRTEST, 0);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(Print, ErrorsAndTheirMessages) {
  const struct {
    const char* line;
    Lines messages;
  } cases[] = {
      {"D=5;", {NO_EQUAL}},
      {"XX=YES;", {BAD_KEY, NO_EQUAL}},
      {"NP=0;", {"          0;", "               ERROR: A POSITIVE NUMBER WAS EXPECTED BUT NOT FOUND."}},
      {"LE=-1;",
       {"          -1;", "               ERROR: A NON-NEGATIVE NUMBER WAS EXPECTED BUT NOT FOUND."}},
  };
  for (const auto& c : cases) {
    Print p(c.line);
    EXPECT_EQ(p.messages(), c.messages) << c.line;
    EXPECT_EQ(vt::error.KILL, 1) << c.line;
  }
  Print p("XX=YES;");
  // The count includes the /END line, and messages add to it as input lines do.
  EXPECT_EQ(vt::nlist1.NLINES, 3 + 2);  // three lines read, two messages
}

TEST(Print, DebugEcho) {
  // Level 2 brings the echo, while LE=1 in KeywordsAndValues prints nothing. The echoed IRTEST= 1
  // comes from RO, JWDIFF= 2 from WP=NO, and JDIGIT= 3 from the reset at the section's start.
  Print p("LEVEL=2;WP=NO;RO='a.r';");
  EXPECT_EQ(vt::print.IDEBUG, 2);
  EXPECT_EQ(p.messages(), (Lines{" JPARA= 0 JPROUT= 0 JPRCOV= 0 JPRCOR= 0",
                                 " JDIGIT= 3 JEFFCT= 0 IRTEST= 1 IRLM= 0", " IRWLD= 0 JWDIFF= 2"}));
}

}  // namespace
