/*
 * Gives tests scratch folders, text helpers and several ways to run the program under test as a
 * child process. Runs through std::system quote their words for the shell and redirect output into
 * a TempDir; the forked ones build their arrays with ExecArgs before fork, then go straight from
 * system calls to execve. They end in a RunResult whose out is standard output followed by
 * standard error, not the two interleaved. Child splits a run into start, signal and collection,
 * with pid_ telling whether a process remains to be collected.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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

// The destructor skips "/tmp", the fallback path when mkdtemp fails; without that test it would
// delete the whole shared folder. The error_code overload keeps a failed removal from throwing out
// of a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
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
  // Text after the last newline still counts as a line, but a final newline adds no empty one:
  // "a\n\nb" and "a\n\nb\n" both give "a", "", "b".
  if (!cur.empty()) v.push_back(cur);
  return v;
}

std::vector<double> numbers_on_line(const std::string& text, const std::string& head, std::size_t from) {
  // substr throws when from lies past the end, so that case and a failed find are answered first.
  if (from == std::string::npos || from > text.size()) return {};
  for (const std::string& line : lines_of(text.substr(from))) {
    if (line.rfind(head, 0) != 0) continue;
    std::istringstream words(line.substr(head.size()));
    std::vector<double> v;
    for (std::string w; words >> w;) {
      char* end = nullptr;
      const double x = std::strtod(w.c_str(), &end);
      // A word counts only if strtod consumes it whole: "3.5" is kept, while "12abc" and "x" are
      // dropped.
      if (end != w.c_str() && *end == '\0') v.push_back(x);
    }
    return v;
  }
  return {};
}

// The program under test: VT_BINARY from the environment when set (to run the
// tests against another build of it, e.g. a sanitizer build), else the built one.
static std::string binary() {
  // An empty VT_BINARY counts as unset.
  const char* e = std::getenv("VT_BINARY");
  return e != nullptr && *e != '\0' ? std::string(e) : std::string(VT_BINARY);
}

std::string program_path() { return binary(); }

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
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
  // The redirections added below belong to the program alone, and && keeps it from running in the
  // wrong folder when cd fails.
  std::string cmd = "cd " + shell_quote(cwd) + " && " + shell_quote(binary());
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " < " + shell_quote(io.file("stdin")) + " > " + shell_quote(io.file("stdout")) + " 2> " +
         shell_quote(io.file("stderr"));
  int rc = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = slurp(io.file("stderr"));
  r.out = slurp(io.file("stdout")) + r.err;
  return r;
}

RunResult run_veltrum_bounded(const std::vector<std::string>& args, const std::string& cwd, int seconds) {
  TempDir io;
  std::string cmd = "cd " + shell_quote(cwd) + " && timeout -s KILL " + std::to_string(seconds) + " " +
                    shell_quote(binary());
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " < /dev/null > " + shell_quote(io.file("stdout")) + " 2> " + shell_quote(io.file("stderr"));
  int rc = std::system(cmd.c_str());
  RunResult r;
  // timeout reports a killed child as 128 + signal, and its own kill as 128 + 9 too;
  // a signal that reaches the shell itself shows as a signalled status.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
  r.err = slurp(io.file("stderr"));
  r.out = slurp(io.file("stdout")) + r.err;
  return r;
}

namespace {

// The argument and environment arrays of execve for the program, made before
// a fork (after it, only async-signal-safe calls until exec).
struct ExecArgs {
  std::vector<std::string> argv_s, env_s;
  std::vector<char*> argv, envp;
  // Both string vectors are filled completely before any data() pointer is taken, since growth
  // would move the strings and leave the pointers dangling. Extra entries precede the inherited
  // environment, so a lookup that takes the first match finds them. A copy's pointers would still
  // refer to the original's strings.
  ExecArgs(const std::string& prog, const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
      : argv_s{prog}, env_s(extra_env) {
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

RunResult run_veltrum_limited(const std::vector<std::string>& args, const std::string& cwd,
                              long long max_file_bytes, const std::vector<std::string>& extra_env) {
  const std::string prog = binary();
  const ExecArgs ex(prog, args, extra_env);
  char* const* argv = ex.argv.data();
  char* const* envp = ex.envp.data();
  int out[2], err[2];
  RunResult r;
  if (pipe(out) != 0) return r;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // As in a shell, 126 marks a failed setup and 127 a failed exec. _exit skips the exit handlers
    // and stream buffers inherited from the test process.
    if (chdir(cwd.c_str()) != 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // As a shell's ulimit -f leaves it: SIGXFSZ at its default, which ends a
    // process that writes past the limit unless the process sees to it.
    signal(SIGXFSZ, SIG_DFL);
    // The limit survives execve; setting the hard limit too keeps an unprivileged program from
    // raising it again.
    const rlimit lim{static_cast<rlim_t>(max_file_bytes), static_cast<rlim_t>(max_file_bytes)};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    execve(prog.c_str(), argv, envp);
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file and the loop below
  // would not finish.
  close(out[1]);
  close(err[1]);
  // Both pipes are read as they fill, so that neither blocks the program.
  std::string o, e;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_pipes = 2;
  char buf[4096];
  while (open_pipes > 0 && poll(fds, 2, -1) > 0) {
    for (int k = 0; k < 2; ++k) {
      // A hangup without data also sets revents, and the read that follows then returns 0 and
      // retires the pipe.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? o : e).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        // poll ignores negative descriptors, so the other pipe can still be awaited.
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int rc = 0;
  // Waiting comes after the pipes are drained; the other way round, a program blocked on a full
  // pipe would never end.
  waitpid(pid, &rc, 0);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
  r.err = e;
  r.out = o + e;
  return r;
}

Child::Child(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& extra_env) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls until exec.
  const std::string prog = binary(), out = io_.file("stdout"), err = io_.file("stderr");
  const ExecArgs ex(prog, args, extra_env);
  char* const* argv = ex.argv.data();
  char* const* envp = ex.envp.data();
  pid_ = fork();
  // The parent leaves here; the child never returns from the constructor, ending in execve or
  // _exit.
  if (pid_ != 0) return;
  if (chdir(cwd.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
            e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || o < 0 || e < 0) _exit(126);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  execve(prog.c_str(), argv, envp);
  _exit(127);
}

Child::~Child() {
  // The test matters because kill with -1 signals every process it may reach. wait() sets pid_ to
  // -1 after collecting, so a reused process number is not hit either.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

bool Child::ended() const {
  if (pid_ <= 0) return true;
  // With WNOHANG, waitid returns 0 even if nothing has ended, so the zeroed si_pid tells the cases
  // apart. WNOWAIT leaves the status for wait().
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

RunResult Child::wait(int seconds) {
  RunResult r;
  int rc = 0;
  // Twenty polls a second, 50 ms apart: 3 seconds make 60 polls, and 0 makes none.
  for (int k = 0; k < 20 * seconds; ++k) {
    const pid_t p = waitpid(pid_, &rc, WNOHANG);
    if (p == pid_) {
      pid_ = -1;
      r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
      break;
    }
    usleep(50000);
  }
  // After a timeout this is the output so far; pid_ is kept, so the destructor still kills and
  // reaps the child.
  r.err = slurp(io_.file("stderr"));
  r.out = slurp(io_.file("stdout")) + r.err;
  return r;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    // min is the smallest code point that needs this length; a smaller result is an overlong form,
    // as C0 80 for 0.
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
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. E2 82 AC
    // starts at 2, becomes 0x82, then 0x20AC, which passes the 0x800 minimum.
    unsigned cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Surrogates D800 to DFFF and values above 10FFFF are not valid in UTF-8, even when the bytes
    // are well shaped.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string source_path(const std::string& rel) { return std::string(VT_SOURCE_DIR) + "/" + rel; }

}  // namespace vt_test
