// The run driver's stages after the second pass.
#include "control/irt_stages.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "analyses/classmix.h"
#include "analyses/lca_handover.h"
#include "analyses/mokken.h"
#include "bayes/mcem_entry.h"
#include "control/constraints.h"
#include "control/firstpass_sections.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/cases.h"
#include "data/cia.h"
#include "data/getcat.h"
#include "data/openda.h"
#include "data/patterns.h"
#include "data/unistat.h"
#include "factor/factor_services.h"
#include "factor/factor_stage.h"
#include "factor/poly.h"
#include "mml/em1.h"
#include "mml/gmmlirt.h"
#include "mml/hessian.h"
#include "mml/psqp_est.h"
#include "model/likelihood.h"
#include "model/patarg.h"
#include "output/wrpara.h"
#include "output/wrplot.h"
#include "reports/outcome_report.h"
#include "scoring/eap.h"
#include "scoring/itemfit.h"
#include "scoring/ldindex.h"
#include "scoring/mlmap.h"
#include "scoring/persons.h"
#include "scoring/q3.h"
#include "scoring/sumscore_fit.h"
#include "scoring/theta_irf.h"

namespace vt {

void install_stages() {
  // Each module that builds a stage or service of the driver sets its entry of
  // stagesvc (control/irt_stages.h), mmlsvc (mml/mml_services.h) or likforms
  // (model/likelihood.h) here.
  stagesvc.cia = [](stage_data& d, double* B0, double* S0, double* A0) { cia(d.IY, d.ld, d.items, B0, S0, A0); };
  mmlsvc.em1 = &em1;
  mmlsvc.irt_psqp = &irt_psqp;
  mmlsvc.donlp2se = &donlp2se;
  mmlsvc.apabili = &apabili;
  mmlsvc.itemfitq1p = &itemfitq1p;
  mmlsvc.itemfitbockp = &itemfitbockp;
  mmlsvc.itemfitmillsp = &itemfitmillsp;
  mmlsvc.itemfitthissenp = &itemfitthissenp;
  mmlsvc.cpabili = &cpabili;
  mmlsvc.bpabili = &bpabili;
  mmlsvc.ldindex = &ldindex;
  mmlsvc.q3pair = &q3pair;
  stagesvc.wrpara = [](stage_data& d, const double* E, double llk) { wrpara(E, d.items.data(), d.labels, llk, [](int n, double* x, double* h) { iymat IY; dymat DY; readiy(IY, DY); girtnumhessian(n, x, h, IY, DY); }); };
  stagesvc.wrplot = [](stage_data& d, const double* E, double llk) { wrplot(E, d.items.data(), d.labels, llk); };
  factorsvc.facsub = [](int32_t n, const double* R, const char* l, const int32_t* o) { facsub_stage(n, R, l, o, {&not_available, &stage_fits}); };
  stagesvc.rotate = [](stage_data& d, const double* E) { rotate_slopes(E, d.items.data(), d.labels, {&not_available, &stage_fits}); };
  // Polychoric (or tetrachoric) matrix of the items, then the factor analysis
  // of it unless the stage found an input error.
  stagesvc.polyfactor = [](stage_data& d) {
    const int32_t NI = std::clamp(pspe.IVB, 0, MAXITM);
    std::vector<int32_t> ncat(static_cast<std::size_t>(NI));
    for (int32_t i = 1; i <= NI; ++i) ncat[static_cast<std::size_t>(i - 1)] = irtpa2.JITEMC(i);
    const poly_input in{NI, d.ld, d.IY.data(), d.ld, ncat.data(), irtsta.MAXCAT, d.labels, d.items.data()};
    std::vector<double> R(static_cast<std::size_t>(NI) * (NI + 1) / 2, 0.0);
    poly(in, R.data());
    if (error.KILL > 0) return;
    if (factorsvc.facsub)
      factorsvc.facsub(NI, R.data(), d.labels, d.items.data());
    else
      not_available("Factor analysis");
  };
  stagesvc.classmix = [](stage_data& d, const iymat& IY, const dymat& DY) { classmix(d.IY, d.ld, IY, DY, d.labels, d.items.data(), d.continuous.data()); };
  // Count 0 holds the items equal across the latent classes; the DIF set-up and
  // the Lagrange-multiplier test (counts 1 and 2) are not built yet.
  stagesvc.difcon = [](int32_t* CLIST, int count, double*, int32_t*, int32_t&, stage_data& d) {
    if (count == 0) {
      if (lc_classcon(CLIST, d.items.data(), pspe.IVB, std::max(mulgrp.NGRP, 1), irtdif.IDIFTS, CON_MAXPAIR - 2) < 0)
        lst_text(" *** WARNING *** TOO MANY ITEMS TO HOLD THEM EQUAL ACROSS THE CLASSES; THE CLASSES SHARE NO PARAMETER.");
    } else {
      not_available(count == 1 ? "The DIF set-up" : "The Lagrange-multiplier DIF test");
    }
  };
  mmlsvc.irthtmlreport = [](const double* x, double m2ll, const double* se, const int32_t* ivar, const char* labels, const scoremat& est, const scoremat& sem, const double* q1, const double* bock, const double* mills, const double* sx2, const double* sg2) {
    irthtmlreport({x, m2ll, se, ivar, labels, &est, &sem, {q1, bock, mills, sx2, sg2}}, {static_cast<void (*)(const iymat&, const double*, const colmat<double>&, std::vector<double>&, std::vector<double>&)>(&pscores), &output_allowed}); };
  stagesvc.mokken = [](stage_data& d, const iymat& IY) { mokken(d.labels, d.items.data(), IY); };
  stagesvc.execmcem = [](stage_data& d, const iymat& IY, const dymat& DY, double* E) {
    mcem_links l;
    l.se = mmlsvc.donlp2se;
    l.irtsim = mmlsvc.irtsim;
    l.not_available = &not_available;
    // The outcome report without person scores or item fit.
    l.report = [](const double* x, double m2ll, const double* se, const int32_t* ivar, const char* labels) {
      if (!mmlsvc.irthtmlreport) return not_available("The outcome report");
      scoremat est, sem;
      std::vector<double> fit(static_cast<std::size_t>(5 * std::max(mulgrp.NGRP, 1) * std::max(pspe.IVB, 1)), 0.0);
      const std::size_t n = fit.size() / 5;
      mmlsvc.irthtmlreport(x, m2ll, se, ivar, labels, est, sem, fit.data(), fit.data() + n, fit.data() + 2 * n,
                           fit.data() + 3 * n, fit.data() + 4 * n);
    };
    std::vector<double> se(static_cast<std::size_t>(std::max(irtpat.NPAR, 1)), 0.0);
    double fout[2] = {0.0, 0.0};
    execmcem(d.labels, d.items.data(), IY, DY, E, se.data(), fout, l);
  };
}

bool stage_fits(long long need, int32_t code) {
  if (need <= dynam.LENIG) return true;
  error.KILL = code;
  lst("(/' *** ERROR ***',I9,' INTEGER WORDS OF MEMORY WERE ALLOCATED.'/I9,'WORDS ARE NEEDED'/"
      "' EXIT CODE = ',I4)",
      dynam.LENIG, need, error.KILL);
  return false;
}

namespace {

using ll = long long;

// State of the driver kept across replications.
struct run_state {
  int32_t FIRSTG = LTRUE;
  double DLOGLKK[2] = {0.0, 0.0};
};

int ngroups() { return std::max(mulgrp.NGRP, 1); }

// The classical item analysis need (words).
ll cia_need(ll F, ll C, ll NI, ll N, ll NV) {
  return F + (34 + 7 * C) * C * NI + (19 + 5 * C) * NI + 5 * N + 2 * C * NV + 40;
}

}  // namespace

stage_exit irt_stages(char* labels) {
  static run_state st;
  st = run_state{};
  install_stages();
  if (irtspe.NQW == 0) defgrid();
  const std::string_view labview(labels, static_cast<std::size_t>(&CG(CGSIZE) - labels + 1));
  int32_t* CLIST = contab.ICONEL.data();
  const float* CVAL = contab.CONVAL.data();

  // 4. Item count and the data arrays.
  const int32_t NV = datraw.NRAWVR;
  pspe.IVB = 0;
  tech2.NCONT = 0;
  for (int32_t v = 1; v <= std::min(NV, MAXVAR); ++v) {
    if (polyto.IVDIS(v) <= 0) continue;
    if (v <= MAXITM && irtpa2.JPTYPE(v) == 7) {
      ++tech2.NCONT;
      irtpa2.JITEMC(v) = 22;
    } else {
      ++pspe.IVB;
    }
  }
  const int32_t W = pspe.IVB + 2 + (irtset.JFREQ > 0 ? 1 : 0) + (mulgrp.GINDEX > 0 ? 1 : 0);
  if (print.IDEBUG == 1) {
    lst("('<IRT>IVB=',I4,' JFREQ=',I4,' GINDEX=',I4)", pspe.IVB, irtset.JFREQ, mulgrp.GINDEX);
    lst("('<IRT>IVDIS=',20I3:/(11X,20I3))", implied(1, std::min(NV, MAXVAR), [](int v) { return polyto.IVDIS(v); }));
  }
  std::vector<int32_t> covlist, items, continuous, deletion, keys, IY, shift, codes;
  std::vector<double> cont, row;
  if (mlirtc.MLEVEL > 0)
    mlcovariate(covlist);
  else
    ncovariate(covlist);
  cindx(items, continuous, covlist);
  const ll NCL = mlirtc.MLEVEL > 0 ? ll(mlirtc.MLNW + 1) * mlirtc.MLNB
                                   : ll(irtcov.NICOVT) + irtcov.NSCOVT + irtcov.NGCOVT + 1;
  simuli.IREPL = 0;
  const int32_t N = pspe.NNN;
  int32_t ndel = 0;
  const bool read_data = simuli.ISIMPR == 0 || (simuli.ISIMPR == 1 && simuli.POPULATION > 1);
  if (read_data) {
    readdb(items, continuous, deletion, keys, row, ndel);
  } else {
    deletion.assign(static_cast<std::size_t>(std::max(N, 0)), 0);
    keys.assign(static_cast<std::size_t>(std::max(NV, 1)), 1);
  }
  // Unreadable data fields were reported and counted: no analysis on such data.
  if (error.KILL > 0) return stage_exit::end;
  const int32_t NK = pspe.NNN - ndel;
  intgra.NSAMPL = pspe.NNN;

  // Where the data arrays would end in the work array; the row buffer starts at E.
  const ll contw = 2 * std::max<ll>(tech2.NCONT, NCL + mlirtc.NMLCOV) * NK;
  // covariate list, item and continuous lists, deletion list, key list,
  // continuous matrix, case matrix, shift vector.
  const ll E = 1405 + NCL + 2LL * NV + N + NV + contw + ll(W) * NK + NV;
  if (!stage_fits(E + 2LL * NV, 1)) return stage_exit::memory;

  stage_data d{items, continuous, keys, codes, IY, cont, NK, labels, CLIST};
  std::vector<double> B0, S0, A0;  // classical start values
  bool have_start = false;

  // 5. Replications.
  for (;;) {
    ++simuli.IREPL;
    pspe.NNN = NK;
    const bool first = simuli.IREPL == 1;
    if (!first) restore_case_freq(IY, NK, pspe.IVB);

    if (read_data) {
      if (first) {
        readda(IY, cont, items, continuous, deletion, keys, row, NK);
        if (irtspe.IWRBAK > 0 && ndel > 0) {
          lst("(//A)", "  CANNOT WRITE LATENT TRAIT INFO OR CLASS MEMBERSHIP BACK TO DATA EDITOR DUE TO MISSING CELLS.");
          irtspe.IWRBAK = 0;
        }
      }
      if (simuli.ISIMPR == 1 && simuli.POPULATION > 1) {
        if (!stage_fits(E + 2LL * NV + N, 1)) return stage_exit::memory;
        if (!stagesvc.simul) {
          not_available("Bootstrap and jackknife data");
          return stage_exit::end;
        }
        stagesvc.simul(st.FIRSTG, d);
      }
    } else {
      // Generated data: the files go to the listing's folder.
      const std::string folder = ufolder(nlist1.IOUNIT);
      if (first) {
        std::string name = folder + (simuli.ISIMFL == 1 ? cspe.SIMDAT.trim() : std::string("SIMZUL.DAT"));
        // Never over the listing, the model file or the data file.
        if (output_allowed(name)) uopen(nlist1.ISIMUN, name, OpenStatus::Unknown);
        cspe.SIMDAT = name;
        if (output_allowed(folder + "SUMMARY.DAT"))
          uopen(nlist1.ISUMUN, folder + "SUMMARY.DAT", OpenStatus::Unknown);
      }
      lst("(//' SIMULATION IN REPLICATION',I5)", simuli.IREPL);
      if (!stagesvc.gendat) {
        not_available("Data simulation");
        return stage_exit::end;
      }
      stagesvc.gendat(st.FIRSTG, simuld.SEED, d);
    }

    irtsta.CIADIM = 3;
    getcat(IY, items, continuous, codes, shift, labview);
    ll sumcat = 0;
    for (int32_t i = 1; i <= std::min(pspe.IVB, MAXITM); ++i) sumcat += irtpa2.JITEMC(i);
    const ll F = E + 41 + sumcat;
    polyto.NCATIT = pspe.IVB;
    const int32_t C = irtsta.MAXCAT, NI = pspe.IVB;
    irtsta.CIACAT = C;

    if (facinf.IFACPR == 0 && C > 10) {
      lst("(//A)", "  NUMBER OF RESPONSES CANNOT EXCEED 10 FOR EACH ITEM.  PROGRAM STOPPED");
      vt_stop();
    }
    if (facinf.IFACPR != 0 && facinf.JMTYPE == 2 && C >= 10) {
      lst("(/A)", " *** ERROR ***");
      vt_stop();
    }

    // Item statistics.
    const int NG = ngroups();
    if (!stage_fits(F + 8LL * (tech2.NCONT + NI) * NG, 1)) return stage_exit::memory;
    {
      std::vector<double> mean, skew, kurt, sd;
      unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, NI, labview);
    }

    // Classical item analysis and its start values.
    if (irtsta.STACO == 1 || irtsta.IQUINT == 1 || irtsta.STAFA == 1) irtset.ISTATS = 1;
    bool cia_ran = false;
    if (irtset.ISTATS >= 1) {
      if (!stage_fits(cia_need(F, C, NI, N, NV), 1)) return stage_exit::memory;
      B0.assign(static_cast<std::size_t>(C) * NI, 0.0);
      S0.assign(B0.size(), 0.0);
      A0.assign(static_cast<std::size_t>(NI), 0.0);
      if (stagesvc.cia) {
        stagesvc.cia(d, B0.data(), S0.data(), A0.data());
        cia_ran = true;
        have_start = true;
      } else {
        not_available("Classical item analysis (start values from the defaults)");
      }
    }
    const ll D = F + 6LL * C * NI + 2LL * NI;

    // DIF set-up.
    if (irtdif.IDIFRQ > 0) {
      if (!stage_fits((cia_ran ? D : F) + 4LL * N + NI + 1, 1)) return stage_exit::memory;
      if (irtdif.IDIFTS == 2) {
        if (stagesvc.mhdif)
          stagesvc.mhdif(d);
        else
          not_available("The Mantel-Haenszel DIF test");
        return stage_exit::end;
      }
      int32_t m = 0;
      if (stagesvc.difcon)
        stagesvc.difcon(CLIST, 1, nullptr, nullptr, m, d);
      else
        not_available("The DIF set-up");
    }

    // Parameter pattern and the model options.
    if (first) {
      // Without a MODEL section (outside a full-information factor analysis)
      // there is no model to build: the run ends after the model options.
      const bool model = irtset.IMODPR != 0 || (facinf.IFACPR != 0 && facinf.JMTYPE == 2);
      if (irtspe.IESTMT != 4 && model) {
        if (irtset.ISTATS >= 1 && !have_start) irtset.ISTATS = 0;
        std::vector<double> work(static_cast<std::size_t>(4 * C + 2 * facinf.NFACTR + 64), 0.0);
        patarg(have_start ? B0.data() : nullptr, have_start ? S0.data() : nullptr,
               have_start ? A0.data() : nullptr, work.data(), items.data(), labview, CLIST, CVAL);
      }
      if (facinf.IFACPR == 0 || facinf.JMTYPE == 2) pmodop();
    }

    // Polychoric factor analysis.
    if (facinf.IFACPR != 0 && facinf.JMTYPE == 1) {
      const ll T = ll(NI) * (NI + 1) / 2;
      if (!stage_fits(D + 3 * T + (4 + 5LL * C) * NI + 4 + poly_words(NI, C, ltest(polyto.BINARY)), 2))
        return stage_exit::memory;
      if (stagesvc.polyfactor)
        stagesvc.polyfactor(d);
      else
        not_available("Polychoric correlations and factor analysis");
    }
    if (irtset.IMODPR == 0 && facinf.JMTYPE != 2) return stage_exit::end;

    // Response patterns.
    const int32_t NI2 = pspe.IVB;  // covariate columns may have left the item list
    const ll width = ll(NI2) + 1 + irtpa2.NCOV;
    if (!stage_fits(F + width * pspe.NNN, 5)) return stage_exit::memory;
    std::vector<int32_t> pat, freq;
    int32_t P = 0;
    const int32_t ncases = pspe.NNN;
    if (mlirtc.MLEVEL == 0 && irtpa2.NCOV == 0) {
      P = NG < 2 || mulgrp.NGRP < 2 ? getptn(items, IY, cont, continuous, pat, freq, ncases, NI2)
                                    : getptm(items, IY, cont, pat, freq, ncases, NI2);
    } else {
      if (!stagesvc.mldata) {
        not_available("Two-level and covariate response patterns");
        return stage_exit::end;
      }
      P = stagesvc.mldata(d, pat, freq);
    }
    // The sample size is the number of cases, weighted by a frequency column.
    if (mlirtc.MLEVEL == 0) {
      ll total = 0;
      for (int32_t p = 0; p < P && p < static_cast<int32_t>(freq.size()); ++p) total += freq[static_cast<std::size_t>(p)];
      intgra.NSAMPL = irtset.JFREQ > 0 ? static_cast<int32_t>(total) : ncases;
      pspe.NNN = P;
    } else {
      intgra.NSAMPL = pspe.NNN;
    }
    lst("('    NUMBER OF PATTERNS :',3X,I7)", pspe.NNN);

    iymat IYP;
    dymat DY;
    IYP.resize(pspe.NNN, NI2 + 1);
    readiy(IYP, DY);
    const ll G = F + width * P;
    const caseview cases{IY.data(), ncases};

    // 6. Estimation.
    std::vector<double> Ev;
    bool have_E = false;
    ll H = G, Estart = G;
    // Methods 1 and 2: the second of the two (2C + 10) x NI arrays.
    const ll Emml = G + ll(C + 1) * NI2 + P + 2LL * (2 * C + 10) * NI2;
    auto make_E = [&] {
      Ev.assign(static_cast<std::size_t>(std::max<ll>({ll(2 * C + 10) * NI2, irtpat.NPAR, 1})), 0.0);
      have_E = true;
    };
    const ll need6 = G + ll(C + 1) * NI2 + P + 4LL * (2 * C + 10) * NI2;
    const int NF = facinf.NFACTR;
    switch (irtspe.IESTMT) {
      case 1: {
        if (!stage_fits(need6, 6)) return stage_exit::memory;
        make_E();
        H = need6;
        Estart = Emml;
        gmmlirt(labels, items.data(), IYP, Ev.data(), cases, st.DLOGLKK, DY);
        if (facinf.IROTAT > 0) {
          if (!stage_fits(need6 + 2LL * NF * NI2, 6)) return stage_exit::memory;
          if (stagesvc.rotate)
            stagesvc.rotate(d, Ev.data());
          else
            not_available("Rotation of the slopes");
        }
        break;
      }
      case 2: {
        if (!stage_fits(need6, 8)) return stage_exit::memory;
        make_E();
        H = need6;
        Estart = Emml;
        irtmcem.MCNPAT = P;
        irtmcem.MCNSAM = intgra.NSAMPL;
        irtmcem.MCNITM = NI2;
        irtmcem.MCNFAC = NF;
        irtmcem.MCMXIT = tech.ITENOR;
        irtmcem.MCMXCT = C;
        if (stagesvc.execmcem)
          stagesvc.execmcem(d, IYP, DY, Ev.data());
        else
          not_available("Monte-Carlo EM estimation");
        const int rot = facinf.IROTAT;
        if ((rot >= 1 && rot <= 3) || rot == 6) {
          const ll start = G + ll(C + 1) * NI2 + P;
          if (!stage_fits(start + 14LL * NF * NI2 + 6LL * NI2 + 18LL * NF * NF, 8)) return stage_exit::memory;
          if (stagesvc.rotate)
            stagesvc.rotate(d, Ev.data());
          else
            not_available("Rotation of the slopes");
        }
        break;
      }
      case 3: {
        const ll need = G + 6LL * (C + NF) * NI2;
        if (!stage_fits(need, 9)) return stage_exit::memory;
        make_E();
        H = need;
        if (stagesvc.mcmcqet)
          stagesvc.mcmcqet(d, IYP, DY, Ev.data());
        else
          not_available("MCMC estimation");
        break;
      }
      case 4: {
        const ll need = G + 4LL * (NI2 + 1) * NI2 + 12LL * NI2;
        if (!stage_fits(need, 9)) return stage_exit::memory;
        H = need;
        if (stagesvc.mokken)
          stagesvc.mokken(d, IYP);
        else
          not_available("Mokken scale analysis");
        break;
      }
      case 5: {
        if (!stage_fits(G + P, 6)) return stage_exit::memory;
        if (!stagesvc.classmix) {
          not_available("Latent class analysis");
          break;
        }
        stagesvc.classmix(d, IYP, DY);
        if (irtsta.ICLSGR == 1) {
          if (tech2.NCONT > 0) {
            lst("(//A)", "   LATENT CLASS ANALYSIS CONTAINS CONTINUOUS ITEMS.  CANNOT CONVERT TO MULTISAMPLE MODEL");
            return stage_exit::quit;
          }
          lst("(//A)", "   CONVERT LATENT CLASS INTO MULTIPLE GROUP MODEL");
          if (!stage_fits(need6, 6)) return stage_exit::memory;
          int32_t m = 0;
          if (stagesvc.difcon) stagesvc.difcon(CLIST, 0, nullptr, nullptr, m, d);
          std::vector<double> work(static_cast<std::size_t>(4 * C + 2 * NF + 64), 0.0);
          patarg(have_start ? B0.data() : nullptr, have_start ? S0.data() : nullptr,
                 have_start ? A0.data() : nullptr, work.data(), items.data(), labview, CLIST, CVAL);
          make_E();
          H = need6;
          Estart = Emml;
          iymat IYC;
          dymat DYC;
          IYC.resize(pspe.NNN, NI2 + 1);
          readiy(IYC, DYC);
          gmmlirt(labels, items.data(), IYC, Ev.data(), cases, st.DLOGLKK, DYC);
        }
        break;
      }
      default:
        lst("(/A)", " *** NOTE *** NO ESTIMATION METHOD IS GIVEN IN THE MODEL SECTION; NOTHING IS ESTIMATED.");
        break;
    }

    // 7. After estimation (only where there are estimates). The DIF arrays
    // start at the estimates array E.
    if (have_E) {
      const ll ncell = ll(C + NF) * NI2 * NG;
      const int32_t np = irtpat.NPAR;
      if (irtdif.IDIFTS == 1) {
        const ll need = Estart + 2 * ncell + 30 + 4 * ncell + ll(np + 1) * np + 4LL * np + 2 * ncell;
        if (!stage_fits(need, 10)) return stage_exit::memory;
        if (stagesvc.difitem)
          stagesvc.difitem(d, Ev.data(), IYP, DY);
        else
          not_available("Item DIF tests");
      } else if (irtdif.IDIFRQ > 0 && irtdif.IDIFTS == 0) {
        const ll S = Estart + 2 * ncell;
        std::vector<int32_t> s30(30, 0);
        int32_t m = 0;
        if (stagesvc.difcon) stagesvc.difcon(CLIST, 2, Ev.data(), s30.data(), m, d);
        const ll need = S + 30 + ncell + 12 * ncell + 3 * ncell + ll(m + 3) * (m + 4) +
                        2 * (ll(np) + 2) * (np + 2) + ncell + np + 8;
        if (!stage_fits(need, 10)) return stage_exit::memory;
        if (stagesvc.lmcon)
          stagesvc.lmcon(d, Ev.data(), IYP, DY);
        else
          not_available("The Lagrange-multiplier DIF test");
      }
      if (irtspe.IPLOT > 0) {
        if (!stage_fits(H + 6LL * NI2, 10)) return stage_exit::memory;
        if (stagesvc.wrplot)
          stagesvc.wrplot(d, Ev.data(), st.DLOGLKK[1]);
        else
          not_available("Item plot files");
      }
      if (savflg.ISAVE >= 2) {
        if (!stage_fits(H + 8LL * NI2 + 2LL * np * np, 10)) return stage_exit::memory;
        if (stagesvc.wrpara)
          stagesvc.wrpara(d, Ev.data(), st.DLOGLKK[1]);
        else
          not_available("The saved parameter file");
      }
    }
    if (!(simuli.ISIMPR >= 1 && simuli.IREPL < simuli.REPLICATION)) break;
  }
  return stage_exit::end;
}

}  // namespace vt
