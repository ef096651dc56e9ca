#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef VT_SOURCE_DIR
#define VT_SOURCE_DIR "."
#endif
#ifndef VT_BINARY
#define VT_BINARY "veltrum"
#endif

namespace vt_test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/vt-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) v.push_back(cur);
  return v;
}

// The program under test: VT_BINARY from the environment when set (to run the
// tests against another build of it, e.g. a sanitizer build), else the built one.
static std::string binary() {
  const char* e = std::getenv("VT_BINARY");
  return e != nullptr && *e != '\0' ? std::string(e) : std::string(VT_BINARY);
}

static std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

RunResult run_veltrum(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& stdin_text) {
  TempDir io;
  spit(io.file("stdin"), stdin_text);
  std::string cmd = "cd " + shell_quote(cwd) + " && " + shell_quote(binary());
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " < " + shell_quote(io.file("stdin")) + " > " + shell_quote(io.file("stdout")) + " 2>&1";
  int rc = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(io.file("stdout"));
  return r;
}

RunResult run_veltrum_bounded(const std::vector<std::string>& args, const std::string& cwd, int seconds) {
  TempDir io;
  std::string cmd = "cd " + shell_quote(cwd) + " && timeout -s KILL " + std::to_string(seconds) + " " +
                    shell_quote(binary());
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " < /dev/null > " + shell_quote(io.file("stdout")) + " 2>&1";
  int rc = std::system(cmd.c_str());
  RunResult r;
  // timeout reports a killed child as 128 + signal, and its own kill as 128 + 9 too;
  // a signal that reaches the shell itself shows as a signalled status.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
  r.out = slurp(io.file("stdout"));
  return r;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence runs past the end
    unsigned cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string source_path(const std::string& rel) { return std::string(VT_SOURCE_DIR) + "/" + rel; }

}  // namespace vt_test
