// Graded thresholds in an optimiser's vector, shared by the whole-vector
// estimator and the EM item M-steps.
//
// The first threshold of a graded item row (slot 3, b_2) is held as it is; every
// later free threshold slot s (4..C+2) holds its increment over the value of slot
// s-1, so that a lower bound of 0.01 on the increments keeps the thresholds
// ordered. The model values are the running sums. The model vector x is indexed
// by the parameter code directly (free parameter c is x[c-1]).
#pragma once
#include <algorithm>

#include "model/irt_model.h"
#include "model/param.h"

namespace vt {

// Where the maps read the codes: the model's pattern.
struct model_codes {
  const IrtModel& m;
  int32_t operator()(int r, int s) const { return m.code(r, s); }
  int C() const { return m.C; }
  double val(int code, const double* x) const { return m.val(code, x); }
};

// Last threshold slot of an item row.
template <class Codes>
inline int graded_last_slot(const Codes& cs) { return std::min(cs.C() + 2, MAXSLT); }

// Value of a parameter code with free values read from x by their code.
template <class Codes>
inline double graded_val(int code, const double* x, const Codes& cs) {
  return code > 0 ? x[code - 1] : cs.val(code, x);
}

// Model values of row r's later free thresholds: for s = 4.. in increasing order
// with code c > 0, x(c) = inc(s, c) + the value of slot s-1, read from x as just
// updated.
template <class Inc, class Codes>
void graded_sums(int r, double* x, Inc&& inc, const Codes& cs) {
  const int last = graded_last_slot(cs);
  for (int s = 4; s <= last; ++s) {
    const int c = cs(r, s);
    if (c > 0) x[c - 1] = inc(s, c) + graded_val(cs(r, s - 1), x, cs);
  }
}

// Increments of row r's later free thresholds at the model values x: out(s, c, d)
// with d = x(c) - the value of slot s-1.
template <class Out, class Codes>
void graded_increments(int r, const double* x, Out&& out, const Codes& cs) {
  const int last = graded_last_slot(cs);
  for (int s = 4; s <= last; ++s) {
    const int c = cs(r, s);
    if (c > 0) out(s, c, x[c - 1] - graded_val(cs(r, s - 1), x, cs));
  }
}

// The chain rule of the running sums: the threshold of slot t depends on the
// entry of a free slot s < t (s from 3) exactly when every slot from s to t is
// free. link(s, t) is called for every such pair, s ascending and t ascending
// within s, so the gradient by the entry of s is its own model derivative plus
// those of the slots t linked to it. (Adding in place in this order is safe: a
// slot's component is read before its own links are added.)
template <class Link, class Codes>
void graded_links(int r, Link&& link, const Codes& cs) {
  const int last = graded_last_slot(cs);
  for (int s = 3; s <= last; ++s) {
    if (cs(r, s) <= 0) continue;
    for (int t = s + 1; t <= last && cs(r, t) > 0; ++t) link(s, t);
  }
}

}  // namespace vt
