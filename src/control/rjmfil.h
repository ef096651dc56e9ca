// The side file next to the output listing: the copy of the model-file echo.
#pragma once
#include <cstdint>
#include <string>

namespace vt {

// 1 closes and deletes the side file, any other value opens it.
void rjmfil(int32_t what);
// The side file's name for a listing (and a model file it must not replace).
std::string rjmnam(const std::string& listing, const std::string& model);

}  // namespace vt
