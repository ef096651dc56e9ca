// The saved parameter file: its name, the binary form read back by the data
// side, the text rows, the Hessian block and the run files it never overwrites.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "data/data_fixture.h"
#include "data/itempar_file.h"
#include "data/openda.h"
#include "output/wrpara.h"

namespace {

constexpr double ABSENT = 1.0e35;

class WrparaTest : public vt_test::DataTest {
 protected:
  std::vector<char> store = std::vector<char>(32 * 200, ' ');
  std::vector<int32_t> items;

  void SetUp() override {
    vt_test::DataTest::SetUp();
    vt::testfl.CRTFIL = dir.path() + "/";
    vt::savchr.SAVFIL(1) = "PARAM.PVB";
    vt::savflg.ISAVE = 2;
    vt::savflg.ISVTYP = 2;
  }
  void label(int v, const std::string& text) { std::memcpy(store.data() + 32 * (v - 1), text.data(), text.size()); }
  void write(const std::vector<double>& E, double D2 = 0.0, vt::hessian_fn h = nullptr) {
    vt::irtpat.NPAR = int32_t(E.size());
    vt::wrpara(vt::model_from_records(), vt::save_settings_from_records(), E.data(), items.data(), store.data(), D2, h);
  }
  // Three binary items in one dimension: intercept slot 3, slope slot 5, guessing slot 1.
  std::vector<double> binary_model() {
    vt::pspe.IVB = 3;
    vt::irtsta.MAXCAT = 2;
    vt::facinf.NFACTR = 1;
    vt::irtpat.FIXED(1) = 0.25;
    const int32_t codes[3][3] = {{0, 1, 2}, {4, 3, -1}, {-1, -2, 5}};  // slot 1, 3, 5
    for (int j = 1; j <= 3; ++j) {
      vt::irtpat.IPAT(j, 1) = codes[j - 1][0];
      vt::irtpat.IPAT(j, 3) = codes[j - 1][1];
      vt::irtpat.IPAT(j, 5) = codes[j - 1][2];
      vt::irtpa2.JPTYPE(j) = 13;
      vt::irtpa2.JITEMC(j) = 2;
    }
    items = {2, 1, 3};
    label(1, "BRAVO");
    label(2, "ALPHA");
    label(3, "CHARLIE_IS_A_LONG_NAME");
    return {0.5, 1.2, -0.3, 0.2, 0.8};
  }
  std::vector<std::string> text_lines(const std::string& name) {
    return vt_test::lines_of(vt_test::slurp(dir.file(name)));
  }
};

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(t.find('*') != std::string::npos ? ABSENT : std::stod(t));
  return v;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "value " << i + 1;
}

TEST_F(WrparaTest, BinaryFileInTheModelFolderReadsBackAsData) {
  const auto E = binary_model();
  write(E);
  const std::string path = dir.file("PARAM.PVB");
  // The record keeps the name as given; the settings of every later
  // replication put it in the model file's folder again.
  EXPECT_EQ(vt::savchr.SAVFIL(1).trim(), "PARAM.PVB");
  EXPECT_EQ(vt::save_settings_from_records().file, path);
  const std::string b = vt_test::slurp(path);
  // Columns ITEMNAME, BETA(B), ALPHA(a), GUESSING of three rows.
  ASSERT_EQ(b.size(), 176u + 33 * 4 + 8 + 4 * (48 + 24));
  const char* names[] = {"ITEMNAME", "BETA(B)", "ALPHA(a)", "GUESSING"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(b.substr(176 + 33 * i, std::strlen(names[i]) + 1), std::string(names[i]) + '\0');
  EXPECT_EQ(b.substr(316 + 48, 24), "ALPHA   BRAVO   CHARLIE_");

  vt::cspe.DATFIL(1) = path;
  std::vector<double> values;
  int32_t avail = 1000000, pos = 2000000;
  std::vector<char> lab(32 * 600, ' ');
  vt::openda(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, lab);
  EXPECT_EQ(vt::datraw.DATYPE, 1);
  EXPECT_EQ(vt::datraw.NRAWVR, 4);
  std::vector<std::vector<double>> rows;
  std::vector<double> rec(4);
  while (vt::uread_rec(vt::pspe.IDUNIT, std::span<double>(rec)) >= 0) rows.push_back(rec);
  ASSERT_EQ(rows.size(), 3u);
  const double beta[] = {0.5, -0.3, 0.25}, alpha[] = {1.2, 1.0, 0.8};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(rows[j][1], beta[j]);
    EXPECT_EQ(rows[j][2], alpha[j]);
  }
  EXPECT_EQ(rows[0][3], 0.0);  // no lower asymptote: 0, not missing
  EXPECT_EQ(rows[1][3], 0.2);
  EXPECT_EQ(rows[2][3], 1.0);
}

TEST_F(WrparaTest, TextRowsWithPartialCreditIntersectionsAndCriteria) {
  vt::pspe.IVB = 2;
  vt::pspe.NNN = 100;      // distinct response patterns
  vt::intgra.NSAMPL = 250;  // cases: the N of BIC, as in the listing
  vt::irtsta.MAXCAT = 4;
  vt::facinf.NFACTR = 1;
  vt::savflg.ISVTYP = 1;
  vt::savchr.SAVFIL(1) = dir.file("par.txt");  // a name with a folder is used as it stands
  vt::testfl.CRTFIL = "/nonexistent/";
  // Item 1: partial credit, 4 categories: b2..b4 in slots 3..5, slope in slot 7.
  vt::irtpa2.JPTYPE(1) = 2;
  vt::irtpa2.JITEMC(1) = 4;
  for (int s = 3; s <= 5; ++s) vt::irtpat.IPAT(1, s) = s - 2;
  vt::irtpat.IPAT(1, 7) = 4;
  // Item 2: graded, 3 categories, fixed unit slope.
  vt::irtpa2.JPTYPE(2) = 14;
  vt::irtpa2.JITEMC(2) = 3;
  vt::irtpat.IPAT(2, 3) = 5;
  vt::irtpat.IPAT(2, 4) = 6;
  vt::irtpat.IPAT(2, 7) = -1;
  items = {1, 2};
  label(1, "FIRST_ITEM_LABEL");
  label(2, "B");
  write({0.6, 1.5, 2.1, 2.0, -1.0, 1.25}, 1234.5);
  EXPECT_EQ(vt::savchr.SAVFIL(1).trim(), dir.file("par.txt"));

  const auto L = text_lines("par.txt");
  ASSERT_EQ(L.size(), 6u);
  EXPECT_EQ(L[0], "     2     1     4");
  // -2 log L, AIC = D2 + 2 NPAR, BIC = D2 + NPAR ln N with N the cases, to
  // the five decimals written.
  const auto crit = numbers(L[1]);
  EXPECT_EQ(L[1].size(), 47u);
  expect_near_all(crit, {1234.5, 1246.5, 1234.5 + 6 * std::log(250.0)}, 6e-6);
  EXPECT_EQ(L[2], "FIRST_ITEM_L B           ");
  EXPECT_EQ(L[3].substr(0, 12), "     2     4");
  expect_near_all(numbers(L[3].substr(12)), {0.3, 0.45, 0.3, 2.0}, 1e-5);
  EXPECT_EQ(L[3].size(), 12u + 4 * 15 - 1);  // no blank after the last value
  EXPECT_EQ(L[4].substr(0, 12), "    14     3");
  expect_near_all(numbers(L[4].substr(12)), {-1.0, 1.25, 1.0}, 1e-5);
  EXPECT_EQ(L[5], "     0     0     0");

  // A -2 log L far beyond single precision's digits keeps its criteria above
  // it, to the ten digits of the exponent form its size takes (AIC is 12
  // above, BIC 33.1; single precision's steps there are 2048 wide).
  write({0.6, 1.5, 2.1, 2.0, -1.0, 1.25}, 2.5e10);
  const auto big = numbers(text_lines("par.txt")[1]);
  ASSERT_EQ(big.size(), 3u) << text_lines("par.txt")[1];
  EXPECT_EQ(big[0], 2.5e10);
  EXPECT_NEAR(big[1], 2.5e10 + 12, 5.0);
  EXPECT_NEAR(big[2], 2.5e10 + 6 * std::log(250.0), 5.0);
  EXPECT_LT(big[0], big[1]);
  EXPECT_LT(big[1], big[2]);
  write({0.6, 1.5, 2.1, 2.0, -1.0, 1.25}, 1234.5);

  // The program's reader of the file takes back what was written.
  vt::saved_params p;
  int32_t bad = -1;
  ASSERT_EQ(vt::read_saved_params(dir.file("par.txt"), p, bad), vt::saved_status::ok);
  EXPECT_EQ(p.ni, 2);
  EXPECT_EQ(p.m, 1);
  EXPECT_EQ(p.K, 4);
  EXPECT_FALSE(p.asymptotes);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].label, "FIRST_ITEM_L");
  EXPECT_EQ(p.items[1].label, "B");
  EXPECT_EQ(p.items[0].type, 2);
  expect_near_all(p.items[0].threshold, {0.3, 0.45, 0.3}, 1e-5);
  expect_near_all(p.items[0].slope, {2.0}, 1e-5);
  EXPECT_EQ(p.items[1].ncat, 3);
  expect_near_all(p.items[1].threshold, {-1.0, 1.25}, 1e-5);
  expect_near_all(p.items[1].slope, {1.0}, 1e-5);
  // A field of asterisks is no number; a file of another layout is left to
  // the other readers.
  vt_test::spit(dir.file("bad.txt"), L[0] + "\n" + L[1] + "\n" + L[2] + "\n" + L[3] + "\n" + L[4].substr(0, 26) +
                                          " **************\n" + L[5] + "\n");
  EXPECT_EQ(vt::read_saved_params(dir.file("bad.txt"), p, bad), vt::saved_status::bad_line);
  EXPECT_EQ(bad, 5);
  vt_test::spit(dir.file("csv.txt"), "ITEMNAME,BETA(B),ALPHA\nI1,0.5,1.2\n");
  EXPECT_EQ(vt::read_saved_params(dir.file("csv.txt"), p, bad), vt::saved_status::other_layout);
}

TEST_F(WrparaTest, TextGuessingAbsentMarkerAndHessianBlock) {
  const auto E = binary_model();
  vt::savflg.ISVTYP = 1;
  vt::savflg.ISAVE = 3;
  vt::savchr.SAVFIL(1) = "par.txt";
  // Hessian of f(x) = sum_i i x_i^2 / 2 + x_1 x_2: diagonal i, (1,2) = (2,1) = 1.
  static std::vector<double> seen;
  auto hess = [](int n, double* x, double* h) {
    seen.assign(x, x + n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) h[j * n + i] = i == j ? i + 1.0 : ((i + j == 1) ? 1.0 : 0.0);
  };
  write(E, 10.0, hess);
  EXPECT_EQ(seen, E);
  const auto L = text_lines("par.txt");
  ASSERT_EQ(L.size(), 3u + 3 + 1 + 5 + 1);
  // Type, categories, intercept, slope, guessing; an item without a lower
  // asymptote has 0 (a number, not a field of asterisks).
  EXPECT_EQ(L[3].substr(12), "       0.50000        1.20000        0.00000");
  expect_near_all(numbers(L[5].substr(12)), {0.25, 0.8, 1.0}, 1e-12);
  EXPECT_EQ(L[6], "     2     5     5");
  EXPECT_EQ(L[7].substr(0, 32), "  0.1000000E+01   0.1000000E+01 ");
  expect_near_all(numbers(L[8]), {1, 2, 0, 0, 0}, 0);
  expect_near_all(numbers(L[11]), {0, 0, 0, 0, 5}, 0);
  EXPECT_EQ(L[12], "     0     0     0");

  // What = 2: no Hessian block.
  vt::savflg.ISAVE = 2;
  seen.clear();
  write(E, 10.0, hess);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(text_lines("par.txt").size(), 7u);
}

TEST_F(WrparaTest, LongLabelListAndLongItemRowsWrap) {
  // 101 items wrap the label line; 31 slopes wrap an item row.
  vt::pspe.IVB = 101;
  vt::irtsta.MAXCAT = 2;
  vt::facinf.NFACTR = 1;
  vt::savflg.ISVTYP = 1;
  for (int j = 1; j <= 101; ++j) {
    vt::irtpa2.JITEMC(j) = 2;
    vt::irtpa2.JPTYPE(j) = 12;
    vt::irtpat.IPAT(j, 3) = -1;
    items.push_back(j);
    label(j, "I" + std::to_string(j));
  }
  write({});
  auto L = text_lines("PARAM.PVB");
  EXPECT_EQ(L[2].size(), 100u * 13 - 1);
  EXPECT_EQ(L[3], "I101        ");
  EXPECT_EQ(L[4], "    12     2       1.00000        0.00000");  // slope fixed at 0

  SetUp();
  vt::pspe.IVB = 1;
  vt::irtsta.MAXCAT = 2;
  vt::facinf.NFACTR = 31;
  vt::savflg.ISVTYP = 1;
  vt::irtpa2.JITEMC(1) = 2;
  items = {1};
  write({});
  L = text_lines("PARAM.PVB");
  ASSERT_EQ(L.size(), 6u);
  EXPECT_EQ(L[3].size(), 12u + 30 * 15 - 1);
  EXPECT_EQ(L[4], "       0.00000        0.00000");  // 1 intercept + 31 slopes, all fixed at 0
  // Read back: the row goes on over its second line.
  vt::saved_params p;
  int32_t bad = -1;
  ASSERT_EQ(vt::read_saved_params(dir.file("PARAM.PVB"), p, bad), vt::saved_status::ok) << bad;
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].slope, std::vector<double>(31, 0.0));
  EXPECT_EQ(p.items[0].threshold, std::vector<double>(1, 0.0));
}

TEST_F(WrparaTest, RunFilesAreNeverOverwritten) {
  binary_model();
  const std::string model = dir.file("model.txt");
  vt_test::spit(model, "model text");
  vt::testfl.INFILE = model;
  for (const std::string& name : {model, listing_path}) {
    vt::savchr.SAVFIL(1) = name;
    write({0.5, 1.2, -0.3, 0.2, 0.8});
    EXPECT_TRUE(listed(" *** WARNING *** " + name + " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"));
  }
  EXPECT_EQ(vt_test::slurp(model), "model text");
  vt::savchr.SAVFIL(1) = dir.file("no/such/folder/p.pvb");
  write({0.5, 1.2, -0.3, 0.2, 0.8});
  // A file that cannot be made is named with the cause, and the run's end reports it.
  EXPECT_TRUE(listed(" *** ERROR *** THE FILE " + dir.file("no/such/folder/p.pvb") + " CANNOT BE OPENED FOR WRITING (" +
                     std::strerror(ENOENT) + "); IT IS NOT WRITTEN."));
  std::string failed;
  EXPECT_EQ(vt::ufailed_output(&failed), ENOENT);
  EXPECT_EQ(failed, dir.file("no/such/folder/p.pvb"));
  vt::uforget_failure();
}

}  // namespace

namespace {

// A parameter file that cannot be written whole (a write failing part way
// through, or a full device) is removed and named on the listing, and the run
// stops.
TEST_F(WrparaTest, FailedWritesRemoveThePartialFile) {
  for (int type : {1, 2}) {
    binary_model();
    vt::savflg.ISVTYP = type;
    const std::string name = dir.file(type == 1 ? "PARAM.TXT" : "PARAM.PVB");
    vt::savchr.SAVFIL(1) = name;
    vt::ufail_writes(name, 100);
    EXPECT_THROW(write({0.5, 1.2, -0.3, 0.2, 0.8}), vt::StageStop);
    vt::ufail_writes("", 0);
    vt::uforget_failure();
    EXPECT_TRUE(listed(" *** ERROR *** THE FILE " + name + " COULD NOT BE WRITTEN (" + std::strerror(ENOSPC) +
                       "); IT IS REMOVED AND THE RUN STOPS."))
        << type;
    EXPECT_FALSE(vt_test::exists(name)) << type;
  }
  if (!vt_test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  binary_model();
  vt::savflg.ISVTYP = 1;
  vt::savchr.SAVFIL(1) = "/dev/full";
  EXPECT_THROW(write({0.5, 1.2, -0.3, 0.2, 0.8}), vt::StageStop);
  vt::uforget_failure();
  EXPECT_TRUE(listed(" *** ERROR *** THE FILE /dev/full COULD NOT BE WRITTEN (" + std::string(std::strerror(ENOSPC)) +
                     "); IT IS REMOVED AND THE RUN STOPS."));
  EXPECT_TRUE(vt_test::exists("/dev/full"));
}

}  // namespace
