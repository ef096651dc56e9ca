// The side file: a copy of the model-file echo next to the output listing,
// named after the listing with the extension RJM. It is always a file this run
// creates: a name that is taken when the run starts (a data file, say) gets
// ".RJM" appended again, so that closing and deleting the side file can never
// remove a file of the user.
#include <filesystem>
#include <string>

#include "control/rjmfil.h"
#include "core/output_guard.h"
#include "core/interrupt.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {

// Whether two names denote the same file (also when one does not exist yet).
bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  const auto ca = fs::weakly_canonical(a, ec);
  if (ec) return a == b;
  const auto cb = fs::weakly_canonical(b, ec);
  if (ec) return a == b;
  return ca == cb;
}

// The listing's name with its extension replaced by RJM.
std::string rjm_base(const std::string& listing) {
  // A '.' among the last four characters of the file's own name (not of its
  // folder) starts the extension that RJM replaces; otherwise ".RJM" is added.
  const int32_t len = static_cast<int32_t>(listing.size());
  const auto slash = listing.rfind('/');
  const int32_t lo = slash == std::string::npos ? 1 : static_cast<int32_t>(slash) + 2;
  int32_t dot = 0;
  for (int32_t k = len; k >= std::max(len - 3, lo); --k)
    if (listing[k - 1] == '.') {
      dot = k;
      break;
    }
  return dot > 0 ? listing.substr(0, dot) + "RJM" : listing + ".RJM";
}

}  // namespace

std::string rjmnam(const std::string& listing, const std::string& model) {
  std::string name = rjm_base(listing);
  // Never the listing, the model file or any other file that exists already.
  std::error_code ec;
  while (same_file(name, listing) || same_file(name, model) || std::filesystem::exists(name, ec))
    name += ".RJM";
  return name;
}

void rjmfil(int32_t what) {
  if (what == 1) {
    if (html.ISIDUN > 0) {
      uclose(html.ISIDUN, false);
      html.ISIDUN = -html.ISIDUN;
    }
    return;
  }
  const std::string listing = uname(listing_unit());
  const std::string name = listing.empty() ? std::string() : rjmnam(listing, testfl.INFILE.trim());
  const int unit = html.ISIDUN > 0 ? html.ISIDUN : -html.ISIDUN;
  // Made and marked temporary as one step: a signal between the two would leave
  // the side file behind.
  const InterruptsHeld held_back;
  if (name.empty() || !output_allowed(name, "side file") || uopen(unit, name, OpenStatus::Unknown) != 0) {
    lst("(' *** ERROR OPENING FILE:'/1X,A80)", name);
    html.ISIDUN = -unit;
    return;
  }
  html.ISIDUN = unit;
  // Until the first pass has read whether PRINT keeps it, the side file is
  // temporary: a stop or an interruption during the first pass removes it.
  umark_temporary(unit);
  const std::string base = rjm_base(listing);
  if (name != base) lst("(/' *** NOTE *** ',A,' EXISTS ALREADY; THE SIDE FILE IS ',A)", base, name);
}

}  // namespace vt
