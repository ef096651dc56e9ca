// The run driver: sequences every stage of one run.
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// IG is the integer work array of LENIG words; the character store is the
// global CG of core/records.h (LENCG characters).
void irt(int32_t* IG, int32_t LENIG, int32_t LENCG);
inline void irt(std::vector<int32_t>& IG, int32_t LENIG, int32_t LENCG) {
  irt(IG.data(), LENIG, LENCG);
}

}  // namespace vt
