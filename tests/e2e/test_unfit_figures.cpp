// Runs whose figures cannot be computed or do not fit, and runs that stop
// before any estimation: each says what it could not do in a word and a note
// (or an error naming the value), never a crash, a zero standing for a missing
// figure or a field of asterisks.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::slurp;
using vt_test::spit;
constexpr auto NONE = std::string::npos;

std::string example(const std::string& name) { return slurp(vt_test::source_path("examples/" + name)); }

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  EXPECT_NE(at, NONE) << what;
  return at == NONE ? text : text.replace(at, what.size(), with);
}

struct Case {
  const char* what;
  std::string model;
  std::vector<std::string> inputs;  // example files the run reads
  int status;
  std::vector<std::string> listing_has, listing_lacks;
  std::vector<std::pair<std::string, std::string>> files = {};  // further inputs written beside the model
};

TEST(UnfitFigures, SayWhatCannotBeComputed) {
  const std::string demo = example("demo.inp"), threepl = example("threepl.inp");
  const std::string graded = "/TITLE\ngraded items\n/SPECIFICATION\nDATA='graded.dat';\nVARIABLES=8;\nCASES=1000;\n"
                             "FORMAT=(8F1.0);\n/MODEL\nGR=ALL;\nESTIMATION=MML;\n";
  std::string huge_form = example("formx.par");
  huge_form = replaced(huge_form, "X2,-0.60000000,1.30000000", "X2,-0.60000000,1E308");
  std::string cr = demo;
  for (char& c : cr)
    if (c == '\n') c = '\r';
  const std::vector<Case> cases = {
      {"a FACTOR section whose EIGEN= leaves no factor, with EAP scores",
       replaced(replaced(threepl, "/TECHNICAL", "/FACTOR\nEIGEN=5;\n/TECHNICAL"), "ESTIMATION=MML;",
                "ESTIMATION=MML;\nTRAIT=EAP;"),
       {"threepl.dat"}, 2, {" *** ERROR   *** EIGENVALUES ARE ALL TOO SMALL.", "PROGRAM EXIT DUE TO ENCOUNTERING ERROR"},
       {"CONVERGED", "STANDARD ERRORS"}},
      {"a bootstrap of one replication",
       graded + "/SIMULATION\nTYPE=BOOT;\nREPLICATION=1;\nSEED=9;\n/TECHNICAL\nIT=20;\n/END\n", {"graded.dat"}, 0,
       {"B1_001     -0.74736               N/A", "NOTE: N/A: AN S.E. NEEDS AT LEAST 2 REPLICATIONS; THIS RUN HAS 1."},
       {"0.00000\n"}},
      {"a jackknife of two replications out of 100 cases",
       replaced(graded, "CASES=1000", "CASES=100") +
           "/SIMULATION\nTYPE=JACKKNIFE;\nREPLICATION=2;\nSEED=9;\n/TECHNICAL\nIT=20;\n/END\n",
       {"graded.dat"}, 0, {"NOTE: THE JACKKNIFE IS PARTIAL: 2 REPLICATIONS FOR 100 CASES"}, {}},
      {"a bootstrap of three cases for twenty parameters",
       replaced(replaced(demo, "CASES=500;", "CASES=3;"), "/END", "/SIMULATION\nTYPE=BOOT;\nREPLICATION=2;\nSEED=9;\n/END"),
       {"demo.dat"}, 0,
       {" *** WARNING *** THE RUN HAS 3 CASE(S) FOR 20 FREE PARAMETERS: FEWER CASES THAN PARAMETERS"}, {}},
      {"DIGITS=8", replaced(demo, "/END", "/TECHNICAL\nDIGITS=8;\n/END"), {"demo.dat"}, 2,
       {"ERROR: DIGITS MUST BE FROM 1 TO 6."}, {}},
      {"DIGITS=6 fits its columns", replaced(demo, "/END", "/TECHNICAL\nDIGITS=6;\n/END"), {"demo.dat"}, 0, {},
       {"*****", "ERROR"}},
      {"an equating form with a slope of 1e308",
       "/TITLE\nequating\n/EQUATE\nXF='fx.par';\nYF='formy.par';\nXA=X1-X5;\nYA=Y1-Y5;\nTR=MS;\n/END\n",
       {"formy.par", "xsl.tpl"}, 1,
       {" *** ERROR *** ITEM 2 OF FORM X HAS A PARAMETER OUTSIDE ANY PLAUSIBLE RANGE"}, {"EQUATING COEFFICIENTS"},
       {{"fx.par", huge_form}}},
      {"a model file with CR line ends", cr, {"demo.dat"}, 0, {"CONVERGED"}, {"ERROR"}},
      {"a Monte-Carlo EM need beyond the largest LEN=",
       "/TITLE\nMCEM\n/SPECIFICATION\nDATA='graded.dat';\nVARIABLES=8;\nCASES=1000;\nFORMAT=(8F1.0);\n/MODEL\n"
       "GRADED=ALL;\nESTIMATION=MCEM;\nFACTORS=5;\nSEED=4711;\n/TECHNICAL\nIT=3;\nQ=(4,60);\n/END\n",
       {"graded.dat"}, 3, {"MORE THAN THE LARGEST LEN= (2147483647) CAN GIVE: NO LEN= CAN HOLD THIS RUN"},
       {"WORDS ARE NEEDED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    spit(dir.file("m.inp"), c.model);
    for (const auto& f : c.inputs) spit(dir.file(f), example(f));
    for (const auto& [name, text] : c.files) spit(dir.file(name), text);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string listing = slurp(dir.file("m.out"));
    for (const auto& s : c.listing_has) EXPECT_NE(listing.find(s), NONE) << s;
    for (const auto& s : c.listing_lacks) EXPECT_EQ(listing.find(s), NONE) << s;
  }
}

// The plot files of a rating-scale or nominal model hold numbers or R's NA,
// never a field of asterisks their R script cannot read.
TEST(UnfitFigures, PlotFilesOfRatingScaleAndNominalModelsHoldNumbers) {
  for (const char* ex : {"ratingscale.inp", "nominal.inp"}) {
    SCOPED_TRACE(ex);
    vt_test::TempDir dir;
    spit(dir.file("m.inp"), replaced(example(ex), "ESTIMATION=MML;", "ESTIMATION=MML;\nPL='p.plt';"));
    spit(dir.file("gpc.dat"), example("gpc.dat"));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = vt_test::lines_of(slurp(dir.file("p.dat")));
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      EXPECT_EQ(lines[i].find('*'), NONE) << lines[i];
      // Every field is a number or NA.
      std::size_t at = 0;
      while (at < lines[i].size()) {
        const auto comma = lines[i].find(',', at);
        const std::string f = lines[i].substr(at, comma - at);
        const auto b = f.find_first_not_of(' ');
        if (b != NONE) {
          const std::string v = f.substr(b);
          char* end = nullptr;
          std::strtod(v.c_str(), &end);
          EXPECT_TRUE(v == "NA" || (end != nullptr && *end == '\0')) << v;
        }
        if (comma == NONE) break;
        at = comma + 1;
      }
    }
  }
}

// Every file the run writes is named: the listing x.html sends the outcome
// report to x_report.html (an HTML file as any, not x.html.html), and the
// listing says so.
TEST(UnfitFigures, ReportBesideAnHtmlListingIsNamed) {
  vt_test::TempDir dir;
  spit(dir.file("demo.inp"), example("demo.inp"));
  spit(dir.file("demo.dat"), example("demo.dat"));
  const auto r = vt_test::run_veltrum({"IN=demo.inp", "OUT=demo.html", "LEN=2000000"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("demo_report.html")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("demo.html.html")));
  EXPECT_NE(slurp(dir.file("demo.html")).find(" THE OUTCOME REPORT IS WRITTEN IN demo_report.html"), NONE);
}

// A model file with errors never replaces an existing file that is not a
// listing of the program, whatever name OUT= gives it; an earlier listing is
// replaced as before.
TEST(UnfitFigures, ModelWithErrorsKeepsAFileThatIsNoListing) {
  const std::string bad = replaced(example("demo.inp"), "/MODEL", "/MDOEL");
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "an earlier listing" : "notes");
    vt_test::TempDir dir;
    spit(dir.file("m.inp"), bad);
    spit(dir.file("demo.dat"), example("demo.dat"));
    const std::string before = listing ? " VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM\nold\n" : "my notes\n";
    spit(dir.file("notes.txt"), before);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=notes.txt", "LEN=2000000"}, dir.path());
    if (listing) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(slurp(dir.file("notes.txt")), before);
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "veltrum: fatal error: the model file has errors and the output file notes.txt is not a listing "
                       "of veltrum; it is kept and no listing is written\n");
      EXPECT_EQ(slurp(dir.file("notes.txt")), before);
    }
  }
}

// A signal at any moment of a run that writes its outcome report leaves the
// report whole or removes it, and then the listing and the standard-error
// line name it: never a cut file that looks whole.
TEST(UnfitFigures, InterruptionRemovesAndNamesTheReportBeingWritten) {
  vt_test::TempDir dir;
  std::string data;
  std::mt19937 gen(3);
  for (int c = 0; c < 60000; ++c) {
    const int theta = int(gen() % 5);
    for (int i = 0; i < 10; ++i) data += char('0' + (int(gen() % 7) + theta > 4 + i % 3 ? 1 : 0));
    data += '\n';
  }
  spit(dir.file("big.dat"), data);
  spit(dir.file("big.inp"), "/TITLE\nlarge run\n/SPECIFICATION\nDATA='big.dat';\nVARIABLES=10;\nCASES=60000;\n"
                            "FORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTRAIT=EAP;\n/END\n");
  int removed = 0;
  for (const int ms : {300, 600, 900, 1200, 1500, 1800, 2100, 2400, 3000}) {
    SCOPED_TRACE(std::to_string(ms) + " ms");
    std::filesystem::remove(dir.file("big.html"));
    vt_test::Child child({"IN=big.inp", "OUT=big.out", "LEN=20000000"}, dir.path());
    usleep(static_cast<useconds_t>(ms) * 1000);
    child.signal(SIGTERM);
    const auto r = child.wait(120);
    const std::string listing = slurp(dir.file("big.out"));
    const bool named = listing.find(" *** THE FILE big.html WAS BEING WRITTEN; IT IS REMOVED.") != NONE;
    if (std::filesystem::exists(dir.file("big.html"))) {
      const std::string report = slurp(dir.file("big.html"));
      EXPECT_EQ(report.substr(report.size() - 8), "</html>\n") << report.size() << " bytes";
      EXPECT_FALSE(named);
    }
    if (named) {
      ++removed;
      EXPECT_EQ(r.status, 128 + SIGTERM);
      EXPECT_EQ(r.err, "veltrum: interrupted by SIGTERM (the unfinished file big.html is removed), see big.out\n");
    }
  }
  std::printf("report removed by the signal in %d of 9 runs\n", removed);
}

}  // namespace
