// Figures as a reader meets them, over whole runs: in the listing, the outcome
// report and the saved parameter file no two figures stand with no blank
// between them, no exponent loses its letter, no field is asterisks, and no
// standard error of an estimated parameter prints as 0.
//
// The runs: the demo data with item parameters fixed at values that fill the
// listing's ten columns (-12.5 and 100.25 at DIGITS=6, -12345.5 at the default
// decimals), and the two-level fixed-slope model on slope.dat with its
// level-1 covariate x coded x * 800 (G10 about 6e-4 with an s.e. of 1.2e-4:
// at three decimals G10 prints 0.001 and its s.e. 0.000), x + 3000 and
// x - 1e6 (intercepts and traits far from 0), at DIGITS= 1, 3 and 6. The
// listing's two-level figures are checked against the saved file's, which
// keep every digit the listing shows, and at least five.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

// A token that is one number and nothing else.
bool number(const std::string& t, double& v) {
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && t.find_first_of("0123456789") != NONE;
}

// The lines of text where figures run together, an exponent has lost its
// letter ("1.0696-120") or a field is asterisks, each with what is wrong.
std::vector<std::string> layout_faults(const std::string& text, const std::string& where) {
  static const std::regex two_figures(R"(\d\.\d+[-+]?\d*\.\d)");        // 1.346048100.250000
  static const std::regex word_figure(R"([A-Za-z)][-+]\d*\.\d)");       // 2PL-12.500000
  static const std::regex after_exponent(R"([EeDd][-+]\d{2,3}[-+]?\d*\.\d)");  // 1.5E+06-1.2
  static const std::regex no_letter(R"(\d\.\d+[-+]\d{2,3}(?![\d.]))");  // 1.0696-120
  static const std::regex stars(R"(\*\*\*\*\*)");
  std::vector<std::string> faults;
  const auto lines = vt_test::lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    for (const auto* re : {&two_figures, &word_figure, &after_exponent, &no_letter, &stars})
      if (std::regex_search(l, *re)) {
        faults.push_back(where + " line " + std::to_string(k + 1) + ": " + l);
        break;
      }
  }
  return faults;
}

// Listing lines of standard errors ("s.e." and the figures under the
// estimates) with a figure that reads as 0.
std::vector<std::string> zero_errors_in_listing(const std::string& listing) {
  std::vector<std::string> faults;
  for (const auto& l : vt_test::lines_of(listing)) {
    const auto t = tokens(l);
    bool se = false;
    for (const auto& w : t) {
      double v = 0;
      if (w == "s.e.") se = true;
      else if (se && number(w, v) && v == 0.0) faults.push_back("listing: " + l);
    }
  }
  return faults;
}

// The cells of every table row of a page.
std::vector<std::vector<std::string>> page_rows(const std::string& page) {
  std::vector<std::vector<std::string>> rows;
  for (auto r = page.find("<tr"); r != NONE; r = page.find("<tr", r + 1)) {
    const auto end = page.find("</tr>", r);
    std::vector<std::string> cells;
    for (auto c = page.find("<td>", r); c != NONE && c < end; c = page.find("<td>", c + 1)) {
      std::string s = page.substr(c + 4, page.find("</td>", c) - c - 4);
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      cells.push_back(s);
    }
    rows.push_back(cells);
  }
  return rows;
}

// Report rows of standard errors with a cell that reads as 0 under an
// estimated parameter (a parameter fixed at 0 or 1 shows "0" or "1" and has
// the cell "0.000").
std::vector<std::string> zero_errors_in_report(const std::string& page) {
  std::vector<std::string> faults;
  const auto rows = page_rows(page);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& se = rows[r];
    if (se.empty() || (se[0] != "s.e." && !(se.size() > 1 && se[1] == "s.e."))) continue;
    const auto& est = rows[r - 1];
    for (std::size_t k = 1; k < se.size(); ++k) {
      double v = 0;
      if (!number(se[k], v) || v != 0.0) continue;
      const bool fixed = k < est.size() && (est[k] == "0" || est[k] == "1");
      if (!fixed) faults.push_back("report: s.e. " + se[k] + " under " + (k < est.size() ? est[k] : "?"));
    }
  }
  return faults;
}

// The figures of the listing's two-level lines (the estimates, not the s.e.
// lines; "-" where a term is not estimated) and the values of the saved
// file's two-level block, in the same order.
std::vector<std::string> listing_twolevel(const std::string& listing) {
  std::vector<std::string> cells;
  bool in = false;
  for (const auto& l : vt_test::lines_of(listing)) {
    if (l == "   MULTILEVEL MODEL ESTIMATIONS") {
      in = true;
      continue;
    }
    if (!in) continue;
    bool head = false;
    for (const char* h : {"    L1: THETA", "    L2:    B", "           U"})
      if (l.rfind(h, 0) == 0) {
        const auto t = tokens(l.substr(13));
        cells.insert(cells.end(), t.begin(), t.end());
        head = true;
      }
    // Column headings, s.e. lines and empty lines lie between the lines of terms.
    if (!head && !l.empty() && l.rfind("             ", 0) != 0 && l.rfind("         s.e.", 0) != 0 &&
        l.rfind("    L2:", 0) != 0)
      break;
  }
  return cells;
}
std::vector<std::string> saved_twolevel(const std::string& saved) {
  const auto lines = vt_test::lines_of(saved);
  std::vector<std::string> vals;
  bool in = false;
  for (const auto& l : lines) {
    const auto t = tokens(l);
    if (t.size() == 3 && t[0] == "1" && l.size() == 18) {  // the line 1, A, B (3I6)
      in = true;
      continue;
    }
    if (!in) continue;
    if (t.size() == 3 && l.size() == 18) break;  // the next block or the closing line
    vals.insert(vals.end(), t.begin(), t.end());
  }
  return vals;
}

// Half a unit of the last digit of a figure.
double half_unit(const std::string& f) {
  const auto e = f.find_first_of("Ee");
  const std::string mant = f.substr(0, e);
  const auto point = mant.find('.');
  const int decimals = point == NONE ? 0 : int(mant.size() - point - 1);
  return 0.5 * std::pow(10.0, -decimals) * (e == NONE ? 1.0 : std::pow(10.0, std::atoi(f.c_str() + e + 1)));
}

std::string slope_data(double (*code)(int)) {
  std::string out;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")))) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%12.3f", code(std::stoi(l.substr(8, 3))));
    out += l + buf + "\n";
  }
  return out;
}

const std::string SAVE = "/SAVE\nFILE='run.par';\nCONTENT=PA;\nTYPE=TEXT;\n";

std::string technical(int digits) { return "/TECHNICAL\nSE=YES;\nDIGITS=" + std::to_string(digits) + ";\n"; }

std::string twolevel_model(int digits) {
  return "/TITLE\nfixed slope on a recoded covariate\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\nCASES=600;\n"
         "FORMAT=(8F1.0,F3.0,F4.0,F12.3);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
         "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\nESTIMATION=MML;\nTRAIT=EAP;\n" +
         SAVE + technical(digits) + "/END\n";
}

std::string demo_model(const std::string& constraints, int digits) {
  return "/TITLE\nitem parameters fixed at wide values\n/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\n"
         "FORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTRAIT=EAP;\n/CONSTRAINTS\n" +
         constraints + SAVE + technical(digits) + "/END\n";
}

struct Case {
  const char* what;
  bool twolevel;
  double (*code)(int);
  std::string constraints;
  int digits;
};

TEST(FigureLayout, NoFigureRunsIntoAnotherOrHidesItsStandardError) {
  const Case cases[] = {
      {"fixed -12.5 and 100.25, DIGITS=6", false, nullptr, "G1$1B1=-12.5;\nG1$2A1=100.25;\nG1$3B1=12.5;\n", 6},
      {"fixed -12345.5, default decimals", false, nullptr, "G1$1B1=-12345.5;\nG1$3B1=12345.5;\n", 3},
      {"x * 800, default decimals", true, [](int x) { return 800.0 * x; }, "", 3},
      {"x * 800, DIGITS=1", true, [](int x) { return 800.0 * x; }, "", 1},
      {"x + 3000, DIGITS=6", true, [](int x) { return x + 3000.0; }, "", 6},
      {"x - 1e6, default decimals", true, [](int x) { return x - 1e6; }, "", 3},
      {"x / 1000, DIGITS=6", true, [](int x) { return x / 1000.0; }, "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun run;
    if (c.twolevel)
      run.go("tl.inp", twolevel_model(c.digits), "tl.dat", slope_data(c.code), 4000000);
    else
      run.go("demo.inp", demo_model(c.constraints, c.digits), "demo.dat",
             vt_test::slurp(vt_test::source_path("examples/demo.dat")));
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    const std::string page = vt_test::slurp(run.dir.file("run.html"));
    const std::string saved = vt_test::slurp(run.dir.file("run.par"));
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(saved.empty());
    std::vector<std::string> faults = layout_faults(run.listing, "listing");
    for (const auto& f : layout_faults(page, "report")) faults.push_back(f);
    for (const auto& f : layout_faults(saved, "saved file")) faults.push_back(f);
    for (const auto& f : zero_errors_in_listing(run.listing)) faults.push_back(f);
    // Fixed values other than 0 and 1 have the report's "0.000" too.
    if (c.twolevel)
      for (const auto& f : zero_errors_in_report(page)) faults.push_back(f);
    EXPECT_TRUE(faults.empty()) << [&] {
      std::string s;
      for (const auto& f : faults) s += f + "\n";
      return s;
    }();

    if (!c.twolevel) continue;
    // The saved two-level block holds every digit of the listing's figures:
    // each saved value lies within the listing figure's rounding and has at
    // least its significant digits.
    const auto shown = listing_twolevel(run.listing);
    const auto kept = saved_twolevel(saved);
    ASSERT_EQ(shown.size(), kept.size()) << run.listing << saved;
    int compared = 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      double l = 0, s = 0;
      if (!number(shown[k], l)) continue;
      ASSERT_TRUE(number(kept[k], s)) << kept[k];
      EXPECT_LE(std::fabs(s - l), half_unit(shown[k]) * 1.000001) << shown[k] << " against " << kept[k];
      EXPECT_GE(vt::significant_digits(kept[k]), vt::significant_digits(shown[k])) << shown[k] << " against " << kept[k];
      if (s != 0.0) {
        EXPECT_GE(vt::significant_digits(kept[k]), 5) << kept[k];  // not 0.00061
      }
      ++compared;
    }
    EXPECT_GE(compared, 3);
  }
}

}  // namespace
