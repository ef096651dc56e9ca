// The general EM on a two-dimensional 2PL: 20 items (ten on each trait, the last
// four of each block on both), 5,000 cases, 21 x 21 nodes on [-4, 4]. Each run is
// the general EM from the start values with a fixed number of cycles (first argument; the
// parameter-change criterion, so the cycles evaluate no likelihood) and one
// evaluation of -2 log L at the end; the difference of two cycle counts divided by
// their difference is the time of one cycle. The second argument is the thread
// count of the pattern loops (0: all threads, VELTRUM_THREADS or the cores).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "control/mml_inputs.h"
#include "control/model_setup.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/em_general.h"
#include "mml/start_rule.h"
#include "model/param_domain.h"
#include "model/param.h"

namespace {

using namespace vt;

constexpr int NI = 20, N = 5000, NQ = 21;

iymat setup() {
  reset_records();
  irtdivide = irtdivide_rec{};
  pspe.IVB = NI;
  irtsta.MAXCAT = 2;
  facinf.NFACTR = 2;
  mulgrp.NGRP = 1;
  irtspe.NQ = irtspe.NQW = NQ;
  const double h = 8.0 / (NQ - 1);
  for (int k = 1; k <= NQ; ++k) {
    intgra.XQ(k) = -4.0 + (k - 1) * h;
    intgra.WQ(k) = h * std::exp(-0.5 * intgra.XQ(k) * intgra.XQ(k)) / 2.5066282749176025;
  }
  std::vector<double> a1(NI, 0.0), a2(NI, 0.0), b(NI);
  int n = 0;
  for (int i = 1; i <= NI; ++i) {
    const bool first = i <= NI / 2, both = (i - 1) % (NI / 2) >= 6;
    a1[i - 1] = first || both ? 0.8 + 0.04 * i : 0.0;
    a2[i - 1] = !first || both ? 1.3 - 0.03 * i : 0.0;
    b[i - 1] = -1.0 + 0.1 * i;
    irtpa2.JPTYPE(i) = 12;
    irtpa2.JITEMC(i) = 2;
    irtpat.IPAT(i, 3) = ++n;
    if (a1[i - 1] != 0.0) irtpat.IPAT(i, 5) = ++n;
    if (a2[i - 1] != 0.0 && i > 1) irtpat.IPAT(i, 6) = ++n;
  }
  irtpat.NPAR = n;
  irtpat.ICRCOD(1) = irtpat.ICRCOD(3) = -1;
  std::mt19937_64 gen(2026);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  iymat IY;
  IY.resize(N, NI + 1);
  for (int p = 1; p <= N; ++p) {
    const double t1 = z(gen), t2 = z(gen);
    for (int i = 1; i <= NI; ++i)
      IY(p, i) = u(gen) < 1.0 / (1.0 + std::exp(-(a1[i - 1] * t1 + a2[i - 1] * t2 - b[i - 1]))) ? 1 : 0;
    IY(p, NI + 1) = 1;
  }
  pspe.NNN = N;
  intgra.NSAMPL = N;
  return IY;
}

void BM_EmGeneralTwoDim2PL20x5000(benchmark::State& state) {
  set_worker_count(static_cast<int>(state.range(1)));
  const iymat IY = setup();
  tech.ITENOR = static_cast<int>(state.range(0));
  tech2.ICONVT = 1;
  tech.CONVCR = 1e-9f;
  std::ostringstream sink;
  std::istringstream none;
  console_redirect(&sink, &none);
  const IrtModel model = model_from_records();
  const mml_options opt = mml_options_from_records();
  const mml_setup s{model, opt};
  std::vector<double> x(static_cast<std::size_t>(model.npar)), xs(x.size());
  double fout[2] = {0, 0};
  int iter = 0;
  for (auto _ : state) {
    sink.str("");
    mml_start(s, param_domain(model), xs.data(), x.data());  // every run from the common start
    em_general(s, x.data(), fout, iter, IY, dymat{});
    benchmark::DoNotOptimize(x.data());
  }
  console_redirect(nullptr, nullptr);
  state.counters["cycles"] = iter;
  state.counters["threads"] = worker_count();
  state.counters["m2logL"] = fout[1];
}

}  // namespace

BENCHMARK(BM_EmGeneralTwoDim2PL20x5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Args({1, 1})
    ->Args({3, 1})
    ->Args({1, 0})
    ->Args({3, 0})
    ->UseRealTime();
