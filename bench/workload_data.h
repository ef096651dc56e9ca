// The data files of the whole-run benchmarks, drawn with fixed seeds: the
// 2PL (resp.dat, 30 items, 20,000 cases), the graded model (graded.dat, 10
// items of five categories, 3,000 cases), the two-dimensional 2PL
// (twodim.dat, 20 items, 5,000 cases), the normal ogive (ogive.dat, 20 items,
// 1,000 cases) and the correlated traits (corr.dat, 12 items, 3,000 cases).
// Shared by bench_whole_run and bench/onelevel/make_data.cpp.
#pragma once
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace bench_data {

inline double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// Writes the five data files into dir, always the same for the same library.
inline void write_workload_data(const std::filesystem::path& dir) {
  std::mt19937_64 gen(2024);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  {
    std::ofstream data(dir / "resp.dat");
    for (int c = 0; c < 20000; ++c) {
      const double t = z(gen);
      std::string line;
      for (int i = 0; i < 30; ++i) {
        const double a = 0.7 + 0.05 * (i % 10), b = -1.5 + 3.0 * i / 29;
        line += u(gen) < logistic(a * (t - b)) ? '1' : '0';
      }
      data << line << '\n';
    }
  }
  {
    std::ofstream data(dir / "graded.dat");
    for (int c = 0; c < 3000; ++c) {
      const double t = z(gen);
      std::string line;
      for (int i = 0; i < 10; ++i) {
        const double a = 0.8 + 0.1 * i, r = u(gen);
        int k = 1;
        for (double b : {-1.5, -0.5, 0.4, 1.3})
          if (r < logistic(1.7 * a * (t - b - 0.05 * i))) ++k;
        line += static_cast<char>('0' + k);
      }
      data << line << '\n';
    }
  }
  {
    std::ofstream data(dir / "twodim.dat");
    for (int c = 0; c < 5000; ++c) {
      const double t1 = z(gen), t2 = 0.4 * t1 + std::sqrt(0.84) * z(gen);
      std::string line;
      for (int i = 0; i < 20; ++i) {
        const bool first = i < 10, both = i % 10 >= 6;
        const double a1 = first || both ? 0.8 + 0.04 * i : 0.0, a2 = !first || both ? 1.3 - 0.03 * i : 0.0;
        line += u(gen) < logistic(a1 * t1 + a2 * t2 - (-1.0 + 0.1 * i)) ? '1' : '0';
      }
      data << line << '\n';
    }
  }
  {
    std::ofstream data(dir / "ogive.dat");
    for (int c = 0; c < 1000; ++c) {
      const double t = z(gen);
      std::string line;
      for (int i = 0; i < 20; ++i) {
        const double a = 0.8 + 0.03 * i, b = -0.8 + 0.08 * i;
        line += u(gen) < 0.5 * std::erfc(-(a * t - b) / std::sqrt(2.0)) ? '1' : '0';
      }
      data << line << '\n';
    }
  }
  {
    std::ofstream data(dir / "corr.dat");
    for (int c = 0; c < 3000; ++c) {
      const double t1 = z(gen), t2 = 0.5 * t1 + std::sqrt(0.75) * z(gen);
      std::string line;
      for (int i = 0; i < 12; ++i) {
        const double a = 0.9 + 0.08 * (i % 6), b = -1.2 + 0.4 * (i % 6);
        line += u(gen) < logistic(a * ((i < 6 ? t1 : t2) - b)) ? '1' : '0';
      }
      data << line << '\n';
    }
  }
}

}  // namespace bench_data
