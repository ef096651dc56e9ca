/*
 * Copies the shared run records into the plain structures that the estimation, scoring, plotting
 * and saving code takes, so the records must be filled before anything here is called. Response
 * patterns come either from the scratch file or from a caller's array, and both routes end in
 * finish_pattern_set, which gives them the same category base. The two refusal checks read the
 * same records, report to the listing and return true when estimation must not go ahead. The
 * feature check builds its own model and compares it with the paths the run would take.
 */
#include "control/model_setup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "control/constraints.h"
#include "control/stage_needs.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "data/openda.h"
#include "data/patterns.h"
#include "model/feature_table.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

IrtModel model_from_records() {
  IrtModel m;
  m.NI = pspe.IVB;
  m.NG = std::max(mulgrp.NGRP, 1);
  m.C = irtsta.MAXCAT;
  m.D = facinf.NFACTR;
  m.NQ = irtspe.NQ;
  m.npar = irtpat.NPAR;
  // Slots used per row, capped by the table width: 5 categories and 2 dimensions give 2 * 5 + 2 +
  // 3 = 15.
  m.nslots = std::min(2 * m.C + m.D + 3, MAXSLT);
  m.debug = print.IDEBUG;
  // The normal metric is the MODEL section's 1.7 (held in single precision);
  // anything else is the logistic one.
  m.metric = irtpat.DCONST == f32(1.7) ? irtpat.DCONST : 1.0;

  // The clamp keeps the record subscripts in range. m.NI keeps the unclamped value, so type and
  // ncat hold ni entries, not necessarily NI.
  const int ni = std::clamp(m.NI, 0, MAXITM);
  for (int i = 1; i <= ni; ++i) {
    m.type.push_back(item_kind_of(irtpa2.JPTYPE(i)));
    m.ncat.push_back(irtpa2.JITEMC(i));
  }
  // The tables are flattened row by row from 1-based subscripts: row 2, slot 3 lands at MAXSLT +
  // 2. Whoever reads them must use the same stride, MAXSLT for pat and 10 for the two covariate
  // tables.
  m.pat.resize(static_cast<std::size_t>(MAXROW) * MAXSLT);
  m.icovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  m.gcovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  for (int j = 1; j <= MAXROW; ++j) {
    for (int s = 1; s <= MAXSLT; ++s) m.pat[static_cast<std::size_t>(j - 1) * MAXSLT + (s - 1)] = irtpat.IPAT(j, s);
    m.active.push_back(irtdivide.IACTIV(j));
    for (int v = 1; v <= 10; ++v) {
      m.icovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)] = irtpa2.ICOVCD(j, v);
      // GCOVCD is subscripted covariate first and row second, the reverse of ICOVCD; both end up
      // in the same row-first layout.
      m.gcovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)] = irtcov.GCOVCD(v, j);
    }
  }
  for (int c = 1; c <= 600; ++c) {
    m.map1.push_back(irtdivide.MAP1(c));
    m.fixed.push_back(irtpat.FIXED(c));
  }

  m.ncov = irtpa2.NCOV;
  m.nicov = irtcov.NICOVT;
  m.nscov = irtcov.NSCOVT;
  m.ngcov = irtcov.NGCOVT;
  for (int k = 1; k <= 10; ++k) m.scovcd.push_back(irtcov.SCOVCD(k));
  m.ncont = tech2.NCONT;

  // Group codes stop at MAXGRPS, while m.NG itself is not capped.
  for (int g = 1; g <= std::min(m.NG, MAXGRPS); ++g) {
    m.npatg.push_back(mulgrp.NPATG(g));
    m.gmncod.push_back(mulgrp.GMNCOD(g));
    m.gsdcod.push_back(mulgrp.GSDCOD(g));
  }

  m.corrfc = facinf.ICORFC != 0;
  for (int p = 1; p <= 468; ++p) m.crcod.push_back(irtpat.ICRCOD(p));

  // The whole node table: callers may address nodes by index with NQ unset.
  for (int k = 1; k <= MAXQ; ++k) {
    m.XQ.push_back(intgra.XQ(k));
    m.WQ.push_back(intgra.WQ(k));
  }

  m.bsord = irtrc.IBSORD;
  m.nknot = irtrc.NKNOT;
  for (int k = 1; k <= 50; ++k) m.knots.push_back(irtrc.IKNOTS(k));

  m.mlevel = mlirtc.MLEVEL;
  m.mlnb = mlirtc.MLNB;
  m.mlnw = mlirtc.MLNW;
  m.mldvar = mlirtc.MLDVAR;
  m.nmlcov = mlirtc.NMLCOV;
  m.tl_words = m.mlevel > 0 ? twolevel_words : 0;
  // The model keeps an address here, not a copied value; it is null for a single-level model, so
  // test it before use.
  m.tl_seen = m.mlevel > 0 ? &twolevel_width : nullptr;
  return m;
}

pt_settings pt_settings_from_records() {
  pt_settings s;
  s.out = listing_writer();
  s.model_kind = irtspe.IMODEL;
  s.method = choice_of<EstimationMethod>(irtspe.IESTMT);
  s.rotation = choice_of<Rotation>(facinf.IROTAT);
  s.dconst = irtpat.DCONST;
  s.centred = irtsta.ISUPTH != 0;
  s.arbadf = tech.ARBADF;
  s.itenor = tech.ITENOR;
  s.relp = tech.ITRELP;
  s.nsample = intgra.NSAMPL;
  // Every group position up to MAXGRPS is copied, not just the groups in use.
  for (int g = 1; g <= MAXGRPS; ++g) s.group_n.push_back(mulgrp.NSUBJG(g));
  s.debug = print.IDEBUG;
  s.digits = print.JDIGIT;
  s.sysmis = cpmode.DMISS;
  for (int k = 1; k <= 7; ++k) s.icov_vars.push_back(irtset.NIRTS(k));
  for (int k = 1; k <= 10; ++k) s.scov_vars.push_back(irtcov.JCOVT(k));
  // The word of the last group covariate. The clamp keeps the subscript valid, so with no group
  // covariates this is still word 1 and ngcov has to be consulted.
  s.gcov_word = irtcov.GCOVT(std::clamp(int(irtcov.NGCOVT), 1, 10));
  s.ncovdp = irtcov.NCOVDP;
  s.mlnu = mlirtc.MLNU;
  s.nclust = mlirtc.MLEVEL > 0 ? mlirtc.NCLUST : 0;
  s.qbound = irtspe.QBOUND;
  s.model_file = testfl.INFILE.trim();
  s.binary_unit = iolist.IBINUN;
  return s;
}

plot_settings plot_settings_from_records() {
  return {listing_writer(), irtstr.PLTFIL.trim(), iolist.IBINUN, simuli.IREPL};
}

save_settings save_settings_from_records() {
  // A name without a folder is taken in the model file's folder (the record
  // keeps the name as given).
  fstr<256> file = savchr.SAVFIL(1);
  if (!ltest(ispath(file.view()))) file = testfl.CRTFIL.trim() + savchr.SAVFIL(1).trim();
  const std::string name = file.trim();
  // The values are matched by position, so their order must follow save_settings. Each of the two
  // flags is true for one choice only, and any other format or content gives false.
  return {listing_writer(),
          name,
          choice_of<SaveFormat>(savflg.ISVTYP) == SaveFormat::text,
          choice_of<SaveContent>(savflg.ISAVE) == SaveContent::hessian,
          iolist.IBINUN,
          intgra.NSAMPL,
          mlirtc.MLNU,
          print.JDIGIT};
}

namespace {

// Items with 3 to 10 categories counted from 0 (cats: the category counts of
// the pattern file's first record), and the debug trace of the first patterns.
void finish_pattern_set(PatternSet& s, const std::vector<int32_t>& cats, int m) {
  iymat& IY = s.IY;
  const dymat& DY = s.DY;
  // The last column of IY is not an item, so it is left out of NI and never shifted.
  const int NI = IY.cols - 1, NP = IY.rows;
  for (int j = 1; j <= NI; ++j) {
    // For a 4-category item the codes 1 to 4 become 0 to 3, and a stored 0 becomes -1. Items with
    // 2 categories or more than 10 keep their codes. The shift is made in place, so it must run
    // once only per set.
    if (cats[j - 1] < 3 || cats[j - 1] > 10) continue;
    for (int p = 1; p <= NP; ++p) IY(p, j) -= 1;
  }
  // The trace comes after the shift and so shows the codes as later stages see them, extra column
  // included.
  if (print.IDEBUG == 2) {
    lst("(/'<READIY> IY')");
    for (int p = 1; p <= std::min(NP, 10); ++p)
      lst("(20I3)", implied(1, NI + 1, [&](int j) { return static_cast<int>(IY(p, j)); }));
    if (m > 0) {
      lst("(/'<READIY> DY')");
      for (int p = 1; p <= std::min(NP, 10); ++p)
        lst("(10F5.2)", implied(1, m, [&](int c) { return DY(p, c); }));
    }
  }
}

}  // namespace

PatternSet read_pattern_set() {
  PatternSet s;
  const int NI = pspe.IVB, NP = pspe.NNN;
  // A two-level record ends with the case's cluster number.
  const int ncov = mlirtc.MLEVEL > 0 ? mlirtc.NMLCOV + 1 : irtpa2.NCOV;
  const int m = tech2.NCONT + ncov;
  std::vector<int32_t> cats;
  s.IY.rows = NP;
  s.IY.cols = NI + 1;
  s.DY.rows = NP;
  s.DY.cols = std::max(m, 0);
  const int bad = ptfile_read_all(NI, NP, m, cats, s.IY.v, s.DY.v);
  // Zero means that all records were read; any other value is the number of the record where
  // reading failed.
  if (bad != 0) {
    const std::string msg = " *** ERROR *** THE PATTERN SCRATCH FILE ENDS OR IS DAMAGED AT RECORD " +
                            std::to_string(bad);
    lst_text(msg);
    vt_stop(msg);
  }
  finish_pattern_set(s, cats, m);
  return s;
}

// Takes over a caller's array, which must already hold NP rows of NI + 1 values with category
// codes not yet shifted. No real-valued columns are supplied, hence the 0 passed on as m, which
// also keeps DY out of the trace.
PatternSet pattern_set_of(std::vector<int32_t> pat, int NI, int NP) {
  PatternSet s;
  s.IY.rows = NP;
  s.IY.cols = NI + 1;
  s.IY.v = std::move(pat);
  s.DY.rows = NP;
  std::vector<int32_t> cats(static_cast<std::size_t>(std::max(NI, 0)));
  // Items beyond MAXITM have no recorded category count; their 0 makes the shift pass them by.
  for (int i = 1; i <= NI; ++i) cats[static_cast<std::size_t>(i - 1)] = i <= MAXITM ? irtpa2.JITEMC(i) : 0;
  finish_pattern_set(s, cats, 0);
  return s;
}

namespace {

// The paths the run takes: one optimiser path, and beside it the Ramsay curve
// and the scores from a parameter file.
std::vector<Path> run_paths(const IrtModel& m) {
  std::vector<Path> p;
  switch (choice_of<EstimationMethod>(irtspe.IESTMT)) {
    case EstimationMethod::mcmc: p.push_back(Path::mcmc); break;
    case EstimationMethod::mcem: p.push_back(Path::mcem); break;
    default:
      // The order of the tests matters: a two-level model wins over the optimizer choice, and
      // IADAPT counts only once the plain em case is ruled out. One dimension, no covariates and
      // bsord = 2 gives em_general or em_adaptive, with ramsay added below.
      if (m.mlevel > 0) p.push_back(Path::two_level);
      else if (choice_of<Optimizer>(tech.NEWTON) != Optimizer::em) p.push_back(Path::gradient);
      else if (m.D == 1 && m.ncov == 0 && m.bsord == 0) p.push_back(Path::em);
      else p.push_back(tech.IADAPT == 1 ? Path::em_adaptive : Path::em_general);
  }
  if (m.bsord > 0) p.push_back(Path::ramsay);
  if (!cspe.PARFIL.trim().empty()) p.push_back(Path::pf_scores);
  return p;
}

// The statement that makes one parameter hold several places of the items.
std::string shared_by(const IrtModel& m) {
  const int32_t* CLIST = contab.ICONEL.data();
  // CLIST[1] bounds the entries, and entry e is tested at word 2e + 2, so the first is word 4. One
  // positive word is enough to name CONSTRAINTS, ahead of any item type; the size test keeps a
  // large count inside the array.
  for (int e = 1; irtsta.ICONPR != 0 && e <= std::max(CLIST[1], 0) && 2 * e + 3 < int(contab.ICONEL.size()); ++e)
    if (CLIST[2 * e + 2] > 0) return "CONSTRAINTS";
  // Without such an entry the first one_pl or rating_scale item decides, and CONSTRAINTS is the
  // fallback.
  for (const ItemKind t : m.type) {
    if (t == ItemKind::one_pl) return "PA=1P";
    if (t == ItemKind::rating_scale) return "RS=";
  }
  return "CONSTRAINTS";
}

}  // namespace

bool features_refused() {
  const IrtModel m = model_from_records();
  model_statements st;
  // Any DCONST more than 1e-6 away from 1.0 counts here, a wider test than the one that sets
  // m.metric.
  st.normal_metric = std::abs(irtpat.DCONST - 1.0) > 1e-6;
  st.knots_given = irtrc.KNGIVEN != 0;
  st.weights = cpmode.IWTVAR > 0;
  st.shared_by = shared_by(m);
  const std::vector<Path> paths = run_paths(m);
  const std::vector<feature_refusal> no = refusals(features_of(m, st), paths);
  // Several features can be refused on an EM path, but the EM's own message is given once, for the
  // first that has one; each refusal still gets its general text.
  bool own_told = false;
  for (const feature_refusal& r : no) {
    const char* own = feature_info(r.feature).own_console;
    const bool em = r.path == Path::em || r.path == Path::em_general || r.path == Path::em_adaptive;
    lst_text("");
    if (em && own[0] != '\0' && !own_told) {
      own_told = true;
      // The EM's own check, as its console and listing say it.
      con_write(std::string(" ") + own);
      con_write(" General EM Method Check Failed! Exit!");
      lst_text(std::string(" *** ERROR *** ") + own);
    }
    for (const std::string& l : refusal_text(r, st)) lst_text(l);
    con_write(" *** ERROR *** " + std::string(feature_info(r.feature).statement) + " IS NOT APPLIED BY " +
              path_name(r.path));
  }
  if (!no.empty()) lst_text("               NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.");
  return !no.empty();
}

bool grid_refused() {
  // The ordinary grid has NFACTR dimensions, the two-level grid MLNB + 1.
  const int nq = irtspe.NQ;
  // With NFACTR = 1 and MLNB = 3, grids of 1 and 4 dimensions are tested; 0 stands for no
  // two-level grid. The first grid that does not fit ends the check, so one message at most is
  // written.
  for (const int nd : {int(facinf.NFACTR), mlirtc.MLNB > 0 ? int(mlirtc.MLNB) + 1 : 0}) {
    if (grid_fits(nq, nd)) continue;
    lst("(A,I4,A,I3,A)", " *** ERROR *** A QUADRATURE GRID OF", nq, " NODES IN", nd,
        " DIMENSIONS HAS MORE POINTS THAN THE PROGRAM CAN COUNT; NOTHING IS ESTIMATED");
    return true;
  }
  return false;
}

}  // namespace vt
