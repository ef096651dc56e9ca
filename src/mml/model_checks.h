// The checks a model passes before the estimation runs: the model's size,
// and whether the EM takes it.
#pragma once
#include <string>

#include "mml/options.h"
#include "model/irt_model.h"

namespace vt {

// Each returns 0 when the model passes, 1 when not (with its console line;
// why receives that line).
// Whether the cases, the items and the largest category count are set.
int check_model_sizes(const mml_setup& s, std::string* why = nullptr);
// Whether the EM takes the model: one group, and equality constraints only
// where the EM applies them.
int check_em_takes_model(const IrtModel& m, std::string* why = nullptr);

}  // namespace vt
