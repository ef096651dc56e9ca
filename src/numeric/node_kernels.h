// Node loops of the pattern likelihoods: the products of a pattern's probability
// rows over the quadrature points and the sums of a posterior row into the count
// rows of its answers.
//
// Each loop is compiled for several instruction sets (the x86-64 baseline, AVX2,
// AVX-512) and the widest one the processor runs is chosen at the first call.
// The loops multiply or add element by element; a sum along a row (sum_rows)
// runs point after point as one chain per row; no product is ever fused with a
// sum (the file is compiled without contraction). So every instruction set gives
// the same bits.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vt {

// A probability row's number in a pattern's answered-row list, and a pattern's
// place in its run in a count row's list: narrow, so that the lists a pattern
// set keeps from one evaluation to the next take little memory to stream.
using RowNo = std::uint16_t;
using RunSlot = std::uint8_t;
// A pair list's entry for two rows without a row of their products.
constexpr RowNo NO_PAIR = 0xFFFF;

enum class NodeIsa { baseline, avx2, avx512 };

struct NodeKernels {
  // prod[k] *= ptr[0][k] * ... * ptr[n-1][k], k < Q (rows four at a time, each
  // four as (a b)(c d)).
  void (*mul_rows)(double* prod, const double* const* ptr, int n, int Q);
  // The products of m patterns, each from a stored prefix, one pattern after the
  // other: pattern j has its n[j] rows at rows + j * rs and its product at prod +
  // j * ps; with row(i) = P + rows[i] * stride, its product[k] = lev(s[j])[k] * the
  // groups of four rows s[j], s[j]+1, .. (as mul_rows) * the rest, k < Q, where
  // lev(l) = lev + l * ls is the product after l groups. The products after
  // groups s[j]+1..h[j] are stored into lev(s[j]+1..h[j]) (h[j] <= n[j] / 4),
  // where a later pattern may start. Elements are carried in registers across
  // the rows, a run of points at a time.
  // With pairs: entry q of pattern j's pair list (pairs + j * qs) names the row
  // of PP (at PP + pair * stride) that holds the products row(2q)[k] *
  // row(2q+1)[k] of its list's entries 2q and 2q+1, or is NO_PAIR; a group of
  // four whose two pairs are named takes (a b) and (c d) from there (the same
  // numbers, read instead of formed).
  void (*mul_levels)(double* prod, std::size_t ps, double* lev, std::size_t ls, const int* s, const int* h,
                     const double* P, const RowNo* rows, std::size_t rs, const int* n, int m, std::size_t stride,
                     int Q, const RowNo* pairs, std::size_t qs, const double* PP);
  // out[i] = v_i[0] + v_i[1] + ... + v_i[Q-1] summed in that order from 0 (each term
  // w[k] * v_i[k] when w is given), v_i = v + i * vs, i < m; several rows at once,
  // a row a lane. Every row may be read up to its point Qr - 1 (Qr >= Q; the
  // points from Q on are never added).
  void (*sum_rows)(double* out, const double* v, std::size_t vs, int m, const double* w, int Q, int Qr);
  // v_i[k] *= s[i] for k < Q, v_i = v + i * vs, i < m; a row with s[i] = 0 becomes 0.
  // With sum: sum[k] also gains the scaled rows with s[i] != 0 in row order
  // (each point's sum carried in a register), k < Q.
  void (*scale_rows)(double* v, std::size_t vs, int m, const double* s, int Q, double* sum);
  // For each row r < nr of R (R + r * stride) with a list: R_r[k] += v_{idx[t]}[k] for
  // t = first[r] .. first[r+1]-1 in that order (v_i = v + i * vs), k < Q; the sums
  // of a row are carried in registers, a run of points at a time. With fresh, R is
  // not read: every row starts from 0 (a row without a list becomes 0), the same
  // bits as R cleared first.
  void (*add_lists)(double* R, std::size_t stride, int nr, const int* first, const RunSlot* idx, const double* v,
                    std::size_t vs, int Q, bool fresh);
  // out[i] = sum_k w[k] * v_i[k], v_i = v + i * vs, i < m, in four partial
  // sums (the points k = 4j + l in partial sum l, in order of j), added as
  // (s0 + s1) + (s2 + s3), then the last Q mod 4 points in order: the same
  // bits in every instruction set.
  void (*dot_rows)(double* out, const double* v, std::size_t vs, int m, const double* w, int Q);
  // The upper triangle of B (n x n, column c at B + c n) gains the outer
  // products of T <= OUTER_BLOCK rows of n values: for each pattern t in order,
  // B[c n + r] += A[t n + c] * S[t n + r] for every r >= c, each product
  // rounded before its sum, where S[t n + c] is not 0 (a pattern whose entry c
  // is 0 leaves row c as it was). The same bits as T single additions of
  // scaled rows one pattern after the other. The entries B[c n + r], r < c,
  // of the vector at or before c may be written too (the other triangle,
  // which the caller mirrors from this one).
  void (*add_outer)(double* B, int n, const double* S, const double* A, int T);
};
// The most rows one call of add_outer takes.
constexpr int OUTER_BLOCK = 16;

// The loops in use (chosen at the first call: the environment variable
// VELTRUM_ISA=baseline, avx2 or avx512 names a set to use instead, when the
// processor runs it).
const NodeKernels& node_kernels();
NodeIsa node_isa();
// Whether the processor runs the set.
bool node_isa_supported(NodeIsa isa);
// Uses the loops of the set from now on; false (nothing changed) when the
// processor does not run it. For tests and benchmarks.
bool set_node_isa(NodeIsa isa);
// "baseline", "avx2" or "avx512".
const char* node_isa_name(NodeIsa isa);

}  // namespace vt
