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

  // Case weights and the sample size.
  std::vector<double> w(static_cast<std::size_t>(N), 1.0);
  long long total = N;
  if (freq) {
    total = 0;
    for (int32_t i = 1; i <= N; ++i) {
      w[i - 1] = y(i, IVB + 1);
      total += y(i, IVB + 1);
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
  // The moments of every item on the threads (an item a block), then the lines
  // in item order.
  std::vector<Moments> item_m(static_cast<std::size_t>(std::max(IVB, 0)));
  std::vector<long long> item_scores(item_m.size(), 0);
  const int32_t nmiss = cpmode.NMISS;
  run_blocks(std::max(IVB, 0), [&](int b, int) {
    const int32_t j = b + 1;
    auto valid = [&](auto&& f) {
      for (int32_t i = 1; i <= N; ++i) {
        const int32_t r = y(i, j);
        if (r != MISSING_RESPONSE && r < nmiss) f(static_cast<double>(r), w[static_cast<std::size_t>(i - 1)]);
      }
    };
    long long scores = 0;
    valid([&](double r, double wt) { scores += static_cast<long long>(r) * static_cast<long long>(wt); });
    item_m[static_cast<std::size_t>(b)] = moments_of(valid, 0.0);
    item_scores[static_cast<std::size_t>(b)] = scores;
  });
  for (int32_t j = 1; j <= IVB; ++j) {
    const Moments m = item_m[static_cast<std::size_t>(j - 1)];
    const long long scores = item_scores[static_cast<std::size_t>(j - 1)];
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
        ws.push_back(w[i - 1]);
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
