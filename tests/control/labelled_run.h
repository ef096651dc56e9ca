// A stored-section run with a label table: nvar raw variables labelled ITEM1 ..
// ITEMn, all of them selected, and the model file's folder set to the run's
// temporary folder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/fstr.h"
#include "core/records.h"
#include "stored_run.h"

namespace vt_test {

struct LabelledRun : StoredRun {
  std::string labels;  // 32 characters a label

  explicit LabelledRun(int32_t nvar) {
    vt::testfl.CRTFIL = dir.path() + "/";
    vt::datraw.NRAWVR = nvar;
    vt::pspe.IVB = nvar;
    labels.assign(static_cast<std::size_t>(32 * (nvar + 40)), ' ');
    for (int32_t j = 1; j <= nvar; ++j) {
      label(j, "ITEM" + std::to_string(j));
      vt::polyto.IVDIS(j) = j;
    }
  }
  void label(int32_t j, const std::string& name) {
    labels.replace(static_cast<std::size_t>(32 * (j - 1)), 32, vt::fstr<32>(name).str());
  }
  std::string entry(int32_t j) const { return labels.substr(static_cast<std::size_t>(32 * (j - 1)), 32); }
  bool has(const std::string& what) { return text().find(what) != std::string::npos; }
  // The listing holds these lines one after the other.
  bool has_lines(const std::vector<std::string>& want) {
    const auto v = lines();
    return std::search(v.begin(), v.end(), want.begin(), want.end()) != v.end();
  }
};

}  // namespace vt_test
