#include "output/wrpara.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/output_guard.h"
#include "core/io.h"
#include "core/units.h"
#include "data/itempar_file.h"
#include "model/fit_result.h"
#include "model/irt_model.h"
#include "model/param.h"
#include "output/pvbwrite.h"
#include "output/wrplot.h"

namespace vt {
namespace {

// A parameter's value for the file: absent parameters (code 0) get the marker.
double saved_value(const IrtModel& model, int32_t code, const double* E) {
  return code == 0 ? PVB_ABSENT : model.val(code, E);
}

// The item tables of the file: G(j), A(j, k) (k = 1..m), B(j, k) (k = 1..K-1).
struct item_tables {
  int NI, K, m;
  std::vector<double> G, A, B;  // A and B column-major with NI rows
  double& a(int j, int k) { return A[std::size_t(k - 1) * NI + (j - 1)]; }
  double& b(int j, int k) { return B[std::size_t(k - 1) * NI + (j - 1)]; }
};

// The tables of group g's item rows, (g - 1) NI + j.
item_tables tables(const IrtModel& model, const double* E, int g = 1) {
  item_tables t{model.NI, model.C, std::max(model.D, 1), {}, {}, {}};
  const int NI = t.NI, K = t.K;
  t.G.assign(std::size_t(std::max(NI, 0)), 0.0);
  t.A.assign(std::size_t(std::max(NI, 0)) * t.m, 0.0);
  t.B.assign(std::size_t(std::max(NI, 0)) * std::max(K - 1, 0), 0.0);
  for (int j = 1; j <= NI; ++j) {
    auto code = [&](int slot) { return slot_code(model, (g - 1) * NI + j, slot); };
    // A slope or lower asymptote of code 0 is a parameter fixed at 0 (a slope
    // on a dimension the item does not load on, an item without an
    // asymptote): the file holds 0, a number its readers read back. Only a
    // threshold beyond the item's categories is absent (the marker).
    t.G[std::size_t(j - 1)] = model.val(code(1), E);
    for (int k = 1; k <= t.m; ++k) t.a(j, k) = model.val(code(K + 2 + k), E);
    for (int k = 1; k <= K - 1; ++k) {
      const int32_t c = code(k + 2);
      if (c > 0 && response_of(model.item_type(j)) == Response::partial_credit) {
        // Generalized partial credit: category intersections on the theta scale.
        const double a1 = model.val(code(K + 3), E);
        const double bk1 = model.val(code(k + 2), E);
        t.b(j, k) = k == 1 ? bk1 / a1 : (bk1 - model.val(code(k + 1), E)) / a1;
      } else {
        // Beyond the item's categories a threshold is absent; within them
        // code 0 is a threshold fixed at 0.
        t.b(j, k) = k <= model.item_ncat(j) - 1 ? model.val(c, E) : saved_value(model, c, E);
      }
    }
  }
  return t;
}

// Any item row of any group with a lower asymptote.
bool any_guessing(const IrtModel& model, int NI) {
  for (int j = 1; j <= NI * std::max(model.NG, 1); ++j)
    if (model.code(j, 1) != 0) return true;
  return false;
}

std::string label_text(const char* labels, int v, int width) {
  std::string s(std::size_t(width), ' ');
  if (labels == nullptr || v < 1) return s;
  const char* p = labels + std::size_t(v - 1) * 32;
  for (int c = 0; c < width && p[c] != '\0'; ++c) s[std::size_t(c)] = p[c];
  return s;
}

// The binary layout: one row per item of each group (group 1's items first);
// a model of several groups adds the columns GROUP, GROUPMEAN and GROUPSD
// (the row's group and that group's latent mean and s.d.), so that the file
// holds every group's values as the text file's groups block does. A
// one-group file is as before, NI rows without those columns.
void write_binary(const IrtModel& model, const save_settings& st, int32_t guess, const double* E,
                  const int32_t* items, const char* labels) {
  const int unit = st.unit;
  int32_t err = 0;
  const int NI = model.NI, NG = std::max(model.NG, 1), rows = NI * NG;
  const int K = model.C, m = std::max(model.D, 1);
  // The columns of every group's rows, one after the other.
  std::vector<std::vector<double>> B(static_cast<std::size_t>(std::max(K - 1, 0)));
  std::vector<std::vector<double>> A(static_cast<std::size_t>(m));
  std::vector<double> G, group, mean, sd;
  std::vector<int32_t> names;
  for (int g = 1; g <= NG; ++g) {
    item_tables t = tables(model, E, g);
    for (int k = 1; k <= K - 1 && NI > 0; ++k) {
      auto& col = B[std::size_t(k - 1)];
      col.insert(col.end(), &t.b(1, k), &t.b(1, k) + NI);
    }
    for (int k = 1; k <= m && NI > 0; ++k) {
      auto& col = A[std::size_t(k - 1)];
      col.insert(col.end(), &t.a(1, k), &t.a(1, k) + NI);
    }
    G.insert(G.end(), t.G.begin(), t.G.end());
    double mu = 0.0, s = 1.0;
    if (NG > 1) model.meansd(E, g, mu, s);
    group.insert(group.end(), std::size_t(NI), double(g));
    mean.insert(mean.end(), std::size_t(NI), mu);
    sd.insert(sd.end(), std::size_t(NI), s);
    if (items != nullptr) names.insert(names.end(), items, items + NI);
  }
  parhed(unit, rows, err, guess, K, model.D, NG);
  parlbl(unit, err, guess, K, model.D, st.out, NG);
  kwfcat(unit, err);
  kwfvar(unit, 0, nullptr, labels, rows, PVB_CHARACTER, items != nullptr ? names.data() : nullptr, err);
  for (const auto& col : B) kwfvar(unit, 0, col.data(), labels, rows, PVB_NUMERIC, nullptr, err);
  for (const auto& col : A) kwfvar(unit, 0, col.data(), labels, rows, PVB_NUMERIC, nullptr, err);
  if (guess & 1) kwfvar(unit, 0, G.data(), labels, rows, PVB_NUMERIC, nullptr, err);
  if (NG > 1)
    for (const auto* col : {&group, &mean, &sd}) kwfvar(unit, 0, col->data(), labels, rows, PVB_NUMERIC, nullptr, err);
}

// The decimals of the text file's fixed figures: 5, or the listing's where it
// shows more.
int saved_decimals(const save_settings& st) { return std::clamp(int(st.digits), 5, 9); }

// The values of an item row or of the groups block, F14.5 and a blank each,
// 30 to a line: a figure keeps a blank before it (the exponent form of 13
// columns where it would fill the field) and every digit the listing's item
// table shows of it (ten columns at the listing's decimals).
std::vector<std::string> row_fields(const std::vector<double>& vals, const save_settings& st, std::string first) {
  std::vector<std::string> lines;
  std::string line = std::move(first);
  for (std::size_t k = 0; k < vals.size(); ++k) {
    if (k > 0 && k % 30 == 0) {
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
      line.clear();
    }
    line += " " + fmt_F_keep(vals[k], 13, saved_decimals(st), fmt_F_shown(vals[k], 10, st.digits)) + " ";
  }
  lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  return lines;
}

void write_two_level(const IrtModel& model, const save_settings& st, const double* E) {
  const int unit = st.unit;
  const int A = std::clamp(model.mlnb, 0, MAXSLT);
  const int B = std::clamp(model.mlnw, 0, MAXSLT);
  const int Q = std::clamp(int(st.mlnu), 0, 30);  // the packed table holds 30 rows
  // Each value in F12.5 (more decimals where the listing shows more) and a
  // blank; one too wide for the field, or one whose fixed form would hold
  // fewer digits than the listing's figure or fewer than five (a coefficient
  // of a covariate coded in thousands, 0.00061), in the exponent form of the
  // same width, which readers take.
  const int d = saved_decimals(st);
  auto list = [unit, d, &st](const std::vector<double>& vals) {
    std::string line;
    for (double u : vals) {
      const std::string shown = fmt_F_shown(u, 10, st.digits);
      line += fmt_F_keep(u, 12, d, significant_digits(shown) >= 5 ? shown : fmt_E(u, 12, 5)) + " ";
    }
    wfmt(unit, "(A)", line);
  };
  wfmt(unit, "(3I6)", 1, A, B);
  // Every field holds the term's value, a fixed one included: a term without a
  // code is 0, the level-1 residual scale without D1 is 1.
  std::vector<double> v;
  for (int k = 1; k <= A; ++k) v.push_back(model.val(model.code(500, k), E));
  v.push_back(model.mldvar == 0 ? 1.0 : model.val(model.mldvar, E));
  list(v);
  for (int j = 1; j <= A; ++j) {
    v.clear();
    for (int k = 1; k <= B; ++k) v.push_back(model.val(model.code(500 + j, k), E));
    list(v);
  }
  for (int j = 1; j <= Q; ++j) {
    v.clear();
    for (int k = 1; k <= j; ++k) {
      v.push_back(model.val(model.corr_code(j * (j - 1) / 2 + k), E));
    }
    list(v);
  }
}

// One row per item of the tables: model type and categories, thresholds,
// slopes and, with the guessing flag, the lower asymptote.
void write_rows(int unit, const IrtModel& model, const save_settings& st, item_tables& t, int32_t guess) {
  for (int j = 1; j <= t.NI; ++j) {
    const int ncat = model.item_ncat(j);
    std::vector<double> v;
    for (int k = 1; k <= std::min(ncat - 1, t.K - 1); ++k) v.push_back(t.b(j, k));
    for (int k = 1; k <= t.m; ++k) v.push_back(t.a(j, k));
    if (guess & 1) v.push_back(t.G[std::size_t(j - 1)]);
    const std::string head = fmt_I(item_kind_code(model.type[std::size_t(j - 1)]), 6) + fmt_I(ncat, 6);
    for (const auto& line : row_fields(v, st, head)) wfmt(unit, "(A)", line);
  }
}

// A model of several groups: the line 3, NG, NI, each group's latent mean and
// s.d. on a line of its own, then the item rows of groups 2..NG (group 1's
// are the rows before), so that the file holds every value the scores of
// each group take.
void write_groups(int unit, const IrtModel& model, const save_settings& st, int32_t guess, const double* E) {
  wfmt(unit, "(3I6)", SAVED_GROUPS_BLOCK, model.NG, model.NI);
  for (int g = 1; g <= model.NG; ++g) {
    double mu = 0.0, sd = 1.0;
    model.meansd(E, g, mu, sd);
    for (const auto& line : row_fields({mu, sd}, st, "")) wfmt(unit, "(A)", line);
  }
  for (int g = 2; g <= model.NG; ++g) {
    item_tables t = tables(model, E, g);
    write_rows(unit, model, st, t, guess);
  }
}

void write_text(const IrtModel& model, const save_settings& st, item_tables& t, int32_t guess, const double* E,
                const int32_t* items, const char* labels, double D2, const hessian_fn& hessian) {
  const int unit = st.unit;
  const int NI = t.NI, NPAR = model.npar;
  wfmt(unit, "(3I6)", NI, t.m, t.K);
  // The information criteria in double precision, as -2 log L beside them
  // (in single precision a large -2 log L would carry an AIC below itself).
  // BIC takes the number of cases, as the listing and every other report do
  // (not the number of distinct response patterns).
  const fit_criteria ic = criteria_of(D2, NPAR, static_cast<double>(st.nsample));
  wfmt(unit, "(3(F15.5,1X))", D2, ic.aic, ic.bic);
  std::vector<std::string> names;
  for (int j = 1; j <= NI; ++j) names.push_back(label_text(labels, items ? items[j - 1] : 0, 12));
  if (!names.empty()) wfmt(unit, "(100(A12,1X))", names);
  write_rows(unit, model, st, t, guess);
  if (model.NG > 1) write_groups(unit, model, st, guess, E);
  if (model.mlevel > 0) write_two_level(model, st, E);
  if (st.with_hessian && hessian != nullptr && NPAR > 0) {
    wfmt(unit, "(3I6)", 2, NPAR, NPAR);
    std::vector<double> x(E, E + NPAR), H(std::size_t(NPAR) * NPAR, 0.0);
    std::vector<double> row(static_cast<std::size_t>(NPAR), 0.0);
    hessian(NPAR, x.data(), H.data());
    for (int i = 0; i < NPAR; ++i) {
      for (int j = 0; j < NPAR; ++j) row[std::size_t(j)] = H[std::size_t(j) * NPAR + i];
      wfmt(unit, "(400(E15.7,1X))", row);
    }
  }
  wfmt(unit, "(3I6)", 0, 0, 0);
}

}  // namespace

void parhed(int unit, int32_t rows, int32_t& err, int32_t guess, int K, int m, int groups) {
  err = 0;
  const int32_t V = K + std::max(m, 1) + (guess & 1) + (groups > 1 ? 3 : 0);
  pvb_header(unit, 2, V, rows, err);
}

void parlbl(int unit, int32_t& err, int32_t guess, int K, int m, const LineWriter& out, int groups) {
  err = 0;
  std::vector<std::string> names{"ITEMNAME"};
  if (K == 2)
    names.push_back("BETA(B)");
  else
    for (int k = 1; k <= K - 1; ++k) names.push_back("BETA(B" + pvb_suffix(k) + ")");
  if (m <= 1)
    names.push_back("ALPHA(a)");
  else
    for (int k = 1; k <= m; ++k) names.push_back("ALPHA" + pvb_suffix(k));
  if (guess & 1) names.push_back("GUESSING");
  if (groups > 1)
    for (const char* s : {"GROUP", "GROUPMEAN", "GROUPSD"}) names.push_back(s);
  for (const auto& s : names) {
    pvb_label(unit, s, err);
    if (err != 0) {
      emit(out, "(//' PARAMETER FILE WRITE ERROR')");
      return;
    }
  }
}

void wrpara(const IrtModel& model, const save_settings& st, const double* E, const int32_t* items,
            const char* labels, double D2, const hessian_fn& hessian) {
  const std::string& name = st.file;
  const bool text = st.text;
  const int unit = st.unit;
  const LineWriter& out = st.out;
  if (name.empty()) {
    emit(out, "(/' PARAMETER FILE ',A,' NOT WRITTEN: IT IS THE LISTING, THE MODEL FILE OR A DATA FILE')", name);
    return;
  }
  if (!output_allowed(name, "parameter file")) return;
  if (!open_result_file(unit, name, OpenStatus::Unknown, text ? Access::Formatted : Access::Stream, out)) return;
  item_tables t = tables(model, E);
  const int32_t guess = any_guessing(model, t.NI) ? 1 : 0;
  if (text)
    write_text(model, st, t, guess, E, items, labels, D2, hessian);
  else
    write_binary(model, st, guess, E, items, labels);
  close_result_file(unit, out);
}

}  // namespace vt
