// The thread pool of the pattern loops: every block runs once on a lane below the
// thread count, a loop inside a block runs on its own thread, and block partials
// are added in block order; a block's stop reaches the caller of the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "core/parallel.h"
#include "core/units.h"

namespace {

TEST(Parallel, EveryBlockOnceOnAValidLaneAndNestedLoopsRunInline) {
  for (int threads : {1, 3, 8}) {
    vt::set_worker_count(threads);
    ASSERT_EQ(vt::worker_count(), threads);
    for (int rep = 0; rep < 20; ++rep) {  // repeated loops reuse the same threads
      const int nb = 1 + rep * 7;
      std::vector<std::atomic<int>> ran(static_cast<std::size_t>(nb));
      std::atomic<int> bad_lane{0}, nested_bad{0};
      vt::run_blocks(nb, [&](int b, int lane) {
        ran[static_cast<std::size_t>(b)]++;
        if (lane < 0 || lane >= threads) bad_lane++;
        int inner = 0;
        vt::run_blocks(5, [&](int, int l) {
          if (l != 0) nested_bad++;
          ++inner;  // not atomic: the inner loop runs on this thread alone
        });
        if (inner != 5) nested_bad++;
      });
      for (int b = 0; b < nb; ++b) EXPECT_EQ(ran[static_cast<std::size_t>(b)].load(), 1) << threads << " " << b;
      EXPECT_EQ(bad_lane.load(), 0);
      EXPECT_EQ(nested_bad.load(), 0);
    }
  }
  vt::set_worker_count(0);
}

// Loops in close succession (the threads still spinning) and after pauses longer
// than the threads spin (asleep, woken), tiny loops whose blocks the caller may
// take all before a thread joins, and longer ones: each loop runs every block
// once, no block of it still runs when it returns, and a lane never runs two
// blocks at once.
TEST(Parallel, LoopsCloseTogetherAndAfterPausesEndWithAllTheirBlocks) {
  for (int threads : {3, 8}) {
    vt::set_worker_count(threads);
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(threads));
    for (int rep = 0; rep < 300; ++rep) {
      if (rep % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const int nb = 2 + rep % 13 * (rep % 3 == 0 ? 5 : 1);
      std::vector<std::atomic<int>> ran(static_cast<std::size_t>(nb));
      std::atomic<int> running{0}, overlap{0};
      vt::run_blocks(nb, [&](int b, int lane) {
        running++;
        if (busy[static_cast<std::size_t>(lane)].exchange(1) != 0) overlap++;
        if (b % 4 == 3) std::this_thread::sleep_for(std::chrono::microseconds(50));
        ran[static_cast<std::size_t>(b)]++;
        busy[static_cast<std::size_t>(lane)].store(0);
        running--;
      });
      EXPECT_EQ(running.load(), 0) << threads << " " << rep;
      EXPECT_EQ(overlap.load(), 0) << threads << " " << rep;
      for (int b = 0; b < nb; ++b) ASSERT_EQ(ran[static_cast<std::size_t>(b)].load(), 1) << threads << " " << rep << " " << b;
    }
  }
  vt::set_worker_count(0);
}

// A stage's stop inside a block arrives at the caller of the loop, on one
// thread or on several, and the pool serves the next loop as before.
TEST(Parallel, StopInsideABlockReachesTheCaller) {
  for (int threads : {1, 4}) {
    vt::set_worker_count(threads);
    bool caught = false;
    // On several threads the stop comes from a block on a pool thread (the
    // blocks take a millisecond, so the pool threads take part).
    std::atomic<bool> thrown{false};
    try {
      vt::run_blocks(200, [&](int, int lane) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if ((threads == 1 || lane != 0) && !thrown.exchange(true)) vt::vt_stop("stopped in a block");
      });
    } catch (const vt::StageStop& stop) {
      caught = stop.lines == std::vector<std::string>{"stopped in a block"};
    }
    EXPECT_TRUE(caught) << threads;
    std::atomic<int> ran{0};
    vt::run_blocks(50, [&](int, int) { ++ran; });
    EXPECT_EQ(ran.load(), 50) << threads;
  }
  vt::set_worker_count(0);
}

// One loop in phases: the blocks of the second phase wait (wait_count) for
// those of the first and see all their writes, the third for the second, on
// one thread, on several, and inside a block (where the loop runs inline). A
// slow block in each phase makes a missing wait show: a later block would read
// its slot unwritten.
TEST(Parallel, PhasedBlocksWaitForTheBlocksBefore) {
  constexpr int A = 12, B = 20, C = 6;
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    vt::set_worker_count(threads);
    for (bool nested : {false, true}) {
      for (int rep = 0; rep < 5; ++rep) {
        std::vector<int> first(A, 0), second(B, 0), third(C, 0);
        auto loop = [&] {
          std::atomic<int> a_done{0}, b_done{0};
          vt::run_blocks(A + B + C, [&](int b, int) {
            if (b < A) {
              vt::BlockDone done(a_done);
              if (b == A - 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
              first[static_cast<std::size_t>(b)] = b + 1;
            } else if (b < A + B) {
              vt::BlockDone done(b_done);
              vt::wait_count(a_done, A);
              if (b == A + B - 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
              int s = 0;
              for (int v : first) s += v;
              second[static_cast<std::size_t>(b - A)] = s;
            } else {
              vt::wait_count(b_done, B);
              int s = 0;
              for (int v : second) s += v;
              third[static_cast<std::size_t>(b - A - B)] = s;
            }
          });
        };
        if (nested) vt::run_blocks(1, [&](int, int) { loop(); });
        else loop();
        const int sa = A * (A + 1) / 2;
        EXPECT_EQ(second, std::vector<int>(B, sa));
        EXPECT_EQ(third, std::vector<int>(C, B * sa));
      }
    }
  }
  vt::set_worker_count(0);
}

// A block that ends by a stop while later blocks wait for it still counts as
// finished: the loop ends with the stop at its caller instead of hanging, and
// the pool serves the next loop.
TEST(Parallel, StopInABlockThatOthersWaitForEndsTheLoop) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    vt::set_worker_count(threads);
    std::atomic<int> done_count{0};
    bool caught = false;
    try {
      vt::run_blocks(10, [&](int b, int) {
        if (b < 4) {
          vt::BlockDone done(done_count);
          if (b == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            vt::vt_stop("stopped in a block");
          }
        } else {
          vt::wait_count(done_count, 4);
        }
      });
    } catch (const vt::StageStop&) {
      caught = true;
    }
    EXPECT_TRUE(caught);
    // Blocks 0 to 2 started (in that order) and counted, the stopped one too;
    // block 3 may have been left out once the stop was seen.
    EXPECT_GE(done_count.load(), 3);
    std::atomic<int> ran{0};
    vt::run_blocks(50, [&](int, int) { ++ran; });
    EXPECT_EQ(ran.load(), 50);
  }
  vt::set_worker_count(0);
}

TEST(Parallel, PartialsAddedInBlockOrder) {
  // 1e16 + 1 - 1e16 depends on the order: block order gives (1e16 + 1) - 1e16 = 0
  // in doubles, a different order could give 1.
  const std::size_t n = 10000;
  std::vector<double> part(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    part[i] = 1e16;
    part[n + i] = 1.0;
    part[2 * n + i] = -1e16;
  }
  std::vector<double> out(n, 0.5);
  vt::set_worker_count(4);
  vt::add_partials(part.data(), n, 3, out.data());
  vt::set_worker_count(0);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0.5 + ((1e16 + 1.0) - 1e16)) << i;
}

}  // namespace

namespace {

// A child process made by fork after the threads started has none of them: its
// loops run every block on its own thread, and it ends normally (a loop that
// waited for the parent's threads would never return, and joining them at exit
// would touch threads that do not exist in the child).
// 7 when a loop of 40 blocks ran each block once, all on the calling thread.
int loop_in_child() {
  std::atomic<int> sum{0}, lanes{0};
  vt::run_blocks(40, [&](int b, int lane) {
    sum += b;
    if (lane != 0) lanes++;
  });
  return sum.load() == 40 * 39 / 2 && lanes.load() == 0 ? 7 : 1;
}

// Under an address-space limit that leaves no room for another thread's stack,
// the loops run on the threads that could start (here only the calling one):
// every block once, on a lane below the thread count, and the same block sums
// as on one thread. 7 when so.
int loop_under_memory_limit() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages <= 0) return 2;
  const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(2) << 20);
  const rlimit lim{room, room};
  if (setrlimit(RLIMIT_AS, &lim) != 0) return 3;
  vt::set_worker_count(4);
  std::vector<double> part(40, 0.0);
  std::atomic<int> runs{0}, badlane{0};
  vt::run_blocks(40, [&](int b, int lane) {
    runs++;
    if (lane < 0 || lane >= vt::worker_count()) badlane++;
    for (int i = 0; i < 1000; ++i) part[std::size_t(b)] += 1.0 / (1.0 + b * 1000 + i);
  });
  double serial = 0.0, blocks = 0.0;
  for (int b = 0; b < 40; ++b) {
    double s = 0.0;
    for (int i = 0; i < 1000; ++i) s += 1.0 / (1.0 + b * 1000 + i);
    serial += s;
    blocks += part[std::size_t(b)];
  }
  return runs.load() == 40 && badlane.load() == 0 && blocks == serial && vt::worker_count() >= 1 ? 7 : 1;
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own mappings need the room
TEST(Parallel, ThreadsThatCannotStartMeanFewerThreads) {
  vt::set_worker_count(1);  // no threads running before the fork
  EXPECT_EXIT(std::exit(loop_under_memory_limit()), ::testing::ExitedWithCode(7), "");
  vt::set_worker_count(0);
}
#endif

TEST(Parallel, ChildProcessAfterForkRunsItsLoopsItself) {
  vt::set_worker_count(4);
  std::atomic<int> warm{0};
  vt::run_blocks(16, [&](int, int) { warm++; });  // the threads are running now
  ASSERT_EQ(warm.load(), 16);
  EXPECT_EXIT(std::exit(loop_in_child()), ::testing::ExitedWithCode(7), "");
  vt::set_worker_count(0);
}

}  // namespace

namespace {

// Growing a vector with zeros whose fresh pages are touched on the threads first:
// the elements held before keep their values, every new one is zero, and a vector
// at least that long is left as it is; from an empty vector, from one whose
// reserved room already covers the new length, on one thread and on several.
TEST(Parallel, ResizeZeroedKeepsTheHeldValuesAndZeroesTheRest) {
  constexpr std::size_t BIG = std::size_t{3} << 18;  // many pieces of the prefault
  const struct {
    const char* what;
    std::vector<int> held;
    std::size_t reserved, n;
  } cases[] = {
      {"empty", {}, 0, BIG},
      {"held values", {7, -8, 9}, 0, BIG},
      {"held values, room reserved", {7, -8, 9}, BIG + 5, BIG},
      {"long enough already", {4, 5, 6}, 0, 2},
  };
  for (const auto& c : cases)
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      vt::set_worker_count(threads);
      std::vector<int> v;
      v.reserve(c.reserved);
      v = c.held;
      if (c.reserved > 0) v.reserve(c.reserved);
      // Leftovers in the reserved room must not show through.
      if (v.capacity() > v.size()) {
        v.resize(v.capacity(), 3);
        v.resize(c.held.size());
      }
      vt::resize_zeroed(v, c.n);
      ASSERT_EQ(v.size(), std::max(c.held.size(), c.n));
      EXPECT_TRUE(std::equal(c.held.begin(), c.held.end(), v.begin()));
      EXPECT_EQ(std::count(v.begin() + static_cast<std::ptrdiff_t>(c.held.size()), v.end(), 0),
                static_cast<std::ptrdiff_t>(v.size() - c.held.size()));
    }
  vt::set_worker_count(0);
}

}  // namespace
