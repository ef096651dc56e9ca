// A small run set up in the records for the report tests: items with their
// types, categories and parameter codes, estimates and standard errors,
// labels, and the report written into a string.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "model/param.h"
#include "model/pattern_set.h"
#include "reports/outcome_report.h"
#include "scoring/scoring_fixture.h"
#include "support/run_state.h"
#include "support/grid.h"
#include "support/test_support.h"

namespace report_test {

using namespace vt;
// The scoring tests' model, copied into the records the report reads (types,
// categories, parameter codes, group scales, a grid of 15 nodes), with the
// standard errors, person scores, item-fit sections and response patterns the
// report also takes.
struct Items : scoring_test::Model {
  std::vector<double> se = std::vector<double>(500, 0.0);
  colmat<double> est, sem;
  std::vector<double> fit;

  Items(const std::vector<int>& types, const std::vector<int>& cats, int D_ = 1, int NG_ = 1)
      : Model(types, cats, D_, NG_, 15) {
    vt_test::reset_run();
    irtdivide = {};
    pspe.IVB = NI;
    irtsta.MAXCAT = C;
    facinf.NFACTR = D;
    mulgrp.NGRP = NG;
    for (int i = 1; i <= NI; ++i) {
      irtpa2.JPTYPE(i) = types[i - 1];
      irtpa2.JITEMC(i) = cats[i - 1];
    }
    for (int g = 1; g <= NG; ++g) {
      mulgrp.GMNCOD(g) = md.mean_code(g);
      mulgrp.GSDCOD(g) = md.sd_code(g);
    }
    irtspe.NQ = md.NQ;
    for (int k = 1; k <= md.NQ; ++k) {
      intgra.XQ(k) = md.xq(k);
      intgra.WQ(k) = md.wq(k);
    }
    irtspe.QBOUND = opt.qbound;
    fit.assign(static_cast<std::size_t>(5 * NG * std::max(NI, 1)), 0.0);
  }
  // The model's set-up, kept in the records as well.
  int free(int i, int s, double v, int g = 1) {
    const int c = Model::free(i, s, v, g);
    irtpat.IPAT((g - 1) * NI + i, s) = c;
    return c;
  }
  void group_scale(int g, double mu, double sd) {
    Model::group_scale(g, mu, sd);
    mulgrp.GMNCOD(g) = md.mean_code(g);
    mulgrp.GSDCOD(g) = md.sd_code(g);
  }
  void finish() {
    Model::finish();
    irtpat.NPAR = next;
  }
  // A free parameter with value v and standard error e in slot s of item i of group g.
  int par(int i, int s, double v, double e = 0.1, int g = 1) {
    const int c = free(i, s, v, g);
    se[static_cast<std::size_t>(c - 1)] = e;
    finish();
    return c;
  }
  // A code that is not free in slot s of item i of group g.
  void code(int i, int s, int32_t c, int g = 1) {
    Model::code(i, s, g) = c;
    irtpat.IPAT((g - 1) * NI + i, s) = c;
  }
  // The response patterns the report gets (rows as stored: polytomous 1..K,
  // 999 missing; then the frequency).
  void write_patterns(const std::vector<std::vector<int32_t>>& pats) {
    patterns(pats);
    pspe.NNN = ps.IY.rows;
  }

  // The model of the run as the report reads it.
  mutable vt::IrtModel model;
  report_inputs inputs(double m2ll = 0.0) const {
    model = vt::model_from_records();
    report_inputs in;
    in.model = &model;
    in.x = x.data();
    in.m2ll = m2ll;
    in.se = se.data();
    in.ivar = ivar.data();
    in.labels = labels.data();
    in.est = &est;
    in.sem = &sem;
    for (int k = 0; k < 5; ++k) in.fit[k] = fit.data() + static_cast<std::size_t>(k * NG * NI);
    in.patterns = &ps;
    return in;
  }
};

// What a writer puts on the page.
template <class F>
std::string page_of(F write) {
  std::ostringstream os;
  rpage out(os);
  write(out);
  return os.str();
}

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The lines between the first line equal to `from` (after its indent) and the
// next line equal to `to`, both excluded, without their indents.
inline std::vector<std::string> block(const std::string& page, const std::string& from, const std::string& to,
                                      std::size_t start = 0) {
  std::vector<std::string> out;
  bool in = false;
  std::size_t n = 0;
  for (const auto& raw : vt_test::lines_of(page)) {
    const std::string l = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
    if (!in && l == from && n++ == start) {
      in = true;
      continue;
    }
    if (in && l == to) break;
    if (in) out.push_back(l);
  }
  return out;
}

}  // namespace report_test
