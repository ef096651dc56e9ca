// A small synthetic run for the tests of the parameter-estimate section, its
// derived tables and group lines: counts, pattern codes, estimates, errors and
// labels, and a listing captured into a string.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "output/ptpoly.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace ptfix {

using namespace vt;

struct PtRun {
  int nc, nf;
  std::vector<double> x = std::vector<double>(60, 0.0), se = std::vector<double>(60, 0.0);
  std::vector<int32_t> ivar;
  std::string labels = std::string(32 * 40, ' ');
  double fit[2] = {0.0, 1000.0};

  PtRun(int ni, int nc_, int nf_, int ng = 1) : nc(nc_), nf(nf_) {
    vt_test::reset_run();
    pspe.IVB = ni;
    irtsta.MAXCAT = nc;
    facinf.NFACTR = nf;
    mulgrp.NGRP = ng;
    irtspe.IMODEL = 1;
    irtspe.IESTMT = 1;
    irtpat.DCONST = 1.0;
    irtpat.NPAR = 10;
    intgra.NSAMPL = 500;
    for (int i = 1; i <= ni; ++i) {
      ivar.push_back(i);
      label(i, "ITEM" + std::to_string(i));
    }
    for (int d = 1; d <= nf; ++d) irtpat.ICRCOD(d * (d + 1) / 2) = -1;
  }
  void label(int v, const std::string& s) { labels.replace(std::size_t(32 * (v - 1)), s.size(), s); }
  void item(int i, int type, int ncat) {
    irtpa2.JPTYPE(i) = type;
    irtpa2.JITEMC(i) = ncat;
  }
  // Pattern code of slot `slot` of item i in group g (the groups' items follow
  // one another in the pattern).
  void code(int i, int slot, int c, int g = 1) { irtpat.IPAT((g - 1) * int(pspe.IVB) + i, slot) = c; }
  void asym(int i, int c, int g = 1) { code(i, 1, c, g); }
  void icpt(int i, int k, int c, int g = 1) { code(i, k + 2, c, g); }
  void slope(int i, int d, int c, int g = 1) { code(i, nc + 2 + d, c, g); }
  void cslope(int i, int k, int c, int g = 1) { code(i, nc + nf + 3 + k, c, g); }
  void par(int c, double v, double s = 0.0) {
    x[std::size_t(c - 1)] = v;
    se[std::size_t(c - 1)] = s;
  }
  // What body() writes to the listing.
  static std::string capture(const std::function<void()>& body) {
    vt_test::TempDir dir;
    const std::string path = dir.file("listing.lst");
    EXPECT_EQ(uopen(3, path, OpenStatus::Unknown), 0);
    body();
    uclose(3);
    return vt_test::slurp(path);
  }
  // The whole section for the given method and iteration count.
  std::string run(int method = 1, int iter = 25) {
    return capture([&] { ptpoly(model_from_records(), pt_settings_from_records(), x.data(), fit, se.data(), ivar.data(), labels.data(), method, iter); });
  }
  std::string section() { return run(); }
  // The rows and factor block of a table built directly from display arrays.
  std::string rows(ptdisp& d, int iopt, int ise) {
    return capture([&] {
      putlin(model_from_records(), pt_settings_from_records(), d.iasym, ivar.data(), labels.data(), d.asym.data(), d.bint.data(), d.slope.data(), d.serr.data(), iopt,
             ise, x.data(), se.data());
    });
  }
};

inline std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace ptfix
