// The MODEL OPTIONS block of the listing; also settles the optimizer default.
#include <string>

#include "control/irt_stages.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {
namespace {

const char* const METHOD[5] = {"MML   ", "MCEM  ", "MCMC  ", "MOKKEN", "      "};
const char* const OPTM[10] = {"BFGS", "EM  ", "    ", "    ", "    ",
                              "    ", "PSQP", "    ", "    ", "    "};
const char* const CMTHD[4] = {"ABS LARGEST PARAMETER CHANGES", "DIFFERENCES IN -2LOGLIKELIHOOD",
                              "2ND NORMALIZED GRADIENTS", ""};

// A table entry by its 1-based code; blanks outside the table.
template <std::size_t N>
std::string name_of(const char* const (&t)[N], int code, int width) {
  if (code < 1 || code > static_cast<int>(N)) return std::string(static_cast<std::size_t>(width), ' ');
  return t[code - 1];
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

void pmodop() {
  lst("(//'    MODEL OPTIONS')");
  lst_text(facinf.NFACTR < 2 ? "    THIS IS A UNI-DIMENSIONAL MODEL" : "    THIS IS A MULTI-DIMENSIONAL MODEL");
  if (const char* banner = kind_info(item_kind_of(irtspe.IMODEL)).banner) lst_text(banner);
  // A run weighted by WT= reads records that stand for several cases each: the
  // count read is records, the valid sample size the sum of their weights.
  // Sums of case weights reach 2147483647: a field wider than nine columns
  // takes what does not fit in them.
  const bool weighted = cpmode.IWTVAR > 0 && irtset.JFREQ == cpmode.IWTVAR;
  if (weighted)
    lst("('    RECORDS READ         '," + int_edit(intgra.NSAMPL, 9) + ",A)", intgra.NSAMPL,
        "  (WEIGHTED BY WT=: THE VALID SAMPLE SIZE IS THE SUM OF THE WEIGHTS OF THE RECORDS KEPT)");
  else if (choice_of<MissingMode>(cpmode.MISTYP) == MissingMode::complete_cases)
    lst("('    ORIGINAL SAMPLE SIZE '," + int_edit(intgra.NSAMPL, 9) + ")", intgra.NSAMPL);
  long long valid = 0;
  if (mulgrp.NGRP < 1)
    valid = mulgrp.NSUBJG(1);
  else
    for (int g = 1; g <= mulgrp.NGRP && g <= MAXGRPS; ++g) valid += mulgrp.NSUBJG(g);
  lst("('    VALID SAMPLE SIZE',4X," + int_edit(valid, 9) + ")", valid);
  const std::string method = name_of(METHOD, irtspe.IESTMT, 6);
  if (choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::mml)
    lst("('    ESTIMATION METHOD : ',5X,A8,' WITH ',A4)", method, name_of(OPTM, tech.NEWTON, 4));
  else
    lst("('    ESTIMATION METHOD : ',5X,A8)", method);
  if (choice_of<LatentDensity>(irtrc.IBSORD) > LatentDensity::normal)
    lst("('    SPLINE-LINE ESTIMATION WITH DEGREE OF ',I1,' AND ',I1,' KNOTS')", irtrc.IBSORD,
        irtrc.NKNOT);
  if (irtspe.IPLOT == 1) {
    lst_text("    A PLOT FILE IS CREATED");
    lst_text("    FILE NAME : " + irtstr.PLTFIL.trim());
  }
  if (irtspe.IHOSHI == 1) lst_text("    HOSHINO CORRECTED STANDARD ERRORS ARE COMPUTED");
  if (irtspe.IPERSN == 1) {
    lst_text("    PERSON'S PARAMETER IS COMPUTED AND INCLUDED IN OUTPUT FILE");
    if (choice_of<ScoringMethod>(irtspe.ISCORE) == ScoringMethod::ml) {
      lst_text("    METHOD OF COMPUTING PERSON'S PARAMETER : ML");
      if (irtspe.ICURVF == 1)
        lst_text("    CURVE FITTING ALGORITHM IS EMPLOYED TO FILL IN MISSING PERSON'S PARAMETER");
    } else if (choice_of<ScoringMethod>(irtspe.ISCORE) == ScoringMethod::eap) {
      lst_text("    METHOD OF COMPUTING PERSON'S PARAMETER : EAP");
    } else if (choice_of<ScoringMethod>(irtspe.ISCORE) == ScoringMethod::map) {
      lst_text("    METHOD OF COMPUTING PERSON'S PARAMETER : MAP");
    }
  }
  if (irtspe.IWRBAK == 1) lst_text("    PERSON'S PARAMETER IS COMPUTED AND ATTACHED TO DATA FILE");
  lst("('    DIAGNOSIS PRINT LEVEL :',3X,I4)", print.IDEBUG);
  if (choice_of<Optimizer>(tech.NEWTON) == Optimizer::unset) {
    lst_text("    NO OPTIMIZATION OPTION IS SPECIFIED, BFGS IS ASSUMED");
    tech.NEWTON = 1;
  }
  lst("('    CONVERGENCE METHOD : ',A30,', CRITERION =',E10.5)",
      trimmed(name_of(CMTHD, tech2.ICONVT, 30)), tech.CONVCR);
  // A two-level model's cluster effects take at most TL_ADAPTIVE_MAX adaptive
  // points each: a larger Q= refines the level-1 residual's grid alone.
  const int nq = irtspe.NQ > 0 ? irtspe.NQ : 15;
  if (mlirtc.MLEVEL > 0 && mlirtc.MLNU > 0 && twolevel_adaptive_points(nq) < nq)
    lst("(/' *** NOTE *** THE CLUSTER EFFECTS ARE INTEGRATED WITH',I3,' ADAPTIVE POINTS EACH;'/"
        "'               THE',I4,' POINTS OF Q= SERVE THE LEVEL-1 RESIDUAL')",
        twolevel_adaptive_points(nq), nq);
}

}  // namespace vt
