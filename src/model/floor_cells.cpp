// Questions about the model at a point: categories on the floor and the
// cells beside a bend of the floor (floor_cells.h).
#include "model/floor_cells.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/quadwalk.h"
#include "numeric/decomp.h"

namespace vt {

// The positions in x of the free parameters of rows, each once, in order.
std::vector<int> row_positions(const IrtModel& m, const std::vector<int>& rows) {
  std::vector<int> at;
  for (const int r : rows)
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c > 0 && c <= m.npar) at.push_back(m.mapped(c) - 1);
    }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// The eigenvalues w and eigenvectors z (column l at z[l * N]) of the
// symmetric part of the N x N matrix A (row-major); false when A is not
// finite or the iteration fails.
bool eigen_of(const std::vector<double>& A, std::size_t N, std::vector<double>& w, std::vector<double>& z) {
  std::vector<double> ap(N * (N + 1) / 2), fv1(N), fv2(N);
  w.assign(N, 0.0);
  z.assign(N * N, 0.0);
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      const double v = 0.5 * (A[i * N + j] + A[j * N + i]);
      if (!std::isfinite(v)) return false;
      ap[i * (i + 1) / 2 + j] = v;
    }
  if (N == 0) return true;
  int ierr = 0;
  const int n = static_cast<int>(N);
  eigsym(n, n, static_cast<int>(ap.size()), ap.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  return ierr == 0;
}

// The Newton direction d = A^-1 v over the eigenvalues of A above
// KINK_PIVOT of the largest (w, z from eigen_of); returns v' d.
double newton_of(const std::vector<double>& w, const std::vector<double>& z, const std::vector<double>& v,
                 std::vector<double>& d) {
  const std::size_t N = w.size();
  double top = 0.0, vd = 0.0;
  for (const double e : w) top = std::max(top, e);
  d.assign(N, 0.0);
  for (std::size_t l = 0; l < N; ++l) {
    if (!(w[l] > KINK_PIVOT * top)) continue;
    double zv = 0.0;
    for (std::size_t i = 0; i < N; ++i) zv += z[l * N + i] * v[i];
    for (std::size_t i = 0; i < N; ++i) d[i] += z[l * N + i] * zv / w[l];
    vd += zv * zv / w[l];
  }
  return vd;
}

// d ln P_y / d x_k at theta for the categories y of row r (K values each, by
// the positions at): central differences of the unfloored probabilities.
void log_prob_gradients(const IrtModel& m, int r, const double* x, const double* theta, const std::vector<int>& at,
                        std::vector<double>& y, std::vector<double>& G, int& K) {
  double up[FAMILY_MAXK], down[FAMILY_MAXK];
  K = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::size_t k = static_cast<std::size_t>(at[i]);
    const double h = 1.0e-6 * std::max(std::fabs(x[k]), 1.0);
    y[k] = x[k] + h;
    K = std::min(pfuncall_exact(m, r, y.data(), theta, nullptr, up), FAMILY_MAXK);
    y[k] = x[k] - h;
    pfuncall_exact(m, r, y.data(), theta, nullptr, down);
    y[k] = x[k];
    for (int c = 0; c < K; ++c)
      G[static_cast<std::size_t>(c) * at.size() + i] =
          up[c] > 0.0 && down[c] > 0.0 ? (std::log(up[c]) - std::log(down[c])) / (2.0 * h) : 0.0;
  }
}

namespace {

// Where each category of item row r reaches over the grid of a group at
// (mean, sd): lifted[y] its probability is above the floor at some grid
// point, informative[y] also below 1 less the floor there.
// ncat is the number of categories the response function gives.
struct category_reach {
  std::vector<char> lifted = std::vector<char>(FAMILY_MAXK, 0), informative = std::vector<char>(FAMILY_MAXK, 0);
  int ncat = 0;
};
category_reach reach_of(const IrtModel& m, int r, const double* x, double mean, double sd) {
  category_reach c;
  double theta[MAXDIM], P[FAMILY_MAXK];
  for (int k = 1; k <= m.gridpts(); ++k) {
    grid_point(m, k, mean, sd, theta);
    const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
    c.ncat = std::max(c.ncat, K);
    for (int y = 0; y < K; ++y) {
      if (P[y] > PFLOOR) c.lifted[static_cast<std::size_t>(y)] = 1;
      if (P[y] > PFLOOR && P[y] < 1.0 - PFLOOR) c.informative[static_cast<std::size_t>(y)] = 1;
    }
  }
  return c;
}

// The observed responses (weight above 0, code below MISSING_AT) of a group's
// patterns p0 .. p0+np-1 to item j, summed by category when first asked for.
class item_responses {
 public:
  item_responses(const iymat& IY, int j, int NI, int p0, int np)
      : y_(np > 0 ? &IY(p0, j) : nullptr), w_(np > 0 ? &IY(p0, NI + 1) : nullptr), np_(np) {}
  // count[y] the weighted responses in category y; the last element those
  // coded past FAMILY_MAXK.
  const std::vector<double>& counts() const {
    if (count_.empty()) {
      count_.assign(FAMILY_MAXK + 1, 0.0);
      for (int p = 0; p < np_; ++p) {
        const int y = y_[p], w = w_[p];
        if (w <= 0 || y < 0 || y >= MISSING_AT) continue;
        count_[static_cast<std::size_t>(std::min(y, FAMILY_MAXK))] += w;
      }
    }
    return count_;
  }
  // Whether a pattern holds a code from K up to the missing ones (MISSING_AT),
  // whatever its weight: one sweep without branches, a small part of the
  // summing's work.
  bool any_from(int K) const {
    constexpr auto missing = static_cast<uint32_t>(MISSING_AT);
    const uint32_t from = static_cast<uint32_t>(std::max(K, 0)), span = missing - std::min(from, missing);
    int n = 0;
    for (int p = 0; p < np_; ++p) n += static_cast<uint32_t>(y_[p]) - from < span ? 1 : 0;
    return n > 0;
  }

 private:
  const int32_t* y_;
  const int32_t* w_;
  int np_;
  mutable std::vector<double> count_;
};

// Calls item(j, reach, responses) for every active item of every group of a
// one-level model. item returns false to stop.
template <class Item>
void each_group_item(const IrtModel& m, const double* x, const iymat& IY, Item&& item) {
  const int NI = m.NI;
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    int p0 = 1, np = 0;
    group_block(m, IY, g, p0, np);
    for (int j = 1; j <= NI; ++j) {
      const int r = (g - 1) * NI + j;
      if (r > MAXROW || !m.row_active(r)) continue;
      if (!item(j, reach_of(m, r, x, mean, sd), item_responses(IY, j, NI, p0, np))) return;
    }
  }
}

// The posterior counts of the cells: for each, the weighted responses in its
// category that the posterior of their patterns puts at its grid point. The
// group's item probabilities are laid out node-major (at each node the active
// items' categories in item order, the floor last) so that a pattern's
// likelihood at a node is a product over its own list of places, taken in
// item order as before; nothing is allocated per pattern.
std::vector<double> posterior_counts(const IrtModel& m, const double* x, const iymat& IY, const std::vector<kink_cell>& cells) {
  const int NI = m.NI, Q = m.gridpts();
  std::vector<double> r(cells.size(), 0.0);
  double theta[MAXDIM], P[FAMILY_MAXK];
  std::vector<double> T, w(static_cast<std::size_t>(Q)), L(w.size());
  // first[j-1]: the place of item j's category 0 in a node's block (-1: not active); K[j-1] its categories.
  std::vector<int> first(static_cast<std::size_t>(NI)), K(first.size()), at;
  at.reserve(first.size());
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    bool any = false;
    for (const kink_cell& c : cells) any = any || (c.row - 1) / NI + 1 == g;
    if (!any) continue;
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    // An item's categories are the same at every node: the first node sets the layout.
    int S = 0;
    for (int k = 1; k <= Q; ++k) {
      w[static_cast<std::size_t>(k - 1)] = grid_point(m, k, mean, sd, theta);
      if (k == 1) {
        for (int j = 1; j <= NI; ++j) {
          const int row = (g - 1) * NI + j;
          const bool on = row <= MAXROW && m.row_active(row);
          const int n = on ? std::min(pfuncall(m, row, x, theta, nullptr, P), FAMILY_MAXK) : 0;
          first[static_cast<std::size_t>(j - 1)] = on ? S : -1;
          K[static_cast<std::size_t>(j - 1)] = n;
          S += n;
        }
        ++S;  // the floor
        T.assign(static_cast<std::size_t>(Q) * static_cast<std::size_t>(S), static_cast<double>(PFLOOR));
      }
      double* Tk = &T[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(S)];
      for (int j = 1; j <= NI; ++j) {
        const int f0 = first[static_cast<std::size_t>(j - 1)];
        if (f0 < 0) continue;
        const int n = std::min(pfuncall(m, (g - 1) * NI + j, x, theta, nullptr, P), K[static_cast<std::size_t>(j - 1)]);
        for (int y = 0; y < n; ++y) Tk[f0 + y] = P[y];
      }
    }
    int p0 = 1, np = 0;
    group_block(m, IY, g, p0, np);
    for (int p = p0; p < p0 + np; ++p) {
      const int f = IY(p, NI + 1);
      if (f <= 0) continue;
      bool hit = false;
      for (const kink_cell& c : cells) hit = hit || ((c.row - 1) / NI + 1 == g && IY(p, m.item_of(c.row)) == c.category);
      if (!hit) continue;
      at.clear();
      for (int j = 1; j <= NI; ++j) {
        const int f0 = first[static_cast<std::size_t>(j - 1)], y = IY(p, j);
        if (f0 < 0 || y < 0 || y >= MISSING_AT) continue;
        at.push_back(y < K[static_cast<std::size_t>(j - 1)] ? f0 + y : S - 1);
      }
      double sum = 0.0;
      for (int k = 0; k < Q; ++k) {
        const double* Tk = &T[static_cast<std::size_t>(k) * static_cast<std::size_t>(S)];
        double l = w[static_cast<std::size_t>(k)];
        for (const int o : at) l *= Tk[o];
        L[static_cast<std::size_t>(k)] = l;
        sum += l;
      }
      if (!(sum > 0.0)) continue;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const kink_cell& c = cells[i];
        if ((c.row - 1) / NI + 1 == g && IY(p, m.item_of(c.row)) == c.category)
          r[i] += f * L[static_cast<std::size_t>(c.point - 1)] / sum;
      }
    }
  }
  return r;
}

// The observed categories of item rows within KINK_BAND of the floor at grid
// points where the group's density puts KINK_NODE_CASES cases or more, with
// their probability and those cases.
std::vector<kink_cell> near_floor_cells(const IrtModel& m, const double* x, const iymat& IY) {
  std::vector<kink_cell> cells;
  if (m.mlevel > 0 || m.ncov > 0 || m.bsord > 0) return cells;
  const int NI = m.NI, Q = m.gridpts();
  double theta[MAXDIM], P[FAMILY_MAXK];
  std::vector<double> cases(static_cast<std::size_t>(Q));
  std::vector<char> seen(FAMILY_MAXK);
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    int p0 = 1, np = 0;
    group_block(m, IY, g, p0, np);
    double n = 0.0;
    for (int p = p0; p < p0 + np; ++p) n += std::max(IY(p, NI + 1), 0);
    // The cases the group's density puts at each grid point (the product of
    // the node weights: the bends that count lie well inside the grid).
    for (int k = 1; k <= Q; ++k) cases[static_cast<std::size_t>(k - 1)] = n * grid_point(m, k, mean, sd, theta);
    for (int j = 1; j <= NI; ++j) {
      const int r = (g - 1) * NI + j;
      if (r > MAXROW || !m.row_active(r)) continue;
      const std::size_t first = cells.size();
      for (int k = 1; k <= Q; ++k) {
        if (cases[static_cast<std::size_t>(k - 1)] < KINK_NODE_CASES) continue;
        grid_point(m, k, mean, sd, theta);
        const int K = std::min(pfuncall_exact(m, r, x, theta, nullptr, P), FAMILY_MAXK);
        for (int y = 0; y < K; ++y)
          if (P[y] >= PFLOOR / KINK_BAND && P[y] <= PFLOOR * KINK_BAND)
            cells.push_back({r, y, k, P[y], cases[static_cast<std::size_t>(k - 1)], n});
      }
      if (cells.size() == first) continue;
      // Only a category with responses bends the likelihood.
      std::fill(seen.begin(), seen.end(), 0);
      for (int p = p0; p < p0 + np; ++p) {
        const int y = IY(p, j);
        if (IY(p, NI + 1) > 0 && y >= 0 && y < FAMILY_MAXK) seen[static_cast<std::size_t>(y)] = 1;
      }
      cells.erase(std::remove_if(cells.begin() + static_cast<std::ptrdiff_t>(first), cells.end(),
                                 [&](const kink_cell& c) { return !seen[static_cast<std::size_t>(c.category)]; }),
                  cells.end());
    }
  }
  return cells;
}

// The spread of the log of each cell's probability, n' I^-1 n with n its
// gradient by the free parameters of the row and I the information of the
// row's parameters over the group's grid (sum over the grid points of the
// cases there times the categories' P d ln P d ln P'), the part of I whose
// eigenvalues are above KINK_PIVOT of the largest inverted.
void spreads(const IrtModel& m, const double* x, std::vector<kink_cell>& cells) {
  const int NI = m.NI, Q = m.gridpts();
  std::vector<double> y(x, x + m.npar);
  double theta[MAXDIM], P[FAMILY_MAXK];
  for (std::size_t first = 0; first < cells.size();) {
    const int r = cells[first].row;
    std::size_t last = first;
    while (last < cells.size() && cells[last].row == r) ++last;
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, (r - 1) / NI + 1, mean, sd);
    const std::vector<int> at = row_positions(m, {r});
    const std::size_t N = at.size();
    std::vector<double> I(N * N, 0.0), G(N * FAMILY_MAXK), nrm((last - first) * N, 0.0);
    for (int k = 1; k <= Q; ++k) {
      const double w = cells[first].group * grid_point(m, k, mean, sd, theta);
      int K = 0;
      log_prob_gradients(m, r, x, theta, at, y, G, K);
      pfuncall_exact(m, r, x, theta, nullptr, P);
      for (int c = 0; c < K; ++c)
        for (std::size_t i = 0; i < N; ++i)
          for (std::size_t l = 0; l < N; ++l)
            I[i * N + l] += w * P[c] * G[static_cast<std::size_t>(c) * N + i] * G[static_cast<std::size_t>(c) * N + l];
      for (std::size_t c = first; c < last; ++c)
        if (cells[c].point == k)
          for (std::size_t i = 0; i < N; ++i) nrm[(c - first) * N + i] = G[static_cast<std::size_t>(cells[c].category) * N + i];
    }
    std::vector<double> ev, z, d, v(N);
    const bool ok = eigen_of(I, N, ev, z);
    for (std::size_t c = first; c < last; ++c) {
      std::copy(nrm.begin() + static_cast<std::ptrdiff_t>((c - first) * N),
                nrm.begin() + static_cast<std::ptrdiff_t>((c - first + 1) * N), v.begin());
      const double a = ok ? newton_of(ev, z, v, d) : 0.0;
      cells[c].spread = std::isfinite(a) ? a : 0.0;
    }
    first = last;
  }
}

// Whether the posterior counts screen the bends of row r: not on more than
// one dimension, where the bend of an item runs through every node of its
// trait values and the maximum beyond it may be the floor's own, made by
// many cells going onto the floor at once (a two-dimensional stop whose
// cell they weighed at 0.11 of the cost lay 0.08 above the maximum across
// the bend); nor on a row whose lower asymptote is free, where the
// asymptote, slope and threshold trade against each other at the low end
// of the trait and the quadratic model of the row's information
// understates how far they go (3PL stops whose cells they weighed at 0.31
// to 0.97 of the cost lay 0.017 to 0.06 above the maximum beyond the bend,
// one reached with the item's slope going from 6.8 to 22). There the line
// search across the bend decides.
bool posterior_screened(const IrtModel& m, int r) {
  const int32_t c = m.code(r, 1);
  return m.D <= 1 && !(c > 0 && c <= m.npar);
}

}  // namespace

// One-level models without person covariates: true when no observed response
// of any pattern has, at any grid point of its group, a probability above the
// floor and below 1 less the floor.
bool grid_saturated(const IrtModel& m, const double* x, const iymat& IY) {
  bool any = false, informed = false;
  each_group_item(m, x, IY, [&](int, const category_reach& c, const item_responses& n) {
    const std::vector<double>& count = n.counts();
    for (int y = 0; y <= FAMILY_MAXK; ++y) {
      if (!(count[static_cast<std::size_t>(y)] > 0.0)) continue;
      if (y < FAMILY_MAXK && c.informative[static_cast<std::size_t>(y)]) informed = true;
      any = true;
    }
    return !informed;
  });
  return any && !informed;
}

// One-level models without person covariates: the first item (by its number)
// one of whose categories holds more than FLOORED_SHARE of the group's
// responses to the item while its probability is on the floor at every grid
// point of the group; 0 when none. The floor makes the likelihood flat there,
// so no gradient shows where it would rise.
int floored_category_item(const IrtModel& m, const double* x, const iymat& IY) {
  if (m.mlevel > 0 || m.ncov > 0) return 0;
  int found = 0;
  each_group_item(m, x, IY, [&](int j, const category_reach& c, const item_responses& n) {
    // Only a category off the floor nowhere can be such a category: when the
    // response function lifts each of its own, only a response coded past
    // them could be, which one sweep of the codes rules out without the sums.
    bool all_lifted = true;
    for (int y = 0; y < c.ncat; ++y) all_lifted = all_lifted && c.lifted[static_cast<std::size_t>(y)];
    if (all_lifted && !n.any_from(c.ncat)) return true;
    const std::vector<double>& count = n.counts();
    double all = 0.0;
    for (const double n : count) all += n;
    for (int y = 0; y < FAMILY_MAXK; ++y)
      if (!c.lifted[static_cast<std::size_t>(y)] && count[static_cast<std::size_t>(y)] > FLOORED_SHARE * all) found = j;
    return found == 0;
  });
  return found;
}

std::vector<kink_cell> kink_cells(const IrtModel& m, const double* x, const iymat& IY,
                                  const std::function<const pcache*()>& counts) {
  std::vector<kink_cell> cells = near_floor_cells(m, x, IY);
  if (cells.empty()) return cells;
  spreads(m, x, cells);
  // A cell's pull: the fall of -2 log L across its bend, r^2 a - 2 r |ln(P /
  // floor)| for a bend that r of the responses pull on (the first term the
  // gain of the parameters freed of the pull, the second the cost of
  // reaching the bend). The information over the grid overstates the
  // likelihood's (a is KINK_SPREAD times too small on the stops found), so
  // the gain counts KINK_SPREAD times. First with the cases the density
  // expects (KINK_COUNT_RATIO times) where the posterior counts do not
  // screen the row, else with the posterior counts alone: the cases the
  // density expects bound them by no fixed ratio (a partial credit item's
  // cell on a node of 5 cases had 35 times as many by the posterior, and its
  // stop lay 0.011 above the maximum across the bend).
  auto pulls = [](const kink_cell& c, double r) {
    const double gain = KINK_SPREAD * r * r * c.spread;
    return gain > KINK_GAIN && gain > 2.0 * r * std::fabs(std::log(c.prob / PFLOOR));
  };
  std::erase_if(cells, [&](const kink_cell& c) {
    return !posterior_screened(m, c.row) && !pulls(c, KINK_COUNT_RATIO * c.cases * c.prob);
  });
  if (cells.empty()) return cells;
  if (std::none_of(cells.begin(), cells.end(), [&m](const kink_cell& c) { return posterior_screened(m, c.row); }))
    return cells;
  const pcache* R = counts ? counts() : nullptr;
  std::vector<double> r;
  if (R != nullptr)
    for (const kink_cell& c : cells) r.push_back((*R)(c.row, c.category + 1, c.point));
  else
    r = posterior_counts(m, x, IY, cells);
  std::vector<kink_cell> kept;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!posterior_screened(m, cells[i].row) || pulls(cells[i], r[i])) {
      kept.push_back(cells[i]);
      kept.back().count = r[i];
    }
  return kept;
}


}  // namespace vt
