#include "core/units.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/records.h"

namespace vt {
namespace {

struct Unit {
  FILE* f = nullptr;
  std::string name;
  bool scratch = false;
  Access acc = Access::Formatted;
  int write_error = 0;       // errno of the first failed write, 0 while all went well
  long long written = 0;     // bytes handed to the file
  long long fail_after = -1; // test seam: writes fail past this many bytes (-1: never)
  // A held file: its lines collect in memory (buf) until ucommit writes them
  // to the named file, so that the file is not replaced before the run knows
  // it may be.
  bool held = false;
  char* buf = nullptr;
  std::size_t bufsize = 0;
};

// Every named file the run has opened for reading, in the order of first opening.
std::vector<std::string>& read_files() {
  static std::vector<std::string> v;
  return v;
}

void (*g_close_hook)() = nullptr;

// The test seam of ufail_writes: the file name and the byte count.
std::string g_fail_name;
long long g_fail_after = -1;

std::map<int, Unit>& units() {
  static std::map<int, Unit> m;
  return m;
}

std::ostream* g_out = &std::cout;
std::istream* g_in = &std::cin;

// The write that uwrite_behind left running: its unit (0: none), thread,
// bytes, and the process that started it. Never destroyed, so that no running
// write is joined or ended by the destructors at exit.
struct Behind {
  std::atomic<int> unit{0};
  std::thread thread;
  std::shared_ptr<const void> keep;
  Unit* u = nullptr;
  pid_t owner = 0;
};
Behind& behind() {
  static Behind* const b = new Behind;
  return *b;
}

// Waits for the write left running. A child made by fork has no such thread:
// it keeps the thread object where nothing destroys it and takes the write as
// failed, since the file it sees may lack the bytes.
void settle() {
  Behind& b = behind();
  if (b.unit.load() == 0) return;
  if (b.owner == getpid()) {
    b.thread.join();
  } else {
    static auto* const orphans = new std::vector<std::thread>();
    orphans->push_back(std::move(b.thread));
    if (b.u->write_error == 0) b.u->write_error = EIO;
  }
  b.keep.reset();
  b.u = nullptr;
  b.unit.store(0);
}

Unit* find(int unit) {
  if (unit != 0 && unit == behind().unit.load()) settle();
  auto it = units().find(unit);
  if (it == units().end() || it->second.f == nullptr) return nullptr;
  return &it->second;
}

// A new scratch file in the folder of TMPDIR (/tmp when it is not set), opened for
// reading and writing; its name in name. The file made by mkstemp is used as it
// is, without truncating it again: on some file systems a file truncated at its
// opening is written to the disk when it closes, which would make every scratch
// file cost a disk write and its removal a discard of the blocks.
FILE* scratch_file(std::string& name) {
  name.clear();
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = (dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp")) +
                     "/veltrum-scratch-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return nullptr;
  name = tmpl;
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    close(fd);
    std::remove(tmpl.c_str());
  }
  return f;
}

// The unit of the listing that the interruption handler writes to (0: none).
int g_listing_unit = 0;

// The interruption handler writes no more to a listing about to be closed
// (before its close), nor removes a scratch file that is gone (after it).
void untrack_listing(int unit) {
  if (unit != g_listing_unit) return;
  interrupt_track_listing(-1, {});
  g_listing_unit = 0;
}
void untrack_scratch(const Unit& u) {
  if (u.scratch) interrupt_untrack_scratch(u.name);
}

// Names typed outside quotes in the model file arrive upper-cased. An existing
// file is therefore also found by a name that differs from it only in the case
// of its last part, when exactly one entry of its folder matches.
std::string case_insensitive_match(const std::string& name) {
  auto slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return {};
  std::string found;
  int matches = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() != base.size()) continue;
    bool eq = true;
    for (std::size_t i = 0; i < n.size() && eq; ++i)
      eq = std::toupper(static_cast<unsigned char>(n[i])) == std::toupper(static_cast<unsigned char>(base[i]));
    if (eq) {
      ++matches;
      found = slash == std::string::npos ? n : name.substr(0, slash + 1) + n;
    }
  }
  closedir(d);
  return matches == 1 ? found : std::string();
}

// Hands n bytes to the file of the unit and notes the first failure. After a
// failure nothing more is written: the file is incomplete whatever follows.
void put(Unit& u, const void* p, std::size_t n) {
  if (u.write_error != 0 || n == 0) return;
  if (u.fail_after >= 0 && u.written + static_cast<long long>(n) > u.fail_after) {
    u.write_error = ENOSPC;
    return;
  }
  errno = 0;
  if (std::fwrite(p, 1, n, u.f) != n) u.write_error = errno != 0 ? errno : EIO;
  u.written += static_cast<long long>(n);
}

// A regular file, or a name that does not exist (devices and the like are never removed).
bool removable(const std::string& name) {
  struct stat st {};
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int uopen(int unit, std::string_view name_in, OpenStatus st, Access acc) {
  if (uopened(unit)) uclose(unit, true);
  std::string name(name_in);
  FILE* f = nullptr;
  bool scratch = false;
  switch (st) {
    case OpenStatus::Old:
      if (name.empty()) return 2;
      // An existing file is only ever read: no unit writes over an input file.
      f = std::fopen(name.c_str(), "rb");
      if (f == nullptr) {
        std::string other = case_insensitive_match(name);
        if (!other.empty()) {
          name = other;
          f = std::fopen(name.c_str(), "rb");
        }
      }
      break;
    case OpenStatus::New:
    case OpenStatus::Unknown:
      if (name.empty()) return 2;
      f = std::fopen(name.c_str(), "w+b");
      break;
    case OpenStatus::Append:
      if (name.empty()) return 2;
      f = std::fopen(name.c_str(), "a+b");
      break;
    case OpenStatus::Scratch:
      f = scratch_file(name);
      if (f == nullptr) return name.empty() ? 3 : 1;
      scratch = true;
      break;
  }
  if (f == nullptr) return 1;
  if (st == OpenStatus::Old) {
    auto& r = read_files();
    if (std::find(r.begin(), r.end(), name) == r.end()) r.push_back(name);
  }
  Unit u;
  u.f = f;
  u.name = name;
  u.scratch = scratch;
  u.acc = acc;
  if (!g_fail_name.empty() && name == g_fail_name) u.fail_after = g_fail_after;
  units()[unit] = u;
  if (scratch) interrupt_track_scratch(name);
  return 0;
}

int uopen_held(int unit, std::string_view name) {
  if (uopened(unit)) uclose(unit, true);
  if (name.empty()) return 2;
  // The stream keeps the addresses of buf and bufsize: they live in the map's
  // node, which stays where it is.
  Unit& u = units()[unit];
  u = Unit{};
  u.f = open_memstream(&u.buf, &u.bufsize);
  if (u.f == nullptr) {
    units().erase(unit);
    return 1;
  }
  u.name = std::string(name);
  u.held = true;
  return 0;
}

bool uheld(int unit) {
  Unit* u = find(unit);
  return u != nullptr && u->held;
}

namespace {
void free_held(Unit& u) {
  std::fclose(u.f);
  std::free(u.buf);
  u.f = nullptr;
  u.buf = nullptr;
  u.held = false;
}
}  // namespace

int ucommit(int unit) {
  Unit* u = find(unit);
  if (u == nullptr || !u->held) return 0;
  std::fflush(u->f);
  FILE* f = std::fopen(u->name.c_str(), "w+b");
  if (f == nullptr) {
    const int err = errno != 0 ? errno : EIO;
    free_held(*u);
    units().erase(unit);
    return err;
  }
  if (u->bufsize > 0 && std::fwrite(u->buf, 1, u->bufsize, f) != u->bufsize && u->write_error == 0)
    u->write_error = errno != 0 ? errno : EIO;
  free_held(*u);
  u->f = f;
  if (unit == g_listing_unit) {
    // The listing goes on a line at a time on its file, where an interruption
    // adds its line.
    std::setvbuf(u->f, nullptr, _IOLBF, BUFSIZ);
    interrupt_track_listing(fileno(u->f), u->name);
  }
  return 0;
}

void udiscard(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  if (u->held) free_held(*u);
  else std::fclose(u->f);
  units().erase(unit);
}

std::vector<std::string> uread_files() { return read_files(); }

void uforget_read_files() { read_files().clear(); }

void uset_close_hook(void (*hook)()) { g_close_hook = hook; }

bool uopened(int unit) { return find(unit) != nullptr; }

void umark_temporary(int unit, bool temporary) {
  Unit* u = find(unit);
  if (u == nullptr || u->scratch == temporary) return;
  if (temporary) {
    u->scratch = true;
    interrupt_track_scratch(u->name);
  } else {
    interrupt_untrack_scratch(u->name);
    u->scratch = false;
  }
}

void unote_listing(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  std::setvbuf(u->f, nullptr, _IOLBF, BUFSIZ);
  interrupt_track_listing(fileno(u->f), u->name);
  g_listing_unit = unit;
}

void uclose(int unit, bool keep) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  if (u->held && keep) ucommit(unit);
  u = find(unit);
  if (u == nullptr) return;
  untrack_listing(unit);
  if (u->held) {
    udiscard(unit);
    return;
  }
  std::fclose(u->f);
  if ((!keep || u->scratch) && removable(u->name)) std::remove(u->name.c_str());
  untrack_scratch(*u);
  units().erase(unit);
}

int uclose_checked(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return EBADF;
  int err = u->write_error;
  // Buffered bytes reach the disk only here: a full disk shows at the flush or the close.
  errno = 0;
  if (std::fflush(u->f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  errno = 0;
  untrack_listing(unit);
  if (std::fclose(u->f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if ((err != 0 || u->scratch) && removable(u->name)) std::remove(u->name.c_str());
  untrack_scratch(*u);
  units().erase(unit);
  return err;
}

int uwrite_error(int unit) {
  Unit* u = find(unit);
  return u ? u->write_error : 0;
}

void ufail_writes(std::string_view name, long long after_bytes) {
  g_fail_name = std::string(name);
  g_fail_after = name.empty() ? -1 : after_bytes;
}

void urewind(int unit) {
  if (uheld(unit)) ucommit(unit);
  if (Unit* u = find(unit)) {
    std::fflush(u->f);
    std::rewind(u->f);
  }
}

void uflush(int unit) {
  if (unit == CONSOLE_OUT) {
    g_out->flush();
    return;
  }
  if (Unit* u = find(unit)) std::fflush(u->f);
}

std::string uname(int unit) {
  Unit* u = find(unit);
  return u ? u->name : std::string();
}

std::string ufolder(int unit) {
  std::string n = uname(unit);
  auto p = n.rfind('/');
  return p == std::string::npos ? std::string() : n.substr(0, p + 1);
}

void uwrite(int unit, std::string_view line) {
  if (unit == CONSOLE_OUT) {
    con_write(line);
    return;
  }
  Unit* u = find(unit);
  if (u == nullptr) return;
  put(*u, line.data(), line.size());
  put(*u, "\n", 1);
}

int uread(int unit, std::string& line) {
  std::size_t length = 0;
  bool ended = true;
  return uread(unit, line, std::string::npos, std::string::npos, length, ended);
}

int uread(int unit, std::string& line, std::size_t keep, std::size_t limit, std::size_t& length,
          bool& ended) {
  line.clear();
  length = 0;
  ended = true;
  if (unit == CONSOLE_IN) return con_read(line) ? 0 : -1;
  Unit* u = find(unit);
  if (u == nullptr) return 5;
  int ch;
  bool any = false;
  while ((ch = std::fgetc(u->f)) != EOF) {
    any = true;
    if (ch == '\n') break;
    if (length == limit) {
      std::ungetc(ch, u->f);
      ended = false;
      break;
    }
    ++length;
    if (line.size() < keep) line.push_back(static_cast<char>(ch));
  }
  if (!any) return std::ferror(u->f) ? 5 : -1;
  if (ended && length == line.size() && !line.empty() && line.back() == '\r') {
    line.pop_back();
    --length;
  }
  return 0;
}

void uwrite_rec(int unit, const void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  uint64_t n = bytes;
  put(*u, &n, sizeof n);
  put(*u, data, bytes);
  put(*u, &n, sizeof n);
}

long long uread_rec(int unit, void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (u == nullptr) return -2;
  uint64_t n = 0;
  if (std::fread(&n, sizeof n, 1, u->f) != 1) return -1;
  std::size_t take = bytes < n ? bytes : static_cast<std::size_t>(n);
  if (take && std::fread(data, 1, take, u->f) != take) return -2;
  if (n > take && std::fseek(u->f, static_cast<long>(n - take), SEEK_CUR) != 0) return -2;
  uint64_t tail = 0;
  if (std::fread(&tail, sizeof tail, 1, u->f) != 1 || tail != n) return -2;
  return static_cast<long long>(n);
}

std::size_t uread_bytes(int unit, void* data, std::size_t bytes) {
  Unit* u = find(unit);
  return u ? std::fread(data, 1, bytes, u->f) : 0;
}

bool uread_failed(int unit) {
  Unit* u = find(unit);
  return u == nullptr || std::ferror(u->f) != 0;
}

void uwrite_bytes(int unit, const void* data, std::size_t bytes) {
  if (Unit* u = find(unit)) put(*u, data, bytes);
}

void uwrite_behind(int unit, std::shared_ptr<const void> keep, const void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  if (worker_count() <= 1 || u->held || bytes == 0) {
    put(*u, data, bytes);
    std::fflush(u->f);
    return;
  }
  settle();
  // The unit's node in the map stays where it is while the thread writes:
  // nothing closes the unit before it has waited through find.
  Behind& b = behind();
  b.keep = std::move(keep);
  b.u = u;
  b.owner = getpid();
  try {
    b.thread = std::thread([u, data, bytes] {
      interrupt_block_here();
      put(*u, data, bytes);
      std::fflush(u->f);
    });
  } catch (const std::exception&) {  // no thread to spare (a memory limit): write here
    put(*u, data, bytes);
    std::fflush(u->f);
    b.keep.reset();
    b.u = nullptr;
    return;
  }
  b.unit.store(unit);
}

bool useek(int unit, long long pos) {
  Unit* u = find(unit);
  return u && std::fseek(u->f, static_cast<long>(pos), SEEK_SET) == 0;
}

long long usize(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return -1;
  long cur = std::ftell(u->f);
  std::fseek(u->f, 0, SEEK_END);
  long end = std::ftell(u->f);
  std::fseek(u->f, cur, SEEK_SET);
  return end;
}

void console_redirect(std::ostream* out, std::istream* in) {
  g_out = out ? out : &std::cout;
  g_in = in ? in : &std::cin;
}

void con_write(std::string_view line) {
  *g_out << line << '\n';
  g_out->flush();
}

bool con_read(std::string& line) {
  line.clear();
  if (!std::getline(*g_in, line)) {
    line.clear();
    g_in->clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void draw(std::string_view text) {
  std::string s = " ";
  s += text;
  con_write(s);
}

void draw(int, int, std::string_view text, int) { draw(text); }

void uclose_all() {
  settle();
  // The hook settles the held files (writes or refuses them) before they are closed.
  if (g_close_hook != nullptr) {
    void (*hook)() = g_close_hook;
    g_close_hook = nullptr;
    hook();
    g_close_hook = hook;
  }
  g_out->flush();
  auto& m = units();
  while (!m.empty()) uclose(m.begin()->first, true);
}

void vt_stop(std::string_view message) {
  StageStop stop;
  if (!message.empty()) stop.lines.emplace_back(message);
  throw stop;
}

void vt_stop_lines(std::initializer_list<std::string_view> lines) {
  StageStop stop;
  for (auto l : lines) stop.lines.emplace_back(l);
  throw stop;
}

int end_stopped_run(const StageStop& stop) {
  for (const auto& l : stop.lines) con_write(l);
  const std::string listing = uname(nlist1.IOUNIT);
  uclose_all();
  std::fputs(end_line("fatal error", listing).c_str(), stderr);
  return static_cast<int>(stop.status);
}

std::string end_line(std::string_view reason, std::string_view listing) {
  std::string s = "veltrum: ";
  s += reason;
  if (!listing.empty()) {
    s += ", see ";
    s += listing;
  }
  return s + "\n";
}

}  // namespace vt
