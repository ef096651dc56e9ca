// The binary data file writer: byte layout, label records, character columns,
// the error flag, and files that the data-input side reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "data/data_fixture.h"
#include "data/openda.h"
#include "core/output_guard.h"
#include "output/pvbwrite.h"

namespace {

// Drives the binary data file writer through one stream unit and checks the bytes it leaves on
// disk. A test opens the unit on a file in the fixture's folder, calls the writers in file order
// (header, labels, marker, columns), then closes the unit and takes the file as a string, which
// the offset helpers pick apart. The density test goes on to open the same file through the
// data-input side, so writer and reader are held to one layout. The last two tests cover output
// names that are refused and the error flag of a closed unit.
constexpr int UNIT = 29;

class PvbWriteTest : public vt_test::DataTest {
 protected:
  std::string path;
  // Returns void because a fatal gtest assertion needs that. The assertion leaves this helper, not
  // the test that called it. The name is kept in path for close_and_read and read_back.
  void open_out(const std::string& name) {
    path = dir.file(name);
    ASSERT_EQ(vt::uopen(UNIT, path, vt::OpenStatus::Unknown, vt::Access::Stream), 0);
  }
  std::string close_and_read() {
    vt::uclose(UNIT, true);
    return vt_test::slurp(path);
  }
  // Reads the file back as a data file: the rows of nvar doubles.
  std::vector<std::vector<double>> read_back(int nvar) {
    // openda finds the file through this record, so the name must be set first, and the file must
    // already be closed by close_and_read.
    vt::cspe.DATFIL(1) = path;
    std::vector<double> values;
    int32_t avail = 1000000, pos = 2000000;
    std::vector<char> labels(32 * 600, ' ');
    vt::openda(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, labels);
    std::vector<std::vector<double>> rows;
    // One buffer serves each read; push_back copies it, so later reads leave stored rows alone. A
    // negative return ends the loop.
    std::vector<double> rec(static_cast<std::size_t>(nvar));
    while (vt::uread_rec(vt::pspe.IDUNIT, std::span<double>(rec)) >= 0) rows.push_back(rec);
    return rows;
  }
};

// memcpy is used because fields need not be aligned: the first double of the density file sits at
// 364, which is not a multiple of 8.
int32_t i32_at(const std::string& b, std::size_t off) {
  int32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
double f64_at(const std::string& b, std::size_t off) {
  double v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}
// Labels follow the 176-byte header, 32 characters plus a NUL each, and i counts from 0. Label 3
// starts at 275 and ends at 308, where the marker begins.
std::string label_at(const std::string& b, int i) { return b.substr(176 + 33 * std::size_t(i), 33); }

TEST_F(PvbWriteTest, DensityFileHasTheDocumentedLayoutAndReadsBack) {
  open_out("curve.pvb");
  const int N = 1000;
  std::vector<std::vector<double>> cols(4, std::vector<double>(N));
  for (int j = 0; j < N; ++j) {
    cols[0][j] = -4.0 + 0.008 * j;
    cols[1][j] = std::exp(-0.5 * cols[0][j] * cols[0][j]);
    cols[2][j] = j;
    cols[3][j] = j % 7 == 0 ? vt::PVB_ABSENT : 0.25 * j;
  }
  // Starts nonzero to show that kwfhed clears the flag on success rather than leaving it as it
  // was.
  int32_t err = 5;
  vt::kwfhed(UNIT, N, err, 1, vt::PVB_LAYOUT_DENSITY);
  EXPECT_EQ(err, 0);
  vt::kwflbl(UNIT, err, 1, vt::PVB_LAYOUT_DENSITY);
  vt::kwfcat(UNIT, err);
  for (const auto& c : cols) vt::kwfvar(UNIT, 0, c.data(), nullptr, N, vt::PVB_NUMERIC, nullptr, err);
  EXPECT_EQ(err, 0);
  const std::string b = close_and_read();

  // Length, marker and first value from the layout arithmetic.
  ASSERT_EQ(b.size(), 32508u);
  // 176 + 4 * 33 = 308 for the marker; 8 more bytes and a 48-byte column head put the first value
  // at 364. Four columns of 48 + 8000 bytes after 316 give 32508.
  EXPECT_EQ(b.substr(308, 8), "$$&&$$&&");
  EXPECT_EQ(f64_at(b, 364), -4.0);
  EXPECT_EQ(b.substr(78, 19), "ZULQRXWIN   ZULW701");
  EXPECT_EQ(i32_at(b, 116), 2);
  EXPECT_EQ(i32_at(b, 120), 4);
  EXPECT_EQ(i32_at(b, 124), N);
  EXPECT_EQ(i32_at(b, 128), N);
  EXPECT_EQ(label_at(b, 0), std::string("X_AXIS") + '\0' + std::string(26, ' '));
  EXPECT_EQ(label_at(b, 3).substr(0, 7), std::string("Y_NORM") + '\0');

  // A numeric file is byte for byte what the data-side test writer builds.
  std::vector<vt_test::PvbVar> v;
  for (const char* name : {"X_AXIS", "Y_AXIS", "X_NORM", "Y_NORM"}) v.push_back(vt_test::pvb_var(name));
  for (int k = 0; k < 4; ++k) v[k].values = cols[k];
  EXPECT_EQ(b, vt_test::pvb_bytes(2, N, N, v));

  // The reader takes it as raw data; the not-present marker reads as missing.
  auto rows = read_back(4);
  EXPECT_EQ(vt::datraw.DATYPE, 1);
  ASSERT_EQ(rows.size(), std::size_t(N));
  EXPECT_EQ(rows[10][1], cols[1][10]);
  // Row 8 is not a multiple of 7, so it holds 0.25 * 8 = 2; row 7 was written as PVB_ABSENT.
  EXPECT_EQ(rows[8][3], 2.0);
  EXPECT_GT(rows[7][3], vt::PVB_MISSING);
}

TEST_F(PvbWriteTest, PlotLayoutLabelsFollowCategoriesDimensionsAndGuessing) {
  struct Case {
    int K, m, guess;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {2, 1, 0, {"RUN", "ITEMNAME", "FACTOR", "INTRCPT", "SLOPE"}},
      {3, 2, 1,
       {"RUN", "ITEMNAME", "FACTOR1", "FACTOR2", "INTRCPT1", "INTRCPT2", "SLOPE1", "SLOPE2", "GUESSING"}},
      {3, 2, 2,  // only the lowest bit of the guessing flag counts
       {"RUN", "ITEMNAME", "FACTOR1", "FACTOR2", "INTRCPT1", "INTRCPT2", "SLOPE1", "SLOPE2"}},
  };
  for (const auto& c : cases) {
    open_out("plot.pvb");
    int32_t err = 0;
    // The header stores the label count, so it needs the same K, m and guess as kwflbl. For K=3,
    // m=2, guess=1 that is 2 + 2 factors + 2 intercepts + 2 slopes + 1 = 9. Names get a number
    // only when there is more than one of their kind.
    vt::kwfhed(UNIT, 6, err, c.guess, vt::PVB_LAYOUT_PLOT, c.K, c.m);
    vt::kwflbl(UNIT, err, c.guess, vt::PVB_LAYOUT_PLOT, c.K, c.m);
    const std::string b = close_and_read();
    ASSERT_EQ(b.size(), 176 + 33 * c.labels.size());
    EXPECT_EQ(i32_at(b, 116), 0);
    EXPECT_EQ(i32_at(b, 120), int32_t(c.labels.size())) << "K=" << c.K << " m=" << c.m;
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      EXPECT_EQ(label_at(b, int(i)).substr(0, c.labels[i].size() + 1), c.labels[i] + '\0');
  }
}

TEST_F(PvbWriteTest, LongLabelsCharacterAndConstantColumns) {
  open_out("chars.pvb");
  int32_t err = 0;
  const std::string long32(32, 'L');
  vt::pvb_label(UNIT, long32, err);
  vt::pvb_label(UNIT, long32 + "TAIL", err);  // cut to 32 characters
  std::vector<char> store(32 * 3, ' ');
  std::memcpy(store.data(), "AB", 2);
  std::memcpy(store.data() + 32, "LONGITEMNAME", 12);
  store[64] = 'Q';
  store[65] = '\0';  // a NUL ends the label
  // One-based label numbers, one for each row: row 1 takes the slot at byte 32, row 2 the slot at
  // 0. Each is cut or blank-padded to 8 characters.
  const int32_t index[3] = {2, 1, 3};
  vt::kwfvar(UNIT, 0, nullptr, store.data(), 3, vt::PVB_CHARACTER, index, err);
  vt::kwfvar(UNIT, 7, nullptr, nullptr, 3, vt::PVB_CONSTANT, nullptr, err);
  EXPECT_EQ(err, 0);
  const std::string b = close_and_read();
  ASSERT_EQ(b.size(), 2 * 33 + 2 * (48 + 24u));
  EXPECT_EQ(b.substr(0, 33), long32 + '\0');
  EXPECT_EQ(b.substr(33, 33), long32 + '\0');
  // No header or marker was written here, so the first column starts right after two 33-byte
  // labels.
  const std::size_t c = 66;
  EXPECT_EQ(b[c + 2], 1);  // character data type
  EXPECT_EQ(i32_at(b, c + 8), 8);
  EXPECT_EQ(i32_at(b, c + 12), 240);
  EXPECT_EQ(f64_at(b, c + 16), 1.0e30);
  EXPECT_EQ(f64_at(b, c + 40), 1.0);
  EXPECT_EQ(b.substr(c + 48, 24), "LONGITEMAB      Q       ");
  const std::size_t k = c + 72;
  EXPECT_EQ(b[k + 2], 0);
  EXPECT_EQ(i32_at(b, k + 12), 80);
  // The constant 7 passed as second argument fills each row, with no value array behind it.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(f64_at(b, k + 48 + 8 * j), 7.0);
}

// The result files are never written over the listing, the model file or a
// data file of the run (the rule every writer of this folder applies).
TEST_F(PvbWriteTest, RunFilesAreRefused) {
  const std::string model = dir.file("model.txt"), data = dir.file("d.dat"), other = dir.file("x.pvb");
  vt_test::spit(model, "x");
  vt_test::spit(data, "1");
  vt::testfl.INFILE = model;
  vt::cspe.DATFIL(3) = data;
  vt::reset_run_files();
  EXPECT_FALSE(vt::output_allowed(listing_path, "plot file"));
  EXPECT_FALSE(vt::output_allowed(model, "plot file"));
  // The same file as DATFIL(3) under another spelling, so comparing the name strings alone would
  // not catch it.
  EXPECT_FALSE(vt::output_allowed(dir.path() + "/./d.dat", "plot file"));
  EXPECT_TRUE(vt::output_allowed(other, "plot file"));
}

TEST_F(PvbWriteTest, WritesToAStreamThatIsNotOpenSetTheErrorFlag) {
  int32_t err = 0;
  vt::kwfhed(UNIT, 3, err, 0, vt::PVB_LAYOUT_DENSITY);
  EXPECT_EQ(err, 1);
  // err goes in as 1, so this shows that a later call does not clear an earlier failure.
  vt::kwfcat(UNIT, err);
  EXPECT_EQ(err, 1);
}

}  // namespace
