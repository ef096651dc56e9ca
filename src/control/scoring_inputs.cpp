#include "control/scoring_inputs.h"

#include <algorithm>

#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "control/model_setup.h"
#include "scoring/readpar.h"

namespace vt {

ScoringOptions scoring_options() {
  ScoringOptions o;
  o.nsampl = intgra.NSAMPL;
  // DE= sets the scorers' range wherever it stands; without it they share the
  // bound of the quadrature grid.
  o.qbound = irtspe.DEBOUND > 0.0 ? irtspe.DEBOUND : irtspe.QBOUND;
  o.person_table = irtspe.IPERSN == 1;
  o.write_scores = irtspe.IWRBAK == 1;
  o.frequencies = irtset.JFREQ != 0;
  for (int g = 1; g <= std::max(mulgrp.NGRP, 1); ++g) {
    o.group_persons.push_back(mulgrp.NSUBJG(g));
    if (mulgrp.GINDEX > 0) o.group_codes.push_back(mulgrp.GCODE(g));
  }
  o.ld_tables = choice_of<LdIndex>(tech2.LDINDX);
  o.parfile = cspe.PARFIL.trim();
  o.parfile_folder = testfl.CRTFIL.trim();
  o.model_file = testfl.INFILE.trim();
  o.listing_folder = ufolder(listing_unit());
  o.score_unit = iolist.IWBUNT;
  o.listing = listing_writer();
  return o;
}

bool parameter_file_refused(const std::vector<int32_t>& items, const char* labels) {
  const std::string name = cspe.PARFIL.trim();
  if (name.empty()) return false;
  const IrtModel m = model_from_records();
  const std::string path = parameter_file_path(testfl.CRTFIL.trim(), name);
  const std::string problem = parameter_file_problem(m, path, [&](int j) {
    std::string l;
    if (j >= 1 && j <= static_cast<int>(items.size()) && items[static_cast<std::size_t>(j - 1)] >= 1)
      l.assign(labels + 32 * static_cast<std::size_t>(items[static_cast<std::size_t>(j - 1)] - 1), 32);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l.empty() ? "ITEM" + std::to_string(j) : l;
  });
  if (problem.empty()) {
    // What else enters the scores and the file does not hold: the scores take
    // the run's own estimates of it, and the listing says so.
    std::vector<std::string> own;
    bool corr = false;
    if (m.correlated())  // the off-diagonal entries (j, k) of the packed lower triangle
      for (int j = 2; j <= m.D; ++j)
        for (int k = 1; k < j; ++k) {
          const int p = j * (j - 1) / 2 + k;
          corr = corr || (p <= static_cast<int>(m.crcod.size()) && m.corr_code(p) > 0);
        }
    if (corr) own.emplace_back("FACTOR CORRELATIONS");
    if (m.bsord > 0) own.emplace_back("RAMSAY-CURVE DENSITY");
    if (m.nicov + m.nscov + m.ngcov > 0) own.emplace_back("COVARIATE EFFECTS");
    if (m.mlevel > 0) own.emplace_back("LEVEL-2 PARAMETERS");
    for (const std::string& w : own)
      lst("(/A,A,A,A)", " *** NOTE *** THE ITEM PARAMETER FILE ", path, " HOLDS NO ", w +
          "; THE SCORES TAKE THIS RUN'S OWN ESTIMATES OF THEM");
    return false;
  }
  lst("(/A)", problem);
  return true;
}

}  // namespace vt
