#include "data/unistat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "core/io.h"
#include "core/parallel.h"
#include "core/records.h"
#include "data/case_matrix.h"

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

// The moments of an item, each sum a chain of additions in case order.
ItemStats item_moments(const ItemColumn& c) {
  auto valid = [&](auto&& f) {
    for (int32_t i = 0; i < c.N; ++i) {
      const int32_t r = c.y[i];
      if (c.counts(r)) f(static_cast<double>(r), c.w ? static_cast<double>(c.w[i]) : 1.0);
    }
  };
  ItemStats t;
  // Each product fits 62 bits and the sum of up to 2^31 of them 94 bits: an
  // exact wide sum, held at the ends of the range of long long where it leaves
  // them (the listing's twelve places show such a sum as asterisks).
  __int128 scores = 0;
  valid([&](double r, double wt) { scores += static_cast<__int128>(static_cast<long long>(r) * static_cast<long long>(wt)); });
  t.scores = scores > LLONG_MAX ? LLONG_MAX : scores < LLONG_MIN ? LLONG_MIN : static_cast<long long>(scores);
  t.m = moments_of(valid, 0.0);
  return t;
}

// The central sums m2, m3, m4 of a column as chains in case order (their
// roundings depend on it). term(i, r) gives the three terms of case i with
// response r; a value that does not count gives +0 or -0 (its weight taken as
// zero), which leaves a sum unchanged: a sum that starts at +0 never becomes -0.
template <class Term>
void central_chains(const int32_t* y, int32_t N, Term term, double (&m)[3]) {
  double m2 = 0.0, m3 = 0.0, m4 = 0.0;
  for (int32_t i = 0; i < N; ++i) {
    double t2, t3, t4;
    term(i, y[i], t2, t3, t4);
    m2 += t2;
    m3 += t3;
    m4 += t4;
  }
  m[0] = m2;
  m[1] = m3;
  m[2] = m4;
}

}  // namespace

CaseWeights case_weights(const int32_t* w, int32_t N) {
  CaseWeights cw;
  cw.w = w;
  cw.total = std::max(N, 0);
  if (!w) return cw;
  cw.total = 0;
  cw.wmax = 0;
  for (int32_t i = 0; i < N; ++i) {
    const long long wi = w[i];
    cw.total += wi;
    cw.wmax = std::max(cw.wmax, wi < 0 ? -wi : wi);
  }
  return cw;
}

// The figures of item_moments, bit for bit, at a lower cost. The sums of the
// weights and of the weighted responses add integers: while no partial sum can
// exceed 2^53 (bound: N times the largest |weight| times the largest
// |response|, checked at 2^52 for the rounding of the product) each double
// addition of the chain is exact, so that integer sums in any order (which
// vectorise) give the chain's result. The central sums stay chains in case
// order; when the responses that count lie within 0..63, their terms come from
// a table of the deviations of those values, computed by the same operations.
// Columns beyond the bound take item_moments.
ItemStats item_stats(const int32_t* y, int32_t N, int32_t nmiss, const CaseWeights& cw) {
  constexpr double EXACT = 9007199254740992.0;  // 2^53
  const ItemColumn col{y, cw.w, std::max(N, 0), nmiss};
  uint64_t sw = 0, sx = 0;  // two's complement sums: exact while the bound holds
  int32_t lo = 0, hi = 0;   // the smallest and largest response that counts (or 0)
  if (col.w) {
    for (int32_t i = 0; i < col.N; ++i) {
      const int32_t r = y[i];
      const int64_t in = col.counts(r), wi = col.w[i];
      sw += static_cast<uint64_t>(in * wi);
      sx += static_cast<uint64_t>(in * wi * r);
      lo = std::min(lo, static_cast<int32_t>(in * r));
      hi = std::max(hi, static_cast<int32_t>(in * r));
    }
  } else {
    // Branch-free in integer masks, so that the loop vectorises: 32-bit sums
    // of chunks of 256 cases, which cannot overflow while every |response|
    // stays below 2^23 (else the 64-bit loop runs instead).
    constexpr int32_t CHUNK = 256;
    for (int32_t i0 = 0; i0 < col.N; i0 += CHUNK) {
      const int32_t i1 = std::min(col.N, i0 + CHUNK);
      uint32_t cn = 0, cs = 0;
      for (int32_t i = i0; i < i1; ++i) {
        const int32_t r = y[i];
        const int32_t in = -static_cast<int32_t>((r != MISSING_RESPONSE) & (r < nmiss));
        const int32_t v = r & in;
        cn += static_cast<uint32_t>(in & 1);
        cs += static_cast<uint32_t>(v);
        lo = lo < v ? lo : v;
        hi = hi > v ? hi : v;
      }
      sw += cn;
      sx += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(cs)));
    }
    if (std::max<int64_t>(hi, -static_cast<int64_t>(lo)) >= (int64_t{1} << 23)) {
      sw = sx = 0;
      for (int32_t i = 0; i < col.N; ++i) {
        const int32_t r = y[i];
        const int64_t in = col.counts(r);
        sw += static_cast<uint64_t>(in);
        sx += static_cast<uint64_t>(in * r);
      }
    }
  }
  const int64_t big = std::max<int64_t>(hi, -static_cast<int64_t>(lo));
  if (static_cast<double>(col.N) * static_cast<double>(cw.wmax) * static_cast<double>(std::max<int64_t>(big, 1)) >=
      EXACT / 2)
    return item_moments(col);
  ItemStats t;
  t.scores = static_cast<long long>(static_cast<int64_t>(sx));
  t.m.n = static_cast<double>(static_cast<int64_t>(sw));
  if (t.m.n <= 0.0) return t;
  const double mean = t.m.mean = static_cast<double>(static_cast<int64_t>(sx)) / t.m.n;

  double m[3];
  const int32_t* w = col.w;
  if (lo >= 0 && hi < 64) {
    // Deviation d and d^2 of every value 0..63 that counts; index 64 (every
    // other value) and values that do not count hold 0.
    constexpr uint32_t SLOTS = 64;
    double D[SLOTS + 1], D2[SLOTS + 1];
    for (uint32_t v = 0; v <= SLOTS; ++v) {
      const bool in = v < SLOTS && col.counts(static_cast<int32_t>(v));
      const double d = static_cast<double>(v) - mean;
      D[v] = in ? d : 0.0;
      D2[v] = in ? d * d : 0.0;
    }
    auto slot = [](int32_t r) {
      const uint32_t u = static_cast<uint32_t>(r);
      return u < SLOTS ? u : SLOTS;
    };
    if (w) {
      central_chains(y, col.N, [&](int32_t i, int32_t r, double& t2, double& t3, double& t4) {
        const uint32_t k = slot(r);
        t2 = static_cast<double>(w[i]) * D2[k];
        t3 = t2 * D[k];
        t4 = t2 * D2[k];
      }, m);
    } else {
      // With weight 1 the terms are d^2, d^3 and d^4 of the value (1 * d^2 is d^2).
      double T3[SLOTS + 1], T4[SLOTS + 1];
      for (uint32_t v = 0; v <= SLOTS; ++v) {
        T3[v] = D2[v] * D[v];
        T4[v] = D2[v] * D2[v];
      }
      central_chains(y, col.N, [&](int32_t, int32_t r, double& t2, double& t3, double& t4) {
        const uint32_t k = slot(r);
        t2 = D2[k];
        t3 = T3[k];
        t4 = T4[k];
      }, m);
    }
  } else {
    central_chains(y, col.N, [&](int32_t i, int32_t r, double& t2, double& t3, double& t4) {
      const double in = static_cast<double>(col.counts(r));
      const double d = static_cast<double>(r) - mean, d2 = d * d;
      t2 = (w ? static_cast<double>(w[i]) * in : in) * d2;
      t3 = t2 * d;
      t4 = t2 * d2;
    }, m);
  }
  t.m = finish_moments(t.m, m[0], m[1], m[2], static_cast<double>(big));
  return t;
}

void unistat2(const std::vector<int32_t>& IY, const std::vector<int32_t>& items,
              const std::vector<double>& cont, const std::vector<int32_t>& continuous,
              std::vector<double>& mean, std::vector<double>& skew, std::vector<double>& kurt,
              std::vector<double>& sd, int32_t IVB, std::string_view labels,
              const std::vector<ItemStats>* known) {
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
  const CaseWeights cw = case_weights(freq && N > 0 ? &y(1, IVB + 1) : nullptr, N);
  const int32_t* wcol = cw.w;
  mulgrp.NSUBJG(1) = static_cast<int32_t>(cw.total);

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
  // The moments of every item on the threads (an item a block) unless known,
  // then the lines in item order.
  const int32_t ni = std::max(IVB, 0);
  std::vector<ItemStats> item_m;
  if (known && known->size() == static_cast<std::size_t>(ni)) {
    item_m = *known;
  } else {
    item_m.resize(static_cast<std::size_t>(ni));
    run_blocks(ni, [&](int j, int) {
      item_m[static_cast<std::size_t>(j)] = item_stats(IY.data() + static_cast<std::size_t>(j) * N, N, cpmode.NMISS, cw);
    });
  }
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
