// The item DIF stage on a two-group 2PL: 30 items, slopes equal across the
// groups and intercepts free per group, group 2's mean and s.d. free, 1,000
// cases a group, 61 nodes on [-4, 4]. Each iteration is one whole stage
// (difitem: the item-subset Hessian, the differenced columns of group 2's mean
// and s.d., the inversion and the table on a listing sent to /dev/null); the
// second case times the Hessian alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "analyses/difitem.h"
#include "core/records.h"
#include "core/units.h"
#include "model/likelihood.h"
#include "model/param.h"

namespace {

using namespace vt;

constexpr int NI = 30, NPER = 1000, NQ = 61;

struct Setup {
  iymat IY;
  dymat DY;
  std::vector<double> x;
  std::vector<int32_t> indx;
  std::string labels;
};

Setup setup() {
  reset_records();
  irtdivide = irtdivide_rec{};
  pspe.IVB = NI;
  irtsta.MAXCAT = 2;
  facinf.NFACTR = 1;
  mulgrp.NGRP = 2;
  irtspe.NQ = irtspe.NQW = NQ;
  const double h = 8.0 / (NQ - 1);
  for (int k = 1; k <= NQ; ++k) {
    intgra.XQ(k) = -4.0 + (k - 1) * h;
    intgra.WQ(k) = h * std::exp(-0.5 * intgra.XQ(k) * intgra.XQ(k)) / 2.5066282749176025;
  }
  Setup s;
  std::vector<double> a(NI), b(NI);
  int n = 0;
  for (int i = 1; i <= NI; ++i) {
    a[i - 1] = 0.7 + 0.03 * i;
    b[i - 1] = -1.2 + 0.08 * i;
    irtpa2.JPTYPE(i) = 12;
    irtpa2.JITEMC(i) = 2;
    irtpat.IPAT(i, 3) = ++n;
    s.x.push_back(b[i - 1]);
    irtpat.IPAT(i, 5) = irtpat.IPAT(NI + i, 5) = ++n;
    s.x.push_back(a[i - 1]);
  }
  for (int i = 1; i <= NI; ++i) {
    irtpat.IPAT(NI + i, 3) = ++n;
    s.x.push_back(b[i - 1] + (i == 4 ? 0.5 : 0.0));
  }
  mulgrp.GMNCOD(2) = ++n;
  s.x.push_back(0.3);
  mulgrp.GSDCOD(2) = ++n;
  s.x.push_back(1.1);
  irtpat.NPAR = n;
  for (int c = 1; c <= 600; ++c) irtdivide.MAP1(c) = c;
  for (int r = 1; r <= MAXROW; ++r) irtdivide.IACTIV(r) = 1;
  std::mt19937_64 gen(4242);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  s.IY.resize(2 * NPER, NI + 1);
  for (int p = 1; p <= 2 * NPER; ++p) {
    const int g = p <= NPER ? 1 : 2;
    const double t = g == 1 ? z(gen) : 0.3 + 1.1 * z(gen);
    for (int i = 1; i <= NI; ++i) {
      const double B = s.x[static_cast<std::size_t>(irtpat.IPAT((g - 1) * NI + i, 3) - 1)];
      s.IY(p, i) = u(gen) < 1.0 / (1.0 + std::exp(-(a[i - 1] * t + B))) ? 1 : 0;
    }
    s.IY(p, NI + 1) = 1;
  }
  mulgrp.NPATG(1) = mulgrp.NPATG(2) = NPER;
  mulgrp.NSUBJG(1) = mulgrp.NSUBJG(2) = NPER;
  pspe.NNN = 2 * NPER;
  for (int i = 1; i <= NI; ++i) {
    s.indx.push_back(i);
    std::string l = "ITEM" + std::to_string(i);
    l.resize(32, ' ');
    s.labels += l;
  }
  return s;
}

void BM_DifItem(benchmark::State& st) {
  const Setup s = setup();
  uopen(nlist1.IOUNIT, "/dev/null", OpenStatus::Unknown);
  for (auto _ : st) difitem(model_from_records(), s.x.data(), s.IY, s.DY, s.indx.data(), s.labels.data());
  uclose(nlist1.IOUNIT);
}
BENCHMARK(BM_DifItem)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Hessian of the stage alone (the subset Hessian and the differenced columns).
void BM_DifHessian(benchmark::State& st) {
  const Setup s = setup();
  const int n = irtpat.NPAR;
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  for (auto _ : st) benchmark::DoNotOptimize(dif_hessian(model_from_records(), n, s.x.data(), s.IY, s.DY, H.data()));
}
BENCHMARK(BM_DifHessian)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
