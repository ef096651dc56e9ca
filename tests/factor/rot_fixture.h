// Helpers of the rotation tests: products of small column-major matrices,
// matching rotated factors to a reference up to order and sign, and capturing
// the listing and the console.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/units.h"
#include "support/test_support.h"

namespace rotfix {

using Mat = std::vector<double>;

// C = A B (A r x k, B k x c).
inline Mat mul(const Mat& A, const Mat& B, int r, int k, int c) {
  Mat C(std::size_t(r) * c, 0.0);
  for (int j = 0; j < c; ++j)
    for (int l = 0; l < k; ++l)
      for (int i = 0; i < r; ++i) C[j * r + i] += A[l * r + i] * B[j * k + l];
  return C;
}
inline Mat tr(const Mat& A, int r, int c) {
  Mat B(A.size());
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) B[i * c + j] = A[j * r + i];
  return B;
}
inline double maxdiff(const Mat& a, const Mat& b) {
  double d = 0.0;
  for (std::size_t x = 0; x < a.size(); ++x) d = std::max(d, std::fabs(a[x] - b[x]));
  return d;
}

// Column order and signs that best match the columns of `mine` to those of
// `ref` (greedy by the largest absolute inner product).
struct Match {
  std::vector<int> col;     // ref column j <- mine column col[j]
  std::vector<double> sgn;  // and its sign
};
inline Match match(const Mat& mine, const Mat& ref, int n, int m) {
  Match mt{std::vector<int>(m, -1), std::vector<double>(m, 1.0)};
  std::vector<bool> used(m, false);
  for (int j = 0; j < m; ++j) {
    double best = -1.0;
    for (int k = 0; k < m; ++k) {
      if (used[k]) continue;
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += mine[k * n + i] * ref[j * n + i];
      if (std::fabs(s) > best) {
        best = std::fabs(s);
        mt.col[j] = k;
        mt.sgn[j] = s < 0 ? -1.0 : 1.0;
      }
    }
    used[mt.col[j]] = true;
  }
  return mt;
}
inline Mat apply(const Match& mt, const Mat& mine, int n, int m) {
  Mat out(mine.size());
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) out[j * n + i] = mt.sgn[j] * mine[mt.col[j] * n + i];
  return out;
}
inline Mat apply_phi(const Match& mt, const Mat& phi, int m) {
  Mat out(phi.size());
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) out[b * m + a] = mt.sgn[a] * mt.sgn[b] * phi[mt.col[b] * m + mt.col[a]];
  return out;
}

// What body() writes to the listing (unit 3) and to the console.
struct Captured {
  std::string listing, console;
};
inline Captured capture(const std::function<void()>& body) {
  vt_test::TempDir dir;
  const std::string path = dir.file("listing.lst");
  EXPECT_EQ(vt::uopen(3, path, vt::OpenStatus::Unknown), 0);
  std::ostringstream out;
  std::istringstream in;
  vt::console_redirect(&out, &in);
  body();
  vt::console_redirect(nullptr, nullptr);
  vt::uclose(3);
  return {vt_test::slurp(path), out.str()};
}

inline int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace rotfix
