// The labelled printer of packed symmetric matrices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "core/fmt.h"
#include "output/prisym.h"
#include "ptfixture.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

using namespace vt;
using Lines = std::vector<std::string>;

struct Sym {
  int n;
  std::vector<double> ap;
  std::vector<int32_t> order;
  std::string labels = std::string(32 * 40, ' ');
  // Element (i, j) = 10 i + j (1-based), so each printed value names its place.
  explicit Sym(int n_) : n(n_) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) ap.push_back(10.0 * i + j);
    for (int i = 1; i <= n; ++i) {
      order.push_back(i);
      label(i, "VAR" + std::to_string(i));
    }
  }
  void label(int v, const std::string& s) { labels.replace(std::size_t(32 * (v - 1)), 32, (s + std::string(32, ' ')).substr(0, 32)); }
  Lines print(prisym_order sort = prisym_order::given) {
    return vt_test::lines_of(ptfix::PtRun::capture([&] { prisym(ap.data(), n, labels.data(), order.data(), sort, vt::print.JPROUT, vt::print.JDIGIT, listing_unit()); }));
  }
};

std::string cell(double v) { return fmt_F(v, 11, 3); }
std::string head(const std::vector<std::string>& labs) {
  std::string s(16, ' ');
  for (const auto& l : labs) s += "   " + (l + std::string(8, ' ')).substr(0, 8);
  return s;
}
std::string row(const std::string& lab, const std::vector<double>& v) {
  std::string s = "     " + (lab + std::string(7, ' ')).substr(0, 7) + "  ";
  for (double x : v) s += cell(x);
  return s;
}

TEST(Prisym, SevenBySevenInTwoBlocks) {
  vt_test::reset_run();
  Sym m(7);
  const Lines want = {
      "", "", head({"VAR1", "VAR2", "VAR3", "VAR4", "VAR5"}),
      row("VAR1", {11}),
      row("VAR2", {21, 22}),
      row("VAR3", {31, 32, 33}),
      row("VAR4", {41, 42, 43, 44}),
      row("VAR5", {51, 52, 53, 54, 55}),
      row("VAR6", {61, 62, 63, 64, 65}),
      row("VAR7", {71, 72, 73, 74, 75}),
      "", "", head({"VAR6", "VAR7"}),
      row("VAR6", {66}),
      row("VAR7", {76, 77}),
  };
  EXPECT_EQ(m.print(), want);
}

TEST(Prisym, BlockWidthFollowsLineWidthAndDecimals) {
  const struct {
    int jprout, digits, n, blocks, first_block_cols;
  } cases[] = {
      {1, 3, 5, 1, 5},   // n = c: one block
      {1, 3, 6, 2, 5},   // n = c + 1: a second block of one column and one row
      {0, 3, 9, 1, 9},   // 124 columns: nine to a block
      {0, 3, 10, 2, 9},
      {1, 2, 7, 2, 6},   // the quotient 72 / 12 decides: six columns
      {0, 0, 12, 2, 10}, // never more than ten
  };
  for (const auto& c : cases) {
    vt_test::reset_run();
    print.JPROUT = c.jprout;
    print.JDIGIT = c.digits;
    Sym m(c.n);
    const Lines out = m.print();
    int heads = 0;
    for (const auto& l : out)
      if (l.rfind(std::string(16, ' '), 0) == 0) ++heads;
    EXPECT_EQ(heads, c.blocks) << c.jprout << " " << c.digits << " " << c.n;
    // The last row of the first block holds a full block of values, each d + 8 wide.
    const std::string& last = out[2 + std::size_t(c.n)];
    EXPECT_EQ(last.size(), 14u + std::size_t(c.first_block_cols * (c.digits + 8))) << last;
    if (c.n == 6 && c.jprout == 1) {
      EXPECT_EQ(out.back(), row("VAR6", {66}));
      EXPECT_EQ(out[out.size() - 2], head({"VAR6"}));
    }
  }
}

TEST(Prisym, LabelsOverflowAndScatteredOrder) {
  vt_test::reset_run();
  Sym m(3);
  m.order = {12, 3, 7};  // items from scattered variables
  m.label(12, "LONGLABELNAME");
  m.label(3, "");
  m.label(7, "Q7");
  m.ap = {1.0, -0.25, 1.0, 1.0e9, -1.5, 1.0};
  const Lines out = m.print();
  EXPECT_EQ(out[2], head({"LONGLABE", "", "Q7"}));
  EXPECT_EQ(out[3], row("LONGLAB", {1.0}));
  EXPECT_EQ(out[4], row("", {-0.25, 1.0}));
  // A value too wide for F11.3 shows in the exponent form of the field, with a
  // blank before it where it fills the field.
  EXPECT_EQ(out[5], "     Q7        1.00000E+09     -1.500      1.000");
}

TEST(Prisym, OrderZeroPrintsNothingAndSortingFollowsLabelNumbers) {
  vt_test::reset_run();
  Sym m(3);
  EXPECT_TRUE(ptfix::PtRun::capture([&] { prisym(m.ap.data(), 0, m.labels.data(), m.order.data(), prisym_order::given, print.JPROUT, print.JDIGIT, listing_unit()); }).empty());
  m.order = {3, 1, 2};
  const Lines out = m.print(prisym_order::label_number);
  // Printed order: matrix rows 2, 3, 1 (labels 1, 2, 3).
  EXPECT_EQ(out[2], head({"VAR1", "VAR2", "VAR3"}));
  EXPECT_EQ(out[3], row("VAR1", {22}));
  EXPECT_EQ(out[4], row("VAR2", {32, 33}));
  EXPECT_EQ(out[5], row("VAR3", {21, 31, 11}));
}

}  // namespace
