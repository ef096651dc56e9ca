// What the run driver builds once per replication from its records and hands
// to the stages below it: the read-only model and the response patterns.
#pragma once

#include "model/irt_model.h"
#include "model/pattern_set.h"
#include "output/ptpoly.h"
#include "output/wrpara.h"
#include "output/wrplot.h"

namespace vt {

// The model of the records as they stand (pattern, grid, maps, groups). A
// two-level model records how wide its bounded evaluations ran in
// twolevel_width.
IrtModel model_from_records();
// How wide the two-level evaluations of the current estimation ran (the
// estimation stage clears it before and reads it after).
inline tl_width twolevel_width;

// The settings of the parameter-estimate section as the records stand, with
// the run's listing.
pt_settings pt_settings_from_records();
// Where the item plot files go, as the records stand.
plot_settings plot_settings_from_records();
// The saved parameter file as the records stand; a bare SAVE name is put into
// the model file's folder first (and kept so in the records).
save_settings save_settings_from_records();

// The response patterns of the current replication, read from the pattern step's
// scratch file (the item count and pattern count of the records).
PatternSet read_pattern_set();

// The same from the pattern matrix the pattern step left in memory (pat: NP
// records of NI responses and the frequency, column-major, as the file holds
// them), for patterns without continuous variables or covariates: the file
// need not be read back.
PatternSet pattern_set_of(std::vector<int32_t> pat, int NI, int NP);

// The model's features (model/feature_table.h) against the paths the run
// takes: each feature a path does not apply is an input error naming its
// statement and the paths that apply it (the listing's lines; a path's own
// refusal keeps its console and listing lines). True when one is refused.
bool features_refused();

// The run's grids (NQ nodes in NFACTR dimensions, and in MLNB + 1 for the
// two-level grid): when one does not fit, writes the listing error naming the
// nodes and dimensions and returns true.
bool grid_refused();

}  // namespace vt
