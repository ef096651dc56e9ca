// Column lists, listwise deletion and the case matrix, from text and PVB data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "data/cases.h"
#include "data/data_fixture.h"
#include "data/openda.h"

namespace {

constexpr int32_t NMISS = 99999;

class CasesTest : public vt_test::DataTest {
 protected:
  std::vector<int32_t> covs, items, cont, deletion, keys, IY;
  std::vector<double> row, contm, values;
  int32_t ndel = -1, kept = -1;
  bool held_whole = false;  // run_passes: the first pass held every case read

  // A text data file of nvar variables read by fmt; every variable an item.
  void text_data(const std::string& text, const char* fmt, int nvar, int ncases) {
    std::string p = dir.file("data.txt");
    vt_test::spit(p, text);
    vt::cspe.DATFIL(1) = p;
    vt::cspe.FMT = fmt;
    vt::pspe.IFMT = 2;
    setup_vars(nvar, ncases);
    open();
    ASSERT_EQ(vt::datraw.DATYPE, 2);
  }
  void setup_vars(int nvar, int ncases) {
    vt::datraw.NRAWVR = nvar;
    vt::pspe.NNN = ncases;
    for (int v = 1; v <= nvar; ++v) vt::polyto.IVDIS(v) = v;
  }
  // Variables freq and group give each case's frequency and group code.
  void frequency_and_group(int freq, int group) {
    vt::polyto.IVDIS(freq) = 0;
    vt::polyto.IVDIS(group) = 0;
    vt::irtset.JFREQ = freq;
    vt::mulgrp.GINDEX = group;
  }
  void open() {
    int32_t avail = 1000000, pos = avail;
    std::vector<char> lab(32);
    vt::openda(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, lab);
  }
  // The driver's sequence: lists, first pass, kept count, second pass; the
  // second pass takes the cases the first one held (hold), or reads the file.
  // cap: the most values the first pass may hold (below one case: none held,
  // and the second pass reads the file again).
  void run_passes(bool hold = true, std::size_t cap = vt::CASE_ROWS_MAX) {
    vt::ncovariate(covs);
    vt::cindx(items, cont, covs);
    vt::CaseRows held;
    held.cap = cap;
    vt::readdb(items, cont, deletion, keys, row, ndel, {}, hold ? &held : nullptr);
    held_whole = held.whole;
    if (hold && cap == vt::CASE_ROWS_MAX) {
      EXPECT_TRUE(held.whole);
      EXPECT_EQ(held.n, vt::pspe.NNN);
    }
    if (hold && cap < static_cast<std::size_t>(vt::datraw.NRAWVR)) {
      EXPECT_FALSE(held.whole);
      EXPECT_TRUE(held.iy.empty());
    }
    vt::intgra.NSAMPL = vt::pspe.NNN;
    kept = vt::pspe.NNN - ndel;
    vt::pspe.NNN = kept;
    int32_t stored = vt::readda(IY, contm, items, cont, deletion, keys, row, kept, {}, hold ? &held : nullptr);
    EXPECT_EQ(stored, kept);
  }
  int32_t iy(int k, int c) const { return IY[static_cast<std::size_t>((c - 1) * kept + (k - 1))]; }
  std::vector<int32_t> iy_row(int k, int ncol) const {
    std::vector<int32_t> r;
    for (int c = 1; c <= ncol; ++c) r.push_back(iy(k, c));
    return r;
  }
};

TEST_F(CasesTest, ListwiseDeletionOfAMissingCodedCase) {
  text_data("111\n1*0\n010\n001\n110\n", "(3F1.0)", 3, 5);
  run_passes();
  EXPECT_EQ(vt::pspe.IVB, 3);
  EXPECT_EQ(ndel, 1);
  EXPECT_EQ(deletion, (std::vector<int32_t>{0, 2, 0, 0, 0}));
  ASSERT_EQ(kept, 4);
  EXPECT_EQ(iy_row(1, 4), (std::vector<int32_t>{1, 1, 1, 1}));  // frequency column 1
  EXPECT_EQ(iy_row(2, 4), (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(iy_row(4, 4), (std::vector<int32_t>{1, 1, 0, 1}));
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_FALSE(vt::uopened(vt::pspe.IDUNIT));  // the second pass closes the data
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST_F(CasesTest, MissingSkipKeepsTheCaseWithTheMissingCode) {
  text_data("111\n1*0\n010\n001\n110\n", "(3F1.0)", 3, 5);
  vt::cpmode.MISTYP = 6;
  run_passes();
  EXPECT_EQ(ndel, 0);
  ASSERT_EQ(kept, 5);
  EXPECT_EQ(iy_row(2, 3), (std::vector<int32_t>{1, NMISS, 0}));
}

TEST_F(CasesTest, ContinuousFrequencyAndGroupColumns) {
  // V1, V2 items, V3 continuous, V4 frequency, V5 group.
  text_data(
      "12 2.5 3 1\n"
      "29-0.5 2 2\n"
      "10   * 1 1\n"   // missing continuous value: dropped
      "101E31 1 2\n"   // 0.1E31, the missing value itself: dropped
      "11 0.0 * 1\n"   // missing frequency: dropped
      "01 1.5 4 *\n",  // missing group: dropped
      "(2F1.0,F4.1,F2.0,F2.0)", 5, 6);
  vt::polyto.IVDIS(4) = 0;
  vt::polyto.IVDIS(5) = 0;
  vt::irtpa2.JPTYPE(3) = 7;
  vt::irtset.JFREQ = 4;
  vt::mulgrp.GINDEX = 5;
  run_passes();
  EXPECT_EQ(vt::pspe.IVB, 2);
  EXPECT_EQ(vt::tech2.NCONT, 1);
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[2], 4);  // the frequency column after the items
  EXPECT_EQ(cont[0], 3);
  EXPECT_EQ(ndel, 4);
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(iy_row(1, 4), (std::vector<int32_t>{1, 2, 3, 1}));
  EXPECT_EQ(iy_row(2, 4), (std::vector<int32_t>{2, 9, 2, 2}));
  EXPECT_EQ(contm, (std::vector<double>{2.5, -0.5}));

  // In MISSING=SK mode the continuous values are kept as they are and the
  // frequency becomes the missing code; a missing group still drops its case.
  SetUp();
  text_data("10   * 1 1\n101E31 1 2\n11 0.0 * 1\n01 1.5 4 *\n", "(2F1.0,F4.1,F2.0,F2.0)", 5, 4);
  vt::polyto.IVDIS(4) = 0;
  vt::polyto.IVDIS(5) = 0;
  vt::irtpa2.JPTYPE(3) = 7;
  vt::irtset.JFREQ = 4;
  vt::mulgrp.GINDEX = 5;
  vt::cpmode.MISTYP = 6;
  run_passes();
  ASSERT_EQ(kept, 3);
  EXPECT_EQ(contm, (std::vector<double>{1e30, 1e30, 0.0}));
  EXPECT_EQ(iy(3, 3), NMISS);
}

// The second pass from the cases the first pass held stores the same case and
// continuous matrices as a second reading of the file: deleted cases, the
// continuous, frequency and group columns, cases over two records, a short file.
TEST_F(CasesTest, SecondPassFromTheHeldCasesEqualsASecondReading) {
  enum Columns { plain, mixed, binary_groups, keep_missing, covariates };
  struct Case {
    std::string text;
    const char* fmt;
    int nvar, ncases;
    Columns columns;
    bool all_held = true;  // the first pass can hold every case
  };
  // Long lines in the first chunk of the file, then many more short lines
  // than the first chunk lets the first pass expect: it stops holding.
  std::string shrinking;
  while (shrinking.size() < vt::CaseReader::CHUNK + 1000) shrinking += "123" + std::string(997, ' ') + "\n";
  for (int k = 0; k < 30000; ++k) shrinking += k % 97 ? "321\n" : "3*1\n";
  // Lines alike over more than one chunk: every case is held.
  std::string uniform;
  for (int k = 0; uniform.size() < vt::CaseReader::CHUNK + 100000; ++k)
    for (int c = 0; c < 31; ++c) uniform += c == 30 ? '\n' : (k * 7 + c) % 89 ? static_cast<char>('0' + (k + c) % 3) : '*';
  const Case cases[] = {
      // V3 continuous, V4 frequency, V5 group; missing codes, decimals, blanks.
      {"12 2.5 3 1\n29-0.5 2 2\n10   * 1 1\n101E31 1 2\n11 0.0 * 1\n01 1.5 4 *\n33 7.0 1 2\n",
       "(2F1.0,F4.1,F2.0,F2.0)", 5, 7, mixed},
      {"12\n34\n56\n78\n90\n", "(2F1.0/2F1.0)", 4, 4, plain},
      {"111\n1*0\n010\n001\n110\n", "(3F1.0)", 3, 5, plain},
      // Fewer cases than announced, short and blank lines, values outside the
      // integer range, implied decimals.
      {"1 2\n\n9\n3 4 5\n 1.01E12\n-3.7 1\n", "(F2.0,F2.1,F1.0)", 3, 9, plain},
      // Binary scoring against keys, a frequency and a group column.
      {"102932\n1*1172\n000011\n221231\n", "(6F1.0)", 6, 4, binary_groups},
      // MISSING=SK: cases with missing codes are kept.
      {"111\n1*0\n0 0\n*01\n", "(3F1.0)", 3, 4, keep_missing},
      // A subject and a group covariate with codes 10, 20, 30.
      {"11 2.5 20\n10   * 10\n01-1.0 30\n00 0.5 20\n", "(2F1.0,F4.1,F3.0)", 4, 4, covariates},
      {shrinking, "(3F1.0)", 3, 40000, plain, false},
      {uniform, "(30F1.0)", 30, 40000, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::vector<int32_t> iy_file, del_file;
    std::vector<double> cont_file;
    int32_t kept_file = -1;
    // From the file, from the held cases, and from the file again when the
    // work size allows no held cases.
    for (int mode : {0, 1, 2}) {
      const bool hold = mode > 0;
      SetUp();
      IY.clear();
      contm.clear();
      text_data(c.text, c.fmt, c.nvar, c.ncases);
      std::vector<int32_t> cols;
      switch (c.columns) {
        case plain: break;
        case mixed:
          frequency_and_group(4, 5);
          vt::irtpa2.JPTYPE(3) = 7;
          break;
        case binary_groups:
          frequency_and_group(5, 6);
          vt::polyto.BINARY = vt::LTRUE;
          vt::pspe.NBINKY = 1;
          for (int v = 1; v <= 6; ++v) vt::pspe.BINKEY(v) = v % 2 ? 1 : 2;
          break;
        case keep_missing: vt::cpmode.MISTYP = 6; break;
        case covariates:
          vt::irtcov.NSCOVT = 1;
          vt::irtcov.JCOVT(1) = 3;
          vt::irtcov.NGCOVT = 1;
          vt::irtcov.GCOVT(1) = 4;
          break;
      }
      vt::ncovariate(covs);
      vt::cindx(items, cont, covs);
      cols = vt::covariate_value_columns(covs);
      vt::CaseRows held;
      held.cap = mode == 2 ? std::size_t{1} : vt::CASE_ROWS_MAX;
      vt::readdb(items, cont, deletion, keys, row, ndel, cols, hold ? &held : nullptr);
      EXPECT_EQ(held.whole, mode == 1 && c.all_held);
      vt::intgra.NSAMPL = vt::pspe.NNN;
      kept = vt::pspe.NNN - ndel;
      vt::pspe.NNN = kept;
      EXPECT_EQ(vt::readda(IY, contm, items, cont, deletion, keys, row, kept, cols, hold ? &held : nullptr), kept);
      if (!hold) {
        iy_file = IY;
        cont_file = contm;
        kept_file = kept;
        del_file = deletion;
        continue;
      }
      EXPECT_GT(kept, 0);
      EXPECT_EQ(kept, kept_file);
      EXPECT_EQ(deletion, del_file);
      EXPECT_EQ(IY, iy_file);
      EXPECT_EQ(contm, cont_file);
    }
  }
}

TEST_F(CasesTest, TruncationAndValuesOutsideTheIntegerRange) {
  text_data(" 2.9-0.5\n 1.01E12\n-3.7 1.0\n", "(2F4.1)", 2, 3);
  run_passes();
  EXPECT_EQ(ndel, 1);  // 1E12 cannot be a response: missing
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(iy_row(1, 2), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(iy_row(2, 2), (std::vector<int32_t>{-3, 1}));
}

TEST_F(CasesTest, BinaryScoringWithDefaultKeys) {
  // Items V1..V4, frequency V5, group V6; MISSING=SK so the missing item is kept.
  text_data("102932\n1*1172\n", "(6F1.0)", 6, 2);
  frequency_and_group(5, 6);
  vt::polyto.BINARY = vt::LTRUE;
  vt::cpmode.MISTYP = 6;
  vt::ncovariate(covs);
  vt::cindx(items, cont, covs);
  vt::readdb(items, cont, deletion, keys, row, ndel);
  EXPECT_EQ(keys, (std::vector<int32_t>(6, 0)));
  vt::intgra.NSAMPL = 2;
  kept = 2;
  vt::readda(IY, contm, items, cont, deletion, keys, row, kept);
  EXPECT_EQ(iy_row(1, 6), (std::vector<int32_t>{1, 0, 0, 0, 3, 2}));
  EXPECT_EQ(iy_row(2, 6), (std::vector<int32_t>{1, 0, 1, 1, 7, 2}));
  EXPECT_EQ(keys, (std::vector<int32_t>(6, 1)));
  int shown = 0;
  for (const auto& l : vt_test::lines_of(listing()))
    if (l == " ALL ITEM RESPONSES HAVE BEEN CONVERTED INTO DICHOTOMIZED DATA") ++shown;
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(listed(" BECAUSE A BINARY=YES; COMMAND IS SPECIFIED"));
}

TEST_F(CasesTest, CasesThatReadOverSeveralRecordsAndAShortFile) {
  // Four variables, two a record: the FORMAT's '/' goes on in the next record.
  text_data("12\n34\n56\n78\n90\n", "(2F1.0/2F1.0)", 4, 4);
  run_passes();
  EXPECT_EQ(vt::pspe.NNN, 2);
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(iy_row(2, 4), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_TRUE(listed(" *** WARNING *** THE DATA HOLD       2 CASES, FEWER THAN THE       4 CASES"));
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST_F(CasesTest, MoreVariablesThanFieldsWithoutARecordBreakIsAnInputError) {
  // Without a '/', a case would silently take the fields of two records.
  const struct {
    const char* fmt;
    int nvar, fields;
    bool error;
  } cases[] = {
      {"(2F1.0)", 4, 2, true},
      {"(2(F1.0,1X))", 3, 2, true},
      {"(T3,F1.0,T1,F1.0)", 3, 2, true},
      {"(2F1.0)", 2, 2, false},
      {"(2F1.0/2F1.0)", 4, 4, false},
      {"(2F1.0/)", 3, 2, false},
  };
  for (const auto& c : cases) {
    SetUp();
    text_data("12\n34\n56\n78\n", c.fmt, c.nvar, 2);
    run_passes();
    EXPECT_EQ(vt::error.KILL > 0, c.error) << c.fmt << " " << c.nvar;
    EXPECT_EQ(listed(" *** ERROR *** VARIABLES=" + std::to_string(c.nvar) + " ASK FOR MORE VALUES THAN THE " +
                     std::to_string(c.fields) + " FIELDS OF FORMAT=" + c.fmt + ";"),
              c.error)
        << c.fmt;
  }
}

TEST_F(CasesTest, UnreadableFieldIsAnErrorNamingRecordAndColumns) {
  text_data("1 2\n3 x\n5 6\n", "(2F2.0)", 2, 3);
  run_passes();
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_TRUE(listed(" *** ERROR *** DATA RECORD       2, COLUMNS    3 TO    4 DO NOT HOLD A NUMBER:"))
      << listing();
  EXPECT_TRUE(listed("               'x '")) << listing();
  EXPECT_EQ(ndel, 1);  // read as missing, so never an undefined value

  SetUp();
  text_data("1 2\n", "(2Q2.0)", 2, 1);
  run_passes();
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_EQ(kept, 0);
  EXPECT_TRUE(listed("               (2Q2.0)"));
}

TEST_F(CasesTest, PvbDataThroughTheScratchCopy) {
  vt_test::PvbVar a = vt_test::pvb_var("V1", {1, 0, 1}), b = vt_test::pvb_var("V2", {0, -9, 1});
  b.c1 = -9;
  std::string p = dir.file("d.pvb");
  vt_test::spit(p, vt_test::pvb_bytes(2, 3, 3, {a, b}));
  vt::cspe.DATFIL(1) = p;
  setup_vars(2, 5);  // CASES=5 while the file holds 3
  open();
  ASSERT_EQ(vt::datraw.DATYPE, 1);
  run_passes();
  EXPECT_EQ(ndel, 1);
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(iy_row(2, 2), (std::vector<int32_t>{1, 1}));
  EXPECT_TRUE(listed(" *** WARNING *** THE DATA HOLD       3 CASES, FEWER THAN THE       5 CASES"));
  EXPECT_FALSE(vt_test::exists(dir.file("JUNK&&.OUT")));  // deleted with the data unit
}

// The blank fields of each item (a text field of blanks, which reads as
// -0.0; a -0.0 of binary data alike) are counted once, whether the first pass
// holds the case after converting it in a batch (text), holds it read one at
// a time (binary data), or does not hold it. The counts are those of the data
// by hand.
TEST_F(CasesTest, BlankFieldsAreCountedOncePerCaseOnEveryPath) {
  const double nz = -0.0;
  const struct {
    const char* name;
    bool pvb, hold;
    std::vector<long long> blanks;
  } rows[] = {
      // "1 1", "  0", "101", "1 " (the third field past the line's end).
      {"text, held", false, true, {1, 3, 1}},
      {"text, read twice", false, false, {1, 3, 1}},
      // V1 1 -0 1 -0, V2 0 1 -0 1, V3 1 1 1 1.
      {"binary, held", true, true, {2, 1, 0}},
      {"binary, read twice", true, false, {2, 1, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    if (r.pvb) {
      const std::string p = dir.file("d.pvb");
      vt_test::spit(p, vt_test::pvb_bytes(2, 4, 4,
                                          {vt_test::pvb_var("V1", {1, nz, 1, nz}), vt_test::pvb_var("V2", {0, 1, nz, 1}),
                                           vt_test::pvb_var("V3", {1, 1, 1, 1})}));
      vt::cspe.DATFIL(1) = p;
      setup_vars(3, 4);
      open();
      ASSERT_EQ(vt::datraw.DATYPE, 1);
    } else {
      text_data("1 1\n  0\n101\n1 \n", "(3F1.0)", 3, 4);
    }
    vt::ncovariate(covs);
    vt::cindx(items, cont, covs);
    vt::CaseRows held;
    vt::ReadTally tally;
    vt::readdb(items, cont, deletion, keys, row, ndel, {}, r.hold ? &held : nullptr, &tally);
    if (r.hold) {
      EXPECT_TRUE(held.whole);
    }
    EXPECT_EQ(tally.blanks, r.blanks);
  }
}

// Why the first pass left cases out, held or read twice alike: a blank or
// missing group field (no group code; a case also missing a response counts
// there), a missing response alone (listwise, none under MISSING=SK), and the
// groups the kept cases make.
TEST_F(CasesTest, TallyOfTheCasesLeftOut) {
  using Groups = std::vector<std::pair<int32_t, double>>;
  const struct {
    int mistyp;
    int32_t ndel, no_group, listwise;
    Groups groups;
  } modes[] = {{1, 4, 3, 1, {{1, 1.0}, {2, 1.0}}}, {6, 3, 3, 0, {{1, 1.0}, {2, 2.0}}}};
  for (const auto& m : modes)
    for (const bool hold : {true, false}) {
      SCOPED_TRACE(std::to_string(m.mistyp) + (hold ? " held" : " read twice"));
      SetUp();
      text_data("111\n0*2\n10 \n01*\n112\n1* \n", "(3F1.0)", 3, 6);
      vt::cpmode.MISTYP = m.mistyp;
      vt::polyto.IVDIS(3) = 0;
      vt::mulgrp.GINDEX = 3;
      vt::ncovariate(covs);
      vt::cindx(items, cont, covs);
      vt::CaseRows held;
      held.cap = hold ? vt::CASE_ROWS_MAX : std::size_t{1};
      vt::ReadTally t;
      vt::readdb(items, cont, deletion, keys, row, ndel, {}, &held, &t);
      EXPECT_EQ(held.whole, hold);
      EXPECT_EQ(ndel, m.ndel);
      EXPECT_EQ(t.nread, 6);
      EXPECT_EQ(t.no_group, m.no_group);
      EXPECT_EQ(t.first_no_group, 3);
      EXPECT_EQ(t.listwise, m.listwise);
      EXPECT_EQ(t.groups, m.groups);
    }
}

TEST_F(CasesTest, CovariateAndMultilevelColumnLists) {
  vt::irtcov.NICOVT = 1;
  vt::irtset.NIRTS(1) = 4;
  vt::irtcov.NSCOVT = 1;
  vt::irtcov.JCOVT(1) = 2;
  vt::irtcov.NGCOVT = 1;
  vt::irtcov.GCOVT(1) = 3004;  // column 4 with 3 codes counted
  vt::ncovariate(covs);
  EXPECT_EQ(std::vector<int32_t>(covs.begin(), covs.begin() + 3), (std::vector<int32_t>{2, 4, 4}));
  EXPECT_EQ(vt::irtpa2.NCOV, 3);
  EXPECT_EQ(vt::irtcov.NCOVDP, 1);

  vt::mlirtc.MLEVEL = 1;
  vt::mlirtc.MLNB = 1;
  vt::irtpat.IPAT(502, 1) = 2;
  vt::irtpat.IPAT(502, 2) = 5;
  vt::irtpat.IPAT(502, 3) = 6;
  vt::irtpat.IPAT(503, 1) = 1;
  vt::irtpat.IPAT(503, 2) = 7;
  std::vector<int32_t> ml;
  vt::mlcovariate(ml);
  EXPECT_EQ(vt::mlirtc.NMLCOV, 3);
  EXPECT_EQ(ml, (std::vector<int32_t>{5, 6, 7}));

  // The multilevel columns are neither items nor continuous variables.
  vt::datraw.NRAWVR = 8;
  for (int v = 1; v <= 8; ++v) vt::polyto.IVDIS(v) = v;
  vt::irtpa2.JPTYPE(8) = 7;
  vt::cindx(items, cont, ml);
  EXPECT_EQ(vt::pspe.IVB, 4);
  EXPECT_EQ(std::vector<int32_t>(items.begin(), items.begin() + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(vt::tech2.NCONT, 1);
  EXPECT_EQ(cont[0], 8);
}

}  // namespace

namespace {

TEST_F(CasesTest, TraceLinesAtDebugLevelOne) {
  vt::print.IDEBUG = 1;
  vt_test::PvbVar a = vt_test::pvb_var("V1", {1, 0, 1}), b = vt_test::pvb_var("V2", {0, 2, 1});
  std::string p = dir.file("d.pvb");
  vt_test::spit(p, vt_test::pvb_bytes(2, 3, 3, {a, b}));
  vt::cspe.DATFIL(1) = p;
  setup_vars(2, 3);
  open();
  run_passes();
  for (const char* line : {"<OPENDA> READ DATA", "<READDA> HEADER DONE", "<READDA> DATA DONE",
                           "<OPENDA> WRITE DATA, CASES=     3 NVAR=   2", " UNFORMATTED DATA -- PVB FILE",
                           "<READDA>", "     2  0  2  1", "     3  1  1  1"})
    EXPECT_TRUE(listed(line)) << line << "\n" << listing();

  SetUp();
  vt::print.IDEBUG = 1;
  text_data("12\n", "(2F1.0)", 2, 1);
  run_passes();
  EXPECT_TRUE(listed(" FORMATTED DATA")) << listing();
  EXPECT_TRUE(listed("         IFMT=   2 FMT=(2F1.0)")) << listing();
}

// A subject covariate (column 3) and a group covariate (column 4): their values
// follow the continuous columns as real numbers, the group codes as levels
// counted from 0, and a case without a covariate value is left out.
TEST_F(CasesTest, CovariateValuesTravelWithTheCases) {
  text_data("11 2.5 20\n10   * 10\n01-1.0 30\n00 0.5 20\n", "(2F1.0,F4.1,F3.0)", 4, 4);
  vt::irtcov.NSCOVT = 1;
  vt::irtcov.JCOVT(1) = 3;
  vt::irtcov.NGCOVT = 1;
  vt::irtcov.GCOVT(1) = 4;
  vt::ncovariate(covs);
  vt::cindx(items, cont, covs);
  const std::vector<int32_t> cols = vt::covariate_value_columns(covs);
  EXPECT_EQ(cols, (std::vector<int32_t>{3, 4}));
  vt::readdb(items, cont, deletion, keys, row, ndel, cols);
  EXPECT_EQ(deletion, (std::vector<int32_t>{0, 2, 0, 0}));
  vt::intgra.NSAMPL = vt::pspe.NNN;
  kept = vt::pspe.NNN - ndel;
  vt::pspe.NNN = kept;
  ASSERT_EQ(vt::readda(IY, contm, items, cont, deletion, keys, row, kept, cols), 3);
  ASSERT_GE(contm.size(), 6u);
  EXPECT_EQ(std::vector<double>(contm.begin(), contm.begin() + 6),
            (std::vector<double>{2.5, -1.0, 0.5, 0.0, 1.0, 0.0}));
  EXPECT_EQ(iy_row(2, 2), (std::vector<int32_t>{0, 1}));
}

// Everything a reading of the data gives: each call's status and values, the
// records taken, whether the reader can go on, the error count and the listing.
struct Reading {
  std::vector<int> status;
  std::vector<std::vector<double>> rows;
  long records = 0;
  bool ok = true;
  int kill = 0;
  std::string listing;
  std::vector<long> empty_lines;
  long empty_count = 0;
  std::vector<long> blank_records;
  long blank_record_count = 0;
  bool operator==(const Reading&) const = default;
};

std::string numbered_lines(int n, int width, int seed) {
  std::mt19937 gen(static_cast<unsigned>(seed));
  std::string s;
  for (int k = 0; k < n; ++k) {
    for (int c = 0; c < width; ++c) s.push_back(static_cast<char>('0' + gen() % 3));
    s.push_back('\n');
  }
  return s;
}

// Lines of width digits ending in CR LF, the first one as long as it must be for
// the byte c ('\r' or '\n') of a line to fall at offset at of the file; lines
// go on past it.
std::string crlf_lines_with(char c, std::size_t at, std::size_t width) {
  const std::size_t L = width + 2, past = width + (c == '\n' ? 1 : 0);
  std::size_t head = (at - past) % L;
  if (head < 5) head += L;
  std::string s(head - 2, '4');
  s += "\r\n";
  for (std::size_t k = 0; s.size() < at + 50 * L; ++k) {
    for (std::size_t j = 0; j < width; ++j) s.push_back(static_cast<char>('0' + (k + j) % 10));
    s += "\r\n";
  }
  return s;
}

std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Lines of width digits each ended by a CR alone, a CR at offset at of the
// file; lines go on past it.
std::string cr_lines_with(std::size_t at, std::size_t width) {
  const std::size_t L = width + 1;
  std::size_t head = at % L;
  if (head < 4) head += L;
  std::string s(head, '4');
  s += '\r';
  for (std::size_t k = 0; s.size() < at + 50 * L; ++k) {
    for (std::size_t j = 0; j < width; ++j) s.push_back(static_cast<char>('0' + (k + j) % 10));
    s += '\r';
  }
  return s;
}

// Empty lines (also of blanks and a tab) where cases start, a letter after
// them, empty lines at the end.
const std::string EMPTY_LINES = "123\n\n456\n \t\n\n1x3\n789\n\n\n";

// The text with each LF made a CR alone (old Macintosh line ends).
std::string cr_ends(std::string s) {
  std::replace(s.begin(), s.end(), '\n', '\r');
  return s;
}

// An empty line where a case of one record starts is no case: it is passed
// over and named by its line (those that end the data are not named), and the
// records after it keep their line numbers. With cases of two records, two
// empty lines where a case starts are passed over alike; a single empty line
// is a record of blank fields, as formatted input reads it, so that the cases
// after it keep their records. Lines end at LF, CR LF or a CR alone.
TEST_F(CasesTest, EmptyLinesArePassedOverAndNamed) {
  const std::string two_records = "12\n3\n\n4\n56\n7\n\n \n89\n0\n";
  const struct {
    std::string text;
    const char* fmt;
    int nvar;
    std::vector<std::vector<double>> rows;
    std::vector<long> named, blank_records;
    const char* bad;  // the error line of an unreadable field, or nullptr
  } files[] = {
      {EMPTY_LINES, "(3F1.0)", 3, {{1, 2, 3}, {4, 5, 6}, {1, -1, 3}, {7, 8, 9}}, {2, 4, 5}, {},
       " *** ERROR *** DATA RECORD       6, COLUMNS    2 TO    2 DO NOT HOLD A NUMBER:"},
      {cr_ends(EMPTY_LINES), "(3F1.0)", 3, {{1, 2, 3}, {4, 5, 6}, {1, -1, 3}, {7, 8, 9}}, {2, 4, 5}, {},
       " *** ERROR *** DATA RECORD       6, COLUMNS    2 TO    2 DO NOT HOLD A NUMBER:"},
      {two_records, "(2F1.0/F1.0)", 3, {{1, 2, 3}, {-0.0, -0.0, 4}, {5, 6, 7}, {8, 9, 0}}, {7, 8}, {3}, nullptr},
      {cr_ends(two_records), "(2F1.0/F1.0)", 3, {{1, 2, 3}, {-0.0, -0.0, 4}, {5, 6, 7}, {8, 9, 0}}, {7, 8}, {3},
       nullptr},
      // The second record empty, and empty lines that end the data.
      {"12\n3\n45\n\n67\n8\n\n\n\n", "(2F1.0/F1.0)", 3, {{1, 2, 3}, {4, 5, -0.0}, {6, 7, 8}}, {}, {4}, nullptr},
  };
  for (const auto& f : files)
    for (int batch : {0, vt::CaseReader::BATCH}) {
      SCOPED_TRACE(f.text + (batch ? " in batches" : " one case at a time"));
      SetUp();
      text_data(f.text, f.fmt, f.nvar, 10);
      vt::CaseReader rd(true, batch);
      std::vector<std::vector<double>> rows;
      std::vector<double> row(static_cast<std::size_t>(f.nvar));
      while (rd.next(row) == 0) rows.push_back(row);
      // The unreadable field reads as missing: compared as -1 here.
      for (auto& r : rows)
        for (double& v : r)
          if (v >= vt::cpmode.DMISS) v = -1;
      ASSERT_EQ(rows.size(), f.rows.size());
      for (std::size_t k = 0; k < rows.size(); ++k)
        for (std::size_t j = 0; j < rows[k].size(); ++j) {
          EXPECT_EQ(rows[k][j], f.rows[k][j]) << k << " " << j;
          EXPECT_EQ(std::signbit(rows[k][j]), std::signbit(f.rows[k][j])) << k << " " << j;
        }
      EXPECT_EQ(rd.empty_lines(), f.named);
      EXPECT_EQ(rd.empty_count(), static_cast<long>(f.named.size()));
      EXPECT_EQ(rd.blank_records(), f.blank_records);
      EXPECT_EQ(rd.blank_record_count(), static_cast<long>(f.blank_records.size()));
      if (f.bad) {
        EXPECT_TRUE(listed(f.bad)) << listing();
      }
    }
}

// The text cases read in batches of every size and on one or several threads
// give exactly what reading one case at a time gives: the same values in the
// same order, the same records, the same messages at the same places. Batches
// end inside the data and at its end, cases take several records, the data
// end inside a case, and the lines cross the chunks the file is read in.
TEST_F(CasesTest, BatchedReadingEqualsOneCaseAtATime) {
  std::string bad;  // 130 unreadable fields, past the most that are reported
  for (int k = 0; k < 150; ++k) bad += k % 7 == 3 ? "1x2\n" : (k % 2 ? "1*1\n" : "120\n");
  std::string crlf;
  for (int k = 0; k < 30; ++k) crlf += k % 5 == 0 ? "1\r\n" : (k % 5 == 1 ? "\r\n" : "123\r\n");
  crlf += "45";  // no line end after the last line
  const std::string longline = "12\n34\n" + std::string(vt::CaseReader::RECMAX + 5, '7') + "\n56\n" +
                               std::string(vt::CaseReader::RECMAX + 1, '8') + "\n90\n";
  const std::string endless = "12\n34\n56\n" + std::string(vt::CaseReader::LINEMAX + 1, '9');
  const std::string cr_at_chunk_end = crlf_lines_with('\r', vt::CaseReader::CHUNK - 1, 997);
  const std::string lf_at_chunk_end = crlf_lines_with('\n', vt::CaseReader::CHUNK - 1, 997);
  const struct {
    const char* what;
    std::string text;
    const char* fmt;
    int nvar, ncases;
  } files[] = {
      {"a record a case", numbered_lines(103, 5, 1), "(5F1.0)", 5, 103},
      {"more cases announced than held", numbered_lines(103, 5, 2), "(5F1.0)", 5, 200},
      {"two records a case, the last case cut", numbered_lines(83, 3, 3), "(3F1.0/2F1.0)", 5, 60},
      {"reversion after a record break", numbered_lines(62, 2, 4), "(2F1.0/)", 5, 30},
      {"a record passed after each case", numbered_lines(41, 3, 5), "(3F1.0/)", 3, 30},
      {"unreadable fields", bad, "(3F1.0)", 3, 150},
      {"carriage returns, empty and short lines", crlf, "(3F1.0)", 3, 40},
      {"lines longer than a record may be", longline, "(2F1.0)", 2, 10},
      {"a line without an end", endless, "(2F1.0)", 2, 10},
      {"lines across the chunks of the file", numbered_lines(70001, 30, 6), "(30F1.0)", 30, 70001},
      {"a chunk ends between CR and LF", cr_at_chunk_end, "(3F1.0)", 3, static_cast<int>(count_lines(cr_at_chunk_end))},
      {"a chunk ends with a line", lf_at_chunk_end, "(3F1.0)", 3, static_cast<int>(count_lines(lf_at_chunk_end))},
      {"empty lines inside the data and at its end", EMPTY_LINES, "(3F1.0)", 3, 10},
      {"empty lines between cases of two records", "12\n3\n\n45\n\n6\n \n78\n9\n\n", "(2F1.0/F1.0)", 3, 5},
      {"empty cases of two records inside and at the end", "12\n3\n\n\n45\n6\n\n7\n\n\n", "(2F1.0/F1.0)", 3, 5},
      {"a CR alone ends a line", cr_lines_with(vt::CaseReader::CHUNK - 1, 997), "(3F1.0)", 3, 1100},
      {"a CR alone ends the chunk", cr_lines_with(vt::CaseReader::CHUNK - 1, 997).substr(0, vt::CaseReader::CHUNK), "(3F1.0)",
       3, 1100},
      {"lines ended by LF, CR LF and CR alone", "1\r23\n456\r\n7\r\r8\n\r\n9\r\r\n12", "(3F1.0)", 3, 10},
  };
  // hold: the first cases read in batches go to a sink that stores them (as
  // the first pass keeps them), the others are read into one row.
  auto read_all = [&](const std::string& text, const char* fmt, int nvar, int ncases, int batch, int threads,
                      int hold = 0) {
    SetUp();
    text_data(text, fmt, nvar, ncases);
    vt::set_worker_count(threads);
    Reading r;
    vt::CaseReader rd(true, batch);
    const std::size_t nv = static_cast<std::size_t>(nvar);
    // The sink copies the cases it is given to their places in the store and
    // counts how often each place is written.
    struct Store {
      std::size_t nv;
      std::vector<double> values;
      std::vector<int> given;
    } store{nv, std::vector<double>(static_cast<std::size_t>(hold) * nv), std::vector<int>(static_cast<std::size_t>(hold))};
    rd.sink_into(
        [](void* ctx, std::size_t first, std::size_t count, const double* x) {
          auto& s = *static_cast<Store*>(ctx);
          std::copy_n(x, count * s.nv, s.values.begin() + static_cast<std::ptrdiff_t>(first * s.nv));
          for (std::size_t k = first; k < first + count; ++k) ++s.given[k];
        },
        &store, static_cast<std::size_t>(hold));
    std::vector<double> row(nv);
    // One call past the end, as a caller that does not stop at once makes.
    for (int k = 0; k <= ncases && rd.ok(); ++k) {
      std::fill(row.begin(), row.end(), -7.0);
      const int st = rd.next(row);
      r.status.push_back(st);
      if (st != 0) continue;
      // A case read in a batch within the first hold went to the sink (once),
      // and row is left as it was; any other case is in row.
      const std::size_t at = static_cast<std::size_t>(k);
      const bool to_sink = batch > 0 && k < hold;
      EXPECT_EQ(rd.sunk(), to_sink) << "case " << k;
      if (to_sink) {
        EXPECT_EQ(store.given[at], 1) << "case " << k;
        EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](double v) { return v == -7.0; }));
        r.rows.emplace_back(store.values.begin() + static_cast<std::ptrdiff_t>(at * nv),
                            store.values.begin() + static_cast<std::ptrdiff_t>((at + 1) * nv));
      } else {
        r.rows.push_back(row);
      }
    }
    vt::set_worker_count(0);
    r.records = rd.records();
    r.empty_lines = rd.empty_lines();
    r.empty_count = rd.empty_count();
    r.blank_records = rd.blank_records();
    r.blank_record_count = rd.blank_record_count();
    r.ok = rd.ok();
    r.kill = vt::error.KILL;
    r.listing = listing();
    return r;
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const Reading single = read_all(f.text, f.fmt, f.nvar, f.ncases, 0, 1);
    ASSERT_FALSE(single.rows.empty());
    // The held cases end inside a batch (or at its end for batches of one case).
    for (int batch : {1, 2, 3, 7, 64, vt::CaseReader::BATCH})
      for (int threads : {1, 3, 8})
        for (int hold : {0, f.ncases / 2 + 1}) {
          SCOPED_TRACE("batch " + std::to_string(batch) + ", threads " + std::to_string(threads) + ", held " +
                       std::to_string(hold));
          const Reading batched = read_all(f.text, f.fmt, f.nvar, f.ncases, batch, threads, hold);
          EXPECT_EQ(batched.status, single.status);
          EXPECT_EQ(batched.rows, single.rows);
          EXPECT_EQ(batched.records, single.records);
          EXPECT_EQ(batched.ok, single.ok);
          EXPECT_EQ(batched.kill, single.kill);
          EXPECT_EQ(batched.listing, single.listing);
          EXPECT_EQ(batched.empty_lines, single.empty_lines);
          EXPECT_EQ(batched.empty_count, single.empty_count);
          EXPECT_EQ(batched.blank_records, single.blank_records);
          EXPECT_EQ(batched.blank_record_count, single.blank_record_count);
        }
  }
}

// Both passes on many cases with missing values: the deleted cases, the kept
// count and the case matrix are those the generated values call for, on one
// thread and on several, from the held cases and from a second reading; also
// when the values that may be held end inside the cases of a batch, when the
// file holds more cases than CASES= announces, and when the work size stops
// the reading.
TEST_F(CasesTest, PassesOverManyCasesOnAnyThreadCount) {
  constexpr int NV = 6, NC = 5003;
  std::mt19937 gen(7);
  std::string text;
  std::vector<std::vector<int32_t>> expect;  // the kept cases
  std::vector<int32_t> expect_del;
  for (int i = 1; i <= NC; ++i) {
    std::vector<int32_t> v;
    bool miss = false;
    for (int c = 0; c < NV; ++c) {
      const unsigned u = gen() % 50;
      if (u == 0) {
        text += '*';
        miss = true;
      } else {
        text += static_cast<char>('0' + u % 4);
        v.push_back(static_cast<int32_t>(u % 4));
      }
    }
    text += '\n';
    expect_del.push_back(miss ? i : 0);
    if (!miss) {
      v.push_back(1);  // the frequency column
      expect.push_back(v);
    }
  }
  const struct {
    const char* what;
    bool hold;
    std::size_t cap;  // values that may be held
    int cases;        // CASES=
    int32_t lenig;    // work size (words), 0: no limit
    int read;         // the cases read
    bool whole;       // all of them held
  } runs[] = {
      {"held", true, vt::CASE_ROWS_MAX, NC, 0, NC, true},
      {"read again", false, vt::CASE_ROWS_MAX, NC, 0, NC, false},
      {"held up to a case inside the first batch", true, 2500 * NV + 3, NC, 0, NC, false},
      {"4000 cases announced", true, vt::CASE_ROWS_MAX, 4000, 0, 4000, true},
      {"work size of 3001 words", true, vt::CASE_ROWS_MAX, NC, 3001, 3001, true},
  };
  for (const auto& run : runs)
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(run.what) + ", threads " + std::to_string(threads));
      SetUp();
      IY.clear();
      contm.clear();
      text_data(text, "(6F1.0)", NV, run.cases);
      vt::dynam.LENIG = run.lenig;
      vt::set_worker_count(threads);
      run_passes(run.hold, run.cap);
      vt::set_worker_count(0);
      if (run.hold) {
        EXPECT_EQ(held_whole, run.whole);
      }
      const std::vector<int32_t> del(expect_del.begin(), expect_del.begin() + run.read);
      EXPECT_EQ(deletion, del);
      const auto nkept = static_cast<int32_t>(std::count(del.begin(), del.end(), 0));
      ASSERT_EQ(kept, nkept);
      bool same = true;
      for (int k = 1; k <= kept && same; ++k) same = iy_row(k, NV + 1) == expect[static_cast<std::size_t>(k - 1)];
      EXPECT_TRUE(same);
    }
}

}  // namespace
