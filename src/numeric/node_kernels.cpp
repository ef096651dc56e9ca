// Node loops compiled once per instruction set and chosen at run time by the
// processor's feature bits (explicit dispatch through a table of pointers).
#include "numeric/node_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vt {
namespace {

// The bodies, inlined into one wrapper per instruction set, which the compiler
// then vectorises for that set.
#define VT_ALWAYS_INLINE inline __attribute__((always_inline))

// Row i of the n rows: by pointer, or by offset into one array.
template <class T>
struct ByPointer {
  T* const* ptr;
  T* operator()(int i) const { return ptr[i]; }
};
template <class T>
struct ByOffset {
  T* base;
  const std::size_t* o;
  T* operator()(int i) const { return base + o[i]; }
};

template <class Rows>
VT_ALWAYS_INLINE void mul_rows_body(double* __restrict prod, Rows row, int n, int Q) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double *a = row(i), *b = row(i + 1), *c = row(i + 2), *d = row(i + 3);
    for (int k = 0; k < Q; ++k) prod[k] *= (a[k] * b[k]) * (c[k] * d[k]);
  }
  for (; i < n; ++i) {
    const double* a = row(i);
    for (int k = 0; k < Q; ++k) prod[k] *= a[k];
  }
}

template <class Rows>
VT_ALWAYS_INLINE void add_rows_body(const double* __restrict v, Rows row, int n, int Q) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    double *__restrict a = row(i), *__restrict b = row(i + 1), *__restrict c = row(i + 2),
                       *__restrict d = row(i + 3);
    for (int k = 0; k < Q; ++k) {
      const double t = v[k];
      a[k] += t;
      b[k] += t;
      c[k] += t;
      d[k] += t;
    }
  }
  for (; i < n; ++i) {
    double* __restrict a = row(i);
    for (int k = 0; k < Q; ++k) a[k] += v[k];
  }
}

// One set of wrappers per instruction set. The sets name no fused multiply-add,
// so no product is fused with a sum.
#define VT_NODE_KERNELS(SUFFIX, ATTR)                                                                \
  ATTR void mul_rows_##SUFFIX(double* prod, const double* const* ptr, int n, int Q) {                 \
    mul_rows_body(prod, ByPointer<const double>{ptr}, n, Q);                                          \
  }                                                                                                   \
  ATTR void add_rows_##SUFFIX(const double* v, double* const* acc, int n, int Q) {                    \
    add_rows_body(v, ByPointer<double>{acc}, n, Q);                                                   \
  }                                                                                                   \
  ATTR void mul_rows_at_##SUFFIX(double* prod, const double* P, const std::size_t* o, int n, int Q) { \
    mul_rows_body(prod, ByOffset<const double>{P, o}, n, Q);                                          \
  }                                                                                                   \
  ATTR void add_rows_at_##SUFFIX(const double* v, double* r, const std::size_t* o, int n, int Q) {    \
    add_rows_body(v, ByOffset<double>{r, o}, n, Q);                                                   \
  }                                                                                                   \
  constexpr NodeKernels kernels_##SUFFIX{mul_rows_##SUFFIX, add_rows_##SUFFIX, mul_rows_at_##SUFFIX,  \
                                         add_rows_at_##SUFFIX};

VT_NODE_KERNELS(baseline, )
VT_NODE_KERNELS(avx2, __attribute__((target("avx2"))))
VT_NODE_KERNELS(avx512, __attribute__((target("avx512f,prefer-vector-width=512"))))

#undef VT_NODE_KERNELS
#undef VT_ALWAYS_INLINE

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
  __builtin_cpu_init();
  switch (isa) {
    case NodeIsa::avx512: return __builtin_cpu_supports("avx512f");
    case NodeIsa::avx2: return __builtin_cpu_supports("avx2");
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
