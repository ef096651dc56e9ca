/*
 * Marks the free parameters that stand on a limit at x, passing each group's slot 1 codes and
 * later groups' s.d. codes through one shared test.
 */
#include "model/bounds.h"

#include <algorithm>
#include <cmath>

#include "model/param.h"

namespace vt {

std::vector<char> params_at_bound(const IrtModel& m, const double* x) {
  std::vector<char> flag(static_cast<std::size_t>(std::max(m.npar, 0)), 0);
  auto mark = [&](int32_t c, bool upper_too, double low) {
    if (c <= 0) return;
    const int p = m.mapped(c);
    if (p < 1 || p > m.npar) return;
    const double v = x[p - 1];
    if (std::fabs(v - low) <= 1e-7 || (upper_too && std::fabs(v - ASYMPTOTE_HIGH) <= 1e-7)) flag[static_cast<std::size_t>(p - 1)] = 1;
  };
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    // Rows run group by group: with NI = 10, item 3 of group 2 is row 13.
    for (int i = 1; i <= m.NI; ++i) mark(m.code((g - 1) * m.NI + i, 1), true, ASYMPTOTE_LOW);
    // An s.d. has no upper limit, so only the low one is tested.
    if (g >= 2 && g <= static_cast<int>(m.gsdcod.size())) mark(m.sd_code(g), false, SD_LOW);
  }
  return flag;
}

}  // namespace vt
