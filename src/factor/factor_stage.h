// The factor-analysis stages as the run driver calls them: the extraction of
// the polychoric (or product-moment) matrix with its rotation, and the rotation
// of the slopes of an estimated IRT model. They read the settings records and
// hand the work to facsub.
#pragma once
#include <cstdint>
#include <string_view>

#include "factor/factor_services.h"

namespace vt {

// Services of the driver that the stages use: the memory check (true when the
// words fit; otherwise the memory message with the exit code), and the rotation
// the loadings go to (facrot unless a caller puts another in its place; null:
// no rotation).
struct factor_hooks {
  bool (*fits)(long long need, int32_t code) = nullptr;
  void (*rotate)(const facrot_call& call) = &facrot;
};

// Extraction of the packed matrix R of n items, unrotated output, rotation.
void facsub_stage(int32_t n, const double* R, const char* labels, const int32_t* order, const factor_hooks& hooks);

// The slopes of the estimates E taken as loadings (movfac) and rotated.
// items: the variable number of each item (its label entry).
void rotate_slopes(const double* E, const int32_t* items, const char* labels, const factor_hooks& hooks);

}  // namespace vt
