#include "core/units.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/interrupt.h"
#include "core/parallel.h"

namespace vt {
namespace {

struct Unit {
  FILE* f = nullptr;
  std::string name;
  bool scratch = false;
  bool writes = false;       // opened for writing (checked when it is closed)
  bool result = false;       // a regular file written from its start: removed by an interruption while open
  bool created = false;      // the listing: made by this run (no file had its name)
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
  // The name failures are noted and named under, when it is not the file's
  // own (a scratch file that takes the name of a result file later).
  std::string shown;
};

// The name a failure of the unit's file is told by.
const std::string& shown_name(const Unit& u) { return u.shown.empty() ? u.name : u.shown; }

// Every named file the run has opened for reading, in the order of first opening.
std::vector<std::string>& read_files() {
  static std::vector<std::string> v;
  return v;
}

void (*g_close_hook)() = nullptr;

// The test seam of ufail_writes: the file name and the byte count.
std::string g_fail_name;
long long g_fail_after = -1;
void (*g_on_create)() = nullptr;

// The first file of the run that could not be written whole.
struct Failure {
  std::string name;
  int err = 0;
  bool scratch = false;
};
Failure g_failure;
std::mutex g_failure_lock;  // a write left running behind the caller notes its failure too
std::vector<std::string> g_failed_names;

// Descriptors that hold the lock on an earlier listing while the run replaces it.
std::vector<int>& lock_fds() {
  static std::vector<int> v;
  return v;
}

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
// The folder and the errno of the last scratch file that could not be made.
std::string g_scratch_folder;
int g_scratch_err = 0;

FILE* scratch_file(std::string& name) {
  name.clear();
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
  std::string tmpl = folder + "/veltrum-scratch-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    g_scratch_err = errno != 0 ? errno : EIO;
    g_scratch_folder = folder;
    return nullptr;
  }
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

// The unit the output listing is written on.
int g_listing = LISTING_UNIT;

// The interruption handler writes no more to a listing about to be closed
// (before its close), nor removes a scratch file that is gone (after it).
void untrack_listing(int unit) {
  if (unit != g_listing_unit) return;
  interrupt_track_listing(-1, {});
  g_listing_unit = 0;
}
void untrack_scratch(const Unit& u) {
  if (u.scratch) interrupt_untrack_scratch(u.name);
  if (u.result) interrupt_untrack_result(u.name);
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

void note_failure(const std::string& name, int err, bool scratch) {
  if (err == 0) return;
  std::lock_guard<std::mutex> hold(g_failure_lock);
  if (g_failure.err == 0) g_failure = {name, err, scratch};
  if (std::find(g_failed_names.begin(), g_failed_names.end(), name) == g_failed_names.end())
    g_failed_names.push_back(name);
}

// Hands n bytes to the file of the unit and notes the first failure. After a
// failure nothing more is written: the file is incomplete whatever follows.
void put(Unit& u, const void* p, std::size_t n) {
  if (u.write_error != 0 || n == 0) return;
  if (u.fail_after >= 0 && u.written + static_cast<long long>(n) > u.fail_after) {
    u.write_error = ENOSPC;
  } else {
    errno = 0;
    if (std::fwrite(p, 1, n, u.f) != n || std::ferror(u.f) != 0) u.write_error = errno != 0 ? errno : EIO;
    u.written += static_cast<long long>(n);
  }
  if (u.write_error != 0 && !u.held) note_failure(shown_name(u), u.write_error, u.scratch);
}

// Writes out what is buffered for a unit opened for writing; a failure is the
// unit's write error. Returns that error (0: the file holds every byte so far).
int flush_checked(Unit& u) {
  if (!u.writes || u.held) return u.write_error;
  errno = 0;
  // A stream whose buffer could not be written drops it and keeps only its
  // error flag: the flush then succeeds, so the flag is read as well.
  if ((std::fflush(u.f) != 0 || std::ferror(u.f) != 0) && u.write_error == 0) u.write_error = errno != 0 ? errno : EIO;
  if (u.write_error != 0) note_failure(shown_name(u), u.write_error, u.scratch);
  return u.write_error;
}

// A scratch file read back after a write that failed: the run cannot go on.
void stop_on_failed_scratch(Unit& u);

// A result file removed because it could not be written whole, named in the
// listing (while the listing is open and is not that file).
void name_removed(const std::string& name, int err, int unit) {
  const int listing = g_listing_unit != 0 ? g_listing_unit : listing_unit();
  if (listing == unit) return;
  auto it = units().find(listing);
  if (it == units().end() || it->second.f == nullptr) return;
  const std::string line = " *** ERROR *** THE FILE " + name + " COULD NOT BE WRITTEN (" + std::strerror(err) +
                           "); IT IS REMOVED.";
  put(it->second, line.data(), line.size());
  put(it->second, "\n", 1);
}

// A regular file, or a name that does not exist (devices and the like are never removed).
bool removable(const std::string& name) {
  struct stat st {};
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int listing_unit() { return g_listing; }
void set_listing_unit(int unit) { g_listing = unit; }

int uopen(int unit, std::string_view name_in, OpenStatus st, Access acc) {
  if (uopened(unit)) uclose(unit, true);
  std::string name(name_in);
  FILE* f = nullptr;
  bool scratch = false;
  // A scratch or result file is made (or cut to nothing) and told to the
  // interruption handler as one step, so that no signal between the two leaves
  // it behind, empty or cut.
  std::optional<InterruptsHeld> held_back;
  if (st != OpenStatus::Old) held_back.emplace();
  errno = 0;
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
      if (f != nullptr && g_on_create != nullptr) g_on_create();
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
  if (f == nullptr) {
    // A result file that cannot be made (a folder that does not exist, no
    // permission) is a file of the run not written: the run's end reports it.
    if (st != OpenStatus::Old) note_failure(name, errno != 0 ? errno : EIO, false);
    return 1;
  }
  // A folder opens for reading on some systems but holds no lines: it is no file.
  struct stat fs {};
  if (st == OpenStatus::Old && fstat(fileno(f), &fs) == 0 && S_ISDIR(fs.st_mode)) {
    std::fclose(f);
    return 1;
  }
  if (st == OpenStatus::Old) {
    auto& r = read_files();
    if (std::find(r.begin(), r.end(), name) == r.end()) r.push_back(name);
  }
  Unit u;
  u.f = f;
  u.name = name;
  u.scratch = scratch;
  u.writes = st != OpenStatus::Old;
  u.acc = acc;
  if (!g_fail_name.empty() && name == g_fail_name) u.fail_after = g_fail_after;
  if (st == OpenStatus::New || st == OpenStatus::Unknown)
    u.result = fstat(fileno(f), &fs) == 0 && S_ISREG(fs.st_mode);
  units()[unit] = u;
  if (scratch) interrupt_track_scratch(name);
  if (u.result) interrupt_track_result(name);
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
  u.writes = true;
  if (!g_fail_name.empty() && u.name == g_fail_name) u.fail_after = g_fail_after;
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
  // A signal waits until the new file has the name and the handler knows it
  // (or until the attempt is undone): the listing is then whole either way.
  const InterruptsHeld held_back;
  std::fflush(u->f);
  const std::string name = u->name;
  // An existing regular file is replaced by renaming a complete new file over
  // it; anything else (a device, a name that is gone) is written in place.
  struct stat old {};
  const bool replace = stat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string temp, target = name;
  FILE* f = nullptr;
  int err = 0;
  // A symbolic link stays: the file it leads to is the one replaced.
  struct stat link {};
  if (replace && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(name, ec);
    if (!ec) target = real.string();
  }
  if (replace) {
    temp = target + ".veltrum-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd >= 0) {
      interrupt_track_scratch(temp);  // an interruption now removes it and leaves the earlier file
      if (fchmod(fd, old.st_mode & 07777) != 0) {
        // the new file keeps the default permissions
      }
      f = fdopen(fd, "w+b");
      if (f == nullptr) close(fd);
    }
  } else {
    f = std::fopen(name.c_str(), "w+b");
  }
  if (f == nullptr) err = errno != 0 ? errno : EIO;
  if (err == 0 && u->bufsize > 0 && std::fwrite(u->buf, 1, u->bufsize, f) != u->bufsize)
    err = errno != 0 ? errno : EIO;
  if (err == 0 && std::fflush(f) != 0) err = errno != 0 ? errno : EIO;
  if (err == 0) err = u->write_error;
  if (replace && f != nullptr) {
    // The new file carries the run's lock from the moment it has the name.
    if (err == 0 && flock(fileno(f), LOCK_EX | LOCK_NB) != 0) {
      // a file system without locks: the file is replaced all the same
    }
    if (err == 0 && std::rename(temp.c_str(), target.c_str()) != 0) err = errno != 0 ? errno : EIO;
    if (err != 0) std::remove(temp.c_str());
    interrupt_untrack_scratch(temp);
  }
  free_held(*u);
  if (err != 0) {
    if (f != nullptr) std::fclose(f);
    note_failure(name, err, false);
    units().erase(unit);
    return err;
  }
  u->f = f;
  if (unit == g_listing_unit) {
    // The listing goes on a line at a time on its file, where an interruption
    // adds its line.
    std::setvbuf(u->f, nullptr, _IOLBF, BUFSIZ);
    interrupt_track_listing(fileno(u->f), u->name);
  }
  return 0;
}

int uopen_listing(int unit, std::string_view name_in) {
  const std::string name(name_in);
  if (name.empty()) return ENOENT;
  if (uopened(unit)) uclose(unit, true);
  // A few rounds, for a file that another run makes or renames meanwhile.
  for (int round = 0; round < 8; ++round) {
    // A symbolic link to a file not there yet is followed: the file is made where it leads.
    struct stat link {};
    const bool dangling = lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && access(name.c_str(), F_OK) != 0;
    // A new listing is made and told to the interruption handler as one step:
    // a signal at its creation finds it known and adds its line, instead of
    // leaving an empty file that no line names.
    std::optional<InterruptsHeld> held_back;
    held_back.emplace();
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | (dangling ? 0 : O_EXCL) | O_CLOEXEC, 0666);
    if (fd >= 0 && g_on_create != nullptr) g_on_create();
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);  // another run opened it the moment it was made, and holds it
        return EBUSY;
      }
      FILE* f = fdopen(fd, "w+b");
      if (f == nullptr) {
        const int err = errno;
        close(fd);
        return err;
      }
      Unit u;
      u.f = f;
      u.name = name;
      u.writes = true;
      u.created = !dangling;
      if (!g_fail_name.empty() && name == g_fail_name) u.fail_after = g_fail_after;
      units()[unit] = u;
      unote_listing(unit);
      return 0;
    }
    const int open_err = errno;
    held_back.reset();
    errno = open_err;
    if (errno != EEXIST) return errno;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    struct stat held {}, now {};
    if (fstat(fd, &held) != 0 || S_ISDIR(held.st_mode)) {
      const int err = S_ISDIR(held.st_mode) ? EISDIR : errno;
      close(fd);
      return err;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd);
      return EBUSY;
    }
    // The lock counts only while the name still leads to the file locked.
    if (stat(name.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
      close(fd);
      continue;
    }
    lock_fds().push_back(fd);
    return uopen_held(unit, name) == 0 ? 0 : EIO;
  }
  return EBUSY;
}

void udiscard(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  if (u->held) free_held(*u);
  else std::fclose(u->f);
  if (u->result) interrupt_untrack_result(u->name);
  units().erase(unit);
}

std::vector<std::string> uread_files() { return read_files(); }

void uforget_read_files() { read_files().clear(); }

void uset_close_hook(void (*hook)()) { g_close_hook = hook; }

bool uopened(int unit) { return find(unit) != nullptr; }

void umark_temporary(int unit, bool temporary) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  // A side file is either scratch or kept on purpose: never removed as a result.
  if (u->result) interrupt_untrack_result(u->name);
  u->result = false;
  if (u->scratch == temporary) return;
  if (temporary) {
    u->scratch = true;
    interrupt_track_scratch(u->name);
  } else {
    interrupt_untrack_scratch(u->name);
    u->scratch = false;
  }
}

namespace {
std::vector<std::string>& partial_names() {
  static std::vector<std::string> v;
  return v;
}
}  // namespace

void upartial(const std::string& name, bool partial) {
  auto& v = partial_names();
  const auto it = std::find(v.begin(), v.end(), name);
  if (partial && it == v.end()) {
    v.push_back(name);
    interrupt_track_result(name);
  } else if (!partial && it != v.end()) {
    v.erase(it);
    interrupt_untrack_result(name);
  }
}

void unote_listing(int unit) {
  Unit* u = find(unit);
  if (u == nullptr || (unit == g_listing_unit && !u->held)) return;  // noted when it was made
  std::setvbuf(u->f, nullptr, _IOLBF, BUFSIZ);
  if (u->result) interrupt_untrack_result(u->name);  // the listing keeps its lines
  u->result = false;
  interrupt_track_listing(fileno(u->f), u->name);
  g_listing_unit = unit;
}

void uclose(int unit, bool keep) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  if (u->held && keep) ucommit(unit);
  u = find(unit);
  if (u == nullptr) return;
  const bool listing = unit == g_listing_unit || unit == listing_unit();
  untrack_listing(unit);
  if (u->held) {
    udiscard(unit);
    return;
  }
  const bool checked = keep && u->writes && !u->scratch;
  if (checked) flush_checked(*u);
  errno = 0;
  if (std::fclose(u->f) != 0 && checked && u->write_error == 0) {
    u->write_error = errno != 0 ? errno : EIO;
    note_failure(shown_name(*u), u->write_error, false);
  }
  // A file not written whole is removed, except the listing, which keeps what
  // it could take; the listing names it.
  const bool failed = checked && u->write_error != 0 && !listing;
  if ((!keep || u->scratch || failed) && removable(u->name)) {
    std::remove(u->name.c_str());
    if (failed) name_removed(shown_name(*u), u->write_error, unit);
  }
  // A listing this run made that could take no line at all (a full disk) is
  // not left behind as an empty file.
  struct stat ls {};
  if (listing && checked && u->write_error != 0 && u->created && stat(u->name.c_str(), &ls) == 0 &&
      S_ISREG(ls.st_mode) && ls.st_size == 0)
    std::remove(u->name.c_str());
  untrack_scratch(*u);
  units().erase(unit);
}

int uclose_checked(int unit) {
  Unit* u = find(unit);
  if (u == nullptr) return EBADF;
  int err = u->write_error;
  // Buffered bytes reach the disk only here: a full disk shows at the flush or the close.
  errno = 0;
  if ((std::fflush(u->f) != 0 || std::ferror(u->f) != 0) && err == 0) err = errno != 0 ? errno : EIO;
  errno = 0;
  untrack_listing(unit);
  if (std::fclose(u->f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0 && !u->scratch) note_failure(shown_name(*u), err, false);
  if ((err != 0 || u->scratch) && removable(u->name)) std::remove(u->name.c_str());
  untrack_scratch(*u);
  units().erase(unit);
  return err;
}

int uwrite_error(int unit) {
  Unit* u = find(unit);
  return u ? u->write_error : 0;
}

int ufailed_output(std::string* name) {
  if (name != nullptr) *name = g_failure.name;
  return g_failure.err;
}

std::string ufailure_text() {
  const Failure& f = g_failure;
  if (f.err == 0) return {};
  const std::string cause = std::string("(") + std::strerror(f.err) + ")";
  if (!f.scratch) return "cannot write " + f.name + " " + cause;
  const auto slash = f.name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : f.name.substr(0, slash == 0 ? 1 : slash);
  return "cannot write the scratch file " + f.name + " in TMPDIR " + folder + " " + cause;
}

std::string uscratch_open_failure() {
  if (g_scratch_err == 0) return "cannot make a scratch file";
  return "cannot make a scratch file in TMPDIR " + g_scratch_folder + " (" + std::strerror(g_scratch_err) + ")";
}

bool ufailed_file(std::string_view name) {
  std::lock_guard<std::mutex> hold(g_failure_lock);
  return std::find(g_failed_names.begin(), g_failed_names.end(), name) != g_failed_names.end();
}

void unote_failure(const std::string& name, int err) { note_failure(name, err, false); }

void uforget_failure() {
  std::lock_guard<std::mutex> hold(g_failure_lock);
  g_failure = {};
  g_failed_names.clear();
}

void uflush_written() {
  settle();
  for (auto& [n, u] : units())
    if (u.f != nullptr && !u.scratch) flush_checked(u);
}

void uon_create(void (*hook)()) { g_on_create = hook; }

void ufail_writes(std::string_view name, long long after_bytes) {
  g_fail_name = std::string(name);
  g_fail_after = name.empty() ? -1 : after_bytes;
}

namespace {
void stop_on_failed_scratch(Unit& u) {
  if (!u.scratch || flush_checked(u) == 0) return;
  const std::string text = ufailure_text();
  if (Unit* l = find(g_listing_unit); l != nullptr && l != &u) {
    put(*l, "\n *** ERROR *** ", 16);
    put(*l, text.data(), text.size());
    put(*l, "\n", 1);
  }
  vt_stop_because(text, "Fatal error: " + text);
}
}  // namespace

void urewind(int unit) {
  if (uheld(unit)) ucommit(unit);
  if (Unit* u = find(unit)) {
    stop_on_failed_scratch(*u);
    std::fflush(u->f);
    std::rewind(u->f);
  }
}

void uflush(int unit) {
  if (unit == CONSOLE_OUT) {
    g_out->flush();
    return;
  }
  if (Unit* u = find(unit)) {
    if (u->writes && !u->held) flush_checked(*u);
    else std::fflush(u->f);
  }
}

void ushow_as(int unit, std::string_view name) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  u->shown = std::string(name);
  if (!g_fail_name.empty() && u->shown == g_fail_name) u->fail_after = g_fail_after;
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

namespace {
// The last line of the console or the listing that reports an error: the
// cause a fatal stop without a reason of its own names on standard error.
std::string& last_error_line() {
  static std::string line;
  return line;
}

// Only an error line just before the stop counts (blank lines between them
// aside): any other line forgets it.
void note_error_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  for (const char* mark : {"ERROR ", "ERROR*", "ERROR:", "error", "Error", "STOPPED", "ABORT", "Abort", "abort"})
    if (line.find(mark) != std::string_view::npos) {
      last_error_line() = std::string(line.substr(0, 300));
      return;
    }
  last_error_line().clear();
}

// A message line as a cause: its "*** ERROR ***" or "Fatal error:" mark, the
// run of blanks and a closing "PROGRAM STOPPED." left out.
std::string cause_of(std::string_view line) {
  std::string s(line);
  for (const char* mark : {"Fatal error:", "*** ERROR ***", "***ERROR***", "*** ERROR   ***", "*** FATAL ERROR ***"}) {
    const auto at = s.find(mark);
    if (at != std::string::npos) s.erase(0, at + std::strlen(mark));
  }
  for (const char* tail : {"PROGRAM STOPPED.", "PROGRAM STOPPED", "- ABORT!", "-- ABORT!", "- Abort!", "-- abort!"}) {
    const auto at = s.rfind(tail);
    if (at != std::string::npos && at + std::strlen(tail) == s.size()) s.erase(at);
  }
  std::string out;
  for (const char c : s) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (static_cast<unsigned char>(c) >= 32) {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}
}  // namespace

void uwrite(int unit, std::string_view line) {
  if (unit == CONSOLE_OUT) {
    con_write(line);
    return;
  }
  Unit* u = find(unit);
  if (u == nullptr) return;
  put(*u, line.data(), line.size());
  put(*u, "\n", 1);
  if (unit == listing_unit()) note_error_line(line);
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
    // A line ends at LF, CR LF or a CR alone (files made on old Macintosh
    // systems end their lines with CR only).
    if (ch == '\r') {
      const int next = std::fgetc(u->f);
      if (next != '\n' && next != EOF) std::ungetc(next, u->f);
      break;
    }
    if (length == limit) {
      std::ungetc(ch, u->f);
      ended = false;
      break;
    }
    ++length;
    if (line.size() < keep) line.push_back(static_cast<char>(ch));
  }
  if (!any) return std::ferror(u->f) ? 5 : -1;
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
    // Made with the ending signals held, the thread never takes one (the
    // handler runs on the thread that owns the files).
    const InterruptsHeld held;
    b.thread = std::thread([u, data, bytes] {
      interrupt_block_here();
      put(*u, data, bytes);
      flush_checked(*u);
    });
  } catch (const std::exception&) {  // no thread to spare (a memory limit): write here
    put(*u, data, bytes);
    flush_checked(*u);
    b.keep.reset();
    b.u = nullptr;
    return;
  }
  b.unit.store(unit);
}

bool useek(int unit, long long pos) {
  Unit* u = find(unit);
  if (u != nullptr) stop_on_failed_scratch(*u);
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

namespace {
thread_local std::vector<std::string>* t_console_hold = nullptr;
}  // namespace

console_hold::console_hold(std::vector<std::string>& lines) : outer_(t_console_hold) { t_console_hold = &lines; }
console_hold::~console_hold() { t_console_hold = outer_; }

void con_write(std::string_view line) {
  if (t_console_hold != nullptr) {
    t_console_hold->emplace_back(line);
    return;
  }
  *g_out << line << '\n';
  g_out->flush();
  note_error_line(line);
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

namespace {
// The hook settles the held files (writes or refuses them) before they are
// closed. The files are being closed already: a stop of the hook's own writes
// its lines to the console and leaves its reason in *reason.
void run_close_hook(std::string* reason) {
  if (g_close_hook == nullptr) return;
  void (*hook)() = g_close_hook;
  g_close_hook = nullptr;
  try {
    hook();
  } catch (const StageStop& stop) {
    for (const auto& l : stop.lines) con_write(l);
    if (reason != nullptr) *reason = stop.reason;
  }
  g_close_hook = hook;
}
}  // namespace

void uclose_all() {
  settle();
  run_close_hook(nullptr);
  g_out->flush();
  // The listing last, so that it can name the files removed before it.
  auto& m = units();
  const int listing = g_listing_unit != 0 ? g_listing_unit : listing_unit();
  while (!m.empty()) {
    auto next = m.begin();
    if (next->first == listing && m.size() > 1) ++next;
    uclose(next->first, true);
  }
  // The lock on an earlier listing goes with the last file of the run.
  for (const int fd : lock_fds()) close(fd);
  lock_fds().clear();
}

void vt_stop(std::string_view message) {
  StageStop stop;
  if (!message.empty()) stop.lines.emplace_back(message);
  throw stop;
}

void vt_stop_because(std::string_view reason, std::string_view message) {
  StageStop stop;
  if (!message.empty()) stop.lines.emplace_back(message);
  stop.reason = std::string(reason);
  throw stop;
}

void vt_stop_lines(std::initializer_list<std::string_view> lines) {
  StageStop stop;
  for (auto l : lines) stop.lines.emplace_back(l);
  throw stop;
}

int end_stopped_run(const StageStop& stop) {
  for (const auto& l : stop.lines) con_write(l);
  // A listing still held takes its name now or is dropped (the file of its
  // name kept); the line below says which.
  settle();
  std::string held_fate;
  run_close_hook(&held_fate);
  // The first file that could not be written, when the stop came from another
  // one: the console and the listing name it as the standard-error line does.
  // (A stop whose reason begins with that file's line has named it already.)
  if (const std::string first = ufailure_text(); !first.empty() && stop.reason.rfind(first, 0) != 0) {
    con_write(" Fatal error: " + first);
    if (Unit* l = find(listing_unit()); l != nullptr && !ufailed_file(l->name)) {
      const std::string line = " *** ERROR *** " + first + ".";
      put(*l, line.data(), line.size());
      put(*l, "\n", 1);
    }
  }
  // Files that are whole only once the run has written them to their end (the
  // replication files and report) are cut by the stop: each is removed and named.
  for (const std::string& name : partial_names()) {
    for (auto it = units().begin(); it != units().end(); ++it)
      if (it->second.name == name && it->second.f != nullptr && !it->second.held) {
        std::fclose(it->second.f);
        untrack_scratch(it->second);
        units().erase(it);
        break;
      }
    if (removable(name) && std::remove(name.c_str()) == 0) {
      if (Unit* l = find(listing_unit()); l != nullptr && l->name != name) {
        const std::string line = " *** ERROR *** THE FILE " + name + " IS INCOMPLETE (THE RUN STOPPED); IT IS REMOVED.";
        put(*l, line.data(), line.size());
        put(*l, "\n", 1);
      }
    }
    interrupt_untrack_result(name);
  }
  partial_names().clear();
  std::string listing = uname(listing_unit());
  uclose_all();
  // The first file that could not be written (a full disk shows there first),
  // else the stop's own reason.
  const std::string failure = ufailure_text();
  std::string why = !failure.empty() && stop.reason.rfind(failure, 0) != 0 ? failure : stop.reason;
  // A stop without a reason of its own names the error it reported: its own
  // first line, else the last error line of the console or the listing.
  for (const auto& l : stop.lines)
    if (why.empty()) why = cause_of(l);
  if (why.empty()) why = cause_of(last_error_line());
  last_error_line().clear();
  // A listing that could not be written whole is named by no "see".
  if (ufailed_file(listing)) listing.clear();
  // The listing's fate names the failed file first when there is one.
  if (!held_fate.empty() && !why.empty() && held_fate.rfind(why, 0) == 0) why = held_fate;
  else if (!held_fate.empty()) why += (why.empty() ? "" : "; ") + held_fate;
  // Every file is closed: a signal now (a standard error whose reader has
  // gone raises SIGPIPE) no longer changes how the run ended.
  interrupt_hold_to_end();
  std::fputs(end_line(why.empty() ? "fatal error" : "fatal error: " + why, listing).c_str(), stderr);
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
