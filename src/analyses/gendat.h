// Generated data: item responses drawn from true parameter values, case by
// case (abilities first, then one uniform per item in item order), for the
// replications of a SIMULATION run; and the standard normal generator on the
// run's FMRG stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/irt_model.h"

namespace vt {

// Read-only view of the true-value table: TP(i, c) = tp[(c-1)*ld + (i-1)],
// items 1..ni, K threshold values per item line, D factors. An item line has
// the slot layout of an item row of the model with C = K (model/param.h).
struct true_table {
  const double* tp = nullptr;
  int ld = 0;
  int ni = 0;
  int K = 0;
  int D = 0;
  int cols = 0;                   // columns of the table; a column beyond them reads 0
  const int32_t* type = nullptr;  // item model type of each item (ni)
  double TP(int i, int c) const {
    return c >= 1 && c <= cols ? tp[static_cast<std::size_t>(c - 1) * ld + (i - 1)] : 0.0;
  }
  // The family of item i (binary items of every type code are logistic).
  ItemKind family(int i) const { return item_kind_of(type[i - 1]); }
};

// Categories of item i: 2 for a binary item whatever its threshold (a
// threshold of 0 is a value like any other); for a polytomous item the last
// position 2..K holding a non-zero value, or K when every value is 0.
int true_ncat(const true_table& t, int i);

// Probabilities of the categories 1..ncat of item i at the abilities theta
// (D values) into p (ncat values): the item family's response function
// (model/item_family.h) at the true values, without the floor of the
// likelihood, summing to 1. The response is then family_draw's.
void category_probs(const true_table& t, int i, int ncat, const double* theta, double* p);

// Caller-owned scratch of the generator.
struct gen_scratch {
  std::vector<double> theta, work, p;
  std::vector<int> ncat;
  std::vector<ItemKind> kind;
};

// Draws n cases into the item columns of IY (column-major, leading dimension
// ld): for each case its abilities (genmn with parm when parm is given, else
// D normals of randn), then per item one uniform. Items that are not
// generated get 0. seen (ni x maxcat flags, item fastest) marks every
// category drawn.
void generate_cases(const true_table& t, int n, int32_t* IY, int ld, const double* parm,
                    gen_scratch& s, std::vector<char>& seen, int& maxcat);

// One line of the simulated-data file: the responses of case c, each right-
// aligned in 2 characters.
std::string sim_line(const int32_t* IY, int ld, int c, int ni);

// The data of one generated replication into IY (leading dimension ld; resized
// to NI + 2 columns: items, frequency 1, group 0). The first call
// (FIRSTG set) seeds the FMRG generator from seed and clears FIRSTG; later
// calls continue the stream. With the save switch the cases are written to the
// simulated-data file. Returns 0, 1 when some item lacks a category (console
// warning), or -1 when nothing can be generated: a listing error is written
// and the run's error count set, so the analysis ends.
int gendat(int32_t& FIRSTG, double& seed, std::vector<int32_t>& IY, int32_t ld);

}  // namespace vt
