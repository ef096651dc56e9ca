// The text of a file and of a listing without its clock lines, for the
// benchmarks that compare the listings of two builds.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench_text {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The listing without the lines that carry the date and the clock.
inline std::string without_clock(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string l; std::getline(in, l);)
    if (l.find("Execution") == std::string::npos && l.find("CPU time") == std::string::npos &&
        l.find("today is") == std::string::npos)
      out += l + "\n";
  return out;
}

}  // namespace bench_text
