// The two tables of the CONSTRAINTS section: packed constraint elements and the
// value of each constraint. The CONSTRAINTS parser fills them; the pattern
// builder and the DIF set-up decode them. They are handed on as data pointers
// (ICONEL.data(), CONVAL.data()).
#pragma once
#include <cstdint>

#include "core/fstr.h"

namespace vt {

// Element table: int32 words read as pairs. Pair 1 holds K (the highest
// constraint number) and E (the number of elements); pair 2 is not used; pairs
// 3 .. E + 2 hold one packed element each:
//   word 1 = s * (k * 10000 + g * 100 + p)
//   word 2 = s * (k * 10000 + t * 1000 + v)
// for constraint k, group g, parameter letter t (A 1, B 2, C 3, S 4) with index
// p, and variable v; s = -1 fixes the parameters at the constraint's value,
// +1 makes them equal.
using ConElements = arr1<int32_t, 1000>;
// Value table: entry k is the value of constraint k, 1.0E30 when it has none.
using ConValues = arr1<float, 400>;

constexpr int32_t CON_MAXPAIR = 500;       // pairs of the element table
constexpr int32_t CON_MAXK = 400;          // constraint numbers of the value table
constexpr float CON_NOVALUE = 1.0e30f;     // a constraint without a value

struct contab_rec {
  ConElements ICONEL{};
  ConValues CONVAL{};
};
// The run's constraint tables.
inline contab_rec contab;

// Packs one element; unpacks word pairs back into their fields.
inline int32_t con_word1(int32_t s, int32_t k, int32_t g, int32_t p) {
  return s * (k * 10000 + g * 100 + p);
}
inline int32_t con_word2(int32_t s, int32_t k, int32_t t, int32_t v) {
  return s * (k * 10000 + t * 1000 + v);
}

}  // namespace vt
