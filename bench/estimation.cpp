// Whole marginal-maximum-likelihood estimations by L-BFGS-B on simulated data:
// a 2PL of 30 items and 20,000 cases, and a graded model of 10 items with five
// categories and 3,000 cases (61 quadrature nodes on [-6, 6], default start values).
// The same two models by the one-dimensional EM (criterion type 2, 0.001), and
// one E-step of the 2PL (counter madds = answers x nodes). The argument is the
// thread count of the pattern loops (0: all threads, VELTRUM_THREADS or the cores).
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
#include "mml/em_unidimensional.h"
#include "mml/start_rule.h"
#include "model/param_domain.h"
#include "mml/em_shared.h"
#include "mml/lbfgsb.h"
#include "model/irf.h"
#include "model/param.h"

namespace {

using namespace vt;

constexpr int NODES = 61;
constexpr double RANGE = 6.0;

void grid(int nq) {
  irtspe.NQ = irtspe.NQW = nq;
  const double h = 2.0 * RANGE / (nq - 1);
  for (int k = 1; k <= nq; ++k) {
    intgra.XQ(k) = -RANGE + (k - 1) * h;
    intgra.WQ(k) = h * std::exp(-0.5 * intgra.XQ(k) * intgra.XQ(k)) / 2.5066282749176025;
  }
}

// K categories per item (2: 2PL); codes slot 3..K+1 and the slope.
iymat setup(int NI, int K, int N, unsigned seed) {
  reset_records();
  irtdivide = irtdivide_rec{};
  const int C = K;
  pspe.IVB = NI;
  irtsta.MAXCAT = C;
  facinf.NFACTR = 1;
  mulgrp.NGRP = 1;
  grid(NODES);
  int n = 0;
  for (int i = 1; i <= NI; ++i) {
    irtpa2.JPTYPE(i) = K == 2 ? 12 : 4;
    irtpa2.JITEMC(i) = K;
    for (int s = 3; s <= K + 1; ++s) irtpat.IPAT(i, s) = ++n;
    irtpat.IPAT(i, C + 3) = ++n;
  }
  irtpat.NPAR = n;
  tech.ITENOR = 100;
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  iymat IY;
  IY.resize(N, NI + 1);
  for (int p = 1; p <= N; ++p) {
    const double t = z(gen);
    for (int i = 1; i <= NI; ++i) {
      const double a = 0.7 + 0.05 * (i % 10);
      int r = 0;
      for (int k = 1; k < K; ++k) {
        const double b = -1.5 + 3.0 * k / K + 0.05 * (i % 7);
        if (u(gen) < 1.0 / (1.0 + std::exp(-(a * t - b)))) ++r; else break;
      }
      IY(p, i) = r;
    }
    IY(p, NI + 1) = 1;
  }
  pspe.NNN = N;
  intgra.NSAMPL = N;
  return IY;
}

void threads(benchmark::State& state) {
  set_worker_count(static_cast<int>(state.range(0)));
  state.counters["threads"] = worker_count();
}

void run(benchmark::State& state, int NI, int K, int N) {
  threads(state);
  const iymat IY = setup(NI, K, N, 2024);
  std::ostringstream sink;
  std::istringstream none;
  console_redirect(&sink, &none);
  const IrtModel model = model_from_records();
  const mml_options opt = mml_options_from_records();
  const mml_setup s{model, opt};
  std::vector<double> x(static_cast<std::size_t>(model.npar));
  std::vector<double> fout(2, 0.0);
  int iter = 0;
  double m2logl = 0.0;
  for (auto _ : state) {
    sink.str("");
    lbfgsb(s, x.data(), fout.data(), iter, IY, dymat{});
    m2logl = fout[1];
    benchmark::DoNotOptimize(m2logl);
  }
  console_redirect(nullptr, nullptr);
  state.counters["iterations"] = iter;
}

void BM_TwoPl30x20000(benchmark::State& state) { run(state, 30, 2, 20000); }
void BM_Graded10x5x3000(benchmark::State& state) { run(state, 10, 5, 3000); }

void runem(benchmark::State& state, int NI, int K, int N) {
  threads(state);
  const iymat IY = setup(NI, K, N, 2024);
  std::ostringstream sink;
  std::istringstream none;
  console_redirect(&sink, &none);
  const IrtModel model = model_from_records();
  const mml_options opt = mml_options_from_records();
  const mml_setup s{model, opt};
  std::vector<double> x(static_cast<std::size_t>(model.npar)), xs(x.size());
  double fout[2];
  int iter = 0;
  for (auto _ : state) {
    sink.str("");
    mml_start(s, param_domain(model), xs.data(), x.data());  // every run from the common start
    em_unidimensional(s, x.data(), fout, iter, IY, dymat{});
    benchmark::DoNotOptimize(x.data());
  }
  console_redirect(nullptr, nullptr);
  state.counters["cycles"] = iter;
  state.counters["m2logL"] = fout[1];
}

void BM_EmTwoPl30x20000(benchmark::State& state) { runem(state, 30, 2, 20000); }
void BM_EmGraded10x5x3000(benchmark::State& state) { runem(state, 10, 5, 3000); }

// One E-step of the 2PL at the common start values: the probabilities at the nodes,
// the posterior of every pattern and the expected counts.
void BM_EStepTwoPl30x20000(benchmark::State& state) {
  threads(state);
  const iymat IY = setup(30, 2, 20000, 2024);
  const int NI = 30, NQ = irtspe.NQ;
  const IrtModel m = model_from_records();
  const mml_options opt = mml_options_from_records();
  std::vector<double> x(static_cast<std::size_t>(m.npar)), xs(x.size());
  mml_start({m, opt}, param_domain(m), xs.data(), x.data());
  pcache P, r;
  P.shape(NI, 2, NQ);
  em_patterns pat;
  pat.build(m, IY, NI, 2, NQ);
  std::vector<double> work;
  for (auto _ : state) {
    for (int j = 1; j <= NI; ++j)
      for (int h = 1; h <= 2; ++h)
        for (int k = 1; k <= NQ; ++k) P(j, h, k) = pfunc(m, j, x.data(), h - 1, &k);
    em_estep(pat, P, NI, intgra.WQ.data(), r, work);
    benchmark::DoNotOptimize(r.v.data());
  }
  state.counters["madds"] = static_cast<double>(pat.off.size()) * NQ;
}

}  // namespace

BENCHMARK(BM_TwoPl30x20000)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_Graded10x5x3000)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_EmTwoPl30x20000)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_EmGraded10x5x3000)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_EStepTwoPl30x20000)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();
