// Generated data of a SIMULATION run. Responses follow the logistic models
// without a scaling constant: binary c + (1 - c) L(a'theta - b), generalized
// partial credit and rating scale as divide-by-total models, graded response
// as differences of cumulative logistic curves, nominal categories with their
// own slopes. Normal deviates by the Box-Muller transform (Box and Muller,
// 1958); correlated abilities through the multivariate normal of numeric/rng.
#include "analyses/gendat.h"

#include <algorithm>
#include <cmath>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "numeric/rng.h"

namespace vt {

gen_kind gen_kind_of(int32_t type) {
  if (type == 1 || type > 10) return gen_kind::binary;
  switch (type) {
    case 2: return gen_kind::partial_credit;
    case 3: return gen_kind::rating_scale;
    case 4: return gen_kind::graded;
    case 5: return gen_kind::nominal;
    default: return gen_kind::none;
  }
}

int true_ncat(const true_table& t, int i) {
  if (gen_kind_of(t.type[i - 1]) == gen_kind::binary) return 2;
  for (int k = t.K; k >= 2; --k)
    if (t.TP(i, k + 1) != 0.0) return k;  // value k of the line is in column k + 1
  return t.K;
}

namespace {

double dot_theta(const true_table& t, int i, const double* theta) {
  double s = 0.0;
  for (int d = 1; d <= t.D; ++d) s += t.TP(i, t.K + 2 + d) * theta[d - 1];
  return s;
}

double sum_theta(const true_table& t, const double* theta) {
  double s = 0.0;
  for (int d = 0; d < t.D; ++d) s += theta[d];
  return s;
}

// Weights w[1..ncat-1] (category 1 weighs 1) divided by their sum, the sum
// formed from the highest category down.
void normalise(double* p, int ncat) {
  double sum = 1.0;
  for (int k = ncat - 1; k >= 1; --k) sum += p[k];
  p[0] = 1.0;
  for (int k = 0; k < ncat; ++k) p[k] /= sum;
}

}  // namespace

void category_probs(const true_table& t, int i, int ncat, const double* theta, double* p) {
  switch (gen_kind_of(t.type[i - 1])) {
    case gen_kind::binary: {
      const double c = t.TP(i, 1), z = dot_theta(t, i, theta) - t.TP(i, ncat + 1);
      const double P = c + (1.0 - c) * std::exp(z) / (1.0 + std::exp(z));
      p[0] = 1.0 - P;
      p[1] = P;
      return;
    }
    case gen_kind::partial_credit: {
      const double at = dot_theta(t, i, theta);
      for (int k = 1; k < ncat; ++k) p[k] = std::exp(k * at - t.TP(i, k + 2));
      return normalise(p, ncat);
    }
    case gen_kind::rating_scale: {
      const double st = sum_theta(t, theta) - t.TP(i, t.K + t.D + 4);
      for (int k = 1; k < ncat; ++k) p[k] = std::exp(k * st - t.TP(i, k + 2));
      return normalise(p, ncat);
    }
    case gen_kind::nominal: {
      const double st = sum_theta(t, theta);
      for (int k = 1; k < ncat; ++k) p[k] = std::exp(t.TP(i, t.K + t.D + 3 + k) * st + t.TP(i, k + 2));
      return normalise(p, ncat);
    }
    case gen_kind::graded: {
      const double at = dot_theta(t, i, theta);
      double prev = 0.0;
      for (int k = 1; k < ncat; ++k) {
        const double Ck = 1.0 / (1.0 + std::exp(at - t.TP(i, k + 2)));
        p[k - 1] = Ck - prev;
        prev = Ck;
      }
      p[ncat - 1] = 1.0 - prev;
      return;
    }
    case gen_kind::none:
      for (int k = 0; k < ncat; ++k) p[k] = 0.0;
      return;
  }
}

int draw_response(gen_kind kind, const double* p, int ncat, double u) {
  if (kind == gen_kind::none) return 0;
  if (kind == gen_kind::binary) return u >= p[0] ? 1 : 0;
  int k = 1;
  double rest = u - p[0];
  while (rest > 0.0 && k < ncat) {
    ++k;
    rest -= p[k - 1];
  }
  return k;
}

void generate_cases(const true_table& t, int n, int32_t* IY, int ld, const double* parm,
                    gen_scratch& s, std::vector<char>& seen, int& maxcat) {
  const int ni = t.ni, D = std::max(t.D, 0);
  s.ncat.assign(static_cast<std::size_t>(ni), 0);
  s.kind.assign(static_cast<std::size_t>(ni), gen_kind::none);
  maxcat = 1;
  for (int i = 1; i <= ni; ++i) {
    s.kind[i - 1] = gen_kind_of(t.type[i - 1]);
    s.ncat[i - 1] = true_ncat(t, i);
    maxcat = std::max(maxcat, s.ncat[i - 1]);
  }
  s.theta.assign(static_cast<std::size_t>(std::max(D, 1)), 0.0);
  s.work.assign(s.theta.size(), 0.0);
  s.p.assign(static_cast<std::size_t>(maxcat), 0.0);
  seen.assign(static_cast<std::size_t>(ni) * maxcat, 0);
  for (int c = 1; c <= n; ++c) {
    if (parm != nullptr)
      genmn(parm, s.theta.data(), s.work.data());
    else
      randn(D, s.theta.data());
    for (int i = 1; i <= ni; ++i) {
      const int K = s.ncat[i - 1];
      const gen_kind kind = s.kind[i - 1];
      if (kind != gen_kind::none) category_probs(t, i, K, s.theta.data(), s.p.data());
      double u = 0.0;
      randu(1, &u);
      const int y = draw_response(kind, s.p.data(), K, u);
      IY[static_cast<std::size_t>(i - 1) * ld + (c - 1)] = y;
      if (kind == gen_kind::none) continue;
      const int cat = kind == gen_kind::binary ? y + 1 : y;
      seen[static_cast<std::size_t>(cat - 1) * ni + (i - 1)] = 1;
    }
  }
}

std::string sim_line(const int32_t* IY, int ld, int c, int ni) {
  std::string line;
  line.reserve(static_cast<std::size_t>(2 * ni));
  for (int i = 1; i <= ni; ++i) line += fmt_I(IY[static_cast<std::size_t>(i - 1) * ld + (c - 1)], 2);
  return line;
}

int gendat(int32_t& FIRSTG, double& seed, std::vector<int32_t>& IY, int32_t ld) {
  draw("Simulating Data");
  const auto& tp = irttruepar;
  const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
  ld = std::max(ld, 0);
  if (tp.JSCAT < 2) {
    // Nothing to generate from: the analysis ends rather than run on stale data.
    draw("Categories Initialize Error!");
    lst("(/A)", " *** ERROR *** THE TRUE VALUE TABLE GIVES FEWER THAN 2 CATEGORIES; NO DATA CAN BE GENERATED.");
    error.KILL = 1;
    return -1;
  }
  if (ltest(FIRSTG)) {
    fmrgi(0, seed);
    FIRSTG = LFALSE;
  }
  // Whole rows: the items, a frequency of 1 and group code 0.
  IY.assign(static_cast<std::size_t>(ni + 2) * ld, 0);
  std::fill_n(IY.begin() + static_cast<std::ptrdiff_t>(ni) * ld, ld, 1);

  const true_table t{&tp.TPATMX(1, 1), static_cast<int>(tp.TPATMX.rows()), ni, tp.JSCAT,
                     std::max<int32_t>(facinf.NFACTR, 0), static_cast<int>(tp.TPATMX.cols()),
                     tp.JTTYPE.data()};
  std::vector<double> parm;
  const bool correlated = facinf.ICORFC != 0 && tp.TCORR(1) * tp.TCORR(1) > f32(1.0e-8) && t.D >= 1;
  if (correlated) {
    const int D = t.D;
    std::vector<double> mean(static_cast<std::size_t>(D), 0.0), cov(static_cast<std::size_t>(D) * D);
    for (int d = 1; d <= D; ++d)
      for (int e = 1; e <= D; ++e) {
        const int hi = std::max(d, e), lo = std::min(d, e);
        cov[static_cast<std::size_t>(e - 1) * D + (d - 1)] = tp.TCORR(hi * (hi - 1) / 2 + lo);
      }
    parm.assign(static_cast<std::size_t>(D * (D + 3) / 2 + 1), 0.0);
    setgmn(mean.data(), cov.data(), D, parm.data());
  }
  gen_scratch s;
  std::vector<char> seen;
  int maxcat = 1;
  generate_cases(t, ld, IY.data(), ld, correlated ? parm.data() : nullptr, s, seen, maxcat);

  if (simuli.ISIMFL == 1)
    for (int c = 1; c <= ld; ++c) uwrite(nlist1.ISIMUN, sim_line(IY.data(), ld, c, ni));
  uflush(nlist1.ISIMUN);

  int status = 0;
  for (int i = 1; i <= ni; ++i) {
    if (s.kind[i - 1] == gen_kind::none) continue;
    int n = 0;
    for (int k = 1; k <= s.ncat[i - 1]; ++k) n += seen[static_cast<std::size_t>(k - 1) * ni + (i - 1)];
    if (n < s.ncat[i - 1]) {
      status = 1;
      con_write(freefmt("Warning: Item ", i, " has missing categories!"));
    }
  }
  return status;
}

}  // namespace vt
