// The saved parameter file: the item parameter estimates of the fitted model,
// written when SAVE asks for parameters, as text rows or as a binary data file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/line_writer.h"
#include "model/irt_model.h"

namespace vt {

// Fills h (n x n, column-major) with the Hessian of the negative log-likelihood
// at x; x may be perturbed and restored on the way.
using hessian_fn = std::function<void(int n, double* x, double* h)>;

// Header and labels of the saved parameter layout (kind 2, one row per item
// and group; V = K + max(m, 1), plus one column when the lowest bit of the
// guessing flag is set, plus GROUP, GROUPMEAN and GROUPSD for several groups),
// for K categories and m dimensions; a failed label write is named on out.
void parhed(int unit, int32_t rows, int32_t& err, int32_t guess, int K, int m, int groups = 1);
void parlbl(int unit, int32_t& err, int32_t guess, int K, int m, const LineWriter& out, int groups = 1);

// Where the saved parameter file goes and what it holds: the listing, the file
// name with its folder, text rows or the binary layout, the Hessian block
// (SAVE what = 3), the unit, the number of cases (BIC) and the level-2 random
// effects of a two-level model.
struct save_settings {
  LineWriter out;
  std::string file;
  bool text = true;
  bool with_hessian = false;
  int unit = 29;
  int32_t nsample = 0;
  int32_t mlnu = 0;
  int32_t digits = 3;  // the listing's decimals (DIGITS=): the file keeps every digit the listing shows
};

// Writes the saved parameter file; E: estimates; items: variable number of
// each item; labels: the 32-character label store; D2: -2 log L (0 when not
// estimated by MML); hessian: used for the Hessian block (skipped when null).
void wrpara(const IrtModel& model, const save_settings& st, const double* E, const int32_t* items,
            const char* labels, double D2, const hessian_fn& hessian);

}  // namespace vt
