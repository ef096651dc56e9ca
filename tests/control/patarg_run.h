// A parameter-pattern run as the model-file sections and the category step leave
// it, for the tests of the pattern builder: item types and categories, the
// list-mode mark in slot 3, slope marks in slot 4+d, groups, constraint
// elements, and a listing open on unit 3.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "model/param.h"
#include "control/patarg.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace patarg_test {

struct ItemSpec {
  int type;
  int K;
};

struct PatRun {
  vt_test::TempDir dir;
  std::string listing = dir.file("out.lst");
  std::string labels;
  std::vector<int32_t> indx;
  std::vector<int32_t> clist = std::vector<int32_t>(1000, 0);
  std::vector<float> cval = std::vector<float>(400, 1.0e30f);
  // False for a model file without a CONSTRAINTS section: no list at all.
  bool with_constraints = true;

  PatRun(const std::vector<ItemSpec>& items, int D, int family, int groups = 1) {
    using namespace vt;
    vt_test::reset_run();
    irtdivide = {};
    const int NI = static_cast<int>(items.size());
    int C = 0;
    for (const auto& it : items) C = std::max(C, it.K);
    pspe.IVB = NI;
    irtsta.MAXCAT = C;
    facinf.NFACTR = D;
    irtspe.IFAMLY = family;
    mulgrp.NGRP = groups;
    for (int i = 1; i <= NI; ++i) {
      irtpa2.JPTYPE(i) = items[i - 1].type;
      irtpa2.JITEMC(i) = items[i - 1].K;
      irtpat.IPAT(i, 3) = 999;
      indx.push_back(i);
      std::string l = "ITEM" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      l.resize(32, ' ');
      labels += l;
    }
    uopen(3, listing, OpenStatus::New);
  }
  void mark_slope(int i, int d) { vt::irtpat.IPAT(i, 4 + d) = 999; }

  // Constraint elements as the CONSTRAINTS section packs them: letter 1 A,
  // 2 B, 3 C, 4 S; a fixed-value element carries the constraint's value.
  void element(int n, int g, int letter, int k, int var, bool fixed = false) {
    const int s = fixed ? -1 : 1;
    const int e = ++clist[1];
    clist[0] = std::max(clist[0], n);
    clist[2 * e + 2] = s * (n * 10000 + g * 100 + k);
    clist[2 * e + 3] = s * (n * 10000 + letter * 1000 + var);
  }
  void fixed(int n, int g, int letter, int k, int var, float value) {
    element(n, g, letter, k, var, true);
    cval[n - 1] = value;
  }

  void run(const double* B0 = nullptr, const double* S0 = nullptr, const double* A0 = nullptr) {
    double W[64];
    vt::patarg(B0, S0, A0, W, indx.data(), labels, with_constraints ? clist.data() : nullptr,
               with_constraints ? cval.data() : nullptr);
  }
  std::vector<std::string> lines() {
    vt::uflush(3);
    return vt_test::lines_of(vt_test::slurp(listing));
  }
  // Index of the first listing line equal to text, or -1.
  int find(const std::string& text) {
    const auto l = lines();
    const auto it = std::find(l.begin(), l.end(), text);
    return it == l.end() ? -1 : static_cast<int>(it - l.begin());
  }
};

// Codes of slots 1..n of item row j.
inline std::vector<int> row(int j, int n) {
  std::vector<int> r;
  for (int s = 1; s <= n; ++s) r.push_back(vt::irtpat.IPAT(j, s));
  return r;
}

}  // namespace patarg_test
