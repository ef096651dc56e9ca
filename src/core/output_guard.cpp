#include "core/output_guard.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

bool output_allowed(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  std::vector<std::string> inputs{uname(nlist1.IOUNIT), testfl.INFILE.trim()};
  for (int g = 1; g <= 100; ++g)
    if (!cspe.DATFIL(g).is_blank()) inputs.push_back(cspe.DATFIL(g).trim());
  for (const auto& in : inputs) {
    if (in.empty()) continue;
    if (fs::equivalent(path, in, ec) && !ec) {
      lst("(' *** WARNING *** ',A,A)", path, " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN");
      return false;
    }
  }
  return true;
}

}  // namespace vt
