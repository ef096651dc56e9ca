// Small models set up directly in the records, and response data simulated from
// them with known parameters.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "model/likelihood.h"
#include "model/param.h"

namespace mmlt {

// Captures the console for the lifetime of the object.
struct Console {
  std::ostringstream out;
  std::istringstream in;
  Console() { vt::console_redirect(&out, &in); }
  ~Console() { vt::console_redirect(nullptr, nullptr); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  bool has(const std::string& line) const { return out.str().find(line + "\n") != std::string::npos; }
  // The "Iteration:" lines.
  std::vector<std::string> iteration_lines() const {
    std::vector<std::string> v;
    std::istringstream s(out.str());
    for (std::string l; std::getline(s, l);)
      if (l.rfind("Iteration:", 0) == 0) v.push_back(l);
    return v;
  }
};

// One item of a simulated model.
struct Item {
  int type = 12;          // 12 2PL, 13 3PL, 2 GPCM, 4 graded
  int K = 2;              // categories
  double a = 1.0;         // slope (dimension 1; a2 on dimension 2)
  double a2 = 0.0;
  std::vector<double> b;  // binary: {b}; graded: K-1 increasing thresholds; GPCM: K-1 steps
  double c = 0.0;         // lower asymptote (3PL)
};

// Resets the records and sets the grid: nq nodes on [-bound, bound].
inline void base(int NI, int C, int D, int nq = 21, double bound = 4.0) {
  vt::reset_records();
  vt::irtdivide = vt::irtdivide_rec{};
  vt::pspe.IVB = NI;
  vt::irtsta.MAXCAT = C;
  vt::facinf.NFACTR = D;
  vt::mulgrp.NGRP = 1;
  vt::irtspe.NQ = nq;
  vt::irtspe.NQW = nq;
  vt::irtspe.QBOUND = bound;
  const double h = 2.0 * bound / (nq - 1);
  for (int k = 1; k <= nq; ++k) {
    vt::intgra.XQ(k) = -bound + (k - 1) * h;
    vt::intgra.WQ(k) = h * std::exp(-0.5 * vt::intgra.XQ(k) * vt::intgra.XQ(k)) / 2.5066282749176025;
  }
}

// Codes for every item of every group in items, numbered in order (groups share
// nothing). Binary: slot 1 (3PL), slot 3, slope slot C+3 (and C+4 with D = 2);
// graded: slots 3..K+1 and the slopes; GPCM: slots 3..K+1 and the slopes.
inline void codes(const std::vector<Item>& items, int NG, bool free_slopes = true) {
  const int NI = static_cast<int>(items.size()), C = vt::irtsta.MAXCAT, D = vt::facinf.NFACTR;
  int n = 0;
  vt::mulgrp.NGRP = NG;
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const Item& it = items[i - 1];
      const int r = (g - 1) * NI + i;
      vt::irtpa2.JPTYPE(i) = it.type;
      vt::irtpa2.JITEMC(i) = it.K;
      if (it.type == 13) vt::irtpat.IPAT(r, 1) = ++n;
      for (int s = 3; s <= it.K + 1; ++s) vt::irtpat.IPAT(r, s) = ++n;
      for (int d = 1; d <= D; ++d) vt::irtpat.IPAT(r, C + 2 + d) = free_slopes ? ++n : -1;
    }
  for (int g = 2; g <= NG; ++g) {
    vt::mulgrp.GMNCOD(g) = ++n;
    vt::mulgrp.GSDCOD(g) = ++n;
  }
  vt::irtpat.NPAR = n;
}

// Category probabilities of an item at theta (2 dimensions at most).
inline std::vector<double> probs(const Item& it, double t1, double t2 = 0.0) {
  const double s = it.a * t1 + it.a2 * t2;
  std::vector<double> p(static_cast<std::size_t>(it.K));
  auto F = [](double z) { return 1.0 / (1.0 + std::exp(-z)); };
  if (it.type >= 11) {
    const double p1 = it.c + (1.0 - it.c) * F(s - it.b[0]);
    p = {1.0 - p1, p1};
  } else if (it.type == 4) {
    double lower = 1.0;
    for (int r = 0; r < it.K; ++r) {
      const double upper = r + 1 < it.K ? F(s - it.b[static_cast<std::size_t>(r)]) : 0.0;
      p[static_cast<std::size_t>(r)] = lower - upper;
      lower = upper;
    }
  } else {  // GPCM: z_h = (h-1) s - b_h, b_1 = 0
    std::vector<double> z(p.size(), 0.0);
    double m = 0.0;
    for (int h = 2; h <= it.K; ++h) {
      z[static_cast<std::size_t>(h - 1)] = (h - 1) * s - it.b[static_cast<std::size_t>(h - 2)];
      m = std::max(m, z[static_cast<std::size_t>(h - 1)]);
    }
    double S = 0.0;
    for (auto& v : z) S += (v = std::exp(v - m));
    for (std::size_t h = 0; h < p.size(); ++h) p[h] = z[h] / S;
  }
  return p;
}

// Simulated responses: one pattern row per person (frequency 1), 0-based
// categories; group g has trait mean mu[g-1] and s.d. sd[g-1] (a group past
// the end of either list takes its last value); rho correlates the two
// dimensions.
inline vt::iymat simulate(const std::vector<Item>& items, const std::vector<int>& n_per_group,
                          unsigned seed, const std::vector<double>& mu = {0.0},
                          const std::vector<double>& sd = {1.0}, double rho = 0.0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  const int NI = static_cast<int>(items.size());
  int NP = 0;
  for (int n : n_per_group) NP += n;
  vt::iymat IY;
  IY.resize(NP, NI + 1);
  int p = 0;
  for (std::size_t g = 0; g < n_per_group.size(); ++g) {
    vt::mulgrp.NPATG(static_cast<int>(g) + 1) = n_per_group[g];
    vt::mulgrp.NSUBJG(static_cast<int>(g) + 1) = n_per_group[g];
    for (int k = 0; k < n_per_group[g]; ++k) {
      ++p;
      const double z1 = N01(gen), z2 = N01(gen);
      const double t1 = mu[std::min(g, mu.size() - 1)] + sd[std::min(g, sd.size() - 1)] * z1;
      const double t2 = rho * z1 + std::sqrt(1.0 - rho * rho) * z2;
      for (int i = 1; i <= NI; ++i) {
        const auto pr = probs(items[static_cast<std::size_t>(i - 1)], t1, t2);
        double u = U01(gen), acc = 0.0;
        int r = 0;
        for (; r + 1 < static_cast<int>(pr.size()); ++r) {
          acc += pr[static_cast<std::size_t>(r)];
          if (u < acc) break;
        }
        IY(p, i) = r;
      }
      IY(p, NI + 1) = 1;
    }
  }
  vt::pspe.NNN = NP;
  return IY;
}

}  // namespace mmlt
