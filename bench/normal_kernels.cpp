// Speed of the truncated-normal draws of the data-augmentation samplers: one
// iteration's worth of the 2PNO workload (20 items x 1,000 persons, means from
// -3 to 3, sides 0 and 1, a few missing) drawn one by one by trunc_normal_draw
// and as one block by trunc_normal_block with each instruction set the processor
// runs (argument 0 baseline, 1 AVX2, 2 AVX-512). Counter ns_per_draw; in the
// block rows also ratio, the block's time over the scalar loop's timed in the
// same iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bayes/mcmc_matrix.h"
#include "numeric/node_kernels.h"
#include "numeric/normal_kernels.h"

namespace {

using namespace vt;

struct Cells {
  std::vector<double> m, u, z;
  std::vector<int32_t> y;
  Cells() {
    std::mt19937_64 gen(58);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int k = 0; k < 20000; ++k) {
      m.push_back(-3.0 + 6.0 * uni(gen));
      u.push_back(uni(gen));
      y.push_back(k % 97 == 0 ? 999 : static_cast<int32_t>(uni(gen) < 0.5));
    }
    z.resize(m.size());
  }
  int size() const { return static_cast<int>(m.size()); }
};

double scalar_pass(Cells& c) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < c.size(); ++k) c.z[k] = trunc_normal_draw(c.m[k], c.y[k], c.u[k]);
  benchmark::DoNotOptimize(c.z.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double block_pass(Cells& c) {
  const auto t0 = std::chrono::steady_clock::now();
  trunc_normal_block(c.m.data(), c.y.data(), c.u.data(), c.z.data(), c.size());
  benchmark::DoNotOptimize(c.z.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TruncNormalScalar(benchmark::State& state) {
  Cells c;
  double total = 0.0;
  for (auto _ : state) total += scalar_pass(c);
  state.counters["ns_per_draw"] = 1e9 * total / (double(state.iterations()) * c.size());
}

void BM_TruncNormalBlock(benchmark::State& state) {
  const NodeIsa isa = static_cast<NodeIsa>(state.range(0)), was = node_isa();
  if (!set_node_isa(isa)) {
    state.SkipWithError("the processor does not run this instruction set");
    return;
  }
  Cells c;
  double block = 0.0, scalar = 0.0;
  for (auto _ : state) {
    block += block_pass(c);
    state.PauseTiming();
    scalar += scalar_pass(c);
    state.ResumeTiming();
  }
  set_node_isa(was);
  state.SetLabel(node_isa_name(isa));
  state.counters["ns_per_draw"] = 1e9 * block / (double(state.iterations()) * c.size());
  state.counters["ratio"] = block / scalar;
}

BENCHMARK(BM_TruncNormalScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TruncNormalBlock)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
