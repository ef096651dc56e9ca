// The checks a model passes before the estimation runs.
#include "mml/model_checks.h"

#include <algorithm>
#include <vector>

#include "core/io.h"
#include "model/param.h"

namespace vt {

int girtmcheck(const mml_setup& s, std::string* why) {
  const char* no = s.opt.nsubj < 1  ? "The number of subjects hasn't be definied!"
                   : s.model.NI < 1 ? "The number of items hasn't be definied!"
                   : s.model.C < 2  ? "Item biggest categories number hasn't be definied!"
                                    : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

int hasconstraints(const IrtModel& m) {
  const int np = m.npar, NI = m.NI, nslot = m.nslots;
  std::vector<int> count(static_cast<std::size_t>(std::max(np, 0)) + 1, 0);
  for (int g = 1; g <= m.NG; ++g)
    for (int r = (g - 1) * NI + 1; r <= std::min(g * NI, MAXROW); ++r)
      for (int s = 1; s <= nslot; ++s) {
        const int c = m.code(r, s);
        if (c <= 0 || c > np) continue;
        if (++count[static_cast<std::size_t>(c)] > 1) return 1;
      }
  return 0;
}

int gemcheck(const IrtModel& m, std::string* why) {
  const char* no = m.NG != 1               ? "EM only supports single group model only!"
                   : hasconstraints(m) == 1 ? "EM method does not support constraints now!"
                                            : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

}  // namespace vt
