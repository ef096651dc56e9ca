// Mokken scale analysis (Loevinger's H coefficients with the Z tests of
// Mokken, 1971, and the bottom-up automated item selection procedure).
//
// The largest covariance of a pair is that of the comonotone coupling of the two
// marginal distributions (both columns sorted ascending and paired). It is taken
// here from the pair's joint table of responses: walking both marginal
// distributions from their lowest values pairs the same responses that sorted
// columns would pair, so no sorted copy of the data is needed.
#include "analyses/mokken.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "data/case_matrix.h"

namespace vt {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

inline float sp(double x) { return static_cast<float>(x); }

// Lowest and highest present response of column i.
void value_range(const int32_t* col, int32_t nrow, int32_t miss, int32_t& lo, int32_t& hi) {
  lo = 0;
  hi = -1;
  bool any = false;
  for (int32_t r = 0; r < nrow; ++r) {
    const int32_t v = col[r];
    if (v >= miss) continue;
    if (!any) {
      lo = hi = v;
      any = true;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
}

// Centred sum of squares of a marginal distribution (counts of the values
// lo, lo+1, ...), divided by n.
double marginal_var(const double* m, int32_t d, int32_t lo, double mean, double n) {
  double s = 0.0;
  for (int32_t a = 0; a < d; ++a) {
    const double x = lo + a - mean;
    s += m[a] * x * x;
  }
  return s / n;
}

}  // namespace

int32_t mokken_span(const int32_t* y, int32_t ld, int32_t nrow, int32_t ni, int32_t miss) {
  int32_t span = 1;
  for (int32_t i = 0; i < ni; ++i) {
    int32_t lo, hi;
    value_range(y + static_cast<std::size_t>(i) * ld, nrow, miss, lo, hi);
    span = std::max(span, hi - lo + 1);
  }
  return span;
}

void mokken_pairs(const int32_t* y, int32_t ld, int32_t nrow, int32_t ni, const int32_t* freq,
                  int32_t miss, int32_t span, double* cov, double* covmax, double* w,
                  double* scratch) {
  double* table = scratch;
  double* mx = scratch + static_cast<std::size_t>(span) * span;
  double* my = mx + span;
  for (int32_t i = 1; i <= ni; ++i) {
    const int32_t* ci = y + static_cast<std::size_t>(i - 1) * ld;
    int32_t loi, hii;
    value_range(ci, nrow, miss, loi, hii);
    const int32_t di = hii - loi + 1;
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t* cj = y + static_cast<std::size_t>(j - 1) * ld;
      int32_t loj, hij;
      value_range(cj, nrow, miss, loj, hij);
      const int32_t dj = hij - loj + 1;
      const std::size_t at = mokken_at(i, j);
      // The joint table of the rows where both items are present.
      std::fill(table, table + static_cast<std::size_t>(std::max(di, 0)) * std::max(dj, 0), 0.0);
      for (int32_t r = 0; r < nrow; ++r) {
        const int32_t a = ci[r], b = cj[r];
        if (a >= miss || b >= miss) continue;
        table[static_cast<std::size_t>(a - loi) * dj + (b - loj)] += freq ? freq[r] : 1.0;
      }
      std::fill(mx, mx + std::max(di, 0), 0.0);
      std::fill(my, my + std::max(dj, 0), 0.0);
      double n = 0.0;
      for (int32_t a = 0; a < di; ++a)
        for (int32_t b = 0; b < dj; ++b) {
          const double t = table[static_cast<std::size_t>(a) * dj + b];
          mx[a] += t;
          my[b] += t;
          n += t;
        }
      if (!(n > 0.0)) {
        cov[at] = covmax[at] = w[at] = NaN;
        continue;
      }
      double sx = 0.0, sy = 0.0;
      for (int32_t a = 0; a < di; ++a) sx += mx[a] * (loi + a);
      for (int32_t b = 0; b < dj; ++b) sy += my[b] * (loj + b);
      const double mean_x = sx / n, mean_y = sy / n;
      if (i == j) {
        const double v = marginal_var(mx, di, loi, mean_x, n);
        cov[at] = covmax[at] = w[at] = v;
        continue;
      }
      double c = 0.0;
      for (int32_t a = 0; a < di; ++a)
        for (int32_t b = 0; b < dj; ++b)
          c += table[static_cast<std::size_t>(a) * dj + b] * (loi + a - mean_x) * (loj + b - mean_y);
      // Comonotone coupling: the lowest remaining weight of x meets the lowest of y.
      double cm = 0.0;
      int32_t a = 0, b = 0;
      double ra = di > 0 ? mx[0] : 0.0, rb = dj > 0 ? my[0] : 0.0;
      while (a < di && b < dj) {
        if (ra <= 0.0) {
          if (++a < di) ra = mx[a];
          continue;
        }
        if (rb <= 0.0) {
          if (++b < dj) rb = my[b];
          continue;
        }
        const double m = std::min(ra, rb);
        cm += m * (loi + a - mean_x) * (loj + b - mean_y);
        ra -= m;
        rb -= m;
      }
      const double vx = marginal_var(mx, di, loi, mean_x, n);
      const double vy = marginal_var(my, dj, loj, mean_y, n);
      cov[at] = c / n;
      covmax[at] = cm / n;
      w[at] = n > 1.0 ? vx * vy / (n - 1.0) : NaN;
    }
  }
}

mokken_totals mokken_coefficients(int32_t ni, const double* cov, const double* covmax,
                                  const double* w, double* hij, double* zij, double* hi,
                                  double* zi) {
  mokken_totals t;
  double num = 0.0, den = 0.0, zn = 0.0, zw = 0.0;
  for (int32_t i = 1; i <= ni; ++i) {
    double ni_num = 0.0, ni_den = 0.0, ni_w = 0.0;
    for (int32_t j = 1; j <= ni; ++j) {
      const std::size_t at = mokken_at(i, j);
      if (i == j) {
        hij[at] = 1.0;
        zij[at] = 0.0;
        continue;
      }
      ni_num += cov[at];
      ni_den += covmax[at];
      ni_w += w[at];
      if (j < i) {
        hij[at] = cov[at] / covmax[at];
        zij[at] = cov[at] / std::sqrt(w[at]);
        zn += cov[at];
        zw += w[at];
      }
    }
    hi[i - 1] = ni_num / ni_den;
    zi[i - 1] = ni_num / std::sqrt(ni_w);
    num += ni_num;
    den += ni_den;
  }
  t.H = num / den;
  t.Z = sp(zn / std::sqrt(zw));
  return t;
}

double mokken_newh(int32_t ni, int32_t c, const double* cov, const double* covmax, const double* w,
                   const int32_t* member) {
  float tnum = 0.0f, tden = 0.0f, hc = 0.0f, zc = 0.0f;
  for (int32_t a = 1; a <= ni; ++a) {
    if (member[a - 1] != 1 && a != c) continue;
    double num = 0.0, den = 0.0, ws = 0.0;
    for (int32_t b = 1; b <= ni; ++b) {
      if (b == a || (member[b - 1] != 1 && b != c)) continue;
      const std::size_t at = mokken_at(a, b);
      num += cov[at];
      den += covmax[at];
      ws += w[at];
    }
    const float fn = sp(num), fd = sp(den);
    tnum += fn;
    tden += fd;
    if (a == c) {
      hc = fn / fd;
      zc = sp(num / std::sqrt(ws));
    }
  }
  double result = tnum / tden;
  // A candidate whose coefficients are not numbers (an item without variance)
  // fails both tests.
  if (!(zc >= MOKKEN_ZC)) result = -97.0;
  if (!(hc >= MOKKEN_LOWBND)) result = -98.0;
  return result;
}

mokken_selection mokken_select(int32_t ni, const double* cov, const double* covmax,
                               const double* w, const double* hij, const double* zij) {
  mokken_selection sel;
  sel.scale_of.assign(static_cast<std::size_t>(ni), 0);
  std::vector<int32_t> member(static_cast<std::size_t>(ni), 0);
  auto free_item = [&](int32_t i) { return sel.scale_of[static_cast<std::size_t>(i - 1)] == 0; };
  for (int32_t s = 1;; ++s) {
    sel.scales = s;
    // The start pair: the largest H_ij among the qualifying ordered pairs of
    // free items, a later pair winning ties.
    int32_t count = 0, bi = 0, bj = 0;
    float best = 0.0f;
    for (int32_t i = 1; i <= ni; ++i) {
      if (!free_item(i)) continue;
      for (int32_t j = 1; j <= ni; ++j) {
        if (j == i || !free_item(j)) continue;
        const std::size_t at = mokken_at(i, j);
        if (!(hij[at] >= MOKKEN_LOWBND) || !(std::fabs(zij[at]) >= MOKKEN_ZC)) continue;
        ++count;
        if (count == 1 || sp(hij[at]) >= best) {
          best = sp(hij[at]);
          bi = i;
          bj = j;
        }
      }
    }
    if (count < 2) {
      sel.less_than_two = true;
      return sel;
    }
    const double hpair = hij[mokken_at(bi, bj)];
    for (int32_t k : {bi, bj}) {
      sel.steps.push_back({s, k, hpair});
      sel.scale_of[static_cast<std::size_t>(k - 1)] = s;
    }
    // Growth: the free item that raises the scale H most joins while that H
    // is at least the bound.
    for (;;) {
      int32_t nfree = 0;
      for (int32_t i = 1; i <= ni; ++i) {
        const int32_t sc = sel.scale_of[static_cast<std::size_t>(i - 1)];
        member[static_cast<std::size_t>(i - 1)] = sc == s ? 1 : (sc > 0 ? -1 : 0);
        if (sc == 0) ++nfree;
      }
      if (nfree == 0) break;
      int32_t cand = 0;
      float bestv = 0.0f;
      for (int32_t i = 1; i <= ni; ++i) {
        if (!free_item(i)) continue;
        const float v = sp(mokken_newh(ni, i, cov, covmax, w, member.data()));
        if (cand == 0 || v > bestv) {
          cand = i;
          bestv = v;
        }
      }
      if (!(bestv >= sp(0.3))) break;
      sel.steps.push_back({s, cand, bestv});
      sel.scale_of[static_cast<std::size_t>(cand - 1)] = s;
      if (nfree == 1) return sel;  // no item is left outside every scale
    }
  }
}

void mokken(const char* labels, const int32_t* indx, const iymat& IY) {
  const int32_t ni = IY.cols - 1, np = IY.rows;
  if (ni < 1) return;
  const int32_t* y = IY.data();
  const int32_t* freq = y + static_cast<std::size_t>(ni) * np;
  const int32_t miss = MISSING_AT;
  const int32_t span = mokken_span(y, np, np, ni, miss);
  const std::size_t packed = mokken_packed(ni);
  std::vector<double> cov(packed), covmax(packed), w(packed), hij(packed), zij(packed);
  std::vector<double> hi(static_cast<std::size_t>(ni)), zi(static_cast<std::size_t>(ni));
  std::vector<double> scratch(mokken_scratch(span));
  mokken_pairs(y, np, np, ni, freq, miss, span, cov.data(), covmax.data(), w.data(), scratch.data());
  const mokken_totals t =
      mokken_coefficients(ni, cov.data(), covmax.data(), w.data(), hij.data(), zij.data(), hi.data(), zi.data());

  lst("(/' HI'/(12F9.3))", hi);
  lst("(/' H'/F12.3)", t.H);
  lst("(/' ZI'/(12F9.3))", zi);
  lst("(/' Z'/F12.3)", t.Z);
  auto label12 = [&](int32_t item) {
    const int32_t v = indx ? indx[item - 1] : item;
    return std::string(labels + 32 * static_cast<std::size_t>(v - 1), 12);
  };
  // A coefficient that is not a number is named with its cause: an item whose
  // answered responses are all the same has no covariance with any item, and
  // with fewer than two cases no pair has one.
  for (int32_t i = 1; i <= ni; ++i) {
    if (std::isfinite(hi[static_cast<std::size_t>(i - 1)]) && std::isfinite(zi[static_cast<std::size_t>(i - 1)])) continue;
    int32_t first = -1;
    bool same = true;
    for (int32_t p = 0; p < np && same; ++p) {
      const int32_t a = y[static_cast<std::size_t>(i - 1) * np + p];
      if (a >= miss || freq[p] <= 0) continue;
      if (first < 0) first = a;
      else same = a == first;
    }
    std::string lab = label12(i);
    lab.erase(lab.find_last_not_of(' ') + 1);
    lst("(A)", " *** NOTE *** " + lab + ": HI OR ZI IS NOT A NUMBER (NaN): " +
                   (same ? std::string("ITS ANSWERED RESPONSES ARE ALL THE SAME (NO VARIANCE).")
                         : std::string("TOO FEW CASES ANSWER IT TOGETHER WITH ANOTHER ITEM.")));
  }
  if (!std::isfinite(t.H) || !std::isfinite(t.Z))
    lst("(A)", " *** NOTE *** H OR Z IS NOT A NUMBER (NaN): NO PAIR OF ITEMS VARIES TOGETHER (" +
                   std::to_string(np) + " RESPONSE PATTERN(S)).");
  lst("(/' ZC     ',F12.3)", MOKKEN_ZC);
  lst("(/' LOWBND ',F12.3)", MOKKEN_LOWBND);

  const mokken_selection sel = mokken_select(ni, cov.data(), covmax.data(), w.data(), hij.data(), zij.data());
  std::size_t k = 0;
  for (int32_t s = 1; s <= sel.scales; ++s) {
    lst("(/' SCALE ',I3)", s);
    for (; k < sel.steps.size() && sel.steps[k].scale == s; ++k)
      lst("(10X,' ITEM ',A12,' H =',F8.3)", label12(sel.steps[k].item), sel.steps[k].h);
  }
  if (sel.less_than_two) lst("(/A)", "LESS THAN TWO ITEMS TO BE SELECTED");
}

}  // namespace vt
