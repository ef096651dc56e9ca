// Shared set-up of the data-input tests: fresh records, a listing file on the
// listing unit, and a writer of binary data (PVB) files built from the byte layout.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace vt_test {

class DataTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string listing_path;

  void SetUp() override {
    vt::uclose_all();
    vt_test::reset_run();
    listing_path = dir.file("run.lst");
    vt::uopen(vt::listing_unit(), listing_path, vt::OpenStatus::New);
    vt::pspe.IDUNIT = 9;
    vt::group.IGROUP = 1;
  }
  void TearDown() override { vt::uclose_all(); }

  // The listing written so far.
  std::string listing() {
    vt::uflush(vt::listing_unit());
    return slurp(listing_path);
  }
  bool listed(const std::string& line) {
    for (const auto& l : lines_of(listing()))
      if (l == line) return true;
    return false;
  }
};

// One variable of a PVB file.
struct PvbVar {
  std::string label;
  std::vector<double> values;          // numeric values (width 8)
  std::vector<std::string> chars;      // character values (other widths)
  int32_t nfield = 8;                  // stored width (0 means 8)
  int16_t ndtyp = 0;
  int32_t klen = 0;                    // extra bytes after the descriptor
  double c1 = 1.0e30, c2 = 1.0e30, c3 = 1.0e30, kind = 1.0;
};

inline PvbVar pvb_var(std::string label, std::vector<double> values = {}) {
  PvbVar v;
  v.label = std::move(label);
  v.values = std::move(values);
  return v;
}

inline void put_bytes(std::string& s, const void* p, std::size_t n) {
  s.append(static_cast<const char*>(p), n);
}
inline void put_i32(std::string& s, int32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff));
}
inline void put_i16(std::string& s, int16_t v) {
  for (int k = 0; k < 2; ++k) s.push_back(static_cast<char>((static_cast<uint16_t>(v) >> (8 * k)) & 0xff));
}
inline void put_f64(std::string& s, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}

// The bytes of a PVB file: 176-byte header, 33-byte labels, the marker, then per
// variable a 48-byte descriptor, its extra bytes and its values.
inline std::string pvb_bytes(int32_t kind, int32_t n, int32_t count2, const std::vector<PvbVar>& vars,
                             const std::string& id = "ZULQRXWIN") {
  std::string s(78, '\0');
  s += id;
  s.resize(87, '\0');
  s += "   ZULW701";
  s.resize(116, '\0');
  put_i32(s, kind);
  put_i32(s, static_cast<int32_t>(vars.size()));
  put_i32(s, n);
  put_i32(s, count2);
  s.resize(176, '\0');
  for (const auto& v : vars) {
    std::string rec = v.label.substr(0, 32);
    rec.push_back('\0');
    rec.resize(33, ' ');
    s += rec;
  }
  s += "$$&&$$&&";
  for (const auto& v : vars) {
    put_i16(s, 4);
    put_i16(s, v.ndtyp);
    put_i32(s, v.klen);
    put_i32(s, v.nfield);
    put_i32(s, 80);
    put_f64(s, v.c1);
    put_f64(s, v.c2);
    put_f64(s, v.c3);
    put_f64(s, v.kind);
    s.append(static_cast<std::size_t>(v.klen), 'k');
    const int w = v.nfield == 0 ? 8 : v.nfield;
    if (w == 8 && v.chars.empty()) {
      for (double x : v.values) put_f64(s, x);
    } else {
      for (const auto& c : v.chars) {
        std::string f = c;
        f.resize(static_cast<std::size_t>(w), ' ');
        s += f;
      }
    }
  }
  return s;
}

}  // namespace vt_test
