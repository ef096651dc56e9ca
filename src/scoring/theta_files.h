// The theta data file and the R script that draws the observed and expected
// score histograms, written next to the model file after person scoring.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "model/likelihood.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

constexpr int THETA_UNIT = 24;

// File names derived from the model file name: base is the name without the
// extension of its last component (the last '.' after the last '/' or '\'),
// or the whole name when that component has no '.'.
struct thetanames {
  std::string base;    // base
  std::string dat;     // base + "_theta.dat"
  std::string script;  // base + "_theta.r"
  std::string folder;  // base up to its last separator, '\' turned into '/'; may be empty
  std::string datrel;  // the data file's name relative to folder
};
thetanames theta_names(std::string_view model);

// The text as an R string literal: in double quotes, with backslash, double
// quote and control characters escaped.
std::string rstring(std::string_view text);

// The 17 lines of the R script (the setwd line only when the folder is not empty).
std::vector<std::string> theta_script(const thetanames& nm);

// Writes the theta data file (one TAB-separated row per person: observed score,
// expected score, then estimate and standard error of every trait) and the R
// script, named after the model file of the options, and names both on the
// options' listing. OBS and EXP hold the pattern scores, est and se
// the pattern estimates and standard errors.
void pltheta(const IrtModel& m, const ScoringOptions& o, const std::vector<double>& OBS, const std::vector<double>& EXP,
             const colmat<double>& est, const colmat<double>& se, const caseview& cases);

}  // namespace vt
