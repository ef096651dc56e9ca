// Whole runs of the program, one per stage a user switches on: the data stages
// on codes that need recoding, the MODEL OPTIONS block of L-BFGS-B and EM runs,
// standard errors, EAP person scores with the theta files, and EM estimation.
// Every number the listing shows is checked against a computation in the test
// (a 2PL marginal likelihood on the default grid, written out here) or against
// counts taken from the data themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::exists;
using vt_test::lines_of;
using vt_test::slurp;

// The listing line that starts with `head`, "" when there is none.
std::string line_starting(const std::string& listing, const std::string& head) {
  for (const auto& l : lines_of(listing))
    if (l.rfind(head, 0) == 0) return l;
  return "";
}

std::map<std::string, int> pattern_counts(const std::vector<std::string>& rows) {
  std::map<std::string, int> c;
  for (const auto& r : rows) ++c[r];
  return c;
}

// Likelihood of one pattern on the grid, and its posterior mean and s.d.
struct Posterior {
  double L = 0.0, mean = 0.0, sd = 0.0;
};
Posterior posterior(const TwoPl& m, const std::string& pat) {
  static const Grid g;
  std::vector<double> f(g.x.size());
  Posterior r;
  for (std::size_t k = 0; k < g.x.size(); ++k) {
    double l = g.w[k];
    for (std::size_t j = 0; j < m.n(); ++j) {
      const double p = m.p(j, g.x[k]);
      l *= std::max(pat[j] == '1' ? p : 1.0 - p, 1e-8);
    }
    f[k] = l;
    r.L += l;
  }
  for (std::size_t k = 0; k < g.x.size(); ++k) r.mean += f[k] * g.x[k] / r.L;
  for (std::size_t k = 0; k < g.x.size(); ++k) r.sd += f[k] * (g.x[k] - r.mean) * (g.x[k] - r.mean) / r.L;
  r.sd = std::sqrt(r.sd);
  return r;
}

double neg_log_lik(const TwoPl& m, const std::map<std::string, int>& pats) {
  double s = 0.0;
  for (const auto& [pat, f] : pats) s -= f * std::log(posterior(m, pat).L);
  return s;
}

// The item rows of the parameter table: B_1, a_1 and, when printed, the
// standard errors of both from the "s.e." row under the item.
struct ItemRow {
  double B = 0.0, a = 0.0, seB = -1.0, sea = -1.0;
};
std::vector<ItemRow> parameter_table(const std::string& listing) {
  std::vector<ItemRow> rows;
  bool in = false;
  std::string prev;
  for (const auto& line : lines_of(listing)) {
    // Only the main table of each group (the derived tables follow it).
    const bool main = prev.find("LOGISTIC METRIC") != NONE || prev.rfind("   GROUP ", 0) == 0;
    prev = line;
    if (line.find("ITEM  NAMES     TYPE") != NONE) {
      in = main;
      continue;
    }
    if (!in) continue;
    const auto t = tokens(line);
    if (t.size() >= 5 && all_digits(t[0])) {
      rows.push_back({std::stod(t[3]), std::stod(t[4])});
    } else if (t.size() == 3 && t[0] == "s.e." && !rows.empty()) {
      rows.back().seB = std::stod(t[1]);
      rows.back().sea = std::stod(t[2]);
    } else {
      in = false;
    }
  }
  return rows;
}

TwoPl estimates(const std::vector<ItemRow>& rows) {
  TwoPl m;
  for (const auto& r : rows) {
    m.B.push_back(r.B);
    m.a.push_back(r.a);
  }
  return m;
}

double printed_minus2logl(const std::string& listing) {
  const std::string head = "  -2 LOG LIKELIHOOD FUNCTION";
  const auto l = line_starting(listing, head);
  return l.empty() ? NAN : std::stod(l.substr(head.size()));
}

// Inverse of a small symmetric positive definite matrix (Gauss-Jordan).
std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> A) {
  const std::size_t n = A.size();
  std::vector<std::vector<double>> I(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) I[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
    std::swap(A[c], A[piv]);
    std::swap(I[c], I[piv]);
    const double d = A[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      A[c][k] /= d;
      I[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        A[r][k] -= f * A[c][k];
        I[r][k] -= f * I[c][k];
      }
    }
  }
  return I;
}

// Six binary items (TRUE6) and 400 cases: the data of the estimation runs below.
const int N6 = 400;

std::string model6(const std::string& extra_model, const std::string& technical) {
  return "/TITLE\nsix binary items\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=" + std::to_string(N6) +
         ";\nFORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" + extra_model +
         (technical.empty() ? "" : "/TECHNICAL\n" + technical) + "/END\n";
}

// ------------------------------------------------------------ side file

// The side file run.RJM of the listing run.out is deleted at the end of a run,
// unless PRINT asks to keep it; then it holds the echoed model file.
TEST(AcceptanceRun, PrintKeepsTheSideFile) {
  for (const bool keep : {false, true}) {
    ModelRun run;
    run.go("m.inp", std::string("/TITLE\nside file\n") + (keep ? "/PRINT\nRJ;\n" : "") + "/END\n", "none.dat", "");
    ASSERT_EQ(run.res.status, 2) << run.res.out;  // no items: an input error
    EXPECT_TRUE(run.has("  CPU time = ")) << run.listing;
    ASSERT_EQ(exists(run.dir.file("run.RJM")), keep);
    if (keep) {
      const std::string side = slurp(run.dir.file("run.RJM"));
      EXPECT_EQ(side.rfind(">RJM START\n", 0), 0u) << side;
      EXPECT_NE(side.find("\n/PRINT" + std::string(74, ' ') + "\n"), NONE) << side;  // 80 columns
    }
  }
}

// ------------------------------------------------------------ data stages

// Items coded 1/2 and 0..3 are recoded with their conversion lines; an item
// coded 0/1 is not; the excluded code 9 is missing. The item statistics and the
// number of distinct response patterns are counted from the data here.
TEST(AcceptanceRun, DataStagesOnCodesThatNeedRecoding) {
  std::mt19937 gen(11);
  std::vector<std::string> rows = {"1200", "2111", "1121", "2231"};  // every code once
  for (int c = 0; c < 56; ++c) {
    std::string r;
    r += static_cast<char>('1' + gen() % 2);
    r += static_cast<char>('1' + gen() % 2);
    r += static_cast<char>('0' + gen() % 4);
    r += static_cast<char>('0' + gen() % 2);
    rows.push_back(r);
  }
  rows[20][3] = '9';  // an excluded code: a missing response
  const int N = static_cast<int>(rows.size());
  const int distinct = static_cast<int>(std::set<std::string>(rows.begin(), rows.end()).size());

  ModelRun run;
  run.go("m.inp",
         "/TITLE\ncodes to recode\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=4;\nCASES=" + std::to_string(N) +
             ";\nFORMAT=(4F1.0);\n/MODEL\nGR=ALL;\nESTIMATION=MML;\n/END\n",
         "d.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;

  const auto c1 = run.at("  ITEM   1 ITEM1      RESPONSE  1 2 HAVE BEEN CONVERTED TO 0 1\n");
  const auto c2 = run.at("  ITEM   2 ITEM2      RESPONSE  1 2 HAVE BEEN CONVERTED TO 0 1\n");
  const auto c3 = run.at("  ITEM   3 ITEM3      RESPONSE  0 1 2 3 HAVE BEEN CONVERTED TO 1 2 3 4\n");
  ASSERT_NE(c1, NONE) << run.listing;
  ASSERT_NE(c2, NONE);
  ASSERT_NE(c3, NONE);
  EXPECT_FALSE(run.has("  ITEM   4 ITEM4      RESPONSE")) << "a 0/1 item keeps its codes";

  const auto stats = run.at(" ITEM UNIVARIATE STATISTICS\n");
  ASSERT_NE(stats, NONE);
  EXPECT_GT(stats, c3);
  // Mean and s.d. (divisor n) of the recoded values over the valid responses.
  const int shift[4] = {-1, -1, 1, 0};  // '1'->0 / '2'->1; 0..3 -> 1..4; 0/1 kept
  for (int j = 0; j < 4; ++j) {
    double n = 0, s = 0, ss = 0;
    for (const auto& r : rows) {
      if (r[j] == '9') continue;
      const double v = (r[j] - '0') + shift[j];
      n += 1;
      s += v;
      ss += v * v;
    }
    const double mean = s / n, sd = std::sqrt(ss / n - mean * mean);
    const auto line = line_starting(run.listing.substr(stats), "       " + std::to_string(j + 1) + "  ITEM");
    const auto t = tokens(line);
    ASSERT_GE(t.size(), 4u) << line;
    EXPECT_NEAR(std::stod(t[2]), mean, 5.1e-5) << line;
    EXPECT_NEAR(std::stod(t[3]), sd, 5.1e-5) << line;
  }

  char want[64];
  std::snprintf(want, sizeof want, "    NUMBER OF PATTERNS :%10d\n", distinct);
  const auto pat = run.at(want);
  EXPECT_NE(pat, NONE) << "want " << want << run.listing;
  EXPECT_GT(pat, stats);
}

// ------------------------------------------------------------ MODEL OPTIONS

TEST(AcceptanceRun, ModelOptionsBlockOfLbfgsbAndEmRuns) {
  const std::string data = joined(simulate(TRUE6, N6, 3));
  const std::string common = "\n\n    MODEL OPTIONS\n"
                             "    THIS IS A UNI-DIMENSIONAL MODEL\n"
                             "    THIS IS A DICHOTOMOUS IRT MODEL\n"
                             "    ORIGINAL SAMPLE SIZE       400\n"
                             "    VALID SAMPLE SIZE          400\n";
  const std::string tail = "    DIAGNOSIS PRINT LEVEL :      0\n";
  const std::string conv = "    CONVERGENCE METHOD : DIFFERENCES IN -2LOGLIKELIHOOD, CRITERION =.10000E-02\n";
  {
    ModelRun run;  // no TECHNICAL section: no optimizer code
    run.go("m.inp", model6("", ""), "s.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_TRUE(run.has(common + "    ESTIMATION METHOD :        MML    WITH     \n" + tail +
                        "    NO OPTIMIZATION OPTION IS SPECIFIED, BFGS IS ASSUMED\n" + conv))
        << run.listing;
  }
  {
    ModelRun run;
    run.go("m.inp", model6("", "OPT=2;\n"), "s.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_TRUE(run.has(common + "    ESTIMATION METHOD :        MML    WITH EM  \n" + tail + conv)) << run.listing;
    EXPECT_FALSE(run.has("BFGS IS ASSUMED"));
  }
}

// ------------------------------------------------------------ standard errors

// SE=YES: every item row has its s.e. row, and the errors are the square roots
// of the diagonal of the inverse of -log L's Hessian, here by central
// differences of the likelihood at the printed estimates.
TEST(AcceptanceRun, StandardErrorsInTheParameterTable) {
  const auto rows = simulate(TRUE6, N6, 3);
  ModelRun plain, run;
  plain.go("m.inp", model6("", ""), "s.dat", joined(rows));
  run.go("m.inp", model6("", "SE=YES;\n"), "s.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_FALSE(plain.has("s.e.")) << "no errors unless asked for";

  const auto table = parameter_table(run.listing);
  ASSERT_EQ(table.size(), 6u) << run.listing;
  const TwoPl m = estimates(table);
  const auto pats = pattern_counts(rows);
  // The printed estimates are the maximum: their -2 log L is the printed one.
  EXPECT_NEAR(2.0 * neg_log_lik(m, pats), printed_minus2logl(run.listing), 0.02);

  const std::size_t n = 12;  // B_1..B_6, a_1..a_6
  auto f = [&](const std::vector<double>& v) {
    TwoPl t{{v.begin(), v.begin() + 6}, {v.begin() + 6, v.end()}};
    return neg_log_lik(t, pats);
  };
  std::vector<double> x0(m.B);
  x0.insert(x0.end(), m.a.begin(), m.a.end());
  const double h = 1e-3;
  std::vector<std::vector<double>> H(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      auto at = [&](double di, double dj) {
        auto v = x0;
        v[i] += di;
        v[j] += dj;
        return f(v);
      };
      H[i][j] = H[j][i] = (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
    }
  const auto C = inverse(H);
  for (std::size_t j = 0; j < 6; ++j) {
    const double seB = std::sqrt(C[j][j]), sea = std::sqrt(C[6 + j][6 + j]);
    EXPECT_GT(table[j].seB, 0.0) << "item " << j + 1;
    EXPECT_NEAR(table[j].seB, seB, 0.02 * seB + 0.0015) << "item " << j + 1;
    EXPECT_NEAR(table[j].sea, sea, 0.02 * sea + 0.0015) << "item " << j + 1;
  }
}

// ------------------------------------------------------------ EAP scoring

// TR=EAP with the person table: the summary of the estimates, a row per
// person with the EAP estimate and posterior s.d. of its pattern, the root mean
// squared error and the item mean squares; the theta files are written next to
// the model file (in its subfolder), not next to the listing.
TEST(AcceptanceRun, EapScoresPersonTableAndThetaFiles) {
  const auto rows = simulate(TRUE6, N6, 3);
  ModelRun run;
  run.go("runs/model.inp", model6("TR=EAP;\nTO=YES;\n", ""), "runs/s.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto table = parameter_table(run.listing);
  ASSERT_EQ(table.size(), 6u) << run.listing;
  const TwoPl m = estimates(table);

  // The person table: one row per case in data order.
  const auto head = run.at("      SUBJECT   TRIED  SCORES PERCENT EXP. SCORES  TRAIT EST.        S.E. RELIABILITY"
                           "    P. INFIT   P. OUTFIT\n");
  ASSERT_NE(head, NONE) << run.listing;
  const auto summary = run.at("      SUMMARY STATISTICS FOR LATENT TRAIT(S)\n");
  ASSERT_NE(summary, NONE);
  EXPECT_LT(summary, head);
  std::vector<std::vector<double>> prow;
  for (const auto& l : lines_of(run.listing.substr(head))) {
    const auto t = tokens(l);
    if (t.size() == 10 && all_digits(t[0])) {
      std::vector<double> v;
      for (const auto& s : t) v.push_back(std::stod(s));
      prow.push_back(v);
    } else if (!prow.empty()) {
      break;
    }
  }
  ASSERT_EQ(prow.size(), static_cast<std::size_t>(N6));
  for (int c = 0; c < N6; c += 37) {
    const std::string& pat = rows[static_cast<std::size_t>(c)];
    const auto& r = prow[static_cast<std::size_t>(c)];
    int score = 0;
    for (char ch : pat) score += ch == '1';
    const Posterior post = posterior(m, pat);
    double exp_score = 0.0, info = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
      const double p = m.p(j, post.mean);
      exp_score += p;
      info += m.a[j] * m.a[j] * p * (1 - p);
    }
    SCOPED_TRACE("person " + std::to_string(c + 1) + " pattern " + pat);
    EXPECT_EQ(r[0], c + 1);
    EXPECT_EQ(r[1], 6);
    EXPECT_EQ(r[2], score);
    EXPECT_NEAR(r[3], score / 6.0, 0.0051);
    EXPECT_NEAR(r[4], exp_score, 0.003);
    EXPECT_NEAR(r[5], post.mean, 0.002);
    EXPECT_NEAR(r[6], post.sd, 0.002);
    EXPECT_NEAR(r[7], info / (info + 1.0), 0.002) << "reliability from the model's own probabilities";
  }

  // The theta data file next to the model file: a header and a row per person.
  const std::string dat = run.dir.file("runs/model_theta.dat");
  ASSERT_TRUE(exists(dat));
  EXPECT_TRUE(exists(run.dir.file("runs/model_theta.r")));
  EXPECT_FALSE(exists(run.dir.file("model_theta.dat")));
  EXPECT_FALSE(exists(run.dir.file("run_theta.dat")));
  EXPECT_TRUE(run.has("  Latent Trait Estimates are written in runs/model_theta.dat\n"));
  EXPECT_TRUE(run.has("  The R script to plot scores is in     runs/model_theta.r\n"));
  const auto tl = lines_of(slurp(dat));
  ASSERT_EQ(tl.size(), static_cast<std::size_t>(N6 + 1));
  EXPECT_EQ(tl[0], "R_SCORES\tE_SCORES\tTHETA\tSTDERR");
  std::vector<double> obs, ex, th;
  for (int c = 0; c < N6; ++c) {
    const auto t = tokens(tl[static_cast<std::size_t>(c + 1)]);
    ASSERT_EQ(t.size(), 4u) << tl[static_cast<std::size_t>(c + 1)];
    obs.push_back(std::stod(t[0]));
    ex.push_back(std::stod(t[1]));
    th.push_back(std::stod(t[2]));
    const auto& r = prow[static_cast<std::size_t>(c)];
    EXPECT_EQ(obs.back(), r[2]);
    EXPECT_NEAR(ex.back(), r[4], 5.1e-4);
    EXPECT_NEAR(th.back(), r[5], 5.1e-4);
    EXPECT_NEAR(std::stod(t[3]), r[6], 5.1e-4);
  }

  // The summary row: mean and s.d. (divisor N) of the persons' estimates.
  double mean = 0.0, var = 0.0;
  for (double v : th) mean += v / N6;
  for (double v : th) var += (v - mean) * (v - mean) / N6;
  const auto srow = tokens(line_starting(run.listing.substr(summary), "          1         1"));
  ASSERT_EQ(srow.size(), 6u);
  EXPECT_NEAR(std::stod(srow[2]), mean, 2e-4);
  EXPECT_NEAR(std::stod(srow[3]), std::sqrt(var), 2e-4);

  // Root mean squared difference of observed and expected scores.
  double sse = 0.0;
  for (int c = 0; c < N6; ++c) sse += (obs[c] - ex[c]) * (obs[c] - ex[c]);
  const std::string rm = "     ROOT MEAN SQUARED ERRORS IS ";
  const auto rl = line_starting(run.listing, rm);
  ASSERT_FALSE(rl.empty());
  EXPECT_NEAR(std::stod(rl.substr(rm.size())), std::sqrt(sse / N6), 6e-4);

  // Item mean squares at the printed estimates: OUTFIT the mean of R^2 / V,
  // INFIT sum R^2 / sum V, V = P (1 - P) the model variance of the response.
  const auto out = tokens(line_starting(run.listing, "  OUTFIT "));
  const auto in = tokens(line_starting(run.listing, "  INFIT  "));
  ASSERT_EQ(out.size(), 7u);
  ASSERT_EQ(in.size(), 7u);
  for (std::size_t j = 0; j < 6; ++j) {
    double sr = 0.0, sw = 0.0, sz = 0.0;
    for (int c = 0; c < N6; ++c) {
      const double p = m.p(j, th[static_cast<std::size_t>(c)]);
      const double R = (rows[static_cast<std::size_t>(c)][j] == '1') - p, W = p * (1 - p);
      sr += R * R;
      sw += W;
      sz += R * R / W;
    }
    // The estimates are printed to 3 decimals: a relative margin.
    EXPECT_NEAR(std::stod(out[j + 1]), sz / N6, 0.004 * (1.0 + sz / N6)) << "item " << j + 1;
    EXPECT_NEAR(std::stod(in[j + 1]), sr / sw, 0.004 * (1.0 + sr / sw)) << "item " << j + 1;
  }
}

// ------------------------------------------------------------ EM estimation

// OPT=2: the EM cycles on the console, the table afterwards, and the same
// maximum as the whole-vector L-BFGS-B run on the same data.
TEST(AcceptanceRun, EmEstimationReachesTheLbfgsbMaximum) {
  const auto rows = simulate(TRUE6, N6, 3);
  ModelRun em, lb;
  em.go("m.inp", model6("", "OPT=2;\nCONVERGENCE=0.00001;\n"), "s.dat", joined(rows));
  lb.go("m.inp", model6("", "CONVERGENCE=0.00001;\n"), "s.dat", joined(rows));
  ASSERT_EQ(em.res.status, 0) << em.res.out;
  ASSERT_EQ(lb.res.status, 0) << lb.res.out;
  EXPECT_NE(em.res.out.find(" General EM Method Check Passed!\n"), NONE) << em.res.out;
  EXPECT_NE(em.res.out.find(" End of Estimation using EM\n"), NONE);
  EXPECT_EQ(lb.res.out.find("using EM"), NONE);

  // A console line after each second cycle, numbered by the cycles; the last
  // number is the table's.
  const std::size_t last = em.res.out.rfind("Iteration:");
  ASSERT_NE(last, NONE) << em.res.out;
  const int cycles = std::stoi(em.res.out.substr(last + 10, 4));
  EXPECT_GT(cycles, 1);
  EXPECT_EQ(em.console_count("Iteration:"), (cycles + 1) / 2);
  char conv[80];
  std::snprintf(conv, sizeof conv, "  ESTIMATION CONVERGED AT%5d ITERATIONS", cycles);
  EXPECT_TRUE(em.has(conv)) << conv << "\n" << em.listing;

  const auto te = parameter_table(em.listing), tl = parameter_table(lb.listing);
  ASSERT_EQ(te.size(), 6u) << em.listing;
  ASSERT_EQ(tl.size(), 6u) << lb.listing;
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(te[j].B, tl[j].B, 0.003) << "item " << j + 1;
    EXPECT_NEAR(te[j].a, tl[j].a, 0.003) << "item " << j + 1;
  }
  const double f_em = printed_minus2logl(em.listing);
  EXPECT_NEAR(f_em, printed_minus2logl(lb.listing), 0.005);
  // Both are the maximum of the likelihood written out here: its value is the
  // printed one, and a step of 0.02 along any parameter lowers it (the rise of
  // -log L, about 0.01, is far above what the rounding to 3 decimals can give).
  const TwoPl m = estimates(te);
  const auto pats = pattern_counts(rows);
  const double f0 = neg_log_lik(m, pats);
  EXPECT_NEAR(2.0 * f0, f_em, 0.02);
  for (std::size_t j = 0; j < 6; ++j)
    for (double d : {-0.02, 0.02}) {
      TwoPl b = m, a = m;
      b.B[j] += d;
      a.a[j] += d;
      EXPECT_GT(neg_log_lik(b, pats), f0 + 1e-3) << "B of item " << j + 1 << " step " << d;
      EXPECT_GT(neg_log_lik(a, pats), f0 + 1e-3) << "a of item " << j + 1 << " step " << d;
    }
}

// EM takes one group only: a two-group run gives the check's console lines, its
// listing error, and ends on the input error without estimates.
TEST(AcceptanceRun, EmRefusesTwoGroups) {
  auto rows = simulate(TRUE6, 300, 8);
  for (std::size_t c = 0; c < rows.size(); ++c) rows[c] += static_cast<char>('1' + c % 2);
  ModelRun run;
  run.go("m.inp",
         "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=7;\nCASES=300;\nFORMAT=(7F1.0);\nGROUP=ITEM7;\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/TECHNICAL\nOPT=2;\n/END\n",
         "g.dat", joined(rows));
  EXPECT_EQ(run.res.status, 2) << run.res.out;
  EXPECT_TRUE(run.has(" *** ERROR *** EM only supports single group model only!\n")) << run.listing;
  EXPECT_NE(run.res.out.find(" EM only supports single group model only!\n"), NONE) << run.res.out;
  EXPECT_NE(run.res.out.find(" General EM Method Check Failed! Exit!\n"), NONE);
  EXPECT_EQ(run.res.out.find("Iteration:"), NONE);
  EXPECT_FALSE(run.has("PARAMETER ESTIMATES"));
}

}  // namespace
