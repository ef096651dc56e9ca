// Labelled printing of a packed symmetric matrix.
#include "output/prisym.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"

namespace vt {

namespace {

// The first `len` characters of the 32-character label number v (blanks for a
// label number below 1).
std::string label_head(const char* labels, int32_t v, int len) {
  if (labels == nullptr || v < 1) return std::string(static_cast<std::size_t>(len), ' ');
  std::string s(labels + 32 * static_cast<std::size_t>(v - 1), static_cast<std::size_t>(len));
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

}  // namespace

void prisym(const double* ap, int n, const char* labels, const int32_t* order, prisym_order sort,
            int jprout, int digits, int unit) {
  if (n <= 0) return;
  const int d = std::clamp(digits, 0, 9);
  const int width = jprout != 0 ? 72 : 124;
  const int w = d + 8;
  const int c = std::min(10, width / (d + 10));

  // perm[k]: the matrix row shown at position k (0-based).
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  if (sort == prisym_order::label_number)
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) { return order[a] < order[b]; });
  auto at = [&](int i, int j) {  // 0-based positions in the printed order
    int r = perm[static_cast<std::size_t>(i)], s = perm[static_cast<std::size_t>(j)];
    if (s > r) std::swap(r, s);
    return ap[static_cast<std::size_t>(r) * (r + 1) / 2 + static_cast<std::size_t>(s)];
  };
  auto lab = [&](int k, int len) { return label_head(labels, order[perm[static_cast<std::size_t>(k)]], len); };

  for (int s = 0; s < n; s += c) {
    const int e = std::min(s + c, n);  // one past the block's last column
    std::string head(16, ' ');
    for (int k = s; k < e; ++k) head += std::string(static_cast<std::size_t>(d), ' ') + lab(k, 8);
    wfmt(unit, "(/)");
    wfmt(unit, "(A)", head);
    for (int i = s; i < n; ++i) {
      std::string line = "     " + lab(i, 7) + "  ";
      for (int j = s; j < std::min(i + 1, e); ++j) line += fmt_apart(fmt_F(at(i, j), w, d));
      wfmt(unit, "(A)", line);
    }
  }
}

}  // namespace vt
