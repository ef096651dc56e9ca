// The listing's field notation: Fortran-style edit descriptors.
//
// Every line of the output listing is produced here. A format is written as in
// the tables of the listing layouts, with or without the outer parentheses:
//   "(2X,'today is ',I4,'/',I2,'/',I2)"
// Supported: Iw[.m], Fw.d, Ew.d[Ee], Dw.d, Gw.d, ESw.d, Aw and A, Lw, nX, Tc,
// TLn, TRn, quoted text ('..' with '' for a quote, or "..."), nH text, '/', ':',
// SP/SS/S, BN/BZ, kP, repeat counts on items and on parenthesised groups.
// Rules are those of formatted output, but for three: a real value too wide for
// its Fw.d field prints in the exponent form of the same width (ESw.d' with
// the most decimals that fit), so that no figure hides itself; a real figure
// that fills its whole field right after a word or another figure is written after
// a blank (its field one column wider), so that no two figures read as one;
// an exponent of three digits keeps its letter (the mantissa gives up a digit
// for it where the field is full); another value
// too wide for its field (an integer, an exponent form) prints as w
// asterisks; output stops at the first data descriptor for which no value is
// left (texts before it are written); when values remain at the end of the
// format, a new line starts and the format reverts to its last top-level group.
// An Lw field also takes an integer logical (-1/0, tested on its lowest bit).
// A malformed format throws std::invalid_argument.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/fstr.h"

namespace vt {

// A logical value for an Lw field (plain bool would be ambiguous with integers).
struct Lg {
  bool v;
};

// One value handed to a format.
struct FArg {
  enum class Kind { Int, Real, Text, Logical };
  Kind kind = Kind::Int;
  long long i = 0;
  double r = 0.0;
  std::string s;
  bool l = false;

  FArg() = default;
  FArg(int v) : kind(Kind::Int), i(v), r(v) {}                   // NOLINT
  FArg(long v) : kind(Kind::Int), i(v), r(double(v)) {}          // NOLINT
  FArg(long long v) : kind(Kind::Int), i(v), r(double(v)) {}     // NOLINT
  FArg(unsigned v) : kind(Kind::Int), i(v), r(v) {}              // NOLINT
  FArg(unsigned long v) : kind(Kind::Int), i((long long)v), r(double(v)) {}  // NOLINT
  FArg(double v) : kind(Kind::Real), i((long long)0), r(v) {}    // NOLINT
  FArg(float v) : kind(Kind::Real), i(0), r(double(v)) {}        // NOLINT
  FArg(const char* v) : kind(Kind::Text), s(v) {}                // NOLINT
  FArg(std::string v) : kind(Kind::Text), s(std::move(v)) {}     // NOLINT
  FArg(std::string_view v) : kind(Kind::Text), s(v) {}           // NOLINT
  FArg(Lg v) : kind(Kind::Logical), l(v.v) {}                    // NOLINT
};

using FArgs = std::vector<FArg>;

// Appends scalars, texts and whole arrays (vectors and spans are flattened in
// order, as an implied loop over the array would hand them to the format).
inline void fargs_add(FArgs& out, const FArg& a) { out.push_back(a); }
// A fixed-length text field gives all its N characters, trailing blanks included.
template <std::size_t N>
void fargs_add(FArgs& out, const fstr<N>& s) {
  out.emplace_back(s.view());
}
template <class T>
void fargs_add(FArgs& out, std::span<T> s) {
  for (const auto& x : s) fargs_add(out, x);
}
template <class T>
void fargs_add(FArgs& out, const std::vector<T>& s) {
  for (const auto& x : s) fargs_add(out, x);
}
template <class T, std::size_t N>
void fargs_add(FArgs& out, const arr1<T, N>& a) {
  for (const auto& x : a.v) fargs_add(out, x);
}
// A whole matrix in storage order: the first index runs fastest.
template <class T, std::size_t R, std::size_t C>
void fargs_add(FArgs& out, const mat1<T, R, C>& m) {
  for (const auto& x : m.v) fargs_add(out, x);
}

// An implied loop (f(i), i = first, last[, step]): f returns one value or a
// list of values (a nested loop). A loop whose range is empty adds nothing.
template <class F>
FArgs implied(int first, int last, int step, F f) {
  FArgs out;
  if (step > 0)
    for (int i = first; i <= last; i += step) fargs_add(out, f(i));
  else if (step < 0)
    for (int i = first; i >= last; i += step) fargs_add(out, f(i));
  return out;
}
template <class F>
FArgs implied(int first, int last, F f) {
  return implied(first, last, 1, f);
}

// Formats the values by the format; returns the lines produced.
std::vector<std::string> format_lines(std::string_view fmt, const FArgs& args);

template <class... A>
std::vector<std::string> fmtl(std::string_view f, const A&... a) {
  FArgs args;
  (fargs_add(args, a), ...);
  return format_lines(f, args);
}

// The lines produced, joined with '\n' (convenient in tests and for one-line formats).
template <class... A>
std::string fmts(std::string_view f, const A&... a) {
  std::string out;
  bool first = true;
  for (auto& l : fmtl(f, a...)) {
    if (!first) out += '\n';
    out += l;
    first = false;
  }
  return out;
}

// Single fields, for code that builds a line piece by piece.
std::string fmt_I(long long v, int w, int m = -1);
std::string fmt_F(double v, int w, int d);
// True when v is finite and its Fw.d form fits the field (fmt_F shows it in
// fixed form, not in the exponent form a value too wide takes).
bool fits_F(double v, int w, int d);
// A figure of a table whose fields follow one another with no blank between
// them: as it stands when it begins with a blank, else after one (its field
// one column wider), so that it never runs into what stands before it.
std::string fmt_apart(std::string figure);
// Fw.d of a table's figure: a value too wide for d decimals takes the fixed
// form with the most decimals that fit the field (so DIGITS=6 never shows
// fewer digits than DIGITS=3), the exponent form of the same width only
// where that holds more significant digits.
std::string fmt_F_fit(double v, int w, int d);
// Fw.d of a figure that must not hide itself (an estimate, a standard error):
// a value that is not 0 but would print as 0 at d decimals shows itself in
// the exponent form of the same width; otherwise it is fmt_F_fit(v, w, d).
std::string fmt_F_shown(double v, int w, int d);
// A figure of a file written to be read back, beside `shown`, the figure the
// listing prints for the same value: Fw.d (fewer decimals where a wide value
// needs the room), or the exponent form of w columns where that holds more
// significant digits and the fixed form fewer than shown, so that the file
// keeps every digit the listing has.
std::string fmt_F_keep(double v, int w, int d, std::string_view shown);
// The significant digits of a figure's text: its mantissa's digits from the
// first that is not 0 ("0.00060" 2, "6.0391E-04" 5, "0.000" 0).
int significant_digits(std::string_view figure);
std::string fmt_E(double v, int w, int d, int e = 0);
std::string fmt_D(double v, int w, int d);
std::string fmt_G(double v, int w, int d);
std::string fmt_A(std::string_view s, int w);
std::string fmt_L(bool v, int w);

// A free-format line: one blank, then the items separated by blanks. Numbers are
// written in a short general form (integers as integers, reals with up to 7
// significant digits in fixed or exponent form).
std::string free_item(const FArg& a);
template <class... A>
std::string freefmt(const A&... a) {
  FArgs args;
  (fargs_add(args, a), ...);
  std::string out;
  for (const auto& x : args) {
    out += ' ';
    out += free_item(x);
  }
  return out;
}

}  // namespace vt
