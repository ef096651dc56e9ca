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

const auto NONE = std::string::npos;

std::string example(const std::string& name) { return vt_test::slurp(vt_test::source_path("examples/" + name)); }

std::string model(const std::string& setup_lines, const std::string& rest = "", const std::string& model_lines = "BINARY=ALL;\nPA=2P;\n") {
  return "/TITLE\nslips\n/SPECIFICATION\nDATA='d.dat';\n" + setup_lines + "/MODEL\n" + model_lines + "ESTIMATION=MML;\n" +
         rest + "/END\n";
}

std::string m2ll(const std::string& listing) {
  const auto p = listing.find("-2 LOG LIKELIHOOD FUNCTION");
  return p == NONE ? std::string() : listing.substr(p, 45);
}

const std::string DEMO_SPEC = "VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n";

// 400 answers to six items of a nine-point scale (1 to 9), higher for a case
// of a higher trait; 8 and 9 among them.
std::string nine_point() {
  std::string d;
  unsigned s = 2024;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % 1000);
  };
  for (int i = 0; i < 400; ++i) {
    const int level = next() % 7;  // 0..6
    for (int j = 0; j < 6; ++j) d += static_cast<char>('1' + std::min(8, level + next() % 3));
    d += "\n";
  }
  return d;
}

}  // namespace

// Each slip, tried as a new user would: the run's status, the lines its
// listing must hold and those it must not, and whether a file was written.
TEST(NewcomerSlips, EachSlipIsNamedWithItsFix) {
  const std::string demo = example("demo.dat");
  const std::string twogroup = example("twogroup.dat");
  const std::string twogroup_spec = "VARIABLES=11;\nCASES=1200;\nFORMAT=(11F1.0);\n";
  const std::string nine = nine_point(), nine_spec = "VARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n";
  int eights_nines = 0;
  for (const char c : nine) eights_nines += c == '8' || c == '9' ? 1 : 0;
  const struct Case {
    const char* what;
    std::string inp, data;
    int status;
    std::vector<std::string> has, hasnt;
    std::string file;  // a file the run must not write
  } cases[] = {
      {"SE=YES in MODEL", model(DEMO_SPEC, "", "BINARY=ALL;\nPA=2P;\nSE=YES;\n"), demo, 2,
       {" *** ERROR *** SE= IN THE MODEL SECTION IS THE SEED OF THE SAMPLERS (A NUMBER). STANDARD ERRORS ARE\n"
        "               ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.\n"},
       {"SYNTAX ERROR IN THE LINE ABOVE"}, ""},
      {"a seed in MODEL is still a number", model(DEMO_SPEC, "", "BINARY=ALL;\nPA=2P;\nSE=4711;\n"), demo, 0,
       {"ESTIMATION CONVERGED"}, {"SEED OF THE SAMPLERS"}, ""},
      {"SE=YES in SPECIFICATION", model(DEMO_SPEC + "SE=YES;\n"), demo, 2,
       {"ERROR: INVALID STANDARD ERROR OPTION\n"
        "                      SE= HERE TAKES FI OR OB; STANDARD ERRORS ARE ASKED FOR BY SE=YES; IN TECHNICAL.\n"},
       {}, ""},
      {"SE=YES in SAVE", model(DEMO_SPEC, "/SAVE\nFILE='x.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\nSE=YES;\n"), demo, 0,
       {" *** NOTE *** SE= OF THE SAVE SECTION IS A FACTOR-SCORE REQUEST. STANDARD ERRORS ARE\n"
        "               ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.\n"},
       {}, ""},
      {"a value in OUTPUT", model(DEMO_SPEC, "/OUTPUT\nPARAMETERS;\nSE=YES;\n"), demo, 2,
       {" *** ERROR *** UNDEFINED KEYWORD FOUND\n                CONSULT YOUR MANUAL FOR CORRECT KEYWORD\n"
        "                THE KEYWORDS OF THIS SECTION TAKE NO VALUE: WRITE SE; ALONE.\n"},
       {}, ""},
      {"a grouping variable left out of USE", model(twogroup_spec + "USE=ITEM1-ITEM10;\nGROUP=ITEM11;\n"), twogroup, 2,
       {" *** ERROR *** GROUP=ITEM11 NAMES A VARIABLE THAT USE= LEAVES OUT: A GROUPING VARIABLE MUST BE\n"
        "               IN THE USE LIST TOO (IT IS THEN NO ITEM). ADD ITEM11 TO USE=.\n"},
       {"NO VARIABLE HAS THIS LABEL"}, ""},
      {"a grouping variable of no label", model(twogroup_spec + "GROUP=V11;\n"), twogroup, 2,
       {" *** ERROR *** GROUP=V11 NAMES NO VARIABLE: NO VARIABLE HAS THIS LABEL.\n"}, {"USE= LEAVES OUT"}, ""},
      {"items named by column", model(DEMO_SPEC, "", "BINARY=V1-V10;\nPA=2P;\n"), demo, 2,
       {"          NO ITEM HAS THE LABEL V1: AN ITEM IS NAMED BY ITS LABEL (ITEM1, ITEM2, ... OR THE LABELS\n"
        "          SECTION'S), WITHOUT BLANKS, AND MUST BE A VARIABLE THAT USE= SELECTS.\n"},
       {}, ""},
      {"a quoted label with a blank", model(DEMO_SPEC + "/LABELS\nV1='q 1';\n", "", "BINARY=Q1,ITEM2-ITEM10;\nPA=2P;\n"),
       demo, 2, {"NO ITEM HAS THE LABEL Q1: AN ITEM IS NAMED BY ITS LABEL"}, {}, ""},
      {"a label given twice", model(DEMO_SPEC + "/LABELS\nV1=A; V2=A;\n", "", "BINARY=A,ITEM3-ITEM10;\nPA=2P;\n"), demo, 0,
       {" *** WARNING *** V2=A REPEATS THE LABEL OF V1: A STATEMENT THAT NAMES A TAKES V1 ALONE.\n"
        "                 GIVE EACH VARIABLE A LABEL OF ITS OWN.\n"},
       {}, ""},
      {"labels of their own", model(DEMO_SPEC + "/LABELS\nV1=A; V2=B;\n", "", "BINARY=A,B,ITEM3-ITEM10;\nPA=2P;\n"), demo,
       0, {"ESTIMATION CONVERGED"}, {"REPEATS THE LABEL"}, ""},
      {"SAVE without CONTENT", model(DEMO_SPEC, "/SAVE\nFILE='x.par';\n"), demo, 0,
       {"\n *** NOTE *** THE SAVE SECTION NAMES ", "x.par BUT ITS CONTENT= ASKS FOR NOTHING (NO IS THE\n"
        "               DEFAULT): THE FILE IS NOT WRITTEN. CONTENT=PARAMETERS; SAVES THE ESTIMATES.\n"},
       {}, "x.par"},
      {"SAVE with CONTENT", model(DEMO_SPEC, "/SAVE\nFILE='x.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"), demo, 0,
       {}, {"ASKS FOR NOTHING"}, ""},
      {"VARIABLES one short of the fields", model("VARIABLES=9;\nCASES=500;\nFORMAT=(10F1.0);\n"), demo, 0,
       {"\n *** NOTE *** FORMAT=(10F1.0) HAS 10 FIELDS; VARIABLES=9 READS THE FIRST 9 OF THEM,\n"
        "              THE REST OF EACH RECORD IS NOT READ.\n"},
       {}, ""},
      {"VARIABLES as many as the fields", model(DEMO_SPEC), demo, 0, {}, {"READS THE FIRST"}, ""},
      {"a nine-point scale", model(nine_spec, "", "GRADED=ALL;\n"), nine, 0,
       {"\n *** NOTE *** " + std::to_string(eights_nines) +
        " RESPONSES IN 6 ITEMS HOLD AN EXCLUDED CODE, 9 (OMIT=) OR 8 (RE=), AND ARE READ AS MISSING.\n"
        "              ITEM1 ANSWERS 1 TO 7 AND HOLDS 8: IF 8 AND 9 ARE ANSWERS OF THE SCALE, SET OMIT= AND\n"
        "              RE= TO CODES THE DATA DO NOT USE (OMIT=99; RE=98;).\n"},
       {}, ""},
      {"a nine-point scale with other excluded codes", model(nine_spec + "OMIT=99;\nRE=98;\n", "", "GRADED=ALL;\n"),
       nine, 0, {"ESTIMATION CONVERGED"}, {"EXCLUDED CODE"}, ""},
      {"binary items of a nine-point scale", model(nine_spec), nine, 2,
       {" *** ERROR *** ITEM   1 ITEM1      IS A BINARY ITEM BUT HAS",
        "               A BINARY ITEM TAKES TWO CODES: NAME ITEMS OF MORE CODES IN GRADED=, GP=, RS= OR NR=.\n"},
       {}, ""},
      {"9 as the missing code of binary items", model(DEMO_SPEC), "9" + demo.substr(1), 0,
       {" *** NOTE *** 1 RESPONSE IN 1 ITEM HOLDS AN EXCLUDED CODE, 9 (OMIT=) OR 8 (RE=), AND IS READ AS MISSING.\n"},
       {"ANSWERS OF THE SCALE"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("d.dat"), c.data);
    vt_test::spit(dir.file("m.inp"), c.inp);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
    const std::string listing = vt_test::slurp(dir.file("m.out"));
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const auto& h : c.has) EXPECT_NE(listing.find(h), NONE) << h << "\n" << listing;
    for (const auto& h : c.hasnt) EXPECT_EQ(listing.find(h), NONE) << h << "\n" << listing;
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
    if (l.size() >= 10) two_records += l.substr(0, 5) + "\n" + l.substr(5, 5) + "\n";
  }
  const struct {
    const char* what;
    std::string setup_lines, data;
  } cases[] = {
      {"one record a case", DEMO_SPEC, demo},
      {"two records a case", "VARIABLES=10;\nCASES=500;\nFORMAT=(5F1.0/5F1.0);\n", two_records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string runs[2];
    for (int marked = 0; marked < 2; ++marked) {
      vt_test::TempDir dir;
      vt_test::spit(dir.file("d.dat"), (marked ? "\xEF\xBB\xBF" : "") + c.data);
      vt_test::spit(dir.file("m.inp"), model(c.setup_lines));
      const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=4000000"}, dir.path());
      const std::string listing = vt_test::slurp(dir.file("m.out"));
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(listing.find("DO NOT HOLD A NUMBER"), NONE) << listing;
      runs[marked] = m2ll(listing);
    }
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[1], runs[0]);
  }
}

// A relative data path with a folder is taken from the current folder: run
// from another folder than the model file's, the error says so and names the
// path that holds the file.
TEST(NewcomerSlips, DataPathWithAFolderFromAnotherFolder) {
  vt_test::TempDir dir;
  std::filesystem::create_directories(dir.file("study/sub"));
  vt_test::spit(dir.file("study/sub/d.dat"), example("demo.dat"));
  std::string inp = model(DEMO_SPEC);
  inp.replace(inp.find("'d.dat'"), 7, "'sub/d.dat'");
  vt_test::spit(dir.file("study/m.inp"), inp);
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
  EXPECT_EQ(there.status, 0) << there.out;
}
