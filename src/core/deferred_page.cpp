#include "core/deferred_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <ostream>

#include "core/interrupt.h"
#include "core/units.h"

namespace vt {
namespace {

struct Page {
  std::string name, scratch, marker;
  bool failed = false;
  bool listed = true;  // a page the contents page links to (not a file written on a unit)
};

std::vector<Page>& pages() {
  static auto* const v = new std::vector<Page>();
  return *v;
}

void remove_scratch(Page& p) {
  if (p.scratch.empty()) return;
  std::remove(p.scratch.c_str());
  interrupt_untrack_scratch(p.scratch);
  p.scratch.clear();
}

// Every end of the process that is not a sound end leaves no scratch page.
void remove_all_at_exit() {
  for (Page& p : pages()) remove_scratch(p);
}

Page* find_page(const std::string& name) {
  for (Page& p : pages())
    if (p.name == name) return &p;
  return nullptr;
}

// The file a page's name leads to: a symbolic link is followed, so that the
// page replaces the file it leads to and the link stays.
std::string target_of(const std::string& name) {
  struct stat link {};
  if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  return ec ? name : real.string();
}

// Makes the scratch file beside the page: in the same folder, so that taking
// the name is one rename.
int make_scratch(Page& p) {
  std::string tmpl = target_of(p.name) + ".part-XXXXXX";
  const InterruptsHeld held;  // made and told to the handler as one step
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno != 0 ? errno : EIO;
  // The page gets the permissions of any file the run makes, not mkstemp's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    // the page keeps mkstemp's permissions
  }
  ::close(fd);
  p.scratch = tmpl;
  interrupt_track_scratch(p.scratch);
  return 0;
}

}  // namespace

void defer_page(const std::string& name, std::string_view marker) {
  static const bool registered = std::atexit(remove_all_at_exit) == 0;
  (void)registered;
  if (find_page(name) == nullptr) pages().push_back({name, {}, std::string(marker)});
}

int deferred_write(const std::string& name, std::string_view marker, std::string_view text, bool append) {
  return deferred_stream(name, marker, append,
                         [&](std::ostream& os) { os.write(text.data(), static_cast<std::streamsize>(text.size())); });
}

int deferred_stream(const std::string& name, std::string_view marker, bool append,
                    const std::function<void(std::ostream&)>& write) {
  defer_page(name, marker);
  Page* p = find_page(name);
  if (p->failed) return EIO;
  int err = p->scratch.empty() ? make_scratch(*p) : 0;
  if (err == 0) {
    errno = 0;
    std::ofstream f(p->scratch, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!f) {
      err = errno != 0 ? errno : EIO;
    } else {
      write(f);
      f.flush();
      // The first failed write's errno (a full disk, a file size limit) is the cause.
      if (!f) err = errno != 0 ? errno : EIO;
      f.close();
      if (f.fail() && err == 0) err = errno != 0 ? errno : EIO;
    }
  }
  if (err != 0) {
    p->failed = true;
    remove_scratch(*p);
    unote_failure(name, err);
  }
  return err;
}

int deferred_open(int unit, const std::string& name, std::string_view marker, Access acc) {
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = 0;
    return uopen(unit, name, OpenStatus::Unknown, acc) == 0 ? 0 : (errno != 0 ? errno : EIO);
  }
  defer_page(name, marker);
  Page* p = find_page(name);
  p->failed = false;
  p->listed = false;
  remove_scratch(*p);
  errno = 0;
  int err = make_scratch(*p);
  if (err == 0 && uopen(unit, p->scratch, OpenStatus::Unknown, acc) != 0) err = errno != 0 ? errno : EIO;
  if (err != 0) {
    p->failed = true;
    remove_scratch(*p);
    unote_failure(name, err);
    return err;
  }
  // The scratch file is the page's (removed by an interruption as a scratch
  // file, the earlier file of the name left as it was), not a result file of
  // its own name.
  umark_temporary(unit, false);
  ushow_as(unit, name);
  return 0;
}

int deferred_take(const std::string& name) {
  auto& v = pages();
  const auto it = std::find_if(v.begin(), v.end(), [&](const Page& p) { return p.name == name; });
  if (it == v.end()) return 0;
  int err = 0;
  if (!it->failed && !it->scratch.empty() && !ufailed_file(name)) {
    const InterruptsHeld held;
    errno = 0;
    if (std::rename(it->scratch.c_str(), target_of(name).c_str()) == 0) {
      interrupt_untrack_scratch(it->scratch);
      it->scratch.clear();
    } else {
      err = errno != 0 ? errno : EIO;
      unote_failure(name, err);
    }
  }
  remove_scratch(*it);
  v.erase(it);
  return err;
}

bool deferred_page(const std::string& name) { return find_page(name) != nullptr; }

bool page_name_free(const std::string& name, std::string_view marker) {
  // A folder, a device or a link to one is nothing this program wrote.
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return errno == ENOENT;
  char head[4096];
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == 0 || std::string_view(head, got).find(marker) != std::string_view::npos;
}

std::vector<std::string> deferred_pages_to_take() {
  std::vector<std::string> v;
  for (const Page& p : pages())
    if (p.listed && !p.failed && !p.scratch.empty() && !ufailed_file(p.name) && page_name_free(p.name, p.marker))
      v.push_back(p.name);
  return v;
}

void note_kept_pages(const LineWriter& out) {
  for (const Page& p : pages())
    if (!p.failed && !p.scratch.empty() && !page_name_free(p.name, p.marker))
      emit(out, "(A)", " *** NOTE *** " + p.name +
                           " IS NOT A PAGE OF veltrum: IT IS KEPT, AND THIS RUN'S PAGE OF THAT NAME IS NOT WRITTEN.");
}

void settle_deferred_pages(bool sound) {
  for (Page& p : pages()) {
    if (p.scratch.empty()) continue;
    // A page written on a unit whose write failed is gone: its scratch file
    // was removed when the unit was closed.
    if (sound && !p.failed && !ufailed_file(p.name) && page_name_free(p.name, p.marker)) {
      const InterruptsHeld held;
      errno = 0;
      if (std::rename(p.scratch.c_str(), target_of(p.name).c_str()) == 0) {
        interrupt_untrack_scratch(p.scratch);
        p.scratch.clear();
      } else {
        unote_failure(p.name, errno != 0 ? errno : EIO);
      }
    }
    remove_scratch(p);
  }
  pages().clear();
}

void forget_deferred_pages() {
  remove_all_at_exit();
  pages().clear();
}

}  // namespace vt
