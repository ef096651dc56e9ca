// Every free parameter the listing counts moves the likelihood, at the end
// point of every estimation of every example (the optimiser table's models
// and the statement table's applied cases are checked beside their own runs):
// the check of held_parameters.h. A stand-in of a counted variance that the
// likelihood does not read shows that the check finds one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/first.h"
#include "control/mml_inputs.h"
#include "core/records.h"
#include "e2e/held_parameters.h"
#include "mml/mml_fixture.h"
#include "mml/stop_verdict.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the child run

std::string g_report;

void write_end(const vt::IrtModel& m, std::span<const double> x, const vt::iymat& IY, const vt::dymat& DY) {
  // A Ramsay-curve solution arrives with its items on the scale of the
  // standardised density; the likelihood (and the listing's -2 log L) is
  // that of the items on the scale of the density as estimated.
  const std::vector<double> at = vt::likelihood_values(m, x.data());
  vt_held::end_check e = vt_held::check_end(m, at, IY, DY);
  e.counted = vt::irtpat.NPAR;
  std::ofstream out(g_report, std::ios::app);
  out.precision(17);
  out << "end " << e.counted << " " << e.npar << " " << e.m2ll << " " << e.refused_end << " idle " << e.idle.size();
  for (const int c : e.idle) out << " " << c;
  for (const auto* list : {&e.stuck, &e.flat, &e.steps, &e.density}) {
    out << (list == &e.stuck ? " stuck " : list == &e.flat ? " flat " : list == &e.steps ? " steps " : " density ")
        << list->size();
    for (const int c : *list) out << " " << c;
  }
  out << "\n";
}

// The child of check_model_file: the model file of VT_HELD_MODEL run as the
// program runs it, each estimation's end checked by the observer. Skipped
// without the variable (scripts/statement_round.py sets it too).
TEST(HeldChild, RunsTheModelFileOfTheEnvironment) {
  const char* model = std::getenv("VT_HELD_MODEL");
  const char* report = std::getenv("VT_HELD_REPORT");
  if (model == nullptr || report == nullptr) GTEST_SKIP() << "run by check_model_file";
  g_report = report;
  vt::estimation_end_watch = &write_end;
  vt::reset_records();
  std::vector<std::string> args = {"veltrum", std::string("IN=") + model, "OUT=held.lst", "LEN=40000000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const int status = vt::first(static_cast<int>(argv.size()), argv.data());
  std::ofstream(g_report, std::ios::app) << "status " << status << "\n";
}

// ------------------------------------------------------------ the stand-ins

// Two groups of 2PL items with group 1's factor variance counted free: the
// likelihood scales the nodes by a free variance only for one trait of one
// group, so this one is never read (the fault of a counted, unapplied
// variance, which the runs now refuse); the same variance of one group is
// read and passes.
TEST(HeldCheck, FindsACountedVarianceTheLikelihoodDoesNotRead) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 6; ++i) items.push_back({12, 2, 0.7 + 0.2 * i, 0.0, {-1.0 + 0.4 * i}});
  for (const int groups : {2, 1}) {
    SCOPED_TRACE(std::to_string(groups) + " group(s)");
    vt::IrtModel m = mmlt::base(6, 2, 1);
    mmlt::codes(m, items, groups);
    const vt::iymat IY = mmlt::simulate(m, items, std::vector<int>(static_cast<std::size_t>(groups), 300), 7u,
                                        {0.0, 0.4}, {1.0, 1.2});
    mmlt::corr(m, 1) = ++m.npar;  // the variance of F1 in group 1, free
    std::vector<double> x(static_cast<std::size_t>(m.npar), 0.0);
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < 6; ++i) {
        x[static_cast<std::size_t>(12 * g + 2 * i)] = -items[static_cast<std::size_t>(i)].b[0];
        x[static_cast<std::size_t>(12 * g + 2 * i + 1)] = items[static_cast<std::size_t>(i)].a;
      }
    if (groups == 2) x[25] = 1.2;  // group 2's s.d. (its mean, parameter 25, at 0)
    x.back() = 1.0;
    const vt_held::end_check e = vt_held::check_end(m, x, IY, {});
    ASSERT_FALSE(e.refused_end);
    EXPECT_TRUE(e.stuck.empty());
    if (groups == 2) {
      EXPECT_EQ(e.idle, std::vector<int>{m.npar});
    } else {
      EXPECT_TRUE(e.idle.empty()) << vt_held::faults(e, "");
    }
  }
}

// A counted parameter no code of the model reads is idle; so is one whose
// item row takes no part in the likelihood.
TEST(HeldCheck, FindsAParameterNoRowReads) {
  mmlt::Fit f;
  const vt::iymat IY = mmlt::clean_2pl(f);
  f.m.npar += 1;  // counted, read nowhere
  std::vector<double> x(static_cast<std::size_t>(f.m.npar), 0.5);
  vt_held::end_check e = vt_held::check_end(f.m, x, IY, {});
  EXPECT_EQ(e.idle, std::vector<int>{f.m.npar});
  f.m.npar -= 1;
  x.pop_back();
  f.m.active[3] = 0;  // item 4's row (parameters 7 and 8) out of the likelihood
  e = vt_held::check_end(f.m, x, IY, {});
  EXPECT_EQ(e.idle, (std::vector<int>{7, 8}));
}

// ------------------------------------------------------------ the examples

std::vector<std::string> example_stems() {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(vt_test::source_path("examples")))
    if (e.path().extension() == ".inp") v.push_back(e.path().stem().string());
  std::sort(v.begin(), v.end());
  return v;
}

class HeldExample : public testing::TestWithParam<std::string> {};

// Each example with an estimation: every end point's counted parameters all
// move -2 log L, the count is the model's, and the first -2 log L the listing
// prints is that of an end point checked (the observed model is the listed
// one). An example without an estimation prints no -2 log L.
TEST_P(HeldExample, EveryCountedParameterMovesTheLikelihood) {
  vt_test::TempDir dir;
  for (const auto& e : fs::directory_iterator(vt_test::source_path("examples")))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir.file(e.path().filename().string()));
  const vt_held::run_check r = vt_held::check_model_file(dir.path(), GetParam() + ".inp");
  ASSERT_EQ(r.status, 0) << r.console;
  const double listed = vt_held::listed_m2ll(r.listing);
  EXPECT_EQ(r.ends.empty(), std::isnan(listed)) << r.listing;
  bool found = false;
  for (std::size_t k = 0; k < r.ends.size(); ++k) {
    EXPECT_EQ(vt_held::faults(r.ends[k], r.listing), "") << "end " << k + 1;
    found = found || std::fabs(r.ends[k].m2ll - listed) <= 0.0015;
  }
  if (!r.ends.empty()) {
    EXPECT_TRUE(found) << listed;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, HeldExample, testing::ValuesIn(example_stems()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
