// Runs of response patterns through the node loops: the likelihood products of a
// few dozen patterns at a time, their sums over the points, and the sums of their
// posterior rows into the count rows of their answers.
//
// The numbers are those of the plain loop over the patterns, one after the other:
// every element is formed by the same operations in the same order (the product
// from the start row through the answered rows in order, four at a time as
// (a b)(c d); each sum over the points in point order; each count row gaining the
// patterns in pattern order). Only the order in which independent elements are
// worked on changes:
//   - consecutive patterns that share their first answered rows (sorted patterns
//     share long prefixes) start from the stored product after the shared groups
//     of four rows instead of from the start row;
//   - the sums of several patterns run side by side;
//   - a count row takes all the patterns of the run that answer it while its
//     sums stay in registers.
// Rows are probability rows of Qp points (a multiple of 8, the padding zero) at
// row * Qp of one array.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace vt {

// One thread's scratch for runs of at most S patterns over nrows probability rows.
class PatternRun {
 public:
  // Q points rounded up to whole cache lines of 8 doubles: the Qp of the rows, so
  // that every row starts a line and the wide node loops touch no line twice.
  static int padded(int Q) { return (Q + 7) / 8 * 8; }
  // The patterns of one run for rows of Qp points: those whose products fill
  // about 4,096 points, 8 to 64 patterns.
  static int run_length(int Qp) { return std::clamp(4096 / Qp, 8, 64); }
  // Sizes the scratch (grows only). Forgets the stored prefix.
  void shape(int S, int maxrows, int nrows, int Qp);
  // The start row of every product (Qp values, from the caller; padding 0).
  double* start() { return lev_; }
  // A new block of patterns: no prefix is carried over from the patterns before.
  void new_block() { nprev_ = -1; }
  // The answered rows of patterns 0..m-1 of a run (m <= S) from their responses
  // stored item after item: y[j * ys + i] is the response of pattern i to item j
  // (0-based), counted when 0 <= y < K[j], on row j * ncat + y. With lists, also
  // lists the patterns of each row in pattern order for accumulate().
  void gather(int m, int NI, const int* y, std::size_t ys, const int* K, int ncat, bool lists);
  const int* rows(int i) const { return own_.data() + static_cast<std::size_t>(i) * maxrows_; }
  int count(int i) const { return n_[static_cast<std::size_t>(i)]; }
  // The products of patterns 0..m-1 into post(i) (start row times its rows from
  // P) and their sums over the first Q points into sum(i) (each term times w[k]
  // when w is given).
  void products(int m, const double* P, const double* w, int Q);
  double* post(int i) { return post_ + static_cast<std::size_t>(i) * Qp_; }
  double sum(int i) const { return sum_[static_cast<std::size_t>(i)]; }
  // Scales post(i) by scale[i] and adds it into the rows of R (row r at r * Qp)
  // that pattern i answers, for the patterns i < m with scale[i] != 0 (a pattern
  // with scale 0 adds nothing: its row becomes 0, and R + 0 is R).
  void accumulate(int m, const double* scale, double* R);
  int size() const { return S_; }

 private:
  int S_ = 0, maxrows_ = 0, nrows_ = 0, Qp_ = 0, L_ = 0;
  std::vector<double> store_;
  double *lev_ = nullptr, *post_ = nullptr;  // (L+1) x Qp levels, S x Qp products
  std::vector<double> sum_;
  std::vector<int> n_, own_, prev_, from_, upto_, first_, idx_;
  int nprev_ = -1;
};

}  // namespace vt
