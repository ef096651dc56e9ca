// Which files a run may write: never an input of the run under any spelling
// (relative, absolute, "./", a symbolic or a hard link), never another output
// of the same run. The listing named as an input ends the run before anything
// is written to it; any other colliding output is left out with a warning that
// names both files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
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

// The listing named as a file the model file names is refused before anything
// is written, whatever else the model file holds: statements run together, a
// misspelled section, a truncated file, a name typed in other letters, a
// folder. (The parser never reaches the data file's name in most of these.)
TEST(RunFiles, ListingNamingAFileOfADamagedModelStopsBeforeWritingIt) {
  const std::string demo = slurp(vt_test::source_path("examples/demo.inp"));
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string m = demo;
    const auto at = m.find(from);
    EXPECT_NE(at, NONE) << from;
    return at == NONE ? m : m.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string model, out;
  } cases[] = {
      {"the ';' after VARIABLES=10 left out", edit("VARIABLES=10;", "VARIABLES=10"), "demo.dat"},
      {"the ';' after the data file's name left out", edit("DATA='demo.dat';", "DATA='demo.dat'"), "demo.dat"},
      {"a misspelled section header", edit("/SPECIFICATION", "/SPECIFCATION"), "demo.dat"},
      {"the model file cut after its DATA line", demo.substr(0, demo.find("VARIABLES")), "demo.dat"},
      {"a name outside quotes, in other letters", edit("DATA='demo.dat';", "DATA=Demo.Dat VARIABLES=10;"), "demo.dat"},
      {"the data file in a folder", edit("DATA='demo.dat';", "DATA='sub/demo.dat';"), "sub/demo.dat"},
      {"an equating form", "/TITLE\nforms\n/EQUATE\nXF='demo.dat'\nYF='FORMY.PAR';\n/END\n", "./demo.dat"},
  };
  const std::string data = slurp(vt_test::source_path("examples/demo.dat"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    spit(dir.file("demo.dat"), data);
    spit(dir.file("sub/demo.dat"), data);
    spit(dir.file("m.inp"), c.model);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=" + c.out, "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" Fatal error: the output file is an input of the run or a file its model file names ("),
              NONE)
        << r.out;
    EXPECT_EQ(r.err.rfind("veltrum: fatal error: OUT= is an input of the run or a file its model file names (", 0), 0u)
        << r.err;
    EXPECT_EQ(slurp(dir.file("demo.dat")), data);
    EXPECT_EQ(slurp(dir.file("sub/demo.dat")), data);
  }
}

// An existing file that is no listing of the program takes the listing only
// when the run does its analysis: a run that ends on errors found at any stage
// (in the model file, in the data, a fatal stop, a memory shortfall) keeps it
// and writes no listing, and says so on standard error.
std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(RunFiles, RunThatDoesNotEndSoundlyKeepsAFileThatIsNoListing) {
  const std::string demo = slurp(vt_test::source_path("examples/demo.inp"));
  const std::string data = slurp(vt_test::source_path("examples/demo.dat"));
  std::string novars = demo;
  novars.erase(novars.find("VARIABLES=10;\n"), 14);
  const std::string cut = demo.substr(0, demo.find("/SPECIFICATION"));
  const struct {
    const char* what;
    std::string model, in, out, len, env, ending;
  } cases[] = {
      // The listing read as a model file starts with text before any section header.
      {"IN= and OUT= of a run swapped", demo, "demo.out", "demo.inp", "LEN=2000000", "", "the model file has errors"},
      {"a model without VARIABLES=", novars, "demo.inp", "notes.txt", "LEN=2000000", "", "the run ended on input errors"},
      {"a byte-order mark before a model without VARIABLES=", "\xEF\xBB\xBF" + novars, "demo.inp", "notes.txt",
       "LEN=2000000", "", "the run ended on input errors"},
      {"a model cut after its title, OUT= the data", cut, "demo.inp", "demo.dat", "LEN=2000000", "",
       "the run ended on input errors"},
      {"a misspelled section", demo.substr(0, demo.find("/MODEL")) + "/MDOEL" + demo.substr(demo.find("/MODEL") + 6),
       "demo.inp", "notes.txt", "LEN=2000000", "", "the model file has errors"},
      {"a fatal stop", demo, "demo.inp", "notes.txt", "LEN=2000000", "TMPDIR=/nonexistent/veltrum",
       "cannot make a scratch file in TMPDIR /nonexistent/veltrum (No such file or directory);"},
      {"a memory shortfall", demo, "demo.inp", "notes.txt", "LEN=-1", "", "the run ended on a memory shortfall"},
      {"a result file that cannot be written", demo.substr(0, demo.find("/END")) +
       "/SAVE\nFILE='nodir/s.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n/END\n", "demo.inp", "notes.txt",
       "LEN=2000000", "", "cannot write nodir/s.par (No such file or directory); "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    spit(dir.file("demo.dat"), data);
    spit(dir.file("notes.txt"), "my notes\n");
    // An earlier sound run leaves its listing demo.out.
    spit(dir.file("demo.inp"), demo);
    ASSERT_EQ(vt_test::run_veltrum({"IN=demo.inp", "OUT=demo.out", "LEN=2000000"}, dir.path()).status, 0);
    spit(dir.file("demo.inp"), c.model);
    const std::string before = slurp(dir.file(c.out));
    const auto files = files_in(dir.path());
    vt_test::Child child({"IN=" + c.in, "OUT=" + c.out, c.len}, dir.path(),
                         c.env.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.env});
    const auto r = child.wait(60);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(slurp(dir.file(c.out)), before);
    EXPECT_EQ(r.err.rfind("veltrum: fatal error: " + c.ending, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("the output file " + c.out +
                         " is not a listing of veltrum; it is kept and no listing is written\n"),
              NONE)
        << r.err;
    // Nothing is left beside it.
    EXPECT_EQ(files_in(dir.path()), files);
  }
  // A sound run writes its listing under the name all the same.
  vt_test::TempDir dir;
  spit(dir.file("demo.dat"), data);
  spit(dir.file("demo.inp"), demo);
  spit(dir.file("notes.txt"), "my notes\n");
  ASSERT_EQ(vt_test::run_veltrum({"IN=demo.inp", "OUT=notes.txt", "LEN=2000000"}, dir.path()).status, 0);
  EXPECT_EQ(slurp(dir.file("notes.txt")).rfind(" VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM\n", 0), 0u);
}

// OUT= naming a file the run writes under a name of its own (or one the model
// file gives an output) is refused before the run, and nothing is written
// under it; so is a second run with the listing of a run still going. A
// symbolic link to such a file, and another spelling of its path, collide as
// its name does (the names the listing's own name gives, <listing>.xml and
// <listing>.par, follow the link's name and so never meet it).
TEST(RunFiles, ListingNamedAsAnOutputOfTheRunIsRefused) {
  const std::string mcmc = "ESTIMATION=MCMC;\n", sim = "/SIMULATION\nREPLICATION=2;\n";
  const struct {
    const char* out;
    const char* what;
    std::string extra;  // what makes the run write that output
    bool fixed;         // a file of its own name, which a link reaches
  } cases[] = {
      {"m.xml", "the XML result file's name", mcmc, false},
      {"m.par", "the MCMC draws file's name", mcmc, false},
      {"SUMMARY.DAT", "the name of an output of the run", sim, true},
      {"SIMZUL.DAT", "the name of an output of the run", sim, true},
      {"dakro.xsl", "the name of an output of the run", mcmc, true},
      {"SCORE2KWF.TMP", "the name of an output of the run", "PV=YES;\n", true},
      {"m_theta.dat", "a theta file's name", "", true},
      {"items.plt", "an input of the run or a file its model file names", "", true},
  };
  enum class Way { name, link, path };
  for (const auto& c : cases)
    for (const Way way : {Way::name, Way::link, Way::path})
      for (const bool existed : {false, true}) {
        if (way != Way::name && !c.fixed) continue;
        const std::string out = way == Way::name ? c.out : way == Way::link ? "link.out" : std::string("sub/../") + c.out;
        SCOPED_TRACE(out + (existed ? ", an earlier file of that name" : ""));
        vt_test::TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        spit(dir.file("d.dat"), data40());
        spit(dir.file("m.inp"), model("d.dat", "PL='items.plt';\n", c.extra));
        if (existed) spit(dir.file(c.out), "an earlier file\n");
        if (way == Way::link) std::filesystem::create_symlink(c.out, dir.file("link.out"));
        const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=" + out, "LEN=2000000"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err.rfind(std::string("veltrum: fatal error: OUT= is ") + c.what + " (", 0), 0u) << r.err;
        if (existed) EXPECT_EQ(slurp(dir.file(c.out)), "an earlier file\n");
        else EXPECT_FALSE(exists(dir.file(c.out)));
      }
}

// The outputs named from the run's inputs once its model file is read (the
// Ramsay-curve files from the model file's name, the dat file and R script of
// an item plot file, the page head of HTML listing mode, the replication files,
// the equated forms) are refused as the listing in every spelling: the bare
// name, "./", "sub/../", the absolute path, a relative or absolute symbolic
// link. An earlier file stays as it was; a name that was no file is none after.
TEST(RunFiles, ListingNamedAsAnOutputNamedFromTheInputsIsRefused) {
  const std::string ramsay = "BS=3;\nKN=5;\n", sim = "/SIMULATION\nREPLICATION=2;\n";
  const struct {
    const char* out;
    std::string setting, extra;  // what makes the run write that output
    bool equate = false;
  } cases[] = {
      {"mRC305.DAT", "", ramsay},
      {"mRC305.PVB", "", ramsay},
      {"mRC305.R", "", ramsay},
      {"items.dat", "", ""},
      {"items.r", "", ""},
      {"FILE.HTM", "OUTPUT=HTML;\n", ""},
      {"SUMMARY.DAT", "", sim},
      {"Xformx.DAT", "", "", true},
      {"Yformy.DAT", "", "", true},
  };
  enum class Way { name, dot, up, absolute, link, absolute_link };
  for (const auto& c : cases)
    for (const Way way : {Way::name, Way::dot, Way::up, Way::absolute, Way::link, Way::absolute_link})
      for (const bool existed : {false, true}) {
        if (way != Way::name && !existed) continue;
        vt_test::TempDir dir;
        const std::string file = dir.file(c.out);
        const std::string out = way == Way::name  ? std::string(c.out)
                                : way == Way::dot ? "./" + std::string(c.out)
                                : way == Way::up  ? "sub/../" + std::string(c.out)
                                : way == Way::absolute ? file
                                                       : std::string("link.out");
        SCOPED_TRACE(out + (way == Way::absolute_link ? " (absolute link)" : "") +
                     (existed ? ", an earlier file of that name" : ""));
        std::filesystem::create_directory(dir.file("sub"));
        std::string m;
        if (c.equate) {
          for (const char* f : {"equate.inp", "formx.par", "formy.par", "xsl.tpl"})
            spit(dir.file(f), slurp(vt_test::source_path(std::string("examples/") + f)));
          m = slurp(dir.file("equate.inp"));
        } else {
          spit(dir.file("d.dat"), data40());
          m = model("d.dat", "PL='items.plt';\n", c.extra);
          m.replace(m.find("FORMAT="), 0, c.setting);
        }
        spit(dir.file("m.inp"), m);
        if (existed) spit(file, "an earlier file\n");
        if (way == Way::link) std::filesystem::create_symlink(c.out, dir.file("link.out"));
        if (way == Way::absolute_link) std::filesystem::create_symlink(file, dir.file("link.out"));
        const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=" + out, "LEN=2000000"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err.rfind("veltrum: fatal error: OUT= is the name of an output of the run (", 0), 0u) << r.err;
        if (existed) EXPECT_EQ(slurp(file), "an earlier file\n");
        else EXPECT_FALSE(exists(file));
      }
}

// The names of outputs a run does not write are free for its listing: an MML
// run writes no MCMC draws, XML result or stylesheet copy, and a run without a
// SIMULATION section no replication files.
TEST(RunFiles, ListingNamedAsAnOutputTheRunDoesNotWriteIsAccepted) {
  for (const char* out : {"run.par", "run.xml", "dakro.xsl", "SUMMARY.DAT", "SIMZUL.DAT"}) {
    SCOPED_TRACE(out);
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data40());
    spit(dir.file("m.inp"), model("d.dat"));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=" + std::string(out), "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir.file(out)).rfind(" VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM", 0), 0u);
  }
}

// IN= naming a folder is no model file: the run stops and an earlier listing
// stays as it was.
TEST(RunFiles, ModelFileThatIsAFolderLeavesTheListingAlone) {
  vt_test::TempDir dir;
  std::filesystem::create_directory(dir.file("models"));
  spit(dir.file("m.out"), "an earlier listing\n");
  const auto r = vt_test::run_veltrum({"IN=models", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Fatal error: incorrect input model file \n"), NONE) << r.out;
  EXPECT_EQ(r.err, "veltrum: fatal error: the model file models is a folder\n");
  EXPECT_EQ(slurp(dir.file("m.out")), "an earlier listing\n");
}

// A run holds its listing: a second run with the same OUT= ends at once with
// an error that says so and writes nothing into it, whether the first run
// made the file or replaces an earlier one.
TEST(RunFiles, SecondRunWithTheSameListingEndsWithAClearError) {
  std::string slow = "/TITLE\nslow\n/SPECIFICATION\nVARIABLES=20;\nCASES=2000;\n/MODEL\nBINARY=ALL;\nPA=2P;\n"
                     "ESTIMATION=MML;\n/SIMULATION\nREPLICATION=100000;\nSEED=5;\nCATEGORY=2;\nDIMENSION=1;\nTRUE=";
  for (int i = 0; i < 20; ++i) slow += "0,0.1,1.0,2P" + std::string(i < 19 ? ",\n" : ";\n");
  slow += "/END\n";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier listing" : "a new listing");
    vt_test::TempDir dir;
    spit(dir.file("slow.inp"), slow);
    spit(dir.file("d.dat"), data40());
    spit(dir.file("m.inp"), model("d.dat"));
    if (earlier) spit(dir.file("run.out"), " VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM\nan earlier listing\n");
    vt_test::Child first({"IN=slow.inp", "OUT=run.out", "LEN=4000000"}, dir.path());
    // Until the first run is under way (its listing replaced, when there was one).
    bool going = false;
    for (int k = 0; k < 600 && !going; ++k) {
      usleep(50000);
      going = slurp(dir.file("run.out")).find(" SIMULATION IN REPLICATION    1") != NONE;
    }
    ASSERT_TRUE(going);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "veltrum: fatal error: the output file run.out is being written by another run\n");
    EXPECT_NE(r.out.find(" Fatal error: the output file run.out is being written by another run"), NONE) << r.out;
    first.signal(SIGTERM);
    const auto f = first.wait(60);
    EXPECT_EQ(f.status, 128 + SIGTERM);
    const std::string listing = slurp(dir.file("run.out"));
    EXPECT_EQ(listing.find("run files"), NONE) << "the second run wrote into the first run's listing";
    EXPECT_EQ(listing.rfind(" VELTRUM", 0), 0u);
    // Once the first run has ended, the name is free again.
    const auto again = vt_test::run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(slurp(dir.file("run.out")).find("run files"), NONE);
  }
}

// An equating run keeps its side file (the echo of its model file), as it
// always did; other runs remove it unless PRINT asks for it.
TEST(RunFiles, EquatingRunKeepsItsSideFile) {
  vt_test::TempDir dir;
  for (const char* f : {"equate.inp", "formx.par", "formy.par"})
    spit(dir.file(f), slurp(vt_test::source_path(std::string("examples/") + f)));
  const auto r = vt_test::run_veltrum({"IN=equate.inp", "OUT=eq.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(exists(dir.file("eq.RJM")));
  const std::string side = slurp(dir.file("eq.RJM"));
  EXPECT_NE(side.find("XF='formx.par';"), NONE) << side;
  EXPECT_NE(side.find("TR=MS;"), NONE) << side;
  // An ordinary run leaves none.
  spit(dir.file("d.dat"), data40());
  spit(dir.file("m.inp"), model("d.dat"));
  EXPECT_EQ(vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path()).status, 0);
  EXPECT_FALSE(exists(dir.file("m.RJM")));
}

// A plot file's dat file and R script take the plot file's own name with its
// last ending replaced: a dot in a folder's name (or in the folder of the
// model file a plot named without a folder lies in) is no ending, and files of
// the user in the current folder that the folder's name would give stay as
// they were. Each script reads its dat file from its own folder.
TEST(RunFiles, PlotFileInAFolderWithADotNamesItsSideFilesFromItsOwnName) {
  const std::string data = data40();
  const struct {
    const char* what;
    std::string model_file, setup_line, model_line, dat, script;
  } cases[] = {
      {"PLOT= of SPECIFICATION in a folder with a dot", "m.inp", "PL='results.v2/items.plt';\n", "",
       "results.v2/items.dat", "results.v2/items.r"},
      {"PLOT= of MODEL beside a model file in a folder with a dot", "study.v1/m.inp", "", "PLOT='items.plt';\n",
       "study.v1/items.dat", "study.v1/items.r"},
      {"a plot file name with two dots", "m.inp", "PL='items.v2.plt';\n", "", "items.v2.dat", "items.v2.r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("results.v2"));
    std::filesystem::create_directories(dir.file("study.v1"));
    const std::string folder = c.model_file.substr(0, c.model_file.rfind('/') + 1);
    spit(dir.file(folder + "d.dat"), data);
    spit(dir.file(c.model_file), "/TITLE\nplot\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=4;\nCASES=40;\n"
                                 "FORMAT=(4F1.0);\n" + c.setup_line + "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" +
                                 c.model_line + "/END\n");
    // What the first dot of the whole path would name.
    for (const char* user : {"results.dat", "results.r", "study.dat", "study.r", "items.dat", "items.r"})
      spit(dir.file(user), std::string("the user's ") + user + "\n");
    const auto r = vt_test::run_veltrum({"IN=" + c.model_file, "OUT=run.out", "LEN=2000000"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* user : {"results.dat", "results.r", "study.dat", "study.r", "items.dat", "items.r"})
      EXPECT_EQ(slurp(dir.file(user)), std::string("the user's ") + user + "\n") << user;
    ASSERT_TRUE(exists(dir.file(c.dat)));
    EXPECT_EQ(slurp(dir.file(c.dat)).rfind("ALPHA1,BETA1,", 0), 0u);
    ASSERT_TRUE(exists(dir.file(c.script)));
    // The script runs in R started in the run's folder (its setwd() and the
    // dat file's name agree), drawing the curves with base R.
    if (std::system("command -v Rscript > /dev/null 2>&1") == 0) {
      const std::string cmd = "cd '" + dir.path() + "' && Rscript -e 'source(\"" + c.script +
                              "\"); stopifnot(nrow(out) == 4)' > r.log 2>&1";
      const int rc = std::system(cmd.c_str());
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(dir.file("r.log"));
    }
  }
}

// A plot file named like the data file: its dat file would be the data file
// and is not written, and neither is the R script that would read it; the
// listing says so, and an earlier script of that name stays as it was.
TEST(RunFiles, PlotFileNamedLikeTheDataFileSaysItsScriptIsNotWritten) {
  vt_test::TempDir dir;
  const std::string data = data40();
  spit(dir.file("d.dat"), data);
  spit(dir.file("d.r"), "# the user's script\n");
  spit(dir.file("m.inp"), "/TITLE\nplot\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=4;\nCASES=40;\nFORMAT=(4F1.0);\n"
                          "PL='d.plt';\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(slurp(dir.file("d.dat")), data);
  EXPECT_EQ(slurp(dir.file("d.r")), "# the user's script\n");
  const std::string listing = slurp(dir.file("run.out"));
  EXPECT_NE(listing.find(" *** WARNING *** d.dat IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"), NONE);
  EXPECT_NE(listing.find(" *** WARNING *** THE R SCRIPT d.r IS NOT WRITTEN EITHER: IT WOULD READ d.dat, WHICH "
                         "THIS RUN DID NOT WRITE."),
            NONE)
      << listing;
  EXPECT_NE(listing.find(" THERE ARE   4 ITEMS PLOT FILE WRITTEN IN d.plt"), NONE);
}

// Result files that take their names only at the end of a run that did its
// analysis (the R file of ROUT=), and the HTML copy of the listing, which a
// run that does not end soundly writes over no file of the user: a run that
// ends on input errors (or, for the copy, with status 1) leaves the earlier
// file as it was and no scratch file beside it.
TEST(RunFiles, RunThatEndsOnErrorsKeepsTheEarlierRFileAndAUsersHtmlCopy) {
  const std::string demo = slurp(vt_test::source_path("examples/demo.inp"));
  const std::string data = slurp(vt_test::source_path("examples/demo.dat"));
  const auto with = [&](const std::string& setup, const std::string& tail) {
    std::string m = demo.substr(0, demo.find("/END"));
    m.insert(m.find("/MODEL"), setup);
    return m + tail + "/END\n";
  };
  const std::string rout = "/PRINT\nQUINTILE=YES;\nROUT='items.r';\n";
  std::string bad = data;
  bad[4 * 11] = 'x';  // a letter in record 5
  const struct {
    const char* what;
    std::string model, data, file, user;
    int status;
    bool kept;
  } cases[] = {
      {"the R file, input errors in the data", with("", rout), bad, "items.r", "", 2, true},
      {"the R file, a sound run", with("", rout), data, "items.r", "# an earlier R file\n", 0, false},
      {"the user's listing copy, input errors in the data", with("OUTPUT=HTML;\n", ""), bad, "run.HTM",
       "<p>my page</p>\n", 2, true},
      {"the user's listing copy, a file the run cannot write", with("OUTPUT=HTML;\n", "/SAVE\nFILE='nodir/s.par';\n"
       "CONTENT=PARAMETERS;\nTYPE=TEXT;\n"), data, "run.HTM", "<p>my page</p>\n", 1, true},
      {"the user's listing copy, a sound run", with("OUTPUT=HTML;\n", ""), data, "run.HTM", "<p>my page</p>\n", 0,
       false},
      {"an earlier run's listing copy, input errors in the data", with("OUTPUT=HTML;\n", ""), bad, "run.HTM", "", 2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    spit(dir.file("demo.dat"), data);
    spit(dir.file("demo.inp"), c.model);
    // The earlier file: a sound run's, or the user's.
    if (c.user.empty()) {
      ASSERT_EQ(vt_test::run_veltrum({"IN=demo.inp", "OUT=run.out", "LEN=2000000"}, dir.path()).status, 0);
    } else {
      spit(dir.file(c.file), c.user);
    }
    const std::string before = slurp(dir.file(c.file));
    ASSERT_FALSE(before.empty());
    spit(dir.file("demo.dat"), c.data);
    const auto r = vt_test::run_veltrum({"IN=demo.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    const std::string after = exists(dir.file(c.file)) ? slurp(dir.file(c.file)) : "";
    if (c.kept) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after, before);
      EXPECT_FALSE(after.empty());
    }
    if (c.kept && !c.user.empty()) {
      EXPECT_NE(slurp(dir.file("run.out")).find(" *** NOTE *** run.HTM IS NOT A PAGE OF veltrum: IT IS KEPT, AND THIS "
                                                "RUN'S PAGE OF THAT NAME IS NOT WRITTEN."),
                NONE);
    }
    for (const auto& f : files_in(dir.path())) EXPECT_EQ(f.find(".part-"), NONE) << f;
  }
}

}  // namespace
