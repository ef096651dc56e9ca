// Bootstrap and jackknife replications: the draw, whole rows with their
// frequency, group and continuous values, samples larger than the data, the
// source kept as read, the seed line of each replication and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analyses/simul.h"
#include "core/records.h"
#include "core/units.h"
#include "numeric/rng.h"
#include "support/run_state.h"
#include "support/stops.h"
#include "support/test_support.h"

using namespace vt;

TEST(Resampling, BootstrapCaseNumbers) {
  // int(N u) + 1, sorted; u and the case numbers may share storage.
  const double u[6] = {0.99, 0.0, 0.5, 0.2499, 0.25, 0.5};
  int32_t c[6];
  trap(4, 6, u, c);
  EXPECT_EQ(std::vector<int32_t>(c, c + 6), (std::vector<int32_t>{1, 1, 2, 3, 3, 4}));

  reset_rng();
  double seed = 777.0;
  fmrgi(0, seed);
  const int N = 10, M = 50000;
  std::vector<double> w(M);
  randu(M, w.data());
  auto* shared = reinterpret_cast<int32_t*>(w.data());
  trap(N, M, w.data(), shared);
  std::vector<int> count(N + 1, 0);
  for (int i = 0; i < M; ++i) {
    ASSERT_TRUE(shared[i] >= 1 && shared[i] <= N);
    if (i > 0) {
      ASSERT_LE(shared[i - 1], shared[i]);
    }
    ++count[shared[i]];
  }
  // Every case about equally often (within 4 binomial standard errors).
  for (int k = 1; k <= N; ++k) EXPECT_NEAR(count[k], M / N, 4 * std::sqrt(M * 0.1 * 0.9)) << k;
}

TEST(Resampling, RowsAreCopiedWhole) {
  // Three cases, two items, frequency and group; one continuous column.
  const int32_t src[] = {1, 2, 3, /**/ 4, 5, 6, /**/ 7, 8, 9, /**/ 21, 22, 23};
  const double csrc[] = {0.5, 1.5, 2.5};
  const int32_t rows[] = {3, 3, 1, 2};
  int32_t dst[16];
  double cdst[4];
  copy_rows(src, csrc, 3, 4, 1, rows, 4, dst, cdst);
  EXPECT_EQ(std::vector<int32_t>(dst, dst + 16),
            (std::vector<int32_t>{3, 3, 1, 2, 6, 6, 4, 5, 9, 9, 7, 8, 23, 23, 21, 22}));
  EXPECT_EQ(std::vector<double>(cdst, cdst + 4), (std::vector<double>{2.5, 2.5, 0.5, 1.5}));

  int32_t jr[4];
  jackknife_rows(5, 2, jr);
  EXPECT_EQ(std::vector<int32_t>(jr, jr + 4), (std::vector<int32_t>{1, 3, 4, 5}));
  jackknife_rows(5, 5, jr);
  EXPECT_EQ(std::vector<int32_t>(jr, jr + 4), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(Resampling, WorkSizedByTheSample) {
  // Source copy of N rows, rows beyond N, M uniforms (two words each).
  EXPECT_EQ(resample_words(100, 50, 5, 0), 5 * 100 + 100);
  EXPECT_EQ(resample_words(100, 300, 5, 1), (5 + 2) * 300 + 600);
  // No size given: a sample as large as the data.
  EXPECT_EQ(resample_words(100, -1, 5, 0), 500 + 200);
  EXPECT_EQ(resample_words(100, BOOT_NO_SIZE, 5, 0), 500 + 200);
  EXPECT_EQ(bootstrap_size(0, 40), 40);
  EXPECT_EQ(bootstrap_size(25, 40), 25);
}

namespace {

// A resampling run of N cases: item 1 = case number, item 2 = case number
// mod 3, frequency 10 + case, group 100 + case, continuous value case / 10.
struct Boot {
  vt_test::TempDir dir;
  std::vector<int32_t> IY, src;
  std::vector<double> cont, csrc;
  int32_t ld = 0, first = LTRUE;
  std::string listing;
  explicit Boot(int N, int type, int boot) {
    vt_test::reset_run();
    reset_rng();
    pspe.IVB = 2;
    tech2.NCONT = 1;
    simuli.ISIMPR = 1;
    simuli.POPULATION = type;
    simuli.NBOOT = boot;
    ld = N;
    IY.assign(static_cast<std::size_t>(4) * N, 0);
    cont.assign(static_cast<std::size_t>(N), 0.0);
    for (int c = 1; c <= N; ++c) {
      IY[c - 1] = c;
      IY[N + c - 1] = c % 3;
      IY[2 * N + c - 1] = 10 + c;
      IY[3 * N + c - 1] = 100 + c;
      cont[c - 1] = c / 10.0;
    }
    pspe.NNN = N;
    uopen(3, dir.file("run.out"), OpenStatus::Unknown);
  }
  ~Boot() { uclose_all(); }
  void rep() {
    ++simuli.IREPL;
    simul(first, IY, cont, ld, src, csrc, nullptr);
    uflush(3);
    listing = vt_test::slurp(dir.file("run.out"));
  }
  int32_t at(int c, int col) const { return IY[static_cast<std::size_t>(col - 1) * ld + (c - 1)]; }
};

}  // namespace

TEST(Resampling, BootstrapKeepsEachCaseWeightAndGroup) {
  Boot r(40, 2, 60);  // M > N
  r.rep();
  ASSERT_EQ(r.ld, 60);
  EXPECT_EQ(pspe.NNN, 60);
  ASSERT_EQ(r.IY.size(), 240u);
  std::set<int> distinct;
  for (int c = 1; c <= 60; ++c) {
    const int k = r.at(c, 1);  // the case drawn
    ASSERT_TRUE(k >= 1 && k <= 40);
    if (c > 1) {
      EXPECT_LE(r.at(c - 1, 1), k);
    }
    EXPECT_EQ(r.at(c, 2), k % 3);
    EXPECT_EQ(r.at(c, 3), 10 + k);
    EXPECT_EQ(r.at(c, 4), 100 + k);
    EXPECT_DOUBLE_EQ(r.cont[c - 1], k / 10.0);
    distinct.insert(k);
  }
  EXPECT_LT(distinct.size(), 60u);  // some case drawn more than once

  // The next replication draws from the cases as read, not from the sample
  // (nor from what the recoding made of it).
  for (auto& v : r.IY) v = -5;
  r.rep();
  ASSERT_EQ(r.ld, 60);
  for (int c = 1; c <= 60; ++c) EXPECT_EQ(r.at(c, 3), 10 + r.at(c, 1));
  EXPECT_EQ(r.src.size(), 160u);
}

TEST(Resampling, ReplicationLinesAndTheSeed) {
  Boot r(20, 2, 10);
  r.rep();
  EXPECT_NE(r.listing.find("\n SIMULATION PROCEED IN REPLICATION     1, SEED IS   123456789.00\n"),
            std::string::npos)
      << r.listing;
  // Replication 2 re-seeds from the generator's first state word.
  const double word = cmrg_k.XMRG(1);
  r.rep();
  EXPECT_EQ(simuld.SEED, word);
  char line[80];
  std::snprintf(line, sizeof line, " SIMULATION PROCEED IN REPLICATION     2, SEED IS %14.2f", word);
  EXPECT_NE(r.listing.find(line), std::string::npos) << r.listing;
  // The files of the run were opened in the listing's folder at the first call.
  EXPECT_TRUE(vt_test::exists(r.dir.file("SIMZUL.DAT")));
  EXPECT_TRUE(vt_test::exists(r.dir.file("SUMMARY.DAT")));
  EXPECT_EQ(cspe.SIMDAT.trim(), r.dir.file("SIMZUL.DAT"));
}

TEST(Resampling, NoSampleSizeDrawsAsManyCasesAsTheData) {
  Boot r(15, 2, -1);
  r.rep();
  ASSERT_EQ(r.ld, 15);
  std::set<int> distinct;
  for (int c = 1; c <= 15; ++c) distinct.insert(r.at(c, 1));
  EXPECT_LT(distinct.size(), 15u);  // drawn with replacement, not the data again
}

TEST(Resampling, JackknifeLeavesOutEachCaseOnce) {
  const int N = 6;
  Boot r(N, 3, 0);
  for (int rep = 1; rep <= N; ++rep) {
    r.rep();
    ASSERT_EQ(r.ld, N - 1);
    std::vector<int> cases;
    for (int c = 1; c <= N - 1; ++c) {
      cases.push_back(r.at(c, 1));
      EXPECT_EQ(r.at(c, 4), 100 + r.at(c, 1));
    }
    std::vector<int> want;
    for (int c = 1; c <= N; ++c)
      if (c != rep) want.push_back(c);
    EXPECT_EQ(cases, want) << "replication " << rep;
  }
}

TEST(Resampling, SimulationFileNames) {
  vt_test::TempDir dir;
  vt_test::reset_run();
  uopen(3, dir.file("run.out"), OpenStatus::Unknown);
  // A relative name lies in the listing's folder, an absolute one where it says.
  simuli.ISIMFL = 1;
  cspe.SIMDAT = "kept.dat";
  open_simulation_files(nullptr);
  EXPECT_EQ(cspe.SIMDAT.trim(), dir.file("kept.dat"));
  EXPECT_TRUE(vt_test::exists(dir.file("kept.dat")));
  EXPECT_TRUE(vt_test::exists(dir.file("SUMMARY.DAT")));
  std::filesystem::create_directory(dir.file("sub"));
  cspe.SIMDAT = dir.file("sub/abs.dat");
  open_simulation_files(nullptr);
  EXPECT_TRUE(vt_test::exists(dir.file("sub/abs.dat")));
  uclose_all();
  // A name that is refused stops the run with status 1 after naming it.
  EXPECT_EXIT(
      vt_test::as_run([&] {
        uopen(3, dir.file("run.out"), OpenStatus::Append);
        cspe.SIMDAT = "run.out";
        open_simulation_files([](const std::string&, std::string_view) { return false; });
      }),
      testing::ExitedWithCode(1), "");
  EXPECT_NE(vt_test::slurp(dir.file("run.out")).find(" *** ERROR *** THE SIMULATED DATA FILE CANNOT BE OPENED: " +
                                                      dir.file("run.out")),
            std::string::npos);
}
