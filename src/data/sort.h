// Ascending sorts of 32-bit integer arrays: in place, or as a permutation.
#pragma once
#include <cstdint>
#include <span>

namespace vt {

// Sorts a(1..n) ascending in place (quicksort with a median-of-three partition
// value, an explicit stack of pending segments and straight insertion for short
// segments). n <= 1 leaves a unchanged. Not stable.
void sort(int32_t n, int32_t* a);
inline void sort(std::span<int32_t> a) { sort(static_cast<int32_t>(a.size()), a.data()); }

// Sets p(k) = k and orders p so that a(p(1)) <= a(p(2)) <= ... <= a(p(n)),
// leaving a unchanged. Positions hold 1-based indices into a. Not stable.
void sortiv(const int32_t* a, int32_t n, int32_t* p);

}  // namespace vt
