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

#include "core/records.h"
#include "model/param.h"

namespace vt {

// Last threshold slot of an item row.
inline int graded_last_slot() { return std::min(irtsta.MAXCAT + 2, MAXSLT); }

// Value of a parameter code with free values read from x by their code.
inline double graded_val(int code, const double* x) { return code > 0 ? x[code - 1] : pval(code, x); }

// Model values of row r's later free thresholds: for s = 4.. in increasing order
// with code c > 0, x(c) = inc(s, c) + the value of slot s-1, read from x as just
// updated.
template <class Inc>
void graded_sums(int r, double* x, Inc&& inc) {
  const int last = graded_last_slot();
  for (int s = 4; s <= last; ++s) {
    const int c = irtpat.IPAT(r, s);
    if (c > 0) x[c - 1] = inc(s, c) + graded_val(irtpat.IPAT(r, s - 1), x);
  }
}

// Increments of row r's later free thresholds at the model values x: out(s, c, d)
// with d = x(c) - the value of slot s-1.
template <class Out>
void graded_increments(int r, const double* x, Out&& out) {
  const int last = graded_last_slot();
  for (int s = 4; s <= last; ++s) {
    const int c = irtpat.IPAT(r, s);
    if (c > 0) out(s, c, x[c - 1] - graded_val(irtpat.IPAT(r, s - 1), x));
  }
}

// The chain rule of the running sums: the threshold of slot t depends on the
// entry of a free slot s < t (s from 3) exactly when every slot from s to t is
// free. link(s, t) is called for every such pair, s ascending and t ascending
// within s, so the gradient by the entry of s is its own model derivative plus
// those of the slots t linked to it. (Adding in place in this order is safe: a
// slot's component is read before its own links are added.)
template <class Link>
void graded_links(int r, Link&& link) {
  const int last = graded_last_slot();
  for (int s = 3; s <= last; ++s) {
    if (irtpat.IPAT(r, s) <= 0) continue;
    for (int t = s + 1; t <= last && irtpat.IPAT(r, t) > 0; ++t) link(s, t);
  }
}

}  // namespace vt
