// Helpers shared by the test programs: temporary folders, whole-file reads and
// writes, and running the veltrum program as a child process.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vt_test {

// A fresh empty folder under /tmp, removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);
bool exists(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);
// The numbers on the first line of text at or after position from that starts
// with head (the words after head that read whole as numbers); empty when
// there is no such line (or from is npos).
std::vector<double> numbers_on_line(const std::string& text, const std::string& head, std::size_t from = 0);

// The program under test (VT_BINARY when set, else the built one), for a
// test that starts it from a shell line of its own (a pipe, a closed input).
std::string program_path();

struct RunResult {
  int status = -1;       // exit status of the process
  std::string out;       // what it wrote on standard output, then on standard error
  std::string err;       // what it wrote on standard error alone
};
// Runs the built program with the arguments in the folder cwd, feeding stdin_text.
RunResult run_veltrum(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& stdin_text = "");

// A run bounded in time: the program is killed after `seconds`. status is the exit
// status of a normal end, 124 after the time ran out, 128 + N after signal N.
RunResult run_veltrum_bounded(const std::vector<std::string>& args, const std::string& cwd, int seconds);

// A run in which no file may grow beyond max_file_bytes (RLIMIT_FSIZE, as
// ulimit -f sets it, SIGXFSZ at its default: the program itself must make a
// write past it fail with EFBIG as a write on a full disk fails, instead of
// dying by the signal): every file the program writes meets the limit, its
// standard output and error do not (they are pipes). extra_env as for Child.
RunResult run_veltrum_limited(const std::vector<std::string>& args, const std::string& cwd,
                              long long max_file_bytes, const std::vector<std::string>& extra_env = {});

// The program started in the folder cwd with the environment extra_env added
// (NAME=value entries), standard input from /dev/null and its output into
// files; signal() sends it a signal, wait() waits for its end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& extra_env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void signal(int sig) const;
  // True once the program has ended; it is left to wait() to collect.
  bool ended() const;
  // The exit status of a normal end, 128 + N after signal N, -1 when the child
  // is still running after `seconds` (it is then killed).
  RunResult wait(int seconds);

 private:
  TempDir io_;
  int pid_ = -1;
};

// True when the text is well-formed UTF-8 (no stray, overlong or truncated sequences).
bool valid_utf8(std::string_view text);

// Absolute path of a file under the source tree (examples, fixtures).
std::string source_path(const std::string& rel);

}  // namespace vt_test
