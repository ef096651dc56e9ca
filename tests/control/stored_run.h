// Runs a parser of a stored section on compacted statements, with a listing on
// the listing unit.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace vt_test {

// Compacted statements one after the other, with their lengths.
struct Stmts {
  std::string text;
  std::vector<int32_t> len;
  Stmts() = default;
  Stmts(std::initializer_list<std::string> st) {
    for (const auto& s : st) add(s);
  }
  explicit Stmts(const std::vector<std::string>& st) {
    for (const auto& s : st) add(s);
  }
  void add(const std::string& s) {
    text += s;
    len.push_back(static_cast<int32_t>(s.size()));
  }
  int32_t n() const { return static_cast<int32_t>(len.size()); }
};

// Fresh records and a listing of its own.
struct StoredRun {
  TempDir dir;
  std::string listing = dir.file("run.out");
  StoredRun() {
    vt_test::reset_run();
    vt::uopen(vt::listing_unit(), listing, vt::OpenStatus::Unknown);
    vt::group.IGROUP = 1;
  }
  ~StoredRun() {
    if (vt::uopened(vt::listing_unit())) vt::uclose(vt::listing_unit());
  }
  std::string text() {
    vt::uflush(vt::listing_unit());
    return slurp(listing);
  }
  std::vector<std::string> lines() { return lines_of(text()); }
};

}  // namespace vt_test
