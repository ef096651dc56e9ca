// The checks a model passes before the estimation runs: the model's size,
// and whether the EM takes it.
#pragma once
#include <string>

#include "mml/options.h"
#include "model/irt_model.h"

namespace vt {

// 0 pass, 1 failure (with its console line; why receives that line).
int girtmcheck(const mml_setup& s, std::string* why = nullptr);
int gemcheck(const IrtModel& m, std::string* why = nullptr);
// 1 when a free-parameter number appears twice in the item rows (a constraint).
int hasconstraints(const IrtModel& m);

}  // namespace vt
