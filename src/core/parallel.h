// Fixed-block parallel loops for the numerical core.
//
// A loop over the patterns is cut into blocks whose number and bounds depend only
// on the data, never on the thread count. Each block sums into its own
// accumulator and the caller adds the blocks in block order, so a result is the
// same bit for bit on one thread or on many, whatever the scheduling.
//
// The threads come from one pool of the process, started at the first parallel
// loop. The environment variable VELTRUM_THREADS sets their number (default: the
// cores of the machine). A loop started inside a block, or while another thread
// is using the pool, runs its blocks on the calling thread. Between loops the
// threads spin a little before they sleep, so that loops in close succession
// (the evaluations of an optimiser) start without a wake-up; a loop ends once
// its blocks are done, without waiting for a thread that never joined it.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vt {

// Threads the parallel loops use (at least 1).
int worker_count();
// Sets the thread count for the rest of the process (benchmarks, tests); n < 1
// goes back to VELTRUM_THREADS or the core count.
void set_worker_count(int n);

using block_fn = void (*)(void* ctx, int block, int lane);
// Runs fn(ctx, b, lane) for b = 0..nblocks-1 and returns when all are done. lane
// (0 <= lane < worker_count()) names the thread running the block, so that a block
// may use that thread's scratch; blocks on the same lane never run at once.
// Blocks start in increasing order of b (on one thread or on many), so a block
// may wait for blocks of lower numbers with wait_count.
void run_blocks_raw(int nblocks, block_fn fn, void* ctx);

// The same with any callable f(block, lane); nothing is allocated.
template <class F>
void run_blocks(int nblocks, F&& f) {
  using T = std::remove_reference_t<F>;
  run_blocks_raw(
      nblocks, [](void* c, int b, int lane) { (*static_cast<T*>(c))(b, lane); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// Counts a finished block into done on leaving its scope, also when the block
// ends by an exception, so that blocks waiting for it never hang.
class BlockDone {
 public:
  explicit BlockDone(std::atomic<int>& done) : done_(done) {}
  ~BlockDone() { done_.fetch_add(1, std::memory_order_release); }
  BlockDone(const BlockDone&) = delete;
  BlockDone& operator=(const BlockDone&) = delete;

 private:
  std::atomic<int>& done_;
};

// Waits inside a block until done counts n finished blocks (BlockDone) of lower
// numbers of the same loop, whose writes are then visible. Those blocks started
// before this one and are running on other threads (or finished), so the wait
// ends; it spins briefly, then yields the core to them. Lets one loop run
// phases (rows filled, then patterns summed, then reductions) without waking
// the threads once per phase.
void wait_count(const std::atomic<int>& done, int n);

// Blocks of at most `block` items for n items (at least one block when n > 0).
constexpr int block_count(int n, int block) { return n <= 0 ? 0 : (n + block - 1) / block; }

// out[i] += part[i] + part[size + i] + ... + part[(nb-1)*size + i] for i < size:
// the partials of nb blocks added in block order, in chunks on all threads.
void add_partials(const double* part, std::size_t size, int nb, double* out);

// Writes zero bytes over the bytes at p in fixed pieces on all threads, so that
// the first touch of fresh pages (a costly fault each) happens in parallel and a
// serial fill that follows finds them in place. For storage that holds no
// values yet, such as the reserved capacity of a vector about to be resized.
// Small ranges, and any range when one thread runs (the fill that follows
// touches the pages anyway), are left alone.
void prefault(void* p, std::size_t bytes);

// Grows v to n elements, the new ones zero, as v.resize(n, T{}) does, with the
// fresh pages first touched on the threads (prefault); the elements v held
// keep their values.
template <class T>
void resize_zeroed(std::vector<T>& v, std::size_t n) {
  if (v.size() >= n) return;
  v.reserve(n);
  prefault(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
  v.resize(n, T{});
}

// An allocator whose vectors leave new elements of trivial types unset, so that
// resize() touches no memory: the first write to a fresh page (costly) happens
// in the blocks that fill it, on their threads, instead of in a serial zero-fill.
// Only for arrays whose every element read is written first.
template <class T>
struct noinit_allocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = noinit_allocator<U>;
  };
  noinit_allocator() = default;
  template <class U>
  noinit_allocator(const noinit_allocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <class T>
using noinit_vector = std::vector<T, noinit_allocator<T>>;

}  // namespace vt
