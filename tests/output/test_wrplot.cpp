// Item plot files: the plot values against closed forms, the three files and
// the listing notes of small synthetic runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "output/wrplot.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

constexpr double ABSENT = 1.0e35;

// A run of ni items with K categories and m dimensions; codes are set per test.
struct PlotRun {
  int ni, K, m;
  std::vector<double> x = std::vector<double>(40, 0.0);
  std::vector<int32_t> ivar;
  std::string labels = std::string(32 * 20, ' ');
  vt_test::TempDir dir;

  PlotRun(int ni_, int K_, int m_, int type) : ni(ni_), K(K_), m(m_) {
    vt_test::reset_run();
    pspe.IVB = ni;
    irtsta.MAXCAT = K;
    facinf.NFACTR = m;
    simuli.IREPL = 2;
    for (int i = 1; i <= ni; ++i) {
      ivar.push_back(i + 1);  // items are variables 2..ni+1
      const std::string l = "ITEM" + std::to_string(i);
      labels.replace(std::size_t(32 * i), l.size(), l);
      irtpa2.JPTYPE(i) = type;
      irtpa2.JITEMC(i) = K;
    }
    std::filesystem::create_directory(dir.file("plots"));
    irtstr.PLTFIL = dir.file("plots/items.pvb");
  }
  void code(int i, int slot, int c) { irtpat.IPAT(i, slot) = c; }
  void par(int c, double v) { x[std::size_t(c - 1)] = v; }
  std::string stem() const { return dir.file("plots/items."); }
  // Runs wrplot with the listing captured; returns the listing.
  std::string run(double d2 = 1234.56789) {
    const std::string lp = dir.file("run.lst");
    EXPECT_EQ(uopen(3, lp, OpenStatus::Unknown), 0);
    wrplot(model_from_records(), plot_settings_from_records(), x.data(), ivar.data(), labels.data(), d2);
    uclose(3);
    return vt_test::slurp(lp);
  }
  // The same for a run that stops on a file it cannot write.
  std::string run_stopped() {
    const std::string lp = dir.file("run.lst");
    EXPECT_EQ(uopen(3, lp, OpenStatus::Unknown), 0);
    EXPECT_THROW(wrplot(model_from_records(), plot_settings_from_records(), x.data(), ivar.data(), labels.data(), 1234.56789),
                 StageStop);
    uclose(3);
    uforget_failure();
    return vt_test::slurp(lp);
  }
};

double rd(const std::string& b, std::size_t off) {
  double v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}

}  // namespace

// Loadings are sin(atan(a/1.7)); intercepts are divided by the last slope, GPCM
// steps are differences of successive thresholds, rating-scale and nominal
// values stand as estimated; fixed codes are never divided.
TEST(Wrplot, PlotValues) {
  PlotRun r(3, 3, 2, 4);
  irtpa2.JPTYPE(2) = 2;
  irtpa2.JPTYPE(3) = 3;
  irtpat.FIXED(1) = 0.25;
  for (int i = 1; i <= 3; ++i) {
    r.code(i, 6, 10 * i + 1);  // a_1: slot K+3
    r.code(i, 7, 10 * i + 2);  // a_2
    r.code(i, 3, 10 * i + 3);  // beta_1 from b_2
    r.code(i, 4, 10 * i + 4);  // beta_2 from b_3
    r.par(10 * i + 1, 0.8 * i);
    r.par(10 * i + 2, 2.0);
    r.par(10 * i + 3, 1.0 * i);
    r.par(10 * i + 4, -0.6);
  }
  r.code(1, 4, -2);  // fixed 0.25
  r.code(3, 7, 0);   // no second slope
  const plotvals v = plotcalc(model_from_records(), r.x.data());
  EXPECT_FALSE(v.guess);
  const double D = 1.7000000476837158;
  // The loadings of the latent response, of variance 1 + (a_1^2 + a_2^2) / D^2
  // (uncorrelated factors), as the listing's: not each slope alone.
  EXPECT_NEAR(v.l(1, 1), (0.8 / D) / std::sqrt(1.0 + (0.8 / D) * (0.8 / D) + (2.0 / D) * (2.0 / D)), 1e-14);
  EXPECT_NEAR(v.l(2, 2), (2.0 / D) / std::sqrt(1.0 + (1.6 / D) * (1.6 / D) + (2.0 / D) * (2.0 / D)), 1e-14);
  EXPECT_NEAR(v.l(3, 1), std::sin(std::atan(2.4 / D)), 1e-14);  // one slope: a / sqrt(a^2 + D^2)
  EXPECT_EQ(v.a(3, 2), ABSENT);
  EXPECT_EQ(v.l(3, 2), ABSENT);
  // graded item: b / a_2; fixed code as it stands
  EXPECT_DOUBLE_EQ(v.b(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(v.b(1, 2), 0.25);
  // GPCM item: b_2 / a_2, then (b_3 - b_2) / a_2
  EXPECT_DOUBLE_EQ(v.b(2, 1), 1.0);
  EXPECT_DOUBLE_EQ(v.b(2, 2), (-0.6 - 2.0) / 2.0);
  // rating-scale item: undivided
  EXPECT_DOUBLE_EQ(v.b(3, 1), 3.0);
  EXPECT_DOUBLE_EQ(v.b(3, 2), -0.6);
}

// A unidimensional binary model with a lower asymptote: all three files, the
// binary layout byte by byte, and the notes.
TEST(Wrplot, BinaryModelFiles) {
  PlotRun r(3, 2, 1, 13);
  for (int i = 1; i <= 3; ++i) {
    r.code(i, 1, 10 * i + 1);
    r.code(i, 3, 10 * i + 2);
    r.code(i, 5, 10 * i + 3);
    r.par(10 * i + 1, 0.1 * i);
    r.par(10 * i + 2, -1.5);
    r.par(10 * i + 3, 1.5);
  }
  r.code(2, 5, 0);  // item 2 has no slope
  const std::string lst = r.run();
  const std::string S = r.stem();

  EXPECT_NE(lst.find("\n THERE ARE   3 ITEMS PLOT FILE WRITTEN IN " + S + "pvb\n"
                     " THERE ARE   3 ITEMS PLOT FILE WRITTEN IN " + S + "dat\n"
                     " A R SCRIPT TO DISPLAY THE PLOTS ARE IN " + S + "r\n"
                     " PLOT FILE FOR GPCM IS BASED ON INTERSECTION PARAMETERS\n"),
            std::string::npos)
      << lst;

  const auto dat = vt_test::lines_of(vt_test::slurp(S + "dat"));
  ASSERT_EQ(dat.size(), 4u);
  EXPECT_EQ(dat[0], "ALPHA1,BETA1," + std::string(256 - 13, ' '));
  EXPECT_EQ(dat[1], "   1.50000,  -1.00000,");
  EXPECT_EQ(dat[2], "        NA,  -0.00000,");  // no slope: R's NA, not asterisks
  EXPECT_EQ(dat[3], "   1.50000,  -1.00000,");

  const auto R = vt_test::lines_of(vt_test::slurp(S + "r"));
  ASSERT_GE(R.size(), 20u);
  EXPECT_EQ(R[4], "setwd(\"" + r.dir.file("plots/") + "\")");
  // After setwd() the dat file is named from its own folder.
  EXPECT_EQ(R[6], "out <- read.table(\"items.dat\", header=TRUE, sep=\",\", strip.white=TRUE)[, -3]");
  EXPECT_EQ(R[7], "out[,2] <- -out[,2]");
  EXPECT_EQ(R[8], "log.Lik<-     1234.5679");
  EXPECT_EQ(R[12], "pseudo.bin <- list(coefficients=IRT.parlist)");
  EXPECT_EQ(R[16], "pseudo.bin$ltst$factors <-  1");
  EXPECT_EQ(R[19], "#Here is how you customie your IRT plots in R");
  EXPECT_NE(std::find(R.begin(), R.end(), "#lines(vals[,\"\"], 1 / sqrt(vals[,\"info\"]), type = \"l\", lty = 2, lwd = 2)"),
            R.end());
  // Without the plotting functions of ltm the script draws with base R, last.
  EXPECT_EQ(R.back(), "}");
  EXPECT_NE(std::find(R.begin(), R.end(), "curves <- sapply(seq_len(nrow(pars)), function(i) plogis(a[i] * theta - am[i] * b[i, 1]))"),
            R.end());

  // Binary: V = 6 (RUN, ITEMNAME, FACTOR, INTRCPT, SLOPE, GUESSING), N = 3.
  const std::string b = vt_test::slurp(r.dir.file("plots/items.pvb"));
  const int V = 6, N = 3;
  ASSERT_EQ(b.size(), std::size_t(176 + 33 * V + 8 + V * (48 + 8 * N)));
  const char* names[] = {"RUN", "ITEMNAME", "FACTOR", "INTRCPT", "SLOPE", "GUESSING"};
  for (int k = 0; k < V; ++k) EXPECT_STREQ(b.c_str() + 176 + 33 * k, names[k]);
  auto col = [&](int k, int row) { return 176 + 33 * V + 8 + k * (48 + 8 * N) + 48 + 8 * row; };
  EXPECT_EQ(rd(b, col(0, 2)), 2.0);                      // replication number
  EXPECT_EQ(b.substr(col(1, 1), 8), "ITEM2   ");           // label of variable 3
  EXPECT_NEAR(rd(b, col(2, 0)), std::sin(std::atan(1.5 / 1.7000000476837158)), 1e-14);
  EXPECT_EQ(rd(b, col(2, 1)), ABSENT);
  EXPECT_EQ(rd(b, col(4, 1)), ABSENT);
  EXPECT_DOUBLE_EQ(rd(b, col(5, 2)), 0.3);
}

// The script part follows the first item's model type and K.
TEST(Wrplot, ScriptPartByFirstItem) {
  struct Case {
    int K, type1, type2;
    const char* first;  // first line of the part
    const char* last;
  } cases[] = {
      {3, 2, 4, "pseudo.gpcm <-list(coefficients=IRT.parlist,IRT.param = TRUE)",
       "#plot.gpcm(pseudo.gpcm,xlab=\"Latent Trait\",lwd=2,ylab=\"Probability\",type=\"OCCu\")"},
      {3, 4, 2, "pseudo.grm <- list(coefficients=IRT.parlist)",
       "#plot.grm(pseudo.grm,lwd=2,xlab=\"Latent Trait\",ylab=\"Probability\",type=\"OCCu\")"},
      {2, 2, 12, "pseudo.gpcm <-list(coefficients=IRT.parlist,IRT.param = TRUE)",
       "#plot.gpcm(pseudo.gpcm,xlab=\"Latent Trait\",lwd=2,ylab=\"Probability\",type=\"OCCu\")"},
  };
  for (const auto& c : cases) {
    PlotRun r(2, c.K, 1, c.type1);
    irtpa2.JPTYPE(2) = c.type2;
    r.run();
    const auto R = vt_test::lines_of(vt_test::slurp(r.stem() + "r"));
    const std::size_t at = c.K == 2 ? 12 : 11;  // the K = 2 sign line comes first
    ASSERT_GT(R.size(), at);
    EXPECT_EQ(R[at], c.first) << c.K << " " << c.type1;
    EXPECT_NE(std::find(R.begin(), R.end(), c.last), R.end());
    EXPECT_EQ(R[at + 3], "#Here is how you customie your IRT plots in R");
  }
}

// Folder names are escaped inside the R strings; a plot name without a '.'
// gets one; ten slopes still name their columns and fill one row.
TEST(Wrplot, NamesAndWideRows) {
  PlotRun r(1, 2, 10, 12);
  std::filesystem::create_directory(r.dir.file("a\"b\\c"));
  irtstr.PLTFIL = r.dir.file("a\"b\\c/items");
  r.run();
  const std::string S = r.dir.file("a\"b\\c/items.");
  const auto R = vt_test::lines_of(vt_test::slurp(S + "r"));
  ASSERT_GE(R.size(), 7u);
  EXPECT_EQ(R[4], "setwd(\"" + r.dir.path() + "/a\\\"b\\\\c/\")");
  EXPECT_NE(R[6].find("read.table(\"items.dat\""), std::string::npos);
  EXPECT_NE(R[6].find("[,-12]"), std::string::npos);
  const auto dat = vt_test::lines_of(vt_test::slurp(S + "dat"));
  ASSERT_EQ(dat.size(), 2u);
  EXPECT_EQ(dat[0].substr(0, 66), "ALPHA1,ALPHA2,ALPHA3,ALPHA4,ALPHA5,ALPHA6,ALPHA7,ALPHA8,ALPHA9,ALP");
  EXPECT_NE(dat[0].find("ALPHA10,BETA1, "), std::string::npos);
  EXPECT_EQ(dat[1].size(), 11u * 11u);
  EXPECT_TRUE(vt_test::exists(S.substr(0, S.size() - 1)));  // the binary file by the name as given
}

// The plot name of a run file (here the listing) is refused; the other files
// are still written.
TEST(Wrplot, NeverOverTheListing) {
  PlotRun r(1, 2, 1, 12);
  irtstr.PLTFIL = r.dir.file("run.lst");
  const std::string lst = r.run();
  EXPECT_NE(lst.find(" IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"), std::string::npos);
  EXPECT_NE(lst.find(" THERE ARE   1 ITEMS PLOT FILE WRITTEN IN "), std::string::npos);
  EXPECT_TRUE(vt_test::exists(r.dir.file("run.dat")));
}

// A plot file whose writes fail is removed and named on the listing, never
// reported as written, and the run stops there: the files written before it
// (the binary file, the dat file, the script, in this order) stand, the later
// ones are not written.
TEST(Wrplot, FailedWritesLeaveNoFileAndNoWrittenNote) {
  const std::vector<std::string> order = {"pvb", "dat", "r"};
  for (std::size_t f = 0; f < order.size(); ++f) {
    const std::string failing = order[f];
    PlotRun r(3, 2, 1, 12);
    for (int i = 1; i <= 3; ++i) {
      r.code(i, 3, 2 * i - 1);
      r.code(i, 5, 2 * i);
      r.par(2 * i - 1, 0.5);
      r.par(2 * i, 1.0);
    }
    const std::string S = r.stem(), bad = S + failing;
    ufail_writes(bad, 40);
    const std::string lst = r.run_stopped();
    ufail_writes("", 0);
    EXPECT_NE(lst.find(" *** ERROR *** THE FILE " + bad + " COULD NOT BE WRITTEN ("), std::string::npos) << lst;
    EXPECT_NE(lst.find("); IT IS REMOVED AND THE RUN STOPS."), std::string::npos) << lst;
    EXPECT_EQ(lst.find("WRITTEN IN " + bad + "\n"), std::string::npos) << lst;
    for (std::size_t o = 0; o < order.size(); ++o)
      EXPECT_EQ(vt_test::exists(S + order[o]), o < f) << failing << " " << order[o];
  }
}

// A run that ended without items (its model check failed) writes no plot files.
TEST(Wrplot, NoItemsNoFiles) {
  PlotRun r(0, 2, 1, 12);
  const std::string lst = r.run();
  EXPECT_EQ(lst, "");
  EXPECT_FALSE(vt_test::exists(r.stem() + "pvb"));
  EXPECT_FALSE(vt_test::exists(r.stem() + "dat"));
  EXPECT_FALSE(vt_test::exists(r.stem() + "r"));
}
