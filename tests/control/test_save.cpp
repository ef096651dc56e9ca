// The SAVE section.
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

// Both strings belong to one message, and the tests compare the whole vector, so wording, leading
// blanks and line order all count.
const Lines NO_FILE{"          ERROR: FOR GROUP  1 NO SAVE FILE NAME WAS GIVEN,",
                    "                 OR THE NAME BEGINS WITH A BLANK."};
const std::string NO_EQUAL = "          ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"";
const std::string BAD_KEY = "          ERROR: INVALID KEYWORD FOUND, CHECK THE FIRST THREE CHARACTERS";
const std::string BAD_DEC =
    "          ERROR: NUMBER OF DECIMAL PLACES MUST BE AT LEAST 3 AND AT MOST 8.";

// A SAVE section parsed with the listing in the folder runs/.
// A file named and CONTENT= left at NO: a note, no error.
const Lines NOTHING_ASKED{"", " *** NOTE *** THE SAVE SECTION NAMES a BUT ITS CONTENT= ASKS FOR NOTHING (NO IS THE",
                          "               DEFAULT): THE FILE IS NOT WRITTEN. CONTENT=PARAMETERS; SAVES THE ESTIMATES."};

// Parses in its constructor, so the results can be checked as soon as a Save exists. They sit in
// the vt globals, not in the object: check them before building another Save, whose parse writes
// the same fields.
struct Save : SectionRun {
  explicit Save(const std::string& lines)
      : SectionRun("/SAVE\n" + lines + "\n/END\n", "runs/run.out") {
    parse(vt::savsyn);
  }
  // Ends in a slash, so a test can append the bare file name to get the full expected path.
  std::string folder() const { return dir.path() + "/runs/"; }
};

std::string saved_name() { return vt::savchr.SAVFIL(1).trim(); }

TEST(Save, FileNameContentAndType) {
  // CONTENT counts NO, RAW, PARA, HESS from 0, so PA must leave 2 in ISAVE; TYPE=TEXT leaves 1 in
  // ISVTYP.
  Save s("FILE='pars.txt'; CONTENT=PA; TYPE=TEXT;");
  EXPECT_EQ(vt::savflg.ISAVE, 2);
  EXPECT_EQ(vt::savflg.ISVTYP, 1);
  EXPECT_EQ(saved_name(), s.folder() + "pars.txt");
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_TRUE(s.messages().empty());
}

TEST(Save, WhereTheFileNameLeads) {
  // Only a name without a slash is placed in the listing's folder. 'sub/p.txt' is relative but has
  // a slash, so it is stored just as written.
  const struct {
    const char* line;
    const char* name;   // as written into SAVFIL(1)
    bool in_listing_folder;
  } cases[] = {
      {"FILE='/abs/p.txt';", "/abs/p.txt", false},
      {"FILE='sub/p.txt';", "sub/p.txt", false},
      {"FILE=pars.txt;", "PARS.TXT", true},  // upper case outside quotes
      {"FILE=pars.txt;CONTENT=RA;", "PARS.TXT", true},
      {"FI='My Pars.txt';CO=HE;", "My Pars.txt", true},
  };
  for (const auto& c : cases) {
    Save s(c.line);
    EXPECT_EQ(saved_name(), (c.in_listing_folder ? s.folder() : std::string()) + c.name) << c.line;
    EXPECT_EQ(vt::error.KILL, 0) << c.line;
  }
  Save s("FILE=pars.txt;CONTENT=RA;");  // the next item is read, not taken into the name
  EXPECT_EQ(vt::savflg.ISAVE, 1);
}

// Without a usable name ISAVE must be 0 even when CONTENT asked for parameters, which alone would
// give 2. The empty quoted name counts as no name, and KILL is raised each time.
TEST(Save, NothingIsSavedWithoutAFileName) {
  for (const char* line : {"CONTENT=PARAMETERS;", "TY=PV;", "FILE='';CO=PA;"}) {
    Save s(line);
    EXPECT_EQ(vt::savflg.ISAVE, 0) << line;
    EXPECT_EQ(vt::error.KILL, 1) << line;
    EXPECT_EQ(s.messages(), NO_FILE) << line;
    EXPECT_TRUE(vt::savchr.SAVFIL(1).is_blank()) << line;
  }
}

TEST(Save, DecimalsDelimiterAndOtherWords) {
  // In these rows 5 is what ISVDEC holds when no valid DECIMALS was read. The values 9 and 2 lie
  // just outside 3 to 8, so they are refused and 5 stays. DEX fails although DELTA and DECIMALS
  // share its first two letters, so the third letter decides. Rows with an error expect that
  // message alone, without the note about CONTENT.
  const struct {
    const char* line;
    Lines messages;
    int32_t dec;
  } cases[] = {
      {"FI='a';DECIMALS=9;", {BAD_DEC}, 5},
      {"FI='a';DECIMALS=2;", {BAD_DEC}, 5},
      {"FI='a';DECIMALS=7;", NOTHING_ASKED, 7},
      {"FI='a';DELTA=1;", NOTHING_ASKED, 5},
      {"FI='a';DEX=1;", {BAD_KEY}, 5},
      {"FI='a';XY=1;", {BAD_KEY}, 5},
      {"FI='a';CO;", {NO_EQUAL}, 5},
  };
  for (const auto& c : cases) {
    Save s(c.line);
    EXPECT_EQ(s.messages(), c.messages) << c.line;
    EXPECT_EQ(vt::savflg.ISVDEC, c.dec) << c.line;
    // The note by itself must not stop the run: KILL is 0 for it and 1 for the error messages.
    EXPECT_EQ(vt::error.KILL, c.messages.empty() || c.messages == NOTHING_ASKED ? 0 : 1) << c.line;
  }
  Save s("FI='a';DEL=CO;LA=NO;VA=AL;MI='#';PA=YES;IM=NO;FS=RE;");
  EXPECT_EQ(vt::savflg.ISVDLM, 2);
  EXPECT_EQ(vt::savflg.ISVLAB, 0);
  EXPECT_EQ(vt::savflg.ISVVPL, 32767);
  EXPECT_EQ(vt::savchr.SAVMRK, '#');
  EXPECT_EQ(vt::savflg.ISVPAR, vt::LTRUE);
  EXPECT_EQ(vt::savflg.ISVIMP, 0);
  EXPECT_EQ(vt::savflg.ISVFSC, 2);
  EXPECT_EQ(vt::error.KILL, 0);
  // ISVVPL ends as 1 here, not as the 12 given with VA.
  Save v("FI='a';VA=12;SA=CO;");
  EXPECT_EQ(vt::savflg.ISVVPL, 1);
}

TEST(Save, ConvertAndFactorScoreNotes) {
  // FS=CO ends with the same 1 that stands for GLS scores, and the note tells the user of the
  // change. KILL is not part of this check.
  Save s("CONVERT='abc';FI='p';FS=CO;");
  EXPECT_EQ(vt::savchr.SAVCNV.trim(), "abc");
  EXPECT_EQ(vt::savflg.ISVFSC, 1);
  EXPECT_EQ(s.messages(), (Lines{"<SAVSYN> CONVERT KEYWORD",
                                 " *** NOTE *** PRINCIPAL COMPONENT FACTOR SCORES CANNOT BE SAVED.",
                                 "               GLS SCORES WILL BE SAVED INSTEAD."}));
}

TEST(Save, SeTextRunsOverLines) {
  {
    // The count goes into ISVFSC, the field that FS= also sets. FI= comes after the text to prove
    // that reading resumes right behind the ';'.
    Save s("SE='A B'\nC D;FI='x';");  // the ';' ends it on the second line
    EXPECT_EQ(vt::savflg.ISVFSC, 6);  // two quotes, A, B, C and D; blanks not counted
    EXPECT_EQ(saved_name(), s.folder() + "x");
    EXPECT_EQ(vt::error.KILL, 0);
  }
  {
    // No ';' closes the text here, so /END must still be recognised as a section line instead of
    // being swallowed, and the name read earlier must survive.
    Save s("FI='x';SE=ABC");  // the section ends first
    EXPECT_EQ(vt::nlist1.ISECT, vt::S_END);
    EXPECT_EQ(saved_name(), s.folder() + "x");
  }
}

TEST(Save, DebugEcho) {
  // Uses SectionRun directly because IDEBUG has to be set before the parse, and Save would already
  // have parsed in its constructor.
  SectionRun r("/SAVE\nFI='p';CO=HE;TY=TE;CONV='xy';\n/END\n");
  vt::print.IDEBUG = 1;
  r.parse(vt::savsyn);
  // The echo runs CONVERT, TYPE, CONTENT, whatever the order in the statement. The CONVERT value
  // is printed at its full width of 32: two letters and 30 blanks.
  EXPECT_EQ(r.messages(), (Lines{"<SAVSYN> CONVERT KEYWORD", "<SAVSYN>CONVERT=xy" + std::string(30, ' '),
                                 "<SAVSYN>TYPE (TEXT,PVB)= 1", "<SAVSYN>CONTENT (NO,RAW,PARA,HESS)= 3"}));
}

}  // namespace
