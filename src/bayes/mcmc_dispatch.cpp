// The MCMC estimation stage: run sizes, structure check, work check, sampler
// choice, draws file, posterior summaries and their hand-over.
#include "bayes/mcmc_dispatch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bayes/bifactor_gibbs.h"
#include "bayes/gibbs_pno.h"
#include "core/choices.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "model/param.h"
#include "numeric/rng.h"
#include "output/ptpoly.h"
#include "output/wrplot.h"

namespace vt {

namespace {

// Value of a parameter code that is not free.
double fixed_value(int32_t c) {
  if (c == 0) return 0.0;
  if (c == -1) return 1.0;
  return irtpat.FIXED(-c - 1);
}

int n_factors() { return std::max<int32_t>(facinf.NFACTR, 1); }

// Rows lo..hi of an integer matrix (ld rows, w columns), each as its number
// (I6) and its values (I4), twenty to a line.
void echo_rows(const int32_t* m, int ld, int w, int lo, int hi) {
  for (int r = std::max(lo, 1); r <= std::min(hi, ld); ++r) {
    std::vector<int32_t> v;
    v.push_back(r);
    for (int c = 0; c < w; ++c) v.push_back(m[static_cast<std::size_t>(c) * ld + (r - 1)]);
    lst("(I6,20I4)", v);
  }
}

mcmc_end refuse_model() {
  draw("MCMC CANNOT RUN THIS MODEL ");
  lst("(/2X,A)", " veltrum MCMC MODULE CANNOT RUN THIS MODEL.");
  return mcmc_end::refused;
}

// The listing and console lines of a work area that is too small; the driver
// ends the run on the memory shortfall.
mcmc_end memory_short(long long need) {
  lst("(//A)", "  INSUFFICIENT MEMORY ALLOCATION IN MCMC");
  lst("(A,I10,A,I10)", "  PROGRAM ALLOCATE ", dynam.LENIG, " THE MODEL NEEDS ", need);
  con_write("  INSUFFICIENT MEMORY ALLOCATION IN MCMC");
  con_write(fmts("(A,I10,A,I10)", "  PROGRAM ALLOCATE ", dynam.LENIG, " THE MODEL NEEDS ", need));
  return mcmc_end::memory;
}

// The summaries of one parameter into the three vectors at code c (> 0).
void put(double* E, double* SE, double* MC, int32_t c, const post_stat& p) {
  if (c <= 0) return;
  E[c - 1] = p.mean;
  SE[c - 1] = p.sd;
  MC[c - 1] = p.mcse;
}

// The chain's stream: from SEED, except in a simulation, whose replications go
// on with the stream the data generation left.
void seed_chain() {
  if (simuli.ISIMPR != 0) return;
  double seed = irtspe.ISEED;
  fmrgi(0, seed);
}

}  // namespace

mcmc_structure mcmcchkmdl() {
  const int n = pspe.IVB, C = irtsta.MAXCAT, nf = n_factors();
  if (nf == 1) return mcmc_structure::unidimensional;
  int on1 = 0, one_other = 0, exactly_one = 0;
  for (int i = 1; i <= n; ++i) {
    int k = 0, others = 0;
    for (int d = 1; d <= nf && C + 2 + d <= MAXSLT; ++d) {
      if (irtpat.IPAT(i, C + 2 + d) == 0) continue;
      ++k;
      if (d > 1) ++others;
    }
    const bool g = irtpat.IPAT(i, C + 3) != 0;
    on1 += g ? 1 : 0;
    one_other += (g && others == 1) ? 1 : 0;
    exactly_one += k == 1 ? 1 : 0;
  }
  // Item by item: a total that only adds up (one item on two factors, another
  // on none) is not one of the structures the samplers fit.
  if (on1 != n && exactly_one == n) return mcmc_structure::multi_unidimensional;
  if (one_other == n) return mcmc_structure::bifactor;
  return mcmc_structure::unsupported;
}

long long mcmc_need_words(mcmc_structure st, mcmc_family fam, long long N, long long n,
                          long long nf, long long K) {
  long long D = 0;
  if (fam == mcmc_family::threepar) {
    D = 21 + 7 * N + 13 * n + 3 * n * K + 2 * n * N;
  } else {
    // Draw stores, priors, counts and summaries; then the chain's working
    // arrays and the scratch of its normal draws and inverses.
    D = 4 + 5 * nf + 8 * n + 2 * n * K + nf * nf * K + 3 * nf * nf + 2 * nf * N;
    D += 1 + 28 + 2 * n + 2 * n * N + 4 * nf * N + 10 * nf * nf + n * nf + 2 * N;
    D += nf * N + nf + 3 * nf + nf * (nf + 1) / 2;
  }
  (void)st;
  return 2 * (D + 1);
}

mcmc_end mcmcqet(const int32_t* OY, int ldOY, int N, const int32_t* ivar, const char* labels,
                 const iymat& IY, const dymat& DY, double* E, mcmc_xml_writer xmlresult, model_source model,
                 pt_source tables) {
  const int n = pspe.IVB, C = irtsta.MAXCAT, nf = n_factors();
  num.NPERS = N;
  num.NITEM = n;
  num.NFAC = nf;
  num.NBURN = tech.ITRELP;
  num.NITER = num.NBURN < 1000 ? 2 * num.NBURN : num.NBURN + 1000;
  num.IPRIOR = 0;
  num.MODEL = choice_of<ItemFamily>(irtspe.IFAMLY) == ItemFamily::rasch ? 1 : irtspe.IFAMLY;
  const int K = num.NITER - num.NBURN;

  if (print.IDEBUG > 1) {
    const int P = IY.rows;
    lst("(A)", "<MCMC> IY");
    echo_rows(IY.data(), P, n + 1, 1, 10);
    echo_rows(IY.data(), P, n + 1, P - 10, P);
    lst("('JNPARA=',I2)", irtspe.IFAMLY);
    lst("(A)", "<MCMC> OY");
    echo_rows(OY, ldOY, n + 1, 1, 10);
    echo_rows(OY, ldOY, n + 1, N - 10, N);
  }

  // Refusals that the samplers cannot serve.
  if (num.NBURN < 10) {
    lst("(/A)", " *** ERROR *** MCMC NEEDS A BURN-IN (BURNIN=) OF AT LEAST 10; NOTHING IS ESTIMATED.");
    return mcmc_end::refused;
  }
  if (num.MODEL < 1 || num.MODEL > 3) {
    lst("(/A)",
        " *** ERROR *** MCMC NEEDS A BINARY MODEL FAMILY (PA=1P, 2P, 3P OR RASCH); NOTHING IS ESTIMATED.");
    return mcmc_end::refused;
  }
  // One group of binary items without covariates or a second level: the
  // samplers have no place for the rest.
  bool binary = std::max<int32_t>(mulgrp.NGRP, 1) == 1 && N > 0 && n > 0 && mlirtc.MLEVEL == 0 &&
                irtpa2.NCOV == 0 && tech2.NCONT == 0;
  for (int i = 1; i <= n; ++i) binary = binary && irtpa2.JITEMC(i) == 2;
  const mcmc_structure st = binary ? mcmcchkmdl() : mcmc_structure::unsupported;
  if (st == mcmc_structure::unsupported) return refuse_model();
  if (st == mcmc_structure::bifactor) return mcmcqet2(OY, ldOY, N, ivar, labels, IY, DY, E, xmlresult, model, tables);
  const mcmc_family fam = static_cast<mcmc_family>(num.MODEL);
  if (st == mcmc_structure::multi_unidimensional && fam == mcmc_family::threepar) {
    draw("NO 3PL MULTI-UNI DINMENTIONAL MCMC AT THIS MOMENT");
    lst("(/A)", " *** ERROR *** MCMC HAS NO THREE-PARAMETER MODEL OF SEVERAL FACTORS; NOTHING IS ESTIMATED.");
    return mcmc_end::refused;
  }
  const long long need = mcmcwork.START + mcmc_need_words(st, fam, N, n, nf, K);
  if (need > dynam.LENIG) return memory_short(need);

  // The chain's data from the parameter pattern.
  std::vector<int32_t> factor(n, 0);
  std::vector<uint8_t> sfree(n, 0), gfree(n, 0);
  std::vector<double> sfix(n, 1.0), gfix(n, 0.0);
  for (int j = 1; j <= n; ++j) {
    int32_t c = 0;
    for (int d = 1; d <= nf; ++d)
      if (irtpat.IPAT(j, C + 2 + d) != 0) {
        factor[j - 1] = d - 1;
        c = irtpat.IPAT(j, C + 2 + d);
        break;
      }
    sfree[j - 1] = c > 0;
    sfix[j - 1] = c > 0 ? 1.0 : fixed_value(c);
    const int32_t g = irtpat.IPAT(j, 1);
    gfree[j - 1] = g > 0;
    gfix[j - 1] = g > 0 ? 0.0 : fixed_value(g);
  }
  const mcmc_sizes s{N, n, nf, num.NITER, num.NBURN, fam};
  const mcmc_data dat{OY, ldOY, factor.data(), sfree.data(), sfix.data(), gfree.data(), gfix.data()};
  pno_work w;
  w.size(s);
  mcmc_draws out;
  out.size(s);
  seed_chain();
  if (fam == mcmc_family::threepar)
    gsu3(s, dat, w, out);
  else
    gsmul2(s, dat, w, out);

  // Draws file.
  const std::string dname = draws_name(uname(nlist1.IOUNIT));
  if (resopen(html.IDRWUN, dname, false, listing_writer())) {
    printsample(html.IDRWUN, fam, out.slope.data(), out.icpt.data(), out.guess.data(), K, n);
    uclose(html.IDRWUN);
  }

  // Summaries and their hand-over by parameter code.
  const int np = std::max<int32_t>(irtpat.NPAR, 1);
  std::vector<double> SE(np, 0.0), MC(np, 0.0);
  std::vector<post_stat> bs(n), as(n), gs(n);
  for (int j = 0; j < n; ++j) {
    bs[j] = summarize(out.item(out.icpt, j, K), K);
    as[j] = summarize(out.item(out.slope, j, K), K);
    if (fam == mcmc_family::threepar) gs[j] = summarize(out.item(out.guess, j, K), K);
  }
  if (print.IDEBUG > 4) {
    if (fam == mcmc_family::threepar)
      lst("(A,A)", "1-3, B-mean, B-std, B-mcse, 4-6, A-mean, A-std,", " A-mcse, 7-9, G-mean, G-std, G-mcse");
    else
      lst("(A)", "1-3, B-mean, B-std, B-mcse, 4-6, A-mean, A-std, A-mcse");
    for (int j = 0; j < n; ++j) {
      std::vector<double> row{bs[j].mean, bs[j].sd, bs[j].mcse, as[j].mean, as[j].sd, as[j].mcse};
      if (fam == mcmc_family::threepar) row.insert(row.end(), {gs[j].mean, gs[j].sd, gs[j].mcse});
      lst("(1000F10.4)", row);
    }
    if (nf > 1) {
      for (const char* head : {"  RHO-estimation", "  RHO-std", "  RHO-mese"}) {
        lst("(A)", head);
        for (int p = 0; p < nf; ++p) {
          std::vector<double> row;
          for (int q = 0; q < nf; ++q) {
            const post_stat r = summarize(out.corr.data() + static_cast<std::size_t>(q * nf + p) * K, K);
            row.push_back(head[6] == 'e' ? r.mean : head[6] == 's' ? r.sd : r.mcse);
          }
          lst("(1000F10.4)", row);
        }
      }
    }
  }
  for (int j = 1; j <= n; ++j) {
    put(E, SE.data(), MC.data(), irtpat.IPAT(j, 3), bs[j - 1]);
    put(E, SE.data(), MC.data(), irtpat.IPAT(j, C + 3 + factor[j - 1]), as[j - 1]);
    if (fam == mcmc_family::threepar) put(E, SE.data(), MC.data(), irtpat.IPAT(j, 1), gs[j - 1]);
  }
  if (xmlresult)
    xmlresult(E, SE.data(), MC.data(), ivar, labels, N, n, nf, num.MODEL, num.NFAC);
  mchtmlout(E, SE.data(), MC.data(), ivar, labels, IY, DY, model, tables);
  return mcmc_end::estimated;
}

long long bifactor_need_words(long long N, long long n, long long nf, long long K) {
  const long long S = nf - 1;
  const long long E = 28 + 3 * n * K + nf * nf * K + 2 * n * nf + 4 * n + 7 * S + 2 * nf * N + 7 * nf * nf +
                      3 * n * N + 3 * N;
  const long long scratch = 100 + 2 * N * nf + nf + 3 * nf * nf;
  return 2 * (E + scratch);
}

mcmc_end mcmcqet2(const int32_t* OY, int ldOY, int N, const int32_t* ivar, const char* labels,
                  const iymat& IY, const dymat& DY, double* E, mcmc_xml_writer xmlresult, model_source model,
                  pt_source tables) {
  const int n = pspe.IVB, C = irtsta.MAXCAT, nf = n_factors();
  num.NFAC = nf - 1;
  num.MODEL = irtspe.IFAMLY;
  const int K = num.NITER - num.NBURN;
  const long long need = mcmcwork.START + bifactor_need_words(N, n, nf, K);
  if (need > dynam.LENIG) return memory_short(need);

  std::vector<int32_t> specific(n, 1);
  std::vector<uint8_t> gfree(n, 0), sfree(n, 0);
  std::vector<double> gfix(n, 1.0), sfix(n, 1.0);
  for (int i = 1; i <= n; ++i) {
    for (int p = 2; p <= nf; ++p)
      if (irtpat.IPAT(i, C + 2 + p) != 0) specific[i - 1] = p - 1;
    const int32_t g = irtpat.IPAT(i, C + 3), s = irtpat.IPAT(i, C + 3 + specific[i - 1]);
    gfree[i - 1] = g > 0;
    sfree[i - 1] = s > 0;
    gfix[i - 1] = g > 0 ? 1.0 : fixed_value(g);
    sfix[i - 1] = s > 0 ? 1.0 : fixed_value(s);
  }
  const bif_data dat{OY, ldOY, specific.data(), gfree.data(), sfree.data(), gfix.data(), sfix.data()};
  bif_work w;
  w.size(N, n, nf);
  bif_draws out;
  out.size(K, n, nf);
  seed_chain();
  m2noa(N, n, nf, num.NITER, num.NBURN, dat, w, out);

  const std::string dname = draws_name(uname(nlist1.IOUNIT));
  if (resopen(html.IDRWUN, dname, false, listing_writer())) {
    printsample2(html.IDRWUN, out.gen.data(), out.spc.data(), out.icpt.data(), K, n);
    uclose(html.IDRWUN);
  }
  const int np = std::max<int32_t>(irtpat.NPAR, 1);
  std::vector<double> SE(np, 0.0), MC(np, 0.0);
  for (int i = 1; i <= n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - 1) * K;
    put(E, SE.data(), MC.data(), irtpat.IPAT(i, 3), summarize(out.icpt.data() + at, K));
    put(E, SE.data(), MC.data(), irtpat.IPAT(i, C + 3), summarize(out.gen.data() + at, K));
    put(E, SE.data(), MC.data(), irtpat.IPAT(i, C + 3 + specific[i - 1]), summarize(out.spc.data() + at, K));
  }
  if (xmlresult)
    xmlresult(E, SE.data(), MC.data(), ivar, labels, N, n, nf, num.MODEL, num.NFAC);
  mchtmlout(E, SE.data(), MC.data(), ivar, labels, IY, DY, model, tables);
  return mcmc_end::estimated;
}

void mchtmlout(double* E, double* SE, double* MCSE, const int32_t* ivar, const char* labels,
               const iymat& IY, const dymat& DY, model_source model_now, pt_source tables) {
  const int n = pspe.IVB, C = irtsta.MAXCAT, nf = n_factors(), np = irtpat.NPAR;
  const double k17 = f32(1.7);
  arr1<double, 600> table{};
  std::vector<uint8_t> scaled(static_cast<std::size_t>(std::max(np, 1)) + 1, 0);
  int top = 1;  // highest table entry in use
  // Item slots read by the response functions: free values scaled once, fixed
  // values moved one entry down the table and scaled.
  for (int i = 1; i <= n; ++i)
    for (int s = 3; s <= std::min(2 * C + 3 + nf, MAXSLT); ++s) {
      int32_t& c = irtpat.IPAT(i, s);
      if (c > 0) {
        if (c <= np && !scaled[c]) {
          scaled[c] = 1;
          E[c - 1] *= k17;
          SE[c - 1] *= k17;
          MCSE[c - 1] *= k17;
        }
      } else if (c == -1) {
        c = -2;
        table(1) = k17;
      } else if (c <= -2 && -c < 599) {
        table(-c) = k17 * irtpat.FIXED(-c - 1);
        top = std::max(top, -c);
        c -= 1;
      }
    }
  // Other codes that read the table keep their values, in entries after those.
  auto keep = [&](int32_t& c) {
    if (c > -2 || top >= 599) return;
    table(++top) = irtpat.FIXED(-c - 1);
    c = -(top + 1);
  };
  for (int i = 1; i <= n; ++i) {
    for (int s = 1; s <= 2; ++s) keep(irtpat.IPAT(i, s));
    for (int s = 2 * C + 4 + nf; s <= MAXSLT; ++s) keep(irtpat.IPAT(i, s));
  }
  for (int k = 1; k <= nf * (nf + 1) / 2 && k <= 468; ++k) keep(irtpat.ICRCOD(k));
  keep(mulgrp.GMNCOD(1));
  keep(mulgrp.GSDCOD(1));
  irtpat.FIXED = table;

  for (int r = 1; r <= std::min(n, MAXROW); ++r) irtdivide.IACTIV(r) = 1;
  for (int c = 1; c <= std::min(np, 600); ++c) {
    irtdivide.MAP1(c) = c;
    irtdivide.MAP2(c) = c;
  }
  double f = 0.0;
  const IrtModel model = model_now();
  EvalContext w;
  pcache farray;
  if (likform_uses_caches(model)) makefarray(model, E, farray);
  girtfcnall(model, w, E, f, IY, DY, farray);
  const double fit[2] = {2.0 * f, 2.0 * f};
  // The posterior standard deviations print as the standard-error rows.
  const int32_t arb = tech.ARBADF;
  tech.ARBADF = 1;
  ptpoly(model, tables(), E, fit, SE, ivar, labels, 2, 0);
  tech.ARBADF = arb;
  if (n >= 1 && irtpa2.JPTYPE(1) == binary_item_code(ItemFamily::rasch))
    for (int i = 1; i <= n; ++i)
      if (C + 3 <= MAXSLT) irtpat.IPAT(i, C + 3) = -1;
}

}  // namespace vt
