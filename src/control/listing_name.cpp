#include "control/listing_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "bayes/mcmc_matrix.h"
#include "reports/xml_result.h"
#include "scoring/theta_files.h"

namespace vt {
namespace {

// The model file is read up to this many bytes: a model file is a few pages,
// and a huge or binary file named as one is not read whole here.
constexpr std::size_t MODEL_BYTES = 4u << 20;
constexpr std::size_t NAME_CHARS = 4096;

std::string folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string base_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool existing(const std::string& name, struct stat& st) { return !name.empty() && stat(name.c_str(), &st) == 0; }

// The entries of the folders looked in, each folder read once: the model file
// names a file in every statement's value, and most of them name no file.
class FolderEntries {
 public:
  const std::vector<std::string>& of(const std::string& folder) {
    auto it = read_.find(folder);
    if (it != read_.end()) return it->second;
    std::vector<std::string>& names = read_[folder];
    if (DIR* d = opendir(folder.empty() ? "." : folder.c_str())) {
      while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  std::map<std::string, std::vector<std::string>> read_;
};

// An existing file found by the name as written, or by a name that differs from
// it only in the case of its last part (names outside quotes arrive upper-cased
// and are looked up that way when they are read).
std::string found_file(const std::string& name, FolderEntries& folders) {
  struct stat st {};
  if (existing(name, st)) return name;
  const std::string folder = folder_of(name), base = upper(base_of(name));
  std::string found;
  int matches = 0;
  for (const std::string& entry : folders.of(folder))
    if (entry.size() == base.size() && upper(entry) == base) {
      ++matches;
      found = folder + entry;
    }
  return matches == 1 ? found : std::string();
}

// Where a name leads: its absolute path with every symbolic link followed,
// also a link to a file that is not there yet (the listing is made where such
// a link leads), and the folders' links resolved.
std::filesystem::path leads_to(const std::string& name, std::error_code& ec) {
  namespace fs = std::filesystem;
  fs::path p = fs::absolute(name, ec);
  for (int hop = 0; hop < 40 && !ec; ++hop) {
    std::error_code lec;
    if (!fs::is_symlink(fs::symlink_status(p, lec)) || lec) break;
    const fs::path t = fs::read_symlink(p, lec);
    if (lec) break;
    p = t.is_absolute() ? t : p.parent_path() / t;
  }
  if (ec) return {};
  return fs::weakly_canonical(p, ec).lexically_normal();
}

// The same file: the same device and inode when both exist, else the same
// path where each leads (for a name no file has yet, or a link to one).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool ea = existing(a, sa), eb = existing(b, sb);
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  std::error_code e1, e2;
  const auto ca = leads_to(a, e1), cb = leads_to(b, e2);
  return !e1 && !e2 && ca == cb;
}

// Whether OUT= is (or leads to) the file of the given name the run writes
// beside its listing.
bool is_run_output(const std::string& out, const char* fixed) {
  return base_of(out) == fixed || same_file(out, folder_of(out) + fixed);
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// Keys whose values name files: DATA (data file; simulated data), PLOT, FILE
// (the saved parameter file), ROUT, XFORM and YFORM, PFILE (the item parameter
// file), by their first two letters as the parsers read them.
bool file_key(std::string_view key) {
  std::string k;
  for (char c : key)
    if (std::isalpha(static_cast<unsigned char>(c))) k.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (k.size() < 2) return false;
  const std::string two = k.substr(0, 2);
  for (const char* f : {"DA", "PL", "FI", "RO", "XF", "YF", "PF"})
    if (two == f) return true;
  return false;
}

struct Named {
  std::string name;
  bool file_key;  // the value of a statement that names a file
};

// The model file's text, up to MODEL_BYTES.
std::string model_text(const std::string& model) {
  std::string text;
  FILE* f = std::fopen(model.c_str(), "rb");
  if (f == nullptr) return text;
  // Read in pieces, so that a model file of a few pages touches a few pages
  // (a buffer of the whole limit would be paged in for every run).
  char piece[1 << 14];
  while (text.size() < MODEL_BYTES) {
    const std::size_t got = std::fread(piece, 1, std::min(sizeof piece, MODEL_BYTES - text.size()), f);
    text.append(piece, got);
    if (got == 0) break;
  }
  std::fclose(f);
  return text;
}

// The lines of the text (a CR before the line end left out).
std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.emplace_back(text.data() + at, end - at);
    at = end + 1;
  }
  return out;
}

// Every text of the model file that may name a file: quoted texts, and the
// value after each '=' up to ';', ',' or the end of its line.
std::vector<Named> named_texts(const std::string& text) {
  std::vector<Named> out;
  for (const std::string_view line : lines_of(text)) {
    for (std::size_t q = 0; q < line.size(); ++q) {
      const char c = line[q];
      if (c == '\'' || c == '"') {
        const auto close = line.find(c, q + 1);
        const std::size_t stop = close == std::string_view::npos ? line.size() : close;
        out.push_back({std::string(line.substr(q + 1, stop - q - 1)), true});
        if (close == std::string_view::npos) {
          // A quote left open: the statement's value still ends at ';' or ','.
          const auto end = line.find_first_of(";,", q + 1);
          if (end != std::string_view::npos) out.push_back({trimmed(line.substr(q + 1, end - q - 1)), true});
        }
        q = stop;
      } else if (c == '=') {
        std::size_t k = q;
        while (k > 0 && line[k - 1] != ';' && line[k - 1] != ',' && line[k - 1] != ' ') --k;
        const bool key = file_key(line.substr(k, q - k));
        std::size_t v = q + 1;
        while (v < line.size() && line[v] != ';' && line[v] != ',') ++v;
        std::string value = trimmed(line.substr(q + 1, v - q - 1));
        if (!value.empty() && (value[0] == '\'' || value[0] == '"')) continue;  // taken as a quoted text
        out.push_back({value, key});
        // A statement run into the next one on its line: its first word too.
        const auto blank = value.find_first_of(" \t");
        if (blank != std::string::npos) out.push_back({value.substr(0, blank), key});
      }
    }
  }
  return out;
}

// The outputs of the run that depend on what its model file asks for: the
// MCMC files (a statement value beginning MCM, as in ESTIMATION=MCMC) and the
// simulation files (a section header beginning /SIM). A damaged statement is
// read as asking for them, so that a doubtful run keeps the refusal.
struct RunOutputs {
  bool mcmc = false, simulation = false;
};

RunOutputs run_outputs(const std::string& text) {
  RunOutputs r;
  for (const std::string_view line : lines_of(text)) {
    const std::string u = upper(std::string(line));
    const auto first = u.find_first_not_of(" \t");
    if (first != std::string::npos && u[first] == '/') {
      const auto name = u.find_first_not_of(" \t", first + 1);
      if (name != std::string::npos && u.compare(name, 3, "SIM") == 0) r.simulation = true;
    }
    for (std::size_t q = u.find('='); q != std::string::npos; q = u.find('=', q + 1)) {
      const auto v = u.find_first_not_of(" \t'\"", q + 1);
      if (v != std::string::npos && u.compare(v, 3, "MCM") == 0) r.mcmc = true;
    }
  }
  return r;
}

ListingRefusal refuse(const std::string& what, const std::string& file) {
  return {"Fatal error: the output file is " + what + " (" + file + "); nothing is written to it ",
          "OUT= is " + what + " (" + file + ")"};
}

}  // namespace

ListingRefusal listing_refusal(const std::string& model, const std::string& out) {
  if (same_file(model, out)) return refuse("the input model file", model);

  // Files the model file names, as named, beside the model file and beside the
  // listing (where the outputs it names are written).
  struct stat st {};
  const bool out_exists = existing(out, st);
  FolderEntries folders;
  const std::string text = model_text(model);
  for (const Named& n : named_texts(text)) {
    if (n.name.empty() || n.name.size() > NAME_CHARS) continue;
    std::vector<std::string> where{n.name};
    if (n.name[0] != '/') {
      if (!folder_of(model).empty()) where.push_back(folder_of(model) + n.name);
      if (!folder_of(out).empty()) where.push_back(folder_of(out) + n.name);
    }
    for (const std::string& w : where) {
      // An existing listing is compared with every file the model file names;
      // a new one only with the names of files, by their path.
      const std::string file = out_exists ? found_file(w, folders) : (n.file_key ? w : std::string());
      if (!file.empty() && same_file(file, out))
        return refuse("an input of the run or a file its model file names", n.name);
    }
  }

  // The names the program gives the run's own outputs.
  // (The outcome report of a listing x.html is x_report.html: no clash.)
  // Only the names of outputs this run writes are refused (an MML run writes
  // no draws file, so OUT=run.par is free there).
  const RunOutputs writes = run_outputs(text);
  if (writes.mcmc) {
    if (xml_name(out) == out) return refuse("the XML result file's name", out);
    if (draws_name(out) == out) return refuse("the MCMC draws file's name", out);
    if (is_run_output(out, "dakro.xsl")) return refuse("the name of an output of the run", out);
  }
  // (A link to such a file, or another path to it, collides as its name does.)
  if (writes.simulation)
    for (const char* fixed : {"SUMMARY.DAT", "SIMZUL.DAT"})
      if (is_run_output(out, fixed)) return refuse("the name of an output of the run", out);
  for (const char* fixed : {"SCORE2KWF.TMP", "LCCLASS2KWF.TMP"})
    if (is_run_output(out, fixed)) return refuse("the name of an output of the run", out);
  const thetanames nm = theta_names(model);
  if (same_file(nm.dat, out) || same_file(nm.script, out)) return refuse("a theta file's name", out);
  return {};
}

}  // namespace vt
