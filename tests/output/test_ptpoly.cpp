// The parameter-estimate section of the listing, compared line for line with
// listing fragments worked out by hand from the table layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "model/param_domain.h"
#include "output/ptpoly.h"
#include "ptfixture.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

const double F17 = 1.7000000476837158;  // the normal-metric constant (single-precision 1.7)
const std::string TH = "\xCE\xB8";       // theta (U+03B8) in UTF-8, as the closing note writes it

using Model = ptfix::PtRun;
using ptfix::join;

// The listing from the first header line of the item tables on.
std::string from_header(const std::string& text) {
  const auto p = text.find("    ITEM  NAMES     TYPE");
  return p == std::string::npos ? std::string() : text.substr(p);
}

// The section without what follows each group's main table (the derived
// tables and the group lines, tested on their own): after the first factor
// block of a group, lines are dropped up to the next group line or the closing
// note.
std::string main_tables_only(const std::string& text, int nf) {
  std::string out;
  bool keep = true;
  int block = -1;  // lines of the factor block still to keep
  for (const auto& l : vt_test::lines_of(text)) {
    if (!keep && l.rfind("   GROUP ", 0) == 0) keep = true;
    if (!keep && l.rfind(" NOTE FOR", 0) == 0) {
      keep = true;
      out += "\n\n";
    }
    if (!keep) continue;
    out += l + "\n";
    if (l == "   FACTOR VARIANCE/COVARIANCE") block = nf + 1;
    else if (block > 0 && --block == 0) keep = false;
  }
  return out;
}

std::string without_se_rows(const std::string& text) {
  std::string out;
  for (const auto& l : vt_test::lines_of(text))
    if (l.find("s.e.") == std::string::npos) out += l + "\n";
  return out;
}

const std::vector<std::string> kHead2PL = {
    "",
    "    A DICHOTOMOUS IRT MODEL",
    "",
    "             PARAMETER ESTIMATES -- MML/EM (LOGISTIC MODEL)",
    "",
    "",
    "  ESTIMATION CONVERGED AT   25 ITERATIONS WITH A MAXIMUM OF   100",
    "",
    "  -2 LOG LIKELIHOOD FUNCTION       1000.000",
    "",
    "  ITEM AIC          1020.000",
    "  ITEM BIC          1062.146",
    "  ITEM CAIC         1072.146",
    "",
    "                                  PARAMETERS",
    "              ------------------LOGISTIC METRIC------------------",
};
const std::vector<std::string> kBinaryNote = {
    "", "", " NOTE FOR BINARY MODEL",
    " Logit function in display is \"a" + TH + " + B\", f_x are factor loadings"};

// Three 2PL items on variables 4..6; item 2 has its slope fixed at the
// normal-metric 1.7 through the fixed-value table, item 3 at 1 through code -1.
Model one_group_2pl() {
  Model m(3, 2, 1);
  m.ivar = {4, 5, 6};
  m.label(4, "READ1");
  m.label(5, "READ2");
  m.label(6, "LONGLABEL9");
  irtpat.FIXED(1) = F17;
  for (int i = 1; i <= 3; ++i) m.item(i, 12, 2);
  m.icpt(1, 1, 1);
  m.slope(1, 1, 2);
  m.icpt(2, 1, 3);
  m.slope(2, 1, -2);
  m.icpt(3, 1, 4);
  m.slope(3, 1, -1);
  m.par(1, 0.5, 0.1);
  m.par(2, 1.2, 0.15);
  m.par(3, -0.25, 0.12);
  m.par(4, 1.0, 0.2);
  return m;
}

}  // namespace

TEST(Ptpoly, OneGroup2PLSectionWithAndWithoutErrorRows) {
  std::vector<std::string> want = kHead2PL;
  const std::vector<std::string> body = {
      "    ITEM  NAMES     TYPE       B_1       a_1       f_1",
      "       4  READ1      2PL    -0.500     1.200     0.577",
      "                    s.e.     0.100     0.150",
      "       5  READ2      2PL     0.250     1.700     0.707",
      "                    s.e.     0.120         -",
      "       6  LONGLABE   2PL    -1.000     1.000     0.507",
      "                    s.e.     0.200         -",
      "",
      "   FACTOR VARIANCE/COVARIANCE",
      "                  F1",
      "        F1         1",
  };
  want.insert(want.end(), body.begin(), body.end());
  want.insert(want.end(), kBinaryNote.begin(), kBinaryNote.end());

  Model m = one_group_2pl();
  tech.ARBADF = 1;
  EXPECT_EQ(main_tables_only(m.run(), 1), join(want));
  EXPECT_EQ(tech.ARBADF, 1);

  tech.ARBADF = 0;
  EXPECT_EQ(main_tables_only(m.run(), 1), without_se_rows(join(want)));
}

// The convergence line prints the estimation's verdict (here: converged); the
// iterations run against the limit decide nothing in the writer.
TEST(Ptpoly, ConvergenceLine) {
  struct Case {
    int iestmt, itrelp, iter, itenor;
    const char* line;
  };
  const Case cases[] = {
      {1, 0, 100, 100, "  ESTIMATION CONVERGED AT  100 ITERATIONS WITH A MAXIMUM OF   100"},
      {1, 0, 99, 100, "  ESTIMATION CONVERGED AT   99 ITERATIONS WITH A MAXIMUM OF   100"},
      {1, 0, 1250, 1200, "  ESTIMATION CONVERGED AT 1250 ITERATIONS WITH A MAXIMUM OF  1200"},
      {3, 999, 0, 100, "  MCMC ESTIMATION PERFORMS  1998 RUNS WITH  999 BURN-INS"},
      {3, 1000, 0, 100, "  MCMC ESTIMATION PERFORMS  2000 RUNS WITH 1000 BURN-INS"},
      {3, 5000, 0, 100, "  MCMC ESTIMATION PERFORMS  6000 RUNS WITH 5000 BURN-INS"},
  };
  for (const auto& c : cases) {
    Model m = one_group_2pl();
    irtspe.IESTMT = c.iestmt;
    tech.ITRELP = c.itrelp;
    tech.ITENOR = c.itenor;
    const std::string out = m.run(1, c.iter);
    EXPECT_NE(out.find("(LOGISTIC MODEL)\n\n\n" + std::string(c.line) + "\n\n  -2 LOG"), std::string::npos)
        << c.line << "\n" << out;
  }
}

// The optimizer's own word on convergence, and its end-code note.
TEST(Ptpoly, ConvergenceByTheOptimizersWord) {
  Model m = one_group_2pl();
  tech.ITENOR = 100;
  std::string out = Model::capture([&] {
    ptpoly(model_from_records(), pt_settings_from_records(), m.x.data(), m.fit, m.se.data(), m.ivar.data(), m.labels.data(), 1, 31, est_end::converged,
           "PSQP END CODE  4");
  });
  EXPECT_NE(out.find("\n  ESTIMATION CONVERGED AT   31 ITERATIONS WITH A MAXIMUM OF   100\n  PSQP END CODE  4\n"),
            std::string::npos)
      << out;
  out = Model::capture([&] {
    ptpoly(model_from_records(), pt_settings_from_records(), m.x.data(), m.fit, m.se.data(), m.ivar.data(), m.labels.data(), 1, 31, est_end::not_converged);
  });
  EXPECT_NE(out.find("\n  ESTIMATION MAY NOT CONVERG AT   31 ITERATIONS\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("CONVERGED"), std::string::npos) << out;
}

// A -2 log L or an estimate that is not finite is a failed estimation, whatever
// the optimizer reported; the listing prints that end as it prints the others.
TEST(Ptpoly, NonFiniteResultsAreAFailure) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Model m = one_group_2pl();
    tech.ITENOR = 100;
    if (which == 0) m.fit[1] = std::nan("");
    if (which == 1) m.fit[1] = INFINITY;
    if (which == 2) m.x[std::size_t(irtpat.NPAR - 1)] = std::nan("");
    for (est_end e : {est_end::not_converged, est_end::converged}) {
      const est_end end = settled_end(e, m.x.data(), m.fit, irtpat.NPAR);
      EXPECT_EQ(end, est_end::failed);
      const std::string out = Model::capture([&] {
        ptpoly(model_from_records(), pt_settings_from_records(), m.x.data(), m.fit, m.se.data(), m.ivar.data(), m.labels.data(), 1, 12, end);
      });
      EXPECT_EQ(out.find("CONVERGED"), std::string::npos) << out;
      EXPECT_NE(out.find("\n  ESTIMATION FAILED AFTER   12 ITERATIONS\n *** WARNING *** THE -2 LOG LIKELIHOOD OR AN "
                         "ESTIMATE IS NOT FINITE; THE ESTIMATES BELOW ARE NOT VALID\n"),
                std::string::npos)
          << out;
    }
  }
  Model m = one_group_2pl();
  for (est_end e : {est_end::not_converged, est_end::converged}) EXPECT_EQ(settled_end(e, m.x.data(), m.fit, irtpat.NPAR), e);
}

TEST(Ptpoly, ModelAndMethodBanners) {
  struct Case {
    int imodel;
    const char* want;  // the listing before the estimates banner
  };
  const std::string est = "\n             PARAMETER ESTIMATES --";
  const Case cases[] = {
      {2, "\n    A POLYTOMOUS PARTIAL CREDIT MODEL\n"},
      {3, "\n    A POLYTOMOUS RATING SCALE MODEL\n"},
      {4, "\n    A POLYTOMOUS GRADED RESPONSE MODEL\n"},
      {5, "\n    A POLYTOMOUS NOMINAL RESPONSE MODEL\n"},
      {6, "\n    MOKKEN SCALES ANALYSIS\n"},
      {7, ""},
  };
  for (const auto& c : cases) {
    Model m = one_group_2pl();
    irtspe.IMODEL = c.imodel;
    EXPECT_EQ(m.run().substr(0, std::string(c.want).size() + est.size() + 25),
              c.want + est + " MML/EM (LOGISTIC MODEL)\n")
        << c.imodel;
  }
  struct Metric {
    int method;
    double dconst;
    const char* tail;
  };
  const Metric metrics[] = {
      {1, F17, " MML/EM (NORMAL OGIVE MODEL)"},
      {2, F17, "  MCMC  (NORMAL OGIVE MODEL)"},
      {2, 1.0, "  MCMC  (LOGISTIC MODEL)"},
      {1, 1.7, " MML/EM (LOGISTIC MODEL)"},  // a double 1.7 is not the stored constant
  };
  for (const auto& c : metrics) {
    Model m = one_group_2pl();
    irtpat.DCONST = c.dconst;
    EXPECT_NE(m.run(c.method).find(est + c.tail + "\n"), std::string::npos) << c.tail;
  }
}

TEST(Ptpoly, HeaderRowsAndNoteByItemType) {
  struct Case {
    const char* name;
    void (*setup)(Model&);
    int nc;
    std::vector<std::string> want;
  };
  const std::vector<std::string> block = {"", "   FACTOR VARIANCE/COVARIANCE", "                  F1",
                                          "        F1         1"};
  auto with = [&](std::vector<std::string> rows, std::vector<std::string> note) {
    rows.insert(rows.end(), block.begin(), block.end());
    rows.insert(rows.end(), note.begin(), note.end());
    return rows;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> graded = {
      "", "", " NOTE FOR GRADED RESPONSE MODEL",
      " Logit function in display is \"a" + TH + " + B(k)\", f_x are factor loadings"};
  const std::vector<std::string> gpcm = {"", "", " NOTE FOR GENERALIZED PARTIAL CREDIT MODEL",
                                         " Logit function in display is \"a" + TH + " + B(k)\""};
  const std::vector<std::string> nominal = {"", "", " NOTE FOR NOMINAL RESPONSE MODEL",
                                            " Logit function in display is \"S(k)" + TH + " + B(k)\""};
  const Case cases[] = {
      {"1PL",
       [](Model& m) {
         m.item(1, 11, 2);
         m.icpt(1, 1, 1);
         m.slope(1, 1, 2);
         m.par(1, -0.4);
         m.par(2, 1.5);
       },
       2,
       with({"    ITEM  NAMES     TYPE       B_1       a_1       f_1",
             "       1  ITEM1      1PL     0.400     1.500     0.662"},
            kBinaryNote)},
      {"3PL",
       [](Model& m) {
         m.item(1, 13, 2);
         m.asym(1, 3);
         m.icpt(1, 1, 1);
         m.slope(1, 1, 2);
         m.par(1, 0.8);
         m.par(2, 2.0);
         m.par(3, 0.2);
       },
       2,
       with({"    ITEM  NAMES     TYPE       c_1       B_1       a_1       f_1",
             "       1  ITEM1      3PL     0.200    -0.800     2.000     0.762"},
            kBinaryNote)},
      {"Rasch",
       [](Model& m) {
         m.item(1, 14, 2);
         m.icpt(1, 1, 1);
         m.slope(1, 1, -1);
         m.par(1, 0.3);
       },
       2,
       with({"    ITEM  NAMES     TYPE       B_1       a_1       f_1",
             "       1  ITEM1       RM    -0.300     1.000     0.507"},
            kBinaryNote)},
      {"graded",
       [](Model& m) {
         m.item(1, 4, 3);
         m.icpt(1, 1, 1);
         m.icpt(1, 2, 2);
         m.slope(1, 1, 3);
         m.par(1, 1.0);
         m.par(2, -0.5);
         m.par(3, 0.8);
       },
       3,
       with({"    ITEM  NAMES     TYPE       B_1       B_2       a_1       f_1",
             "       1  ITEM1      GRM    -1.000     0.500     0.800     0.426"},
            graded)},
      {"GPCM",
       [](Model& m) {
         m.item(1, 2, 3);
         m.icpt(1, 1, 1);
         m.icpt(1, 2, 2);
         m.slope(1, 1, 3);
         m.par(1, 0.4);
         m.par(2, 1.2);
         m.par(3, 1.1);
       },
       3,
       // The main table's cell after the slope is the mean of the intercepts
       // B_k, named apart from the intersection table's Location.
       with({"    ITEM  NAMES     TYPE       B_1       B_2       a_1  Mean B_k",
             "       1  ITEM1     GPCM     0.400     1.200     1.100     0.800"},
            gpcm)},
      {"nominal",
       [](Model& m) {
         m.item(1, 5, 3);
         m.icpt(1, 1, 1);
         m.icpt(1, 2, 2);
         m.slope(1, 1, -1);
         m.cslope(1, 1, 3);
         m.cslope(1, 2, 4);
         m.par(1, 1.0);
         m.par(2, 3.0);
         m.par(3, 0.5);
         m.par(4, 1.5);
       },
       3,
       with({"    ITEM  NAMES     TYPE       B_1       B_2       a_1       S_1       S_2",
             "       1  ITEM1      NRM     1.000     3.000     1.000     0.500     1.500"},
            nominal)},
      {"rating scale",
       [](Model& m) {
         m.item(1, 3, 3);
         m.icpt(1, 1, 1);
         m.icpt(1, 2, 2);
         m.slope(1, 1, 3);
         m.cslope(1, 1, 4);  // slot C+M+4 holds the location
         m.par(1, -0.6);
         m.par(2, 0.6);
         m.par(3, 0.9);
         m.par(4, 0.25);
       },
       3,
       with({"    ITEM  NAMES     TYPE       B_1       B_2       a_1       S_1",
             "       1  ITEM1      RSM    -0.600     0.600     0.900     0.250"},
            none)},
  };
  for (const auto& c : cases) {
    Model m(1, c.nc, 1);
    c.setup(m);
    EXPECT_EQ(from_header(main_tables_only(m.run(), 1)), join(c.want)) << c.name;
  }
}

TEST(Ptpoly, TwoGroupsTwoFactors) {
  Model m(2, 2, 2, 2);
  mulgrp.NSUBJG(1) = 300;
  mulgrp.NSUBJG(2) = 200;
  mulgrp.GMNCOD(2) = 0;   // group 2's trait at mean 0 and s.d. 1, the scale
  mulgrp.GSDCOD(2) = -1;  // its loadings take
  irtpat.ICRCOD(2) = 8;  // factor covariance (2,1), free
  for (int i = 1; i <= 2; ++i) m.item(i, 12, 2);
  for (int g = 1; g <= 2; ++g) {  // item 1 is equal across the groups
    m.icpt(1, 1, 1, g);
    m.slope(1, 1, 2, g);
    m.slope(1, 2, 3, g);
  }
  m.icpt(2, 1, 4, 1);
  m.slope(2, 1, -1, 1);
  m.slope(2, 2, 0, 1);  // no slope on factor 2: dash cells
  m.icpt(2, 1, 5, 2);
  m.slope(2, 1, 6, 2);
  m.slope(2, 2, 7, 2);
  const double v[] = {0.5, 1.1, 0.6, -1.0, 0.2, 0.7, 1.4, 0.35};
  for (int c = 1; c <= 8; ++c) m.par(c, v[c - 1]);

  const std::vector<std::string> group_tail = {
      "",
      "   FACTOR VARIANCE/COVARIANCE",
      "                  F1        F2",
      "        F1         1",
      "        F2     0.350         1",
  };
  std::vector<std::string> want = kHead2PL;
  auto add = [&](const std::vector<std::string>& l) { want.insert(want.end(), l.begin(), l.end()); };
  add({"   GROUP  1: N=     300",
       "    ITEM  NAMES     TYPE       B_1       a_1       a_2       f_1       f_2",
       "       1  ITEM1      2PL    -0.500     1.100     0.600     0.521     0.284",
       "       2  ITEM2      2PL     1.000     1.000         -     0.507         -"});
  add(group_tail);
  add({"   GROUP  2: N=     200",
       "    ITEM  NAMES     TYPE       B_1       a_1       a_2       f_1       f_2",
       "       1  ITEM1      2PL    -0.500     1.100     0.600     0.521     0.284",
       "       2  ITEM2      2PL    -0.200     0.700     1.400     0.303     0.606"});
  add(group_tail);
  add(kBinaryNote);
  EXPECT_EQ(main_tables_only(m.run(), 2), join(want));
}

TEST(Ptpoly, DashesAndAsterisks) {
  // A 3PL group: every row has the c_1 cell, a dash for an asymptote that is
  // not a parameter; B_2, B_3 are not present for binary items when C is 4.
  Model m(2, 4, 1);
  m.item(1, 13, 2);
  m.item(2, 12, 2);
  m.asym(1, 1);
  m.icpt(1, 1, 2);
  m.slope(1, 1, 3);
  m.icpt(2, 1, 4);
  m.slope(2, 1, -1);
  m.par(1, 0.25);
  m.par(2, 123456.7);  // -123456.700 is too wide for F10.3: two decimals, a blank before it
  m.par(3, 1.2346);
  m.par(4, 0.5);
  const std::string out = from_header(m.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       c_1       B_1       B_2       B_3       a_1       f_1\n"
            "       1  ITEM1      3PL     0.250 -123456.70         -         -     1.235     0.588\n"
            "       2  ITEM2      2PL         -    -0.500         -         -     1.000     0.507");

  // Twelve cells: ten whole, the first 8 characters of the eleventh, nothing of the twelfth.
  Model w(1, 10, 1);
  w.item(1, 13, 10);
  w.asym(1, 1);
  w.par(1, 0.1);
  for (int k = 1; k <= 9; ++k) {
    w.icpt(1, k, k + 1);
    w.par(k + 1, -0.1 * k);
  }
  w.slope(1, 1, 11);
  w.par(11, 1.2);
  const auto lines = vt_test::lines_of(from_header(w.run()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "       1  ITEM1      3PL     0.100     0.100     0.200     0.300     0.400     0.500"
            "     0.600     0.700     0.800     0.900     1.2");
}

TEST(Ptpoly, CentredInterceptsWhenHSIsOn) {
  // GPCM item with three categories in a test with C = 4; m = (0.5 + 1.0) / 3.
  Model m(1, 4, 1);
  irtsta.ISUPTH = 1;
  tech.ARBADF = 1;
  m.item(1, 2, 3);
  m.icpt(1, 1, 1);
  m.icpt(1, 2, 2);
  m.slope(1, 1, -1);
  m.par(1, 0.5, 0.1);
  m.par(2, 1.0, 0.1);
  const std::string out = from_header(m.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       B_3       B_4       a_1  Mean B_k\n"
            "       1  ITEM1     GPCM    -0.500     0.000     0.500         -     1.000     0.750\n"
            "                    s.e.         -         -         -         -         -");

  // Nominal item: intercepts 1 and 3, category slopes 0.5 and 1.5, centred on
  // their means over the three categories (4/3 and 2/3).
  Model n(1, 3, 1);
  irtsta.ISUPTH = 1;
  n.item(1, 5, 3);
  n.icpt(1, 1, 1);
  n.icpt(1, 2, 2);
  n.slope(1, 1, -1);
  n.cslope(1, 1, 3);
  n.cslope(1, 2, 4);
  n.par(1, 1.0);
  n.par(2, 3.0);
  n.par(3, 0.5);
  n.par(4, 1.5);
  const std::string nout = from_header(n.run());
  EXPECT_EQ(nout.substr(0, nout.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       B_3       a_1       S_1       S_2"
            "       S_3\n"
            "       1  ITEM1      NRM    -1.333    -0.333     1.667     1.000    -0.667    -0.167"
            "     0.833");
  EXPECT_EQ(irtsta.ISUPTH, 1);
}

TEST(Ptpoly, RotatedSolutionPrintsNoErrorRows) {
  Model m = one_group_2pl();
  facinf.IROTAT = 1;
  tech.ARBADF = 1;
  const std::string out = m.run();
  const std::string head =
      "\n    A DICHOTOMOUS IRT MODEL\n"
      "    STANDARD ERRORS WERE NOT COMPUTED DUE TO FACTOR ROTATION\n"
      "\n             PARAMETER ESTIMATES -- MML/EM (LOGISTIC MODEL)\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.find("s.e."), std::string::npos);
  EXPECT_NE(out.find("       6  LONGLABE   2PL    -1.000     1.000     0.507\n\n"), std::string::npos);
  EXPECT_EQ(tech.ARBADF, 1);
}

TEST(Ptpoly, FewerCategoriesThanTheMaximumKeepLocationAndCategorySlopes) {
  // Rating-scale item with 3 categories in a test with C = 4.
  Model r(1, 4, 1);
  r.item(1, 3, 3);
  r.icpt(1, 1, 1);
  r.icpt(1, 2, 2);
  r.slope(1, 1, -1);
  r.cslope(1, 1, 3);
  r.par(1, -0.6);
  r.par(2, 0.6);
  r.par(3, 0.25);
  std::string out = from_header(r.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       B_3       a_1       S_1\n"
            "       1  ITEM1      RSM    -0.600     0.600         -     1.000     0.250");

  // Nominal item with 2 categories in a test with C = 3.
  Model n(1, 3, 1);
  n.item(1, 5, 2);
  n.icpt(1, 1, 1);
  n.slope(1, 1, -1);
  n.cslope(1, 1, 2);
  n.par(1, 0.7);
  n.par(2, 1.2);
  out = from_header(n.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       a_1       S_1       S_2\n"
            "       1  ITEM1      NRM     0.700         -     1.000     1.200         -");
}

TEST(Ptpoly, LocationAndCategorySlopesHaveTheirErrors) {
  // A rating-scale item's location and a nominal item's category slopes have
  // an error under them: N/A where the Hessian gave none (NaN), a dash under
  // a slot the item does not have; the line ends at its last error.
  Model r(1, 4, 1);
  tech.ARBADF = 1;
  r.item(1, 3, 3);
  r.icpt(1, 1, 1);
  r.icpt(1, 2, 2);
  r.slope(1, 1, -1);
  r.cslope(1, 1, 3);
  r.par(1, -0.6, 0.1);
  r.par(2, 0.6, 0.2);
  r.par(3, 0.25, 0.05);
  std::string out = from_header(r.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       B_3       a_1       S_1\n"
            "       1  ITEM1      RSM    -0.600     0.600         -     1.000     0.250\n"
            "                    s.e.     0.100     0.200         -         -     0.050");

  Model n(2, 3, 1);
  tech.ARBADF = 1;
  n.item(1, 5, 2);
  n.icpt(1, 1, 1);
  n.slope(1, 1, -1);
  n.cslope(1, 1, 2);
  n.par(1, 0.7, 0.1);
  n.par(2, 1.2, std::nan(""));
  n.item(2, 5, 3);
  n.icpt(2, 1, 3);
  n.icpt(2, 2, 4);
  n.slope(2, 1, -1);
  n.cslope(2, 1, 5);
  n.cslope(2, 2, 6);
  n.par(3, 0.3, 0.11);
  n.par(4, -0.4, 0.12);
  n.par(5, 0.8, 0.13);
  n.par(6, 1.6, 0.14);
  out = from_header(n.run());
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       B_2       a_1       S_1       S_2\n"
            "       1  ITEM1      NRM     0.700         -     1.000     1.200         -\n"
            "                    s.e.     0.100         -         -       N/A\n"
            "       2  ITEM2      NRM     0.300    -0.400     1.000     0.800     1.600\n"
            "                    s.e.     0.110     0.120         -     0.130     0.140");
}

TEST(Ptpoly, ItemCovariateColumnsAndTheirErrors) {
  Model m(1, 2, 2);
  m.label(9, "AGE");
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 9;
  irtpa2.ICOVCD(1, 1) = 5;
  tech.ARBADF = 1;
  m.item(1, 12, 2);
  m.icpt(1, 1, 1);
  m.slope(1, 1, 2);
  m.slope(1, 2, 3);
  m.par(1, 0.5, 0.1);
  m.par(2, 1.1, 0.15);
  m.par(3, 0.6, 0.2);
  m.par(5, 0.15, 0.05);
  const std::string out = from_header(m.run());
  // The covariate error stands under its estimate, after one dash per loading.
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "    ITEM  NAMES     TYPE       B_1       a_1       a_2       f_1       f_2  AGE     \n"
            "       1  ITEM1      2PL    -0.500     1.100     0.600     0.521     0.284     0.150\n"
            "                    s.e.     0.100     0.150     0.200         -         -     0.050");
}

// DIGITS=6: a threshold held on its bound keeps the mark inside its ten
// columns, so a figure that fills the nine left to it stands after a blank;
// a figure too wide for six decimals keeps as many digits as fit (never
// fewer than DIGITS=3 shows), its row one column wider.
TEST(Putlin, BoundMarksAndWideFiguresStandApartAtSixDigits) {
  Model m(2, 4, 1);
  m.item(1, 4, 4);
  m.item(2, 4, 4);
  print.JDIGIT = 6;
  ptdisp d;
  d.resize(2, 4, 1);
  const double b[2][3] = {{1.663907, -0.911738, -0.921738}, {-1770.958012, -1771.412345, 0.5}};
  for (int i = 1; i <= 2; ++i) {
    for (int k = 1; k <= 3; ++k) {
      d.B(i, k) = b[i - 1][k - 1];
      d.E(i, k + 1) = 0.05;
    }
    d.S(i, 1) = 1.0;
    d.E(i, 5) = 0.1;
  }
  d.E(1, 4) = ATBOUND;
  const auto lines = vt_test::lines_of(m.rows(d, 1, 1));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "       1  ITEM1      GRM  1.663907 -0.911738 -0.921738#  1.000000  0.507020");
  EXPECT_EQ(lines[1], "                    s.e.  0.050000  0.050000     BOUND  0.100000");
  EXPECT_EQ(lines[2], "       2  ITEM2      GRM -1770.9580 -1771.4123  0.500000  1.000000  0.507020");
}

// The tables mark a parameter BOUND where the estimation's result says it was
// held on a bound, and only there: an asymptote standing on its bound that
// the result does not flag keeps its missing error, one the result flags is
// marked wherever it stands; the note under the tables follows the flags
// too, naming the threshold gap where the result says one is held.
TEST(Ptpoly, BoundMarksFollowTheEstimationsHeldFlags) {
  Model m(1, 2, 1);
  tech.ARBADF = 1;
  m.item(1, 13, 2);
  m.asym(1, 1);
  m.icpt(1, 1, 2);
  m.slope(1, 1, 3);
  m.par(1, ASYMPTOTE_LOW, NAN);
  m.par(2, 0.3, 0.1);
  m.par(3, 1.2, 0.2);
  const IrtModel model = model_from_records();
  std::vector<char> held(static_cast<std::size_t>(model.npar), 0);
  ptdisp d;
  ptfill(model, 1, m.x.data(), m.se.data(), held, d);
  EXPECT_TRUE(std::isnan(d.E(1, 1)));
  held[0] = 1;
  ptfill(model, 1, m.x.data(), m.se.data(), held, d);
  EXPECT_EQ(d.E(1, 1), ATBOUND);
  m.par(1, 0.2, NAN);
  ptfill(model, 1, m.x.data(), m.se.data(), held, d);
  EXPECT_EQ(d.E(1, 1), ATBOUND);

  pt_settings st = pt_settings_from_records();
  auto section = [&] {
    return Model::capture([&] {
      ptpoly(model, st, m.x.data(), m.fit, m.se.data(), m.ivar.data(), m.labels.data(), 1, 25);
    });
  };
  const std::string note = "A VALUE ON A BOUND OF ITS RANGE", gap = "A GRADED THRESHOLD 0.010 ABOVE";
  st.bound = held;
  std::string out = section();
  EXPECT_NE(out.find("0.200#"), std::string::npos) << out;
  EXPECT_NE(out.find(note), std::string::npos);
  EXPECT_EQ(out.find(gap), std::string::npos);
  st.bound_gap = true;
  EXPECT_NE(section().find(gap), std::string::npos);
  st.bound.clear();
  st.bound_gap = false;
  out = section();
  EXPECT_EQ(out.find('#'), std::string::npos) << out;
  EXPECT_EQ(out.find(note), std::string::npos);
}

TEST(Putlin, RaschFormShowsUnitSlopesAndTheImpliedDeviation) {
  Model m(1, 2, 1);
  m.item(1, 11, 2);
  ptdisp d;
  d.resize(1, 2, 1);
  d.B(1, 1) = 0.4;
  d.S(1, 1) = 1.3;
  EXPECT_EQ(m.rows(d, 2, 3),
            "       1  ITEM1       RM     0.400     1.000     0.507\n"
            "\n"
            "   FACTOR VARIANCE/COVARIANCE\n"
            "                  F1\n"
            "        F1     1.300\n");
}

TEST(Putlin, FactorBlockCodesAndTwoLevelRuns) {
  Model m(1, 2, 3);
  m.item(1, 12, 2);
  irtpat.FIXED(1) = 1.25;
  irtpat.FIXED(2) = 0.3;
  const int codes[6] = {-1, -3, -1, 0, 5, -2};  // packed (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
  for (int k = 1; k <= 6; ++k) irtpat.ICRCOD(k) = codes[k - 1];
  m.par(5, 0.45);
  ptdisp d;
  d.resize(1, 2, 3);
  d.B(1, 1) = 0.4;
  for (int e = 1; e <= 3; ++e) d.S(1, e) = NOTPRS;
  const std::string row = "       1  ITEM1      2PL     0.400         -         -         -         -         -         -\n";
  EXPECT_EQ(m.rows(d, 1, 0), row +
                                 "\n"
                                 "   FACTOR VARIANCE/COVARIANCE\n"
                                 "                  F1        F2        F3\n"
                                 "        F1         1\n"
                                 "        F2     0.300         1\n"
                                 "        F3         -     0.450     1.250\n");
  mlirtc.MLEVEL = 1;
  EXPECT_EQ(m.rows(d, 1, 0), row);
}

TEST(Putlin, DebugTraceAndRowOptions) {
  // 22 binary items and one GPCM item; option 2 (binary and graded items) skips the GPCM item.
  Model m(23, 3, 1);
  for (int i = 1; i <= 22; ++i) m.item(i, 12, 2);
  m.item(23, 2, 3);
  print.IDEBUG = 3;
  ptdisp d;
  d.resize(23, 3, 1);
  for (int i = 1; i <= 23; ++i) {
    d.B(i, 1) = 0.1;
    d.B(i, 2) = NOTPRS;
    d.S(i, 1) = F17;
  }
  const auto lines = vt_test::lines_of(m.rows(d, 2, 0));
  ASSERT_GE(lines.size(), 26u);
  EXPECT_EQ(lines[0], "<PUTLIN> JPTYPE= 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12");
  EXPECT_EQ(lines[1], "<PUTLIN> JPTYPE= 12 12  2");
  EXPECT_EQ(lines[2], "         STD ERR= 0");
  EXPECT_EQ(lines[3], "         IOPT= 2");
  EXPECT_EQ(lines[4], "       1  ITEM1      2PL     0.100         -     1.700     0.707");
  EXPECT_EQ(lines[25], "      22  ITEM22     2PL     0.100         -     1.700     0.707");
  EXPECT_EQ(lines[26], "");  // the factor block follows: no row for the GPCM item
}

// The section is written from its arguments alone: built from the records and
// then handed a writer of its own, it writes the same lines after the records
// are cleared as the listing got before (two groups, two factors, a nominal
// item with its derived tables, a person covariate and the debug trace).
TEST(Ptpoly, SectionReadsNoRecord) {
  Model m(3, 3, 2, 2);
  mulgrp.NSUBJG(1) = 300;
  mulgrp.NSUBJG(2) = 200;
  print.IDEBUG = 2;
  irtpat.ICRCOD(2) = 8;
  m.item(1, 12, 2);
  m.item(2, 4, 3);
  m.item(3, 5, 3);
  for (int g = 1; g <= 2; ++g) {
    m.icpt(1, 1, 1, g);
    m.slope(1, 1, 2, g);
    m.slope(1, 2, 3, g);
    m.icpt(2, 1, 4, g);
    m.icpt(2, 2, 5, g);
    m.slope(2, 1, 6, g);
    m.icpt(3, 1, 7, g);
    m.icpt(3, 2, 9, g);
    m.cslope(3, 1, 10, g);
    m.cslope(3, 2, 11, g);
  }
  irtcov.NSCOVT = 1;
  irtcov.JCOVT(1) = 4;
  irtcov.SCOVCD(1) = 12;
  m.label(4, "AGE");
  tech.ARBADF = 1;
  irtpat.NPAR = 12;
  for (int c = 1; c <= 12; ++c) m.par(c, 0.1 * c - 0.4, 0.01 * c);
  const std::string listing = m.run();
  ASSERT_NE(listing.find("COVAR."), std::string::npos) << listing;
  ASSERT_NE(listing.find("CATEGORY INTERCEPTS"), std::string::npos) << listing;

  const IrtModel model = model_from_records();
  pt_settings st = pt_settings_from_records();
  std::string got;
  st.out = [&](std::string_view l) { got += std::string(l) + "\n"; };
  vt_test::reset_run();
  ptpoly(model, st, m.x.data(), m.fit, m.se.data(), m.ivar.data(), m.labels.data(), 1, 25);
  EXPECT_EQ(got, listing);
}
