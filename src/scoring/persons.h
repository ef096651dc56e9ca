// What the person scorers (EAP, ML, MAP) share: the persons of the case-level
// response matrix with their patterns and groups, the person table of the
// listing, the score file and the guard that keeps output files off the inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/caseview.h"
#include "model/likelihood.h"
#include "scoring/options.h"

namespace vt {


// Values of a person row that depend on the scorer.
struct personrow {
  double rho = 0.0, infit = 0.0, outfit = 0.0;
};
// Called once per listed person (person c, pattern p, group g) before its
// squared error is summed; it may replace EXP[p-1].
using personfitfn = std::function<personrow(int c, int p, int g)>;

// The person table: for each group its heading ("method" after `lead` blanks
// with one group, "GROUP:" with several) and column heading, then one row per
// person (SUBJECT, TRIED = items answered, SCORES, PERCENT = share of the
// largest score of the answered items, EXP. SCORES, estimates and standard
// errors of every trait, RELIABILITY, P. INFIT, P. OUTFIT), all only when the
// person table is asked for; the score record of every person when the score
// file is (file SCORE2KWF.TMP in the listing's folder on the options' score
// unit, five doubles a person); and the ROOT MEAN SQUARED ERRORS line over the
// listed persons (each counted as often as its record's frequency when the
// cases carry a frequency column). Lines go to the options' listing writer.
void persontable(const IrtModel& m, const ScoringOptions& o, std::string_view method, int lead,
                 const personmap& pm, const iymat& IY, const colmat<double>& est, const colmat<double>& se,
                 const std::vector<double>& OBS, std::vector<double>& EXP, const personfitfn& fit);

// The groups of the person map: the model's items and pattern counts, the
// options' persons, frequency switch and group codes.
casegroups case_groups(const IrtModel& m, const ScoringOptions& o);

// The score file's record of one person: observed and expected score, trait 1
// estimate and standard error, reliability (native little-endian doubles).
constexpr int SCORE_RECORD_BYTES = 40;
// The score file in the listing's folder (with its trailing separator).
std::string scorefile_path(std::string_view folder);


}  // namespace vt
