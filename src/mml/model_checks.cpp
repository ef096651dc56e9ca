// The checks a model passes before the estimation runs.
#include "mml/model_checks.h"

#include <algorithm>
#include <vector>

#include "core/io.h"
#include "model/feature_table.h"
#include "model/param.h"

namespace vt {

int check_model_sizes(const mml_setup& s, std::string* why) {
  const char* no = s.opt.nsubj < 1  ? "The number of subjects hasn't be definied!"
                   : s.model.NI < 1 ? "The number of items hasn't be definied!"
                   : s.model.C < 2  ? "Item biggest categories number hasn't be definied!"
                                    : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

int check_em_takes_model(const IrtModel& m, std::string* why) {
  // The EM's rows of the feature table: several groups, one parameter at
  // several places.
  const char* no = m.NG != 1                                   ? feature_info(Feature::groups).own_console
                   : !path_applies(Path::em, Feature::equalities) && has_equalities(m)
                       ? feature_info(Feature::equalities).own_console
                       : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

}  // namespace vt
