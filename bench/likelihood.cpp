// Speed of the marginal likelihood and its gradient.
//
//   OneDim: one group, 2PL, 30 items, 20,000 distinct patterns, 15 nodes
//           (girtfcn1 / girtgdn1 through the dispatchers on the model, caches refilled per call).
//   TwoDim: the same items on two dimensions (21 nodes each, 441 points) from the
//           caches of the general form, refilled per evaluation as the whole-vector
//           estimator does.
//   OneDim61_FG: one objective and gradient evaluation of the same 2PL at 61 nodes,
//           as L-BFGS-B calls them (girtfgall, one pass), on 1 thread and on all threads (argument 0).
//   OneDim61_F: the objective alone of the same 2PL at 61 nodes.
//   TwoDimCorrelated_OnTheFly: the correlated two-dimensional form without caches
//           (objective and gradient), 7 x 7 points, on 1 thread and on all threads.
//   TwoLevel_FG: the two-level form by clusters (objective and whole gradient in
//           one pass): the first 2,000 patterns as cases in 100 clusters of 20, a
//           random intercept, 15 cluster nodes x 15 residual nodes; 1 thread and all.
// Counters: madds = patterns x answered items x points (the multiply-adds of one
// objective); cache_bytes = the probability rows those products read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "control/model_setup.h"
#include "core/parallel.h"
#include "core/records.h"
#include "model/likelihood.h"
#include "model/param.h"

namespace {

using namespace vt;

constexpr int NI = 30, NP = 20000;

struct Setup {
  std::vector<double> x, g;
  iymat IY;
  dymat DY;
  pcache fa;
  gcache ga;
  IrtModel m;     // built once the pattern is final
  EvalContext w;  // the scratch of the evaluations
  double madds = 0.0;

  Setup(int D, int nq) {
    reset_records();
    irtdivide = {};
    pspe.IVB = NI;
    pspe.NNN = NP;
    irtsta.MAXCAT = 2;
    facinf.NFACTR = D;
    mulgrp.NGRP = 1;
    irtspe.NQ = nq;
    const double B = 4.0, step = 2 * B / (nq - 1);
    for (int k = 1; k <= nq; ++k) {
      const double t = -B + (k - 1) * step;
      intgra.XQ(k) = t;
      intgra.WQ(k) = step * std::exp(-t * t / 2) / f32(2.5066282749176025);
    }
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 1; i <= NI; ++i) {
      irtpa2.JPTYPE(i) = 12;
      irtpa2.JITEMC(i) = 2;
      x.push_back(-1.0 + 2.0 * u(rng));
      irtpat.IPAT(i, slot_b(2, 2)) = static_cast<int>(x.size());
      for (int d = 1; d <= D; ++d) {
        if (D > 1 && d != 1 + (i - 1) * D / NI && i % 5 != 0) continue;  // simple structure, some cross loadings
        x.push_back(0.5 + u(rng));
        irtpat.IPAT(i, slot_a(d, 2)) = static_cast<int>(x.size());
      }
    }
    irtpat.NPAR = static_cast<int>(x.size());
    m = model_from_records();
    g.assign(x.size(), 0.0);
    // 20,000 distinct random patterns, frequencies 1..3.
    IY.resize(NP, NI + 1);
    std::set<uint32_t> seen;
    for (int p = 1; p <= NP;) {
      const uint32_t bits = static_cast<uint32_t>(rng()) & ((1u << NI) - 1);
      if (!seen.insert(bits).second) continue;
      for (int j = 1; j <= NI; ++j) IY(p, j) = (bits >> (j - 1)) & 1u;
      IY(p, NI + 1) = 1 + static_cast<int>(rng() % 3);
      ++p;
    }
    int Q = 1;
    for (int d = 0; d < D; ++d) Q *= nq;
    madds = static_cast<double>(NP) * NI * Q;
  }
  void counters(benchmark::State& st) {
    st.counters["madds"] = madds;
    st.counters["cache_bytes"] = madds * sizeof(double);
    st.counters["ns_per_madd"] = benchmark::Counter(
        madds * static_cast<double>(st.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
};

void BM_OneDim_F(benchmark::State& st) {
  Setup s(1, 15);
  for (auto _ : st) {
    double f = 0.0;
    girtfcnall(s.m, s.w, s.x.data(), f, s.IY, s.DY, s.fa);
    benchmark::DoNotOptimize(f);
  }
  s.counters(st);
}

void BM_OneDim_G(benchmark::State& st) {
  Setup s(1, 15);
  for (auto _ : st) {
    girtgdnall(s.m, s.w, s.x.data(), s.g.data(), s.IY, s.DY, s.fa, s.ga);
    benchmark::DoNotOptimize(s.g.data());
  }
  s.counters(st);
}

// The 2PL at 61 nodes on st.range(0) threads (0: all): objective and gradient in
// one pass as L-BFGS-B calls them, or the objective alone.
void onedim61(benchmark::State& st, bool gradient) {
  set_worker_count(static_cast<int>(st.range(0)));
  st.counters["threads"] = worker_count();
  Setup s(1, 61);
  for (auto _ : st) {
    double f = 0.0;
    if (gradient) girtfgall(s.m, s.w, s.x.data(), f, s.g.data(), s.IY, s.DY, s.fa, s.ga);
    else girtfcnall(s.m, s.w, s.x.data(), f, s.IY, s.DY, s.fa);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(s.g.data());
  }
  s.counters(st);
  set_worker_count(0);
}

void BM_OneDim61_FG(benchmark::State& st) { onedim61(st, true); }
void BM_OneDim61_F(benchmark::State& st) { onedim61(st, false); }

void BM_TwoDim_Caches(benchmark::State& st) {
  Setup s(2, 21);
  for (auto _ : st) {
    makefarray(s.m, s.x.data(), s.fa);
    makegarray(s.m, s.x.data(), s.ga);
    benchmark::DoNotOptimize(s.fa.v.data());
  }
  st.counters["farray_bytes"] = static_cast<double>(s.fa.bytes());
  st.counters["garray_bytes"] = static_cast<double>(s.ga.bytes());
}

void BM_TwoDim_F(benchmark::State& st) {
  Setup s(2, 21);
  makefarray(s.m, s.x.data(), s.fa);
  for (auto _ : st) {
    double f = 0.0;
    girtfcnall(s.m, s.w, s.x.data(), f, s.IY, s.DY, s.fa);
    benchmark::DoNotOptimize(f);
  }
  s.counters(st);
}

void BM_TwoDim_G(benchmark::State& st) {
  Setup s(2, 21);
  makefarray(s.m, s.x.data(), s.fa);
  makegarray(s.m, s.x.data(), s.ga);
  for (auto _ : st) {
    girtgdnall(s.m, s.w, s.x.data(), s.g.data(), s.IY, s.DY, s.fa, s.ga);
    benchmark::DoNotOptimize(s.g.data());
  }
  s.counters(st);
}

// The correlated two-dimensional form that computes the response functions at
// every point (girtfcnc + girtgdnc, as the EM steps of correlated factors call
// them) on 7 x 7 points, a fixed correlation of 0.3; 1 thread and all threads.
void BM_TwoDimCorrelated_OnTheFly(benchmark::State& st) {
  set_worker_count(static_cast<int>(st.range(0)));
  st.counters["threads"] = worker_count();
  Setup s(2, 7);
  facinf.ICORFC = 1;
  irtpat.ICRCOD(1) = irtpat.ICRCOD(3) = -1;
  irtpat.ICRCOD(2) = -2;  // the first fixed value
  irtpat.FIXED(1) = 0.3;
  s.m = model_from_records();
  for (auto _ : st) {
    double f = 0.0;
    girtfcnc(s.m, s.w, s.x.data(), f, s.IY);
    girtgdnc(s.m, s.w, s.x.data(), s.g.data(), s.IY);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(s.g.data());
  }
  s.counters(st);
  set_worker_count(0);
}

void BM_TwoLevel_FG(benchmark::State& st) {
  set_worker_count(static_cast<int>(st.range(0)));
  st.counters["threads"] = worker_count();
  Setup s(1, 15);
  constexpr int N = 2000, PER = 20;
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = mlirtc.MLNW = mlirtc.MLNU = 1;
  s.x.push_back(0.5);  // the cluster variance
  irtpat.ICRCOD(1) = static_cast<int>(s.x.size());
  irtpat.NPAR = static_cast<int>(s.x.size());
  s.m = model_from_records();
  s.g.assign(s.x.size(), 0.0);
  iymat IY;
  IY.resize(N, NI + 1);
  dymat DY;
  DY.resize(N, 1);
  for (int p = 1; p <= N; ++p) {
    for (int j = 1; j <= NI + 1; ++j) IY(p, j) = s.IY(p, j);
    DY(p, 1) = 1 + (p - 1) / PER;
  }
  for (auto _ : st) {
    std::fill(s.g.begin(), s.g.end(), 0.0);
    const double f = girtfg_ml(s.m, s.w, s.x.data(), s.g.data(), IY, DY);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(s.g.data());
  }
  st.counters["madds"] = static_cast<double>(N) * NI * 15 * 15;
  set_worker_count(0);
}

}  // namespace

BENCHMARK(BM_OneDim_F)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDim_G)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDim61_FG)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_OneDim61_F)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TwoDimCorrelated_OnTheFly)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TwoDim_Caches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoDim_F)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoDim_G)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoLevel_FG)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();
