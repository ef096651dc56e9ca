#include "core/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace vt {
namespace {

// The signals that end a run: Ctrl-C, a kill, a closed terminal or session,
// and a console whose reader has gone (the console piped into head).
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "A SIGNAL";
  }
}

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : ENDING_SIGNALS) sigaddset(&set, sig);
  return set;
}

constexpr std::size_t PATHLEN = 4096;
constexpr int SLOTS = 64;  // scratch files, and the outputs of a replication run

// A tracked file name. `used` is set after the name is written and cleared
// before it changes, so the handler never reads a half-written name.
struct Slot {
  volatile sig_atomic_t used = 0;
  char name[PATHLEN] = {};
};

Slot g_scratch[SLOTS];
Slot g_results[SLOTS];
volatile sig_atomic_t g_listing_fd = -1;
char g_listing[PATHLEN] = {};

// Copies text into a fixed buffer, cut to fit (no allocation).
void copy_to(char* dst, std::size_t cap, std::string_view text) {
  const std::size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  if (n > 0) std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// Appends a C string to buf at *at (bounded); used inside the handler.
void put(char* buf, std::size_t cap, std::size_t* at, const char* s) {
  while (*s != '\0' && *at + 1 < cap) buf[(*at)++] = *s++;
}

void write_all(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w <= 0) return;
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
}

extern "C" void on_interrupt(int sig) {
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  if (busy.test_and_set()) return;  // a second signal: the first one is ending the run
  const char* name = signal_name(sig);
  char line[PATHLEN + 128];
  std::size_t n = 0;

  const int fd = g_listing_fd;
  // The result files being written are cut: each is removed and named.
  int removed = 0;
  const char* first_removed = nullptr;
  for (Slot& s : g_results)
    if (s.used && ::unlink(s.name) == 0) {
      if (++removed == 1) first_removed = s.name;
      if (fd >= 0) {
        n = 0;
        put(line, sizeof line, &n, "\n *** THE FILE ");
        put(line, sizeof line, &n, s.name);
        put(line, sizeof line, &n, " WAS BEING WRITTEN; IT IS REMOVED.\n");
        ::lseek(fd, 0, SEEK_END);
        write_all(fd, line, n);
      }
    }
  n = 0;
  if (fd >= 0) {
    put(line, sizeof line, &n, "\n *** THE RUN WAS INTERRUPTED BY ");
    put(line, sizeof line, &n, name);
    put(line, sizeof line, &n, "; THE LISTING ENDS HERE.\n");
    ::lseek(fd, 0, SEEK_END);
    write_all(fd, line, n);
  }
  for (Slot& s : g_scratch)
    if (s.used) ::unlink(s.name);

  n = 0;
  put(line, sizeof line, &n, "veltrum: interrupted by ");
  put(line, sizeof line, &n, name);
  if (first_removed != nullptr) {
    put(line, sizeof line, &n, " (the unfinished file ");
    put(line, sizeof line, &n, first_removed);
    put(line, sizeof line, &n, removed > 1 ? " and others are removed)" : " is removed)");
  }
  if (fd >= 0) {
    put(line, sizeof line, &n, ", see ");
    put(line, sizeof line, &n, g_listing);
  }
  put(line, sizeof line, &n, "\n");
  // Standard error may be gone with the console (SIGHUP, SIGPIPE): a write to
  // a pipe without a reader fails with EPIPE, its own SIGPIPE held back by the
  // handler's mask until the process has ended.
  write_all(STDERR_FILENO, line, n);
  ::_exit(128 + sig);
}

}  // namespace

void interrupt_track_listing(int fd, std::string_view name) {
  g_listing_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_to(g_listing, sizeof g_listing, name);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_listing_fd = fd;
}

namespace {

void track(Slot (&slots)[SLOTS], std::string_view name) {
  if (name.empty() || name.size() >= PATHLEN) return;
  for (Slot& s : slots) {
    if (s.used) continue;
    copy_to(s.name, sizeof s.name, name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.used = 1;
    return;
  }
}

void untrack(Slot (&slots)[SLOTS], std::string_view name) {
  for (Slot& s : slots)
    if (s.used && name == s.name) {
      s.used = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      return;
    }
}

}  // namespace

void interrupt_track_scratch(std::string_view name) { track(g_scratch, name); }
void interrupt_untrack_scratch(std::string_view name) { untrack(g_scratch, name); }
void interrupt_track_result(std::string_view name) { track(g_results, name); }
void interrupt_untrack_result(std::string_view name) { untrack(g_results, name); }


void interrupt_install() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_mask = ending_set();
  sa.sa_flags = 0;
  for (const int sig : ENDING_SIGNALS) sigaction(sig, &sa, nullptr);
  // A file size limit (ulimit -f) makes a write past it fail with EFBIG, as a
  // full disk makes it fail, instead of ending the process: the run then
  // names the file, removes it and ends with status 1.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void interrupt_block_here() {
  const sigset_t set = ending_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void interrupt_hold_to_end() { interrupt_block_here(); }

const char* interrupt_pending() {
  sigset_t set;
  sigemptyset(&set);
  if (sigpending(&set) != 0) return nullptr;
  for (const int sig : ENDING_SIGNALS)
    if (sigismember(&set, sig) == 1) return signal_name(sig);
  return nullptr;
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = ending_set();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace vt
