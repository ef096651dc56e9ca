/*
 * Builds each record of a binary result file in memory and appends it to the unit with one write.
 * A caller emits the header, the labels, the marker and then one block per variable in label
 * order, since a block carries no name of its own. The only state between calls is the caller's
 * error flag. The kwf functions clear it on entry, so a failure must be looked at before the next
 * of them is called.
 */
#include "output/pvbwrite.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "core/units.h"

namespace vt {
namespace {

constexpr const char* PVB_ID = "ZULQRXWIN";
constexpr const char* PVB_VERSION = "   ZULW701";
constexpr const char* PVB_MARKER = "$$&&$$&&";

// Writes n bytes unless an earlier write failed; a unit that is not open fails.
bool put(int unit, const void* p, std::size_t n, int32_t& err) {
  if (err != 0) return false;
  if (!uopened(unit)) {
    err = 1;
    return false;
  }
  uwrite_bytes(unit, p, n);
  if (uwrite_error(unit) != 0) {
    err = 1;
    return false;
  }
  return true;
}

template <class T>
void put_le(std::vector<unsigned char>& b, T v) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  // Little-endian on every host: the bytes are stored least significant first.
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  b.insert(b.end(), raw, raw + sizeof(T));
}

}  // namespace

std::string pvb_suffix(int k) { return std::to_string(k); }

void pvb_header(int unit, int32_t kind, int32_t V, int32_t N, int32_t& err) {
  std::vector<unsigned char> b(78, 0);
  // The counts 9 and 10 are the lengths of the two constants and must change with them. The text
  // ends at byte 97, zeros fill up to 116, and the four integers take bytes 116 to 131.
  b.insert(b.end(), PVB_ID, PVB_ID + 9);
  b.insert(b.end(), PVB_VERSION, PVB_VERSION + 10);
  b.resize(116, 0);
  put_le<int32_t>(b, kind);
  put_le<int32_t>(b, V);
  put_le<int32_t>(b, N);
  put_le<int32_t>(b, N);
  b.resize(PVB_HEADER_BYTES, 0);
  put(unit, b.data(), b.size(), err);
}

void pvb_label(int unit, std::string_view label, int32_t& err) {
  std::array<char, PVB_LABEL_BYTES> rec;
  rec.fill(' ');
  // The cut at 32 leaves room for the NUL in the last of the 33 bytes. "RUN" gives 3 letters, the
  // NUL and 29 blanks.
  const std::size_t n = std::min<std::size_t>(label.size(), 32);
  std::memcpy(rec.data(), label.data(), n);
  rec[n] = '\0';
  put(unit, rec.data(), rec.size(), err);
}

void kwfhed(int unit, int32_t N, int32_t& err, int32_t guess, int32_t layout, int K, int m) {
  err = 0;
  int32_t V = 4, kind = 2;
  if (layout == PVB_LAYOUT_PLOT) {
    kind = 0;
    // Must equal the number of names kwflbl writes: K = 3, m = 2 without guessing gives 3 + 4 + 1
    // = 8, that is RUN, ITEMNAME and two each of FACTOR, INTRCPT and SLOPE.
    V = K + 2 * std::max(m, 1) + 1 + (guess & 1);
  }
  pvb_header(unit, kind, V, N, err);
}

void kwflbl(int unit, int32_t& err, int32_t guess, int32_t layout, int K, int m) {
  err = 0;
  std::vector<std::string> names;
  if (layout == PVB_LAYOUT_PLOT) {
    names = {"RUN", "ITEMNAME"};
    auto series = [&](const std::string& stem, int count, bool alone) {
      if (alone) {
        names.push_back(stem);
        return;
      }
      for (int k = 1; k <= count; ++k) names.push_back(stem + pvb_suffix(k));
    };
    series("FACTOR", m, m <= 1);
    series("INTRCPT", K - 1, K == 2);
    series("SLOPE", m, m <= 1);
    if (guess & 1) names.push_back("GUESSING");
  } else {
    names = {"X_AXIS", "Y_AXIS", "X_NORM", "Y_NORM"};
  }
  // pvb_label does not clear err, so after a failed label the remaining ones write nothing.
  for (const auto& s : names) pvb_label(unit, s, err);
}

void kwfcat(int unit, int32_t& err) {
  err = 0;
  put(unit, PVB_MARKER, 8, err);
}

void kwfvar(int unit, int32_t constant, const double* values, const char* labels, int32_t N,
            int32_t type, const int32_t* index, int32_t& err) {
  err = 0;
  const bool chars = type == PVB_CHARACTER;
  std::vector<unsigned char> b;
  // A negative N would turn into a huge unsigned size; with N of 0 or less only the descriptor is
  // written.
  b.reserve(PVB_BLOCK_BYTES + 8 * std::size_t(std::max(N, 0)));
  put_le<int16_t>(b, 4);
  put_le<int16_t>(b, chars ? 1 : 0);
  put_le<int32_t>(b, 0);
  put_le<int32_t>(b, 8);
  put_le<int32_t>(b, chars ? 240 : 80);
  for (int k = 0; k < 3; ++k) put_le<double>(b, PVB_MISSING);
  put_le<double>(b, 1.0);
  for (int32_t j = 1; j <= N; ++j) {
    if (chars) {
      char text[8];
      std::memset(text, ' ', 8);
      // A null index, null labels or a number below 1 leaves the field blank; label 3 starts at
      // byte 64 of the store.
      const int v = index ? index[j - 1] : 0;
      if (labels && v >= 1) {
        const char* p = labels + std::size_t(v - 1) * 32;
        for (int c = 0; c < 8 && p[c] != '\0'; ++c) text[c] = p[c];
      }
      b.insert(b.end(), text, text + 8);
    } else if (type == PVB_CONSTANT) {
      put_le<double>(b, static_cast<double>(constant));
    } else {
      put_le<double>(b, values[j - 1]);
    }
  }
  put(unit, b.data(), b.size(), err);
}

}  // namespace vt
