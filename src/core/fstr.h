// Fixed-length, blank-padded text fields and 1-based array accessors.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vt {

// A text field of exactly N characters. Assigning a shorter text pads it with
// blanks, a longer one is cut. A default-constructed field holds N zero bytes
// (fields the record tables describe as starting with "zero bytes").
template <std::size_t N>
struct fstr {
  std::array<char, N> c{};

  fstr() = default;
  constexpr fstr(std::string_view s) { assign(s); }  // NOLINT(google-explicit-constructor)

  static constexpr fstr blanks() {
    fstr f;
    f.c.fill(' ');
    return f;
  }
  constexpr void assign(std::string_view s) {
    const std::size_t n = std::min(N, s.size());
    for (std::size_t i = 0; i < N; ++i) c[i] = i < n ? s[i] : ' ';
  }
  constexpr fstr& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  constexpr void fill(char ch) { c.fill(ch); }
  static constexpr std::size_t size() { return N; }
  // 1-based character access, as the field positions are numbered.
  constexpr char& at1(std::size_t i) { return c[i - 1]; }
  constexpr char at1(std::size_t i) const { return c[i - 1]; }
  // The whole field, N characters.
  std::string_view view() const { return std::string_view(c.data(), N); }
  std::string str() const { return std::string(c.data(), N); }
  // The field without trailing blanks (and without trailing zero bytes).
  std::string trim() const {
    std::size_t n = N;
    while (n > 0 && (c[n - 1] == ' ' || c[n - 1] == '\0')) --n;
    return std::string(c.data(), n);
  }
  bool is_blank() const { return trim().empty(); }
  bool operator==(const fstr& o) const { return c == o.c; }
};

// A 1-based fixed-size array: a(1) .. a(N).
template <class T, std::size_t N>
struct arr1 {
  std::array<T, N> v{};
  constexpr T& operator()(std::size_t i) { return v[i - 1]; }
  constexpr const T& operator()(std::size_t i) const { return v[i - 1]; }
  constexpr T* data() { return v.data(); }
  constexpr const T* data() const { return v.data(); }
  static constexpr std::size_t size() { return N; }
  constexpr void fill(const T& x) { v.fill(x); }
};

// A 1-based fixed-size column-major matrix: m(i, j), i = 1..R, j = 1..C.
template <class T, std::size_t R, std::size_t C>
struct mat1 {
  std::array<T, R * C> v{};
  constexpr T& operator()(std::size_t i, std::size_t j) { return v[(j - 1) * R + (i - 1)]; }
  constexpr const T& operator()(std::size_t i, std::size_t j) const { return v[(j - 1) * R + (i - 1)]; }
  T* data() { return v.data(); }
  static constexpr std::size_t rows() { return R; }
  static constexpr std::size_t cols() { return C; }
  void fill(const T& x) { v.fill(x); }
};

// Logical values as the records hold them: -1 true, 0 false, tested on the lowest bit.
constexpr int LTRUE = -1;
constexpr int LFALSE = 0;
inline bool ltest(int v) { return (v & 1) != 0; }
inline int lval(bool b) { return b ? LTRUE : LFALSE; }

// A single-precision literal widened to double: f32(0.05) == 0.05000000074505806.
constexpr double f32(double x) { return static_cast<double>(static_cast<float>(x)); }

}  // namespace vt
