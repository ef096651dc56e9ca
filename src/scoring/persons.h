// What the person scorers (EAP, ML, MAP) share: the persons of the case-level
// response matrix with their patterns and groups, the person table of the
// listing, the score file and the guard that keeps output files off the inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// The case-level response matrix: one row per person in data order; columns
// 1..NI the item responses (binary 0/1, items with 3..10 categories counted
// from 1, 999 missing), column NI+1 the person's pattern number within its
// group, as the pattern step writes it, and with a grouping variable column
// NI+2 the group code. Column-major with leading dimension n.
struct caseview {
  const int32_t* y = nullptr;
  int32_t n = 0;  // persons
  int32_t operator()(int c, int k) const {
    return y[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n) + (c - 1)];
  }
};

// Row of the pattern matrix (1-based, over all groups) and group of every
// person; 0 for a person whose pattern number lies outside its group's block.
// With several groups, a person's group is the one whose code GCODE(g) the
// person's group code (column NI+2) holds when there is a grouping variable
// (GINDEX > 0), whatever the order of the persons; otherwise group g takes the
// next NSUBJG(g) persons (NPATG(g) with a frequency column). With one group
// every person belongs to it.
struct personmap {
  std::vector<int32_t> pat, grp;  // index c-1
  int32_t persons() const { return static_cast<int32_t>(pat.size()); }
};
personmap person_patterns(const caseview& cases, int32_t NP);

// A person's response to item i counted from 0 like the categories, or -1
// when it is missing.
int person_response(const caseview& cases, int c, int i);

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
// person-table switch IPERSN is 1; the score record of every person when the
// write-back switch IWRBAK is 1 (file SCORE2KWF.TMP in the listing's folder,
// five doubles a person); and the ROOT MEAN SQUARED ERRORS line over the
// listed persons.
void persontable(std::string_view method, int lead, const personmap& pm, const iymat& IY,
                 const colmat<double>& est, const colmat<double>& se,
                 const std::vector<double>& OBS, std::vector<double>& EXP,
                 const personfitfn& fit);

// The score file's record of one person: observed and expected score, trait 1
// estimate and standard error, reliability (native little-endian doubles).
constexpr int SCORE_RECORD_BYTES = 40;
std::string scorefile_path();

// False, after a warning on the listing, when `path` names the output listing,
// the model file or a data file of the run; output files are never written
// over them.
bool output_allowed(const std::string& path);

}  // namespace vt
