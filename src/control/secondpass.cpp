// The second pass: the stored sections are parsed in their fixed order, the
// data file is opened and identified, the codes of the grouping variable are
// collected, the defaults of a full-information item factor analysis are set,
// the quadrature grid is listed and the model limits are checked. Input errors
// found here end the program before any data stage runs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "control/run_end.h"
#include "control/firstpass_sections.h"
#include "control/secondpass.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/output_guard.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/cases.h"
#include "data/getcat.h"
#include "data/openda.h"
#include "model/irt_model.h"

namespace vt {
namespace {

constexpr int RUNIT = 33;  // the R output file

// The end of a second pass that found input errors.
[[noreturn]] void terminated() {
  lst("(//'  PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS')");
  stop_on_input_errors("  PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS");
}

// Whether two names reach the same file (existing or not).
bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  namespace fs = std::filesystem;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Lines of 20 integers of width w after a heading.
void int_lines(const std::string& head, int32_t n, int w, int32_t (*value)(int)) {
  const std::string f = "('" + head + "',20I" + std::to_string(w) + ":/(" + std::to_string(head.size()) +
                        "X,20I" + std::to_string(w) + "))";
  if (n < 1) {
    lst("(A)", head);
    return;
  }
  lst(f, implied(1, n, value));
}

int32_t ivdis_at(int k) { return polyto.IVDIS(k); }
int32_t gcode_at(int k) { return mulgrp.GCODE(k); }

// Opens and identifies the data file of the group.
void open_data(int32_t avail, int32_t g) {
  if (cspe.DATFIL(g).is_blank()) {
    // Generated data need no file; otherwise the data stage finds no data.
    if (!generated_data())
      lst("(/' *** NOTE *** NO DATA FILE IS NAMED IN THE SPECIFICATION SECTION.')");
    return;
  }
  std::vector<double> values;
  int32_t words = avail, pos = dynam.LENIG;
  char dummy = ' ';
  openda(datraw.DATYPE, values, words, LFALSE, pos, std::span<char>(&dummy, 1));
  // The values of a PVB file beyond the work array: a memory shortfall (its
  // message is written), with the exit code of the data stage.
  if (words == OPENDA_NO_ROOM) end_on_memory_shortfall(1, -1);
}

// The distinct codes of the grouping variable, in ascending order, into GCODE.
void group_codes() {
  mulgrp.GCODE.fill(0);
  int32_t count = 0;
  const int32_t gi = mulgrp.GINDEX;
  if ((choice_of<DataFileType>(datraw.DATYPE) == DataFileType::raw_binary || choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text) && gi <= datraw.NRAWVR) {
    CaseReader reader(false);
    std::vector<double> row(static_cast<std::size_t>(std::max(datraw.NRAWVR, 1)), 0.0);
    // Without CASES= (NNN 0) the codes of the whole file.
    for (int32_t i = 1; pspe.NNN <= 0 || i <= pspe.NNN; ++i) {
      if (reader.next(row) != 0) break;
      const double x = row[static_cast<std::size_t>(gi - 1)];
      if (choice_of<DataFileType>(datraw.DATYPE) == DataFileType::text && print.IDEBUG == 1 && i < 20)
        lst("('<SAVE1> group var = ',I4)", std::abs(x) < 2.0e9 ? static_cast<int32_t>(x) : 0);
      // A missing value (or one beyond the integer range) is no group code,
      // nor is a blank field (read as -0.0).
      if (!(x < cpmode.DMISS) || !(std::abs(x) < 2147483647.0) || (x == 0.0 && std::signbit(x))) continue;
      const int32_t code = static_cast<int32_t>(std::trunc(x));
      int32_t* first = mulgrp.GCODE.data();
      if (count >= MAXGRPS && !std::binary_search(first, first + count, code)) {
        if (mlirtc.MLEVEL > 0)
          lst("(/' *** ERROR *** THE CLUSTER VARIABLE HAS MORE THAN',I4,' DIFFERENT CODES:'/15X,"
              "'A TWO-LEVEL RUN TAKES AT MOST',I4,' CLUSTERS.')", MAXGRPS, MAXGRPS);
        else
          lst("(/' *** ERROR *** THE GROUPING VARIABLE HAS MORE THAN',I4,' DIFFERENT CODES.')", MAXGRPS);
        error.KILL = std::max(error.KILL, 1);
        break;
      }
      insort(first, code, count);
    }
  }
  mulgrp.NGRP = count;
  if (print.IDEBUG > 0) {
    lst("('<SAVE1> GROUP INDEX = ',I5,' GROUPS=',I5)", gi, mulgrp.NGRP);
    if (mulgrp.NGRP > 0)
      lst("('<SAVE1> GROUP CODES = ',20I5:/(22X,20I5))", implied(1, mulgrp.NGRP, gcode_at));
  }
}

// The defaults of a full-information item factor analysis.
void fiml_defaults() {
  irtspe.IESTMT = 1;
  irtspe.IFAMLY = 2;
  if (tech.ITENOR < 300) tech.ITENOR = 300;
  if (choice_of<Optimizer>(tech.NEWTON) == Optimizer::unset) tech.NEWTON = 2;
  for (int32_t i = 1; i <= std::min(pspe.IVB, MAXITM); ++i) irtpa2.JPTYPE(i) = 4;
  for (int32_t k = 1; k <= std::min(facinf.NFACTR, MAXSLT); ++k) irtpat.ICRCOD(k * (k + 1) / 2) = -1;
  quadgrid();
}

void grid_listing() {
  defgrid();  // a run without TECHNICAL has no grid yet
  lst("(//'    ITEM QUADRATURES ARE:'/(4X,5(1X,E12.4)))",
      implied(1, irtspe.NQ, [](int k) { return intgra.XQ(k); }));
  lst("(//'    ITEM WEIGHTS ARE:'/(4X,5(1X,E12.4)))",
      implied(1, irtspe.NQW, [](int k) { return intgra.WQ(k); }));
}

void r_output_file(int32_t g) {
  const std::string name = rreport.RFILE.trim();
  bool ok = !name.empty() && !same_file(name, cspe.DATFIL(g).trim()) && output_allowed(name, "R file");
  // The R file takes its name at the end of a run that did its analysis: a run
  // that ends on errors found later leaves an earlier file of the name whole.
  ok = ok && open_result_file_at_end(RUNIT, name, Access::Formatted, listing_writer());
  if (ok) lst("('  OUTPUT R FILE ',A)", rreport.RFILE);
  else lst("('  OUTPUT R FILE IS NOT WRITTEN')");
}

void model_limits() {
  // The EM has no step for the random effects that the cases of a cluster share.
  if (mlirtc.MLEVEL > 0 && choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::mml &&
      choice_of<Optimizer>(tech.NEWTON) == Optimizer::em) {
    lst("(A)", " *** ERROR *** THE EM (OPT=2) CANNOT ESTIMATE A TWO-LEVEL MODEL; CHOOSE OPT=1, 3 OR 7");
    error.KILL += 1;
  }
  if (facinf.NFACTR <= 1) return;
  // Degrees 2 and 3 of the Ramsay-curve density are the valid ones.
  if (choice_of<LatentDensity>(irtrc.IBSORD) > LatentDensity::normal) {
    lst("(' NON-NORMAL MODEL ESTIMATION CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL')");
    error.KILL = 1;
  }
  if (mlirtc.MLEVEL > 0) {
    lst("(' MULTILEVEL ESTIMATION CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL')");
    error.KILL = 1;
  }
  if (item_kind_of(irtpa2.JPTYPE(1)) == ItemKind::nominal) {
    lst("(' NRM CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL')");
    error.KILL = 1;
  }
}

}  // namespace

void itemlb(char* labels, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) {
    char* e = labels + 32 * (k - 1);
    std::memset(e, ' ', 32);
    char name[16];
    const int m = std::snprintf(name, sizeof name, "ITEM%d", k);
    std::memcpy(e, name, static_cast<std::size_t>(std::clamp(m, 0, 15)));
  }
}

bool generated_data() {
  return simuli.ISIMPR == 1 && choice_of<Population>(simuli.POPULATION) <= Population::generated;
}

void mrglab(StmtStore& st, char* labels, int32_t labroom) {
  const int32_t p = st.slot(SL_LABELS);
  if (p < 0) return;
  const int32_t nlab = std::min(p % 1000, labroom);
  const char* from = CG.data() + p / 1000;
  if (from == labels) return;
  for (int32_t k = 1; k <= nlab; ++k) {
    const char* e = from + 32 * (k - 1);
    bool blank = true;
    for (int32_t c = 0; c < 32; ++c) blank = blank && (e[c] == ' ' || e[c] == '\0');
    if (!blank) std::memcpy(labels + 32 * (k - 1), e, 32);
  }
}

void save1(int32_t* con1, float* con2, StmtStore& st, int32_t avail, char* labels,
           int32_t labroom, bool& finali) {
  const int32_t maxlab = datraw.NRAWVR;
  if (print.IDEBUG > 0) lst("('<SAVE1> MAXLAB=',I6,' NGRDEF=',I4)", maxlab, pspe.NGRDEF);
  // The labels the LABELS section gave replace the default ones (an equating
  // run keeps no label pointer).
  if (pequate.IEQUPR <= 0) mrglab(st, labels, labroom);

  // One group of sections is read.
  const int32_t g = 1;
  group.IGROUP = g;

  // A parse error ends the pass, and the program.
  bool setup_missing = false;
  auto check = [&] {
    if (error.KILL <= 0) return;
    if (setup_missing) lst("(/' *** NOTE *** THE SPECIFICATION SECTION IS EMPTY OR NOT PRESENT.')");
    terminated();
  };

  if (pequate.IEQUPR > 0) {
    const StoredSection eq = section_of(st, SL_EQUATE);
    subeqt(eq.nstmt, eq.len, eq.text, maxlab, labels, finali);
    if (finali) return;
  }

  if (print.IDEBUG > 0) lst("('<SAVE1> call subspe')");
  const StoredSection spesec = section_of(st, SL_SPECIFICATION);
  setup_missing = spesec.nstmt < 1 || !gotsec(S_SPECIFICATION, g);
  double fi = 0.0;
  const bool novaca = choice_of<ClusterMode>(mlevel.MLMODE) == ClusterMode::multilevel && pspe.IFMT == -3;
  subspe(spesec.nstmt, spesec.len, spesec.text, fi, false, novaca, maxlab, labels);
  check();

  if (irtset.ISTATS >= 1) {
    const StoredSection sec = section_of(st, SL_STATISTICS);
    substa(sec.nstmt, sec.len, sec.text, maxlab, labels);
    check();
  }
  if (facinf.IFACPR >= 1) {
    const StoredSection sec = section_of(st, SL_FACTOR);
    subfac(sec.nstmt, sec.len, sec.text, maxlab, labels);
    check();
  }
  if (irtset.IMODPR >= 1) {
    const StoredSection sec = section_of(st, SL_MODEL);
    submod(sec.nstmt, sec.len, sec.text, labels);
    check();
  }
  if (para.IVARPR != 0) {
    const StoredSection sec = section_of(st, SL_VARIANCES);
    subvar(sec.nstmt, sec.len, sec.text, labels);
    check();
  }
  if (simuli.ISIMPR >= 1) {
    if (print.IDEBUG > 0) int_lines("<SAVE1-SIMSYN> IDVIS = ", pspe.IVB, 4, ivdis_at);
    const StoredSection sec = section_of(st, SL_SIMULATION);
    simsyn(sec.nstmt, sec.len, sec.text, labels);
    check();
  }

  const int32_t errors_before = error.KILL;
  open_data(avail, g);
  // The data file cannot be read: the run ends on that input error, named as such.
  if (error.KILL > errors_before && errors_before <= 0) {
    lst("(//'  PROGRAM TERMINATED BECAUSE THE DATA FILE CANNOT BE READ')");
    stop_on_input_errors("  PROGRAM TERMINATED BECAUSE THE DATA FILE CANNOT BE READ");
  }

  // A two-level run groups the cases by its cluster variable.
  if (mlirtc.MLEVEL > 0) {
    if (print.IDEBUG == 1) {
      lst("('<SAVE1> multilevel cluster=',I3)", irtset.JFREQ);
      lst("('<SAVE1> data type (1 is PVB) = ',I2)", datraw.DATYPE);
    }
    // GROUP= names the cluster variable where CLUSTER= is not given; beside
    // CLUSTER= it would ask for groups, which a two-level model does not have.
    if (irtset.JFREQ > 0 && mulgrp.GINDEX > 0 && mulgrp.GINDEX != irtset.JFREQ) {
      lst("(/' *** ERROR *** GROUP= (SEVERAL GROUPS) IS NOT APPLIED BY A TWO-LEVEL MODEL (TH=), WHOSE CASES'/15X,"
          "'FALL INTO THE CLUSTERS OF CLUSTER=: LEAVE GROUP= OUT, OR FIT THE GROUPS WITHOUT TH=.')");
      error.KILL = std::max(error.KILL, 1);
    }
    if (irtset.JFREQ > 0) {
      mulgrp.GINDEX = irtset.JFREQ;
      irtset.JFREQ = 0;
    }
    if (mulgrp.GINDEX <= 0) {
      // Without clusters the level-2 terms have nothing to share.
      lst("(/' *** ERROR *** THE TWO-LEVEL MODEL (TH=) NEEDS A CLUSTER VARIABLE: NAME IT BY'/15X,"
          "'CLUSTER= OR GROUP= IN THE SPECIFICATION SECTION.')");
      error.KILL = std::max(error.KILL, 1);
    }
  }
  // A cluster variable groups cases only in a two-level model. Without one it
  // would be read as each case's frequency: an input error naming the slip,
  // and the variable leaves the frequency column.
  if (mlirtc.MLEVEL == 0 && mlevel.ICLUST > 0 && irtset.JFREQ == mlevel.ICLUST) {
    std::string name(labels + 32 * static_cast<std::size_t>(std::min(mlevel.ICLUST, std::max(maxlab, 1)) - 1), 32);
    name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
    lst_text("");
    lst_text(" *** ERROR *** CLUSTER=" + name + " NAMES A CLUSTER VARIABLE, BUT THE MODEL SECTION HAS NO");
    lst_text("               TWO-LEVEL MODEL: A CLUSTER VARIABLE NEEDS ITS EQUATIONS (TH=B0; B0=G00+U0;).");
    lst_text("               WRITE THEM IN THE MODEL SECTION, OR LEAVE CLUSTER= OUT FOR A ONE-LEVEL RUN.");
    irtset.JFREQ = 0;
    error.KILL = std::max(error.KILL, 1);
  }
  // The case weights of a one-level MML run without covariates (or of a run
  // that estimates nothing) are its case frequencies: every later stage counts
  // a case as many times as its weight.
  const auto method = choice_of<EstimationMethod>(irtspe.IESTMT);
  if (cpmode.IWTVAR > 0 && irtset.JFREQ == 0 && mlirtc.MLEVEL == 0 && simuli.ISIMPR < 1 &&
      irtcov.NSCOVT + irtcov.NICOVT + irtcov.NGCOVT == 0 &&
      (method == EstimationMethod::mml || method == EstimationMethod::none))
    irtset.JFREQ = cpmode.IWTVAR;
  if (mulgrp.GINDEX > 0) group_codes();

  if (irtsta.ICONPR != 0) {
    const StoredSection sec = section_of(st, SL_CONSTRAINTS);
    subcon(sec.nstmt, sec.len, sec.text, labels, con1, con2);
    check();
  }
  if (irtdif.IDIFRQ != 0) {
    const StoredSection sec = section_of(st, SL_DIF);
    subdif(sec.nstmt, sec.len, sec.text, labels);
    check();
    // The Mantel-Haenszel test needs nothing more; a two-level model makes no
    // DIF test and is estimated as it stands.
    if (choice_of<DifTest>(irtdif.IDIFTS) == DifTest::mantel_haenszel && mlirtc.MLEVEL == 0) return;
  }

  if (facinf.IFACPR > 0 && choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information) fiml_defaults();
  if (choice_of<EstimationMethod>(irtspe.IESTMT) != EstimationMethod::mokken && (facinf.IFACPR == 0 || choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information)) grid_listing();
  if (print.IDEBUG > 0) int_lines("<SAVE1-END> IDVIS = ", pspe.IVB, 4, ivdis_at);
  if (misc.IRTEST > 0) r_output_file(g);
  model_limits();
  if (error.KILL > 0) terminated();
}

}  // namespace vt
