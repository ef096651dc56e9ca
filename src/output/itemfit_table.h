// The item-fit table of the listing: the interval statistics of Yen, Bock and
// McKinley-Mills with their degrees of freedom, and the summed-score statistics
// S-X^2 (with its p-value) and S-G^2, per item and group.
#pragma once
#include <cstdint>

#include "core/line_writer.h"
#include "model/irt_model.h"

namespace vt {

// Free parameters of item row i: its free slots.
int item_free_params(const IrtModel& m, int i);
// Item-fit degrees of freedom of item row i (the interval statistics): 10
// intervals x (categories - 1) minus its free parameters (interval_df).
int itemfit_df(const IrtModel& m, int i);
// The item-fit table on the listing out: five sections of NG*NI values (item i
// of group g at (i-1)*NG + g) and the degrees of freedom of each S-X^2 (from the
// item-fit routine), printed as S-DF beside the statistic and used for its
// p-value; a note under the table says how both kinds of df are formed.
void prfit(const IrtModel& m, const LineWriter& out, const int32_t* ivar, const char* labels, const double* q1,
           const double* bock, const double* mills, const double* sx2, const double* sg2, const int* sxdf);

}  // namespace vt
