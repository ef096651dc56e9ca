#include "control/irt.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "control/constraints.h"
#include "control/irt_stages.h"
#include "control/reader.h"
#include "control/rjmfil.h"
#include "control/run_end.h"
#include "control/run_outputs.h"
#include "control/secondpass.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "data/openda.h"

namespace vt {
namespace {

constexpr int32_t MINWORDS = 1000000;  // the smallest work array a run accepts

// Label slots the label area keeps room for: the variables, V999, the factors.
constexpr int32_t FACSLOTS = 30;
constexpr int32_t LABSLOTS = MAXVAR + 1 + FACSLOTS;

// A debug dump of the label area, 120 characters to a line.
void label_dump(const char* head, const char* labels, int32_t n) {
  const std::string all(labels, static_cast<std::size_t>(32 * std::max(n, 0)));
  std::vector<std::string> parts;
  for (std::size_t k = 0; k < all.size(); k += 120) parts.push_back(all.substr(k, 120));
  if (parts.empty()) parts.emplace_back();
  lst(std::string("('") + head + "',A:/(A))", parts);
}

// The end of every run that read the model file.
void end_of_run() {
  if (error.KILL > 0) end_on_input_errors();
  uclose(nlist1.INUNIT, true);
}

}  // namespace

void irt(int32_t* IG, int32_t LENIG, int32_t LENCG) {
  // 1. Start.
  pschar.TABCHR = '\t';
  echofl.ECHOON = LTRUE;
  dynam.IGBASE = 0;
  dynam.LENIG = LENIG;
  if (!stage_fits(MINWORDS, 0)) return;  // the memory message with exit code 0
  rjmfil(0);

  // 2. First pass: the statement store is the top tenth of IG.
  const int32_t storesize = LENIG / 10;
  pspe.NGRDEF = 1;
  prirt(IG + (LENIG - storesize), storesize, LENCG);

  // The label area: a tenth of the used length of CG is left free after the
  // command store; labels are 32 characters each.
  StmtStore st{IG + (LENIG - storesize), storesize};
  int32_t lpos = pspe.LBLPOS + pspe.LBLPOS / 10;
  if (lpos - 1 + 32 * LABSLOTS > CGSIZE) lpos = std::max(pspe.LBLPOS, CGSIZE + 1 - 32 * LABSLOTS);
  lpos = std::max(lpos, 1);
  char* labels = &CG(lpos);
  const int32_t labroom = (CGSIZE + 1 - lpos) / 32;

  if (pequate.IEQUPR <= 0) {
    // Default labels for text and generated data; a PVB data file gives its own.
    // After input errors the run ends here, and the data file named (or not)
    // in a section that was never parsed is not looked for.
    if (error.KILL > 0) {
      // nothing to identify
    } else if (choice_of<DataFormat>(pspe.IFMT) == DataFormat::formatted || generated_data()) {
      itemlb(labels, std::clamp(pspe.IVB, 0, labroom));
      if (print.IDEBUG > 0)
        label_dump(" LABEL (ITEMLB)=", labels, std::clamp(pspe.IVB, 0, labroom));
    } else if (choice_of<DataFormat>(pspe.IFMT) == DataFormat::unset) {
      std::vector<double> none;
      int32_t avail = LENIG, pos = 1;
      openda(datraw.DATYPE, none, avail, LTRUE, pos,
             std::span<char>(labels, static_cast<std::size_t>(32 * labroom)));
      if (print.IDEBUG > 0) {
        lst("('<IRT>IVB=',I6)", pspe.IVB);
        label_dump("<IRT>LABEL after OPENDA=", labels, std::clamp(pspe.IVB, 0, labroom));
        lst("('<IRT>KILL=',I4,' LENIG=',I8)", error.KILL, LENIG - storesize);
      }
    }
    // The side file is kept only when PRINT asked for it.
    if (!ltest(rjmwrt.KEEPSF)) rjmfil(1);
    else if (html.ISIDUN > 0) umark_temporary(html.ISIDUN, false);
    // Every parser may look up the variables, V999 and the factors.
    if (labroom < std::clamp(datraw.NRAWVR, 0, MAXVAR) + 1 + FACSLOTS) {
      store_overflow_message();
      error.KILL += 1;
    }
    if (error.KILL > 0) return end_of_run();
  } else if (html.ISIDUN > 0) {
    umark_temporary(html.ISIDUN, false);  // an equating run keeps its side file
  }

  // 3. Second pass.
  if (print.IDEBUG > 0) {
    lst("('<IRT> NNN=',I5,' NRAWVR=',I4)", pspe.NNN, datraw.NRAWVR);
    lst("('<IRT> LENGTH=',I9)", LENIG);
  }
  bool finali = false;
  save1(contab.ICONEL.data(), contab.CONVAL.data(), st, LENIG - storesize - 1404, labels, labroom,
        finali);
  if (finali) return end_of_run();
  // The inputs and the outputs are known now: the listing, none of them, is
  // written to its file from here on.
  plan_run_outputs();
  release_listing();

  // 4. to 9. The data stage, the replications, the estimation and what follows.
  switch (irt_stages(labels)) {
    case stage_exit::end: return end_of_run();
    case stage_exit::memory:
    case stage_exit::quit: return;
  }
}

}  // namespace vt
