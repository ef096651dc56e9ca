// The saved parameter file: the item parameter estimates of the fitted model,
// written when SAVE asks for parameters, as text rows or as a binary data file.
#pragma once
#include <functional>
#include <cstdint>

#include "model/irt_model.h"

namespace vt {

// Fills h (n x n, column-major) with the Hessian of the negative log-likelihood
// at x; x may be perturbed and restored on the way.
using hessian_fn = std::function<void(int n, double* x, double* h)>;

// Header and labels of the saved parameter layout (kind 2, NI rows; V = K + m,
// plus one column when the lowest bit of the guessing flag is set). count and
// layout are unused; the label store is unused.
void parhed(int unit, int32_t NI, int32_t& err, int32_t guess, int32_t layout, int32_t count);
void parlbl(int unit, int32_t& err, int32_t guess, int32_t layout, const char* labels);

// Writes the file named by the first SAVE name (put in the model file's folder
// when it has no '/'); E: estimates; items: variable number of each item;
// labels: the 32-character label store; D2: -2 log L (0 when not estimated by
// MML); hessian: used for the Hessian block of SAVE what = 3 (skipped when null).
void wrpara(const IrtModel& model, const double* E, const int32_t* items, const char* labels, double D2,
            const hessian_fn& hessian);

}  // namespace vt
