#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>
#include "core/interrupt.h"

namespace vt {
namespace {

// A spin-wait hint to the core (lets a sibling thread run, saves power).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

int threads_from_environment() {
  if (const char* s = std::getenv("VELTRUM_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && n >= 1) return static_cast<int>(std::min(n, 1024L));
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? static_cast<int>(hc) : 1;
}

// Workers wait for a loop; each loop hands out its blocks through an atomic counter.
class Pool {
 public:
  int size() {
    if (wanted_.load() == 0) wanted_.store(threads_from_environment());
    return wanted_.load();
  }
  void resize(int n) {
    std::lock_guard<std::mutex> busy(busy_);
    if (forked()) forget_threads();
    stop_threads();
    wanted_ = n >= 1 ? n : threads_from_environment();
  }

  void run(int nblocks, block_fn fn, void* ctx) {
    const int n = size();
    // A child process made by fork has none of its parent's threads: it runs the
    // blocks itself and never waits for them.
    if (in_block_ || n <= 1 || nblocks <= 1 || forked()) return serial(nblocks, fn, ctx);
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return serial(nblocks, fn, ctx);
    // A pool of another size is stopped here and started below, once the loop
    // is open: the first threads join it while the later ones are made.
    const bool spawn = static_cast<int>(threads_.size()) != n - 1;
    if (spawn) stop_threads();
    // No thread is in a loop now (the last one was closed and its threads
    // left it), so none reads these until the new loop below is opened.
    fn_ = fn;
    ctx_ = ctx;
    nblocks_ = nblocks;
    next_.store(0, std::memory_order_relaxed);
    bool wake;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const unsigned g = gen_.load(std::memory_order_relaxed) + 1;
      loop_.store(std::uint64_t{g} << 32, std::memory_order_relaxed);
      gen_.store(g, std::memory_order_release);
      wake = sleepers_ > 0;
    }
    // Threads still spinning (the usual case between the loops of one stage)
    // see the generation without a wake-up.
    if (wake) cv_.notify_all();
    if (spawn) start_threads(n - 1, gen_.load(std::memory_order_relaxed) - 1);
    work(0);
    // Every block is taken: a thread that has not joined yet (asleep, or not
    // given a core) finds the loop closed and skips it. Those that joined are
    // waited for.
    const std::uint64_t before = loop_.fetch_or(CLOSED, std::memory_order_acq_rel);
    const auto finished = [&] { return (loop_.load(std::memory_order_acquire) & JOINED) == 0; };
    if ((before & JOINED) != 0 && !spin_until(finished)) {
      std::unique_lock<std::mutex> lk(mu_);
      done_.wait(lk, finished);
    }
    // A block that threw (a stage's stop, a refused allocation) ends the loop on
    // the calling thread, as it would have on one thread.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static void serial(int nblocks, block_fn fn, void* ctx) {
    struct Mark {  // restored also when a block ends the run by an exception
      bool outer = in_block_;
      Mark() { in_block_ = true; }
      ~Mark() { in_block_ = outer; }
    } mark;
    for (int b = 0; b < nblocks; ++b) fn(ctx, b, 0);
  }

  // Runs blocks until none is left. The first exception of a block is kept for
  // the caller and no further block starts.
  void work(int lane) {
    in_block_ = true;
    try {
      for (int b; (b = next_.fetch_add(1)) < nblocks_;) fn_(ctx_, b, lane);
    } catch (...) {
      std::lock_guard<std::mutex> lk(mu_);
      if (!failure_) failure_ = std::current_exception();
      next_.store(nblocks_);
    }
    in_block_ = false;
  }

  // The threads belong to another process (this one is a child made by fork).
  bool forked() const { return !threads_.empty() && owner_ != getpid(); }
  // Drops the parent's threads without joining them (they do not exist here).
  void forget_threads() {
    // Kept where nothing destroys them: no join, no terminate.
    static auto* const orphans = new std::vector<std::thread>();
    for (auto& t : threads_) orphans->push_back(std::move(t));
    threads_.clear();
  }

  // Starts n threads (none running), which wait for the loops after
  // generation g0, however late they start.
  void start_threads(int n, unsigned g0) {
    quit_.store(false, std::memory_order_relaxed);
    owner_ = getpid();
    // A thread starts with the signal mask of its maker: made while the
    // signals that end a run are held, it never takes one, not even before
    // its first step.
    const InterruptsHeld held;
    for (int t = 1; t <= n; ++t) {
      try {
        threads_.emplace_back([this, t, g0] { loop(t, g0); });
      } catch (const std::exception&) {
        // The system would not start another thread (a memory or process
        // limit: std::system_error, or std::bad_alloc for its state): the loops run on the threads that did start, and the count
        // stays there for the rest of the process. The blocks do not depend on
        // the thread count, so neither do the results.
        wanted_.store(static_cast<int>(threads_.size()) + 1);
        break;
      }
    }
  }
  void stop_threads() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      quit_.store(true, std::memory_order_relaxed);
      gen_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    quit_.store(false, std::memory_order_relaxed);
  }

  // Waits for the loop after generation seen (or the stop), then runs its
  // blocks. A thread spins a while before it sleeps: the loops of a stage
  // follow one another closely (an evaluation of the likelihood after a step
  // of the optimiser), and a wake-up through the kernel costs far more than
  // the wait.
  void loop(int lane, unsigned seen) {
    // An interruption is handled on the thread that owns the files.
    interrupt_block_here();
    for (;;) {
      if (!spin_until([&] { return gen_.load(std::memory_order_acquire) != seen; })) {
        std::unique_lock<std::mutex> lk(mu_);
        ++sleepers_;
        cv_.wait(lk, [&] { return gen_.load(std::memory_order_acquire) != seen; });
        --sleepers_;
      }
      seen = gen_.load(std::memory_order_acquire);
      if (quit_.load(std::memory_order_relaxed)) return;
      if (!join(seen)) continue;
      work(lane);
      const std::uint64_t left = loop_.fetch_sub(1, std::memory_order_acq_rel);
      if ((left & JOINED) == 1 && (left & CLOSED) != 0) {
        // The caller may be asleep on done_: the lock orders this wake-up after
        // its look at the loop.
        std::lock_guard<std::mutex> lk(mu_);
        done_.notify_one();
      }
    }
  }

  // Joins loop g unless it is closed (or already followed by another).
  bool join(unsigned g) {
    std::uint64_t s = loop_.load(std::memory_order_acquire);
    while ((s >> 32) == g && (s & CLOSED) == 0)
      if (loop_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    return false;
  }

  // Spins until ready() or SPIN_TIME has passed; returns ready(). After a
  // short busy spin the core is offered to other threads between looks, so
  // that a waiting thread takes no time from the work of a busy machine.
  template <class F>
  static bool spin_until(F&& ready) {
    constexpr auto SPIN_TIME = std::chrono::microseconds(300);
    for (int i = 0; i < 256; ++i) {
      if (ready()) return true;
      cpu_relax();
    }
    const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
    for (;;) {
      for (int i = 0; i < 16; ++i) {
        if (ready()) return true;
        cpu_relax();
      }
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() >= until) return ready();
    }
  }

  std::mutex busy_;  // one loop at a time uses the threads
  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::vector<std::thread> threads_;
  pid_t owner_ = 0;  // the process that started the threads
  // The loop under way: a new generation starts each, read by the spinning
  // threads without the lock (written under it, for the sleeping ones).
  std::atomic<unsigned> gen_{0};
  std::atomic<bool> quit_{false};
  int sleepers_ = 0;  // threads asleep on cv_ (under mu_)
  std::atomic<int> wanted_{0};
  // The loop under way: its generation (high 32 bits), CLOSED once the caller
  // has found every block taken, and the threads that joined it and have not
  // finished (JOINED bits).
  static constexpr std::uint64_t CLOSED = std::uint64_t{1} << 31, JOINED = CLOSED - 1;
  std::atomic<std::uint64_t> loop_{0};
  block_fn fn_ = nullptr;
  void* ctx_ = nullptr;
  int nblocks_ = 0;
  std::atomic<int> next_{0};
  std::exception_ptr failure_;
  static thread_local bool in_block_;
};

thread_local bool Pool::in_block_ = false;

// The pool lives to the end of the process and is never destroyed: its idle
// threads end with the process, and a child made by fork, which has none of
// them, finds no condition variable to tear down that its parent's threads
// were waiting on.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

int worker_count() { return pool().size(); }
void set_worker_count(int n) { pool().resize(n); }
void run_blocks_raw(int nblocks, block_fn fn, void* ctx) { pool().run(nblocks, fn, ctx); }

void wait_count(const std::atomic<int>& done, int n) {
  for (int spins = 0; done.load(std::memory_order_acquire) < n; ++spins) {
    if (spins < 256) cpu_relax();
    else std::this_thread::yield();
  }
}

void prefault(void* p, std::size_t bytes) {
  constexpr std::size_t PIECE = std::size_t{1} << 16;
  if (bytes < 2 * PIECE || worker_count() <= 1) return;
  const int n = static_cast<int>((bytes + PIECE - 1) / PIECE);
  char* base = static_cast<char*>(p);
  run_blocks(n, [&](int b, int) {
    const std::size_t a = static_cast<std::size_t>(b) * PIECE;
    std::memset(base + a, 0, std::min(PIECE, bytes - a));
  });
}

void add_partials(const double* part, std::size_t size, int nb, double* out) {
  constexpr std::size_t CHUNK = 4096;
  run_blocks(static_cast<int>((size + CHUNK - 1) / CHUNK), [&](int c, int) {
    const std::size_t i0 = static_cast<std::size_t>(c) * CHUNK, i1 = std::min(size, i0 + CHUNK);
    for (std::size_t i = i0; i < i1; ++i) {
      double s = part[i];
      for (int b = 1; b < nb; ++b) s += part[size * static_cast<std::size_t>(b) + i];
      out[i] += s;
    }
  });
}

}  // namespace vt
