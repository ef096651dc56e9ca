// Pieces shared by the whole-run tests: a binary 2PL model written out for
// recomputing what the listing prints, responses simulated from it, the
// default quadrature grid, a model file run in a fresh folder, and small
// helpers to take the listing apart.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vt_e2e {

inline constexpr auto NONE = std::string::npos;

// The blank-separated words of a listing line.
inline std::vector<std::string> tokens(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> t;
  for (std::string w; s >> w;) t.push_back(w);
  return t;
}

inline bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == NONE; }

// Binary items with P(1) = 1 / (1 + exp(-(a theta + B))): the slope-intercept
// form the parameter table prints (columns B_1 and a_1).
struct TwoPl {
  std::vector<double> B, a;
  std::size_t n() const { return B.size(); }
  double p(std::size_t j, double t) const { return 1.0 / (1.0 + std::exp(-(a[j] * t + B[j]))); }
};

// Six binary items, the true model of the simulated runs.
inline const TwoPl TRUE6{{1.0, 0.5, 0.0, -0.3, -0.7, -1.2}, {0.8, 1.0, 1.2, 1.4, 0.9, 1.1}};

// The default grid: 15 nodes on [-4, 4], normal weights times the node step.
struct Grid {
  std::vector<double> x, w;
  Grid() {
    const double h = 8.0 / 14.0;
    for (int k = 0; k < 15; ++k) {
      x.push_back(-4.0 + k * h);
      w.push_back(h * std::exp(-0.5 * x.back() * x.back()) / std::sqrt(2.0 * M_PI));
    }
  }
};

// Cases drawn from the model with theta ~ N(0, 1), one digit per response.
inline std::vector<std::string> simulate(const TwoPl& m, int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::vector<std::string> rows;
  for (int c = 0; c < n; ++c) {
    const double t = z(gen);
    std::string r;
    for (std::size_t j = 0; j < m.n(); ++j) r += u(gen) < m.p(j, t) ? '1' : '0';
    rows.push_back(r);
  }
  return rows;
}

// The rows as the text of a data file.
inline std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

// The numbers of every row of the main item parameter tables, in order
// (estimates only; the standard-error rows are left out).
inline std::vector<std::vector<double>> table_rows(const std::string& listing) {
  std::vector<std::vector<double>> rows;
  bool in = false;
  std::string prev;
  for (const auto& line : vt_test::lines_of(listing)) {
    // Only the main table of each group (the derived tables follow it).
    const bool main = prev.find("LOGISTIC METRIC") != std::string::npos ||
                      prev.find("NORMAL OGIVE METRIC") != std::string::npos || prev.rfind("   GROUP ", 0) == 0;
    prev = line;
    if (line.find("ITEM  NAMES     TYPE") != std::string::npos) {
      in = main;
      continue;
    }
    if (!in) continue;
    const auto tok = tokens(line);
    if (tok.size() < 4 || !all_digits(tok[0])) {
      in = false;
      continue;
    }
    std::vector<double> v;
    for (std::size_t k = 3; k < tok.size(); ++k) v.push_back(tok[k] == "-" ? 0.0 : std::stod(tok[k]));
    rows.push_back(v);
  }
  return rows;
}

// The rows of a person table: the lines of `fields` numbers after the scoring
// method's heading line, up to the first other line.
inline std::vector<std::vector<double>> person_rows(const std::string& listing, const std::string& heading,
                                                    std::size_t fields) {
  std::vector<std::vector<double>> rows;
  const auto at = listing.find("\n" + heading + "\n");
  if (at == NONE) return rows;
  for (const auto& l : vt_test::lines_of(listing.substr(at + 1))) {
    const auto t = tokens(l);
    if (t.size() == fields && all_digits(t[0])) {
      std::vector<double> v;
      for (const auto& s : t) v.push_back(std::stod(s));
      rows.push_back(v);
    } else if (!rows.empty()) {
      break;
    }
  }
  return rows;
}

// The value of the listing's "-2 LOG LIKELIHOOD FUNCTION" line (NaN without one).
inline double printed_m2ll(const std::string& listing) {
  const std::string head = "  -2 LOG LIKELIHOOD FUNCTION";
  const auto p = listing.find(head);
  return p == NONE ? NAN : std::stod(listing.substr(p + head.size(), 20));
}

// The listing's " NUMBER OF FREE PARAMETERS" (-1 without one).
inline int free_parameters(const std::string& listing) {
  const std::string head = " NUMBER OF FREE PARAMETERS";
  const auto p = listing.find(head);
  return p == NONE ? -1 : std::stoi(listing.substr(p + head.size(), 6));
}

// A model file and its data in a fresh folder, run with the listing run.out in
// that folder. The model file may lie in a subfolder (its data next to it).
struct ModelRun {
  vt_test::TempDir dir;
  vt_test::RunResult res;
  std::string listing;
  void go(const std::string& model_rel, const std::string& model, const std::string& data_rel,
          const std::string& data, long len = 2000000) {
    const auto slash = model_rel.rfind('/');
    if (slash != NONE) std::filesystem::create_directories(dir.file(model_rel.substr(0, slash)));
    vt_test::spit(dir.file(data_rel), data);
    vt_test::spit(dir.file(model_rel), model);
    res = vt_test::run_veltrum({"IN=" + model_rel, "OUT=run.out", "LEN=" + std::to_string(len)}, dir.path());
    listing = vt_test::exists(dir.file("run.out")) ? vt_test::slurp(dir.file("run.out")) : "";
  }
  bool has(const std::string& s) const { return listing.find(s) != NONE; }
  std::size_t at(const std::string& s) const { return listing.find(s); }
  int console_count(const std::string& s) const {
    int n = 0;
    for (auto p = res.out.find(s); p != NONE; p = res.out.find(s, p + 1)) ++n;
    return n;
  }
};

// The score file of a run (PV=YES): five doubles a case (raw score, expected
// score, theta, s.e., reliability).
inline std::vector<std::vector<double>> score_file(const ModelRun& run) {
  const std::string b = vt_test::slurp(run.dir.file("SCORE2KWF.TMP"));
  std::vector<std::vector<double>> rows(b.size() / 40, std::vector<double>(5));
  for (std::size_t c = 0; c < rows.size(); ++c) std::memcpy(rows[c].data(), b.data() + 40 * c, 40);
  return rows;
}

// The listing's "ESTIMATION CONVERGED AT" line names as many iterations as the
// console shows "Iteration:" lines.
inline bool converged_as_console(const ModelRun& r) {
  char line[80];
  std::snprintf(line, sizeof line, "  ESTIMATION CONVERGED AT%5d ITERATIONS", r.console_count("Iteration:"));
  return r.has(line);
}

}  // namespace vt_e2e
