#include <malloc.h>

#include "control/first.h"

int main(int argc, char** argv) {
  // Blocks up to 32 MB come from the heap and stay there for reuse when freed,
  // instead of being mapped for each allocation and unmapped at each free: a run
  // allocates and frees its work arrays stage after stage, and every fresh
  // mapping is paid again in page faults, every unmapping (with the worker
  // threads running) in an interruption of every core.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // The worker threads allocate from the same heap as the main thread (small
  // blocks through their own caches, without a lock): a thread of its own
  // arena would map 128 MB and unmap the unaligned part of it at its first
  // allocation, and with several workers starting at once these mapping
  // changes wait for each other and stop the page faults of every thread;
  // their arenas would also take fresh pages where the heap has freed ones.
  mallopt(M_ARENA_MAX, 1);
  return vt::first(argc, argv);
}
