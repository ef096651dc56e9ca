/*
 * Builds the observed and model-implied 2 x 2 tables of item pairs, turns them into four indices a
 * pair and prints these as lower triangles. ldindex checks categories and dimensions, records the
 * sizes in the global ldpara and hands over to ldindex1, which has ldtables fill the cell and
 * index arrays before it prints. In ldtables the groups add into shared cells, so the indices are
 * computed only after the last group. A pair that cannot be evaluated stays NaN, and
 * note_not_numbers then explains the NaNs of the printed tables.
 */
#include "scoring/ldindex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/fmt.h"
#include "core/line_writer.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "scoring/theta_irf.h"
#include "scoring/trait_grid.h"

namespace vt {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Upper probability of binary item row j at theta on every dimension (no floor).
double binupper(const IrtModel& m, const double* x, int j, double theta) {
  // j is an item row, which runs on over the groups, so item_of takes it back to the item before
  // the type is looked up.
  return family_prob(m.item_type(m.item_of(j)), RowValues{m, j, x}, 2, std::max(m.D, 1), 1, [theta](int) { return theta; },
                     ItemShift{});
}

// Labels lie end to end without terminators, hence the explicit length: label number 2 starts at
// character 32, and its first 8 characters are taken.
std::string label8(const int32_t* ivar, const char* labels, int i) {
  return std::string(labels + static_cast<std::size_t>(32) * (ivar[i - 1] - 1), 8);
}

// A string of blanks alone becomes empty: find_last_not_of then gives npos, and the erase starts
// at 0.
std::string rtrim(std::string s) {
  const auto e = s.find_last_not_of(' ');
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

}  // namespace

double getprob(const IrtModel& m, const double* x, int r, int i, int k) {
  // For an item of another type both responses give 0, so the two values do not sum to 1 there.
  if (!binary_response(m.item_type(i))) return 0.0;
  const double p1 = binupper(m, x, i, m.xq(k));
  return r == 1 ? p1 : 1.0 - p1;
}

// Works in two passes: group by group it adds observed counts and expected counts to the cells,
// then it derives the indices from the pooled cells. Both output vectors are resized and reset
// here, so the caller may pass them in any state.
void ldtables(const IrtModel& md, const iymat& IY, const dymat& DY, const double* x, std::vector<double>& cells,
              std::vector<double>& index) {
  const int NI = md.NI, NP = IY.rows, NQ = md.NQ;
  const int NPAIR = NI * (NI - 1) / 2;
  const int NG = md.NG;
  cells.assign(static_cast<std::size_t>(8) * NPAIR, 0.0);
  // Starting from NaN lets the second pass simply skip a pair or an index that has no value.
  index.assign(static_cast<std::size_t>(4) * NPAIR, NaN);
  if (NPAIR == 0) return;
  const std::vector<int32_t> gof = pattern_groups(md, NP);

  // Items with a response function of two categories take part.
  std::vector<char> usable(static_cast<std::size_t>(NI) + 1, 0);
  for (int i = 1; i <= NI; ++i) {
    usable[i] = has_irf(md.item_type(i));
  }

  std::vector<double> P(static_cast<std::size_t>(NI) * NQ);  // upper probability (i, k)
  std::vector<double> npair(static_cast<std::size_t>(NPAIR));
  // O and E are writable views into cells for pair n. For pair (3, 2), n = 3, and a = 1, b = 0
  // gives O at 16 + 2 = 18 and E at 22.
  auto O = [&](int n, int a, int b) -> double& { return cells[static_cast<std::size_t>(8 * (n - 1) + 2 * a + b)]; };
  auto E = [&](int n, int a, int b) -> double& { return cells[static_cast<std::size_t>(8 * (n - 1) + 4 + 2 * a + b)]; };

  for (int g = 1; g <= NG; ++g) {
    // Observed tables of the group's patterns; answered counts per pair.
    std::fill(npair.begin(), npair.end(), 0.0);
    // A group without patterns must be left before its trait grid is asked for, as first and last
    // would both still be 0.
    bool any = false;
    for (int p = 1; p <= NP; ++p) {
      if (gof[static_cast<std::size_t>(p - 1)] != g) continue;
      any = true;
      const double f = IY(p, NI + 1);
      for (int i = 2; i <= NI; ++i) {
        const int a = IY(p, i);
        if (a < 0 || a > 1) continue;  // missing (MISSING_AT or more)
        for (int j = 1; j < i; ++j) {
          const int b = IY(p, j);
          if (b < 0 || b > 1) continue;
          const int n = ldpair(i, j);
          O(n, a, b) += f;
          // Counted for this group alone, while O runs on over the groups: the count scales this
          // group's probabilities below.
          npair[static_cast<std::size_t>(n - 1)] += f;
        }
      }
    }
    if (!any) continue;
    // Model probabilities of the group's item rows on the nodes of its trait
    // distribution (the one the estimation integrated).
    int first = 0, last = 0;
    for (int p = 1; p <= NP; ++p)
      if (gof[static_cast<std::size_t>(p - 1)] == g) {
        if (first == 0) first = p;
        last = p;
      }
    // The grid takes a range of patterns, so a group's patterns have to stand in one block.
    const trait_grid tg = group_trait_grid(md, x, g, IY, DY, first, last);
    for (int i = 1; i <= NI; ++i) {
      const int row = (g - 1) * NI + i;
      for (int k = 1; k <= NQ; ++k) {
        const double th = tg.theta[static_cast<std::size_t>(k - 1)];
        // P is overwritten for each group, which is why the expected counts must be added before
        // the loop moves on.
        double& v = P[static_cast<std::size_t>((i - 1) * NQ + (k - 1))];
        if (binary_response(md.item_type(i)))
          v = binupper(md, x, row, th);
        else if (usable[i])
          v = pfuncaq(md, row, x, 1, &th);
        else
          v = 0.0;
      }
    }
    for (int i = 2; i <= NI; ++i)
      for (int j = 1; j < i; ++j) {
        const int n = ldpair(i, j);
        const double m = npair[static_cast<std::size_t>(n - 1)];
        // No person of this group answered both items, so the group adds nothing to the pair.
        if (m <= 0.0) continue;
        const double* pi = &P[static_cast<std::size_t>((i - 1) * NQ)];
        const double* pj = &P[static_cast<std::size_t>((j - 1) * NQ)];
        // Given theta the two responses are independent, so each cell is the weighted sum over the
        // nodes of a product of two probabilities.
        double e[2][2] = {{0, 0}, {0, 0}};
        for (int k = 0; k < NQ; ++k) {
          const double w = tg.w[static_cast<std::size_t>(k)];
          e[1][1] += w * pi[k] * pj[k];
          e[1][0] += w * pi[k] * (1.0 - pj[k]);
          e[0][1] += w * (1.0 - pi[k]) * pj[k];
          e[0][0] += w * (1.0 - pi[k]) * (1.0 - pj[k]);
        }
        // With 200 persons answering both items and e[1][1] = 0.3, this group adds 60 to E11.
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) E(n, a, b) += m * e[a][b];
      }
  }

  for (int i = 2; i <= NI; ++i)
    for (int j = 1; j < i; ++j) {
      const int n = ldpair(i, j);
      if (!usable[i] || !usable[j]) continue;
      const double o00 = O(n, 0, 0), o01 = O(n, 0, 1), o10 = O(n, 1, 0), o11 = O(n, 1, 1);
      const double e00 = E(n, 0, 0), e01 = E(n, 0, 1), e10 = E(n, 1, 0), e11 = E(n, 1, 1);
      const double tot = o00 + o01 + o10 + o11;
      if (tot <= 0.0) continue;
      double x2 = 0.0, g2 = 0.0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          const double o = O(n, a, b), ex = E(n, a, b);
          if (ex > 0.0) {
            x2 += (o - ex) * (o - ex) / ex;
            // An empty observed cell is left out because its term tends to 0, whereas 0 * log(0)
            // would give NaN.
            if (o > 0.0) g2 += o * std::log(o / ex);
          } else if (o > 0.0) {
            // The NaN survives whatever the remaining cells add. A cell with neither observed nor
            // expected persons adds nothing.
            x2 = g2 = NaN;  // observed where the model expects nothing
          }
        }
      index[static_cast<std::size_t>(n - 1)] = x2;
      index[static_cast<std::size_t>(NPAIR + n - 1)] = 2.0 * g2;

      // Phi: item i gives the rows, item j the columns.
      auto phi = [](double c00, double c01, double c10, double c11) {
        // The product of the four margins is 0 when a row or column is empty, and phi then has no
        // value. For cells 40, 10, 10, 40 it is (1600 - 100) / 2500 = 0.6.
        const double den = (c00 + c01) * (c10 + c11) * (c00 + c10) * (c01 + c11);
        return den > 0.0 ? (c11 * c00 - c10 * c01) / std::sqrt(den) : NaN;
      };
      const double po = phi(o00, o01, o10, o11), pe = phi(e00, e01, e10, e11);
      const double r0 = o00 + o01, r1 = o10 + o11, c0 = o00 + o10, c1 = o01 + o11;
      if (std::isfinite(po) && std::isfinite(pe)) {
        // A finite po means that no observed margin is 0, so these divisions are sound. In the 40,
        // 10, 10, 40 table the margins are equal, V = 1 - 0.36 = 0.64, and the standard error is
        // sqrt(0.64 / 100) = 0.08; with pe = 0.5 the index is 1.25.
        const double V = 1.0 - po * po + (po + po * po * po / 2.0) * (r0 - r1) * (c0 - c1) / std::sqrt(r0 * r1 * c0 * c1) -
                         0.75 * po * po * ((r0 - r1) * (r0 - r1) / (r0 * r1) + (c0 - c1) * (c0 - c1) / (c0 * c1));
        // V is the variance of phi times the number of persons in the table.
        if (V > 0.0) index[static_cast<std::size_t>(2 * NPAIR + n - 1)] = (po - pe) / std::sqrt(V / tot);
      }
      // All eight cells must be positive, since the logs and reciprocals below have no finite
      // value at 0.
      if (o00 > 0 && o01 > 0 && o10 > 0 && o11 > 0 && e00 > 0 && e01 > 0 && e10 > 0 && e11 > 0) {
        const double lo = std::log(o11 * o00 / (o10 * o01)), le = std::log(e11 * e00 / (e10 * e01));
        // The standard error comes from the observed cells alone. For 40, 10, 10, 40 it is
        // sqrt(0.25) = 0.5.
        index[static_cast<std::size_t>(3 * NPAIR + n - 1)] =
            (lo - le) / std::sqrt(1.0 / o11 + 1.0 / o10 + 1.0 / o01 + 1.0 / o00);
      }
    }
}

// Sorts the items into constant and varying ones first, then walks the pairs. The constant item
// takes the blame for a pair, so a varying partner is named only when it also fails with another
// varying item.
void note_not_numbers(const LineWriter& out, const iymat& IY, int NI, const std::vector<std::pair<int, int>>& pairs,
                      const int32_t* ivar, const char* labels, const std::string& table, const std::string& other) {
  if (pairs.empty()) return;
  // 1: the item's answered responses are all the same; 2: it varies.
  std::vector<char> kind(static_cast<std::size_t>(NI) + 1, 2), named(static_cast<std::size_t>(NI) + 1, 0);
  for (int i = 1; i <= NI; ++i) {
    int first = -1;
    bool same = true;
    for (int p = 1; p <= IY.rows && same; ++p) {
      const int a = IY(p, i);
      // Patterns without persons must not make an item look as if it varied.
      if (a < 0 || a >= MISSING_AT || IY(p, NI + 1) <= 0) continue;
      if (first < 0) first = a;
      else same = a == first;
    }
    // An item that nobody answered ends here too, as same was never cleared.
    if (same) kind[static_cast<std::size_t>(i)] = 1;
  }
  auto note = [&](int i, const std::string& cause) {
    if (named[static_cast<std::size_t>(i)]) return;
    named[static_cast<std::size_t>(i)] = 1;
    emit(out, "(A)", " *** NOTE *** " + rtrim(label8(ivar, labels, i)) + ": NOT A NUMBER (NaN) IN THE " + table +
                         " WITH OTHER ITEMS: " + cause + ".");
  };
  for (const auto& [i, j] : pairs) {
    const bool ci = kind[static_cast<std::size_t>(i)] == 1, cj = kind[static_cast<std::size_t>(j)] == 1;
    // j is below i, so the lower item number of the pair is named first.
    for (int k : {j, i})
      if (kind[static_cast<std::size_t>(k)] == 1) note(k, "ITS ANSWERED RESPONSES ARE ALL THE SAME (OR NONE IS ANSWERED)");
    if (!ci && !cj) {
      note(j, other);
      note(i, other);
    }
  }
}

void ldindex(const IrtModel& m, const ScoringOptions& o, const iymat& IY, const dymat& DY, const double* x,
             const int32_t* ivar, const char* labels) {
  if (m.C > 2) {
    emit(o.listing, "(//2X,'LDINDEX ONLY APPLIES TO BINARY DATA')");
    return;
  }
  if (m.D > 1) return;
  const int NI = m.NI;
  // Set only once both gates are passed; after an early return ldpara keeps its former sizes.
  ldpara.NPAIR = NI * (NI - 1) / 2;
  ldpara.NCELL = 8 * ldpara.NPAIR;
  ldpara.NINDEX = 4 * ldpara.NPAIR;
  ldindex1(m, o, IY, DY, x, ivar, labels);
}

void ldindex1(const IrtModel& m, const ScoringOptions& o, const iymat& IY, const dymat& DY, const double* x,
              const int32_t* ivar, const char* labels) {
  const int NI = m.NI;
  const LineWriter& out = o.listing;
  std::vector<double> cells, index;
  ldtables(m, IY, DY, x, cells, index);
  const int NPAIR = NI * (NI - 1) / 2;
  // part picks one of four consecutive stretches of NPAIR values: 0 X^2, 1 G^2, 2 phi, 3 log odds
  // ratio. It needs j < i.
  auto value = [&](int part, int i, int j) {
    return index[static_cast<std::size_t>(part * NPAIR + ldpair(i, j) - 1)];
  };
  const std::string diag = "        --";

  emit(out, "(//A/)", "  LOCAL DEPENDENCY INDEX");
  const LdIndex code = o.ld_tables;
  if (code == LdIndex::chi_square || code == LdIndex::q3) {  // Q3 lists both tables as well
    // Ten columns a block: 23 items give columns 1-10, 11-20 and 21-23.
    for (int b = 1; b <= (NI + 9) / 10; ++b) {
      const int j0 = 10 * b - 9, j1 = std::min(10 * b, NI);
      std::vector<std::string> heads;
      for (int j = j0; j <= j1; ++j) heads.push_back(label8(ivar, labels, j));
      emit(out, "(/18X,10(A8,2X))", heads);
      // Rows above j0 have no entries of the lower triangle in these columns.
      for (int i = j0; i <= NI; ++i) {
        std::vector<double> x2, g2;
        for (int j = j0; j <= std::min(j1, i - 1); ++j) {
          x2.push_back(value(0, i, j));
          g2.push_back(value(1, i, j));
        }
        std::string l1 = rtrim(fmts("(2X,A8,' X^2  ',10(F8.2,2X),A)", label8(ivar, labels, i), x2));
        std::string l2 = rtrim(fmts("(10X,' G^2  ',10(F8.2,2X),A)", g2));
        // Only rows up to 10 * b meet the diagonal inside this block; later rows fill all its
        // columns. The trim above removes trailing blanks, so the dashes end where the next number
        // would.
        if (i <= 10 * b) {
          l1 += diag;
          l2 += diag;
        }
        if (out) out(l1);
        if (out) out(l2);
      }
    }
  }
  if (code == LdIndex::phi || code == LdIndex::q3) {
    std::vector<std::string> heads;
    for (int j = 1; j <= NI; ++j) heads.push_back(label8(ivar, labels, j));
    // This table is not cut into blocks: the repeat count is built from NI, and a line grows with
    // the number of items.
    emit(out, "(9X,9X," + fmt_I(NI, 3) + "(A9,3X))", heads);
    for (int i = 1; i <= NI; ++i) {
      // The first item has no partner before it, and the general format would need a repeat count
      // of 0.
      if (i == 1) {
        emit(out, "(A9,A,A)", label8(ivar, labels, 1), "     Phi", diag);
        emit(out, "(9X,A,A)", "     Tau", diag);
        continue;
      }
      std::vector<double> ph, lo;
      for (int j = 1; j < i; ++j) {
        ph.push_back(value(2, i, j));
        lo.push_back(value(3, i, j));
      }
      emit(out, "(A9,A," + fmt_I(i - 1, 3) + "(F9.3,3X),A)", label8(ivar, labels, i), "     Phi", ph, diag);
      emit(out, "(9X,A," + fmt_I(i - 1, 3) + "(F9.3,3X),A)", "     Tau", lo, diag);
    }
  }
  // A pair index that is not a number is named with its cause.
  std::vector<std::pair<int, int>> pairs;
  const bool tables[2] = {code == LdIndex::chi_square || code == LdIndex::q3, code == LdIndex::phi || code == LdIndex::q3};
  for (int i = 2; i <= NI; ++i)
    for (int j = 1; j < i; ++j) {
      bool bad = false;
      // part / 2 maps X^2 and G^2 to the first flag, phi and log odds ratio to the second, so a
      // NaN in a table that was not printed raises no note.
      for (int part = 0; part < 4; ++part) bad = bad || (tables[part / 2] && !std::isfinite(value(part, i, j)));
      if (bad) pairs.emplace_back(i, j);
    }
  note_not_numbers(out, IY, NI, pairs, ivar, labels, "LOCAL DEPENDENCY INDEX",
                   "A TABLE OF IT WITH ANOTHER ITEM HAS AN EMPTY ROW, COLUMN OR CELL");
}

}  // namespace vt
