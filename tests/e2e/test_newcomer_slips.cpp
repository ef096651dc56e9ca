// Slips of a first model file, each named with its fix: standard errors asked
// for in the wrong section, a label given to two variables, a grouping variable the USE list leaves out, an
// item label that names no variable, a SAVE section that asks for nothing, a
// count of variables one short of the fields, answers of a nine-point scale
// read as the excluded codes 8 and 9, a data file saved with a byte-order
// mark, and a data path with a folder run from another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Both meanings of find are used below: a result equal to NONE proves that a message is absent
// from a listing, a result different from NONE that it is present.
const auto NONE = std::string::npos;

// Returns the whole text of a file in the source tree's examples folder, so that a case can alter
// the text before writing it to its own temporary folder.
std::string example(const std::string& name) { return vt_test::slurp(vt_test::source_path("examples/" + name)); }

// Each argument is pasted in as it stands, so it must end with its own line break. As setup_lines
// comes right before /MODEL, it may also open a section of its own, as the /LABELS cases do; rest
// takes the sections after the model. Passing model_lines replaces the default whole, so PA=2P;
// has to be written again where it is wanted. The data name d.dat is the one expect_run writes.
std::string model(const std::string& setup_lines, const std::string& rest = "", const std::string& model_lines = "BINARY=ALL;\nPA=2P;\n") {
  return "/TITLE\nslips\n/SPECIFICATION\nDATA='d.dat';\n" + setup_lines + "/MODEL\n" + model_lines + "ESTIMATION=MML;\n" +
         rest + "/END\n";
}

// Cuts 45 characters from the start of the label: the label itself takes 26, leaving 19 for what
// is printed after it. Two runs are then compared as printed text, with no tolerance. A listing
// without the label gives an empty string, so a caller has to rule that out before it takes two
// equal results as agreement.
std::string m2ll(const std::string& listing) {
  const auto p = listing.find("-2 LOG LIKELIHOOD FUNCTION");
  return p == NONE ? std::string() : listing.substr(p, 45);
}

// Ten fields of one column each, to go with demo.dat. Cases that append a statement or a /LABELS
// section rely on the line break at its end.
const std::string DEMO_SETUP = "VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n";

// 400 answers to six items of a nine-point scale (1 to 9), higher for a case
// of a higher trait; 8 and 9 among them.
std::string nine_point() {
  std::string d;
  // A fixed seed and plain unsigned arithmetic, which wraps instead of overflowing, give the same
  // answers in each run, so the counts derived from them are stable.
  unsigned s = 2024;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    // The upper bits are taken because the low bits of such a generator repeat with short periods.
    // The result is 0 to 999.
    return static_cast<int>((s >> 16) % 1000);
  };
  for (int i = 0; i < 400; ++i) {
    // Drawn once per case and shared by its six answers, which is what makes the items go together
    // and gives the model a trait to estimate.
    const int level = next() % 7;  // 0..6
    // The answer is the level plus 0, 1 or 2, written as a digit from '1' up. Level 0 gives 1 to 3
    // and level 6 gives 7 to 9, so an 8 needs level 5 or 6 and a 9 needs level 6. The sum is at
    // most 6 + 2 = 8, so the min only guards the digit range should the draws be changed.
    for (int j = 0; j < 6; ++j) d += static_cast<char>('1' + std::min(8, level + next() % 3));
    d += "\n";
  }
  return d;
}

// Runs the model file inp on data (as d.dat) in dir and checks the run's
// status and the lines its listing must hold (has) and must not (hasnt).
void expect_run(vt_test::TempDir& dir, const std::string& inp, const std::string& data, int status,
                const std::vector<std::string>& has, const std::vector<std::string>& hasnt) {
  // Both files have to be in place before the run, which starts in this folder and finds them by
  // their bare names.
  vt_test::spit(dir.file("d.dat"), data);
  vt_test::spit(dir.file("m.inp"), inp);
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_EQ(r.status, status) << r.out;
  // These checks do not stop at the first failure, so one run reports each line that is missing,
  // with the listing printed after it.
  for (const auto& h : has) EXPECT_NE(listing.find(h), NONE) << h << "\n" << listing;
  for (const auto& h : hasnt) EXPECT_EQ(listing.find(h), NONE) << h << "\n" << listing;
}

}  // namespace

// Each slip, tried as a new user would: the run's status, the lines its
// listing must hold and those it must not, and whether a file was written.
TEST(NewcomerSlips, EachSlipIsNamedWithItsFix) {
  const std::string demo = example("demo.dat");
  const std::string twogroup = example("twogroup.dat");
  // The eleventh field is the grouping variable, ITEM11 by its default label. One case drops it
  // from USE= and another asks for it by the wrong name V11.
  const std::string twogroup_setup = "VARIABLES=11;\nCASES=1200;\nFORMAT=(11F1.0);\n";
  const std::string nine = nine_point(), nine_setup = "VARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n";
  // Counted from the generated answers, not written as a number, so the count expected in the note
  // follows nine_point() if its draws change.
  int eights_nines = 0;
  for (const char c : nine) eights_nines += c == '8' || c == '9' ? 1 : 0;
  // Several slips stand beside a near neighbour that is correct, whose hasnt holds the message of
  // the slip: SE=YES in MODEL is refused, SE=4711 there runs. This keeps a message from being
  // printed too freely. In this table, cases with a note or a warning still end with status 0,
  // refused ones with 2. The last row overwrites the first answer with 9, which keeps the record
  // length and makes exactly one response in one item excluded.
  const struct Case {
    const char* what;
    std::string inp, data;
    int status;
    std::vector<std::string> has, hasnt;
    std::string file;  // a file the run must not write
  } cases[] = {
      {"SE=YES in MODEL", model(DEMO_SETUP, "", "BINARY=ALL;\nPA=2P;\nSE=YES;\n"), demo, 2,
       {" *** ERROR *** SE= IN THE MODEL SECTION IS THE SEED OF THE SAMPLERS (A NUMBER). STANDARD ERRORS ARE\n"
        "               ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.\n"},
       {"SYNTAX ERROR IN THE LINE ABOVE"}, ""},
      {"a seed in MODEL is still a number", model(DEMO_SETUP, "", "BINARY=ALL;\nPA=2P;\nSE=4711;\n"), demo, 0,
       {"ESTIMATION CONVERGED"}, {"SEED OF THE SAMPLERS"}, ""},
      {"SE=YES in SPECIFICATION", model(DEMO_SETUP + "SE=YES;\n"), demo, 2,
       {"ERROR: INVALID STANDARD ERROR OPTION\n"
        "                      SE= HERE TAKES FI OR OB; STANDARD ERRORS ARE ASKED FOR BY SE=YES; IN TECHNICAL.\n"},
       {}, ""},
      {"SE=YES in SAVE", model(DEMO_SETUP, "/SAVE\nFILE='x.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\nSE=YES;\n"), demo, 0,
       {" *** NOTE *** SE= OF THE SAVE SECTION IS A FACTOR-SCORE REQUEST. STANDARD ERRORS ARE\n"
        "               ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.\n"},
       {}, ""},
      {"a value in OUTPUT", model(DEMO_SETUP, "/OUTPUT\nPARAMETERS;\nSE=YES;\n"), demo, 2,
       {" *** ERROR *** UNDEFINED KEYWORD FOUND\n                CONSULT YOUR MANUAL FOR CORRECT KEYWORD\n"
        "                THE KEYWORDS OF THIS SECTION TAKE NO VALUE: WRITE SE; ALONE.\n"},
       {}, ""},
      {"a grouping variable left out of USE", model(twogroup_setup + "USE=ITEM1-ITEM10;\nGROUP=ITEM11;\n"), twogroup, 2,
       {" *** ERROR *** GROUP=ITEM11 NAMES A VARIABLE THAT USE= LEAVES OUT: A GROUPING VARIABLE MUST BE\n"
        "               IN THE USE LIST TOO (IT IS THEN NO ITEM). ADD ITEM11 TO USE=.\n"},
       {"NO VARIABLE HAS THIS LABEL"}, ""},
      {"a grouping variable of no label", model(twogroup_setup + "GROUP=V11;\n"), twogroup, 2,
       {" *** ERROR *** GROUP=V11 NAMES NO VARIABLE: NO VARIABLE HAS THIS LABEL.\n"}, {"USE= LEAVES OUT"}, ""},
      {"items named by column", model(DEMO_SETUP, "", "BINARY=V1-V10;\nPA=2P;\n"), demo, 2,
       {"          NO ITEM HAS THE LABEL V1: AN ITEM IS NAMED BY ITS LABEL (ITEM1, ITEM2, ... OR THE LABELS\n"
        "          SECTION'S), WITHOUT BLANKS, AND MUST BE A VARIABLE THAT USE= SELECTS.\n"},
       {}, ""},
      {"a quoted label with a blank", model(DEMO_SETUP + "/LABELS\nV1='q 1';\n", "", "BINARY=Q1,ITEM2-ITEM10;\nPA=2P;\n"),
       demo, 2, {"NO ITEM HAS THE LABEL Q1: AN ITEM IS NAMED BY ITS LABEL"}, {}, ""},
      {"a label given twice", model(DEMO_SETUP + "/LABELS\nV1=A; V2=A;\n", "", "BINARY=A,ITEM3-ITEM10;\nPA=2P;\n"), demo, 0,
       {" *** WARNING *** V2=A REPEATS THE LABEL OF V1: A STATEMENT THAT NAMES A TAKES V1 ALONE.\n"
        "                 GIVE EACH VARIABLE A LABEL OF ITS OWN.\n"},
       {}, ""},
      {"labels of their own", model(DEMO_SETUP + "/LABELS\nV1=A; V2=B;\n", "", "BINARY=A,B,ITEM3-ITEM10;\nPA=2P;\n"), demo,
       0, {"ESTIMATION CONVERGED"}, {"REPEATS THE LABEL"}, ""},
      {"SAVE without CONTENT", model(DEMO_SETUP, "/SAVE\nFILE='x.par';\n"), demo, 0,
       {"\n *** NOTE *** THE SAVE SECTION NAMES ", "x.par BUT ITS CONTENT= ASKS FOR NOTHING (NO IS THE\n"
        "               DEFAULT): THE FILE IS NOT WRITTEN. CONTENT=PARAMETERS; SAVES THE ESTIMATES.\n"},
       {}, "x.par"},
      {"SAVE with CONTENT", model(DEMO_SETUP, "/SAVE\nFILE='x.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"), demo, 0,
       {}, {"ASKS FOR NOTHING"}, ""},
      {"VARIABLES one short of the fields", model("VARIABLES=9;\nCASES=500;\nFORMAT=(10F1.0);\n"), demo, 0,
       {"\n *** NOTE *** FORMAT=(10F1.0) HAS 10 FIELDS; VARIABLES=9 READS THE FIRST 9 OF THEM,\n"
        "              THE REST OF EACH RECORD IS NOT READ.\n"},
       {}, ""},
      {"VARIABLES as many as the fields", model(DEMO_SETUP), demo, 0, {}, {"READS THE FIRST"}, ""},
      {"a nine-point scale", model(nine_setup, "", "GRADED=ALL;\n"), nine, 0,
       {"\n *** NOTE *** " + std::to_string(eights_nines) +
        " RESPONSES IN 6 ITEMS HOLD AN EXCLUDED CODE, 9 (OMIT=) OR 8 (RE=), AND ARE READ AS MISSING.\n"
        "              ITEM1 ANSWERS 1 TO 7 AND HOLDS 8: IF 8 AND 9 ARE ANSWERS OF THE SCALE, SET OMIT= AND\n"
        "              RE= TO CODES THE DATA DO NOT USE (OMIT=99; RE=98;).\n"},
       {}, ""},
      {"a nine-point scale with other excluded codes", model(nine_setup + "OMIT=99;\nRE=98;\n", "", "GRADED=ALL;\n"),
       nine, 0, {"ESTIMATION CONVERGED"}, {"EXCLUDED CODE"}, ""},
      {"binary items of a nine-point scale", model(nine_setup), nine, 2,
       {" *** ERROR *** ITEM   1 ITEM1      IS A BINARY ITEM BUT HAS",
        "               A BINARY ITEM TAKES TWO CODES: NAME ITEMS OF MORE CODES IN GRADED=, GP=, RS= OR NR=.\n"},
       {}, ""},
      {"9 as the missing code of binary items", model(DEMO_SETUP), "9" + demo.substr(1), 0,
       {" *** NOTE *** 1 RESPONSE IN 1 ITEM HOLDS AN EXCLUDED CODE, 9 (OMIT=) OR 8 (RE=), AND IS READ AS MISSING.\n"},
       {"ANSWERS OF THE SCALE"}, ""},
  };
  // A new folder for each case keeps a file saved by one case, such as x.par, from being found by
  // the next. The trace adds the name of the case to failures reported inside expect_run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    expect_run(dir, c.inp, c.data, c.status, c.has, c.hasnt);
    // An empty name means that the case makes no such check. The test comes after the run, since
    // before it the file would be absent in any event.
    if (!c.file.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.file)));
    }
  }
}

// A data file saved with a UTF-8 byte-order mark (a spreadsheet's export) is
// read as the same file without it, in one record a case and in two.
TEST(NewcomerSlips, ByteOrderMarkOfADataFileIsNoData) {
  const std::string demo = example("demo.dat");
  std::string two_records;  // each case over two lines of five answers
  for (const auto& l : vt_test::lines_of(demo)) {
    // A record such as 0101101100 becomes 01011 and 01100 on two lines. The length test skips an
    // empty or short line, for which the second substr could throw.
    if (l.size() >= 10) two_records += l.substr(0, 5) + "\n" + l.substr(5, 5) + "\n";
  }
  const struct {
    const char* what;
    std::string setup_lines, data;
  } cases[] = {
      {"one record a case", DEMO_SETUP, demo},
      {"two records a case", "VARIABLES=10;\nCASES=500;\nFORMAT=(5F1.0/5F1.0);\n", two_records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Index 0 holds the result without the mark and index 1 the result with it.
    std::string runs[2];
    for (int marked = 0; marked < 2; ++marked) {
      vt_test::TempDir dir;
      // The mark is three bytes in front of the first record. Taken as data, they would shift the
      // one-column fields of the first case by three columns.
      vt_test::spit(dir.file("d.dat"), (marked ? "\xEF\xBB\xBF" : "") + c.data);
      vt_test::spit(dir.file("m.inp"), model(c.setup_lines));
      const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
      const std::string listing = vt_test::slurp(dir.file("m.out"));
      EXPECT_EQ(r.status, 0) << r.out;
      // Looked for apart from the status, so that a complaint about the first record is caught
      // even in a run that ends normally.
      EXPECT_EQ(listing.find("DO NOT HOLD A NUMBER"), NONE) << listing;
      runs[marked] = m2ll(listing);
    }
    // Without this check, two listings that both lack the likelihood would give two empty strings
    // and pass the comparison below.
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[1], runs[0]);
  }
}

// A relative data path with a folder is taken from the current folder: run
// from another folder than the model file's, the error says so and names the
// path that holds the file.
TEST(NewcomerSlips, DataPathWithAFolderFromAnotherFolder) {
  vt_test::TempDir dir;
  // The model file goes in study and its data in study/sub, so the one path sub/d.dat leads to the
  // file from study but not from the folder above it.
  std::filesystem::create_directories(dir.file("study/sub"));
  vt_test::spit(dir.file("study/sub/d.dat"), example("demo.dat"));
  std::string inp = model(DEMO_SETUP);
  // The 7 is the length of 'd.dat' with its two quotes. If model() named another file, find would
  // return npos and replace would throw, so the test cannot go on with an unchanged path.
  inp.replace(inp.find("'d.dat'"), 7, "'sub/d.dat'");
  vt_test::spit(dir.file("study/m.inp"), inp);
  // Started one folder above the model file, where sub/d.dat does not exist.
  const auto away = vt_test::run_veltrum({"IN=study/m.inp", "OUT=study/m.out", "LEN=4000000"}, dir.path());
  const std::string listing = vt_test::slurp(dir.file("study/m.out"));
  EXPECT_EQ(away.status, 2) << away.out;
  EXPECT_NE(listing.find(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: sub/d.dat\n"), NONE) << listing;
  EXPECT_NE(listing.find("               A NAME WITH A FOLDER IS TAKEN FROM THE CURRENT FOLDER, NOT FROM THE MODEL FILE'S\n"
                         "               FOLDER study/, WHICH HOLDS IT: RUN FROM THERE OR NAME study/sub/d.dat.\n"),
            NONE)
      << listing;
  // From the model file's folder the same model file runs.
  const auto there = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.file("study"));
  // The same two files now give a normal end, which shows that the folder of the run alone caused
  // the error above.
  EXPECT_EQ(there.status, 0) << there.out;
}

// Slips whose message once named another cause, each named by its own: the
// status, the lines the listing must hold, and the wrong cause it must not.
TEST(NewcomerSlips, EachMessageNamesItsCause) {
  const std::string demo = example("demo.dat");
  std::string decimal_comma, group_words, header;
  int k = 0;
  for (const auto& l : vt_test::lines_of(demo)) {
    // Both endings are padded to four characters to fill the field F4.2 or F4.0 after the ten
    // answers. They alternate from case to case, so the first record ends in 1,5, the value the
    // message quotes, and the words GIRL and BOY both turn up in the same columns of many cases.
    decimal_comma += l + (k % 2 ? "2,25" : "1,5 ") + "\n";
    group_words += l + (k % 2 ? "BOY " : "GIRL") + "\n";
    ++k;
  }
  // The header is ten characters wide like a data record, so it differs from one in content and
  // not in length.
  header = "i1i2i3i4i5\n" + demo;
  const std::string demo_inp = example("demo.inp");
  std::string unclosed = demo_inp;
  // The lengths in these edits match the text searched for: 11 here, then 7, 14 and 15. The
  // replacement leaves out the closing quote, so the quoted name runs on into the lines below.
  // Should an example file lose the text, find returns npos and replace or erase throws, so no
  // case runs on unaltered input by mistake.
  unclosed.replace(unclosed.find("'demo.dat';"), 11, "'d.dat;");
  std::string fromat = model(DEMO_SETUP);
  fromat.replace(fromat.find("FORMAT="), 7, "FROMAT=");
  // PA=2P; is left out along with the change of estimation, and no CLASS= is given, which is the
  // slip under test.
  std::string latent = model(DEMO_SETUP, "", "BINARY=ALL;\n");
  latent.replace(latent.find("ESTIMATION=MML"), 14, "ESTIMATION=LA");
  std::string sim = example("simulation.inp");
  sim.erase(sim.find("SAVE=SEPARATE;\n"), 15);
  // Here hasnt mostly holds the wrong cause that must stay away, and the rows that keep their hint
  // check the opposite direction. For the wide fields, 10F2.0 asks for 20 columns while a record
  // has 10, so the first five items take two answers each and ITEM6 to ITEM10 are blank in every
  // case.
  const struct Case {
    const char* what;
    std::string inp, data;
    int status;
    std::vector<std::string> has, hasnt;
  } cases[] = {
      {"a decimal comma", model("VARIABLES=11;\nCASES=500;\nFORMAT=(10F1.0,F4.2);\n", "", "BINARY=ITEM1-ITEM10;\nPA=2P;\n"),
       decimal_comma, 2,
       {"               A DECIMAL COMMA? '1,5' IS NO NUMBER: A DECIMAL NUMBER IS WRITTEN WITH A POINT (1.5).\n"},
       {"IS NO SEPARATOR"}},
      {"fields wider than the values", model("VARIABLES=10;\nCASES=500;\nFORMAT=(10F2.0);\n"), demo, 2,
       {" *** WARNING *** ITEMS ITEM6, ITEM7, ITEM8, ITEM9, ITEM10 ARE BLANK IN EVERY CASE: FORMAT=(10F2.0) READS 20 "
        "COLUMNS, THE\n                 LONGEST RECORD HAS 10: THE FIELDS ARE WIDER THAN THE VALUES.",
        "                 FORMAT=(10F1.0); READS ONE-DIGIT VALUES SIDE BY SIDE ('0101...').\n"},
       {"SEPARATED BY BLANKS"}},
      {"values separated by blanks keep their hint", model("VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"),
       [&] {
         std::string o;
         for (const auto& l : vt_test::lines_of(demo)) {
           // Puts a blank between the answers but none at the start of a record: 010 becomes 0 1
           // 0. The test for an empty string has to come first, as back() may not be called on
           // one.
           for (const char c : l) o += std::string(o.empty() || o.back() == '\n' ? "" : " ") + c;
           o += "\n";
         }
         return o;
       }(),
       0, {"VALUES SEPARATED BY BLANKS ('0 1 0 1 ...') NEED"}, {"WIDER THAN THE VALUES"}},
      {"group codes written as words", model("VARIABLES=11;\nCASES=500;\nFORMAT=(10F1.0,F4.0);\nGROUP=ITEM11;\n"),
       group_words, 2,
       {"               WORDS SUCH AS 'GIRL' AND 'BOY' IN THE SAME COLUMNS OF SEVERAL CASES ARE NO HEADER LINE:\n"
        "               EVERY FIELD IS READ AS A NUMBER, A GROUP CODE TOO. CODE THE WORDS AS NUMBERS (SUCH AS\n"},
       {"A HEADER LINE?"}},
      {"a header line keeps its hint", model(DEMO_SETUP), header, 2,
       {"               A HEADER LINE? THE FIRST RECORD HOLDS NAMES, NOT NUMBERS"}, {"WORDS SUCH AS"}},
      {"an unclosed quote", unclosed, demo, 2,
       {" *** ERROR *** THE QUOTE OPENED IN LINE 4 IS NOT CLOSED: EVERY LINE AFTER IT, SECTION HEADERS AND /END\n"},
       {"= OR ; IS MISSING"}},
      {"text before the first section", "My first analysis\n" + demo_inp, demo, 2,
       {" *** ERROR *** LINE 1 COMES BEFORE THE FIRST SECTION HEADER: A MODEL FILE STARTS WITH A HEADER SUCH AS\n"},
       {"NO DATA FILE IS NAMED", "VARIABLES= IS MISSING"}},
      {"FROMAT=", fromat, demo, 2,
       {"                      FROMAT= IS NO KEYWORD OF THE SPECIFICATION SECTION; THE NEAREST IS FORMAT=.\n"}, {}},
      {"CLUSTER= twice", model(DEMO_SETUP + "CLUSTER=ITEM9;\nCLUSTER=ITEM10;\n", "", "BINARY=ITEM1-ITEM8;\nPA=2P;\n"), demo, 2,
       {" *** ERROR *** CLUSTER= IS WRITTEN TWICE, FOR VARIABLES 9 AND 10: A RUN HAS ONE CLUSTER VARIABLE.\n"},
       {"CANNOT COEXIST"}},
      {"ESTIMATION=LA without CLASS=", latent, demo, 2, {" *** ERROR *** ESTIMATION=LATENT NEEDS THE NUMBER OF CLASSES: GIVE CLASS=n; (1 TO 10)"},
       {"NUMBER OF CLASSES EXCEEDS"}},
      {"an item dropped by a short range", model(DEMO_SETUP, "", "BINARY=ITEM1-ITEM9;\nPA=2P;\n"), demo, 0,
       {" *** NOTE *** VARIABLE ITEM10 IS IN NO ITEM LIST OF THE MODEL SECTION (BINARY=, GRADED=, ...)\n"
        "              AND HAS NO OTHER PART IN THE RUN: IT IS LEFT OUT OF THE ANALYSIS."},
       {}},
      {"every item in a list", model(DEMO_SETUP, "", "BINARY=ITEM1-ITEM10;\nPA=2P;\n"), demo, 0, {}, {"IN NO ITEM LIST"}},
      {"a constraint on item 11 of 10", model(DEMO_SETUP, "/CONSTRAINTS\nG1$11A1=G1$1A1;\n"), demo, 2,
       {"ERROR: VARIABLE 11 OF THIS STATEMENT IS NO VARIABLE OF THE MODEL (ITEMS ARE NAMED BY THEIR COLUMNS IN THE DATA).\n"},
       {"VARIABLE 0"}},
      {"a simulation without SAVE=", sim, "", 0,
       {" *** NOTE *** THE SIMULATION SECTION HAS NO SAVE=: THE DATA OF THE REPLICATIONS AND THEIR SUMMARY ARE\n"
        "              NOT WRITTEN (DATA='simulated.dat' IS NOT WRITTEN). SAVE=SEPARATE; OR SAVE=COMBINED; WRITES THEM.\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    // Cases built from the example model file still name demo.dat, while those from model() read
    // the d.dat that expect_run writes, so both names have to exist in the folder.
    vt_test::spit(dir.file("demo.dat"), demo);
    expect_run(dir, c.inp, c.data, c.status, c.has, c.hasnt);
  }
}

// PF= naming a parameter file saved in its binary form is refused as such,
// naming the text form, as an equating form is.
TEST(NewcomerSlips, ParameterFileInBinaryFormIsNamed) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("d.dat"), example("demo.dat"));
  vt_test::spit(dir.file("s.inp"), model(DEMO_SETUP, "/SAVE\nFILE='sv.par';\nCONTENT=PARAMETERS;\nTYPE=PV;\n"));
  // The second run reads the file this one saves in the same folder. If saving fails, the test
  // stops here, since the error of the second run would then have another cause.
  ASSERT_EQ(vt_test::run_veltrum({"IN=s.inp", "OUT=s.out", "LEN=4000000"}, dir.path()).status, 0);
  vt_test::spit(dir.file("m.inp"), model(DEMO_SETUP, "", "BINARY=ALL;\nPA=2P;\nTRAIT=EAP;\nPF='sv.par';\n"));
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(listing.find("sv.par IS A SAVED PARAMETER FILE IN BINARY FORM (SAVE TYPE=PV), NO TEXT FILE; PF= READS THE TEXT"
                         " FORM (TYPE=TEXT)\n"),
            NONE)
      << listing;
  // The binary form has to be recognised as such; a general complaint about a NUL byte would not
  // tell the user which form to save.
  EXPECT_EQ(listing.find("NUL BYTE"), NONE);
}
