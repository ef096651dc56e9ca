#include "data/sort.h"

namespace vt {
namespace {

// Segments still to be sorted. The longer part of each split is the one kept
// here, so the depth never exceeds log2(n); 32 entries cover any int32 length.
constexpr int STACK = 32;

// The shared quicksort: Less(x, y) compares two entries, Get/Set reach the array.
// `v` is the 1-based array being permuted (the values themselves for `sort`,
// the index permutation for `sortiv`); `key(x)` gives the value an entry sorts by.
template <class Key>
void quicksort(int32_t n, int32_t* v0, Key key) {
  if (n <= 1) return;
  auto V = [v0](int32_t k) -> int32_t& { return v0[k - 1]; };
  int32_t il[STACK + 1], iu[STACK + 1];
  int32_t m = 1, i = 1, j = n;
  int32_t k, l, ij, t, tt;

  bool from_stack = false;  // true: go to the size test, a segment was just taken
  for (;;) {
    if (!from_stack && i >= j) goto pop;
    from_stack = false;
    for (;;) {
      // Partition v(i..j) once more while the segment is long, or starts at 1.
      if (j - i < 11 && i != 1) break;
      if (i >= j) goto pop;
      k = i;
      ij = (i + j) / 2;
      t = V(ij);
      if (key(V(i)) > key(t)) {
        V(ij) = V(i);
        V(i) = t;
        t = V(ij);
      }
      l = j;
      if (key(V(j)) < key(t)) {
        V(ij) = V(j);
        V(j) = t;
        t = V(ij);
        if (key(V(i)) > key(t)) {
          V(ij) = V(i);
          V(i) = t;
          t = V(ij);
        }
      }
      for (;;) {
        do --l; while (key(V(l)) > key(t));
        tt = V(l);
        do ++k; while (key(V(k)) < key(t));
        if (k > l) break;
        V(l) = V(k);
        V(k) = tt;
      }
      if (l - i > j - k) {
        il[m] = i;
        iu[m] = l;
        i = k;
      } else {
        il[m] = k;
        iu[m] = j;
        j = l;
      }
      ++m;
    }
    // Straight insertion of v(i..j); v(i-1) is no larger than any entry of the
    // segment and stops every backward search.
    for (int32_t q = i + 1; q <= j; ++q) {
      t = V(q);
      if (!(key(V(q - 1)) > key(t))) continue;
      int32_t r = q - 1;
      do {
        V(r + 1) = V(r);
        --r;
      } while (key(t) < key(V(r)));
      V(r + 1) = t;
    }
  pop:
    --m;
    if (m == 0) return;
    i = il[m];
    j = iu[m];
    from_stack = true;
  }
}

}  // namespace

void sort(int32_t n, int32_t* a) {
  quicksort(n, a, [](int32_t x) { return x; });
}

void sortiv(const int32_t* a, int32_t n, int32_t* p) {
  for (int32_t k = 1; k <= n; ++k) p[k - 1] = k;
  quicksort(n, p, [a](int32_t x) { return a[x - 1]; });
}

}  // namespace vt
