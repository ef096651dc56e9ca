// What the person scorers, the item fit statistics and the local-dependence
// tables take from the run besides the model and the response patterns: the
// sample size, the search bound, the output switches, the file names and
// units, and the writer of the listing. The run driver fills them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/line_writer.h"

namespace vt {

struct ScoringOptions {
  int32_t nsampl = 0;         // sample size N (weighted by a frequency column)
  double qbound = 0.0;        // bound of the standardised trait search (the quadrature bound)
  bool person_table = false;  // the person table is listed
  bool write_scores = false;  // the score file is written
  bool frequencies = false;   // the cases carry a frequency column
  std::vector<int32_t> group_persons;  // persons of each group (the trait summary's divisors)
  std::vector<int32_t> group_codes;    // each group's code when a grouping variable gives it, else empty
  LdIndex ld_tables = LdIndex::none;
  std::string parfile;         // item parameter file to read before scoring (blank: none)
  std::string parfile_folder;  // folder a bare parfile name is found in: the model file's, with its separator
  std::string model_file;      // the model file's name (the theta files are named after it)
  std::string listing_folder;  // folder of the output listing, with its trailing separator
  int score_unit = 1;          // unit of the score file
  LineWriter listing;          // the output listing
};

}  // namespace vt
