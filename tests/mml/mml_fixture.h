// Small models built directly, and response data simulated from them with known
// parameters.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/units.h"
#include "mml/lbfgsb.h"
#include "mml/options.h"
#include "mml/start_rule.h"
#include "model/param_domain.h"
#include "model/irt_model.h"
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
  // How often a text stands on the console.
  int count(const std::string& text) const {
    const std::string s = out.str();
    int n = 0;
    for (auto p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
    return n;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream s(out.str());
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
  }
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

// A model, the settings and start values of an estimation, and the listing
// lines the estimators write (collected here).
struct Fit {
  vt::IrtModel m;
  vt::mml_options opt;
  std::vector<double> x0;
  std::vector<std::string> listing;
  // The inputs of an estimator; the Fit must outlive them.
  vt::mml_setup setup() {
    return {m, opt, x0, [this](std::string_view l) { listing.emplace_back(l); }};
  }
  // The estimation's common start (mml_start), where every estimator begins.
  std::vector<double> start() {
    std::vector<double> xs(static_cast<std::size_t>(std::max(m.npar, 1))), x(xs.size());
    const vt::mml_setup s = setup();
    vt::mml_start(s, vt::param_domain(m), xs.data(), x.data());
    x.resize(static_cast<std::size_t>(std::max(m.npar, 0)));
    return x;
  }
  // The listing as a file would hold it: every line ended by a newline.
  std::string listing_text() const {
    std::string t;
    for (const auto& l : listing) t += l + "\n";
    return t;
  }
};

// Parameter code of slot s of item row r (to set or read).
inline int32_t& code(vt::IrtModel& m, int r, int s) {
  return m.pat[static_cast<std::size_t>(r - 1) * vt::MAXSLT + (s - 1)];
}
// Fixed value k (read by code -(k+1)).
inline double& fixed(vt::IrtModel& m, int k) { return m.fixed[static_cast<std::size_t>(k - 1)]; }

// Factor correlation code of packed position p; item-covariate code k of item
// row j; subject-covariate code k.
inline int32_t& corr(vt::IrtModel& m, int p) { return m.crcod[static_cast<std::size_t>(p - 1)]; }
inline int32_t& icov(vt::IrtModel& m, int j, int k) { return m.icovcd[static_cast<std::size_t>(j - 1) * 10 + (k - 1)]; }
inline int32_t& scov(vt::IrtModel& m, int k) { return m.scovcd[static_cast<std::size_t>(k - 1)]; }

// A model of NI items (no codes yet; items binary), C categories at most, D
// dimensions, one group, every row active and the parameter map the identity,
// and the grid: nq nodes on [-bound, bound] with normal weights.
inline vt::IrtModel base(int NI, int C, int D, int nq = 21, double bound = 4.0) {
  vt::IrtModel m;
  m.NI = NI;
  m.NG = 1;
  m.C = C;
  m.D = D;
  m.NQ = nq;
  m.npar = 0;
  m.nslots = std::min(2 * C + D + 3, vt::MAXSLT);
  m.type.assign(static_cast<std::size_t>(NI), vt::ItemKind::none);
  m.ncat.assign(static_cast<std::size_t>(NI), 0);
  m.pat.assign(static_cast<std::size_t>(vt::MAXROW) * vt::MAXSLT, 0);
  m.active.assign(static_cast<std::size_t>(vt::MAXROW), 1);
  m.icovcd.assign(static_cast<std::size_t>(vt::MAXROW) * 10, 0);
  m.gcovcd.assign(static_cast<std::size_t>(vt::MAXROW) * 10, 0);
  m.scovcd.assign(10, 0);
  m.map1.resize(600);
  for (int c = 1; c <= 600; ++c) m.map1[static_cast<std::size_t>(c - 1)] = c;
  m.fixed.assign(600, 0.0);
  m.npatg.assign(1, 0);
  m.gmncod.assign(1, 0);
  m.gsdcod.assign(1, 0);
  m.crcod.assign(468, 0);
  m.XQ.assign(static_cast<std::size_t>(vt::MAXQ), 0.0);
  m.WQ.assign(static_cast<std::size_t>(vt::MAXQ), 0.0);
  const double h = 2.0 * bound / (nq - 1);
  for (int k = 1; k <= nq; ++k) {
    const double x = -bound + (k - 1) * h;
    m.XQ[static_cast<std::size_t>(k - 1)] = x;
    m.WQ[static_cast<std::size_t>(k - 1)] = h * std::exp(-0.5 * x * x) / 2.5066282749176025;
  }
  m.knots.assign(50, 0);
  return m;
}

// Codes for every item of every group in items, numbered in order (groups share
// nothing). Binary: slot 1 (3PL), slot 3, slope slot C+3 (and C+4 with D = 2);
// graded: slots 3..K+1 and the slopes; GPCM: slots 3..K+1 and the slopes.
inline void codes(vt::IrtModel& m, const std::vector<Item>& items, int NG, bool free_slopes = true) {
  const int NI = static_cast<int>(items.size()), C = m.C, D = m.D;
  int n = 0;
  m.NG = NG;
  m.npatg.resize(static_cast<std::size_t>(NG), 0);
  m.gmncod.assign(static_cast<std::size_t>(NG), 0);
  m.gsdcod.assign(static_cast<std::size_t>(NG), 0);
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const Item& it = items[static_cast<std::size_t>(i - 1)];
      const int r = (g - 1) * NI + i;
      m.type[static_cast<std::size_t>(i - 1)] = vt::item_kind_of(it.type);
      m.ncat[static_cast<std::size_t>(i - 1)] = it.K;
      if (it.type == 13) code(m, r, 1) = ++n;
      for (int s = 3; s <= it.K + 1; ++s) code(m, r, s) = ++n;
      for (int d = 1; d <= D; ++d) code(m, r, C + 2 + d) = free_slopes ? ++n : -1;
    }
  for (int g = 2; g <= NG; ++g) {
    m.gmncod[static_cast<std::size_t>(g - 1)] = ++n;
    m.gsdcod[static_cast<std::size_t>(g - 1)] = ++n;
  }
  m.npar = n;
}

// Two-dimensional 2PL items with a slope code per nonzero true slope (a zero
// true slope is a fixed 0): intercept slot 3, slopes slots 5 and 6; the factor
// variances fixed.
inline void codes_2d(vt::IrtModel& m, const std::vector<Item>& items) {
  int n = 0;
  for (int i = 1; i <= static_cast<int>(items.size()); ++i) {
    const auto& it = items[static_cast<std::size_t>(i - 1)];
    m.type[static_cast<std::size_t>(i - 1)] = vt::ItemKind::two_pl;
    m.ncat[static_cast<std::size_t>(i - 1)] = 2;
    code(m, i, 3) = ++n;
    code(m, i, 5) = it.a != 0.0 ? ++n : 0;
    code(m, i, 6) = it.a2 != 0.0 ? ++n : 0;
  }
  m.npar = n;
  for (int d = 1; d <= m.D; ++d) corr(m, d * (d - 1) / 2 + d) = -1;
}

// One binary item without a slope (its intercept the only free parameter) in
// m, and its patterns: 30 of 100 wrong, 70 right.
inline vt::iymat one_item(vt::IrtModel& m) {
  m = base(1, 2, 1);
  codes(m, {Item{12, 2, 1.0, 0.0, {}}}, 1);
  code(m, 1, 5) = 0;
  m.npar = 1;
  vt::iymat IY;
  IY.resize(2, 2);
  IY(1, 1) = 0;
  IY(1, 2) = 30;
  IY(2, 1) = 1;
  IY(2, 2) = 70;
  return IY;
}

// -log L of the model m at x, from the likelihood form the model takes.
inline double neglogl(const vt::IrtModel& m, const std::vector<double>& x, const vt::iymat& IY,
                      const vt::dymat& DY = {}) {
  vt::EvalContext w;
  vt::pcache fa;
  if (vt::likform_uses_caches(m)) vt::makefarray(m, x.data(), fa);
  double f = 0.0;
  vt::girtfcnall(m, w, x.data(), f, IY, DY, fa);
  return f;
}

// A label area of n variables named ITEM1 .. ITEMn (32 characters a label).
inline std::string labels_for(int n) {
  std::string s(static_cast<std::size_t>(32 * n), ' ');
  for (int v = 1; v <= n; ++v) {
    const std::string l = "ITEM" + std::to_string(v);
    s.replace(static_cast<std::size_t>(32 * (v - 1)), l.size(), l);
  }
  return s;
}

// The item type codes of items (as the model file gives them).
inline std::vector<int32_t> type_codes(const std::vector<Item>& items) {
  std::vector<int32_t> t;
  for (const auto& it : items) t.push_back(it.type);
  return t;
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
// dimensions. The model's pattern counts of the groups are set (one a group
// of n_per_group).
inline vt::iymat simulate(vt::IrtModel& m, const std::vector<Item>& items, const std::vector<int>& n_per_group,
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
    if (g >= m.npatg.size()) m.npatg.resize(g + 1, 0);
    m.npatg[g] = n_per_group[g];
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
  return IY;
}

// Ten 2PL items (slopes 0.6 to 1.95, difficulties spread over [-1.2, 1.05])
// set in f, and 2,000 cases simulated from them: a model whose maximum the
// optimisers reach cleanly.
inline vt::iymat clean_2pl(Fit& f) {
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) items.push_back({12, 2, 0.6 + 0.15 * i, 0.0, {-1.2 + 0.25 * i}});
  f.m = base(10, 2, 1);
  codes(f.m, items, 1);
  return simulate(f.m, items, {2000}, 11);
}

// Two 3PL items, one from data without guessing (its asymptote's maximum on
// the bound), one with guessing 0.25 (inside), beside three 2PL items, set in
// f (1,000 iterations allowed), 1,500 cases simulated from them, and their
// maximum by L-BFGS-B: best, with -2 log L top, and the positions of the two
// asymptotes in it.
struct TwoAsymptotes {
  vt::iymat IY;
  std::vector<double> best;
  double top[2] = {0.0, 0.0};
  std::size_t on = 0, inside = 0;
};
inline TwoAsymptotes two_asymptotes(Fit& f) {
  const std::vector<Item> items = {{13, 2, 2.0, 0.0, {-0.5}, 0.0}, {13, 2, 2.0, 0.0, {2.0}, 0.25},
                                   {12, 2, 1.0, 0.0, {-0.4}},     {12, 2, 1.4, 0.0, {0.6}},
                                   {12, 2, 0.9, 0.0, {0.1}}};
  f.m = base(5, 2, 1, 15, 4.0);
  codes(f.m, items, 1);
  f.opt.itenor = 1000;
  TwoAsymptotes t;
  t.IY = simulate(f.m, items, {1500}, 5u);
  t.best.assign(static_cast<std::size_t>(f.m.npar), 0.0);
  Console con;
  int iter = 0;
  vt::lbfgsb(f.setup(), t.best.data(), t.top, iter, t.IY, vt::dymat{});
  t.on = static_cast<std::size_t>(f.m.code(1, 1) - 1);
  t.inside = static_cast<std::size_t>(f.m.code(2, 1) - 1);
  return t;
}

}  // namespace mmlt
