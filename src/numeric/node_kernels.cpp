// Node loops compiled once per instruction set and chosen at run time by the
// processor's feature bits (explicit dispatch through a table of pointers).
#include "numeric/node_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/platform/x86.h>

namespace vt {
namespace {

// The bodies, inlined into one wrapper per instruction set, which the compiler
// then vectorises for that set.
#define VT_ALWAYS_INLINE inline __attribute__((always_inline))
// The loops over a run's vectors unrolled whole, so that the vectors stay in
// registers (a loop left rolled keeps them in memory and copies them there).
#define VT_EACH_VECTOR _Pragma("GCC unroll 8")

VT_ALWAYS_INLINE void mul_rows_body(double* __restrict prod, const double* const* row, int n, int Q) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double *a = row[i], *b = row[i + 1], *c = row[i + 2], *d = row[i + 3];
    for (int k = 0; k < Q; ++k) prod[k] *= (a[k] * b[k]) * (c[k] * d[k]);
  }
  for (; i < n; ++i) {
    const double* a = row[i];
    for (int k = 0; k < Q; ++k) prod[k] *= a[k];
  }
}

// Vectors of W doubles (GCC vector extensions, lowered to the instruction set of
// the function they are inlined into); W = 1 is a plain double. Loads and stores
// go through memcpy, so rows need no alignment.
template <int W>
struct VecOf {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};
template <>
struct VecOf<1> {
  typedef double type;
};
template <int W>
using Vec = typename VecOf<W>::type;

template <int W>
VT_ALWAYS_INLINE void vload(Vec<W>& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <int W>
VT_ALWAYS_INLINE void vstore(double* p, const Vec<W>& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Points k0 .. k0 + NV*W - 1 of mul_levels: NV vectors held across all the rows.
// With Pairs, a group whose two pairs have rows in PP multiplies those.
template <int W, int NV, bool Pairs>
VT_ALWAYS_INLINE void mul_levels_run(double* __restrict prod, double* __restrict lev, std::size_t ls, int s, int h,
                                     const double* __restrict P, const RowNo* rows, std::size_t stride, int n,
                                     int k0, const RowNo* pairs, const double* __restrict PP) {
  Vec<W> acc[NV];
  const double* l0 = lev + static_cast<std::size_t>(s) * ls + k0;
  VT_EACH_VECTOR
  for (int v = 0; v < NV; ++v) vload<W>(acc[v], l0 + v * W);
  int i = 4 * s, g = s;
  for (; i + 4 <= n; i += 4) {
    // i is a non-negative multiple of 4: its pairs are entries i/2 and i/2 + 1.
    const RowNo p0 = Pairs ? pairs[i >> 1] : NO_PAIR, p1 = Pairs ? pairs[(i >> 1) + 1] : NO_PAIR;
    if (Pairs && p0 != NO_PAIR && p1 != NO_PAIR) {
      const double* ab = PP + static_cast<std::size_t>(p0) * stride + k0;
      const double* cd = PP + static_cast<std::size_t>(p1) * stride + k0;
      VT_EACH_VECTOR
      for (int v = 0; v < NV; ++v) {
        Vec<W> x, y;
        vload<W>(x, ab + v * W);
        vload<W>(y, cd + v * W);
        acc[v] *= x * y;
      }
      if (++g <= h) {
        double* lg = lev + static_cast<std::size_t>(g) * ls + k0;
        VT_EACH_VECTOR
        for (int v = 0; v < NV; ++v) vstore<W>(lg + v * W, acc[v]);
      }
      continue;
    }
    const double* a = P + static_cast<std::size_t>(rows[i]) * stride + k0;
    const double* b = P + static_cast<std::size_t>(rows[i + 1]) * stride + k0;
    const double* c = P + static_cast<std::size_t>(rows[i + 2]) * stride + k0;
    const double* d = P + static_cast<std::size_t>(rows[i + 3]) * stride + k0;
    VT_EACH_VECTOR
    for (int v = 0; v < NV; ++v) {
      Vec<W> x, y, z, t;
      vload<W>(x, a + v * W);
      vload<W>(y, b + v * W);
      vload<W>(z, c + v * W);
      vload<W>(t, d + v * W);
      acc[v] *= (x * y) * (z * t);
    }
    if (++g <= h) {
      double* lg = lev + static_cast<std::size_t>(g) * ls + k0;
      VT_EACH_VECTOR
      for (int v = 0; v < NV; ++v) vstore<W>(lg + v * W, acc[v]);
    }
  }
  for (; i < n; ++i) {
    const double* a = P + static_cast<std::size_t>(rows[i]) * stride + k0;
    VT_EACH_VECTOR
    for (int v = 0; v < NV; ++v) {
      Vec<W> x;
      vload<W>(x, a + v * W);
      acc[v] *= x;
    }
  }
  VT_EACH_VECTOR
  for (int v = 0; v < NV; ++v) vstore<W>(prod + k0 + v * W, acc[v]);
}

// acc (NV vectors) += the rows of entries t0..t1-1 of the list at points k0 ..
// k0 + NV*W - 1, in list order.
template <int W, int NV>
VT_ALWAYS_INLINE void add_entries(Vec<W>* acc, const RunSlot* idx, int t0, int t1, const double* __restrict v,
                                  std::size_t vs, int k0) {
  for (int t = t0; t < t1; ++t) {
    const double* a = v + static_cast<std::size_t>(idx[t]) * vs + k0;
    VT_EACH_VECTOR
    for (int u = 0; u < NV; ++u) {
      Vec<W> x;
      vload<W>(x, a + u * W);
      acc[u] += x;
    }
  }
}

// Points k0 .. k0 + NV*W - 1 of add_lists for one row.
// Fresh: the sums start from 0 instead of from out (which is not read).
template <int W, int NV>
VT_ALWAYS_INLINE void add_list_run(double* __restrict out, const RunSlot* idx, int t0, int t1,
                                   const double* __restrict v, std::size_t vs, int k0, bool fresh) {
  Vec<W> acc[NV];
  VT_EACH_VECTOR
  for (int u = 0; u < NV; ++u) {
    if (fresh) acc[u] = Vec<W>{};
    else vload<W>(acc[u], out + k0 + u * W);
  }
  add_entries<W, NV>(acc, idx, t0, t1, v, vs, k0);
  VT_EACH_VECTOR
  for (int u = 0; u < NV; ++u) vstore<W>(out + k0 + u * W, acc[u]);
}

// The same for two rows at once (lists a0..a1 and b0..b1): their entries side
// by side while both have some, then the rest of the longer list, so that two
// chains of sums are under way at a time; each row takes its list in order.
template <int W, int NV>
VT_ALWAYS_INLINE void add_list_pair(double* __restrict out0, double* __restrict out1, const RunSlot* idx, int a0,
                                    int a1, int b0, int b1, const double* __restrict v, std::size_t vs, int k0,
                                    bool fresh) {
  Vec<W> p[NV], q[NV];
  VT_EACH_VECTOR
  for (int u = 0; u < NV; ++u) {
    if (fresh) {
      p[u] = Vec<W>{};
      q[u] = Vec<W>{};
    } else {
      vload<W>(p[u], out0 + k0 + u * W);
      vload<W>(q[u], out1 + k0 + u * W);
    }
  }
  const int both = std::min(a1 - a0, b1 - b0);
  for (int t = 0; t < both; ++t) {
    const double* a = v + static_cast<std::size_t>(idx[a0 + t]) * vs + k0;
    const double* b = v + static_cast<std::size_t>(idx[b0 + t]) * vs + k0;
    VT_EACH_VECTOR
    for (int u = 0; u < NV; ++u) {
      Vec<W> x, y;
      vload<W>(x, a + u * W);
      vload<W>(y, b + u * W);
      p[u] += x;
      q[u] += y;
    }
  }
  add_entries<W, NV>(p, idx, a0 + both, a1, v, vs, k0);
  add_entries<W, NV>(q, idx, b0 + both, b1, v, vs, k0);
  VT_EACH_VECTOR
  for (int u = 0; u < NV; ++u) {
    vstore<W>(out0 + k0 + u * W, p[u]);
    vstore<W>(out1 + k0 + u * W, q[u]);
  }
}

// The patterns of rows of NV vectors (Q = NV W) in one run each: a loop of its
// own, whose pointers stay in registers.
template <int W, int NV, bool Pairs>
VT_ALWAYS_INLINE void mul_levels_one_run(double* prod, std::size_t ps, double* lev, std::size_t ls, const int* s,
                                         const int* h, const double* P, const RowNo* rows, std::size_t rs,
                                         const int* n, int m, std::size_t stride, const RowNo* pairs,
                                         std::size_t qs, const double* PP) {
  for (int j = 0; j < m; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    mul_levels_run<W, NV, Pairs>(prod + u * ps, lev, ls, s[j], h[j], P, rows + u * rs, stride, n[j], 0,
                                 Pairs ? pairs + u * qs : nullptr, PP);
  }
}

// Each body runs over the points in runs of eight vectors of W doubles, then
// of four, two and single vectors, then single doubles: a short row (16 points,
// two or four vectors) goes through its list once, its vectors' chains side by
// side (the products in a loop of their own).
template <int W, bool Pairs>
VT_ALWAYS_INLINE void mul_levels_pats(double* prod, std::size_t ps, double* lev, std::size_t ls, const int* s,
                                      const int* h, const double* P, const RowNo* rows, std::size_t rs,
                                      const int* n, int m, std::size_t stride, int Q, const RowNo* pairs,
                                      std::size_t qs, const double* PP) {
  // A row of 16 points: four vectors of AVX2, two of AVX-512.
  if (Q == 4 * W)
    return mul_levels_one_run<W, 4, Pairs>(prod, ps, lev, ls, s, h, P, rows, rs, n, m, stride, pairs, qs, PP);
  if (Q == 2 * W)
    return mul_levels_one_run<W, 2, Pairs>(prod, ps, lev, ls, s, h, P, rows, rs, n, m, stride, pairs, qs, PP);
  for (int j = 0; j < m; ++j) {
    double* pj = prod + static_cast<std::size_t>(j) * ps;
    const RowNo* rj = rows + static_cast<std::size_t>(j) * rs;
    const RowNo* qj = Pairs ? pairs + static_cast<std::size_t>(j) * qs : nullptr;
    const int sj = s[j], hj = h[j], nj = n[j];
    int k0 = 0;
    for (; k0 + 8 * W <= Q; k0 += 8 * W)
      mul_levels_run<W, 8, Pairs>(pj, lev, ls, sj, hj, P, rj, stride, nj, k0, qj, PP);
    for (; k0 + 4 * W <= Q; k0 += 4 * W)
      mul_levels_run<W, 4, Pairs>(pj, lev, ls, sj, hj, P, rj, stride, nj, k0, qj, PP);
    for (; k0 + 2 * W <= Q; k0 += 2 * W)
      mul_levels_run<W, 2, Pairs>(pj, lev, ls, sj, hj, P, rj, stride, nj, k0, qj, PP);
    for (; k0 + W <= Q; k0 += W) mul_levels_run<W, 1, Pairs>(pj, lev, ls, sj, hj, P, rj, stride, nj, k0, qj, PP);
    for (; k0 < Q; ++k0) mul_levels_run<1, 1, Pairs>(pj, lev, ls, sj, hj, P, rj, stride, nj, k0, qj, PP);
  }
}

template <int W>
VT_ALWAYS_INLINE void mul_levels_body(double* prod, std::size_t ps, double* lev, std::size_t ls, const int* s,
                                      const int* h, const double* P, const RowNo* rows, std::size_t rs,
                                      const int* n, int m, std::size_t stride, int Q, const RowNo* pairs,
                                      std::size_t qs, const double* PP) {
  if (pairs && PP) mul_levels_pats<W, true>(prod, ps, lev, ls, s, h, P, rows, rs, n, m, stride, Q, pairs, qs, PP);
  else mul_levels_pats<W, false>(prod, ps, lev, ls, s, h, P, rows, rs, n, m, stride, Q, nullptr, 0, nullptr);
}

template <int W>
VT_ALWAYS_INLINE void add_lists_body(double* R, std::size_t stride, int nr, const int* first, const RunSlot* idx,
                                     const double* v, std::size_t vs, int Q, bool fresh) {
  int r = 0;
  // Rows of at most four vectors two at a time (a row of 16 points): a row's
  // sums are chains as long as its list, so two of them run side by side. An
  // empty row is stored back as it was (or as 0 when fresh), as below.
  if (Q <= 4 * W)
    for (; r + 2 <= nr; r += 2) {
      const int a0 = first[r], a1 = first[r + 1], b1 = first[r + 2];
      double* out0 = R + static_cast<std::size_t>(r) * stride;
      double* out1 = out0 + stride;
      int k0 = 0;
      for (; k0 + 4 * W <= Q; k0 += 4 * W) add_list_pair<W, 4>(out0, out1, idx, a0, a1, a1, b1, v, vs, k0, fresh);
      for (; k0 + 2 * W <= Q; k0 += 2 * W) add_list_pair<W, 2>(out0, out1, idx, a0, a1, a1, b1, v, vs, k0, fresh);
      for (; k0 + W <= Q; k0 += W) add_list_pair<W, 1>(out0, out1, idx, a0, a1, a1, b1, v, vs, k0, fresh);
      for (; k0 < Q; ++k0) add_list_pair<1, 1>(out0, out1, idx, a0, a1, a1, b1, v, vs, k0, fresh);
    }
  for (; r < nr; ++r) {
    const int t0 = first[r], t1 = first[r + 1];
    double* out = R + static_cast<std::size_t>(r) * stride;
    if (t0 == t1) {
      if (fresh)
        for (int k = 0; k < Q; ++k) out[k] = 0.0;
      continue;
    }
    int k0 = 0;
    for (; k0 + 8 * W <= Q; k0 += 8 * W) add_list_run<W, 8>(out, idx, t0, t1, v, vs, k0, fresh);
    for (; k0 + 4 * W <= Q; k0 += 4 * W) add_list_run<W, 4>(out, idx, t0, t1, v, vs, k0, fresh);
    for (; k0 + 2 * W <= Q; k0 += 2 * W) add_list_run<W, 2>(out, idx, t0, t1, v, vs, k0, fresh);
    for (; k0 + W <= Q; k0 += W) add_list_run<W, 1>(out, idx, t0, t1, v, vs, k0, fresh);
    for (; k0 < Q; ++k0) add_list_run<1, 1>(out, idx, t0, t1, v, vs, k0, fresh);
  }
}

// Eight sums at once: eight independent chains, each in the order of its row.
VT_ALWAYS_INLINE void sum_rows_plain(double* out, const double* v, std::size_t vs, int m, const double* w, int Q) {
  int i = 0;
  for (; i + 8 <= m; i += 8) {
    const double* r = v + static_cast<std::size_t>(i) * vs;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    if (w) {
      for (int k = 0; k < Q; ++k) {
        const double c = w[k];
        s0 += c * r[k];
        s1 += c * r[vs + k];
        s2 += c * r[2 * vs + k];
        s3 += c * r[3 * vs + k];
        s4 += c * r[4 * vs + k];
        s5 += c * r[5 * vs + k];
        s6 += c * r[6 * vs + k];
        s7 += c * r[7 * vs + k];
      }
    } else {
      for (int k = 0; k < Q; ++k) {
        s0 += r[k];
        s1 += r[vs + k];
        s2 += r[2 * vs + k];
        s3 += r[3 * vs + k];
        s4 += r[4 * vs + k];
        s5 += r[5 * vs + k];
        s6 += r[6 * vs + k];
        s7 += r[7 * vs + k];
      }
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
    out[i + 4] = s4;
    out[i + 5] = s5;
    out[i + 6] = s6;
    out[i + 7] = s7;
  }
  for (; i < m; ++i) {
    const double* r = v + static_cast<std::size_t>(i) * vs;
    double s = 0.0;
    if (w)
      for (int k = 0; k < Q; ++k) s += w[k] * r[k];
    else
      for (int k = 0; k < Q; ++k) s += r[k];
    out[i] = s;
  }
}

// The W x W block of rows r[0..W-1] at points k0 .. k0+W-1 turned: c[k] holds
// point k0 + k of every row (lane t: row t). Only moves values.
template <int W>
VT_ALWAYS_INLINE void turn(Vec<W>* c, const double* const* r, int k0) {
  Vec<W> a[W];
  VT_EACH_VECTOR
  for (int t = 0; t < W; ++t) vload<W>(a[t], r[t] + k0);
  if constexpr (W == 2) {
    c[0] = __builtin_shufflevector(a[0], a[1], 0, 2);
    c[1] = __builtin_shufflevector(a[0], a[1], 1, 3);
  } else if constexpr (W == 4) {
    const Vec<4> t0 = __builtin_shufflevector(a[0], a[1], 0, 4, 2, 6);
    const Vec<4> t1 = __builtin_shufflevector(a[0], a[1], 1, 5, 3, 7);
    const Vec<4> t2 = __builtin_shufflevector(a[2], a[3], 0, 4, 2, 6);
    const Vec<4> t3 = __builtin_shufflevector(a[2], a[3], 1, 5, 3, 7);
    c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    static_assert(W == 8);
    Vec<8> t[8], u[8];
    VT_EACH_VECTOR
    for (int p = 0; p < 4; ++p) {
      t[2 * p] = __builtin_shufflevector(a[2 * p], a[2 * p + 1], 0, 8, 2, 10, 4, 12, 6, 14);
      t[2 * p + 1] = __builtin_shufflevector(a[2 * p], a[2 * p + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    // u[4h + e]: rows 4h..4h+3 at points e, e + 4 (e < 4).
    VT_EACH_VECTOR
    for (int h = 0; h < 2; ++h) {
      const Vec<8> &x0 = t[4 * h], &x1 = t[4 * h + 1], &y0 = t[4 * h + 2], &y1 = t[4 * h + 3];
      u[4 * h] = __builtin_shufflevector(x0, y0, 0, 1, 8, 9, 4, 5, 12, 13);
      u[4 * h + 1] = __builtin_shufflevector(x1, y1, 0, 1, 8, 9, 4, 5, 12, 13);
      u[4 * h + 2] = __builtin_shufflevector(x0, y0, 2, 3, 10, 11, 6, 7, 14, 15);
      u[4 * h + 3] = __builtin_shufflevector(x1, y1, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    VT_EACH_VECTOR
    for (int e = 0; e < 4; ++e) {
      c[e] = __builtin_shufflevector(u[e], u[4 + e], 0, 1, 2, 3, 8, 9, 10, 11);
      c[e + 4] = __builtin_shufflevector(u[e], u[4 + e], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  }
}

// B blocks of W sums at once (rows i .. i + B*W - 1), one a lane: each block's
// W rows turned W points at a time, so that each lane's chain takes its row's
// points in order (the plain loop's sums); the B blocks' chains run side by
// side. A last group of points reaching past Q is turned whole where the rows
// are readable that far (turn_last), its points past Q not added; otherwise the
// lanes finish one by one.
template <int W, int B>
VT_ALWAYS_INLINE void sum_blocks(double* out, const double* v, std::size_t vs, int i, const double* w, int Q,
                                 bool turn_last) {
  const int whole = Q / W * W;
  const double* r[B][W];
  for (int b = 0; b < B; ++b)
    for (int t = 0; t < W; ++t) r[b][t] = v + static_cast<std::size_t>(i + b * W + t) * vs;
  Vec<W> s[B];
  Vec<W> c[B][W];
  for (int b = 0; b < B; ++b) s[b] = Vec<W>{};
  int k0 = 0;
  for (; k0 < whole; k0 += W) {
    for (int b = 0; b < B; ++b) turn<W>(c[b], r[b], k0);
    VT_EACH_VECTOR
    for (int k = 0; k < W; ++k)
      for (int b = 0; b < B; ++b) s[b] += w ? w[k0 + k] * c[b][k] : c[b][k];
  }
  if (turn_last) {
    for (int b = 0; b < B; ++b) turn<W>(c[b], r[b], k0);
    VT_EACH_VECTOR
    for (int k = 0; k < W; ++k)
      if (k < Q - k0)
        for (int b = 0; b < B; ++b) s[b] += w ? w[k0 + k] * c[b][k] : c[b][k];
  }
  for (int b = 0; b < B; ++b) vstore<W>(out + i + b * W, s[b]);
  if (turn_last) return;
  for (int b = 0; b < B; ++b)
    for (int t = 0; t < W; ++t) {
      double e = out[i + b * W + t];
      if (w)
        for (int k = k0; k < Q; ++k) e += w[k] * r[b][t][k];
      else
        for (int k = k0; k < Q; ++k) e += r[b][t][k];
      out[i + b * W + t] = e;
    }
}

// Two blocks of W rows at a time, then one, then the rows past the last whole
// W the plain way.
template <int W>
VT_ALWAYS_INLINE void sum_rows_body(double* out, const double* v, std::size_t vs, int m, const double* w, int Q,
                                    int Qr) {
  int i = 0;
  if constexpr (W > 1) {
    const bool turn_last = Q % W != 0 && Q / W * W + W <= Qr;
    for (; i + 2 * W <= m; i += 2 * W) sum_blocks<W, 2>(out, v, vs, i, w, Q, turn_last);
    for (; i + W <= m; i += W) sum_blocks<W, 1>(out, v, vs, i, w, Q, turn_last);
  }
  sum_rows_plain(out + i, v + static_cast<std::size_t>(i) * vs, vs, m - i, w, Q);
}

// Points k0 .. k0 + NV*W - 1 of scale_rows. With Sum, the scaled rows are added
// into the point sums, which stay in registers across the rows.
template <int W, int NV, bool Sum>
VT_ALWAYS_INLINE void scale_run(double* __restrict v, std::size_t vs, int m, const double* s,
                                double* __restrict sum, int k0) {
  Vec<W> acc[NV];
  if (Sum) {
    VT_EACH_VECTOR
    for (int u = 0; u < NV; ++u) vload<W>(acc[u], sum + k0 + u * W);
  }
  for (int i = 0; i < m; ++i) {
    double* r = v + static_cast<std::size_t>(i) * vs + k0;
    const double c = s[i];
    if (c == 0.0) {
      VT_EACH_VECTOR
      for (int u = 0; u < NV; ++u) vstore<W>(r + u * W, Vec<W>{});
      continue;
    }
    VT_EACH_VECTOR
    for (int u = 0; u < NV; ++u) {
      Vec<W> x;
      vload<W>(x, r + u * W);
      x *= c;
      vstore<W>(r + u * W, x);
      if (Sum) acc[u] += x;
    }
  }
  if (Sum) {
    VT_EACH_VECTOR
    for (int u = 0; u < NV; ++u) vstore<W>(sum + k0 + u * W, acc[u]);
  }
}

template <int W, bool Sum>
VT_ALWAYS_INLINE void scale_runs(double* v, std::size_t vs, int m, const double* s, int Q, double* sum) {
  int k0 = 0;
  for (; k0 + 8 * W <= Q; k0 += 8 * W) scale_run<W, 8, Sum>(v, vs, m, s, sum, k0);
  for (; k0 + 4 * W <= Q; k0 += 4 * W) scale_run<W, 4, Sum>(v, vs, m, s, sum, k0);
  for (; k0 + 2 * W <= Q; k0 += 2 * W) scale_run<W, 2, Sum>(v, vs, m, s, sum, k0);
  for (; k0 + W <= Q; k0 += W) scale_run<W, 1, Sum>(v, vs, m, s, sum, k0);
  for (; k0 < Q; ++k0) scale_run<1, 1, Sum>(v, vs, m, s, sum, k0);
}

template <int W>
VT_ALWAYS_INLINE void scale_rows_body(double* v, std::size_t vs, int m, const double* s, int Q, double* sum) {
  if (sum) scale_runs<W, true>(v, vs, m, s, Q, sum);
  else scale_runs<W, false>(v, vs, m, s, Q, nullptr);
}

// One row's dot product with w as dot_rows forms it: four partial sums (the
// points 4j + l in sum l), then (s0 + s1) + (s2 + s3), then the last points.
// Up to three rows at a time, each row's sums its own (the same bits as one
// row alone).
template <int R>
VT_ALWAYS_INLINE void dot_group(double* out, const double* v, std::size_t vs, const double* w, int Q) {
  using V4 = VecOf<4>::type;
  V4 acc[R];
  for (int r = 0; r < R; ++r) acc[r] = V4{0.0, 0.0, 0.0, 0.0};
  int k = 0;
  for (; k + 4 <= Q; k += 4) {
    V4 a;
    std::memcpy(&a, w + k, sizeof a);
    for (int r = 0; r < R; ++r) {
      V4 b;
      std::memcpy(&b, v + static_cast<std::size_t>(r) * vs + k, sizeof b);
      acc[r] += a * b;
    }
  }
  for (int r = 0; r < R; ++r) {
    const double* row = v + static_cast<std::size_t>(r) * vs;
    double d = (acc[r][0] + acc[r][1]) + (acc[r][2] + acc[r][3]);
    for (int j = k; j < Q; ++j) d += w[j] * row[j];
    out[r] = d;
  }
}

VT_ALWAYS_INLINE void dot_rows_body(double* out, const double* v, std::size_t vs, int m, const double* w, int Q) {
  int i = 0;
  for (; i + 3 <= m; i += 3) dot_group<3>(out + i, v + static_cast<std::size_t>(i) * vs, vs, w, Q);
  if (m - i == 2) dot_group<2>(out + i, v + static_cast<std::size_t>(i) * vs, vs, w, Q);
  if (m - i == 1) dot_group<1>(out + i, v + static_cast<std::size_t>(i) * vs, vs, w, Q);
}

// Row c of B from column c on, its entries held in NV vectors of W across the
// block's patterns that weigh it (ts, as: their rows in S and factors).
template <int W, int NV>
VT_ALWAYS_INLINE void add_outer_run(double* __restrict row, const double* __restrict S, std::size_t n,
                                    const int* ts, const double* as, int nt, int r) {
  Vec<W> acc[NV];
  VT_EACH_VECTOR
  for (int v = 0; v < NV; ++v) vload<W>(acc[v], row + r + v * W);
  for (int e = 0; e < nt; ++e) {
    const double* x = S + static_cast<std::size_t>(ts[e]) * n + r;
    const Vec<W> a = as[e] - Vec<W>{};
    VT_EACH_VECTOR
    for (int v = 0; v < NV; ++v) {
      Vec<W> b;
      vload<W>(b, x + v * W);
      acc[v] += a * b;
    }
  }
  VT_EACH_VECTOR
  for (int v = 0; v < NV; ++v) vstore<W>(row + r + v * W, acc[v]);
}

template <int W>
VT_ALWAYS_INLINE void add_outer_body(double* B, int n, const double* S, const double* A, int T) {
  const std::size_t un = static_cast<std::size_t>(n);
  int ts[OUTER_BLOCK];
  double as[OUTER_BLOCK];
  for (int c = 0; c < n; ++c) {
    int nt = 0;
    for (int t = 0; t < T; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * un + static_cast<std::size_t>(c);
      if (S[at] == 0.0) continue;
      ts[nt] = t;
      as[nt] = A[at];
      ++nt;
    }
    if (nt == 0) continue;
    double* row = B + static_cast<std::size_t>(c) * un;
    // From the vector boundary at or before c: whole vectors to the row's end
    // where n is a multiple of W (the entries before c take sums nobody reads).
    int r = c - c % W;
    for (; r + 4 * W <= n; r += 4 * W) add_outer_run<W, 4>(row, S, un, ts, as, nt, r);
    for (; r + W <= n; r += W) add_outer_run<W, 1>(row, S, un, ts, as, nt, r);
    for (; r < n; ++r) {
      double y = row[r];
      for (int e = 0; e < nt; ++e) y += as[e] * S[static_cast<std::size_t>(ts[e]) * un + static_cast<std::size_t>(r)];
      row[r] = y;
    }
  }
}

// One set of wrappers per instruction set. The sets name no fused multiply-add,
// so no product is fused with a sum.
#define VT_NODE_KERNELS(SUFFIX, ATTR, WIDTH)                                                              \
  ATTR void mul_rows_##SUFFIX(double* prod, const double* const* ptr, int n, int Q) {                 \
    mul_rows_body(prod, ptr, n, Q);                                          \
  }                                                                                                   \
  ATTR void mul_levels_##SUFFIX(double* prod, std::size_t ps, double* lev, std::size_t ls, const int* s,      \
                                const int* h, const double* P, const RowNo* rows, std::size_t rs, const int* n, \
                                int m, std::size_t stride, int Q, const RowNo* pairs, std::size_t qs,        \
                                const double* PP) {                                                           \
    mul_levels_body<WIDTH>(prod, ps, lev, ls, s, h, P, rows, rs, n, m, stride, Q, pairs, qs, PP);             \
  }                                                                                                           \
  ATTR void sum_rows_##SUFFIX(double* out, const double* v, std::size_t vs, int m, const double* w, int Q,   \
                              int Qr) {                                                                       \
    sum_rows_body<WIDTH>(out, v, vs, m, w, Q, Qr);                                                            \
  }                                                                                                           \
  ATTR void scale_rows_##SUFFIX(double* v, std::size_t vs, int m, const double* s, int Q, double* sum) {  \
    scale_rows_body<WIDTH>(v, vs, m, s, Q, sum);                                                              \
  }                                                                                                           \
  ATTR void add_lists_##SUFFIX(double* R, std::size_t stride, int nr, const int* first, const RunSlot* idx,    \
                               const double* v, std::size_t vs, int Q, bool fresh) {                          \
    add_lists_body<WIDTH>(R, stride, nr, first, idx, v, vs, Q, fresh);                                        \
  }                                                                                                           \
  ATTR void dot_rows_##SUFFIX(double* out, const double* v, std::size_t vs, int m, const double* w, int Q) {  \
    dot_rows_body(out, v, vs, m, w, Q);                                                                       \
  }                                                                                                           \
  ATTR void add_outer_##SUFFIX(double* B, int n, const double* S, const double* A, int T) {                  \
    add_outer_body<WIDTH>(B, n, S, A, T);                                                                     \
  }                                                                                                           \
  constexpr NodeKernels kernels_##SUFFIX{mul_rows_##SUFFIX,   mul_levels_##SUFFIX, sum_rows_##SUFFIX,           \
                                         scale_rows_##SUFFIX, add_lists_##SUFFIX,  dot_rows_##SUFFIX,           \
                                         add_outer_##SUFFIX};

VT_NODE_KERNELS(baseline, , 2)
VT_NODE_KERNELS(avx2, __attribute__((target("avx2"))), 4)
VT_NODE_KERNELS(avx512, __attribute__((target("avx512f,prefer-vector-width=512"))), 8)

#undef VT_NODE_KERNELS
#undef VT_ALWAYS_INLINE
#undef VT_EACH_VECTOR

const NodeKernels* table(NodeIsa isa) {
  switch (isa) {
    case NodeIsa::avx512: return &kernels_avx512;
    case NodeIsa::avx2: return &kernels_avx2;
    case NodeIsa::baseline: break;
  }
  return &kernels_baseline;
}

// The widest supported set, or the one VELTRUM_ISA names when supported.
NodeIsa first_choice() {
  NodeIsa isa = NodeIsa::baseline;
  if (node_isa_supported(NodeIsa::avx512)) isa = NodeIsa::avx512;
  else if (node_isa_supported(NodeIsa::avx2)) isa = NodeIsa::avx2;
  if (const char* env = std::getenv("VELTRUM_ISA")) {
    for (NodeIsa named : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512})
      if (std::strcmp(env, node_isa_name(named)) == 0 && node_isa_supported(named)) isa = named;
  }
  return isa;
}

struct Current {
  std::atomic<NodeIsa> isa;
  std::atomic<const NodeKernels*> k;
  Current() : isa(first_choice()), k(table(isa.load())) {}
};

Current& current() {
  static Current c;
  return c;
}

}  // namespace

bool node_isa_supported(NodeIsa isa) {
  // The C library's record of the processor (made at every start anyway), not a
  // second round of CPUID queries before main: each one costs microseconds in a
  // virtual machine.
  switch (isa) {
    case NodeIsa::avx512: return CPU_FEATURE_ACTIVE(AVX512F);
    case NodeIsa::avx2: return CPU_FEATURE_ACTIVE(AVX2);
    case NodeIsa::baseline: return true;
  }
  return false;
}

const NodeKernels& node_kernels() { return *current().k.load(std::memory_order_relaxed); }

NodeIsa node_isa() { return current().isa.load(std::memory_order_relaxed); }

bool set_node_isa(NodeIsa isa) {
  if (!node_isa_supported(isa)) return false;
  current().isa.store(isa);
  current().k.store(table(isa));
  return true;
}

const char* node_isa_name(NodeIsa isa) {
  switch (isa) {
    case NodeIsa::avx512: return "avx512";
    case NodeIsa::avx2: return "avx2";
    case NodeIsa::baseline: break;
  }
  return "baseline";
}

}  // namespace vt
