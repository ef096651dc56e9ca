// The data of the one-level L-BFGS-B instruction counts (bench/onelevel/callgrind.sh):
// the whole-run benchmarks' files (bench/workload_data.h); resp80.dat, the
// 2PL's 20,000 cases four times (80,000 cases); resp80b.dat, 80,000 cases of a
// steeper 2PL (slopes 1.2 to 2.1) drawn by another seed, whose first L-BFGS-B
// stop is followed by further runs; threepl.dat, a 3PL of 20 items and 5,000
// cases (asymptotes 0.2) whose L-BFGS-B run ends at the default iteration
// limit and then takes the other optimisers' paths, and threepl20.dat, 20,000
// cases of the same model drawn by another seed; ramsay.dat, the graded
// items of graded.dat on a right-skewed trait (a chi-square of 2 degrees of
// freedom, standardised), 3,000 cases, and ramsay20.dat, 20,000 cases of the
// same model drawn by another seed; ramcov.dat, 8 binary items whose slopes
// grow with a person covariate, on a skewed trait, 1,400 cases; resp320.dat and resp320b.dat, 320,000
// cases of the items of resp.dat and of resp80b.dat. Each new file has a
// generator of its own, so that the whole-run benchmarks' files stay as they
// were.
// Usage: make_data FOLDER
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "workload_data.h"

namespace {

// Writes cases lines into path, each drawn by line().
template <class Line>
bool write_cases(const std::filesystem::path& path, int cases, Line line) {
  std::ofstream data(path);
  for (int c = 0; c < cases; ++c) data << line() << '\n';
  return static_cast<bool>(data);
}

// A case of the Ramsay-curve files: the graded items of graded.dat on a trait
// skewed to the right.
std::string skewed_graded_case(std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u;
  const double t = (-2.0 * std::log(1.0 - u(gen)) - 2.0) / 2.0;
  std::string line;
  for (int i = 0; i < 10; ++i) {
    const double a = 0.8 + 0.1 * i, r = u(gen);
    int k = 1;
    for (double b : {-1.5, -0.5, 0.4, 1.3})
      if (r < bench_data::logistic(1.7 * a * (t - b - 0.05 * i))) ++k;
    line += static_cast<char>('0' + k);
  }
  return line;
}

// A case of the covariate and Ramsay-curve file: 8 binary 2PL items whose
// slopes grow with a normal person covariate v (a_j + 0.3 v, a_j from 0.8 to
// 1.85, intercepts from -1.4 to 1.4), on a trait skewed to the right; the
// responses, then v in seven columns (F7.3).
std::string covariate_case(std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u;
  std::normal_distribution<double> z;
  const double v = std::round(z(gen) * 1000.0) / 1000.0;
  const double t = (-2.0 * std::log(1.0 - u(gen)) - 2.0) / 2.0;
  std::string line;
  for (int i = 0; i < 8; ++i) {
    const double a = 0.8 + 0.15 * i + 0.3 * v, d = -1.4 + 0.4 * i;
    line += u(gen) < bench_data::logistic(a * t + d) ? '1' : '0';
  }
  char col[16];
  std::snprintf(col, sizeof col, "%7.3f", v);
  return line + col;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_data FOLDER\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  bench_data::write_workload_data(dir);
  std::ifstream in(dir / "resp.dat", std::ios::binary);
  const std::string once((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(dir / "resp80.dat", std::ios::binary);
  for (int k = 0; k < 4; ++k) out << once;
  if (!out) return 1;
  std::uniform_real_distribution<double> u;
  std::normal_distribution<double> z;
  std::mt19937_64 gen80(5055), gen3(3034), genrc(4044), genrc20(4045), gen320(3203),
      gen320b(5056), gen3b(3035), gencov(4046);
  // A 2PL of 30 items, slopes a0 to a0 + 9 da, difficulties -1.5 to 1.5.
  auto twopl = [&](std::mt19937_64& gen, double a0, double da) {
    const double t = z(gen);
    std::string line;
    for (int i = 0; i < 30; ++i) {
      const double a = a0 + da * (i % 10), b = -1.5 + 3.0 * i / 29;
      line += u(gen) < bench_data::logistic(a * (t - b)) ? '1' : '0';
    }
    return line;
  };
  // A 3PL of 20 items, slopes 0.9 to 1.62, difficulties -1.5 to 1.5, lower asymptotes 0.2.
  auto threepl = [&](std::mt19937_64& gen) {
    const double t = z(gen);
    std::string line;
    for (int i = 0; i < 20; ++i) {
      const double a = 0.9 + 0.08 * (i % 10), b = -1.5 + 3.0 * i / 19, g = 0.2;
      line += u(gen) < g + (1.0 - g) * bench_data::logistic(a * (t - b)) ? '1' : '0';
    }
    return line;
  };
  const bool written =
      write_cases(dir / "resp80b.dat", 80000, [&] { return twopl(gen80, 1.2, 0.1); }) &&
      write_cases(dir / "resp320.dat", 320000, [&] { return twopl(gen320, 0.7, 0.05); }) &&
      write_cases(dir / "resp320b.dat", 320000, [&] { return twopl(gen320b, 1.2, 0.1); }) &&
      write_cases(dir / "threepl.dat", 5000, [&] { return threepl(gen3); }) &&
      write_cases(dir / "threepl20.dat", 20000, [&] { return threepl(gen3b); }) &&
      write_cases(dir / "ramsay.dat", 3000, [&] { return skewed_graded_case(genrc); }) &&
      write_cases(dir / "ramsay20.dat", 20000, [&] { return skewed_graded_case(genrc20); }) &&
      write_cases(dir / "ramcov.dat", 1400, [&] { return covariate_case(gencov); });
  return written ? 0 : 1;
}
