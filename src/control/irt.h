// The run driver: sequences every stage of one run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// IG is the integer work array of LENIG words; the character store is the
// global CG of core/records.h (LENCG characters).
void irt(int32_t* IG, int32_t LENIG, int32_t LENCG);
inline void irt(std::vector<int32_t>& IG, int32_t LENIG, int32_t LENCG) {
  irt(IG.data(), LENIG, LENCG);
}

// The side file next to the output listing: 1 closes and deletes it, any
// other value opens it.
void rjmfil(int32_t what);
// The side file's name for a listing (and a model file it must not replace).
std::string rjmnam(const std::string& listing, const std::string& model);

}  // namespace vt
