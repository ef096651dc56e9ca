// Shared pieces of the factor-analysis tests: a listing captured into a
// string, labels and order lists, packed matrices, and the six-variable
// correlation matrix of tests/fixtures/factor_extraction_ref.R.
#pragma once
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "numeric/matrix.h"
#include "support/test_support.h"

namespace facfix {

using Vec = std::vector<double>;

// What body() writes to the listing (unit 3).
inline std::string capture(const std::function<void()>& body) {
  vt_test::TempDir dir;
  const std::string path = dir.file("listing.lst");
  EXPECT_EQ(vt::uopen(3, path, vt::OpenStatus::Unknown), 0);
  body();
  vt::uclose(3);
  return vt_test::slurp(path);
}

// Labels ITEM1.. in 32-character entries, and the identity order list.
struct Names {
  std::string labels;
  std::vector<int32_t> order;
  explicit Names(int n) : labels(std::size_t(32 * n), ' ') {
    for (int i = 1; i <= n; ++i) {
      const std::string s = "ITEM" + std::to_string(i);
      labels.replace(std::size_t(32 * (i - 1)), s.size(), s);
      order.push_back(i);
    }
  }
};

// Packed compound-symmetry correlation matrix of order n.
inline Vec compound(int n, double r) {
  Vec a(std::size_t(n * (n + 1) / 2), r);
  for (int i = 1; i <= n; ++i) a[std::size_t(i * (i + 1) / 2 - 1)] = 1.0;
  return a;
}

// Full symmetric copy of a packed matrix.
inline Vec full(const Vec& ap, int n) {
  Vec a(std::size_t(n * n));
  vt::sym(ap.data(), a.data(), n);
  return a;
}

// The correlation matrix of 300 simulated cases of a two-factor model.
inline const Vec& sixvar() {
  static const Vec r = {
      1,
      0.50766447302266193, 1,
      0.47094084614306808, 0.41913825802785448, 1,
      0.0085810505000054691, 0.12422412656998465, 0.18036014492566071, 1,
      0.031024568284218412, 0.080941866189105274, 0.10664158998701882, 0.42103334919818852, 1,
      0.14820882033655206, 0.13731850874270804, 0.14973556272619148, 0.32588488400642579,
      0.27801109500700577, 1};
  return r;
}

// How often the piece occurs in the text.
inline int count_of(const std::string& text, const std::string& piece) {
  int c = 0;
  for (std::size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++c;
  return c;
}

}  // namespace facfix
