// The R scripts the program writes (theta files, item plot files, density
// curve files), run in R on the files of small runs. Each run is made in its
// own folder with the listing and the plot file named without a folder, the
// case where a script must not call setwd(""). The item plot scripts hand
// their parameters to the plotting functions of an R package that is seldom
// installed; stand-ins of those functions (always used, so every machine runs
// the same check) write what they receive, which is compared with the
// estimates of the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

bool have_r() { return std::system("command -v Rscript > /dev/null 2>&1") == 0; }

struct RResult {
  int status;
  std::string log;
};

// Runs an R file in the folder with Rscript (R's working folder is that folder).
RResult rscript(const vt_test::TempDir& dir, const std::string& file) {
  const std::string cmd = "cd '" + dir.path() + "' && Rscript '" + file + "' > r.log 2>&1";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, vt_test::slurp(dir.file("r.log"))};
}

// Stand-ins of the plotting functions: each writes the class of the object and
// its coefficient rows (one line per item, comma-separated) to plotted.txt.
const char* const STAND_INS =
    "stand_in <- function(x, ...) {\n"
    "  co <- x$coefficients\n"
    "  if (is.list(co) && !is.matrix(co)) co <- do.call(rbind, co)\n"
    "  stopifnot(is.numeric(co), all(is.finite(co)))\n"
    "  writeLines(c(class(x), apply(co, 1, function(r) paste(format(r, digits = 10), collapse = \",\"))),\n"
    "             \"plotted.txt\")\n"
    "  plot.new()\n"
    "  plot.window(c(-4, 4), c(0, 1))\n"
    "  invisible(NULL)\n"
    "}\n"
    "plot.ltm <- plot.grm <- plot.gpcm <- stand_in\n";

std::vector<double> csv_numbers(const std::string& line) {
  std::vector<double> v;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, ',');)
    if (f.find_first_not_of(' ') != std::string::npos) v.push_back(std::stod(f));
  return v;
}

// Three-category responses of five items from one latent trait.
std::string graded_data() {
  std::mt19937 gen(3);
  std::normal_distribution<double> z;
  std::string d;
  for (int c = 0; c < 300; ++c) {
    const double t = z(gen);
    for (int i = 0; i < 5; ++i) {
      const double v = t + z(gen);
      d += v < -0.5 ? '0' : v < 0.6 ? '1' : '2';
    }
    d += '\n';
  }
  return d;
}

// Item rows of the slope-intercept table of the listing: B_1 .. a_1 by item.
std::vector<std::vector<double>> listing_rows(const std::string& listing, std::size_t items) {
  const auto lines = vt_test::lines_of(listing);
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < lines.size() && rows.empty(); ++i) {
    if (lines[i].find("B_1") == std::string::npos || lines[i].find("a_1") == std::string::npos) continue;
    for (std::size_t k = 1; k <= items && i + k < lines.size(); ++k) {
      const auto t = vt_e2e::tokens(lines[i + k]);
      std::vector<double> v;
      for (std::size_t j = 3; j < t.size(); ++j) v.push_back(std::stod(t[j]));
      rows.push_back(v);
    }
  }
  return rows;
}

}  // namespace

// A binary 2PL run with EAP scores, item plot files and a Ramsay-curve density:
// the theta script, the plot script and the curve script all run in R.
TEST(RScripts, BinaryRunScriptsRunInR) {
  if (!have_r()) GTEST_SKIP() << "Rscript is not installed: the R scripts are not run";
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  vt_test::spit(dir.file("r.inp"),
                "/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
                "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=EAP;\nPL='items.plt';\nBS=2;\n/END\n");
  const auto run = vt_test::run_veltrum({"IN=r.inp", "OUT=r.out", "LEN=2000000"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string listing = vt_test::slurp(dir.file("r.out"));

  // The theta script reads the theta file and draws its histograms.
  ASSERT_TRUE(vt_test::exists(dir.file("r_theta.r"))) << listing;
  auto r = rscript(dir, "r_theta.r");
  EXPECT_EQ(r.status, 0) << r.log;

  // The density curve script reads its TAB-separated file and draws both curves.
  const std::string curve = "rRC205.R";
  ASSERT_TRUE(vt_test::exists(dir.file(curve))) << listing;
  vt_test::spit(dir.file("curve_check.R"), std::string("source(\"") + curve +
                                               "\")\nstopifnot(length(y) == 1000, all(is.finite(y)))\n");
  r = rscript(dir, "curve_check.R");
  EXPECT_EQ(r.status, 0) << r.log;

  // The item plot script: the coefficients it builds are the listing's
  // intercepts and slopes, one row per item.
  ASSERT_TRUE(vt_test::exists(dir.file("items.r"))) << listing;
  for (const auto& line : vt_test::lines_of(vt_test::slurp(dir.file("items.r"))))
    EXPECT_NE(line.rfind("setwd(", 0), 0u) << line;  // the files lie in R's own folder
  vt_test::spit(dir.file("plot_check.R"), std::string(STAND_INS) + "source(\"items.r\")\n");
  r = rscript(dir, "plot_check.R");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto plotted = vt_test::lines_of(vt_test::slurp(dir.file("plotted.txt")));
  ASSERT_EQ(plotted.size(), 11u) << r.log;
  EXPECT_EQ(plotted[0], "ltm");
  const auto want = listing_rows(listing, 10);
  ASSERT_EQ(want.size(), 10u) << listing;
  for (std::size_t i = 0; i < 10; ++i) {
    const auto got = csv_numbers(plotted[i + 1]);
    ASSERT_EQ(got.size(), 2u) << plotted[i + 1];
    EXPECT_NEAR(got[0], want[i][0], 2e-3) << "intercept of item " << i + 1;
    EXPECT_NEAR(got[1], want[i][1], 2e-3) << "slope of item " << i + 1;
  }
}

// The graded and the generalized partial credit plot scripts: each item's row
// ends with its slope, as the listing prints it.
TEST(RScripts, PolytomousPlotScriptsRunInR) {
  if (!have_r()) GTEST_SKIP() << "Rscript is not installed: the R scripts are not run";
  for (const char* model : {"GR", "GP"}) {
    vt_test::TempDir dir;
    vt_test::spit(dir.file("g.dat"), graded_data());
    vt_test::spit(dir.file("g.inp"), "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=5;\nCASES=300;\nFORMAT=(5F1.0);\n"
                                     "/MODEL\n" + std::string(model) +
                                         "=ALL;\nESTIMATION=MML;\nPL='items.plt';\n/END\n");
    const auto run = vt_test::run_veltrum({"IN=g.inp", "OUT=g.out", "LEN=2000000"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string listing = vt_test::slurp(dir.file("g.out"));
    ASSERT_TRUE(vt_test::exists(dir.file("items.r"))) << listing;
    vt_test::spit(dir.file("plot_check.R"), std::string(STAND_INS) + "source(\"items.r\")\n");
    const auto r = rscript(dir, "plot_check.R");
    ASSERT_EQ(r.status, 0) << model << "\n" << r.log;
    const auto plotted = vt_test::lines_of(vt_test::slurp(dir.file("plotted.txt")));
    ASSERT_EQ(plotted.size(), 6u) << r.log;
    EXPECT_EQ(plotted[0], std::string(model) == "GR" ? "grm" : "gpcm");
    const auto want = listing_rows(listing, 5);
    ASSERT_EQ(want.size(), 5u) << listing;
    for (std::size_t i = 0; i < 5; ++i) {
      const auto got = csv_numbers(plotted[i + 1]);
      ASSERT_EQ(got.size(), 3u) << plotted[i + 1];
      EXPECT_NEAR(got[2], want[i][2], 2e-3) << model << " slope of item " << i + 1;
    }
  }
}

// Where the R package ltm is not installed the item plot script draws the
// curves with base R: each item's curves at theta = -2, 0 and 1.5 are those
// of the listing's parameters (binary: one logistic of a·theta + B; graded:
// differences of the cumulative logistics of a·theta + B_k; generalized
// partial credit: P(X = h + 1) proportional to exp(h·a·theta - B_h), B_0 = 0).
TEST(RScripts, PlotScriptsDrawWithBaseRWithoutTheirPackage) {
  if (!have_r()) GTEST_SKIP() << "Rscript is not installed: the R scripts are not run";
  if (std::system("Rscript -e 'quit(status = requireNamespace(\"ltm\", quietly = TRUE))' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "ltm is installed: the script draws with it";
  // matplot and legend are wrapped to record each panel: its number of
  // curves with the number of distinct colour and line-type pairs, and the
  // names in its legend.
  const char* const CHECK =
      "panels <- character(0); legends <- character(0)\n"
      "matplot <- function(x, y, ..., col = 1, lty = 1) {\n"
      "  k <- ncol(as.matrix(y))\n"
      "  key <- paste(apply(col2rgb(rep_len(col, k)), 2, paste, collapse = \".\"), rep_len(lty, k))\n"
      "  panels <<- c(panels, paste(k, length(unique(key))))\n"
      "  graphics::matplot(x, y, ..., col = col, lty = lty)\n"
      "}\n"
      "legend <- function(x, legend, ...) {\n"
      "  legends <<- c(legends, paste(legend, collapse = \"|\"))\n"
      "  graphics::legend(x, legend = legend, ...)\n"
      "}\n"
      "source(\"items.r\")\n"
      "writeLines(panels, \"panels.txt\"); writeLines(legends, \"legends.txt\")\n"
      "at <- c(41, 81, 111)\n"
      "stopifnot(isTRUE(all.equal(theta[at], c(-2, 0, 1.5))))\n"
      "cv <- if (is.list(curves)) curves else lapply(seq_len(ncol(curves)), function(i) cbind(curves[, i]))\n"
      "writeLines(unlist(lapply(cv, function(m) apply(m[at, , drop=FALSE], 1,\n"
      "  function(r) paste(format(r, digits = 10), collapse = \",\")))), \"curves.txt\")\n";
  const double thetas[] = {-2.0, 0.0, 1.5};
  for (const char* model : {"BI", "GR", "GP"}) {
    SCOPED_TRACE(model);
    const bool binary = std::string(model) == "BI";
    const std::size_t items = binary ? 10 : 5;
    vt_test::TempDir dir;
    if (binary) {
      vt_test::spit(dir.file("g.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
      vt_test::spit(dir.file("g.inp"), "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
                                       "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nPL='items.plt';\n/END\n");
    } else {
      vt_test::spit(dir.file("g.dat"), graded_data());
      vt_test::spit(dir.file("g.inp"), "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=5;\nCASES=300;\nFORMAT=(5F1.0);\n"
                                       "/MODEL\n" + std::string(model) + "=ALL;\nESTIMATION=MML;\nPL='items.plt';\n/END\n");
    }
    const auto run = vt_test::run_veltrum({"IN=g.inp", "OUT=g.out", "LEN=2000000"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string listing = vt_test::slurp(dir.file("g.out"));
    vt_test::spit(dir.file("check.R"), CHECK);
    const auto r = rscript(dir, "check.R");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(vt_test::slurp(dir.file("Rplots.pdf")).size(), 0u);  // the curves were drawn
    // Binary: one panel whose ten items each have a colour and line type of
    // their own, all named in its legend; graded and partial credit: a panel
    // per item whose three categories are told apart and named.
    std::vector<std::string> panels, legends;
    if (binary) {
      panels = {"10 10"};
      std::string names;
      for (int i = 1; i <= 10; ++i) names += (i > 1 ? "|Item " : "Item ") + std::to_string(i);
      legends = {names};
    } else {
      panels.assign(items, "3 3");
      legends.assign(items, "Category 1|Category 2|Category 3");
    }
    EXPECT_EQ(vt_test::lines_of(vt_test::slurp(dir.file("panels.txt"))), panels);
    EXPECT_EQ(vt_test::lines_of(vt_test::slurp(dir.file("legends.txt"))), legends);
    const auto got = vt_test::lines_of(vt_test::slurp(dir.file("curves.txt")));
    const auto rows = listing_rows(listing, items);
    ASSERT_EQ(rows.size(), items) << listing;
    ASSERT_EQ(got.size(), 3 * items) << r.log;
    for (std::size_t i = 0; i < items; ++i)
      for (std::size_t t = 0; t < 3; ++t) {
        const std::vector<double>& row = rows[i];
        const std::size_t nb = binary ? 1 : 2;  // the graded data have three categories
        const double a = row[nb], th = thetas[t];
        std::vector<double> want;
        if (binary) {
          want.push_back(1.0 / (1.0 + std::exp(-(a * th + row[0]))));
        } else if (std::string(model) == "GR") {
          std::vector<double> cum = {1.0};
          for (std::size_t k = 0; k < nb; ++k) cum.push_back(1.0 / (1.0 + std::exp(-(a * th + row[k]))));
          cum.push_back(0.0);
          for (std::size_t k = 0; k + 1 < cum.size(); ++k) want.push_back(cum[k] - cum[k + 1]);
        } else {
          double sum = 0.0;
          for (std::size_t h = 0; h <= nb; ++h) {
            want.push_back(std::exp(static_cast<double>(h) * a * th - (h == 0 ? 0.0 : row[h - 1])));
            sum += want.back();
          }
          for (double& w : want) w /= sum;
        }
        const auto drawn = csv_numbers(got[3 * i + t]);
        ASSERT_EQ(drawn.size(), want.size()) << got[3 * i + t];
        for (std::size_t k = 0; k < want.size(); ++k)
          EXPECT_NEAR(drawn[k], want[k], 2e-3) << "item " << i + 1 << ", theta " << th << ", category " << k + 1;
      }
  }
}

// A graded item with fewer categories than the test (NA for the threshold it
// lacks in the dat file) keeps its categories: the script reads the file and
// draws the item's two curves, P(X = 2) = 1 / (1 + exp(-(a·theta + B_1))).
TEST(RScripts, PlotScriptOfItemsWithFewerCategories) {
  if (!have_r()) GTEST_SKIP() << "Rscript is not installed: the R scripts are not run";
  if (std::system("Rscript -e 'quit(status = requireNamespace(\"ltm\", quietly = TRUE))' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "ltm is installed: the script draws with it";
  vt_test::TempDir dir;
  std::string data = graded_data();
  for (std::size_t at = 4; at < data.size(); at += 6) data[at] = data[at] == '0' ? '0' : '1';  // item 5: two codes
  vt_test::spit(dir.file("g.dat"), data);
  vt_test::spit(dir.file("g.inp"), "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=5;\nCASES=300;\nFORMAT=(5F1.0);\n"
                                   "/MODEL\nGR=ALL;\nESTIMATION=MML;\nPL='items.plt';\n/END\n");
  const auto run = vt_test::run_veltrum({"IN=g.inp", "OUT=g.out", "LEN=2000000"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  vt_test::spit(dir.file("check.R"), "source(\"items.r\")\n"
                                     "writeLines(c(paste(sapply(curves, ncol), collapse = \",\"),\n"
                                     "  format(curves[[5]][c(41, 111), 2], digits = 10)), \"curves.txt\")\n");
  const auto r = rscript(dir, "check.R");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto got = vt_test::lines_of(vt_test::slurp(dir.file("curves.txt")));
  ASSERT_EQ(got.size(), 3u) << r.log;
  EXPECT_EQ(got[0], "3,3,3,3,2");
  // Item 5's row of the listing: B_1, a dash for B_2, then a_1.
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("g.out")));
  const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("       5  ITEM5 ", 0) == 0 && l.find(" GRM ") != std::string::npos;
  });
  ASSERT_NE(row, lines.end());
  const auto t = vt_e2e::tokens(*row);
  ASSERT_GE(t.size(), 6u);
  ASSERT_EQ(t[4], "-");
  const double B = std::stod(t[3]), a = std::stod(t[5]);
  EXPECT_NEAR(std::stod(got[1]), 1.0 / (1.0 + std::exp(-(a * -2.0 + B))), 2e-3);
  EXPECT_NEAR(std::stod(got[2]), 1.0 / (1.0 + std::exp(-(a * 1.5 + B))), 2e-3);
}
