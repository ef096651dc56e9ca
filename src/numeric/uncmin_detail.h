// Internal helpers of the minimiser: 1-based views of its vectors and
// column-major matrices, and the trace-line writers.
#pragma once
#include <span>
#include <string>

#include "core/line_writer.h"
#include "numeric/uncmin_out.h"

namespace vt::unc {

// v(i), i = 1..n, over storage at offsets 0..n-1.
template <class T>
struct V1 {
  T* p;
  T& operator()(int i) const { return p[i - 1]; }
};
template <class T>
V1<T> v1(T* p) {
  return V1<T>{p};
}

// m(i, j) over column-major storage with leading dimension nr.
template <class T>
struct M1 {
  T* p;
  int nr;
  T& operator()(int i, int j) const { return p[static_cast<long>(j - 1) * nr + (i - 1)]; }
};
template <class T>
M1<T> m1(T* p, int nr) {
  return M1<T>{p, nr};
}

// The switch of bit value k of msg, as the package tests it: (msg / k) mod 2,
// truncating division, remainder with the sign of the dividend.
inline int msgbit(int msg, int k) { return (msg / k) % 2; }

// One trace line with a real value in G16.8 after the text.
inline void tr_real(const UncOut& ipr, std::string_view text, double v) {
  emit(ipr.trace, "(A,G16.8)", text, v);
}
inline void tr_text(const UncOut& ipr, std::string_view text) { emit(ipr.trace, "(A)", text); }

// A vector under a routine's label: " name" + 7 blanks, then five values a line
// (G16.8 and 3 blanks each); further lines carry no label.
inline void tr_vec(const UncOut& ipr, std::string_view name, int n, const double* v) {
  std::string f = "(' " + std::string(name) + "       ',5(G16.8,3X))";
  emit(ipr.trace, f, std::span<const double>(v, static_cast<std::size_t>(n)));
}

}  // namespace vt::unc
