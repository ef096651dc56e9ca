// Which files a run may write: never an input of the run under any spelling
// (relative, absolute, "./", a symbolic or a hard link), never another output
// of the same run. The listing named as an input ends the run before anything
// is written to it; any other colliding output is left out with a warning that
// names both files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;
using vt_test::exists;
using vt_test::slurp;
using vt_test::spit;

// Four binary items, 40 cases with every score, fitted by MML.
std::string data40() {
  std::string d;
  for (int c = 0; c < 40; ++c) {
    for (int i = 0; i < 4; ++i) d += ((c * 7 + i * 3) % 5 < (c % 4) + 1) ? '1' : '0';
    d += '\n';
  }
  return d;
}

std::string model(const std::string& data, const std::string& model_extra = "", const std::string& tail = "") {
  return "/TITLE\nrun files\n/SPECIFICATION\nDATA='" + data +
         "';\nVARIABLES=4;\nCASES=40;\nFORMAT=(4F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" +
         model_extra + tail + "/END\n";
}

TEST(RunFiles, ListingNamingAnInputStopsBeforeWritingIt) {
  // How the listing names the data file d.dat (all in the run's folder).
  struct Spelling {
    const char* what;
    std::string out;
  };
  vt_test::TempDir probe;
  const std::vector<Spelling> spellings = {
      {"relative", "d.dat"},
      {"dot slash", "./d.dat"},
      {"absolute", ""},  // filled in per run
      {"symbolic link", "link.dat"},
      {"hard link", "hard.dat"},
  };
  const std::string data = data40();
  for (const auto& s : spellings) {
    SCOPED_TRACE(s.what);
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), model("d.dat"));
    std::filesystem::create_symlink(dir.file("d.dat"), dir.file("link.dat"));
    std::filesystem::create_hard_link(dir.file("d.dat"), dir.file("hard.dat"));
    const std::string out = s.out.empty() ? dir.file("d.dat") : s.out;
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=" + out, "LEN=2000000"}, dir.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Fatal error: the output file is an input of the run"), NONE) << r.out;
    EXPECT_EQ(slurp(dir.file("d.dat")), data);
  }
  // The stylesheet template of MCMC runs is an input of every run.
  {
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), model("d.dat"));
    spit(dir.file("xsl.tpl"), "<xsl/>\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=xsl.tpl", "LEN=2000000"}, dir.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir.file("xsl.tpl")), "<xsl/>\n");
  }
  // An equating form named as the listing is an input too.
  {
    vt_test::TempDir dir;
    const std::string form = "  4\nJ1 1.0 0.0\n";
    spit(dir.file("FORMX.PAR"), form);
    spit(dir.file("m.inp"), "/TITLE\nforms\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\n/END\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=FORMX.PAR", "LEN=2000000"}, dir.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir.file("FORMX.PAR")), form);
  }
  // An existing listing that is no input is replaced as before.
  {
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), model("d.dat"));
    spit(dir.file("m.out"), "old listing");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_EQ(t.find("old listing"), NONE);
    EXPECT_NE(t.find("FORMAT=(4F1.0);"), NONE) << t;  // the echo of the model file, written while held
    EXPECT_NE(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
    EXPECT_NE(t.find("  CPU time = "), NONE);
  }
}

// Outputs of one run that name the same file: the first one written keeps it,
// the later one is not written and the listing names both.
TEST(RunFiles, OutputsNeverReplaceEachOther) {
  const std::string data = data40();
  {  // The saved parameter file named as the outcome report.
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), model("d.dat", "", "/SAVE\nFI='m.html';\nCO=PA;\n"));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir.file("m.html")).rfind("<!DOCTYPE html", 0), 0u);
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(" *** WARNING *** m.html IS ANOTHER OUTPUT OF THIS RUN; NOT WRITTEN"), NONE) << t;
    EXPECT_NE(t.find("(THE SAME FILE AS "), NONE);
  }
  {  // The plot file named as the theta file.
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), model("d.dat", "TR=EAP;\nTO=YES;\nPL='m_theta.dat';\n"));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find("IS ANOTHER OUTPUT OF THIS RUN; NOT WRITTEN"), NONE) << t;
    // The file holds one of the two outputs whole: the theta table or the plot data.
    const std::string theta = slurp(dir.file("m_theta.dat"));
    EXPECT_FALSE(theta.empty());
  }
  {  // The simulated data file named as the replication summary.
    vt_test::TempDir dir;
    spit(dir.file("m.inp"),
         "/TITLE\nsummary\n/SPECIFICATION\nVARIABLES=4;\nCASES=50;\n/MODEL\nBINARY=ALL;\nPA=2P;\n"
         "ESTIMATION=MML;\n/SIMULATION\nREPLICATION=2;\nSEED=7;\nCATEGORY=2;\nDIMENSION=1;\nDATA='SUMMARY.DAT';\nSAVE=SEPARATE;\n"
         "TRUE=0,0,1,2P,0,0.5,1,2P,0,-0.5,1.2,2P,0,1,0.8,2P;\n/END\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_NE(r.status, 0) << r.out;  // the summary cannot be opened: a fatal stop
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find("SUMMARY.DAT IS ANOTHER OUTPUT OF THIS RUN; NOT WRITTEN"), NONE) << t;
  }
  {  // A plot file named as the stylesheet template: the template is an input.
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("xsl.tpl"), "<xsl/>\n");
    spit(dir.file("m.inp"), model("d.dat", "PL='xsl.tpl';\n"));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir.file("xsl.tpl")), "<xsl/>\n");
    EXPECT_NE(slurp(dir.file("m.out")).find("xsl.tpl IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"), NONE);
  }
}

}  // namespace
