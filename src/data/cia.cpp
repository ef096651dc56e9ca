// Classical item analysis and the start values it hands to the parameter pattern.
#include "data/cia.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/fstr.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/getcat.h"
#include "data/sort.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

constexpr int RUNIT = 33;  // the R output file, opened by the second pass
constexpr int NQUINT = 5;

using std::size_t;

// An excluded response code as an integer (truncated); a value no int32 holds
// matches no response.
int32_t excluded(double x) {
  if (!(std::fabs(x) < 2.0e9)) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(x));
}

// Category position of response y of an item with K categories: binary items
// 0/1 give 1/2, polytomous items 1..K give themselves; 0 when not valid.
int category(int32_t y, int32_t K) {
  if (K == 2) return y == 0 || y == 1 ? y + 1 : 0;
  if (K >= 3 && y >= 1 && y <= K) return y;
  return 0;
}
// The recoded response value of category position k.
int32_t value_of(int32_t k, int32_t K) { return K == 2 ? k - 1 : k; }

// The model selector, from the model type of item 1.
int selector() {
  return display_number(item_kind_of(irtpa2.JPTYPE(1)));
}
const char* model_name(int s) {
  if (s >= 1 && s <= 4) return "BINARY 2PL MODEL";
  if (s == 7) return "GRADED RESPONSE MODEL";
  return "PARTIAL CREDIT MODEL";
}

// Start slope from the polyserial correlation r: r / sqrt(1 - r^2), capped at
// +-1 beyond |r| = 0.99 (the approximation can leave [-1, 1]).
double start_slope(double r) {
  const double cap = f32(0.99);
  if (r > cap) return 1.0;
  if (r < -cap) return -1.0;
  return r / std::sqrt(1.0 - r * r);
}

// Per-item sums of the analysis.
struct Sums {
  std::vector<double> S;  // sum of total scores of the cases in category k
  double sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
};

}  // namespace

CiaResult cia_compute(std::vector<int32_t>& IY, int32_t ld) {
  CiaResult res;
  const int32_t NI = std::clamp(pspe.IVB, 0, MAXITM);
  const int32_t N = std::max(ld, 0);
  if (IY.size() < static_cast<size_t>(NI) * N) return res;
  const auto y = colref(IY, N);
  const bool freq = irtset.JFREQ != 0 && IY.size() >= static_cast<size_t>(NI + 1) * N;
  std::vector<double> w(static_cast<size_t>(N), 1.0);
  if (freq)
    for (int32_t i = 1; i <= N; ++i) w[i - 1] = std::max(y(i, NI + 1), 0);
  const int32_t OO = excluded(adfnul.EXCOD1), UU = excluded(adfnul.EXCOD2);
  const int s = selector();

  res.items.resize(static_cast<size_t>(NI));
  for (int32_t j = 1; j <= NI; ++j) {
    CiaItem& it = res.items[j - 1];
    it.K = irtpa2.JITEMC(j);
    if (it.K >= 2) it.count.assign(static_cast<size_t>(it.K), 0.0);
  }

  // Total scores and category counts; responses that are no category and no
  // excluded code become missing. Columns of items with fewer than two
  // categories (covariate columns) are left as they are.
  res.total.assign(static_cast<size_t>(N), 0);
  for (int32_t i = 1; i <= N; ++i)
    for (int32_t j = 1; j <= NI; ++j) {
      CiaItem& it = res.items[j - 1];
      if (it.K < 2) continue;
      int32_t& v = y(i, j);
      const int c = category(v, it.K);
      if (c > 0) {
        it.count[c - 1] += w[i - 1];
        res.total[i - 1] += v;
      } else if (v != OO && v != UU) {
        v = MISSING_RESPONSE;
      }
    }

  // Sums over the valid responses.
  std::vector<Sums> sums(static_cast<size_t>(NI));
  for (int32_t j = 1; j <= NI; ++j)
    if (res.items[j - 1].K >= 2) sums[j - 1].S.assign(static_cast<size_t>(res.items[j - 1].K), 0.0);
  for (int32_t i = 1; i <= N; ++i) {
    const double wi = w[i - 1], X = res.total[i - 1];
    if (wi == 0.0) continue;
    for (int32_t j = 1; j <= NI; ++j) {
      const int32_t K = res.items[j - 1].K;
      if (K < 2) continue;
      const int32_t v = y(i, j);
      const int c = category(v, K);
      if (c == 0) continue;
      Sums& t = sums[j - 1];
      t.S[c - 1] += wi * X;
      t.sx += wi * X;
      t.sxx += wi * X * X;
      t.sy += wi * v;
      t.syy += wi * double(v) * v;
      t.sxy += wi * double(v) * X;
    }
  }

  // Total-score summary (divisor n).
  bool any = false;
  for (int32_t i = 1; i <= N; ++i) {
    const double wi = w[i - 1];
    if (wi <= 0.0) continue;
    const int32_t X = res.total[i - 1];
    res.n += wi;
    res.mean += wi * X;
    res.minimum = any ? std::min(res.minimum, X) : X;
    res.maximum = any ? std::max(res.maximum, X) : X;
    any = true;
  }
  if (res.n > 0.0) {
    res.mean /= res.n;
    for (int32_t i = 1; i <= N; ++i) {
      const double d = res.total[i - 1] - res.mean;
      res.variance += w[i - 1] * d * d;
    }
    res.variance /= res.n;
  }
  res.sd = std::sqrt(res.variance);

  const double rs2pi = 1.0 / std::sqrt(f32(6.283185307179586));
  for (int32_t j = 1; j <= NI; ++j) {
    CiaItem& it = res.items[j - 1];
    const int32_t K = it.K;
    if (K < 2) continue;
    const Sums& t = sums[j - 1];
    // Cumulative probits and the sum of the normal densities at them.
    std::vector<double> F(static_cast<size_t>(K)), z(static_cast<size_t>(K), 0.0);
    double run = 0.0, phi = 0.0;
    for (int32_t k = 1; k <= K; ++k) F[k - 1] = run += it.count[k - 1];
    it.tried = run;
    if (it.tried > 0.0)
      for (int32_t k = 1; k <= K; ++k) {
        const double p = F[k - 1] / it.tried;
        if (p == 0.0 || p == 1.0) continue;
        z[k - 1] = stvaln(p);
        phi += std::exp(-0.5 * z[k - 1] * z[k - 1]) * rs2pi;
      }
    // Correlations over the cases that answered the item.
    const double n = it.tried;
    const double DX = t.sxx * n - t.sx * t.sx, DY = t.syy * n - t.sy * t.sy;
    if (DX > 0.0 && DY > 0.0 && phi > 0.0) {
      it.defined = true;
      it.rppl = (t.sxy * n - t.sy * t.sx) / std::sqrt(DY * DX);
      it.rpls = std::sqrt(DY) * it.rppl / (n * phi);
    }
    // Without a usable polyserial correlation the item starts at slope 1 with
    // the thresholds that reproduce its proportions at that slope (z sqrt 2).
    const bool usable = it.defined && it.rpls != 0.0;
    it.a = usable ? start_slope(it.rpls) : 1.0;
    auto scaled = [&](double zk) { return usable ? zk / it.rpls : zk * std::sqrt(2.0); };
    it.b.assign(static_cast<size_t>(K - 1), 0.0);
    if (s != 5) {
      for (int32_t k = 1; k < K; ++k) it.b[k - 1] = scaled(z[k - 1]);
    } else {
      // Adjacent categories: the probit of k against k-1, and the standardised
      // mean total score of the cases answering k or k+1.
      std::vector<double> za(static_cast<size_t>(K), 0.0);
      for (int32_t k = 2; k <= K; ++k) {
        const double den = it.count[k - 2] + it.count[k - 1];
        const double p = den > 0.0 ? it.count[k - 1] / den : 0.0;
        if (p != 0.0 && p != 1.0) za[k - 2] = stvaln(p);
      }
      for (int32_t k = 1; k < K; ++k) {
        const double den = it.count[k - 1] + it.count[k];
        double loc = 0.0;
        if (den > 0.0 && res.sd > 0.0) {
          const double m = static_cast<float>((t.S[k - 1] + t.S[k]) / den);
          loc = (m - res.mean) / res.sd;
        }
        it.b[k - 1] = -(scaled(za[k - 1]) + loc);
      }
    }
  }
  return res;
}

namespace {

// The three O/U/I lines of an item: per kind of non-response (omitted: a later
// item was answered; unreached: no later item was answered; invalid: a response
// that is no category of the item) the share of the cases, their mean total
// score and the correlation of the kind with the total score.
void nonresponse_lines(const std::vector<int32_t>& IY, int32_t N, int32_t j, const CiaResult& r,
                       const std::vector<int32_t>& last, const std::vector<char>& invalid,
                       const std::vector<double>& w) {
  const auto y = colref(IY, N);
  const int32_t K = r.items[j - 1].K;
  double cnt[3] = {0, 0, 0}, sx[3] = {0, 0, 0};
  for (int32_t i = 1; i <= N; ++i) {
    const double wi = w[i - 1];
    if (wi <= 0.0 || category(y(i, j), K) > 0) continue;
    const int kind = invalid[static_cast<size_t>(j - 1) * N + (i - 1)] ? 2 : (last[i - 1] > j ? 0 : 1);
    cnt[kind] += wi;
    sx[kind] += wi * r.total[i - 1];
  }
  static const char* const head[3] = {"(52X,'O',1X,3F10.3)", "(52X,'U',1X,3F10.3)", "(52X,'I',1X,3F10.3/)"};
  for (int k = 0; k < 3; ++k) {
    const double p = r.n > 0.0 ? cnt[k] / r.n : 0.0;
    const double m = cnt[k] > 0.0 ? sx[k] / cnt[k] : 0.0;
    double rho = 0.0;
    if (p > 0.0 && p < 1.0 && r.sd > 0.0) rho = (m - r.mean) / r.sd * std::sqrt(p / (1.0 - p));
    lst(head[k], p, m, rho);
  }
}

// The weighted quintiles of the total scores.
struct Quintiles {
  double size[NQUINT] = {0, 0, 0, 0, 0};
  int32_t low[NQUINT] = {0, 0, 0, 0, 0}, high[NQUINT] = {0, 0, 0, 0, 0};
  std::vector<double> part;  // per case and quintile the weight it puts there
};

Quintiles quintiles(const CiaResult& r, const std::vector<double>& w) {
  Quintiles q;
  const int32_t N = static_cast<int32_t>(r.total.size());
  q.part.assign(static_cast<size_t>(N) * NQUINT, 0.0);
  const double total = r.n;
  if (total <= 0.0) return q;
  const double m = std::floor(total / 5.0);
  const double rest = total - 5.0 * m;
  for (int g = 0; g < NQUINT; ++g) q.size[g] = m + (g < rest ? 1.0 : 0.0);

  // Scores in ascending order with their cumulative weights.
  std::vector<int32_t> order(static_cast<size_t>(std::max(N, 1)));
  sortiv(r.total.data(), N, order.data());
  std::vector<double> cum(static_cast<size_t>(N));
  double c = 0.0;
  for (int32_t k = 0; k < N; ++k) cum[k] = c += w[order[k] - 1];
  // The score at weighted position p (1-based).
  auto at = [&](double p) {
    const auto it = std::lower_bound(cum.begin(), cum.end(), p - 0.5);
    const size_t k = std::min(static_cast<size_t>(it - cum.begin()), static_cast<size_t>(N - 1));
    return r.total[order[k] - 1];
  };
  double upto = 0.0;
  int32_t upper[NQUINT];
  bool filled[NQUINT];
  for (int g = 0; g < NQUINT; ++g) {
    filled[g] = q.size[g] > 0.0;
    if (filled[g]) {
      q.low[g] = at(upto + 1.0);
      upto += q.size[g];
      q.high[g] = upper[g] = at(upto);
    } else {
      upper[g] = INT32_MIN;
    }
  }
  // Cases in data order fill the first quintile whose upper score they do not
  // exceed and that has room; ties at a boundary are split by case order.
  double have[NQUINT] = {0, 0, 0, 0, 0};
  for (int32_t i = 1; i <= N; ++i) {
    double left = w[i - 1];
    const int32_t X = r.total[i - 1];
    for (int g = 0; g < NQUINT - 1 && left > 0.0; ++g) {
      if (!filled[g] || X > upper[g]) continue;
      const double take = std::min(left, q.size[g] - have[g]);
      if (take <= 0.0) continue;
      have[g] += take;
      q.part[static_cast<size_t>(i - 1) * NQUINT + g] += take;
      left -= take;
    }
    if (left > 0.0) q.part[static_cast<size_t>(i - 1) * NQUINT + NQUINT - 1] += left;
  }
  return q;
}

long long whole(double x) { return std::llround(x); }

// The width of a column of counts up to most: w, or one more than the digits
// of a larger count (case weights add up to ten digits), so that every count
// prints as a figure with a blank before it.
int count_width(long long most, int w) {
  const int n = static_cast<int>(std::to_string(most).size());
  return n < w ? w : n + 1;
}

void quintile_tables(const std::vector<int32_t>& IY, int32_t N, const std::vector<int32_t>& items,
                     const CiaResult& r, const std::vector<double>& w, bool rfile) {
  lst("(//'QUINTILE FREQUENCY INFORMATION')");
  const Quintiles q = quintiles(r, w);
  const auto y = colref(IY, N);
  const int32_t NI = static_cast<int32_t>(r.items.size());
  for (int32_t j = 1; j <= NI; ++j) {
    const CiaItem& it = r.items[j - 1];
    const int32_t K = it.K;
    if (K < 2) continue;
    // Counts per quintile and category; the item's respondents per quintile.
    std::vector<double> Q(static_cast<size_t>(NQUINT) * K, 0.0);
    double answered[NQUINT] = {0, 0, 0, 0, 0};
    for (int32_t i = 1; i <= N; ++i) {
      const int c = category(y(i, j), K);
      if (c == 0) continue;
      for (int g = 0; g < NQUINT; ++g) {
        const double p = q.part[static_cast<size_t>(i - 1) * NQUINT + g];
        Q[static_cast<size_t>(c - 1) * NQUINT + g] += p;
        answered[g] += p;
      }
    }
    auto qrow = [&](int32_t k) {
      std::vector<long long> v;
      for (int g = 0; g < NQUINT; ++g) v.push_back(whole(Q[static_cast<size_t>(k - 1) * NQUINT + g]));
      v.push_back(whole(it.count[k - 1]));
      return v;
    };
    auto pct = [&](int32_t k) { return it.tried > 0.0 ? 100.0 * it.count[k - 1] / it.tried : 0.0; };
    std::vector<long long> sizes;
    for (double s : q.size) sizes.push_back(whole(s));
    sizes.push_back(whole(r.n));
    // The counts take 9 columns, or more for weighted counts of nine digits or more.
    const int cw = count_width(*std::max_element(sizes.begin(), sizes.end()), 9);
    const std::string c = std::to_string(cw), gap = std::to_string(cw - 2);
    lst("('ITEM',1X,'RESPONSE'," + std::to_string(cw - 1) + "X,'Q1'," + gap + "X,'Q2'," + gap + "X,'Q3'," + gap + "X,'Q4'," + gap + "X,'Q5'," +
            std::to_string(cw - 4) + "X,'FREQ',2X,'PERCENT'/I4,I9,A1,6I" + c + ",F9.2)",
        items[j - 1], value_of(1, K), " ", qrow(1), pct(1));
    for (int32_t k = 2; k <= K; ++k) lst("(4X,I9,A1,6I" + c + ",F9.2)", value_of(k, K), " ", qrow(k), pct(k));
    lst("(9X,'FREQ',1X,6I" + c + ",F9.2)", sizes, 100.0);
    std::vector<double> mean(NQUINT, 0.0);
    for (int g = 0; g < NQUINT; ++g) {
      if (answered[g] <= 0.0) continue;
      double s = 0.0;
      for (int32_t k = 1; k <= K; ++k) s += value_of(k, K) * Q[static_cast<size_t>(k - 1) * NQUINT + g];
      mean[g] = s / answered[g];
    }
    lst("(9X,'MEAN',1X,5F" + c + ".3)", mean);

    // Monotonicity: the share of each quintile's respondents above category k.
    std::vector<double> R(answered, answered + NQUINT), P(NQUINT), avg(NQUINT, 0.0);
    auto shares = [&] {
      for (int g = 0; g < NQUINT; ++g) P[g] = answered[g] > 0.0 ? R[g] / answered[g] : 0.0;
    };
    if (K > 2) {
      shares();
      lst("(/'Monotonicity',I1,1X,5F9.4,5X,'P>=',I1)", value_of(1, K), P, value_of(1, K));
    }
    if (rfile) wfmt(RUNIT, "('X',A,'<-matrix(c(')", std::to_string(items[j - 1]));
    for (int32_t k = 1; k < K; ++k) {
      for (int g = 0; g < NQUINT; ++g) R[g] -= Q[static_cast<size_t>(k - 1) * NQUINT + g];
      shares();
      const int32_t v = value_of(k + 1, K);
      if (K == 2)
        lst("(/'Monotonicity',I1,1X,5F9.4,5X,'P>=',I1)", v, P, v);
      else
        lst("(12X,I1,1X,5F9.4,5X,'P>=',I1)", v, P, v);
      if (rfile) wfmt(RUNIT, "(10X,5(F12.4,','))", P);
      for (int g = 0; g < NQUINT; ++g) avg[g] += P[g] / (K - 1);
    }
    if (rfile) wfmt(RUNIT, "(10X,4(F12.4,','),F12.4,'),ncol=5,byrow=TRUE)')", avg);
    lst("(10X,'AVG',1X,5F9.4)", avg);
    lst("(/)");
  }
  std::vector<int32_t> range;
  for (int g = 0; g < NQUINT; ++g) {
    range.push_back(q.low[g]);
    range.push_back(q.high[g]);
  }
  lst("('QUINTILE RANGE',10X,'Q1',13X,'Q2',13X,'Q3',13X,'Q4',13X,'Q5'/6X,'LOW,HIGH',"
      "5(2X,'(',I5,',',I5,')'))",
      range);
}

}  // namespace

namespace {

// The start tables in the form the parameter pattern reads.
void start_tables(const CiaResult& r, double* B0, double* S0, double* A0) {
  const int32_t NI = std::clamp(pspe.IVB, 0, MAXITM), C = std::max(irtsta.MAXCAT, 0);
  const size_t cells = static_cast<size_t>(NI) * C;
  std::fill(B0, B0 + cells, 0.0);
  std::fill(S0, S0 + cells, 0.0);
  std::fill(A0, A0 + NI, 1.0);
  if (r.items.size() != static_cast<size_t>(NI)) return;
  for (int32_t j = 1; j <= NI; ++j) {
    const CiaItem& it = r.items[j - 1];
    if (it.K < 2) continue;
    A0[j - 1] = it.a;
    // Thresholds beyond the table's C columns (items with unused codes) stay out.
    for (int32_t k = 1; k < it.K && k <= C; ++k) B0[static_cast<size_t>(k - 1) * NI + (j - 1)] = it.b[k - 1];
  }
}

}  // namespace

void cia_starts(const std::vector<int32_t>& IY, int32_t ld, double* B0, double* S0, double* A0) {
  std::vector<int32_t> copy = IY;
  start_tables(cia_compute(copy, ld), B0, S0, A0);
}

void cia(std::vector<int32_t>& IY, int32_t ld, const std::vector<int32_t>& items, double* B0,
         double* S0, double* A0) {
  lst("(//'CLASSICAL ITEM ANALYSIS')");
  const int32_t NI = std::clamp(pspe.IVB, 0, MAXITM), N = std::max(ld, 0);
  const int32_t C = std::max(irtsta.MAXCAT, 0), NF = std::max(facinf.NFACTR, 1);

  // Which responses are no category of their item before the analysis makes
  // them missing (for the O/U/I lines).
  std::vector<char> invalid;
  const int32_t OO = excluded(adfnul.EXCOD1), UU = excluded(adfnul.EXCOD2);
  const bool full = irtsta.STADI > 0 && IY.size() >= static_cast<size_t>(NI) * N;
  if (full) {
    invalid.assign(static_cast<size_t>(NI) * N, 0);
    const auto y = colref(IY, N);
    for (int32_t j = 1; j <= NI; ++j) {
      const int32_t K = irtpa2.JITEMC(j);
      if (K < 2) continue;
      for (int32_t i = 1; i <= N; ++i) {
        const int32_t v = y(i, j);
        invalid[static_cast<size_t>(j - 1) * N + (i - 1)] =
            category(v, K) == 0 && v != OO && v != UU && v != MISSING_RESPONSE && v < cpmode.NMISS;
      }
    }
  }

  const CiaResult r = cia_compute(IY, ld);
  const bool computed = r.items.size() == static_cast<size_t>(NI);
  start_tables(r, B0, S0, A0);

  // Case weights and the last answered item of every case.
  std::vector<double> w(static_cast<size_t>(N), 1.0);
  std::vector<int32_t> last(static_cast<size_t>(N), 0);
  if (computed) {
    const auto y = colref(IY, N);
    if (irtset.JFREQ != 0 && IY.size() >= static_cast<size_t>(NI + 1) * N)
      for (int32_t i = 1; i <= N; ++i) w[i - 1] = std::max(y(i, NI + 1), 0);
    for (int32_t i = 1; i <= N; ++i)
      for (int32_t j = NI; j >= 1; --j)
        if (r.items[j - 1].K >= 2 && category(y(i, j), r.items[j - 1].K) > 0) {
          last[i - 1] = j;
          break;
        }
  }

  // The item table; the counts of respondents take 8 columns, or more.
  long long most = 0;
  for (int32_t j = 1; j <= NI && computed; ++j) most = std::max(most, whole(r.items[j - 1].tried));
  const int tw = count_width(most, 8);
  std::string header = "ITEM  " + std::string(static_cast<std::size_t>(tw - 5), ' ') + "TRIED       RPPL      RPLS";
  for (int32_t k = 1; k <= C - 1; ++k) header += "         b_" + std::to_string(k);
  for (int32_t d = 1; d <= NF; ++d) header += "         a_" + std::to_string(d);
  bool first = true;
  for (int32_t j = 1; j <= NI && computed; ++j) {
    const CiaItem& it = r.items[j - 1];
    if (it.K < 2) continue;
    if (first) {
      lst("(/42X,A)", freefmt(model_name(selector())));
      lst("(A)", header);
      first = false;
    }
    lst("(I4,2X,I" + std::to_string(tw) + ",2X,2F10.3,2X,F10.3,100(2X,F10.3))", items[j - 1], whole(it.tried), it.rppl, it.rpls,
        it.b, it.a);
    if (!it.defined)
      lst("(' *** NOTE *** ITEM',I4,' HAS NO VARIANCE IN ITS RESPONSES OR IN THE TOTAL SCORES OF ITS',"
          "' RESPONDENTS: NO CORRELATIONS, START SLOPE 1.0')",
          items[j - 1]);
    if (full) nonresponse_lines(IY, N, j, r, last, invalid, w);
  }

  lst("(//'  RPPL--Point polyserial correlation')");
  lst("('  RPLS--Polyserial correlation')");
  lst("(A)", freefmt(" Point biserial and biserial are special cases of", " RPPL and RPLS in binary data."));
  lst("(A)", freefmt(" Graded model and Partial Credit Model share the", " same initial value of Alpha."));
  lst("(/'  N PERSONS ',I10)", whole(r.n));
  lst("('  N ITEMS   ',I10)", NI);
  lst("('  MEAN      ',F10.5)", r.mean);
  lst("('  VARIANCE  ',F10.5)", r.variance);
  lst("('  SD        ',F10.5)", r.sd);
  lst("('  MINIMUM   ',F10.5)", double(r.minimum));
  lst("('  MAXIMUM   ',F10.5)", double(r.maximum));

  // The R matrices go to the R output file while it is open: the first
  // replication's analysis writes them and closes it.
  const bool rfile = misc.IRTEST > 0 && uopened(RUNIT);
  if (irtsta.IQUINT >= 1 && computed) quintile_tables(IY, N, items, r, w, rfile);
  if (rfile) uclose(RUNIT, true);

  // Trace: the start values in the logistic slope-intercept form (copies; the
  // tables keep their normal-ogive form).
  if (print.IDEBUG >= 2 && computed) {
    lst("(' STARTING VALUES')");
    for (int32_t j = 1; j <= NI; ++j) {
      const CiaItem& it = r.items[j - 1];
      if (it.K < 2) continue;
      std::vector<double> v;
      for (int32_t k = 1; k < it.K; ++k) v.push_back(it.a * it.b[k - 1]);
      for (int32_t k = 1; k < it.K; ++k) v.push_back(0.0);
      v.push_back(f32(1.7) * it.a);
      lst("(10F10.3)", v);
    }
  }
}

}  // namespace vt
