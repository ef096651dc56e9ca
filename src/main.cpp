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
  return vt::first(argc, argv);
}
