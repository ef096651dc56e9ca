#include "core/output_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/deferred_page.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

namespace {

// The model file's folder joined to a relative name (data files may be named
// relative to it).
std::string beside_model(const std::string& name) {
  if (name.empty() || name[0] == '/') return {};
  const std::string folder = testfl.CRTFIL.trim();
  return folder.empty() ? std::string() : folder + name;
}

// Whether two names lead to the same file: the same device and inode when both
// exist (any spelling, symbolic or hard link), else the same normalised path.
bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {}, sb {};
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  std::error_code e1, e2;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, e1), e1);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, e2), e2);
  return !e1 && !e2 && ca == cb;
}

// Every input of the run known so far: the model file, the data files named,
// the stylesheet template and every file opened for reading.
std::vector<std::string> run_inputs() {
  std::vector<std::string> in{testfl.INFILE.trim(), "xsl.tpl"};
  for (int g = 1; g <= 100; ++g) {
    if (cspe.DATFIL(g).is_blank()) continue;
    const std::string d = cspe.DATFIL(g).trim();
    in.push_back(d);
    in.push_back(beside_model(d));
  }
  // Files named to be read later in the run: the equating forms and the item
  // parameter file, as named, beside the listing and beside the model file.
  for (const std::string& f : {cspe.EQFRMX.trim(), cspe.EQFRMY.trim(), cspe.PARFIL.trim()}) {
    if (f.empty()) continue;
    in.push_back(f);
    if (f[0] != '/') in.push_back(ufolder(listing_unit()) + f);
    in.push_back(beside_model(f));
  }
  for (auto& r : uread_files()) in.push_back(std::move(r));
  return in;
}

struct claim {
  std::string path, writer;
};
std::vector<claim>& claims() {
  static std::vector<claim> v;
  return v;
}

int g_listing_unit = 0;
// release_listing has run: the model file is read and the run's inputs are known.
bool g_inputs_known = false;

std::vector<std::string>& planned() {
  static std::vector<std::string> v;
  return v;
}

// Between begin_replicated_outputs and end_replicated_outputs: the outputs
// claimed meanwhile.
bool g_replicating = false;
std::vector<std::string>& replicated() {
  static std::vector<std::string> v;
  return v;
}

// An existing file the listing may replace: an empty file, or a listing of
// this program (its first line is the program's heading).
bool replaceable_listing(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return true;
  char head[128] = {};
  const std::size_t got = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  if (got == 0) return true;
  const std::string_view first(head, got);
  return first.substr(0, first.find('\n')).rfind(LISTING_HEADING, 0) == 0;
}

// The listing's name is an input of the run: the program stops, the file untouched.
void stop_on_input_listing(int unit, const std::string& name) {
  for (const auto& in : run_inputs())
    if (same_file(name, in)) {
      udiscard(unit);
      vt_stop("Fatal error: the output file is an input of the run (" + in + "); nothing is written to it ");
    }
}

void commit_listing(int unit, const std::string& name) {
  if (const int err = ucommit(unit); err != 0) {
    const std::string why = "cannot write " + name + " (" + std::strerror(err) + ")";
    vt_stop_because(why, "Fatal error: " + why);
  }
}

void refuse(const std::string& path, const char* why, const std::string& other) {
  lst("(' *** WARNING *** ',A,A)", path, why);
  lst("(17X,A,A,A)", "(THE SAME FILE AS ", other, ")");
}

}  // namespace

bool output_allowed(const std::string& path, std::string_view writer) {
  const std::string listing = uname(listing_unit());
  if (same_file(path, listing)) {
    refuse(path, " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN", listing);
    return false;
  }
  for (const auto& in : run_inputs())
    if (same_file(path, in)) {
      refuse(path, " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN", in);
      return false;
    }
  for (const auto& c : claims())
    if (c.writer != writer && same_file(path, c.path)) {
      refuse(path, " IS ANOTHER OUTPUT OF THIS RUN; NOT WRITTEN", c.path);
      return false;
    }
  claims().push_back({path, std::string(writer)});
  // A page that takes its name only at a sound end is never the file of that
  // name while the run goes on: an earlier file of the name stays as it was.
  if (g_replicating && !deferred_page(path) &&
      std::find(replicated().begin(), replicated().end(), path) == replicated().end()) {
    replicated().push_back(path);
    upartial(path, true);
  }
  return true;
}

void plan_outputs(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!n.empty() && std::find(planned().begin(), planned().end(), n) == planned().end()) planned().push_back(n);
  const int unit = listing_unit();
  const std::string listing = uname(unit);
  for (const std::string& n : planned()) {
    if (!same_file(n, listing)) continue;
    // Nothing stays under that name: a listing held in memory leaves the
    // earlier file as it was; the file of a listing this run made is removed
    // (where a link leads, the link itself left as it was).
    if (unit == g_listing_unit) g_listing_unit = 0;
    if (uheld(unit)) {
      uclose(unit, false);
    } else {
      std::error_code ec;
      const auto made = std::filesystem::canonical(listing, ec);
      uclose(unit, true);
      if (!ec) std::filesystem::remove(made, ec);
    }
    vt_stop_because("OUT= is the name of an output of the run (" + n + ")",
                    "Fatal error: the output file is the name of an output of the run (" + n +
                        "); nothing is written to it ");
  }
}

const std::vector<std::string>& planned_outputs() { return planned(); }

void begin_replicated_outputs() { g_replicating = true; }

void end_replicated_outputs() {
  g_replicating = false;
  for (const std::string& name : replicated()) upartial(name, false);
  replicated().clear();
}


void hold_listing(int unit) {
  g_listing_unit = unit;
  g_inputs_known = false;
  uset_close_hook([] { settle_listing(1); });
}

void release_listing() {
  const int unit = g_listing_unit;
  g_inputs_known = true;
  if (unit == 0 || !uheld(unit)) return;
  const std::string name = uname(unit);
  stop_on_input_listing(unit, name);
  // A file that is no listing of this program takes the listing only at the
  // end of a sound run (settle_listing): the run may still end on errors.
  if (!replaceable_listing(name)) return;
  g_listing_unit = 0;
  commit_listing(unit, name);
}

void settle_listing(int ending) {
  const int unit = g_listing_unit;
  if (unit == 0 || !uheld(unit)) return;
  g_listing_unit = 0;
  const std::string name = uname(unit);
  stop_on_input_listing(unit, name);
  // A model file with errors may not have told which files are inputs (a DATA
  // statement whose quote is not closed names no data file), and a user who
  // swapped IN= and OUT= learns it only from the errors: an existing file that
  // is not a listing of this program is kept unless the run did its analysis.
  if (ending != 0 && !replaceable_listing(name)) {
    udiscard(unit);
    // A fatal stop names its own reason first: the listing's fate follows it.
    // A run that did its analysis but could not write one of its files names
    // that file first, as every such end does.
    const std::string failed = ending == 1 ? ufailure_text() : std::string();
    const std::string run = ending == 2   ? (g_inputs_known ? "the run ended on input errors and " : "the model file has errors and ")
                            : ending == 3 ? "the run ended on a memory shortfall and "
                            : !failed.empty() ? failed + "; "
                                              : "";
    const std::string why = run + "the output file " + name +
                            " is not a listing of veltrum; it is kept and no listing is written";
    vt_stop_because(why, "Fatal error: " + why);
  }
  commit_listing(unit, name);
}

void reset_run_files() {
  claims().clear();
  planned().clear();
  g_replicating = false;
  replicated().clear();
  uforget_read_files();
  uforget_failure();
}

}  // namespace vt
