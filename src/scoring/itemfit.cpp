#include "scoring/itemfit.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/units.h"
#include "model/irf.h"
#include "scoring/theta_irf.h"

namespace vt {
namespace {

constexpr int MAXK = 10;  // categories of an item

// A response that counts: a category of the item (missing codes do not).
bool answered(int y, int K) { return y >= 0 && y < K; }

// Thetas that differ by rounding alone (the Rasch model gives every raw score
// one theta, computed pattern by pattern) are one tie.
bool same_theta(double a, double b) { return std::fabs(a - b) <= 1e-10 * (1.0 + std::fabs(a)); }

// The persons of one tie in theta order that answer the current item: their
// number, their theta and their count in each category.
struct tie_block {
  long long n = 0;
  double theta = 0.0;
  long long cnt[MAXK] = {};
};

// The ties of a group's patterns (in theta order) for item i, one after
// another: next() gives the tie that starts at the cursor and moves past it.
// An interval edge that falls inside a tie takes the same share of each of
// its patterns: the order of the tied patterns is arbitrary (their records,
// their weights, the last bits of their thetas), and so a weighted case counts
// exactly as its repeated records would. The ties are found as the walk goes,
// not stored: a group of many patterns of distinct thetas has as many ties.
class tie_walk {
 public:
  tie_walk(const iymat& IY, int NI, int i, int K, const double* theta, const std::vector<int>& order)
      : IY_(IY), NI_(NI), i_(i), K_(K), theta_(theta), order_(order) {}
  // The persons of the item's ties together.
  long long persons() const {
    long long n = 0;
    for (int p : order_)
      if (counted(p)) n += IY_(p, NI_ + 1);
    return n;
  }
  bool next(tie_block& b) {
    b = tie_block{};
    bool any = false;
    for (; at_ < order_.size(); ++at_) {
      const int p = order_[at_];
      if (!counted(p)) continue;
      if (!any) {
        b.theta = theta_[p - 1];
        any = true;
      } else if (!same_theta(b.theta, theta_[p - 1])) {
        break;
      }
      const long long f = IY_(p, NI_ + 1);
      b.n += f;
      b.cnt[IY_(p, i_)] += f;
    }
    return any;
  }

 private:
  bool counted(int p) const { return IY_(p, NI_ + 1) > 0 && answered(IY_(p, i_), K_); }
  const iymat& IY_;
  const int NI_, i_, K_;
  const double* theta_;
  const std::vector<int>& order_;
  std::size_t at_ = 0;
};

}  // namespace

void intervalfit(const IrtModel& md, ifvariant v, const iymat& IY, const double* x, const double* theta, int nint,
                 double* res) {
  const int NI = md.NI, NP = IY.rows, NG = md.NG;
  std::fill(res, res + static_cast<std::size_t>(NG) * NI, 0.0);
  if (nint < 1 || NP < 1) return;
  const auto grp = pattern_groups(md, NP);

  std::vector<int> order;  // patterns of one group in theta order (1-based)
  double OBS[MAXK];
  double E[MAXK];
  int first = 1;
  for (int g = 1; g <= NG; ++g) {
    // The group's block of patterns first..last.
    int last = first - 1;
    while (last < NP && grp[static_cast<std::size_t>(last)] == g) ++last;
    order.resize(static_cast<std::size_t>(last - first + 1));
    std::iota(order.begin(), order.end(), first);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return theta[b - 1] > theta[a - 1]; });

    for (int i = 1; i <= NI; ++i) {
      const int K = std::min(md.item_ncat(i), MAXK), row = (g - 1) * NI + i;
      tie_walk ties(IY, NI, i, K, theta, order);
      const long long Ng = ties.persons();
      // Fewer persons than intervals would leave intervals empty.
      if (Ng < nint) continue;
      const long long q = Ng / nint;

      double stat = 0.0;
      tie_block b;  // current tie of the walk
      ties.next(b);
      long long rem = b.n;  // its persons not yet taken
      for (int k = 1; k <= nint; ++k) {
        const long long nk = k < nint ? q : Ng - (nint - 1) * q;
        const long long m = nk - nk / 2;  // the median person
        std::fill(OBS, OBS + K, 0.0);
        double tsum = 0.0, tmed = 0.0;
        bool have_med = false;
        long long taken = 0;
        while (taken < nk) {
          const long long take = std::min(rem, nk - taken);
          // The tie's share: its whole counts when it is taken whole.
          const double share = static_cast<double>(take) / static_cast<double>(b.n);
          for (int c = 0; c < K; ++c) OBS[c] += take == b.n ? static_cast<double>(b.cnt[c]) : share * b.cnt[c];
          tsum += static_cast<double>(take) * b.theta;
          taken += take;
          rem -= take;
          if (!have_med && taken >= m) {
            tmed = b.theta;
            have_med = true;
          }
          if (rem == 0 && ties.next(b)) rem = b.n;
        }
        const double n = static_cast<double>(nk);
        const double tk = v == ifvariant::bock ? tmed : tsum / n;
        for (int c = 0; c < K; ++c) E[c] = pfuncaq(md, row, x, c, &tk);
        for (int c = 0; c < K; ++c) {
          const double O = OBS[c] / n;
          if (v == ifvariant::mills) {
            if (O > 0.0) stat += 2.0 * n * O * std::log(O / E[c]);
          } else {
            stat += n * (O - E[c]) * (O - E[c]) / E[c];
          }
        }
      }
      res[static_cast<std::size_t>((i - 1) * NG + (g - 1))] = stat;
    }
    first = last + 1;
  }
}

namespace {

// The gates shared by the three routines, then the statistic from the patterns
// of the scratch file.
void interval_routine(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, ifvariant v,
                      const double* x, const colmat<double>& est, int nint, double* res, const char* dimmsg) {
  const int NI = m.NI, NG = m.NG;
  std::fill(res, res + static_cast<std::size_t>(NG) * std::max(NI, 0), 0.0);
  if (nint < 1) return;
  if (!o.frequencies && static_cast<long long>(o.nsampl) < 2LL * nint * NG) {
    draw("Too few Latent Traint! Item Fit Procedure Skipped!");
    return;
  }
  const int D = m.D;
  if (D > 1) return;
  if (D < 1) {
    draw(dimmsg);
    return;
  }
  const iymat& IY = ps.IY;
  std::vector<double> theta(static_cast<std::size_t>(IY.rows), 0.0);
  for (int p = 1; p <= IY.rows && p <= est.rows; ++p) theta[static_cast<std::size_t>(p - 1)] = est(p, 1);
  intervalfit(m, v, IY, x, theta.data(), nint, res);
}

}  // namespace

void itemfitq1p(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                const colmat<double>& est, const caseview&, double* q1) {
  interval_routine(m, ps, o, ifvariant::q1, x, est, 10, q1, "Dimension Error Detected in Yen's Q1 X^2 Item Fit!");
}

void itemfitbockp(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                  const colmat<double>& est, const caseview&, int nint, double* bock) {
  interval_routine(m, ps, o, ifvariant::bock, x, est, nint, bock, "Dimension Error Detected in Bock's X^2 Item Fit!");
}

void itemfitmillsp(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                   const colmat<double>& est, const caseview&, double* mills) {
  interval_routine(m, ps, o, ifvariant::mills, x, est, 10, mills,
                   "Dimension Error Detected in Mill's G^2 Item Fit!");
}

}  // namespace vt
