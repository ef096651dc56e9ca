// A Monte-Carlo EM run set up in the records for the replication report
// tests: binary 2PL items on one factor, estimates, standard errors and
// labels, the report written beside a listing in a temporary folder.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "core/deferred_page.h"
#include "core/records.h"
#include "core/units.h"
#include "reports/replication_report.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace replication_test {

using namespace vt;

// A Monte-Carlo EM run of NI binary 2PL items on one factor: threshold of
// item i is parameter i (value 0.1 i), its slope parameter NI + i (value
// 1 + 0.1 i); standard errors 0.01 times the parameter number.
struct McemRun {
  vt_test::TempDir dir;
  int NI;
  std::vector<double> x, se;
  std::vector<int32_t> ivar;
  std::string labels;
  explicit McemRun(int ni, int reps = 0) : NI(ni) {
    vt_test::reset_run();
    pspe.IVB = NI;
    irtsta.MAXCAT = 2;
    facinf.NFACTR = 1;
    irtspe.IESTMT = 2;
    intgra.NSAMPL = 500;
    irtpat.NPAR = 2 * NI;
    if (reps > 0) {
      simuli.ISIMPR = 1;
      simuli.REPLICATION = reps;
    }
    labels.assign(static_cast<std::size_t>(32 * NI), ' ');
    for (int i = 1; i <= NI; ++i) {
      irtpa2.JPTYPE(i) = 12;
      irtpa2.JITEMC(i) = 2;
      irtpat.IPAT(i, 3) = i;
      irtpat.IPAT(i, 5) = NI + i;
      ivar.push_back(i);
      label(i, "ITEM" + std::to_string(i));
    }
    for (int c = 1; c <= 2 * NI; ++c) {
      x.push_back(c <= NI ? 0.1 * c : 1.0 + 0.1 * (c - NI));
      se.push_back(0.01 * c);
    }
  }
  ~McemRun() { uclose_all(); }
  void label(int v, const std::string& s) {
    std::string l = s;
    l.resize(32, ' ');
    labels.replace(static_cast<std::size_t>(32 * (v - 1)), 32, l);
  }
  replication_inputs in(double fval) const { return {x.data(), fval, se.data(), ivar.data(), labels.data()}; }
  // One replication's call with the listing run.out in the folder.
  void call(int rep, double fval) {
    simuli.IREPL = rep;
    uopen(3, dir.file("run.out"), OpenStatus::Append);
    irthtml(in(fval), nullptr);
    uclose(3);
    // The page takes its name at the end of the run (after the last replication).
    if (rep >= std::max<int>(simuli.REPLICATION, 1)) settle_deferred_pages(true);
  }
  std::string page() const { return vt_test::slurp(dir.file("run.html")); }
  std::string listing() const { return vt_test::slurp(dir.file("run.out")); }
};

}  // namespace replication_test
