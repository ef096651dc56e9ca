// The data of the one-level L-BFGS-B instruction counts (bench/onelevel/callgrind.sh):
// the whole-run benchmarks' files (bench/workload_data.h) and resp80.dat, the
// 2PL's 20,000 cases four times (80,000 cases).
// Usage: make_data FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>

#include "workload_data.h"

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
  return out ? 0 : 1;
}
