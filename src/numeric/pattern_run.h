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
#include <memory>
#include <vector>

#include "core/parallel.h"
#include "numeric/node_kernels.h"

namespace vt {

class PatternRun;

// The answered-row lists of the runs of one block of patterns, kept from one
// pass to the next: patterns that never change need their lists gathered only
// once. Run t of the block has its lists at fixed places. The owner marks the
// block ready once every run of it is gathered.
class RunLists {
 public:
  // Room for runs of the shape of run (PatternRun::shape done); forgets the lists.
  void shape(int runs, const PatternRun& run);
  // The same for runs of at most S patterns over nrows rows, maxrows a pattern.
  void shape(int runs, int S, int maxrows, int nrows);
  // Bytes one run of the shape of run takes (for a cap on the memory of kept lists).
  static std::size_t run_bytes(const PatternRun& run);
  static std::size_t run_bytes(int S, int maxrows, int nrows);
  bool ready = false;

 private:
  friend class PatternRun;
  // Run t's lists at buf_ + t * run_ bytes, each run starting a cache line: the
  // counts, the list starts, the levels each pattern's product starts from and
  // stores (they follow from the lists alone), all int; the rows (RowNo); the
  // lists (RunSlot); the pair lists (RowNo). Gathered before they are read, so
  // never cleared.
  std::size_t sn_ = 0, sown_ = 0, sidx_ = 0, spair_ = 0, run_ = 0, size_ = 0;
  std::unique_ptr<unsigned char[]> store_;
  unsigned char* buf_ = nullptr;
  unsigned char* at(int t) { return buf_ + static_cast<std::size_t>(t) * run_; }
};

// One thread's scratch for runs of at most S patterns over nrows probability rows.
class PatternRun {
 public:
  // Q points rounded up to whole cache lines of 8 doubles: the Qp of the rows, so
  // that every row starts a line and the wide node loops touch no line twice.
  static int padded(int Q) { return (Q + 7) / 8 * 8; }
  // The patterns of one run for rows of Qp points: those whose products fill
  // about 4,096 points, 8 to 64 patterns.
  static int run_length(int Qp) { return std::clamp(4096 / Qp, 8, 64); }
  // Rows of products of two items' rows, for products(): the row of items j and
  // j + 1 (0-based) answering y0 and y1 is (j ncat + y0) ncat + y1, its point k
  // row(j ncat + y0)[k] * row((j + 1) ncat + y1)[k]. A run over nrows rows of
  // items of ncat categories lists, for each pattern, where its groups of four
  // rows are two such pairs; pair_rows is the count of the rows (0 where their
  // numbers would not fit a RowNo: no pairs are listed then).
  static int pair_rows(int nrows, int ncat) {
    if (ncat <= 0 || static_cast<long long>(nrows) * ncat > NO_PAIR) return 0;
    return std::max(0, nrows / ncat - 1) * ncat * ncat;
  }
  // Sizes the scratch (grows only). Forgets the stored prefix. Row numbers and
  // places in a run are narrow: nrows at most 65,536 and S at most 256, else
  // std::length_error.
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
  // The same with the lists, gathered into run t of kept (shaped for this
  // scratch) and read from there.
  void gather(RunLists& kept, int t, int m, int NI, const int* y, std::size_t ys, const int* K, int ncat);
  // The lists of run t of kept, as gathered before (kept.ready), instead of a gather.
  void reuse(RunLists& kept, int t);
  const RowNo* rows(int i) const { return own_p_ + static_cast<std::size_t>(i) * maxrows_; }
  int count(int i) const { return n_p_[static_cast<std::size_t>(i)]; }
  // The products of patterns 0..m-1 into post(i) (start row times its rows from
  // P) and their sums over the first Q points into sum(i) (each term times w[k]
  // when w is given). With PP (every pair row of pair_rows, Qp points each), a
  // group of four rows that is two pairs of consecutive items reads their
  // products from there: the same numbers. PP only where pair_rows(nrows,
  // ncat) > 0 for the ncat the lists were gathered with.
  void products(int m, const double* P, const double* w, int Q, const double* PP = nullptr);
  double* post(int i) { return post_ + static_cast<std::size_t>(i) * Qp_; }
  double sum(int i) const { return sum_[static_cast<std::size_t>(i)]; }
  // Scales post(i) by scale[i] and adds it into the rows of R (row r at r * Qp)
  // that pattern i answers, for the patterns i < m with scale[i] != 0 (a pattern
  // with scale 0 adds nothing: its row becomes 0, and R + 0 is R). With fresh,
  // R is not read: its rows start from 0 (the first run into uncleared rows).
  // With N (Qp points), N[k] also gains the scaled post(i)[k] of the patterns
  // with scale[i] != 0, in pattern order.
  void accumulate(int m, const double* scale, double* R, bool fresh = false, double* N = nullptr);
  int size() const { return S_; }

 private:
  friend class RunLists;
  // Gathers into the lists the pointers name.
  void fill(int m, int NI, const int* y, std::size_t ys, const int* K, int ncat, bool lists);
  void point(int* n, RowNo* own, int* first, RunSlot* idx, int* from, int* upto, RowNo* pair, bool planned) {
    n_p_ = n;
    own_p_ = own;
    pair_p_ = pair;
    first_p_ = first;
    idx_p_ = idx;
    from_p_ = from;
    upto_p_ = upto;
    planned_ = planned;
  }
  void point_own() {
    point(n_.data(), own_.data(), first_.data(), idx_.data(), from_.data(), upto_.data(), pair_.data(), false);
  }
  // The pair list of pattern i at pair_p_ + i * qs_ (qs_ = maxrows / 2, at least 1).
  static int pair_stride(int maxrows) { return std::max(1, maxrows / 2); }
  int S_ = 0, maxrows_ = 0, nrows_ = 0, Qp_ = 0, L_ = 0, qs_ = 1;
  // The lists in use: this scratch's own or a run of kept lists.
  int *n_p_ = nullptr, *first_p_ = nullptr, *from_p_ = nullptr, *upto_p_ = nullptr;
  RowNo *own_p_ = nullptr, *pair_p_ = nullptr;
  RunSlot* idx_p_ = nullptr;
  bool planned_ = false;  // from_p_ and upto_p_ hold the levels of the lists in use
  // Written before they are read (the start row by the caller, the levels and
  // products by the node loops), so grown without a zero-fill: a lane's fresh
  // pages are first touched on its own thread.
  noinit_vector<double> store_;
  double *lev_ = nullptr, *post_ = nullptr;  // (L+1) x Qp levels, S x Qp products
  std::vector<double> sum_;
  std::vector<int> n_, from_, upto_, first_;
  std::vector<RowNo> own_, prev_, pair_;
  std::vector<RunSlot> idx_;
  int nprev_ = -1;
};

}  // namespace vt
