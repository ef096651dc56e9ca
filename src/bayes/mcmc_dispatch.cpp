// The MCMC estimation stage: run sizes, structure check, work check, sampler
// choice, draws file and posterior summaries.
#include "bayes/mcmc_dispatch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bayes/bifactor_gibbs.h"
#include "bayes/gibbs_pno.h"
#include "core/choices.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "model/param.h"
#include "numeric/rng.h"

namespace vt {

namespace {

// Value of a parameter code that is not free.
double fixed_value(const IrtModel& m, int32_t c) { return m.val(c, nullptr); }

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

mcmc_outcome ended(mcmc_end e) {
  mcmc_outcome o;
  o.end = e;
  return o;
}

// An estimated run's outcome: summaries of npar parameters (zero until put)
// and the sizes of the run.
mcmc_outcome estimated(const num_rec& num, int nf, int npar) {
  mcmc_outcome o = ended(mcmc_end::estimated);
  const std::size_t np = static_cast<std::size_t>(std::max(npar, 1));
  o.sd.assign(np, 0.0);
  o.mcse.assign(np, 0.0);
  o.persons = num.NPERS;
  o.items = num.NITEM;
  o.factors = nf;
  o.family = num.MODEL;
  o.sampler_factors = num.NFAC;
  return o;
}

// The refusal of a model the samplers have no place for, with what it is
// (why: the error line's text).
mcmc_outcome refuse_model(const std::string& why) {
  draw("MCMC CANNOT RUN THIS MODEL ");
  lst("(/2X,A)", " veltrum MCMC MODULE CANNOT RUN THIS MODEL.");
  if (!why.empty()) lst("(A)", " *** ERROR *** " + why);
  return ended(mcmc_end::refused);
}

// Why the items of m (n of them, C categories at most, nf dimensions) are no
// structure the samplers fit: the first item that is not binary, or the
// first whose number of slopes differs from most items'.
std::string unsupported_items(const IrtModel& m, int n, int C, int nf) {
  for (int i = 1; i <= n; ++i)
    if (m.item_ncat(i) != 2)
      return "MCMC FITS BINARY ITEMS ONLY; ITEM " + std::to_string(i) + " HAS " + std::to_string(m.item_ncat(i)) +
             " CATEGORIES.";
  std::vector<int> slopes(static_cast<std::size_t>(n), 0), count(static_cast<std::size_t>(nf) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    for (int d = 1; d <= nf && C + 2 + d <= MAXSLT; ++d)
      if (m.code(i, C + 2 + d) != 0) ++slopes[static_cast<std::size_t>(i - 1)];
    ++count[static_cast<std::size_t>(std::min(slopes[static_cast<std::size_t>(i - 1)], nf))];
  }
  const int usual = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
  int odd = 1;
  for (int i = 1; i <= n; ++i)
    if (slopes[static_cast<std::size_t>(i - 1)] != usual) {
      odd = i;
      break;
    }
  return "ITS SAMPLERS FIT ONE DIMENSION, EACH ITEM ON ONE DIMENSION, OR EACH ITEM ON DIMENSION 1 AND ONE OTHER "
         "(BIFACTOR); ITEM " + std::to_string(odd) + " HAS SLOPES ON " +
         std::to_string(slopes[static_cast<std::size_t>(odd - 1)]) +
         " DIMENSION(S). THE ON STATEMENTS AND THE CONSTRAINTS SET WHICH SLOPES AN ITEM HAS.";
}

// The listing and console lines of a work area that is too small; the driver
// ends the run on the memory shortfall.
mcmc_outcome memory_short(long long lenig, long long need) {
  lst("(//A)", "  INSUFFICIENT MEMORY ALLOCATION IN MCMC");
  lst("(A,I10,A,I10)", "  PROGRAM ALLOCATE ", lenig, " THE MODEL NEEDS ", need);
  con_write("  INSUFFICIENT MEMORY ALLOCATION IN MCMC");
  con_write(fmts("(A,I10,A,I10)", "  PROGRAM ALLOCATE ", lenig, " THE MODEL NEEDS ", need));
  return ended(mcmc_end::memory);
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
void seed_chain(const mcmc_inputs& in) {
  if (in.go_on_stream) return;
  double seed = in.seed;
  fmrgi(0, seed);
}

// The draws file, when it can be opened.
template <class W>
void write_draws(const mcmc_inputs& in, W write) {
  if (in.open_draws == nullptr || !in.open_draws(in.draws_unit, in.draws_file)) return;
  write(in.draws_unit);
  uclose(in.draws_unit);
}

}  // namespace

mcmc_structure mcmcchkmdl(const IrtModel& m, int32_t n, int32_t C, int32_t nf) {
  if (nf == 1) return mcmc_structure::unidimensional;
  int on1 = 0, one_other = 0, exactly_one = 0;
  for (int i = 1; i <= n; ++i) {
    int k = 0, others = 0;
    for (int d = 1; d <= nf && C + 2 + d <= MAXSLT; ++d) {
      if (m.code(i, C + 2 + d) == 0) continue;
      ++k;
      if (d > 1) ++others;
    }
    const bool g = m.code(i, C + 3) != 0;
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

mcmc_outcome mcmcqet(const mcmc_inputs& in, const iymat& IY, double* E) {
  const IrtModel& m = *in.model;
  const int n = in.n, C = in.C, nf = in.nf, N = in.N, ldOY = in.ldOY;
  const int32_t* OY = in.OY;
  num_rec num;
  num.NPERS = N;
  num.NITEM = n;
  num.NFAC = nf;
  num.NBURN = in.burnin;
  num.NITER = num.NBURN < 1000 ? 2 * num.NBURN : num.NBURN + 1000;
  num.IPRIOR = 0;
  num.MODEL = choice_of<ItemFamily>(in.family) == ItemFamily::rasch ? 1 : in.family;
  const int K = num.NITER - num.NBURN;

  if (in.debug > 1) {
    const int P = IY.rows;
    lst("(A)", "<MCMC> IY");
    echo_rows(IY.data(), P, n + 1, 1, 10);
    echo_rows(IY.data(), P, n + 1, P - 10, P);
    lst("('JNPARA=',I2)", in.family);
    lst("(A)", "<MCMC> OY");
    echo_rows(OY, ldOY, n + 1, 1, 10);
    echo_rows(OY, ldOY, n + 1, N - 10, N);
  }

  // Refusals that the samplers cannot serve.
  if (num.NBURN < 10) {
    lst("(/A)", " *** ERROR *** MCMC NEEDS A BURN-IN (BURNIN=) OF AT LEAST 10; NOTHING IS ESTIMATED.");
    return ended(mcmc_end::refused);
  }
  if (num.MODEL < 1 || num.MODEL > 3) {
    lst("(/A)",
        " *** ERROR *** MCMC NEEDS A BINARY MODEL FAMILY (PA=1P, 2P, 3P OR RASCH); NOTHING IS ESTIMATED.");
    return ended(mcmc_end::refused);
  }
  // One group of binary items without covariates or a second level: the
  // samplers have no place for the rest.
  bool binary = in.plain && N > 0 && n > 0;
  for (int i = 1; i <= n; ++i) binary = binary && m.item_ncat(i) == 2;
  const mcmc_structure st = binary ? mcmcchkmdl(m, n, C, nf) : mcmc_structure::unsupported;
  if (st == mcmc_structure::unsupported) return refuse_model(in.plain ? unsupported_items(m, n, C, nf) : "");
  if (st == mcmc_structure::bifactor) return mcmcqet2(in, num, E);
  const mcmc_family fam = static_cast<mcmc_family>(num.MODEL);
  if (st == mcmc_structure::multi_unidimensional && fam == mcmc_family::threepar) {
    draw("NO 3PL MULTI-UNI DINMENTIONAL MCMC AT THIS MOMENT");
    lst("(/A)", " *** ERROR *** MCMC HAS NO THREE-PARAMETER MODEL OF SEVERAL FACTORS; NOTHING IS ESTIMATED.");
    return ended(mcmc_end::refused);
  }
  const long long need = in.start + mcmc_need_words(st, fam, N, n, nf, K);
  if (need > in.lenig) return memory_short(in.lenig, need);

  // The chain's data from the parameter pattern.
  std::vector<int32_t> factor(n, 0);
  std::vector<uint8_t> sfree(n, 0), gfree(n, 0);
  std::vector<double> sfix(n, 1.0), gfix(n, 0.0);
  for (int j = 1; j <= n; ++j) {
    int32_t c = 0;
    for (int d = 1; d <= nf; ++d)
      if (m.code(j, C + 2 + d) != 0) {
        factor[j - 1] = d - 1;
        c = m.code(j, C + 2 + d);
        break;
      }
    sfree[j - 1] = c > 0;
    sfix[j - 1] = c > 0 ? 1.0 : fixed_value(m, c);
    const int32_t g = m.code(j, 1);
    gfree[j - 1] = g > 0;
    gfix[j - 1] = g > 0 ? 0.0 : fixed_value(m, g);
  }
  const mcmc_sizes s{N, n, nf, num.NITER, num.NBURN, fam};
  const mcmc_data dat{OY, ldOY, factor.data(), sfree.data(), sfix.data(), gfree.data(), gfix.data()};
  pno_work w;
  w.size(s);
  mcmc_draws out;
  out.size(s);
  seed_chain(in);
  if (fam == mcmc_family::threepar)
    gsu3(s, dat, w, out);
  else
    gsmul2(s, dat, w, out);

  write_draws(in, [&](int unit) {
    printsample(unit, fam, out.slope.data(), out.icpt.data(), out.guess.data(), K, n);
  });

  // Summaries and their hand-over by parameter code.
  mcmc_outcome o = estimated(num, nf, m.npar);
  std::vector<double>& SE = o.sd;
  std::vector<double>& MC = o.mcse;
  std::vector<post_stat> bs(n), as(n), gs(n);
  for (int j = 0; j < n; ++j) {
    bs[j] = summarize(out.item(out.icpt, j, K), K);
    as[j] = summarize(out.item(out.slope, j, K), K);
    if (fam == mcmc_family::threepar) gs[j] = summarize(out.item(out.guess, j, K), K);
  }
  if (in.debug > 4) {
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
    put(E, SE.data(), MC.data(), m.code(j, 3), bs[j - 1]);
    put(E, SE.data(), MC.data(), m.code(j, C + 3 + factor[j - 1]), as[j - 1]);
    if (fam == mcmc_family::threepar) put(E, SE.data(), MC.data(), m.code(j, 1), gs[j - 1]);
  }
  return o;
}

long long bifactor_need_words(long long N, long long n, long long nf, long long K) {
  const long long S = nf - 1;
  const long long E = 28 + 3 * n * K + nf * nf * K + 2 * n * nf + 4 * n + 7 * S + 2 * nf * N + 7 * nf * nf +
                      3 * n * N + 3 * N;
  const long long scratch = 100 + 2 * N * nf + nf + 3 * nf * nf;
  return 2 * (E + scratch);
}

mcmc_outcome mcmcqet2(const mcmc_inputs& in, num_rec& num, double* E) {
  const IrtModel& m = *in.model;
  const int n = in.n, C = in.C, nf = in.nf, N = in.N;
  num.NFAC = nf - 1;
  num.MODEL = in.family;
  const int K = num.NITER - num.NBURN;
  const long long need = in.start + bifactor_need_words(N, n, nf, K);
  if (need > in.lenig) return memory_short(in.lenig, need);

  std::vector<int32_t> specific(n, 1);
  std::vector<uint8_t> gfree(n, 0), sfree(n, 0);
  std::vector<double> gfix(n, 1.0), sfix(n, 1.0);
  for (int i = 1; i <= n; ++i) {
    for (int p = 2; p <= nf; ++p)
      if (m.code(i, C + 2 + p) != 0) specific[i - 1] = p - 1;
    const int32_t g = m.code(i, C + 3), s = m.code(i, C + 3 + specific[i - 1]);
    gfree[i - 1] = g > 0;
    sfree[i - 1] = s > 0;
    gfix[i - 1] = g > 0 ? 1.0 : fixed_value(m, g);
    sfix[i - 1] = s > 0 ? 1.0 : fixed_value(m, s);
  }
  const bif_data dat{in.OY, in.ldOY, specific.data(), gfree.data(), sfree.data(), gfix.data(), sfix.data()};
  bif_work w;
  w.size(N, n, nf);
  bif_draws out;
  out.size(K, n, nf);
  seed_chain(in);
  m2noa(N, n, nf, num.NITER, num.NBURN, dat, w, out);

  write_draws(in, [&](int unit) { printsample2(unit, out.gen.data(), out.spc.data(), out.icpt.data(), K, n); });
  mcmc_outcome o = estimated(num, nf, m.npar);
  double* SE = o.sd.data();
  double* MC = o.mcse.data();
  for (int i = 1; i <= n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - 1) * K;
    put(E, SE, MC, m.code(i, 3), summarize(out.icpt.data() + at, K));
    put(E, SE, MC, m.code(i, C + 3), summarize(out.gen.data() + at, K));
    put(E, SE, MC, m.code(i, C + 3 + specific[i - 1]), summarize(out.spc.data() + at, K));
  }
  return o;
}

}  // namespace vt
