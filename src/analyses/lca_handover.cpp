// Hand-over of a latent class analysis to a multiple-group estimation.
#include "analyses/lca_handover.h"

#include <algorithm>

#include "core/choices.h"
#include "core/records.h"
#include "core/units.h"
#include "data/patterns.h"
#include "core/output_guard.h"

namespace vt {

bool lc_classfile(const std::string& path, const int32_t* caserow, int32_t ncases, const int32_t* cls) {
  if (!output_allowed(path, "class file")) return false;
  const int u = iolist.IWBUNT;
  if (uopen(u, path, OpenStatus::Unknown, Access::Stream) != 0) return false;
  // Clamping ncases to 0 turns a negative count into an empty file. The zero fill supplies the
  // value of cases that have no pattern row, because the loop skips them.
  std::vector<double> v(static_cast<std::size_t>(std::max(ncases, 0)), 0.0);
  for (int32_t c = 0; c < ncases; ++c)
    if (caserow[c] >= 1) v[static_cast<std::size_t>(c)] = cls[caserow[c] - 1];
  uwrite_bytes(u, v.data(), v.size() * sizeof(double));
  uclose(u, true);
  return true;
}

void lc_regroup(int NI, int R, int G, const int32_t* y, const int32_t* cls, const dymat& DY,
                std::vector<int32_t>& order) {
  // 1-based access to the column-major rows: with R = 5, Y(2, 3) reads y[2 * 5 + 1] = y[11].
  auto Y = [&](int i, int j) { return y[static_cast<std::size_t>(j - 1) * R + (i - 1)]; };
  mulgrp.NGRP = G;
  // The totals below accumulate, so counts left from an earlier grouping must be cleared first.
  for (int g = 1; g <= G; ++g) {
    mulgrp.NSUBJG(g) = 0;
    mulgrp.NPATG(g) = 0;
  }
  order.clear();
  // One pass over the rows per class gives class order with row order inside. A row whose class
  // lies outside 1..G is neither counted nor written.
  for (int g = 1; g <= G; ++g)
    for (int i = 1; i <= R; ++i)
      if (cls[i - 1] == g) {
        // Cases and rows are counted separately: two rows with frequencies 3 and 5 add 8 to NSUBJG
        // but 2 to NPATG.
        mulgrp.NSUBJG(g) += Y(i, NI + 1);
        ++mulgrp.NPATG(g);
        order.push_back(i);
      }

  ptfile_start();
  std::vector<int32_t> rec(static_cast<std::size_t>(NI));
  for (int j = 1; j <= NI; ++j) rec[static_cast<std::size_t>(j - 1)] = irtpa2.JITEMC(j);
  ptfile_write(std::span<const int32_t>(rec));
  rec.resize(static_cast<std::size_t>(NI) + 2);
  for (int32_t i : order) {
    for (int j = 1; j <= NI + 1; ++j) rec[static_cast<std::size_t>(j - 1)] = Y(i, j);
    rec[static_cast<std::size_t>(NI) + 1] = cls[i - 1];
    ptfile_write(std::span<const int32_t>(rec));
  }
  // Continuous values and covariates stay with their rows, so every reader of
  // the file finds the records it expects.
  if (DY.cols > 0 && DY.rows == R) {
    // DY is still indexed by the old row number, so going through order keeps these records
    // parallel to the integer ones.
    std::vector<double> v(static_cast<std::size_t>(DY.cols));
    for (int32_t i : order) {
      for (int c = 1; c <= DY.cols; ++c) v[static_cast<std::size_t>(c - 1)] = DY(i, c);
      ptfile_write(std::span<const double>(v));
    }
  }
}

void lc_regroup_cases(std::vector<int32_t>& cases, int32_t n, int NI, const std::vector<int32_t>& caserow,
                      const int32_t* cls, const std::vector<int32_t>& pos) {
  if (n <= 0) return;
  const auto N = static_cast<std::size_t>(n);
  const int cols = static_cast<int>(cases.size() / N);
  if (cols < NI + 2) return;
  // First row of each class's block among the regrouped rows.
  const int G = mulgrp.NGRP;
  // Running sums of NPATG, so lc_regroup must have run before. With 4 and 3 rows, first is 0, 4,
  // 7, and new position 6 in class 2 becomes row 6 - 4 = 2.
  std::vector<int32_t> first(static_cast<std::size_t>(G) + 2, 0);
  for (int g = 1; g <= G; ++g) first[static_cast<std::size_t>(g)] = first[static_cast<std::size_t>(g - 1)] + mulgrp.NPATG(g);
  // Cases without a pattern row get G + 1, which sorts behind every class.
  auto key = [&](int32_t c) { return caserow[static_cast<std::size_t>(c)] >= 1 ? cls[caserow[static_cast<std::size_t>(c)] - 1] : G + 1; };
  std::vector<int32_t> idx(N);
  for (int32_t c = 0; c < n; ++c) idx[static_cast<std::size_t>(c)] = c;
  std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
  std::vector<int32_t> out(cases.size());
  for (std::size_t k = 0; k < N; ++k) {
    const int32_t c = idx[k];
    // Whole rows move, including columns past NI + 2; the two index columns are then overwritten.
    for (int j = 0; j < cols; ++j) out[j * N + k] = cases[j * N + static_cast<std::size_t>(c)];
    const int32_t r = caserow[static_cast<std::size_t>(c)];
    if (r >= 1) {
      const int g = cls[r - 1];
      out[static_cast<std::size_t>(NI) * N + k] = pos[static_cast<std::size_t>(r - 1)] - first[static_cast<std::size_t>(g - 1)];
      out[static_cast<std::size_t>(NI + 1) * N + k] = g;
    } else {
      // The group column keeps its copied value here; only the pattern number is cleared.
      out[static_cast<std::size_t>(NI) * N + k] = 0;
    }
  }
  // In place: callers hold views of the case matrix.
  std::copy(out.begin(), out.end(), cases.begin());
}

// Each entry packs into two decimal words: set 3, group 2, kind 1, k 1, v 12 gives 30201 and
// 31012. The fields stay apart only while g and k are below 100 and v is below 1000.
void con_add_set(std::vector<int32_t>& ent, int set, int G, int kind, int k, int v) {
  for (int g = 1; g <= G; ++g) {
    ent.push_back(set * 10000 + g * 100 + k);
    ent.push_back(set * 10000 + kind * 1000 + v);
  }
}

int lc_classcon(int32_t* CLIST, const int32_t* INDX, int NI, int G, int difmethod, int room) {
  std::vector<int32_t> ent;  // word pairs
  int set = 0;
  // The set number rises before use, so sets count from 1 and the final value is also their total.
  auto add = [&](int kind, int k, int v) { con_add_set(ent, ++set, G, kind, k, v); };
  for (int j = 1; j <= NI; ++j) {
    const int m = irtpa2.JITEMC(j), v = INDX[j - 1];
    if (choice_of<DifTest>(difmethod) == DifTest::lagrange) {
      if (m == 2) {
        if (kind_info(item_kind_of(irtpa2.JPTYPE(j))).asymptote) add(3, 1, v);
        add(2, 1, v);
        add(1, 1, v);
      } else if (m > 2) {
        // An item with m = 4 yields three threshold sets and one slope set, hence 12 entries for G
        // = 3.
        for (int k = 1; k <= m - 1; ++k) add(2, k, v);
        add(1, 1, v);
      }
    } else if (choice_of<ItemFamily>(irtspe.IFAMLY) == ItemFamily::two_pl || choice_of<ItemFamily>(irtspe.IFAMLY) == ItemFamily::three_pl) {
      add(1, 1, v);
    }
  }
  const int n = static_cast<int>(ent.size() / 2);
  // Both counts are zeroed before the room check, so a refused list reads as empty.
  CLIST[0] = 0;
  CLIST[1] = 0;
  if (n > room) return -1;
  CLIST[0] = set;
  CLIST[1] = n;
  // Entries start at the fifth word; the third and fourth are left as they were.
  std::copy(ent.begin(), ent.end(), CLIST + 4);
  return n;
}

}  // namespace vt
