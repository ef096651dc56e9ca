// Parameter codes: how every stage reads the value of a model parameter.
//
// A code c says where a value comes from:
//   c >= 1   free parameter c, read from the estimation vector as x(MAP1(c));
//   c == 0   fixed at 0.0;
//   c == -1  fixed at 1.0;
//   c <= -2  fixed at entry -c-1 of the fixed-value table.
//
// The estimation vector x is a plain C array: free parameter m is x[m - 1].
// IrtModel::val reads a code through the model's own map and table.
#pragma once
#include <cstdint>

#include "core/constants.h"
#include "core/fstr.h"
#include "model/irt_model.h"

namespace vt {

constexpr int MAXPAR = 500;  // free parameters (the start-value table)
constexpr int MAXDIM = 13;   // latent dimensions
constexpr int MAXICV = 10;   // item covariates

// Slot layout of an item row, for C = largest category count and D dimensions.
//   slot 1               c, lower asymptote
//   slot h+1, h=1..C+1   b_h, intercept or threshold of category h
//   slot C+2+d           a_d, slope on dimension d
//   slot C+D+2+h         s_h, category slope of category h (nominal items);
//                        slot C+D+4 (s_2) is the location of a rating-scale item
inline int slot_b(int h, int C) { return h + 1; }
inline int slot_a(int d, int C) { return C + 2 + d; }
inline int slot_s(int h, int C, int D) { return C + D + 2 + h; }
// Number of slots that belong to an item of the given model type code.
inline int item_slots(int type, int C, int D) { return kind_slots(item_kind_of(type), C, D); }
// Item place of item row j (rows of later groups repeat the items).
inline int item_of_row(int j, int NI) {
  int i = j % NI;
  return i == 0 ? NI : i;
}

}  // namespace vt
