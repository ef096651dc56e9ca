// The run driver's stages after the second pass.
#include "control/irt_stages.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "analyses/classmix.h"
#include "analyses/difcon.h"
#include "analyses/difitem.h"
#include "analyses/gendat.h"
#include "analyses/irtsim.h"
#include "analyses/lca_handover.h"
#include "analyses/lmcon.h"
#include "analyses/mhdif.h"
#include "analyses/mokken.h"
#include "analyses/simul.h"
#include "control/bayes_stages.h"
#include "control/constraints.h"
#include "control/firstpass_sections.h"
#include "control/mml_inputs.h"
#include "control/mml_stages.h"
#include "control/model_setup.h"
#include "control/patarg.h"
#include "control/run_end.h"
#include "control/scoring_inputs.h"
#include "control/stage_needs.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "core/units.h"
#include "data/cases.h"
#include "data/cia.h"
#include "data/getcat.h"
#include "data/mldata.h"
#include "data/openda.h"
#include "data/patterns.h"
#include "data/unistat.h"
#include "factor/factor_services.h"
#include "factor/factor_stage.h"
#include "factor/poly.h"
#include "factor/rotations.h"
#include "mml/em_adaptive.h"
#include "mml/em_general.h"
#include "mml/em_unidimensional.h"
#include "mml/hessian.h"
#include "mml/mml_estimate.h"
#include "mml/psqp_est.h"
#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"
#include "output/wrpara.h"
#include "output/wrplot.h"

namespace vt {

namespace {

using ll = long long;

// The stages the driver runs, each on the data of the run.
void stage_cia(stage_data& d, double* B0, double* S0, double* A0) {
  cia(d.IY, d.ld, d.items, B0, S0, A0);
}

int32_t stage_mldata(stage_data& d, std::vector<int32_t>& pat, std::vector<int32_t>& freq) {
  pat.clear();
  std::vector<int32_t> recno;
  const int32_t P = mldata(d.IY, d.ld, d.cont, freq, &d.items, &recno);
  // The case view maps each case to its record (0: a case of no group).
  const std::size_t col = static_cast<std::size_t>(pspe.IVB) * static_cast<std::size_t>(d.ld);
  for (std::size_t c = 0; c < recno.size() && c < static_cast<std::size_t>(d.ld) && col + c < d.IY.size(); ++c)
    d.IY[col + c] = recno[c];
  return P;
}

// Replications of a SIMULATION run: resampled or generated data.
void stage_simul(int32_t& F, stage_data& d, std::vector<int32_t>& src, std::vector<double>& csrc) {
  simul(F, d.IY, d.cont, d.ld, src, csrc, &output_allowed);
}

void stage_gendat(int32_t& F, double& seed, stage_data& d) {
  gendat(F, seed, d.IY, d.ld);
}

void stage_wrpara(stage_data& d, const IrtModel& m, const PatternSet& ps, const double* E, double llk) {
  wrpara(m, save_settings_from_records(), E, d.items.data(), d.labels, llk, [&m, &ps](int, double* x, double* h) {
    printed_hessian(m, x, h, ps.IY, ps.DY);
  });
}

void stage_wrplot(stage_data& d, const IrtModel& m, const double* E, double llk) {
  wrplot(m, plot_settings_from_records(), E, d.items.data(), d.labels, llk);
}

void stage_rotate(stage_data& d, const double* E) {
  rotate_slopes(E, d.items.data(), d.labels, {&stage_fits});
}

// Polychoric (or tetrachoric) matrix of the items, then the factor analysis
// of it unless the stage found an input error.
void stage_polyfactor(stage_data& d) {
  const int32_t NI = std::clamp(pspe.IVB, 0, MAXITM);
  std::vector<int32_t> ncat(static_cast<std::size_t>(NI));
  for (int32_t i = 1; i <= NI; ++i) ncat[static_cast<std::size_t>(i - 1)] = irtpa2.JITEMC(i);
  const poly_input in{NI, d.ld, d.IY.data(), d.ld, ncat.data(), irtsta.MAXCAT, d.labels, d.items.data()};
  std::vector<double> R(static_cast<std::size_t>(NI) * (NI + 1) / 2, 0.0);
  poly(in, R.data());
  if (error.KILL > 0) return;
  facsub_stage(NI, R.data(), d.labels, d.items.data(), {&stage_fits});
}

void stage_classmix(stage_data& d, const iymat& IY, const dymat& DY) {
  classmix(d.IY, d.ld, IY, DY, d.labels, d.items.data(), d.continuous.data());
}

// Count 0 holds the items equal across the latent classes; count 1 writes the
// DIF constraints, count 2 the free parameters of each group (S, total in m).
void stage_difcon(int32_t* CLIST, int count, double*, int32_t* S, int32_t& m, stage_data& d) {
  if (count == 0 || count == 1) {
    const int NG = std::max(mulgrp.NGRP, 1);
    const bool written = count == 0 ? lc_classcon(CLIST, d.items.data(), pspe.IVB, NG, irtdif.IDIFTS, CON_MAXPAIR - 2) >= 0
                                    : dif_setup(CLIST, d.items.data(), pspe.IVB, NG, choice_of<dif_method>(irtdif.IDIFTS), CON_MAXPAIR - 2) >= 0;
    // The list replaces that of a CONSTRAINTS section, and so do its values:
    // its sets only tie parameters, which start where the item statistics or
    // the optimiser put them (a value left in the table would start them
    // there; 0, a slope's stationary point, or another statement's value).
    // The value table holds CON_MAXK sets; a longer list is refused whole.
    const bool fits = written && CLIST[0] <= CON_MAXK;
    if (!fits) CLIST[0] = CLIST[1] = 0;
    for (int k = 1; k <= CON_MAXK; ++k) contab.CONVAL(k) = CON_NOVALUE;
    if (!fits)
      lst_text(count == 0 ? " *** WARNING *** TOO MANY ITEMS TO HOLD THEM EQUAL ACROSS THE CLASSES; THE CLASSES SHARE NO PARAMETER."
                          : " *** WARNING *** TOO MANY ITEMS TO HOLD THEM EQUAL ACROSS THE GROUPS; THE GROUPS SHARE NO PARAMETER.");
  } else if (S) {
    m = dif_group_counts(S, 30);
  }
}

void stage_mhdif(stage_data& d) {
  const bool two = mulgrp.NGRP >= 2;  // reference and focal: the first two group codes
  mhdif({d.IY.data(), d.ld, pspe.NNN, pspe.IVB, two ? mulgrp.GCODE(1) : 1, two ? mulgrp.GCODE(2) : 2, irtset.JFREQ > 0},
        d.items.data(), d.labels);
}

void stage_difitem(stage_data& d, const IrtModel& m, double* E, const iymat& IY, const dymat& DY) {
  difitem(m, E, IY, DY, d.items.data(), d.labels);
}

void stage_lmcon(stage_data& d, const IrtModel& m, double* E, const iymat& IY, const dymat& DY) {
  lmcon(m, E, IY, DY, d.items.data(), d.labels);
}

void stage_mokken(stage_data& d, const iymat& IY) {
  mokken(d.labels, d.items.data(), IY);
}

int ngroups() { return std::max(mulgrp.NGRP, 1); }

// How a stage ended: the next stage follows (go), or the driver returns; after
// a refusal the run ends on input errors.
enum class step { go, end, refused, memory, quit };

// Everything the stages hand on to each other within one run.
struct run {
  char* labels;
  std::string_view labview;
  int32_t* CLIST = contab.ICONEL.data();
  const float* CVAL = contab.CONVAL.data();
  work_plan need;
  int32_t FIRSTG = LTRUE;
  double DLOGLKK[2] = {0.0, 0.0};

  // Data.
  int32_t NV = 0, N = 0, NK = 0, ndel = 0;
  bool read_data = false;
  std::vector<int32_t> covlist, items, continuous, deletion, keys, IY, shift, codes;
  std::vector<int32_t> covcols;  // raw columns of the covariate values of a case
  std::vector<double> cont, row;
  CaseRows read;  // the cases of the first pass, for the second
  // A resampling run keeps the cases as read.
  std::vector<int32_t> simsrc;
  std::vector<double> simcsrc;
  stage_data d{items, continuous, keys, codes, IY, cont, 0, nullptr, nullptr};

  // One replication.
  bool first = true;
  int32_t C = 0, NI = 0, NG = 1;
  std::vector<ItemStats> recoded_stats;  // the item statistics taken by the recoding, for unistat2
  std::vector<double> B0, S0, A0;  // classical start values
  bool have_start = false, cia_ran = false;
  bool quiet_starts = false;  // start values from the item statistics without their listing
  int32_t P = 0, ncases = 0, NI2 = 0;
  PatternSet pats;  // the response patterns of the replication, read once
  std::vector<double> Ev;  // the estimates
  std::unique_ptr<mml_state> mml;  // a marginal estimation's result and what the stages after it left
  // The model of the estimates where the estimation built its own (MCMC: the
  // logistic metric); empty: the stages build it from the records.
  std::optional<IrtModel> estimated_model;
  bool have_E = false;

  explicit run(char* lab)
      : labels(lab), labview(lab, static_cast<std::size_t>(&CG(CGSIZE) - lab + 1)) {}
  caseview cases() const { return caseview{IY.data(), ncases}; }
};

// ---------------------------------------------------------------- data

// The largest need of the stages to come, from the counts known so far: the
// patterns are at most the cases, and before the recoding every item is taken
// at the largest category count an item may have. A shortfall message then
// names what the whole run needs, not only the stage that ran short.
void project_run_need(const run& r) {
  const work_plan& w = r.need;
  const ll NI = std::max<ll>(pspe.IVB, 0), C = r.C > 0 ? r.C : 10, NG = std::max(r.NG, 1);
  const ll P = r.P > 0 ? r.P : std::max<ll>(r.NK, 0), NF = std::max<ll>(facinf.NFACTR, 1);
  const ll width = NI + 1 + std::max<ll>(irtpa2.NCOV, 0);
  // Before the parameter pattern is built, every slot of an item row may be free.
  const ll free_rows = irtpat.NPAR > 0 ? 0 : NI * (C + 1 + NF) * NG;
  work_plan p = w;
  if (r.C <= 0) p.recoded(NI * C);
  ll need = std::max({p.data(), p.item_statistics(tech2.NCONT, NI, NG), p.classical(C, NI)});
  if (r.P <= 0) {
    p.start_values(C, NI);
    need = std::max({need, p.dif_setup(true, NI), p.patterns(width, std::max<ll>(r.NK, 0))});
    p.patterns_read(width, P);
  }
  if (facinf.IFACPR != 0) need = std::max(need, p.polychoric(C, NI) + poly_words(int(NI), int(C), false));
  switch (choice_of<EstimationMethod>(irtspe.IESTMT)) {
    case EstimationMethod::mml:
      // A two-level model's likelihood tables are counted once its records are read.
      need = std::max({need, mlirtc.MLEVEL > 0 ? p.mml(C, NI, P) : p.mml_with_grid(C, NI, P, free_rows),
                       p.mml_rotation(C, NI, P, NF)});
      break;
    case EstimationMethod::mcem:
      need = std::max({need, p.mcem(C, NI, P, NF, free_rows), p.mcem_rotation(C, NI, P, NF)});
      break;
    case EstimationMethod::mcmc: need = std::max(need, p.mcmc(C, NF, NI)); break;
    case EstimationMethod::mokken: need = std::max(need, p.mokken(NI)); break;
    case EstimationMethod::latent_classes: need = std::max(need, p.latent_classes(P)); break;
    case EstimationMethod::none: break;
  }
  // The stages after the estimation start at its arrays.
  const auto method = choice_of<EstimationMethod>(irtspe.IESTMT);
  if (method == EstimationMethod::mml || method == EstimationMethod::mcem || method == EstimationMethod::mcmc) {
    if (method == EstimationMethod::mcmc) {
      p.H = p.mcmc(C, NF, NI);
    } else {
      p.H = p.mml(C, NI, P);
      p.Estart = p.mml_estimates(C, NI, P);
    }
    const ll np = irtpat.NPAR > 0 ? ll(irtpat.NPAR) : NI * (C + 1 + NF) * NG, ncell = (C + NF) * NI * NG;
    if (choice_of<DifTest>(irtdif.IDIFTS) == DifTest::item) need = std::max(need, p.dif_items(ncell, np));
    else if (irtdif.IDIFRQ > 0 && choice_of<DifTest>(irtdif.IDIFTS) == DifTest::lagrange)
      need = std::max(need, p.lm_test(ncell, np, 30));
    if (irtspe.IPLOT > 0) need = std::max(need, p.plot_file(NI));
    if (choice_of<SaveContent>(savflg.ISAVE) >= SaveContent::parameters) need = std::max(need, p.parameter_file(NI, np));
  }
  run_need = need;
}

// The items with blank fields in the data (read as response 0) and how many
// each has: a blank may be an unanswered question rather than an answer 0.
void blank_note(const std::vector<long long>& blanks, const std::vector<int32_t>& items, std::string_view labels) {
  if (std::all_of(blanks.begin(), blanks.end(), [](long long n) { return n == 0; })) return;
  lst("(/A/A)", " *** NOTE *** BLANK FIELDS ARE READ AS RESPONSE 0. THE ITEMS WITH BLANK FIELDS:",
      "     ITEM  NAME          BLANKS");
  for (std::size_t c = 0; c < blanks.size() && c < items.size(); ++c)
    if (blanks[c] > 0) lst("(I9,2X,A10,I10)", static_cast<int32_t>(c + 1), label10(labels, items[c]), blanks[c]);
  lst("(A)", "               A BLANK THAT IS NO ANSWER 0 MUST BE WRITTEN AS A MISSING RESPONSE (FOR EXAMPLE 9).");
}

std::string trimmed_label(std::string_view labels, int32_t v) {
  std::string l = label10(labels, v);
  l.erase(l.find_last_not_of(' ') + 1);
  return l;
}

// Items blank in every case read: a FORMAT that does not place their fields
// (values separated by blanks read through one-column fields) reads the blanks
// between the values instead.
void all_blank_warning(const ReadTally& t, const std::vector<int32_t>& items, std::string_view labels) {
  if (t.nread <= 0 || choice_of<DataFileType>(datraw.DATYPE) != DataFileType::text) return;
  std::vector<std::string> names;
  for (std::size_t c = 0; c < t.blanks.size() && c < items.size(); ++c)
    if (t.blanks[c] >= t.nread) names.push_back(trimmed_label(labels, items[c]));
  if (names.empty()) return;
  std::string list;
  for (std::size_t k = 0; k < names.size() && k < 8; ++k) list += (k > 0 ? ", " : "") + names[k];
  if (names.size() > 8) list += " AND " + std::to_string(names.size() - 8) + " MORE";
  std::string form(cspe.FMT.trim());
  form.erase(0, form.find_first_not_of(' '));
  lst_text("");
  const std::string blank = std::string(names.size() == 1 ? "ITEM " : "ITEMS ") + list +
                            (names.size() == 1 ? " IS" : " ARE") + " BLANK IN EVERY CASE: FORMAT=" + form;
  if (t.format_columns > 0 && t.longest_record > 0 && t.longest_record < t.format_columns) {
    // The records end before the fields do: the fields are wider than the
    // values written (FORMAT=(10F2.0) on one-digit values side by side).
    const std::string nv = std::to_string(std::max(datraw.NRAWVR, 1));
    lst_text(" *** WARNING *** " + blank + " READS " + std::to_string(t.format_columns) + " COLUMNS, THE");
    lst_text("                 LONGEST RECORD HAS " + std::to_string(t.longest_record) +
             ": THE FIELDS ARE WIDER THAN THE VALUES. EACH FIELD TAKES THE COLUMNS OF ONE VALUE:");
    lst_text("                 FORMAT=(" + nv + "F1.0); READS ONE-DIGIT VALUES SIDE BY SIDE ('0101...').");
    return;
  }
  lst_text(" *** WARNING *** " + blank + " PROBABLY");
  lst_text("                 DOES NOT PLACE THE FIELDS ON THE VALUES. VALUES SEPARATED BY BLANKS ('0 1 0 1 ...') NEED");
  lst_text("                 A FIELD AND A SKIP FOR EACH: FORMAT=(" + std::to_string(std::max(datraw.NRAWVR, 1)) +
           "(F1.0,1X)); READS ONE-DIGIT VALUES SEPARATED BY ONE BLANK.");
}

// What the first pass over the data left out or passed over, and why: empty
// lines, cases without a group code, cases with a missing value that listwise
// deletion drops; the groups that weights leave empty or that hold very few
// cases.
void data_notes(const ReadTally& t, std::string_view labels) {
  if (t.empty_count > 0) {
    std::string at;
    for (std::size_t k = 0; k < t.empty_lines.size(); ++k) at += (k > 0 ? ", " : "") + std::to_string(t.empty_lines[k]);
    if (t.empty_count > static_cast<long>(t.empty_lines.size())) at += ", ...";
    const bool one = t.empty_count == 1;
    lst_text("");
    lst_text(" *** NOTE *** " + (one ? std::string("AN EMPTY LINE INSIDE THE DATA (LINE ") : std::to_string(t.empty_count) + " EMPTY LINES INSIDE THE DATA (LINES ") +
             at + (one ? ") IS" : ") ARE") + " NO CASE: PASSED OVER.");
    lst_text("              CASES= COUNTS CASES, NOT LINES.");
  }
  if (t.blank_record_count > 0) {
    std::string at;
    for (std::size_t k = 0; k < t.blank_records.size(); ++k) at += (k > 0 ? ", " : "") + std::to_string(t.blank_records[k]);
    if (t.blank_record_count > static_cast<long>(t.blank_records.size())) at += ", ...";
    const bool one = t.blank_record_count == 1;
    std::string form(cspe.FMT.trim());
    form.erase(0, form.find_first_not_of(' '));
    lst_text("");
    lst_text(" *** NOTE *** " + (one ? std::string("AN EMPTY LINE (LINE ") : std::to_string(t.blank_record_count) + " EMPTY LINES (LINES ") +
             at + (one ? ") IS A RECORD" : ") ARE RECORDS") + " OF BLANK FIELDS: A CASE TAKES " +
             std::to_string(t.records_per_case) + " RECORDS");
    lst_text("              (FORMAT=" + form + "), AND THE CASES AFTER AN EMPTY RECORD KEEP THEIR RECORDS.");
  }
  const bool twolevel = mlirtc.MLEVEL > 0;
  const std::string what = twolevel ? "CLUSTER" : "GROUP";
  const std::string gname = mulgrp.GINDEX > 0 ? trimmed_label(labels, mulgrp.GINDEX) : std::string();
  if (t.no_group > 0) {
    lst_text("");
    lst_text(" *** NOTE *** " + std::to_string(t.no_group) + " OF " + std::to_string(t.nread) + " CASES HAVE NO " + what +
             " CODE (" + what + "=" + gname + " BLANK OR MISSING) AND ARE LEFT OUT; THE FIRST IS CASE " +
             std::to_string(t.first_no_group) + ".");
    lst_text("              A BLANK " + what + " FIELD IS NO CODE 0: WRITE THE CODE OF EACH CASE'S " + what + " IN IT.");
  }
  if (t.listwise > 0) {
    const auto mode = choice_of<MissingMode>(cpmode.MISTYP);
    const std::string counted = std::to_string(t.listwise) + " OF " + std::to_string(t.nread) + " CASES";
    lst_text("");
    lst_text(" *** NOTE *** " + counted + " ARE LEFT OUT FOR A MISSING VALUE (LISTWISE DELETION): EACH HAS THE MC=");
    lst_text("              CHARACTER OR A VALUE OF 1.0E30 OR MORE IN AN ITEM OR ANOTHER VARIABLE OF THE MODEL.");
    if (mode == MissingMode::ml || mode == MissingMode::pairwise)
      lst_text(std::string("              MISSING=") + (mode == MissingMode::ml ? "ML" : "PA") +
               " DELETES LISTWISE HERE, AS THE DEFAULT DOES.");
    lst_text("              MISSING=SK KEEPS THESE CASES, EACH MISSING RESPONSE LEFT OUT OF ITS CASE'S LIKELIHOOD.");
    con_write(" *** NOTE *** " + counted + " ARE LEFT OUT FOR A MISSING VALUE (LISTWISE DELETION); MISSING=SK KEEPS THEM.");
  }
  if (mulgrp.GINDEX <= 0 || twolevel) return;
  // Weights that are frequencies make a group's sample size.
  const bool frequencies = cpmode.IWTVAR > 0 && irtset.JFREQ == cpmode.IWTVAR;
  for (std::size_t g = 0; g < t.groups.size(); ++g) {
    const auto [code, n] = t.groups[g];
    const std::string group = "GROUP " + std::to_string(g + 1) + " (" + gname + " = " + std::to_string(code) + ")";
    if (frequencies && n == 0.0) {
      lst_text("");
      lst_text(" *** ERROR *** THE CASE WEIGHTS (WT=) OF " + group + " ADD UP TO 0: THE GROUP HAS NO CASE TO COUNT.");
      error.KILL = std::max(error.KILL, 0) + 1;
    } else if (n < pspe.IVB) {
      const long long cases = static_cast<long long>(n);
      lst_text("");
      lst_text(" *** WARNING *** " + group + " HOLDS " + std::to_string(cases) + (cases == 1 ? " CASE" : " CASES") +
               ", FEWER THAN ITS " + std::to_string(pspe.IVB) + " ITEMS: ITS ESTIMATES REST ON");
      lst_text("                 VERY FEW ANSWERS. CHECK THE GROUP CODES OF THE DATA.");
    }
  }
}

// The item and continuous columns, the covariate list and the case matrix of
// the data file.
step read_cases(run& r) {
  r.NV = datraw.NRAWVR;
  pspe.IVB = 0;
  tech2.NCONT = 0;
  for (int32_t v = 1; v <= std::min(r.NV, MAXVAR); ++v) {
    if (polyto.IVDIS(v) <= 0) continue;
    if (v <= MAXITM && item_kind_of(irtpa2.JPTYPE(v)) == ItemKind::continuous) {
      ++tech2.NCONT;
      irtpa2.JITEMC(v) = 22;
    } else {
      ++pspe.IVB;
    }
  }
  const int32_t W = pspe.IVB + 2 + (irtset.JFREQ > 0 ? 1 : 0) + (mulgrp.GINDEX > 0 ? 1 : 0);
  if (print.IDEBUG == 1) {
    lst("('<IRT>IVB=',I4,' JFREQ=',I4,' GINDEX=',I4)", pspe.IVB, irtset.JFREQ, mulgrp.GINDEX);
    lst("('<IRT>IVDIS=',20I3:/(11X,20I3))", implied(1, std::min(r.NV, MAXVAR), [](int v) { return polyto.IVDIS(v); }));
  }
  if (mlirtc.MLEVEL > 0)
    mlcovariate(r.covlist);
  else
    ncovariate(r.covlist);
  cindx(r.items, r.continuous, r.covlist);
  r.covcols = covariate_value_columns(r.covlist);
  if (!items_to_analyse()) return step::end;
  const ll NCL = mlirtc.MLEVEL > 0 ? ll(mlirtc.MLNW + 1) * mlirtc.MLNB
                                   : ll(irtcov.NICOVT) + irtcov.NSCOVT + irtcov.NGCOVT + 1;
  simuli.IREPL = 0;
  r.read_data = simuli.ISIMPR == 0 || (simuli.ISIMPR == 1 && choice_of<Population>(simuli.POPULATION) > Population::generated);
  if (r.read_data) {
    // The held cases (doubles, two words each) stay within the work size.
    r.read.cap = static_cast<std::size_t>(std::max(dynam.LENIG, 0) / 2);
    ReadTally tally;
    readdb(r.items, r.continuous, r.deletion, r.keys, r.row, r.ndel, r.covcols, &r.read, &tally);
    blank_note(tally.blanks, r.items, r.labview);
    all_blank_warning(tally, r.items, r.labview);
    data_notes(tally, r.labview);
  } else {
    r.keys.assign(static_cast<std::size_t>(std::max(r.NV, 1)), 1);  // no deletion list: nothing is deleted
  }
  // Unreadable data fields were reported and counted: no analysis on such data.
  if (error.KILL > 0) return step::end;
  r.N = pspe.NNN;  // the cases read, or the cases to generate
  r.NK = pspe.NNN - r.ndel;
  intgra.NSAMPL = pspe.NNN;

  r.need.NV = r.NV;
  r.need.N = r.N;
  const ll contw = 2 * std::max<ll>(tech2.NCONT, NCL + mlirtc.NMLCOV) * r.NK;
  r.need.data_arrays(NCL, contw, W, r.NK);
  project_run_need(r);
  if (!stage_fits(r.need.data(), 1)) return step::memory;
  r.d.ld = r.NK;
  r.d.labels = r.labels;
  r.d.CLIST = r.CLIST;
  return step::go;
}

// The cases of this replication: read from the data file (first replication),
// resampled, or generated.
step replication_data(run& r) {
  if (r.read_data) {
    if (r.first) {
      readda(r.IY, r.cont, r.items, r.continuous, r.deletion, r.keys, r.row, r.NK, r.covcols, &r.read);
      r.read = CaseRows{};  // the case matrix holds them now
      if (irtspe.IWRBAK > 0 && r.ndel > 0) {
        lst("(//A)", "  CANNOT WRITE LATENT TRAIT INFO OR CLASS MEMBERSHIP BACK TO DATA EDITOR DUE TO MISSING CELLS.");
        irtspe.IWRBAK = 0;
      }
    }
    if (simuli.ISIMPR == 1 && choice_of<Population>(simuli.POPULATION) > Population::generated) {
      if (!stage_fits(r.need.data() + resample_words(r.NK, simuli.NBOOT, pspe.IVB + 2, tech2.NCONT), 1))
        return step::memory;
      stage_simul(r.FIRSTG, r.d, r.simsrc, r.simcsrc);
    }
    return step::go;
  }
  // Generated data: the files go to the listing's folder.
  if (r.first) open_simulation_files(&output_allowed);
  lst("(//' SIMULATION IN REPLICATION',I5)", simuli.IREPL);
  stage_gendat(r.FIRSTG, simuld.SEED, r.d);
  if (error.KILL > 0) return step::end;  // nothing could be generated
  return step::go;
}

// Recoding to categories and the limits on their number.
step recode_items(run& r) {
  irtsta.CIADIM = 3;
  getcat(r.IY, r.items, r.continuous, r.codes, r.shift, r.labview, &r.recoded_stats);
  // A dropped item's column left the case matrix: the statistics are taken
  // again from the columns as they are then.
  if (r.first && drop_unanswered_items(r.IY, r.items, r.shift, r.labview) > 0) r.recoded_stats.clear();
  if (error.KILL > 0 || !items_to_analyse(true)) return step::end;
  // Responses all in one category tell nothing of any trait: no model has a
  // parameter these data could estimate. (A Mokken scale analysis describes
  // such items, naming the coefficients that are then not numbers.)
  if (irtsta.MAXCAT < 2 && choice_of<EstimationMethod>(irtspe.IESTMT) != EstimationMethod::mokken) {
    lst_text("");
    lst_text(" *** ERROR *** NO ITEM HAS TWO CATEGORIES: EVERY RESPONSE OF EVERY ITEM IS IN ONE CATEGORY.");
    error.KILL = std::max(error.KILL, 0) + 1;
    return step::end;
  }
  ll sumcat = 0;
  for (int32_t i = 1; i <= std::min(pspe.IVB, MAXITM); ++i) sumcat += irtpa2.JITEMC(i);
  r.need.recoded(sumcat);
  polyto.NCATIT = pspe.IVB;
  r.C = irtsta.MAXCAT;
  r.NI = pspe.IVB;
  project_run_need(r);
  irtsta.CIACAT = r.C;
  if (facinf.IFACPR == 0 && r.C > 10) {
    lst("(//A)", "  NUMBER OF RESPONSES CANNOT EXCEED 10 FOR EACH ITEM.  PROGRAM STOPPED");
    stop_on_input_errors("  NUMBER OF RESPONSES CANNOT EXCEED 10 FOR EACH ITEM.  PROGRAM STOPPED");
  }
  if (facinf.IFACPR != 0 && choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information && r.C >= 10) {
    lst("(/A)", " *** ERROR ***");
    stop_on_input_errors();
  }
  return step::go;
}

step item_statistics(run& r) {
  r.NG = ngroups();
  if (!stage_fits(r.need.item_statistics(tech2.NCONT, r.NI, r.NG), 1)) return step::memory;
  std::vector<double> mean, skew, kurt, sd;
  unistat2(r.IY, r.items, r.cont, r.continuous, mean, skew, kurt, sd, r.NI, r.labview, &r.recoded_stats);
  r.recoded_stats.clear();
  return step::go;
}

// Classical item analysis and its start values.
step classical_item_analysis(run& r) {
  if (irtsta.STACO == 1 || irtsta.IQUINT == 1 || irtsta.STAFA == 1) irtset.ISTATS = 1;
  r.cia_ran = false;
  // A marginal estimation of a two-level model starts its items from the item
  // statistics, as a run with a STATISTICS section does, also without one
  // (then without the analysis's listing): the constant starts of the
  // optimisers are far from a trait that the covariates move.
  const bool twolevel_starts = mlirtc.MLEVEL == 1 && irtset.IMODPR != 0 &&
                               choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::mml;
  const bool quiet = r.quiet_starts || (irtset.ISTATS < 1 && twolevel_starts);
  if (irtset.ISTATS >= 1 || quiet) {
    if (!stage_fits(r.need.classical(r.C, r.NI), 1)) return step::memory;
    r.B0.assign(static_cast<std::size_t>(r.C) * r.NI, 0.0);
    r.S0.assign(r.B0.size(), 0.0);
    r.A0.assign(static_cast<std::size_t>(r.NI), 0.0);
    if (quiet) {
      cia_starts(r.d.IY, r.d.ld, r.B0.data(), r.S0.data(), r.A0.data());
      irtset.ISTATS = 1;
      r.quiet_starts = true;
    } else {
      stage_cia(r.d, r.B0.data(), r.S0.data(), r.A0.data());
      r.cia_ran = true;
    }
    r.have_start = true;
  }
  r.need.start_values(r.C, r.NI);
  return step::go;
}

// A two-level model is one group: the codes of its cluster variable, which
// stand in the group list until the pattern is built, are no groups a DIF
// test could compare, nor groups whose items the DIF set-up could tie.
bool dif_has_groups() { return mlirtc.MLEVEL == 0; }

// DIF set-up; the Mantel-Haenszel test ends the run.
step dif_setup(run& r) {
  if (irtdif.IDIFRQ <= 0 || !dif_has_groups()) return step::go;
  if (!stage_fits(r.need.dif_setup(r.cia_ran, r.NI), 1)) return step::memory;
  if (choice_of<DifTest>(irtdif.IDIFTS) == DifTest::mantel_haenszel) {
    stage_mhdif(r.d);
    return step::end;
  }
  // The DIF test's own constraints replace those of a CONSTRAINTS section:
  // a run that has one is told, so that it is not read as in force.
  if (irtsta.ICONPR != 0 && r.first)
    lst("(/A/14X,A)", " *** NOTE *** THE DIF TEST HOLDS THE ITEMS EQUAL ACROSS THE GROUPS BY ITS OWN CONSTRAINTS;",
        "THE CONSTRAINTS SECTION IS NOT USED (TO FREE A PARAMETER, RUN WITHOUT THE DIF SECTION).");
  int32_t m = 0;
  stage_difcon(r.CLIST, 1, nullptr, nullptr, m, r.d);
  return step::go;
}

// The parameter pattern of the records' model (shown: with its listing block).
void build_pattern(run& r, bool shown = true) {
  std::vector<double> work(static_cast<std::size_t>(4 * r.C + 2 * facinf.NFACTR + 64), 0.0);
  const int32_t ni0 = pspe.IVB;
  const std::vector<int32_t> before(r.items.begin(), r.items.begin() + std::max(ni0, 0));
  patarg(r.have_start ? r.B0.data() : nullptr, r.have_start ? r.S0.data() : nullptr,
         r.have_start ? r.A0.data() : nullptr, work.data(), r.items.data(), r.labview, r.CLIST, r.CVAL, shown);
  // Covariate columns left the item list for its end: the columns of the case
  // matrix follow, so that its first IVB columns are the model's items.
  if (pspe.IVB != ni0) order_case_columns(r.IY, r.d.ld, before, r.items);
}

// The parameter pattern and the model options (first replication).
step parameter_pattern(run& r) {
  if (!r.first) return step::go;
  // Without a MODEL section (outside a full-information factor analysis) there
  // is no model to build: the run ends after the model options.
  const bool model = irtset.IMODPR != 0 || (facinf.IFACPR != 0 && choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information);
  if (choice_of<EstimationMethod>(irtspe.IESTMT) != EstimationMethod::mokken && model) {
    if (irtset.ISTATS >= 1 && !r.have_start) irtset.ISTATS = 0;
    // A latent class analysis fits its own model, not this one: the pattern's
    // block (its free parameters among them) would describe a model the run
    // never fits. With LC=YES the several-group model of the classes prints
    // its own block before it is estimated.
    build_pattern(r, choice_of<EstimationMethod>(irtspe.IESTMT) != EstimationMethod::latent_classes);
    // A constraint the model cannot take (a group the run lacks, thresholds
    // fixed out of order) ends the run on input errors.
    if (error.KILL > 0) return step::refused;
  }
  if (facinf.IFACPR == 0 || choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information) pmodop();
  return step::go;
}

step polychoric_factor_analysis(run& r) {
  if (facinf.IFACPR != 0 && choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::correlations) {
    if (!stage_fits(r.need.polychoric(r.C, r.NI) + poly_words(r.NI, r.C, ltest(polyto.BINARY)), 2))
      return step::memory;
    stage_polyfactor(r.d);
    // An analysis that found no factor (every eigenvalue under EIGEN=) or
    // another input error leaves no dimension to estimate: the run stops here,
    // before any estimation.
    if (error.KILL > 0) return step::refused;
  }
  if (irtset.IMODPR == 0 && choice_of<FactorMatrix>(facinf.JMTYPE) != FactorMatrix::full_information) return step::end;
  return step::go;
}

// The response patterns, their scratch file and the pattern matrix.
step response_patterns(run& r) {
  r.NI2 = pspe.IVB;  // covariate columns may have left the item list
  const ll width = ll(r.NI2) + 1 + irtpa2.NCOV;
  if (!stage_fits(r.need.patterns(width, pspe.NNN), 5)) return step::memory;
  std::vector<int32_t> pat, freq;
  r.ncases = pspe.NNN;
  if (mlirtc.MLEVEL == 0 && irtpa2.NCOV == 0) {
    r.P = r.NG < 2 || mulgrp.NGRP < 2 ? getptn(r.items, r.IY, r.cont, r.continuous, pat, freq, r.ncases, r.NI2)
                                      : getptm(r.items, r.IY, r.cont, pat, freq, r.ncases, r.NI2);
  } else {
    r.P = stage_mldata(r.d, pat, freq);
    if (error.KILL > 0) return step::refused;  // a level-2 covariate that varies within a cluster
  }
  // The sample size is the number of cases, weighted by a frequency column.
  if (mlirtc.MLEVEL == 0) {
    ll total = 0;
    for (int32_t p = 0; p < r.P && p < static_cast<int32_t>(freq.size()); ++p) total += freq[static_cast<std::size_t>(p)];
    intgra.NSAMPL = irtset.JFREQ > 0 ? static_cast<int32_t>(total) : r.ncases;
    pspe.NNN = r.P;
  } else {
    intgra.NSAMPL = pspe.NNN;
  }
  lst("('    NUMBER OF PATTERNS :',3X,I7)", pspe.NNN);
  // The pattern matrix in memory is the file's records when the patterns carry
  // no continuous values or covariates; otherwise the file is read back.
  const bool in_memory = mlirtc.MLEVEL == 0 && irtpa2.NCOV == 0 && tech2.NCONT == 0 &&
                         pat.size() == static_cast<std::size_t>(r.NI2 + 1) * static_cast<std::size_t>(r.P);
  r.pats = in_memory ? pattern_set_of(std::move(pat), r.NI2, r.P) : read_pattern_set();
  r.need.patterns_read(width, r.P);
  project_run_need(r);
  return step::go;
}

// ---------------------------------------------------------------- estimation

void make_estimates(run& r) {
  r.Ev.assign(static_cast<std::size_t>(std::max<ll>({ll(2 * r.C + 10) * r.NI2, irtpat.NPAR, 1})), 0.0);
  r.have_E = true;
}

// What the estimation left: a refused model ends the run on input errors (its
// listing error is written); without estimates the stages that need them do
// not run.
step estimates_of(run& r, mml_end end) {
  if (end == mml_end::estimated) return step::go;
  r.have_E = false;
  if (end == mml_end::check_failed || end == mml_end::refused) return step::refused;
  return step::go;
}

// The marginal estimation and the stages after it, each reading the
// estimation's result (kept in the run state until the next replication).
step marginal_estimation(run& r) {
  // A parameter file for the scores that does not give every item of the
  // model ends the run before the estimation.
  if (parameter_file_refused(r.items, r.labels)) return step::refused;
  const std::clock_t t0 = std::clock();
  mml_run est = run_mml_estimate(r.pats.IY, r.Ev.data(), r.pats.DY);
  r.DLOGLKK[0] = est.res.fit[0];
  r.DLOGLKK[1] = est.res.fit[1];
  const mml_end end = est.res.end;
  if (end == mml_end::estimated && est.res.state == est_end::failed) end_on_failed_estimation();
  if (end == mml_end::estimated) {
    // The scoring options as the records hold them after the estimation.
    r.mml = std::make_unique<mml_state>(std::move(est), mml_plan(), scoring_options(), r.pats, r.cases(), r.items.data(),
                                        r.labels, t0);
    mml_after_estimation(*r.mml);
  }
  return estimates_of(r, end);
}

void rotate_slopes(run& r) {
  stage_rotate(r.d, r.Ev.data());
}

// A two-level estimation to which LEN= left a narrower trait grid (more traits
// from the response functions) or fewer threads than it can use ran slower:
// the listing says so, and names the LEN= at which it runs at full width, as a
// memory shortfall names the LEN= it needs.
void note_twolevel_width(ll need6) {
  const tl_width& w = twolevel_width;
  if (!w.grid && !w.lanes) return;
  const std::string what = w.grid && w.lanes ? "A NARROWER TRAIT GRID AND FEWER THREADS"
                           : w.grid         ? "A NARROWER TRAIT GRID"
                                            : "FEWER THREADS";
  lst("(/A)", " *** NOTE *** LEN= LEFT THE TWO-LEVEL LIKELIHOOD " + what +
                  " THAN IT CAN USE, SO THE ESTIMATION TOOK LONGER.");
  const ll full = need6 + w.words;
  const std::string on =
      " FOR ITS FULL WIDTH ON " + std::to_string(w.threads) + (w.threads == 1 ? " THREAD" : " THREADS");
  if (full <= INT32_MAX)
    lst_text(" RUN AGAIN WITH LEN=" + std::to_string(full) + " OR MORE" + on + ".");
  else
    lst_text(" NO LEN= IS LARGE ENOUGH" + on + " (IT WOULD NEED " + std::to_string(full) + " WORDS).");
}

step estimate_mml(run& r) {
  const ll need6 = r.need.mml(r.C, r.NI2, r.P);
  // The estimation's arrays, then the grid and its caches above them: a grid
  // that does not fit the work size is refused before it is built. A
  // two-level model has no such grid: its likelihood's tables of the records
  // and of one lane come above the arrays, and what is left of the work size
  // bounds its trait grid and its lanes.
  if (!stage_fits(need6, 6)) return step::memory;
  if (mlirtc.MLEVEL > 0) {
    if (!stage_fits(need6 + twolevel_work_words(model_from_records(), r.pats.IY, r.pats.DY), 6)) return step::memory;
    twolevel_words = ll(dynam.LENIG) - need6;
    twolevel_width = {};
  } else if (!stage_fits(r.need.mml_with_grid(r.C, r.NI2, r.P), 6)) {
    return step::memory;
  }
  make_estimates(r);
  r.need.H = need6;
  r.need.Estart = r.need.mml_estimates(r.C, r.NI2, r.P);
  const step s = marginal_estimation(r);
  if (mlirtc.MLEVEL > 0) note_twolevel_width(need6);
  if (s != step::go) return s;
  if (choice_of<Rotation>(facinf.IROTAT) > Rotation::none && r.have_E) {
    if (!stage_fits(r.need.mml_rotation(r.C, r.NI2, r.P, facinf.NFACTR), 6)) return step::memory;
    rotate_slopes(r);
  }
  return step::go;
}

step estimate_mcem(run& r) {
  const ll need8 = r.need.mml(r.C, r.NI2, r.P);
  // The draws, the tables of the iterations and the grid of the likelihood are
  // counted before any of them is made.
  if (!stage_fits(r.need.mcem(r.C, r.NI2, r.P, facinf.NFACTR), 8)) return step::memory;
  make_estimates(r);
  r.need.H = need8;
  r.need.Estart = r.need.mml_estimates(r.C, r.NI2, r.P);
  irtmcem.MCNPAT = r.P;
  irtmcem.MCNSAM = intgra.NSAMPL;
  irtmcem.MCNITM = r.NI2;
  irtmcem.MCNFAC = facinf.NFACTR;
  irtmcem.MCMXIT = tech.ITENOR;
  irtmcem.MCMXCT = r.C;
  const std::optional<mml_result> est = mcem_estimation({r.pats, r.cases(), r.items.data(), r.labels, r.Ev});
  if (!est.has_value()) {
    r.have_E = false;  // nothing estimated: no stage that needs the estimates runs
    return step::refused;
  }
  // The fit the listing gives goes into the plot and parameter files.
  r.DLOGLKK[0] = est->fit[0];
  r.DLOGLKK[1] = est->fit[1];
  const auto rot = choice_of<Rotation>(facinf.IROTAT);
  if (rot == Rotation::varimax || rot == Rotation::quartimax || rot == Rotation::equamax ||
      rot == Rotation::direct_oblimin) {
    if (!stage_fits(r.need.mcem_rotation(r.C, r.NI2, r.P, facinf.NFACTR), 8)) return step::memory;
    rotate_slopes(r);
  }
  // The plot and parameter files hold the model of the listed -2 log L.
  r.estimated_model = mcem_logistic_handover({r.pats, r.cases(), r.items.data(), r.labels, r.Ev});
  return step::go;
}

step estimate_mcmc(run& r) {
  const ll need = r.need.mcmc(r.C, facinf.NFACTR, r.NI2);
  if (!stage_fits(need, 9)) return step::memory;
  make_estimates(r);
  r.need.H = need;
  mcmc_estimation_end e =
      mcmc_estimation({r.pats, r.cases(), r.items.data(), r.labels, r.Ev}, r.d.IY.data(), r.d.ld, r.d.ld, need);
  switch (e.end) {
    case mcmc_end::estimated:
      r.estimated_model = std::move(e.logistic);
      // The fit the listing gives goes into the plot and parameter files.
      r.DLOGLKK[0] = r.DLOGLKK[1] = e.m2ll;
      return step::go;
    case mcmc_end::refused: r.have_E = false; return step::refused;
    case mcmc_end::memory:
      r.have_E = false;
      end_on_memory_shortfall(9, -1);  // the stage wrote its own message
      return step::memory;
  }
  return step::go;
}

step mokken_scaling(run& r) {
  const ll need = r.need.mokken(r.NI2);
  if (!stage_fits(need, 9)) return step::memory;
  r.need.H = need;
  stage_mokken(r.d, r.pats.IY);
  return step::go;
}

// Latent classes; with classes as groups, an MML run of the multiple-group model.
step latent_class_analysis(run& r) {
  if (!stage_fits(r.need.latent_classes(r.P), 6)) return step::memory;
  stage_classmix(r.d, r.pats.IY, r.pats.DY);
  if (irtsta.ICLSGR != 1) return step::go;
  if (tech2.NCONT > 0) {
    lst("(//A)", "   LATENT CLASS ANALYSIS CONTAINS CONTINUOUS ITEMS.  CANNOT CONVERT TO MULTISAMPLE MODEL");
    return step::quit;
  }
  lst("(//A)", "   CONVERT LATENT CLASS INTO MULTIPLE GROUP MODEL");
  const ll need6 = r.need.mml(r.C, r.NI2, r.P);
  if (!stage_fits(need6, 6)) return step::memory;
  int32_t m = 0;
  stage_difcon(r.CLIST, 0, nullptr, nullptr, m, r.d);
  build_pattern(r);
  make_estimates(r);
  r.need.H = need6;
  r.need.Estart = r.need.mml_estimates(r.C, r.NI2, r.P);
  // The class analysis wrote the patterns anew, in class order: the stages
  // after the estimation use them with the model of the groups.
  r.pats = read_pattern_set();
  return marginal_estimation(r);
}

// The estimation the method code of the MODEL section chooses.
step estimation(run& r) {
  r.Ev.clear();
  r.mml.reset();
  r.estimated_model.reset();
  r.have_E = false;
  const auto method = choice_of<EstimationMethod>(irtspe.IESTMT);
  // The marginal estimations walk the quadrature grid: one whose points the
  // walks cannot number is refused before any walk.
  if ((method == EstimationMethod::mml || method == EstimationMethod::mcem ||
       method == EstimationMethod::latent_classes) &&
      grid_refused())
    return step::refused;  // its listing error is written
  // A statement the chosen path would not apply is refused before any estimation.
  if ((method == EstimationMethod::mml || method == EstimationMethod::mcem || method == EstimationMethod::mcmc) &&
      features_refused())
    return step::refused;
  // Fewer cases than free parameters: the data cannot determine the
  // estimates (a bootstrap or jackknife of a handful of cases among them).
  if ((method == EstimationMethod::mml || method == EstimationMethod::mcem || method == EstimationMethod::mcmc) &&
      irtpat.NPAR > 0 && r.ncases < irtpat.NPAR)
    lst_text(" *** WARNING *** THE RUN HAS " + std::to_string(r.ncases) + " CASE(S) FOR " + std::to_string(irtpat.NPAR) +
             " FREE PARAMETERS: FEWER CASES THAN PARAMETERS, SO THE ESTIMATES ARE NOT DETERMINED BY THE DATA.");
  switch (method) {
    case EstimationMethod::mml: return estimate_mml(r);
    case EstimationMethod::mcem: return estimate_mcem(r);
    case EstimationMethod::mcmc: return estimate_mcmc(r);
    case EstimationMethod::mokken: return mokken_scaling(r);
    case EstimationMethod::latent_classes: return latent_class_analysis(r);
    case EstimationMethod::none: break;
  }
  lst("(/A)", " *** NOTE *** NO ESTIMATION METHOD IS GIVEN IN THE MODEL SECTION; NOTHING IS ESTIMATED.");
  return step::go;
}

// ---------------------------------------------------------------- after estimation

// DIF tests, the item plot files and the saved parameter file (only where
// there are estimates).
step after_estimation(run& r) {
  if (irtdif.IDIFRQ > 0 && !dif_has_groups())
    lst("(/A)", " *** NOTE *** A TWO-LEVEL MODEL HAS ONE GROUP (ITS CLUSTERS ARE NO GROUPS) AND DIF NEEDS A "
                "MULTIPLE-GROUP MODEL; NO TEST.");
  if (!r.have_E) return step::go;  // nothing was estimated
  const ll ncell = ll(r.C + facinf.NFACTR) * r.NI2 * r.NG;
  const int32_t np = irtpat.NPAR;
  // The model the estimates belong to: the estimation's own value where it
  // built one (MCMC: the logistic metric), else that of the records as they are
  // when the stage starts.
  auto model = [&r] { return r.estimated_model ? *r.estimated_model : model_from_records(); };
  if (!dif_has_groups()) {
    // no DIF test (noted above)
  } else if (choice_of<DifTest>(irtdif.IDIFTS) == DifTest::item) {
    if (!stage_fits(r.need.dif_items(ncell, np), 10)) return step::memory;
    stage_difitem(r.d, model(), r.Ev.data(), r.pats.IY, r.pats.DY);
  } else if (irtdif.IDIFRQ > 0 && choice_of<DifTest>(irtdif.IDIFTS) == DifTest::lagrange) {
    std::vector<int32_t> s30(30, 0);
    int32_t m = 0;
    stage_difcon(r.CLIST, 2, r.Ev.data(), s30.data(), m, r.d);
    if (!stage_fits(r.need.lm_test(ncell, np, m), 10)) return step::memory;
    stage_lmcon(r.d, model(), r.Ev.data(), r.pats.IY, r.pats.DY);
  }
  if (irtspe.IPLOT > 0) {
    if (!stage_fits(r.need.plot_file(r.NI2), 10)) return step::memory;
    stage_wrplot(r.d, model(), r.Ev.data(), r.DLOGLKK[1]);
  }
  if (choice_of<SaveContent>(savflg.ISAVE) >= SaveContent::parameters) {
    if (!stage_fits(r.need.parameter_file(r.NI2, np), 10)) return step::memory;
    stage_wrpara(r.d, model(), r.pats, r.Ev.data(), r.DLOGLKK[1]);
  }
  return step::go;
}

// One replication: its data, the data stages, the model and its estimation.
step replication(run& r) {
  ++simuli.IREPL;
  pspe.NNN = r.NK;
  r.first = simuli.IREPL == 1;
  if (!r.first) restore_case_freq(r.IY, r.NK, pspe.IVB);
  using stage = step (*)(run&);
  static constexpr stage stages[] = {
      replication_data,            // read, resampled or generated cases
      recode_items,                // categories
      item_statistics,
      classical_item_analysis,     // and the start values
      dif_setup,
      parameter_pattern,           // and the model options
      polychoric_factor_analysis,
      response_patterns,
      estimation,                  // by the method code
      after_estimation,            // DIF tests, plot and parameter files
  };
  for (const stage st : stages)
    if (const step s = st(r); s != step::go) return s;
  return step::go;
}

bool more_replications() { return simuli.ISIMPR >= 1 && simuli.IREPL < simuli.REPLICATION; }

stage_exit exit_of(step s) {
  switch (s) {
    case step::memory: return stage_exit::memory;
    case step::quit: return stage_exit::quit;
    case step::refused: error.KILL = std::max(error.KILL, 1); return stage_exit::end;
    default: return stage_exit::end;
  }
}

}  // namespace

stage_exit irt_stages(char* labels) {
  if (irtspe.NQW == 0) defgrid();
  run r(labels);
  if (const step s = read_cases(r); s != step::go) return exit_of(s);
  // The outputs of a run of several replications are whole only after the last.
  const bool replicated = simuli.ISIMPR >= 1 && simuli.REPLICATION > 1;
  if (replicated) begin_replicated_outputs();
  step s = step::go;
  do s = replication(r);
  while (s == step::go && more_replications());
  // (A stop or an interruption meanwhile never comes here: its outputs stay incomplete.)
  if (replicated) end_replicated_outputs();
  return s == step::go ? stage_exit::end : exit_of(s);
}

}  // namespace vt
