// The latent class stage of a run: checks, item frequencies, the EM fit with
// its iteration history, estimates, posterior table, fit statistics and the
// hand-over of the classes (class file, regrouping by class).
#pragma once
#include <cstdint>
#include <vector>

#include "analyses/lca.h"
#include "model/likelihood.h"

namespace vt {

// What the analysis found (for its callers and tests).
struct lcoutcome {
  lcparams par;
  std::vector<int32_t> cls;  // class of every pattern row
  std::vector<double> E;     // expected frequency of every row
  lcfit fit;
  lc_stop stop = lc_stop::limit;
  int iterations = 0;
};

// Runs the analysis on the response pattern matrix IY (readiy's coding) and
// the continuous values DY, with the settings of the records (NCLASS, ITENOR,
// TOL, JITEMC, NSAMPL, IDEBUG, IWRBAK). cases: the case matrix (column-major,
// ncases rows, column NI + 1 the case's pattern number), reordered by class
// when the conversion to a multiple-group estimation follows. labels: the
// 32-character variable labels; INDX, JNDX: the variable numbers of the items
// and of the continuous variables. Stops the program on settings out of range.
lcoutcome classmix(std::vector<int32_t>& cases, int32_t ncases, const iymat& IY, const dymat& DY,
                   const char* labels, const int32_t* INDX, const int32_t* JNDX);

}  // namespace vt
