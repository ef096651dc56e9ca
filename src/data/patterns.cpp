// The pattern file and the compression of the cases into response patterns.
// The cases are sorted by their packed keys: by a least-significant-digit radix
// sort (stable counting passes over 11-bit digits, Knuth, TAOCP vol. 3, 5.2.5)
// when the keys are short, else by a parallel merge sort whose merges are cut
// into independent pieces by the merge path (Odeh, Green, Mwassi, Shmueli and
// Birk, "Merge Path - Parallel Merging Made Simple", IPDPS workshops 2012).
#include "data/patterns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "core/io.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "data/getcat.h"

namespace vt {

// ------------------------------------------------------------ the file

namespace {

// The pattern records that a compression left unwritten (see keep_unwritten):
// they are appended where the file stands when it is next read, rewound or
// written, so that a run whose later stages take the patterns from memory and
// never read the file does not write them at all.
std::function<void()> g_unwritten;

void write_unwritten() {
  if (!g_unwritten) return;
  const std::function<void()> w = std::move(g_unwritten);
  g_unwritten = nullptr;
  w();
}

}  // namespace

int ptfile_start() {
  // A fresh scratch file each time (the previous one is deleted as the unit
  // closes), so that no record of an earlier, longer write survives its end.
  g_unwritten = nullptr;
  return uopen(PATTERN_UNIT, "", OpenStatus::Scratch, Access::Unformatted);
}

void ptfile_open_stop() {
  const std::string why = uscratch_open_failure();
  lst("(///2X,'SCRATCH FILE OPEN ERROR')");
  lst("(2X,A)", why);
  vt_stop_because(why, "SCRATCH FILE OPEN ERROR: " + why);
}

void ptfile_rewind() {
  write_unwritten();
  urewind(PATTERN_UNIT);
}

void ptfile_write(std::span<const int32_t> rec) {
  write_unwritten();
  uwrite_rec(PATTERN_UNIT, rec);
}
void ptfile_write(std::span<const double> rec) {
  write_unwritten();
  uwrite_rec(PATTERN_UNIT, rec);
}

namespace {

template <class T>
long long read_values(std::span<T> v) {
  write_unwritten();
  const long long len = uread_rec(PATTERN_UNIT, v.data(), v.size_bytes());
  return len < 0 ? len : len / static_cast<long long>(sizeof(T));
}

}  // namespace

long long ptfile_read(std::span<int32_t> v) { return read_values(v); }
long long ptfile_read(std::span<double> v) { return read_values(v); }

namespace {

// Patterns of one block of the pattern-file loops, and of one piece of the file
// read at once.
constexpr int PATTERN_ROWS = 1024;
constexpr int PIECE_ROWS = 8192;

// Bytes of a pattern record of w integers in the file: its length before and after.
std::size_t record_bytes(std::size_t w) { return w * sizeof(int32_t) + 2 * sizeof(uint64_t); }

}  // namespace

int ptfile_read_all(int32_t IVB, int32_t P, int32_t m, std::vector<int32_t>& cats,
                    std::vector<int32_t>& pat, std::vector<double>& dy) {
  IVB = std::max(IVB, 0);
  P = std::max(P, 0);
  m = std::max(m, 0);
  ptfile_rewind();
  cats.assign(static_cast<std::size_t>(IVB), 0);
  const long long head = uread_rec(PATTERN_UNIT, std::span<int32_t>(cats));
  if ((head < 0 ? head : head / static_cast<long long>(sizeof(int32_t))) < IVB) return 1;
  const std::size_t w = static_cast<std::size_t>(IVB) + 1, stride = record_bytes(w);
  const uint64_t len = w * sizeof(int32_t);
  pat.resize(w * static_cast<std::size_t>(P));
  auto put = [&](int32_t p, const char* data) {
    for (std::size_t c = 0; c < w; ++c)
      std::memcpy(&pat[c * static_cast<std::size_t>(P) + static_cast<std::size_t>(p)], data + c * sizeof(int32_t),
                  sizeof(int32_t));
  };
  // The pattern records a piece at a time: read whole, their framing checked,
  // then entered on the threads. From a record that is not framed as written
  // (a damaged file) the records are read one by one, as they always could be.
  long long at = static_cast<long long>(sizeof(uint64_t) * 2) + head;
  std::vector<char> piece;
  int32_t p = 0;
  while (p < P) {
    const int32_t n = std::min(PIECE_ROWS, P - p);
    piece.resize(stride * static_cast<std::size_t>(n));
    const std::size_t got = uread_bytes(PATTERN_UNIT, piece.data(), piece.size());
    int32_t good = 0;
    for (; good < n && stride * static_cast<std::size_t>(good + 1) <= got; ++good) {
      const char* r = piece.data() + stride * static_cast<std::size_t>(good);
      uint64_t h = 0, t = 0;
      std::memcpy(&h, r, sizeof h);
      std::memcpy(&t, r + sizeof h + len, sizeof t);
      if (h != len || t != len) break;
    }
    run_blocks(block_count(good, PATTERN_ROWS), [&](int b, int) {
      for (int32_t k = b * PATTERN_ROWS; k < std::min(good, (b + 1) * PATTERN_ROWS); ++k)
        put(p + k, piece.data() + stride * static_cast<std::size_t>(k) + sizeof(uint64_t));
    });
    p += good;
    at += static_cast<long long>(stride) * good;
    if (good == n) continue;
    useek(PATTERN_UNIT, at);
    std::vector<int32_t> row(w);
    for (; p < P; ++p) {
      if (ptfile_read(std::span<int32_t>(row)) < IVB + 1) return p + 2;
      put(p, reinterpret_cast<const char*>(row.data()));
    }
    at = -1;  // the file stands after the last record read
  }
  // The file stands after the records read, as record-by-record reading leaves it.
  if (P > 0 && at >= 0) useek(PATTERN_UNIT, at);
  dy.assign(static_cast<std::size_t>(m) * P, 0.0);
  if (m > 0) {
    std::vector<double> vals(static_cast<std::size_t>(m));
    for (int32_t q = 1; q <= P; ++q) {
      if (ptfile_read(std::span<double>(vals)) < m) return P + q + 1;
      for (int32_t c = 1; c <= m; ++c)
        dy[static_cast<std::size_t>(c - 1) * P + static_cast<std::size_t>(q - 1)] = vals[c - 1];
    }
  }
  return 0;
}

// ------------------------------------------------------------ patterns

namespace {

std::vector<int32_t> g_kept_freq;  // the case frequencies of the first replication

// The pattern records one after another, framed as the file frames them: the
// record's length in bytes, its w integers (the responses, then the
// frequency), the length again. So the records reach the file in one write.
struct Recs {
  std::size_t w = 1;
  explicit Recs(int32_t ivb) : w(static_cast<std::size_t>(std::max(ivb, 0)) + 1) {}
  std::size_t size() const { return n_; }
  int32_t* at(std::size_t p) { return v_.get() + p * stride() + LEN; }
  const int32_t* at(std::size_t p) const { return v_.get() + p * stride() + LEN; }
  // Frames record p and returns its values, left for the caller to write.
  int32_t* open(std::size_t p) {
    const uint64_t len = w * sizeof(int32_t);
    int32_t* r = at(p);
    std::memcpy(r - LEN, &len, sizeof len);
    std::memcpy(r + w, &len, sizeof len);
    return r;
  }
  // Room for k more records, left unwritten and unframed (the caller opens
  // every one and writes its values).
  void grow(std::size_t k) {
    if (n_ + k > cap_) {
      const std::size_t cap = std::max(n_ + k, 2 * cap_);
      std::shared_ptr<int32_t[]> v(new int32_t[cap * stride()]);
      if (n_ > 0) std::memcpy(v.get(), v_.get(), n_ * stride() * sizeof(int32_t));
      v_ = std::move(v);
      cap_ = cap;
    }
    n_ += k;
  }
  // The framed records as the file holds them, and a holder of their storage.
  const char* bytes() const { return reinterpret_cast<const char*>(v_.get()); }
  std::shared_ptr<const void> storage() const { return v_; }
  std::size_t byte_count() const { return n_ * stride() * sizeof(int32_t); }

 private:
  static constexpr std::size_t LEN = sizeof(uint64_t) / sizeof(int32_t);  // integers of a length
  std::size_t stride() const { return w + 2 * LEN; }
  std::shared_ptr<int32_t[]> v_;
  std::size_t n_ = 0, cap_ = 0;
};

// Pattern key: one character per item, a blank for a missing response (so it
// sorts first), else the character of code value + 48 ("0".."9", then ":" ...).
// A value no key character can hold is missing.
char key_char(int32_t v) {
  // One unsigned comparison: negative values wrap past the top, and the
  // missing code lies above it.
  static_assert(MISSING_RESPONSE > 255 - 48);
  return static_cast<uint32_t>(v) <= 255 - 48 ? static_cast<char>(v + 48) : ' ';
}
int32_t key_value(char c) {
  const int u = static_cast<unsigned char>(c);
  return u < 48 ? MISSING_RESPONSE : u - 48;
}

void key_lines(const char* text, const std::vector<int32_t>& first, const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= 10 && k + 10 < n) continue;
    lst("(A,I6,1X,A)", text, first[k], keys[k].substr(0, 24));
  }
}

// Cases of one block of the first sorting round and of one piece of every
// merge round.
constexpr std::size_t KEY_BLOCK = 2048;
// Cases of one block of the key packing.
constexpr std::size_t PACK_BLOCK = 1024;
// Cases whose key characters lay the keys out before they are packed.
constexpr std::size_t LAYOUT_CASES = 2048;

// The cases of one group: their case numbers (1-based) in case order, or the
// cases 1..n when list is null.
struct CaseList {
  const int32_t* list = nullptr;
  std::size_t n = 0;
  int32_t operator[](std::size_t k) const { return list ? list[k] : static_cast<int32_t>(k + 1); }
  // f(k, m) for the positions k in [a, e) and their case numbers m.
  // (A plain pointer: a store of a byte in f may alias anything, so the
  // compiler would otherwise fetch the list's address again at every case.)
  template <class F>
  void each(std::size_t a, std::size_t e, F&& f) const {
    if (const int32_t* const l = list; l != nullptr) {
      for (std::size_t k = a; k < e; ++k) f(k, l[k]);
    } else {
      for (std::size_t k = a; k < e; ++k) f(k, static_cast<int32_t>(k + 1));
    }
  }
};

// The pattern keys packed into 64-bit words. Within an item the key characters
// that occur are numbered in ascending order (their rank), so an item with k
// distinct characters takes bit_width(k - 1) bits and an item with one takes
// none; the fields fill the words from their top bits, item after item, and a
// field that does not fit the rest of a word starts the next one. Compared as
// unsigned integers, word after word, the packed keys are ordered as the key
// strings are, and equal words mean equal keys.
struct PackedKeys {
  std::size_t words = 0;  // per key
  noinit_vector<uint64_t> v;  // left unset until the threads pack the keys
  // Each item's word and field (shift -1: the item has one character and no
  // field), and the response of each of its ranks.
  std::vector<std::size_t> word;
  std::vector<int> shift;
  std::vector<uint64_t> mask;
  std::vector<int32_t> response;  // 256 per item
  std::vector<int> low;           // per word: the lowest bit a field takes
  // Per item: where its characters are the codes lo..lo+span (no missing
  // one), lo and span, rank r being code lo + r; else NOT_RUN.
  std::vector<int32_t> run_from;
  std::vector<uint32_t> run_span;
  const uint64_t* at(std::size_t k) const { return v.data() + k * words; }
  bool same(std::size_t a, std::size_t b) const {
    return std::equal(at(a), at(a) + words, at(b));
  }
  // The response of item c (0-based) that key k holds.
  int32_t value(std::size_t k, std::size_t c) const {
    const uint64_t r = shift[c] < 0 ? 0 : (at(k)[word[c]] >> shift[c]) & mask[c];
    return response[c * 256 + r];
  }
};

// The rank of a key character that the layout does not know.
constexpr uint16_t UNSEEN = 0x100;
// An item whose codes are not a run of codes.
constexpr int32_t NOT_RUN = -1;

// The column of item c (0-based) of the case matrix, indexed by case number.
const int32_t* item_column(const ColRef<std::vector<int32_t>>& y, std::size_t c) {
  return &y(1, static_cast<int32_t>(c + 1)) - 1;
}

// Marks s[ch] = 1 for the key characters of the cases at positions [a, e) in
// the item column col.
void mark_chars(const int32_t* col, const CaseList& cases, std::size_t a, std::size_t e, uint8_t* s) {
  cases.each(a, e, [&](std::size_t, int32_t m) { s[static_cast<unsigned char>(key_char(col[m]))] = 1; });
}

// Lays the keys out for the key characters that seen marks (256 per item):
// each item's ranks, word and field; rank (256 per item) receives the rank of
// each character, UNSEEN for a character not marked.
void lay_out(PackedKeys& keys, const std::vector<uint8_t>& seen, std::size_t ni, std::vector<uint16_t>& rank) {
  keys.words = 0;
  keys.word.assign(ni, 0);
  keys.shift.assign(ni, -1);
  keys.mask.assign(ni, 0);
  keys.response.assign(ni * 256, MISSING_RESPONSE);
  keys.low.clear();
  keys.run_from.assign(ni, NOT_RUN);
  keys.run_span.assign(ni, 0);
  rank.assign(ni * 256, UNSEEN);
  int room = 0;
  for (std::size_t c = 0; c < ni; ++c) {
    unsigned count = 0, first = 0, last = 0;
    for (unsigned ch = 0; ch < 256; ++ch) {
      if (seen[c * 256 + ch] == 0) continue;
      if (count == 0) first = ch;
      last = ch;
      keys.response[c * 256 + count] = key_value(static_cast<char>(ch));
      rank[c * 256 + ch] = static_cast<uint16_t>(count++);
    }
    if (count > 0 && key_value(static_cast<char>(first)) != MISSING_RESPONSE && last - first + 1 == count) {
      keys.run_from[c] = key_value(static_cast<char>(first));
      keys.run_span[c] = count - 1;
    }
    const int bits = count > 1 ? std::bit_width(count - 1) : 0;
    if (bits == 0) continue;
    if (bits > room) {
      ++keys.words;
      room = 64;
    }
    room -= bits;
    keys.word[c] = keys.words - 1;
    keys.shift[c] = room;
    keys.mask[c] = (uint64_t{1} << bits) - 1;
    if (keys.low.size() < keys.words) keys.low.push_back(room);
    keys.low.back() = room;
  }
}

// Packs the keys of the cases by the layout on the threads. Where a case holds a
// key character the layout lacks (the keys are then unusable), marks in seen
// the characters of that item in each block where it happens and returns
// false.
bool pack(PackedKeys& keys, const ColRef<std::vector<int32_t>>& y, std::size_t ni, const CaseList& cases,
          const std::vector<uint16_t>& rank, std::vector<uint8_t>& seen) {
  const std::size_t n = cases.n, nw = keys.words;
  keys.v.resize(n * nw);
  const int nb = block_count(static_cast<int>(n), static_cast<int>(PACK_BLOCK));
  // The items of each block in which a case holds a character the layout lacks.
  std::vector<uint8_t> lacks(static_cast<std::size_t>(nb) * ni, 0);
  run_blocks(nb, [&](int b, int) {
    const std::size_t a = static_cast<std::size_t>(b) * PACK_BLOCK, e = std::min(n, a + PACK_BLOCK);
    uint64_t* const v = keys.v.data();
    std::fill(v + a * nw, v + e * nw, uint64_t{0});
    for (std::size_t c = 0; c < ni; ++c) {
      const uint16_t* r = &rank[c * 256];
      const int32_t* const col = item_column(y, c);
      uint32_t bad = 0;
      if (const int32_t lo = keys.run_from[c]; lo != NOT_RUN) {
        // Codes lo..lo+span: the rank is the code less lo, and any other code
        // (a missing one too) is a character the layout lacks. (Plain
        // arithmetic the compiler can run on several cases at once.)
        const uint32_t from = static_cast<uint32_t>(lo), span = keys.run_span[c];
        uint32_t over = 0;
        if (keys.shift[c] < 0) {
          cases.each(a, e, [&](std::size_t, int32_t m) { over |= static_cast<uint32_t>(col[m]) - from > span; });
        } else if (nw == 1 && cases.list == nullptr) {
          // One word per key and every case: both arrays run contiguously.
          const int sh = keys.shift[c];
          const int32_t* const x = col + 1;
          for (std::size_t k = a; k < e; ++k) {
            const uint32_t q = static_cast<uint32_t>(x[k]) - from;
            over |= q > span;
            v[k] |= uint64_t{q} << sh;
          }
        } else {
          const int sh = keys.shift[c];
          uint64_t* const out = v + keys.word[c];
          cases.each(a, e, [&](std::size_t k, int32_t m) {
            const uint32_t q = static_cast<uint32_t>(col[m]) - from;
            over |= q > span;
            out[k * nw] |= uint64_t{q} << sh;
          });
        }
        if (over != 0) bad = UNSEEN;
      } else if (keys.shift[c] < 0) {
        cases.each(a, e, [&](std::size_t, int32_t m) { bad |= r[static_cast<unsigned char>(key_char(col[m]))]; });
      } else {
        const int sh = keys.shift[c];
        uint64_t* const out = v + keys.word[c];
        cases.each(a, e, [&](std::size_t k, int32_t m) {
          const uint32_t q = r[static_cast<unsigned char>(key_char(col[m]))];
          bad |= q;
          out[k * nw] |= uint64_t{q} << sh;
        });
      }
      if ((bad & UNSEEN) != 0) lacks[static_cast<std::size_t>(b) * ni + c] = 1;
    }
  });
  bool whole = true;
  for (int b = 0; b < nb; ++b)
    for (std::size_t c = 0; c < ni; ++c) {
      if (lacks[static_cast<std::size_t>(b) * ni + c] == 0) continue;
      whole = false;
      const std::size_t a = static_cast<std::size_t>(b) * PACK_BLOCK;
      mark_chars(item_column(y, c), cases, a, std::min(n, a + PACK_BLOCK), &seen[c * 256]);
    }
  return whole;
}

// The packed keys of the cases. The layout is taken from the key characters of
// the first cases; where a later case holds one they lack, the keys are packed
// again by the layout of all the characters that occur, which is the same as a
// layout from every case's characters.
PackedKeys pack_keys(const ColRef<std::vector<int32_t>>& y, int32_t ivb, const CaseList& cases) {
  const std::size_t ni = static_cast<std::size_t>(std::max(ivb, 0));
  std::vector<uint8_t> seen(ni * 256, 0);
  const std::size_t first = std::min(cases.n, LAYOUT_CASES);
  for (std::size_t c = 0; c < ni && first > 0; ++c) mark_chars(item_column(y, c), cases, 0, first, &seen[c * 256]);
  PackedKeys keys;
  std::vector<uint16_t> rank;
  do lay_out(keys, seen, ni, rank);
  while (!pack(keys, y, ni, cases, rank, seen));
  return keys;
}
// Key order, then case order: what a stable sort by key gives. A key of one
// word is sorted with its case index beside it; longer keys are reached from
// the case index.
struct KeyCase {
  uint64_t key;
  uint32_t k;
  bool operator<(const KeyCase& o) const { return key < o.key || (key == o.key && k < o.k); }
};
struct WordsLess {
  const PackedKeys* keys;
  bool operator()(uint32_t a, uint32_t b) const {
    const uint64_t *x = keys->at(a), *y = keys->at(b);
    for (std::size_t q = 0; q < keys->words; ++q)
      if (x[q] != y[q]) return x[q] < y[q];
    return a < b;
  }
};

// The number of entries of the sorted run L (nl entries) among the first k of
// its merge with the sorted run R (nr entries): where the merge path crosses
// output diagonal k, found by binary search. No two entries are equal under
// less, so the crossing is unique.
template <class E, class Less>
std::size_t co_rank(std::size_t k, const E* L, std::size_t nl, const E* R, std::size_t nr, const Less& less) {
  std::size_t lo = k > nr ? k - nr : 0, hi = std::min(k, nl);
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2;
    if (less(L[i], R[k - i - 1]))
      lo = i + 1;
    else
      hi = i;
  }
  return lo;
}

// Sorts the entries init(0) .. init(n-1) by less into sorted (other is scratch
// of n entries): blocks of KEY_BLOCK entries are sorted on the threads, then
// neighbouring runs are merged round after round. Every round is cut into
// pieces of KEY_BLOCK outputs that merge independently (each piece's start in
// both runs by co_rank), so all threads work in every round. No two entries
// are equal under less, so the order does not depend on the blocks or the
// threads.
template <class E, class Init, class Less>
void sort_cases(std::size_t n, noinit_vector<E>& sorted, noinit_vector<E>& other, const Init& init,
                const Less& less) {
  const int nb = block_count(static_cast<int>(n), static_cast<int>(KEY_BLOCK));
  run_blocks(nb, [&](int b, int) {
    const std::size_t a = static_cast<std::size_t>(b) * KEY_BLOCK, e = std::min(n, a + KEY_BLOCK);
    E* o = sorted.data();
    for (std::size_t k = a; k < e; ++k) o[k] = init(static_cast<uint32_t>(k));
    std::sort(o + a, o + e, less);
  });
  for (std::size_t run = KEY_BLOCK; run < n; run *= 2) {
    // 2 * run is a whole number of pieces, so no piece crosses two pairs of runs.
    run_blocks(nb, [&](int p, int) {
      const std::size_t o0 = static_cast<std::size_t>(p) * KEY_BLOCK, o1 = std::min(n, o0 + KEY_BLOCK);
      const std::size_t a = o0 / (2 * run) * (2 * run), m = std::min(n, a + run), e = std::min(n, a + 2 * run);
      const E *L = sorted.data() + a, *R = sorted.data() + m;
      const std::size_t i0 = co_rank(o0 - a, L, m - a, R, e - m, less);
      const std::size_t i1 = co_rank(o1 - a, L, m - a, R, e - m, less);
      std::merge(L + i0, L + i1, R + (o0 - a - i0), R + (o1 - a - i1), other.data() + o0, less);
    });
    sorted.swap(other);
  }
}

// Bits of a digit of the radix sort, and the buckets of one counting pass.
constexpr int DIGIT = 11;
constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT;

// The digits of the packed keys that the radix sort passes over, least
// significant first: the bits the fields take in each word, the last word
// before the first.
struct Digit {
  std::size_t word;
  int shift;
  uint64_t mask;
};
std::vector<Digit> digits_of(const PackedKeys& keys) {
  std::vector<Digit> d;
  for (std::size_t q = keys.words; q-- > 0;)
    for (int s = keys.low[q]; s < 64; s += DIGIT)
      d.push_back({q, s, (uint64_t{1} << std::min(DIGIT, 64 - s)) - 1});
  return d;
}

// Whether the radix sort's passes (each n moves and a bucket table) cost less
// than the merge sort's n log n comparisons.
bool radix_pays(std::size_t passes, std::size_t n) {
  return passes * (n + BUCKETS) < 2 * n * static_cast<std::size_t>(std::bit_width(n));
}

// The key order by counting passes over the digits (each stable, so equal keys
// keep case order). A digit that every key shares moves nothing and is skipped.
noinit_vector<uint32_t> radix_order(const PackedKeys& keys, std::size_t n, const std::vector<Digit>& digits) {
  const std::size_t nd = digits.size(), nw = keys.words;
  const uint64_t* const v = keys.v.data();
  std::vector<uint32_t> count(nd * BUCKETS, 0);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t d = 0; d < nd; ++d)
      ++count[d * BUCKETS + ((v[k * nw + digits[d].word] >> digits[d].shift) & digits[d].mask)];
  noinit_vector<uint32_t> order(n), other(n);
  bool moved = false;  // order holds the cases as the passes so far left them
  for (std::size_t d = 0; d < nd && n > 0; ++d) {
    const std::size_t q = digits[d].word;
    const int sh = digits[d].shift;
    const uint64_t mask = digits[d].mask;
    uint32_t* const at = &count[d * BUCKETS];
    if (at[(v[q] >> sh) & mask] == n) continue;
    uint32_t sum = 0;
    for (std::size_t j = 0; j < BUCKETS; ++j) sum += std::exchange(at[j], sum);
    uint32_t* const out = other.data();
    if (moved) {
      for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = order[i];
        out[at[(v[k * nw + q] >> sh) & mask]++] = k;
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) out[at[(v[i * nw + q] >> sh) & mask]++] = static_cast<uint32_t>(i);
    }
    order.swap(other);
    moved = true;
  }
  if (!moved) std::iota(order.begin(), order.end(), uint32_t{0});
  return order;
}

// The case indexes 0..n-1 in key order, then case order.
noinit_vector<uint32_t> key_order(const PackedKeys& keys, std::size_t n) {
  const std::vector<Digit> digits = digits_of(keys);
  if (radix_pays(digits.size(), n)) return radix_order(keys, n, digits);
  noinit_vector<uint32_t> order(n);
  if (keys.words == 1) {
    noinit_vector<KeyCase> pairs(n), other(n);
    const uint64_t* v = keys.v.data();
    sort_cases(n, pairs, other, [v](uint32_t k) { return KeyCase{v[k], k}; }, std::less<KeyCase>());
    run_blocks(block_count(static_cast<int>(n), static_cast<int>(KEY_BLOCK)), [&](int b, int) {
      const std::size_t a = static_cast<std::size_t>(b) * KEY_BLOCK, e = std::min(n, a + KEY_BLOCK);
      for (std::size_t i = a; i < e; ++i) order[i] = pairs[i].k;
    });
  } else {
    noinit_vector<uint32_t> other(n);
    sort_cases(n, order, other, [](uint32_t k) { return k; }, WordsLess{&keys});
  }
  return order;
}

// The key string of a case (for the trace lines).
std::string key_text(const ColRef<std::vector<int32_t>>& y, int32_t ivb, int32_t m) {
  std::string s;
  for (int32_t c = 1; c <= ivb; ++c) s += key_char(y(m, c));
  return s;
}

// One group's distinct patterns in ascending key order: the group's packed
// keys in key order (then case order), and where each pattern starts in that
// order. A pattern's responses are read from the key of its first case.
struct Compressed {
  PackedKeys keys;
  noinit_vector<uint32_t> order;
  std::vector<uint32_t> start;  // per pattern, then the number of cases
  CaseList cases;               // the group's cases, while the pattern step runs
  std::size_t size() const { return start.size() - 1; }
  uint32_t first(std::size_t p) const { return order[start[p]]; }
  int32_t count(std::size_t p) const { return static_cast<int32_t>(start[p + 1] - start[p]); }
};

// Compresses the cases of one group (in case order) into their distinct
// patterns in ascending key order.
Compressed compress(const ColRef<std::vector<int32_t>>& y, int32_t ivb, const CaseList& cases) {
  const std::size_t n = cases.n, w = static_cast<std::size_t>(std::max(ivb, 0));
  Compressed g;
  g.cases = cases;
  g.keys = pack_keys(y, ivb, cases);
  g.order = key_order(g.keys, n);
  const auto& order = g.order;
  if (print.IDEBUG >= 2) {
    std::vector<int32_t> numbers;
    std::vector<std::string> all;
    for (std::size_t k = 0; k < n; ++k) {
      numbers.push_back(cases[k]);
      all.push_back(key_text(y, ivb, cases[k]));
    }
    key_lines("PRE PATTERN=", numbers, all);
    std::vector<int32_t> c;
    std::vector<std::string> s;
    for (std::size_t i = 0; i < n; ++i) {
      c.push_back(numbers[order[i]]);
      s.push_back(all[order[i]]);
    }
    key_lines("SORTED PATTERN=", c, s);
  }
  g.start.reserve(n + 1);
  if (g.keys.words == 1) {
    const uint64_t* const v = g.keys.v.data();
    for (std::size_t i = 0; i < n; ++i)
      if (i == 0 || v[order[i]] != v[order[i - 1]]) g.start.push_back(static_cast<uint32_t>(i));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      if (i == 0 || !g.keys.same(order[i], order[i - 1])) g.start.push_back(static_cast<uint32_t>(i));
  }
  g.start.push_back(static_cast<uint32_t>(n));
  const std::size_t np = g.size();
  if (print.IDEBUG >= 2) {
    std::vector<int32_t> f;
    std::vector<std::string> s;
    for (std::size_t p = 0; p < np; ++p) {
      f.push_back(g.count(p));
      std::string k;
      for (std::size_t c = 0; c < w; ++c) k += key_char(g.keys.value(g.first(p), c));
      s.push_back(k);
    }
    key_lines(" PATTERN=", f, s);
    lst("('FREQ=',I5,' TOTAL SAMPLE=',I8)", static_cast<int32_t>(np), static_cast<int32_t>(n));
  }
  return g;
}

// One record per case: its responses and its frequency.
void case_record(const ColRef<std::vector<int32_t>>& y, int32_t m, int32_t ivb, int32_t f, Recs& recs) {
  recs.grow(1);
  int32_t* r = recs.open(recs.size() - 1);
  for (int32_t c = 1; c <= ivb; ++c) r[c - 1] = y(m, c);
  r[ivb] = f;
}

void keep_case_freq(const ColRef<std::vector<int32_t>>& y, int32_t N, int32_t ivb) {
  if (irtset.JFREQ <= 0 || simuli.IREPL > 1) return;
  g_kept_freq.assign(static_cast<std::size_t>(N), 0);
  for (int32_t m = 1; m <= N; ++m) g_kept_freq[m - 1] = y(m, ivb + 1);
}

// Starts the pattern file with record 1, the items' category counts.
void start_file(int32_t ivb) {
  if (ptfile_start() != 0) {
    ptfile_open_stop();
  }
  std::vector<int32_t> cats(static_cast<std::size_t>(std::max(ivb, 0)));
  for (int32_t i = 1; i <= ivb; ++i) cats[i - 1] = i <= MAXITM ? irtpa2.JITEMC(i) : 0;
  ptfile_write(cats);
}

// Leaves the records of the groups' patterns (w integers each: the responses,
// then the count) to be written when the file is next used, a piece at a time.
void keep_unwritten(std::shared_ptr<const std::vector<Compressed>> groups, std::size_t w) {
  g_unwritten = [groups = std::move(groups), w] {
    const std::size_t stride = record_bytes(w);
    const uint64_t len = w * sizeof(int32_t);
    std::vector<char> piece;
    for (const Compressed& g : *groups)
      for (std::size_t p0 = 0; p0 < g.size(); p0 += PIECE_ROWS) {
        const std::size_t p1 = std::min(g.size(), p0 + PIECE_ROWS);
        piece.resize(stride * (p1 - p0));
        char* r = piece.data();
        for (std::size_t p = p0; p < p1; ++p, r += stride) {
          std::memcpy(r, &len, sizeof len);
          for (std::size_t c = 0; c + 1 < w; ++c) {
            const int32_t x = g.keys.value(g.first(p), c);
            std::memcpy(r + sizeof len + c * sizeof(int32_t), &x, sizeof x);
          }
          const int32_t f = g.count(p);
          std::memcpy(r + sizeof len + (w - 1) * sizeof(int32_t), &f, sizeof f);
          std::memcpy(r + sizeof len + len, &len, sizeof len);
        }
        uwrite_bytes(PATTERN_UNIT, piece.data(), piece.size());
      }
  };
}

// Bytes of the pattern matrix's storage whose pages one block touches first.
constexpr std::size_t TOUCH_BYTES = std::size_t{256} << 10;

// Writes record 1 and leaves the groups' pattern records for the file to
// write when it is next used; enters the cases' pattern numbers (counted from
// 1 within each group) as number[m] for case m; fills the caller's pattern
// matrix and frequencies.
int32_t finish(std::shared_ptr<const std::vector<Compressed>> groups, int32_t ivb, int32_t* number,
               std::vector<int32_t>& pat, std::vector<int32_t>& freq) {
  // Record 1 reaches the file now, so that a scratch folder without room is
  // found (and the run ends by it) as when every record was written here.
  start_file(ivb);
  uflush(PATTERN_UNIT);
  const std::size_t w = static_cast<std::size_t>(std::max(ivb, 0));
  std::vector<std::size_t> start{0};
  for (const Compressed& g : *groups) start.push_back(start.back() + g.size());
  const std::size_t P = start.back(), total = (w + 1) * P;
  // Storage taken here, so that no block allocates.
  pat.clear();
  pat.reserve(total);
  freq.assign(P, 0);
  // One loop in three phases: blocks 0..nt-1 touch the fresh pages of the
  // matrix's storage (with one thread the zero fill does); block nt sizes the
  // matrix, a serial zero fill, while the blocks after it
  // enter the pattern numbers of the cases of a block of patterns, then wait for
  // the matrix and fill its rows of those patterns, column after column.
  const std::size_t bytes = total * sizeof(int32_t);
  const int nt = worker_count() > 1 ? static_cast<int>(bytes / TOUCH_BYTES) : 0;
  std::atomic<int> touched{0}, sized{0};
  run_blocks(nt + 1 + block_count(static_cast<int>(P), PATTERN_ROWS), [&](int b, int) {
    if (b < nt) {
      const BlockDone done(touched);
      char* const at = reinterpret_cast<char*>(pat.data());
      const std::size_t e = b + 1 == nt ? bytes : (static_cast<std::size_t>(b) + 1) * TOUCH_BYTES;
      for (std::size_t i = static_cast<std::size_t>(b) * TOUCH_BYTES; i < e; i += 4096) at[i] = 0;
      return;
    }
    if (b == nt) {
      const BlockDone done(sized);
      wait_count(touched, nt);
      pat.resize(total);
      return;
    }
    const std::size_t p0 = static_cast<std::size_t>(b - nt - 1) * PATTERN_ROWS, p1 = std::min(P, p0 + PATTERN_ROWS);
    // The groups' patterns of the block: patterns q0..q1-1 of group gi, at rows
    // start[gi] + q of the matrix.
    auto each_group = [&](auto&& f) {
      for (std::size_t gi = 0; gi < groups->size(); ++gi)
        if (start[gi + 1] > p0 && start[gi] < p1)
          f((*groups)[gi], start[gi], std::max(p0, start[gi]) - start[gi], std::min(p1, start[gi + 1]) - start[gi]);
    };
    each_group([&](const Compressed& g, std::size_t, std::size_t q0, std::size_t q1) {
      for (std::size_t q = q0; q < q1; ++q)
        for (uint32_t i = g.start[q]; i < g.start[q + 1]; ++i) number[g.cases[g.order[i]]] = static_cast<int32_t>(q + 1);
    });
    wait_count(sized, 1);
    each_group([&](const Compressed& g, std::size_t at, std::size_t q0, std::size_t q1) {
      const PackedKeys& keys = g.keys;
      int32_t* const rows = pat.data() + at;
      // The patterns' words of an item's field, gathered once per word.
      uint64_t words[PATTERN_ROWS];
      std::size_t gathered = keys.words;
      for (std::size_t c = 0; c < w; ++c) {
        int32_t* const col = rows + c * P;
        const int32_t* const resp = &keys.response[c * 256];
        if (keys.shift[c] < 0) {
          std::fill(col + q0, col + q1, resp[0]);
          continue;
        }
        if (keys.word[c] != gathered) {
          gathered = keys.word[c];
          const uint64_t* const v = keys.v.data() + gathered;
          for (std::size_t q = q0; q < q1; ++q) words[q - q0] = v[g.first(q) * keys.words];
        }
        const int sh = keys.shift[c];
        const uint64_t mask = keys.mask[c];
        int32_t* const out = col + q0;
        const std::size_t nq = q1 - q0;
        if (const int32_t lo = keys.run_from[c]; lo != NOT_RUN) {
          for (std::size_t q = 0; q < nq; ++q) out[q] = lo + static_cast<int32_t>((words[q] >> sh) & mask);
        } else {
          for (std::size_t q = 0; q < nq; ++q) out[q] = resp[(words[q] >> sh) & mask];
        }
      }
      for (std::size_t q = q0; q < q1; ++q) rows[w * P + q] = freq[at + q] = g.count(q);
    });
  });
  keep_unwritten(std::move(groups), w + 1);
  return static_cast<int32_t>(P);
}

// Writes record 1 and the pattern records (then the records of doubles); fills
// the caller's pattern matrix and frequencies; enters the pattern numbers.
int32_t finish(std::vector<int32_t>& IY, const std::vector<double>* cont, int32_t N, int32_t ivb,
               const Recs& recs, const std::vector<int32_t>& patno,
               std::vector<int32_t>& pat, std::vector<int32_t>& freq) {
  start_file(ivb);
  const int32_t P = static_cast<int32_t>(recs.size());
  const int pb = block_count(P, PATTERN_ROWS);
  const int32_t nc = tech2.NCONT;
  if (cont != nullptr && nc > 0) {
    uwrite_bytes(PATTERN_UNIT, recs.bytes(), recs.byte_count());
    std::vector<double> vals(static_cast<std::size_t>(nc));
    for (int32_t m = 1; m <= N; ++m) {
      for (int32_t c = 1; c <= nc; ++c)
        vals[c - 1] = (*cont)[static_cast<std::size_t>(c - 1) * N + static_cast<std::size_t>(m - 1)];
      ptfile_write(vals);
    }
    uflush(PATTERN_UNIT);
  } else {
    // The pattern records in one write that goes on behind the rest of the
    // run: every later use of the file waits for it.
    uwrite_behind(PATTERN_UNIT, recs.storage(), recs.bytes(), recs.byte_count());
  }
  // Block 0 makes room for the pattern matrix while the other blocks enter the
  // cases' pattern numbers.
  const auto y = colref(IY, N);
  run_blocks(1 + block_count(N, static_cast<int>(KEY_BLOCK)), [&](int b, int) {
    if (b == 0) {
      pat.resize(static_cast<std::size_t>(ivb + 1) * P);
      freq.resize(static_cast<std::size_t>(P));
    } else {
      const int32_t a = (b - 1) * static_cast<int32_t>(KEY_BLOCK);
      for (int32_t m = a + 1; m <= std::min(N, a + static_cast<int32_t>(KEY_BLOCK)); ++m) y(m, ivb + 1) = patno[m - 1];
    }
  });
  run_blocks(pb, [&](int b, int) {
    for (int32_t p = b * PATTERN_ROWS; p < std::min(P, (b + 1) * PATTERN_ROWS); ++p) {
      const int32_t* r = recs.at(static_cast<std::size_t>(p));
      for (int32_t c = 0; c <= ivb; ++c) pat[static_cast<std::size_t>(c) * P + static_cast<std::size_t>(p)] = r[c];
      freq[static_cast<std::size_t>(p)] = r[ivb];
    }
  });
  return P;
}

// The cases' pattern numbers in column IVB+1 of the case matrix, indexed by
// case number (null without cases).
int32_t* pattern_numbers(const ColRef<std::vector<int32_t>>& y, int32_t ivb) {
  return y.ld == 0 ? nullptr : &y(1, ivb + 1) - 1;
}

void getptn_start(const ColRef<std::vector<int32_t>>& y, const std::vector<int32_t>& items,
                  const std::vector<double>& cont, const std::vector<int32_t>& continuous, int32_t N,
                  int32_t ivb) {
  const int32_t nc = tech2.NCONT;
  lst("(//'<GETPTN> NNN=',I6)", N);
  lst("('IVB=',I6,' NCOVT=',I3)", ivb, irtpa2.NCOV);
  lst("('NGRP=',I2,' GCODE=',10I3:/(13X,10I3))", mulgrp.NGRP, first_of(mulgrp.GCODE, mulgrp.NGRP));
  dbg_ints("NICOVT=", first_of(irtset.NIRTS, irtcov.NICOVT), 4, 5);
  dbg_ints("NSCOVT=", first_of(irtcov.JCOVT, irtcov.NSCOVT), 4, 5);
  dbg_ints("GCOVT=", first_of(irtcov.GCOVT, irtcov.NGCOVT), 5, 5);
  dbg_ints("INDX=", head(items, ivb), 4, 30);
  dbg_ints("JNDX=", head(continuous, nc), 4, 30);
  dbg_ints("JITEMC=", first_of(irtpa2.JITEMC, ivb + nc), 4, 30);
  lst("(/'IN DATA')");
  for (int32_t m = 1; m <= N; ++m) {
    if (m > 10 && m <= N - 11) continue;
    std::vector<int32_t> row;
    for (int32_t c = 1; c <= ivb + 1; ++c) row.push_back(y(m, c));
    lst("(I6,30I4:/(6X,30I4))", m, row);
    if (nc > 0) {
      std::vector<double> v;
      for (int32_t c = 1; c <= nc; ++c) v.push_back(cont[static_cast<std::size_t>(c - 1) * N + (m - 1)]);
      lst("(I6,20F5.2:/(6X,20F5.2))", m, v);
    }
  }
}

}  // namespace

void restore_case_freq(std::vector<int32_t>& IY, int32_t N, int32_t IVB) {
  if (irtset.JFREQ <= 0 || g_kept_freq.size() != static_cast<std::size_t>(N) || N <= 0) return;
  const auto y = colref(IY, N);
  for (int32_t m = 1; m <= N; ++m) y(m, IVB + 1) = g_kept_freq[m - 1];
}

int32_t getptn(const std::vector<int32_t>& items, std::vector<int32_t>& IY,
               const std::vector<double>& cont, const std::vector<int32_t>& continuous,
               std::vector<int32_t>& pat, std::vector<int32_t>& freq, int32_t N, int32_t IVB) {
  N = std::max(N, 0);
  const int32_t nc = tech2.NCONT;
  const bool jf = irtset.JFREQ > 0;
  const auto y = colref(IY, N);
  if (print.IDEBUG >= 1) getptn_start(y, items, cont, continuous, N, IVB);
  keep_case_freq(y, N, IVB);

  if (nc == 0 && !jf) {
    mulgrp.NSUBJG(1) = N;
    auto groups = std::make_shared<std::vector<Compressed>>();
    groups->push_back(compress(y, IVB, CaseList{nullptr, static_cast<std::size_t>(N)}));
    mulgrp.NPATG(1) = static_cast<int32_t>(groups->back().size());
    if (print.IDEBUG >= 2) lst("(A)", "NO JFREQ");
    return finish(std::move(groups), IVB, pattern_numbers(y, IVB), pat, freq);
  }
  // No compression: every case is its own record.
  Recs recs(IVB);
  std::vector<int32_t> patno(static_cast<std::size_t>(N), 0);
  long long total = 0;
  for (int32_t m = 1; m <= N; ++m) {
    const int32_t f = jf ? y(m, IVB + 1) : 1;
    total += f;
    case_record(y, m, IVB, f, recs);
    patno[m - 1] = m;
  }
  mulgrp.NSUBJG(1) = static_cast<int32_t>(total);
  mulgrp.NPATG(1) = N;
  if (jf) intgra.NSAMPL = static_cast<int32_t>(total);
  if (print.IDEBUG >= 2) lst("(A)", jf ? " WITH JFREQ" : "NO JFREQ");
  return finish(IY, &cont, N, IVB, recs, patno, pat, freq);
}

std::vector<std::vector<int32_t>> group_cases(const std::vector<int32_t>& IY, int32_t ld, int32_t N, int32_t IVB) {
  const int32_t ng = std::clamp(mulgrp.NGRP, 0, MAXGRPS);
  std::map<int32_t, int32_t> group_of;
  for (int32_t g = ng; g >= 1; --g) group_of[mulgrp.GCODE(g)] = g;
  std::vector<std::vector<int32_t>> cases(static_cast<std::size_t>(ng));
  int32_t dropped = 0;
  for (int32_t m = 1; m <= N; ++m) {
    auto it = group_of.find(IY[static_cast<std::size_t>(IVB + 1) * ld + (m - 1)]);
    if (it == group_of.end())
      ++dropped;
    else
      cases[static_cast<std::size_t>(it->second - 1)].push_back(m);
  }
  if (dropped > 0)
    lst("(' *** WARNING ***',I8,' CASES WHOSE GROUP CODE MATCHES NO GROUP ARE LEFT OUT')", dropped);
  return cases;
}

int32_t getptm(const std::vector<int32_t>& items, std::vector<int32_t>& IY,
               const std::vector<double>& cont, std::vector<int32_t>& pat,
               std::vector<int32_t>& freq, int32_t N, int32_t IVB) {
  N = std::max(N, 0);
  const int32_t ng = std::clamp(mulgrp.NGRP, 0, MAXGRPS);
  const bool jf = irtset.JFREQ > 0;
  const auto y = colref(IY, N);
  if (print.IDEBUG >= 2) {
    lst("('<GETPTM> NNN=',I6,' IVC=',I4,' NCOVT=',I3)", N, IVB, irtpa2.NCOV);
    lst("(' GINDEX = ',I4,' GROUP VAR POS=',I4)", mulgrp.GINDEX, IVB + 1);
    lst("(' JFREQ=',I4)", irtset.JFREQ);
    dbg_ints(" INDX(VAR)   = ", head(items, IVB), 4, 20);
    dbg_ints(" GROUP CODE ", first_of(mulgrp.GCODE, ng), 6, 10);
  }
  mulgrp.NSUBJG.fill(0);
  mulgrp.NPATG.fill(0);
  if (tech2.NCONT > 0) {
    const char* line =
        " *** ERROR *** SEVERAL GROUPS CANNOT BE ANALYSED WITH CONTINUOUS VARIABLES.  PROGRAM STOPPED";
    lst("(A)", line);
    vt_stop(line);
  }
  keep_case_freq(y, N, IVB);

  const std::vector<std::vector<int32_t>> cases = group_cases(IY, N, N, IVB);

  // The records group after group: the distinct patterns of each, or without a
  // frequency column every case with its frequency.
  Recs recs(IVB);
  std::vector<int32_t> patno;
  auto groups = std::make_shared<std::vector<Compressed>>();
  int32_t* const number = jf ? nullptr : pattern_numbers(y, IVB);
  if (jf) {
    patno.assign(static_cast<std::size_t>(N), 0);
  } else if (N > 0) {
    std::fill(number + 1, number + 1 + N, 0);  // a case of no group keeps 0
  }
  int32_t records = 0;
  for (int32_t g = 1; g <= ng; ++g) {
    const auto& cg = cases[g - 1];
    if (print.IDEBUG >= 2) lst("(' GROUP ',I4,' GRP OFFSET=',I6)", g, records);
    if (!jf) {
      mulgrp.NSUBJG(g) = static_cast<int32_t>(cg.size());
      groups->push_back(compress(y, IVB, CaseList{cg.data(), cg.size()}));
      mulgrp.NPATG(g) = static_cast<int32_t>(groups->back().size());
    } else {
      long long total = 0;
      int32_t k = 0;
      for (int32_t m : cg) {
        const int32_t f = y(m, IVB + 1);
        total += f;
        case_record(y, m, IVB, f, recs);
        patno[m - 1] = ++k;
      }
      mulgrp.NSUBJG(g) = static_cast<int32_t>(total);
      mulgrp.NPATG(g) = k;
    }
    records += mulgrp.NPATG(g);
  }
  if (print.IDEBUG >= 2) {
    lst("('<GETPTM>  WRITE TO UNIT 15')");
    lst("('# OF GROUPS =',I6)", ng);
    dbg_ints("# OF SUBJECTS=", first_of(mulgrp.NSUBJG, ng), 6, 10);
    dbg_ints("# OF PATTERNS=", first_of(mulgrp.NPATG, ng), 6, 10);
    lst("(' IFREQ=',I8)", records);
  }
  if (!jf) return finish(std::move(groups), IVB, number, pat, freq);
  return finish(IY, nullptr, N, IVB, recs, patno, pat, freq);
}

}  // namespace vt
