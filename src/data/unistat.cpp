#include "data/unistat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/io.h"
#include "core/parallel.h"
#include "core/records.h"
#include "data/getcat.h"

namespace vt {

namespace {

// The moments from the sum of the weights n (or the divisor), the mean and
// the central sums m2, m3 and m4; big is the largest |x|.
Moments finish_moments(Moments r, double m2, double m3, double m4, double big) {
  m2 /= r.n;
  m3 /= r.n;
  m4 /= r.n;
  r.sd = std::sqrt(std::max(m2, 0.0));
  // Values that do not vary (up to the rounding of their mean) have no shape.
  if (r.sd <= 8.0 * std::numeric_limits<double>::epsilon() * big) return r;
  r.skew = m3 / std::sqrt(m2 * m2 * m2);
  r.kurt = m4 / (m2 * m2) - 3.0;
  return r;
}

// The moments of the weighted values that each(f) hands to f(x, w), in order,
// twice: the mean first, then the central moments.
template <class Each>
Moments moments_of(Each each, double divisor) {
  Moments r;
  double sw = 0.0, sx = 0.0, big = 0.0;
  each([&](double x, double w) {
    sw += w;
    sx += w * x;
    big = std::max(big, std::fabs(x));
  });
  r.n = divisor > 0.0 ? divisor : sw;
  if (r.n <= 0.0) return r;
  r.mean = sx / r.n;
  double m2 = 0.0, m3 = 0.0, m4 = 0.0;
  each([&](double x, double w) {
    const double d = x - r.mean, d2 = d * d;
    m2 += w * d2;
    m3 += w * d2 * d;
    m4 += w * d2 * d2;
  });
  return finish_moments(r, m2, m3, m4, big);
}

}  // namespace

Moments moments(std::span<const double> x, std::span<const double> w, double divisor) {
  return moments_of(
      [&](auto&& f) {
        for (std::size_t k = 0; k < x.size(); ++k) f(x[k], w.empty() ? 1.0 : w[k]);
      },
      divisor);
}

namespace {

void put(std::vector<double>& a, std::size_t k, double v) {
  if (a.size() <= k) a.resize(k + 1, 0.0);
  a[k] = v;
}

// The responses of an item: a column of N values, of which those below NMISS
// and other than 999 count, each with its case's weight (the frequency column
// w, or 1 for every case when w is null).
struct ItemColumn {
  const int32_t* y;
  const int32_t* w;
  int32_t N, nmiss;
  bool counts(int32_t r) const { return r != MISSING_RESPONSE && r < nmiss; }
};

struct ItemMoments {
  Moments m;
  long long scores = 0;  // the weighted sum of the responses
};

// The moments of an item, each sum a chain of additions in case order.
ItemMoments item_moments(const ItemColumn& c) {
  auto valid = [&](auto&& f) {
    for (int32_t i = 0; i < c.N; ++i) {
      const int32_t r = c.y[i];
      if (c.counts(r)) f(static_cast<double>(r), c.w ? static_cast<double>(c.w[i]) : 1.0);
    }
  };
  ItemMoments t;
  valid([&](double r, double wt) { t.scores += static_cast<long long>(r) * static_cast<long long>(wt); });
  t.m = moments_of(valid, 0.0);
  return t;
}

// The same figures, bit for bit, at a lower cost. The sums of the weights and
// of the weighted responses add integers: while no partial sum can exceed
// 2^53 (bound: N times the largest |weight| times the largest |response|) each
// double addition of the chain is exact, so that integer sums in any order
// give the chain's result. The central sums are kept as chains in case order
// (their roundings depend on it), with the columns of a group interleaved so
// that their chains overlap. A value that does not count adds +0 or -0 (its
// weight taken as zero; its deviation is finite), which leaves a sum
// unchanged: a sum that starts at +0 never becomes -0. Columns beyond the bound take
// item_moments. Groups of at most G columns.
constexpr int G = 4;

template <int NG, bool WEIGHTED>
void central_sums(const ItemColumn* c, const double* mean, double (*m)[3]) {
  double m2[NG] = {}, m3[NG] = {}, m4[NG] = {};
  const int32_t N = c[0].N, nmiss = c[0].nmiss;
  const int32_t* w = c[0].w;
  const int32_t* y[NG];
  for (int g = 0; g < NG; ++g) y[g] = c[g].y;
  for (int32_t i = 0; i < N; ++i) {
    const double wi = WEIGHTED ? static_cast<double>(w[i]) : 1.0;
    for (int g = 0; g < NG; ++g) {
      const int32_t r = y[g][i];
      const double in = static_cast<double>((r != MISSING_RESPONSE) & (r < nmiss));
      const double d = static_cast<double>(r) - mean[g], d2 = d * d;
      const double t2 = (WEIGHTED ? wi * in : in) * d2;
      m2[g] += t2;
      m3[g] += t2 * d;
      m4[g] += t2 * d2;
    }
  }
  for (int g = 0; g < NG; ++g) {
    m[g][0] = m2[g];
    m[g][1] = m3[g];
    m[g][2] = m4[g];
  }
}

template <int NG>
void central_sums(const ItemColumn* c, const double* mean, double (*m)[3]) {
  if (c[0].w)
    central_sums<NG, true>(c, mean, m);
  else
    central_sums<NG, false>(c, mean, m);
}

// The moments of ng <= G columns sharing N, NMISS and the weights; wmax is
// the largest |weight| (1 without weights).
void group_moments(const ItemColumn* c, int ng, long long wmax, ItemMoments* out) {
  constexpr double EXACT = 9007199254740992.0;  // 2^53
  ItemColumn fast[G];
  double mean[G];
  int at[G], nf = 0;
  for (int g = 0; g < ng; ++g) {
    const ItemColumn& col = c[g];
    uint64_t sw = 0, sx = 0;  // two's complement sums: exact while the bound holds
    int32_t lo = 0, hi = 0;   // the smallest and largest response that counts (or 0)
    if (col.w) {
      for (int32_t i = 0; i < col.N; ++i) {
        const int32_t r = col.y[i];
        const int64_t in = col.counts(r), wi = col.w[i];
        sw += static_cast<uint64_t>(in * wi);
        sx += static_cast<uint64_t>(in * wi * r);
        lo = std::min(lo, static_cast<int32_t>(in * r));
        hi = std::max(hi, static_cast<int32_t>(in * r));
      }
    } else {
      // Branch-free in integer masks, so that the loop vectorises.
      const int32_t nmiss = col.nmiss;
      for (int32_t i = 0; i < col.N; ++i) {
        const int32_t r = col.y[i];
        const int32_t in = -static_cast<int32_t>((r != MISSING_RESPONSE) & (r < nmiss));
        const int32_t v = r & in;
        sw += static_cast<uint64_t>(in & 1);
        sx += static_cast<uint64_t>(static_cast<int64_t>(v));
        lo = lo < v ? lo : v;
        hi = hi > v ? hi : v;
      }
    }
    const int64_t big = std::max<int64_t>(hi, -static_cast<int64_t>(lo));
    if (static_cast<double>(col.N) * static_cast<double>(wmax) * static_cast<double>(std::max<int64_t>(big, 1)) >=
        EXACT / 2) {
      out[g] = item_moments(col);
      continue;
    }
    ItemMoments& t = out[g];
    t = ItemMoments{};
    t.scores = static_cast<long long>(static_cast<int64_t>(sx));
    t.m.n = static_cast<double>(static_cast<int64_t>(sw));
    if (t.m.n <= 0.0) continue;
    t.m.mean = static_cast<double>(static_cast<int64_t>(sx)) / t.m.n;
    fast[nf] = col;
    mean[nf] = t.m.mean;
    at[nf] = g;
    // big travels in the sd slot until the central sums are known.
    t.m.sd = static_cast<double>(big);
    ++nf;
  }
  double m[G][3];
  switch (nf) {
    case 4: central_sums<4>(fast, mean, m); break;
    case 3: central_sums<3>(fast, mean, m); break;
    case 2: central_sums<2>(fast, mean, m); break;
    case 1: central_sums<1>(fast, mean, m); break;
    default: break;
  }
  for (int f = 0; f < nf; ++f) {
    Moments& r = out[at[f]].m;
    const double big = r.sd;
    r.sd = 0.0;
    r = finish_moments(r, m[f][0], m[f][1], m[f][2], big);
  }
}

}  // namespace

void unistat2(const std::vector<int32_t>& IY, const std::vector<int32_t>& items,
              const std::vector<double>& cont, const std::vector<int32_t>& continuous,
              std::vector<double>& mean, std::vector<double>& skew, std::vector<double>& kurt,
              std::vector<double>& sd, int32_t IVB, std::string_view labels) {
  const int32_t N = std::max(pspe.NNN, 0), nc = tech2.NCONT;
  const bool freq = irtset.JFREQ != 0;
  const auto y = colref(IY, N);

  if (print.IDEBUG == 1) {
    lst("('<UNISTAT2> IY')");
    lst("('IVB=',I2,' JFREQ=',I2)", IVB, irtset.JFREQ);
    for (int32_t i = 1; i <= N; ++i) {
      if (i >= 10 && i <= N - 10) continue;
      std::vector<int32_t> row;
      if (!freq) row.push_back(i);
      for (int32_t j = 1; j <= IVB; ++j) row.push_back(y(i, j));
      if (freq) row.push_back(y(i, IVB + 1));
      lst("(I6,10I3)", row);
    }
  }

  // Case weights (the frequency column) and the sample size.
  const int32_t* wcol = freq && N > 0 ? &y(1, IVB + 1) : nullptr;
  long long total = N, wmax = 1;
  if (wcol) {
    total = 0;
    wmax = 0;
    for (int32_t i = 0; i < N; ++i) {
      const long long wi = wcol[i];
      total += wi;
      wmax = std::max(wmax, wi < 0 ? -wi : wi);
    }
  }
  mulgrp.NSUBJG(1) = static_cast<int32_t>(total);

  std::vector<double> xs, ws;
  auto store = [&](int32_t k, const Moments& m) {
    put(mean, k - 1, m.mean);
    put(sd, k - 1, m.sd);
    put(skew, k - 1, m.skew);
    put(kurt, k - 1, m.kurt);
  };

  lst("(//1X,'ITEM UNIVARIATE STATISTICS')");
  const bool binary = irtsta.MAXCAT == 2;
  if (binary)
    lst("(4X,'ITEM',7X,'NAMES',8X,'MEAN',8X,'S.D.',4X,'SKEWNESS',4X,'KURTOSIS',6X,'SCORES')");
  else
    lst("(4X,'ITEM',7X,'NAMES',8X,'MEAN',8X,'S.D.',4X,'SKEWNESS',4X,'KURTOSIS')");
  // The moments of every item on the threads (G items a block), then the
  // lines in item order.
  const int32_t ni = std::max(IVB, 0);
  std::vector<ItemMoments> item_m(static_cast<std::size_t>(ni));
  const int32_t nmiss = cpmode.NMISS;
  run_blocks(block_count(ni, G), [&](int b, int) {
    ItemColumn c[G];
    const int ng = std::min(G, ni - b * G);
    for (int g = 0; g < ng; ++g)
      c[g] = ItemColumn{IY.data() + static_cast<std::size_t>(b * G + g) * N, wcol, N, nmiss};
    group_moments(c, ng, wmax, item_m.data() + static_cast<std::size_t>(b) * G);
  });
  for (int32_t j = 1; j <= IVB; ++j) {
    const Moments m = item_m[static_cast<std::size_t>(j - 1)].m;
    const long long scores = item_m[static_cast<std::size_t>(j - 1)].scores;
    store(j, m);
    const int32_t v = items[j - 1];
    if (binary)
      lst("(4X,I4,2X,A10,4F12.4,I12)", v, label10(labels, v), m.mean, m.sd, m.skew, m.kurt, scores);
    else
      lst("(4X,I4,2X,A10,4F12.4)", v, label10(labels, v), m.mean, m.sd, m.skew, m.kurt);
  }

  if (nc > 0) {
    for (int32_t c = 1; c <= nc; ++c) store(c, Moments{});
    for (int32_t c = 1; c <= nc; ++c) {
      xs.clear();
      ws.clear();
      for (int32_t i = 1; i <= N; ++i) {
        const double x = cont[static_cast<std::size_t>(c - 1) * N + static_cast<std::size_t>(i - 1)];
        if (x >= cpmode.DMISS) continue;
        xs.push_back(x);
        ws.push_back(wcol ? static_cast<double>(wcol[i - 1]) : 1.0);
      }
      const Moments m = moments(xs, ws);
      store(c, m);
      const int32_t v = continuous[c - 1];
      lst("(4X,I4,2X,A10,4F12.4)", v, label10(labels, v), m.mean, m.sd, m.skew, m.kurt);
    }
  }
}

void unistat(const std::vector<double>& theta, std::vector<double>& mean, std::vector<double>& skew,
             std::vector<double>& kurt, int32_t T, const std::vector<int32_t>& IY, int32_t P, int32_t ivb,
             const std::vector<int32_t>& npatg, const std::vector<int32_t>& nsubj, const LineWriter& out) {
  const int32_t ng = static_cast<int32_t>(npatg.size());
  const auto y = colref(IY, P);
  const std::size_t cells = static_cast<std::size_t>(ng) * static_cast<std::size_t>(std::max(T, 0));
  mean.assign(std::max(mean.size(), cells), 0.0);
  skew.assign(std::max(skew.size(), cells), 0.0);
  kurt.assign(std::max(kurt.size(), cells), 0.0);
  std::vector<double> sd(cells, 0.0);

  std::vector<double> xs, ws;
  int32_t first = 0;  // patterns of the groups before g
  for (int32_t g = 1; g <= ng; ++g) {
    const int32_t np = std::clamp(npatg[static_cast<std::size_t>(g - 1)], 0, P - first);
    for (int32_t t = 1; t <= T; ++t) {
      xs.clear();
      ws.clear();
      for (int32_t p = first + 1; p <= first + np; ++p) {
        xs.push_back(theta[static_cast<std::size_t>(t - 1) * P + static_cast<std::size_t>(p - 1)]);
        ws.push_back(y(p, ivb + 1));
      }
      const std::size_t gi = static_cast<std::size_t>(g - 1);
      const Moments m = moments(xs, ws, gi < nsubj.size() ? static_cast<double>(nsubj[gi]) : 0.0);
      const std::size_t k = static_cast<std::size_t>(t - 1) * ng + static_cast<std::size_t>(g - 1);
      mean[k] = m.mean;
      sd[k] = m.sd;
      skew[k] = m.skew;
      kurt[k] = m.kurt;
    }
    first += np;
  }

  emit(out, "(//6X,'SUMMARY STATISTICS FOR LATENT TRAIT(S)')");
  emit(out, "(/6X,'GROUP',5X,'TRAIT',8X,'MEAN',8X,'S.D.',4X,'SKEWNESS',4X,'KURTOSIS')");
  for (int32_t g = 1; g <= ng; ++g)
    for (int32_t t = 1; t <= T; ++t) {
      const std::size_t k = static_cast<std::size_t>(t - 1) * ng + static_cast<std::size_t>(g - 1);
      if (t == 1)
        emit(out, "(6X,I5,6X,I4,4F12.4)", g, t, mean[k], sd[k], skew[k], kurt[k]);
      else
        emit(out, "(17X,I4,4F12.4)", t, mean[k], sd[k], skew[k], kurt[k]);
    }
}

}  // namespace vt
