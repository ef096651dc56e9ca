// Golden runs: whole runs of a few varied model files whose listing, console
// lines and every file written are kept byte for byte under
// tests/fixtures/golden/<case>/expected/. They freeze what the program writes,
// so that internal restructuring can be checked to change nothing.
//
// The expected files were written by this test with VT_GOLDEN_UPDATE=1 and then
// checked by hand against the run's meaning (estimates near the generating
// values of make_data.py, group 2 mean and s.d. near 0.5 and 0.8). A wanted
// change of output is made by regenerating them and reviewing the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string ROOT = vt_test::source_path("tests/fixtures/golden");

bool updating() {
  const char* u = std::getenv("VT_GOLDEN_UPDATE");
  return u != nullptr && std::string(u) == "1";
}

// Regular files of a folder, by name.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> s;
  if (!fs::exists(dir)) return s;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) s.insert(e.path().filename().string());
  return s;
}

// The closing lines carry the date and the processor times of the run: their
// values are masked (the lines themselves and their layout stay compared).
std::string masked(std::string text) {
  static const char* const heads[] = {"  today is ", "  Execution begins at ", "  Execution ends   at ",
                                      "  CPU time = "};
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    for (const char* h : heads)
      if (text.compare(at, std::string(h).size(), h) == 0)
        for (std::size_t i = at + std::string(h).size(); i < text.size() && text[i] != '\n'; ++i)
          text[i] = '#';
    if (text.find('\n', at) == std::string::npos) break;
  }
  return text;
}

// The first differing line of two texts, for the failure message.
std::string first_difference(const std::string& want, const std::string& got) {
  const auto a = vt_test::lines_of(want), b = vt_test::lines_of(got);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "<end>", y = i < b.size() ? b[i] : "<end>";
    if (x != y) return "line " + std::to_string(i + 1) + ":\n  want: " + x + "\n  got:  " + y;
  }
  return "same lines, different bytes (line ends?)";
}

void run_case(const std::string& name) {
  SCOPED_TRACE(name);
  const std::string src = ROOT + "/" + name, expected = src + "/expected";
  vt_test::TempDir dir;
  std::set<std::string> inputs{"model.inp"};
  fs::copy_file(src + "/model.inp", dir.file("model.inp"));
  for (const auto& f : files_in(ROOT))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".dat") {
      fs::copy_file(ROOT + "/" + f, dir.file(f));
      inputs.insert(f);
    }
  const auto res = vt_test::run_veltrum({"IN=model.inp", "OUT=run.out", "LEN=3000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.err, "") << "a run that did its analysis writes nothing on standard error";
  vt_test::spit(dir.file("console.txt"), res.out);

  std::set<std::string> written;
  for (const auto& f : files_in(dir.path()))
    if (!inputs.count(f)) written.insert(f);

  if (updating()) {
    fs::remove_all(expected);
    fs::create_directories(expected);
    for (const auto& f : written) fs::copy_file(dir.file(f), expected + "/" + f);
    return;
  }
  EXPECT_EQ(written, files_in(expected)) << "the run wrote another set of files";
  for (const auto& f : written) {
    if (!vt_test::exists(expected + "/" + f)) continue;
    const std::string raw_want = vt_test::slurp(expected + "/" + f), raw_got = vt_test::slurp(dir.file(f));
    // Only the listing has the closing lines; elsewhere the bytes are compared as read.
    const bool listing = f == "run.out";
    const std::string want = listing ? masked(raw_want) : raw_want, got = listing ? masked(raw_got) : raw_got;
    EXPECT_TRUE(want == got) << f << " differs at " << first_difference(want, got);
  }
}

TEST(GoldenRun, LbfgsbWithStandardErrorsEapPlotAndSavedParameters) { run_case("lbfgsb_se_eap"); }
TEST(GoldenRun, GradedItemsWithLocalDependence) { run_case("graded_ld"); }
TEST(GoldenRun, EmWithQ3) { run_case("em"); }
TEST(GoldenRun, TwoGroupsWithEqualItemParameters) { run_case("two_groups"); }
TEST(GoldenRun, TwoGroupsWithPartialAnchors) { run_case("two_groups_partial"); }
TEST(GoldenRun, MlScoresWithItemFitAndPhiIndices) { run_case("ml_scores"); }
TEST(GoldenRun, MapScores) { run_case("map_scores"); }

}  // namespace
