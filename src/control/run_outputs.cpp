/*
 * Turns the settings in the shared input records into a list of file names, group by group, and
 * passes it to the output guard, so those records must be filled first.
 */
#include "control/run_outputs.h"

#include "analyses/equate.h"
#include "analyses/simul.h"
#include "control/htmwri.h"
#include "core/choices.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "output/ptpoly.h"
#include "output/wrplot.h"

namespace vt {

std::vector<std::string> run_output_names() {
  std::vector<std::string> out;
  const auto density = choice_of<LatentDensity>(irtrc.IBSORD);
  if (density == LatentDensity::quadratic_spline || density == LatentDensity::cubic_spline) {
    // The stem comes from the model file's name, the density choice and NKNOT, so a later change
    // to one of them could make this list stale.
    const rc_files rc = rc_curve_files(rc_stem(testfl.INFILE.trim(), irtrc.IBSORD, irtrc.NKNOT));
    out.insert(out.end(), {rc.pvb, rc.dat, rc.r});
  }
  // A positive IPLOT with a blank PLTFIL adds no names.
  if (irtspe.IPLOT > 0 && !irtstr.PLTFIL.is_blank()) {
    const plot_files plot = item_plot_files(irtstr.PLTFIL.trim());
    out.insert(out.end(), {plot.binary, plot.dat, plot.script});
  }
  if (!cspe.EQFRMX.is_blank()) out.push_back(equated_name("X", cspe.EQFRMX.trim()));
  if (!cspe.EQFRMY.is_blank()) out.push_back(equated_name("Y", cspe.EQFRMY.trim()));
  if (ltest(html.IHTMFL(1))) out.emplace_back(htm_page_head_name());
  // A negative ISIMPR counts too, unlike IPLOT above.
  if (simuli.ISIMPR != 0) {
    out.push_back(simulated_data_name());
    out.push_back(replication_summary_name());
  }
  return out;
}

void plan_run_outputs() { plan_outputs(run_output_names()); }

}  // namespace vt
