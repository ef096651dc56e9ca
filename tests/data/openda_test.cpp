// Opening the data file: PVB identification and reading, the scratch copy,
// labels, missing codes and the refusals of damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/data_fixture.h"
#include "data/openda.h"
#include "support/run_state.h"

namespace {

using vt_test::PvbVar;
using vt_test::pvb_bytes;
using vt_test::pvb_var;

constexpr double DMISS = 1.0e30;

class OpendaTest : public vt_test::DataTest {
 protected:
  std::vector<double> values;
  std::vector<char> labels = std::vector<char>(32 * 600, '#');

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string p = dir.file(name);
    vt_test::spit(p, bytes);
    vt::cspe.DATFIL(1) = p;
    return p;
  }
  // Data mode, with plenty of work space.
  void open_data(int32_t avail = 1000000) {
    int32_t pos = 2000000;
    vt::openda(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, labels);
  }
  std::vector<std::vector<double>> copy_records(int nvar) {
    std::vector<std::vector<double>> out;
    std::vector<double> rec(static_cast<std::size_t>(nvar));
    while (vt::uread_rec(vt::pspe.IDUNIT, std::span<double>(rec)) >= 0) out.push_back(rec);
    return out;
  }
};

std::vector<PvbVar> three_vars() {
  PvbVar a = pvb_var("ITEM1", {1, 0, 1, 1}), b = pvb_var("ITEM2", {0, -9, 1, 0}),
         c = pvb_var("AGE", {31.5, 40, 1e30, 22});
  b.c1 = -9;   // kind 1: -9 is missing
  c.kind = 0;  // no missing codes
  return {a, b, c};
}

TEST_F(OpendaTest, WriterHelperMatchesTheDocumentedFileLength) {
  // A kind-2 file of 4 variables and 1000 rows is 32,508 bytes, marker at 308.
  std::vector<PvbVar> v(4);
  for (auto& x : v) x.values.assign(1000, 0.5);
  std::string b = pvb_bytes(2, 1000, 1000, v);
  EXPECT_EQ(b.size(), 32508u);
  EXPECT_EQ(b.substr(308, 8), "$$&&$$&&");
}

TEST_F(OpendaTest, RawDataFileIsCopiedCaseByCaseWithMissingCodes) {
  std::string path = write_file("data.pvb", pvb_bytes(2, 4, 4, three_vars()));
  open_data();
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_EQ(vt::datraw.DATYPE, 1);
  EXPECT_EQ(vt::datraw.NRAWVR, 3);
  EXPECT_EQ(vt::pspe.MATTYP, 3);
  EXPECT_EQ(vt::pspe.IFMT, 3);
  const std::string copy = dir.file("JUNK&&.OUT");
  EXPECT_TRUE(vt_test::exists(copy));
  auto recs = copy_records(3);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0], (std::vector<double>{1, 0, 31.5}));
  EXPECT_EQ(recs[1], (std::vector<double>{0, 1e31, 40}));  // the code -9 becomes 10 x DMISS
  EXPECT_EQ(recs[2], (std::vector<double>{1, 1, 1e30}));   // exactly DMISS stays as it is
  EXPECT_EQ(recs[3], (std::vector<double>{1, 0, 22}));
  EXPECT_TRUE(listed("    DATA IS READ FROM " + vt::cspe.DATFIL(1).str()));
  EXPECT_TRUE(listed("    THERE ARE   3 VARIABLES AND     4 CASES"));
  EXPECT_TRUE(listed("    IT IS A RAW DATA PVB FILE"));
  // The copy is a temporary file: closing the data unit deletes it.
  vt::uclose(vt::pspe.IDUNIT, true);
  EXPECT_FALSE(vt_test::exists(copy));
  EXPECT_TRUE(vt_test::exists(path));
}

TEST_F(OpendaTest, FileKindsAndMatrixFileWithMeans) {
  // A kind-3 matrix file whose count word is V + 2 carries two extra rows.
  std::vector<PvbVar> v(2);
  for (auto& x : v) x.values = {1, 0.5, 0.1, 0.2};
  write_file("cor.pvb", pvb_bytes(3, 4, 5000, v));  // 5000 cases behind the matrix
  open_data();
  EXPECT_TRUE(listed("    THERE ARE   2 VARIABLES AND  5000 CASES"));
  EXPECT_EQ(vt::datraw.DATYPE, 3);
  EXPECT_EQ(vt::pspe.MSDFLG, 3);
  EXPECT_EQ(vt::pspe.MATTYP, 4);
  EXPECT_EQ(copy_records(2).size(), 4u);
  EXPECT_TRUE(listed("    IT IS A COV/COR MATRIX PVB FILE"));

  SetUp();
  std::vector<PvbVar> p(1);
  p[0].values = {1, 2};
  write_file("plot.pvb", pvb_bytes(0, 2, 2, p));
  open_data();
  EXPECT_EQ(vt::datraw.DATYPE, 0);
  EXPECT_EQ(vt::pspe.MATTYP, 5);
  EXPECT_TRUE(listed("    IT IS AN IRT PLOT DATA PVB FILE"));
}

TEST_F(OpendaTest, LabelsOnlyModeReadsUpperCaseLabelsAndNotesNonDefaultNames) {
  std::vector<PvbVar> v(3);
  v[0].label = "v1";
  v[1].label = " V2";
  v[2].label = "V3";
  write_file("lab.pvb", pvb_bytes(2, 0, 0, v));
  vt::pspe.IVB = 5;  // more than the file holds: a warning
  int32_t avail = 1000000, pos = 1;
  vt::openda(vt::datraw.DATYPE, values, avail, vt::LTRUE, pos, labels);
  EXPECT_EQ(vt::datraw.DATYPE, -2);
  EXPECT_EQ(pos, 97);
  EXPECT_EQ(std::string(labels.data(), 32), "V1" + std::string(30, ' '));
  EXPECT_EQ(std::string(labels.data() + 32, 32), " V2" + std::string(29, ' '));
  EXPECT_EQ(labels[96], '#');
  EXPECT_EQ(vt::lblsho.LBLSHO, vt::LFALSE);
  EXPECT_TRUE(listed(" *** WARNING *** THE NUMBER OF VARIABLES TO READ HAS BEEN"));
  EXPECT_TRUE(listed("                 RESET TO THE NUMBER OF VARIABLES ON THE FILE,     3."));

  // A label area too small for the labels: nothing is stored, avail becomes -1.
  std::vector<char> small(40, '#');
  avail = 1000000;
  pos = 1;
  vt::openda(vt::datraw.DATYPE, values, avail, vt::LTRUE, pos, small);
  EXPECT_EQ(avail, -1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(small[0], '#');

  // A label that is not the default name, or that fills all 33 bytes without a NUL.
  for (std::string lab : {std::string("AGE"), std::string("V12"), std::string(32, 'V')}) {
    SetUp();
    std::vector<PvbVar> w(1);
    w[0].label = lab;
    std::string b = pvb_bytes(2, 0, 0, w);
    if (lab.size() == 32) b[176 + 32] = 'X';  // no NUL at all
    write_file("lab2.pvb", b);
    vt::pspe.IVB = 1;
    int32_t a = 1000000, p = 1;
    vt::openda(vt::datraw.DATYPE, values, a, vt::LTRUE, p, labels);
    EXPECT_EQ(vt::lblsho.LBLSHO, vt::LTRUE) << lab;
  }
}

TEST_F(OpendaTest, NotAPvbFileIsOpenedAsText) {
  for (std::string content : {std::string("1 2 3\n4 5 6\n"), std::string(81, '1'),
                              std::string(78, ' ') + "NOTMYIDXX" + std::string(40, '1')}) {
    SetUp();
    write_file("data.txt", content);
    open_data();
    EXPECT_EQ(vt::datraw.DATYPE, 2);
    EXPECT_EQ(vt::error.KILL, 0);
    EXPECT_TRUE(listed("    OPEN TEXT DATA FILE " + dir.file("data.txt")));
    std::string line;
    EXPECT_EQ(vt::uread(vt::pspe.IDUNIT, line), 0);
  }
  // A file that cannot be opened: one input error naming the file as opened
  // and the system's reason.
  const struct {
    std::string name, reason;
  } absent[] = {
      {dir.file("absent.dat"), "No such file or directory."},
      {dir.file("nodir/absent.dat"), "No such file or directory (the folder " + dir.file("nodir") + " does not exist)."},
      {dir.path(), "It is a folder, not a file."},
  };
  for (const auto& a : absent) {
    SCOPED_TRACE(a.name);
    SetUp();
    vt::cspe.DATFIL(1) = a.name;
    open_data();
    EXPECT_EQ(vt::datraw.DATYPE, -2);
    EXPECT_EQ(vt::error.KILL, 1);
    EXPECT_TRUE(listed(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: " + a.name));
    EXPECT_TRUE(listed("               " + a.reason));
    EXPECT_FALSE(listed("    PVB DATA FILE OPEN ERROR.  MAYBE TEXT DATA"));
  }
}

TEST_F(OpendaTest, DamagedFilesGiveAnErrorLineAndNoData) {
  const std::string good = pvb_bytes(2, 4, 4, three_vars());
  const std::size_t blocks = 176 + 3 * 33 + 8;
  struct Bad {
    std::string bytes;
    std::string line;
  };
  auto with_id = [&](const std::string& id) { return pvb_bytes(2, 4, 4, three_vars(), id); };
  auto with_width = [&](int w) {
    auto v = three_vars();
    v[1].nfield = w;
    return pvb_bytes(2, 4, 4, v);
  };
  auto with_counts = [&](int32_t nv, int32_t n) {
    std::string b = good;
    std::string c;
    vt_test::put_i32(c, nv);
    vt_test::put_i32(c, n);
    b.replace(120, 8, c);
    return b;
  };
  std::string nomarker = good;
  nomarker.replace(blocks - 8, 8, "$$&&$$&X");
  const std::string v5 = " *** ERROR *** THE DATA FILE IS A VERSION 5 FILE.  IT MUST";
  const std::string early = "               IT IS NOT A COMPLETE PVB FILE.";
  const std::string counts = " *** ERROR *** THE PVB FILE HEADER HOLDS IMPOSSIBLE COUNTS:";
  const std::vector<Bad> table = {
      {with_id("ULQRXWIN"), v5},
      {with_id("ULQRXWINZ"), v5},
      {with_width(257), " *** ERROR *** THE LENGTH OF A VARIABLE EXCEEDS 256 BYTES."},
      {with_width(-1), "               THIS IS PROBABLY NOT A PVB FILE."},
      {good.substr(0, 100), early},                    // inside the header
      {good.substr(0, 176 + 40), counts},              // labels and values past the end
      {good.substr(0, good.size() - 5), early},        // inside the last values
      {good.substr(0, blocks + 20), early},            // inside a descriptor
      {with_counts(501, 4), counts},
      {with_counts(-1, 4), counts},
      {with_counts(3, -4), counts},
      {with_counts(3, 2000000000), counts},
      {nomarker, " *** ERROR *** THE MARKER BEFORE THE VARIABLES OF THE PVB FILE IS"},
  };
  for (const auto& t : table) {
    SetUp();
    write_file("bad.pvb", t.bytes);
    open_data();
    EXPECT_EQ(vt::datraw.DATYPE, -2) << t.line;
    EXPECT_EQ(vt::error.KILL, 1) << t.line;
    EXPECT_TRUE(listed(t.line)) << t.line << "\n" << listing();
    EXPECT_FALSE(vt_test::exists(dir.file("JUNK&&.OUT"))) << t.line;
  }
}

TEST_F(OpendaTest, MemoryShortfallIsReportedBeforeAnyValueIsRead) {
  write_file("data.pvb", pvb_bytes(2, 4, 4, three_vars()));
  int32_t avail = 23, pos = 1000;  // the values need 4 x 3 x 2 = 24 words
  vt::openda(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, labels);
  EXPECT_EQ(vt::error.KILL, 1);
  EXPECT_EQ(vt::datraw.DATYPE, -2);
  EXPECT_EQ(avail, vt::OPENDA_NO_ROOM);  // the caller ends the run on the shortfall
  EXPECT_TRUE(listed("  READING DATA REQUIRES      1001 WORDS OF MEMORY."));
  EXPECT_TRUE(listed("  PROGRAM ALLOCATED      1000 WORDS.  PROGRAM STOPPED."));
}

TEST_F(OpendaTest, CharacterValuesAndWidths) {
  PvbVar num = pvb_var("X", {2.5, 3.5});
  num.nfield = 0;  // 0 stands for 8
  num.klen = 5;    // extra bytes are skipped
  PvbVar wide = pvb_var("NAME");
  wide.nfield = 256;
  wide.chars = {"Bob", "Zed"};
  write_file("chars.pvb", pvb_bytes(2, 2, 2, {num, wide}));

  // A code table of three letters: B is code 2, Z is not in it.
  vt::tech2.TRFLAG = 1;
  vt::tech2.TRLEN = 3;
  vt::cspe.TRTEXT = "ABC";
  open_data();
  ASSERT_EQ(vt::datraw.DATYPE, 1);
  auto recs = copy_records(2);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], (std::vector<double>{2.5, 2.0}));
  EXPECT_EQ(recs[1], (std::vector<double>{3.5, DMISS}));
  EXPECT_FALSE(listed(" *** NOTE  *** THIS FILE CONTAINS ALPHANUMERIC VARIABLES,"));

  // Without a code table every character value is missing, with a note.
  SetUp();
  write_file("chars.pvb", pvb_bytes(2, 2, 2, {num, wide}));
  open_data();
  recs = copy_records(2);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][1], DMISS);
  EXPECT_TRUE(listed(" *** NOTE  *** THIS FILE CONTAINS ALPHANUMERIC VARIABLES,"));
  EXPECT_TRUE(listed("               WHICH MUST NOT BE USED IN THE MODEL."));
}

TEST_F(OpendaTest, EquatingVariantTakesNamesAsLabelsAndSetsTheCaseCount) {
  PvbVar names = pvb_var("ITEM");
  names.ndtyp = 1;
  names.chars = {"q1", "q2", "q3"};
  PvbVar a = pvb_var("A", {1.1, 1.2, 1.3});
  std::string p = dir.file("form.pvb");
  vt_test::spit(p, pvb_bytes(2, 3, 3, {names, a}));
  int32_t avail = 1000000, pos = 1;
  vt::openpa(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, labels, vt::fstr<256>(p));
  EXPECT_EQ(vt::datraw.DATYPE, 1);
  EXPECT_EQ(vt::pspe.NNN, 3);
  EXPECT_EQ(pos, 97);
  EXPECT_EQ(std::string(labels.data() + 32, 32), "Q2" + std::string(30, ' '));
  auto recs = copy_records(2);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2], (std::vector<double>{DMISS, 1.3}));

  // A text form is taken in the model file's folder.
  vt_test::spit(dir.file("form.txt"), "1 2\n");
  vt::testfl.CRTFIL = dir.path() + "/";
  vt::datraw.DATYPE = -2;
  vt::openpa(vt::datraw.DATYPE, values, avail, vt::LFALSE, pos, labels, vt::fstr<256>("form.txt"));
  EXPECT_EQ(vt::datraw.DATYPE, 2);
  EXPECT_EQ(vt::error.KILL, 0);
}

TEST(ChekmissTest, MissingCodeKinds) {
  struct C {
    double x, kind;
    bool missing;
  };
  // Codes c1 = 9, c2 = 5, c3 = 2 (kind 4 and 5: the range 2..5).
  const std::vector<C> table = {
      {9, 0, false}, {9, 1, true},   {5, 1, false}, {5, 2, true},    {2, 2, false}, {2, 3, true},
      {2, 4, true},  {5, 4, true},   {3.5, 4, true}, {1.9, 4, false}, {9, 4, false}, {9, 5, true},
      {3, 5, true},  {6, 5, false},  {9, 5.9, true}, {9, 6.0, false}, {9, 0.5, false}, {9, -1, false},
      {2e30, 0, true}, {1e30, 0, false},
  };
  for (const auto& c : table) {
    double got = vt::chekmiss(c.x, vt::pvb_missing_kind(c.kind), DMISS, 9, 5, 2);
    EXPECT_EQ(got, c.missing ? 1e31 : c.x) << c.x << " kind " << c.kind;
  }
  // Kind 4 with the low end above the high end never matches.
  EXPECT_EQ(vt::chekmiss(3, 4, DMISS, 0, 2, 4), 3);
}

TEST_F(OpendaTest, FolderOfAnOpenFileAndPathTest) {
  vt::fstr<256> name;
  int32_t len = -1;
  vt::fildir(vt::listing_unit(), name, len);
  EXPECT_EQ(len, static_cast<int32_t>(dir.path().size()) + 1);
  EXPECT_EQ(name.trim().substr(0, static_cast<std::size_t>(len)), dir.path() + "/");

  vt::uopen(30, "plain-name.tmp", vt::OpenStatus::New);
  vt::fildir(30, name, len);
  vt::uclose(30, false);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(name.view() == vt::fstr<256>::blanks().view());

  EXPECT_EQ(vt::ispath("a/b.dat"), vt::LTRUE);
  EXPECT_EQ(vt::ispath("b.dat"), vt::LFALSE);
}

}  // namespace

namespace {

// The scratch copy's name is taken by the listing, the model file or any other
// file of the user: the copy goes to a nameless scratch file and the file keeps
// its text.
TEST_F(OpendaTest, ScratchCopyNeverTakesTheListingOrTheModelFile) {
  enum Taker { listing, model, user };
  for (const Taker taker : {listing, model, user}) {
    vt::uclose_all();
    vt_test::reset_run();
    vt::pspe.IDUNIT = 9;
    vt::group.IGROUP = 1;
    const std::string junk = dir.file("JUNK&&.OUT");
    std::remove(junk.c_str());
    const std::string other = dir.file("other.lst");
    if (taker == listing) {
      ASSERT_EQ(vt::uopen(vt::listing_unit(), junk, vt::OpenStatus::New), 0);
      vt::lst_text(" LISTING LINE");
    } else {
      vt_test::spit(junk, taker == model ? "/TITLE\n" : "1 2 3\n");
      if (taker == model) vt::testfl.INFILE = junk;
      ASSERT_EQ(vt::uopen(vt::listing_unit(), other, vt::OpenStatus::New), 0);
    }
    write_file("data.pvb", pvb_bytes(2, 4, 4, three_vars()));
    open_data();
    EXPECT_EQ(vt::datraw.DATYPE, 1);
    ASSERT_EQ(copy_records(3).size(), 4u);
    vt::uclose(vt::pspe.IDUNIT, true);
    vt::uclose(vt::listing_unit(), true);
    ASSERT_TRUE(vt_test::exists(junk)) << taker;
    const std::string text = vt_test::slurp(junk);
    if (taker == listing)
      EXPECT_EQ(text.rfind(" LISTING LINE\n", 0), 0u);
    else
      EXPECT_EQ(text, taker == model ? "/TITLE\n" : "1 2 3\n");
  }
}

}  // namespace
