// Equating runs from the model file to their end: linking constants recovered
// from forms related by a known transform, the equated files, the true-score
// rows against R's uniroot (tests/fixtures/equate_ref.R), and the stops and
// errors of runs that cannot be equated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "e2e/e2e_fixture.h"
#include "output/pvbwrite.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

const std::vector<double> AX = {0.8, 1.1, 1.4, 0.9, 1.2, 1.0}, BX = {-1.2, -0.5, 0.0, 0.4, 1.0, 1.5};
constexpr double A = 1.5, B = 0.3;

std::string f128(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%12.8f", v);
  return b;
}

// Form X: six items I1..I6. Form Y: seven items J1..J7, the first four X's
// items 1..4 on the Y scale (theta_Y = 1.5 theta_X + 0.3).
std::string form_x() {
  std::string s = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 0; i < 6; ++i) s += "I" + std::to_string(i + 1) + "," + f128(BX[i]) + "," + f128(AX[i]) + "\n";
  return s;
}
std::vector<double> ay() { return {AX[0] / A, AX[1] / A, AX[2] / A, AX[3] / A, 0.9, 1.3, 0.6}; }
std::vector<double> by() { return {A * BX[0] + B, A * BX[1] + B, A * BX[2] + B, A * BX[3] + B, 0.2, -0.7, 1.1}; }
std::string form_y() {
  std::string s = "ITEMNAME,BETA(B),ALPHA\n";
  const auto a = ay(), b = by();
  for (int i = 0; i < 7; ++i) s += "J" + std::to_string(i + 1) + "," + f128(b[i]) + "," + f128(a[i]) + "\n";
  return s;
}

std::string model(const std::string& body) { return "/TITLE\nEquating\n/EQUATE\n" + body + "/END\n"; }
const std::string BODY = "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=I1-I3,I4;\nYA=J1-J4;\nTR=MM;\n";

// A run with the two forms (either may be left out or replaced).
void go(ModelRun& r, const std::string& body, const std::string& x = form_x(), const std::string& y = form_y(),
        const std::string& yname = "FORMY.PAR") {
  if (!x.empty()) vt_test::spit(r.dir.file("FORMX.PAR"), x);
  if (!y.empty()) vt_test::spit(r.dir.file(yname), y);
  r.go("eq.inp", model(body), "unused.dat", "");
}

// The listing lines after the line that holds `head`, up to a line of dashes.
std::vector<std::string> block(const std::string& listing, const std::string& head, int skip) {
  std::vector<std::string> out;
  const auto lines = vt_test::lines_of(listing);
  std::size_t k = 0;
  while (k < lines.size() && lines[k].find(head) == NONE) ++k;
  for (k += skip + 1; k < lines.size() && lines[k].find("-----") == NONE; ++k) out.push_back(lines[k]);
  return out;
}

TEST(EquateRun, KnownTransformRecoveredEquatedFilesAndTrueScores) {
  ModelRun r;
  go(r, BODY);
  EXPECT_EQ(r.res.status, 0);
  EXPECT_TRUE(r.has("     A      1.500          1.500\n     B      0.300          0.300\n")) << r.listing;
  EXPECT_TRUE(r.has("     TRANSFORMATION EQUATION (MEAN/MEAN )\n     Equated X.b =  1.500X.b +  0.300\n"
                    "     Equated X.a = X.a/ 1.500\n"));
  EXPECT_TRUE(r.has("     MEAN                 -0.325          -0.187 with  4 items anchoring\n"));
  EXPECT_TRUE(r.has("                      I1            1    1  J1          \n"));  // anchors side by side
  EXPECT_TRUE(r.has("\n                                                          7  J7          \n"));
  EXPECT_FALSE(r.has("NUMBER OF PATTERNS"));  // nothing is estimated
  EXPECT_GT(r.at("CPU time ="), r.at("Y-SCALE THETA OF EACH X TRUE SCORE"));

  // The equated X file holds X's items on the Y scale (the constants in
  // single precision), the Y file Y's items unchanged.
  const double Bs = static_cast<float>(B);
  std::string wantx = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 0; i < 6; ++i)
    wantx += "I" + std::to_string(i + 1) + "," + f128(Bs + A * BX[i]) + "," + f128(AX[i] / A) + "\n";
  EXPECT_EQ(vt_test::slurp(r.dir.file("XFORMX.DAT")), wantx);
  EXPECT_EQ(vt_test::slurp(r.dir.file("YFORMY.DAT")), form_y());

  // X and Y columns of the tables: X has no item 7.
  const auto orig = block(r.listing, "ORIGINAL PARAMETER ESTIMATES", 3);
  ASSERT_EQ(orig.size(), 7u);
  EXPECT_EQ(orig[0], "       1    0.80       -1.20        0.53       -1.50");
  EXPECT_EQ(orig[6], "       7" + std::string(28, ' ') + "0.60        1.10");
  const auto eqd = block(r.listing, "EQUATED PARAMETER ESTIMATES", 3);
  ASSERT_EQ(eqd.size(), 7u);
  EXPECT_EQ(eqd[2], "       3    0.93        0.30        0.93        0.30");

  // True scores: theta of X and the Y true score at 1.5 theta + 0.3 (R uniroot).
  const double theta[6] = {-1.56360576625875, -0.530815586121722, 0.234357943802139, 0.997008254395265,
                           1.98686570858131,  9};
  const double ytrue[6] = {1.30802954538019, 2.93804229477035, 4.38097445854563,
                           5.49718978349479, 6.33766232844821, 6.99875187648604};
  const auto ts = block(r.listing, "IRT TRUE SCORE EQUATING", 2);
  ASSERT_EQ(ts.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    const auto t = tokens(ts[k]);
    ASSERT_EQ(t.size(), 3u) << ts[k];
    EXPECT_EQ(std::stoi(t[0]), k + 1);
    EXPECT_NEAR(std::stod(t[1]), theta[k], 5.1e-4) << ts[k];
    EXPECT_NEAR(std::stod(t[2]), ytrue[k], 5.1e-4) << ts[k];
  }
  // The Y-scale theta B + A theta of each X true score (R); scores 0 and 6
  // have no finite theta and print no number.
  const double ytheta[5] = {-2.04540863746719, -0.496223367261654, 0.651536927624138, 1.79551239351383,
                            3.28029857479289};
  const auto ys = block(r.listing, "Y-SCALE THETA OF EACH X TRUE SCORE (A x THETA + B)", 1);
  ASSERT_EQ(ys.size(), 7u) << r.listing;
  EXPECT_EQ(ys[0], " SCORE =    0     NO FINITE THETA");
  EXPECT_EQ(ys[6], " SCORE =    6     NO FINITE THETA");
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(std::stod(tokens(ys[k]).at(3)), ytheta[k - 1], 5.1e-5) << ys[k];
  EXPECT_TRUE(r.has("\n X TRUE SCORE     Y THETA\n SCORE =    0"));
  EXPECT_FALSE(r.has("OBSERVED SCORE EQUATING"));
}

TEST(EquateRun, RunsThatCannotBeEquated) {
  std::string big = "h\n";
  for (int i = 1; i <= 201; ++i) big += "I" + std::to_string(i) + ",0.0,1.0\n";
  struct Case {
    const char* what;
    std::string body, x, y;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"missing Y file", BODY, form_x(), "", 1, "THE ITEM PARAMETER FILE OF FORM Y IS NOT FOUND: "},
      {"no Y file named", "XF='FORMX.PAR';\nXA=I1;\nYA=J1;\n", form_x(), form_y(), 1,
       "NO ITEM PARAMETER FILE IS NAMED FOR FORM Y."},
      {"unequal anchors", "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=I1-I4;\nYA=J1-J3;\n", form_x(), form_y(), 1,
       "\n\n NUMBER OF ANCHOR ITEMS ARE DIFFERENT BETWEEN TWO FORMS.  PROGRAM STOPPED.\n"},
      {"no anchors", "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=Q1;\n", form_x(), form_y(), 2,
       " *** ERROR *** NO ANCHOR ITEM OF THE XA AND YA LISTS IS AN ITEM OF ITS FORM.  NOTHING IS EQUATED."},
      {"too many items", BODY, big, form_y(), 2, " *** ERROR *** FORM X HAS  201 ITEMS; AT MOST 200 ITEMS CAN BE EQUATED."},
      {"anchors with one location", "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=I1;\nYA=J1;\nTR=MS;\n", form_x(), form_y(),
       2, " *** ERROR *** THE ANCHOR ITEMS GIVE NO LINKING CONSTANTS"},
      {"bad number", BODY, "h\nI1,0.5,1.0\nI2,x,1\n", form_y(), 1, "BAD NUMBER IN LINE 3 OF THE ITEM PARAMETER FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun r;
    go(r, c.body, c.x, c.y);
    EXPECT_EQ(r.res.status, c.status);
    EXPECT_TRUE(r.has(c.text)) << r.listing;
    EXPECT_FALSE(vt_test::exists(r.dir.file("XFORMX.DAT")));
    if (c.status == 2) {
      EXPECT_TRUE(r.has("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"));
      EXPECT_TRUE(r.has("CPU time ="));
    } else {
      EXPECT_FALSE(r.has("CPU time ="));
    }
  }
}

TEST(EquateRun, NoTransformNamedIsLinearAndInputsAreNeverReplaced) {
  // The Y form is stored under the name the equated X file would take.
  ModelRun r;
  go(r, "XF='FORMX.PAR';\nYF='XFORMX.DAT';\nXA=I1-I4;\nYA=J1-J4;\n", form_x(), form_y(), "XFORMX.DAT");
  EXPECT_EQ(r.res.status, 0);
  EXPECT_TRUE(r.has("     TRANSFORMATION EQUATION (LINEAR    )\n     Equated X.b =  1.500X.b +  0.300\n"));
  EXPECT_TRUE(r.has("XFORMX.DAT IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"));
  EXPECT_EQ(vt_test::slurp(r.dir.file("XFORMX.DAT")), form_y());
  EXPECT_TRUE(vt_test::exists(r.dir.file("YXFORMX.DAT")));
}

TEST(EquateRun, FormFromABinaryDataFileWithLowerAsymptotes) {
  // Form X as a binary data file: one case per item with BETA, ALPHA, C and
  // the item name.
  ModelRun r;
  {
    const int unit = 71;
    ASSERT_EQ(vt::uopen(unit, r.dir.file("FORMX.PVB"), vt::OpenStatus::New, vt::Access::Stream), 0);
    int32_t err = 0;
    vt::pvb_header(unit, 2, 4, 6, err);
    for (const char* l : {"BETA", "ALPHA", "C", "NAME"}) vt::pvb_label(unit, l, err);
    vt::kwfcat(unit, err);
    const std::vector<double> c(6, 0.2);
    std::string names;
    std::vector<int32_t> index;
    for (int i = 1; i <= 6; ++i) {
      std::string l = "I" + std::to_string(i);
      l.resize(32, ' ');
      names += l;
      index.push_back(i);
    }
    vt::kwfvar(unit, 0, BX.data(), nullptr, 6, vt::PVB_NUMERIC, nullptr, err);
    vt::kwfvar(unit, 0, AX.data(), nullptr, 6, vt::PVB_NUMERIC, nullptr, err);
    vt::kwfvar(unit, 0, c.data(), nullptr, 6, vt::PVB_NUMERIC, nullptr, err);
    vt::kwfvar(unit, 0, nullptr, names.data(), 6, vt::PVB_CHARACTER, index.data(), err);
    vt::uclose(unit);
    ASSERT_EQ(err, 0);
  }
  go(r, "XF='FORMX.PVB';\nYF='FORMY.PAR';\nXA=I1-I4;\nYA=J1-J4;\nTR=MM;\n", "", form_y());
  EXPECT_EQ(r.res.status, 0);
  EXPECT_TRUE(r.has("     A      1.500          1.500\n")) << r.listing;
  EXPECT_TRUE(r.has("                      I1            1    1  J1          \n"));
  // Theta of the X true scores with c = 0.2 (R uniroot).
  const double theta[4] = {-1.56360576625875, -0.328914764049698, 0.604981095663332, 1.69392401582062};
  const auto ts = block(r.listing, "IRT TRUE SCORE EQUATING", 2);
  ASSERT_EQ(ts.size(), 6u);
  EXPECT_EQ(tokens(ts[0])[1], "-9.000");  // score 1 lies at or below the asymptotes' sum, 1.2
  for (int k = 2; k <= 5; ++k) EXPECT_NEAR(std::stod(tokens(ts[k - 1])[1]), theta[k - 2], 5.1e-4) << ts[k - 1];
  EXPECT_TRUE(vt_test::exists(r.dir.file("XFORMX.DAT")));
}

}  // namespace

namespace {

// Forms the linking cannot use in full: slopes of the anchors all 0 (the
// mean/mean constant divides by 0) and a threshold of 1e300 (the true scores
// are not numbers). Neither prints Inf or NaN as a result.
TEST(EquateRun, ConstantsAndScoresThatAreNotNumbersAreNotPrinted) {
  auto with = [](std::string form, const std::string& from, const std::string& to) {
    form.replace(form.find(from), from.size(), to);
    return form;
  };
  std::string y0 = "ITEMNAME,BETA(B),ALPHA\n";
  const auto b = by();
  for (int i = 0; i < 7; ++i) y0 += "J" + std::to_string(i + 1) + "," + f128(b[i]) + ",  0.00000000\n";
  {
    ModelRun r;
    go(r, "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=I1-I4;\nYA=J1-J4;\nTR=MS;\n", form_x(), y0);
    EXPECT_TRUE(r.has("     A  NOT VALID")) << r.listing;
    EXPECT_FALSE(r.has("Inf"));
    EXPECT_FALSE(r.has("NaN"));
    EXPECT_FALSE(r.has("nan"));
  }
  {
    ModelRun r;
    go(r, BODY, with(form_x(), f128(BX[0]), "1e300"));  // an anchor: no calibration gives it
    EXPECT_TRUE(r.has("ITEM 1 OF FORM X HAS A PARAMETER OUTSIDE ANY PLAUSIBLE RANGE")) << r.listing;
    EXPECT_FALSE(r.has("Inf"));
    EXPECT_FALSE(r.has("NaN"));
    EXPECT_FALSE(r.has("nan"));
  }
}

}  // namespace

// Forms as R's write.csv writes them, whole numbers without a decimal point
// (tests/fixtures/equate_whole_ref.R wrote them and gives the constants): each
// number is the number written, and the lines with such numbers are named.
TEST(EquateRun, WholeNumbersOfAFormAreTheNumbersWritten) {
  const std::string x = "ITEMNAME,BETA,ALPHA\nX1,-2,1\nX2,-1,2\nX3,0,1.5\nX4,1,1\nX5,2,0.8\nX6,0.5,1\n";
  const std::string y = "ITEMNAME,BETA,ALPHA\nY1,-1.5,1\nY2,-0.7,1.5\nY3,0.2,1\nY4,1,1\nY5,3,0.5\nY6,-1,2\n";
  ModelRun r;
  go(r, "XF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=X1-X5;\nYA=Y1-Y5;\nTR=MS;\n", x, y);
  EXPECT_EQ(r.res.status, 0) << r.res.out;
  // R: mean/mean A 1.260 B 0.400, mean/sigma A 1.095 B 0.400.
  EXPECT_TRUE(r.has("     A      1.260          1.095\n     B      0.400          0.400\n")) << r.listing;
  EXPECT_TRUE(r.has("     Equated X.b =  1.095X.b +  0.400\n"));
  EXPECT_TRUE(r.has(" *** NOTE *** LINES 2, 3, 5, 6, 7 OF THE ITEM PARAMETER FILE "));
  EXPECT_TRUE(r.has("FORMX.PAR HOLD A NUMBER WITHOUT A\n              DECIMAL POINT: IT IS READ AS THE NUMBER WRITTEN "
                    "(1 IS 1.0, -2 IS -2.0).\n"))
      << r.listing;
}
